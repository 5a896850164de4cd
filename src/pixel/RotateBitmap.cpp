#include "RotateBitmap.h"

#include "Errors.h"
#include "Parallel.h"
#include "Progress.h"
#include "RotateKernels.h"
#include "StoredRows.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace quill {

namespace {

    // The nearest extended-precision value to pi (significand C90FDAA22168C235).
    constexpr long double kPiExtended = 0xC.90FDAA22168C235p-2L;
    // Pictures smaller than this are turned on the calling thread only.
    constexpr std::int64_t kMinPixelsPerThread = std::int64_t(1) << 15;

    // The source's stored rows, read in their own format: no converted copy.
    struct SourceRows {
        std::vector<const std::uint8_t*> rows; // empty when the source has no pixels
        int width = 0; // 0 when the source has no pixels
        int height = 0;
        stored::Palette palette;
    };

    template <TPixelFormat Format> std::uint32_t colorAt(const SourceRows& s, int x, int y) noexcept
    {
        return stored::colorAt<Format>(s.rows[std::size_t(y)], x, s.palette);
    }

    SourceRows rowsOf(const TBitmap& bitmap)
    {
        SourceRows s;
        if (!bitmap.HasPixels())
            return s;
        s.width = bitmap.Width();
        s.height = bitmap.Height();
        s.rows.resize(std::size_t(s.height));
        for (int y = 0; y < s.height; ++y)
            s.rows[std::size_t(y)] = bitmap.ScanLineRead(y);
        s.palette = stored::paletteOf(bitmap);
        return s;
    }

    // ---------------------------------------------------------------------
    // Whole turns.

    // A half turn or none: row by row, each target row from one source row.
    template <TPixelFormat Format>
    void straightRows(
        const SourceRows& s, bool halfTurn, std::uint32_t* const* target, int firstRow, int endRow) noexcept
    {
        const int ws = s.width, hs = s.height;
        for (int y = firstRow; y < endRow; ++y) {
            std::uint32_t* out = target[y];
            if (halfTurn) { // T(x, y) = S(ws-1-x, hs-1-y)
                const std::uint8_t* row = s.rows[std::size_t(hs - 1 - y)];
                for (int x = 0; x < ws; ++x)
                    out[x] = stored::colorAt<Format>(row, ws - 1 - x, s.palette);
            } else { // T = S
                const std::uint8_t* row = s.rows[std::size_t(y)];
                for (int x = 0; x < ws; ++x)
                    out[x] = stored::colorAt<Format>(row, x, s.palette);
            }
        }
    }

    // Quarter turns are transposes, done in square target tiles: a tile reads
    // as many source rows as it is wide and writes as many target rows as it is
    // high, kQuarterTile pixels of each (16 KB each way for 32-bit pixels), so
    // both stay in the first-level cache and every target row gets whole cache
    // lines.
    constexpr int kQuarterTile = 64;
    // Targets from this size up are written past the caches where rows allow.
    constexpr double kStreamingTargetBytes = double(16 << 20);

    template <TPixelFormat Format> void quarterTileGeneric(const rotate::QuarterTile& t, const stored::Palette& palette)
    {
        for (int y = t.y0; y < t.y1; ++y) {
            const int column = t.column0 + t.columnStep * (y - t.y0);
            std::uint32_t* out = t.targetRows[y];
            for (int x = t.x0; x < t.x1; ++x)
                out[x] = stored::colorAt<Format>(t.sourceRows[x], column, palette);
        }
    }

    // Target rows [firstRow, endRow) of a quarter turn, tile by tile.
    //   turns 1 (counter-clockwise): T(x, y) = S(ws-1-y, x)
    //   turns 3 (clockwise):         T(x, y) = S(y, hs-1-x)
    template <TPixelFormat Format>
    void quarterTurnRows(const SourceRows& s, int turns, const std::uint8_t* const* sourceRowOf,
        std::uint32_t* const* target, int targetWidth, int firstRow, int endRow) noexcept
    {
        const rotate::Kernels& kernels = rotate::kernels();
        const bool streaming = 4.0 * targetWidth * s.width >= kStreamingTargetBytes;
        for (int y0 = firstRow; y0 < endRow; y0 += kQuarterTile) {
            const int y1 = std::min(y0 + kQuarterTile, endRow);
            for (int x0 = 0; x0 < targetWidth; x0 += kQuarterTile) {
                const rotate::QuarterTile tile { sourceRowOf, turns == 1 ? s.width - 1 - y0 : y0, turns == 1 ? -1 : 1,
                    target, x0, std::min(x0 + kQuarterTile, targetWidth), y0, y1, streaming };
                if constexpr (Format == pf32bit)
                    kernels.quarterTile32(tile);
                else if constexpr (Format == pf24bit)
                    kernels.quarterTile24(tile);
                else
                    quarterTileGeneric<Format>(tile, s.palette);
            }
        }
    }

    void wholeTurn(const TBitmap& view, const SourceRows& rows, int turns, std::uint32_t* const* target,
        int targetWidth, int targetHeight, int parts)
    {
        if (turns == 0 || turns == 2) {
            stored::withStoredFormat(view.storedFormat(), [&](auto format) {
                constexpr TPixelFormat kFormat = decltype(format)::value;
                progressStage(targetHeight);
                parallelRows(targetHeight, parts, [&](int first, int end) {
                    reportedBands(first, end, kRowsPerReport,
                        [&](int a, int b) { straightRows<kFormat>(rows, turns == 2, target, a, b); });
                });
            });
            return;
        }
        // Target column x reads source row x (turns 1) or hs-1-x (turns 3).
        std::vector<const std::uint8_t*> sourceRowOf(static_cast<std::size_t>(targetWidth));
        for (int x = 0; x < targetWidth; ++x)
            sourceRowOf[std::size_t(x)] = rows.rows[std::size_t(turns == 1 ? x : rows.height - 1 - x)];
        // Bands of whole tiles, so that no tile is split between two threads.
        const int tileRows = (targetHeight + kQuarterTile - 1) / kQuarterTile;
        const int tileRowsPerReport = std::max(1, kRowsPerReport / kQuarterTile);
        stored::withStoredFormat(view.storedFormat(), [&](auto format) {
            constexpr TPixelFormat kFormat = decltype(format)::value;
            progressStage(targetHeight);
            parallelRows(tileRows, std::min(parts, tileRows), [&](int first, int end) {
                if (!currentProgress()) {
                    quarterTurnRows<kFormat>(rows, turns, sourceRowOf.data(), target, targetWidth, first * kQuarterTile,
                        std::min(end * kQuarterTile, targetHeight));
                    return;
                }
                for (int a = first; a < end; a += tileRowsPerReport) {
                    const int top = a * kQuarterTile;
                    const int bottom = std::min(std::min(a + tileRowsPerReport, end) * kQuarterTile, targetHeight);
                    quarterTurnRows<kFormat>(rows, turns, sourceRowOf.data(), target, targetWidth, top, bottom);
                    progressAdvance(bottom - top);
                }
            });
        });
    }

    // ---------------------------------------------------------------------
    // Any other angle.

    // Nearest whole number to sqrt(d2), d2 >= 0, exactly (sqrt(d2) is never a half).
    std::int64_t nearestRoot(std::int64_t d2)
    {
        auto r = std::int64_t(std::sqrt(double(d2)));
        while (r > 0 && r * r > d2)
            --r;
        while ((r + 1) * (r + 1) <= d2)
            ++r;
        // sqrt(d2) >= r + 1/2  <=>  d2 >= r^2 + r + 1/4  <=>  d2 > r^2 + r.
        return d2 - r * r > r ? r + 1 : r;
    }

    struct Offset {
        int a;
        int b;
    };

    // The sampling offset of target offset (dx, dy) by the defining formula, in
    // extended precision: phi = atan2(dy, dx), A = round(cos(alpha + phi) * R),
    // B = round(sin(alpha + phi) * R), halves to even.
    Offset literalOffset(long double alpha, int dx, int dy) noexcept
    {
        const std::int64_t d2 = std::int64_t(dx) * dx + std::int64_t(dy) * dy;
        const auto radius = static_cast<long double>(nearestRoot(d2));
        const long double phi = std::atan2(static_cast<long double>(dy), static_cast<long double>(dx));
        const long double turned = alpha + phi;
        return { int(std::nearbyint(std::cos(turned) * radius)), int(std::nearbyint(std::sin(turned) * radius)) };
    }

    // Fast evaluation of the same offsets. With r = sqrt(dx^2 + dy^2),
    //     cos(alpha + phi) * R = (dx cos(alpha) - dy sin(alpha)) * R / r
    //     sin(alpha + phi) * R = (dx sin(alpha) + dy cos(alpha)) * R / r,
    // evaluated in double; along a run of at most rotate::kMaxRun pixels the
    // two brackets are stepped by cos(alpha) and sin(alpha) from their exact
    // values at the run's first pixel (RotateKernels.h). Error bound, u = 2^-53,
    // |dx|, |dy| <= r and every |value| below 2^17:
    //   cos/sin(alpha) rounded to double: |error| <= 2u (cosl/sinl included);
    //   dx*c, dy*s:          |error| <= 3u r each; their difference: <= 8u r;
    //   each step:           one rounding of at most u 2^17 = 2^-36, so at
    //                        most kMaxRun * 2^-36 = 2^-30 over a run (the
    //                        steps themselves are the rounded c, s, whose
    //                        error is in the line above);
    //   q = R / fl(sqrt(d2)): relative error <= 2u + u (d2 is exact);
    //   u*q (and v*q):       |error| <= R (8u + 3u + u + ...) + 1.5 * 2^-30
    //                        < R 2^-49 + 2^-29.
    // The extended formula itself is within R 2^-56 or so of the exact value
    // (atan2l, the sum, cosl/sinl and the product, each about an ulp; for
    // |alpha| < 2^11 the sum's ulp is below 2^-52). With sides up to 2^17
    // (pictures fit in 2^31 bytes anyway), R < 2^17 and both errors stay below
    // 2^-28. A value farther than
    // rotate::kHalfMargin = 2^-20 from every half-integer therefore rounds to the same
    // whole number both ways; values closer than that are recomputed with the
    // extended formula.
    constexpr long double kMaxFastAngleDegrees = 1.0e5L;
    constexpr int kMaxFastSide = 1 << 17;
    constexpr int kSampleTileRows = 32;
    constexpr int kSampleTileColumns = rotate::kMaxRun;

    // Asks for the cache line at p. (GCC drops a loop of plain
    // __builtin_prefetch calls here as if it did nothing.)
    inline void prefetchLine(const std::uint8_t* p) noexcept
    {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
        asm volatile("prefetcht0 %0" : : "m"(*p));
#else
        __builtin_prefetch(p);
#endif
    }

    // Narrows [low, high] to the values t with slope * t + offset in [lo, hi];
    // an empty result has low > high.
    void keepWithin(double slope, double offset, double lo, double hi, double& low, double& high) noexcept
    {
        if (slope > 0) {
            low = std::max(low, (lo - offset) / slope);
            high = std::min(high, (hi - offset) / slope);
        } else if (slope < 0) {
            low = std::max(low, (hi - offset) / slope);
            high = std::min(high, (lo - offset) / slope);
        } else if (offset < lo || offset > hi) {
            high = low - 1;
        }
    }

    // Whole numbers in [low, high] shifted by `shift`, within [0, size): [first, end).
    std::pair<int, int> wholeRange(double low, double high, int shift, int size) noexcept
    {
        if (!(low <= high))
            return { 0, 0 };
        const double first = std::clamp(std::ceil(low) + shift, 0.0, double(size));
        const double end = std::clamp(std::floor(high) + shift + 1, 0.0, double(size));
        return first < end ? std::pair { int(first), int(end) } : std::pair { 0, 0 };
    }

    // Where target pixels sample the source. The sample (A, B) of target offset
    // (dx, dy) lies within 1 of (u, v) = (dx cos - dy sin, dx sin + dy cos): R
    // is within 1/2 of r, and rounding adds another 1/2 (the double cos and sin
    // add far less). So:
    //   - where u or v is 2 or more beyond the source's offsets, the target
    //     pixel is black without sampling;
    //   - a block of target pixels reads only source pixels whose (u, v) maps
    //     back to within 2 of the block, which are fetched ahead into the cache
    //     (the hardware cannot foresee a slanted walk through the source).
    struct Footprint {
        double cosAlpha, sinAlpha;
        int cx, cy, tx, ty; // source and target centres
        int sourceWidth, sourceHeight;

        // The columns [first, end) of target row y, within [0, width), that can
        // sample inside the source.
        std::pair<int, int> sampledColumns(int y, int width) const noexcept
        {
            const double dy = y - ty;
            double low = -1e9, high = 1e9; // dx, beyond any picture
            keepWithin(cosAlpha, -dy * sinAlpha, -cx - 2.0, sourceWidth - 1 - cx + 2.0, low, high);
            keepWithin(sinAlpha, dy * cosAlpha, -cy - 2.0, sourceHeight - 1 - cy + 2.0, low, high);
            return wholeRange(low, high, tx, width);
        }

        // Asks the cache for the source bytes that target pixels [x0, x1) x
        // [y0, y1) read, a source row at a time; `bitsPerPixel` of the rows.
        void prefetch(const SourceRows& s, int bitsPerPixel, int x0, int x1, int y0, int y1) const noexcept
        {
            constexpr double kMargin = 2;
            const double dx0 = x0 - tx - kMargin, dx1 = x1 - 1 - tx + kMargin;
            const double dy0 = y0 - ty - kMargin, dy1 = y1 - 1 - ty + kMargin;
            // Source rows: v = dx sin + dy cos over the block's corners.
            const double vs[4] = { dx0 * sinAlpha + dy0 * cosAlpha, dx1 * sinAlpha + dy0 * cosAlpha,
                dx0 * sinAlpha + dy1 * cosAlpha, dx1 * sinAlpha + dy1 * cosAlpha };
            const auto rows
                = wholeRange(*std::min_element(vs, vs + 4), *std::max_element(vs, vs + 4), cy, sourceHeight);
            for (int sy = rows.first; sy < rows.second; ++sy) {
                // Back from the source: dx = u cos + v sin, dy = v cos - u sin.
                const double v = sy - cy;
                double low = -1e9, high = 1e9;
                keepWithin(cosAlpha, v * sinAlpha, dx0, dx1, low, high);
                keepWithin(-sinAlpha, v * cosAlpha, dy0, dy1, low, high);
                const auto columns = wholeRange(low, high, cx, sourceWidth);
                if (columns.first >= columns.second)
                    continue;
                const std::uint8_t* row = s.rows[std::size_t(sy)];
                const std::size_t firstByte = std::size_t(columns.first) * std::size_t(bitsPerPixel) / 8;
                const std::size_t lastByte = (std::size_t(columns.second) * std::size_t(bitsPerPixel) - 1) / 8;
                for (std::size_t at = firstByte & ~std::size_t(63); at <= lastByte; at += 64)
                    prefetchLine(row + at);
            }
        }
    };

    template <TPixelFormat Format> struct Sampler {
        const SourceRows& source;
        const rotate::Kernels& kernels;
        rotate::RowSetup setup;
        long double alpha;
        int cx, cy, ty;
        bool literalOnly;

        std::uint32_t fetch(int a, int b) const noexcept
        {
            const int sx = cx + a, sy = cy + b;
            if (unsigned(sx) < unsigned(source.width) && unsigned(sy) < unsigned(source.height))
                return colorAt<Format>(source, sx, sy);
            return 0; // outside the source: black
        }

        std::uint32_t literalPixel(int dx, int dy) const noexcept
        {
            Offset o = literalOffset(alpha, dx, dy);
            return fetch(o.a, o.b);
        }

        // Target pixels x0 .. x1 - 1 of row y, at most kSampleTileColumns of them.
        void row(int y, int x0, int x1, std::uint32_t* out) const noexcept
        {
            const int dy = y - ty;
            if (literalOnly) {
                for (int x = x0; x < x1; ++x)
                    out[x] = literalPixel(x - setup.tx, dy);
                return;
            }
            int a[kSampleTileColumns], b[kSampleTileColumns];
            std::uint8_t near[kSampleTileColumns];
            kernels.offsets(setup, dy, x0, x1 - x0, a, b, near);
            for (int i = 0; i < x1 - x0; ++i)
                out[x0 + i] = near[i] ? literalPixel(x0 + i - setup.tx, dy) : fetch(a[i], b[i]);
        }
    };

    // Target rows [firstRow, endRow) in tiles. `footprint` is null where the
    // angle is too large for its bounds (every pixel is then sampled).
    template <TPixelFormat Format>
    void sampleRows(const Sampler<Format>& sampler, const Footprint* footprint, std::uint32_t* const* target,
        int targetWidth, int firstRow, int endRow) noexcept
    {
        std::pair<int, int> sampled[kSampleTileRows];
        for (int y0 = firstRow; y0 < endRow; y0 += kSampleTileRows) {
            const int y1 = std::min(y0 + kSampleTileRows, endRow);
            for (int y = y0; y < y1; ++y)
                sampled[y - y0] = footprint ? footprint->sampledColumns(y, targetWidth) : std::pair { 0, targetWidth };
            if (footprint)
                footprint->prefetch(
                    sampler.source, bitsPerPixel(Format), 0, std::min(kSampleTileColumns, targetWidth), y0, y1);
            for (int x0 = 0; x0 < targetWidth; x0 += kSampleTileColumns) {
                const int x1 = std::min(x0 + kSampleTileColumns, targetWidth);
                if (footprint && x1 < targetWidth)
                    footprint->prefetch(sampler.source, bitsPerPixel(Format), x1,
                        std::min(x1 + kSampleTileColumns, targetWidth), y0, y1);
                for (int y = y0; y < y1; ++y) {
                    const int first = std::clamp(sampled[y - y0].first, x0, x1);
                    const int end = std::clamp(sampled[y - y0].second, first, x1);
                    std::uint32_t* out = target[y];
                    std::fill(out + x0, out + first, 0u);
                    if (first < end)
                        sampler.row(y, first, end, out);
                    std::fill(out + end, out + x1, 0u);
                }
            }
        }
    }

    // Number of counter-clockwise quarter turns (0..3) for a whole multiple of 90
    // degrees, or -1 for any other angle.
    int quarterTurnsOf(long double angleDegrees)
    {
        if (angleDegrees != std::trunc(angleDegrees) || std::fmod(std::fabs(angleDegrees), 90.0L) != 0)
            return -1;
        // fmod is exact, so this is a whole number from -3 to 3.
        const int turns = int(std::fmod(angleDegrees, 360.0L) / 90.0L);
        return (turns + 4) % 4;
    }

    // The EXIF turns move whole stored pixels of `Bytes` bytes. Tiles keep a
    // turn's reads (one stored column per upright row) in the cache.
    constexpr int kUprightTile = 64;

    template <int Bytes>
    void moveTiles(const std::uint8_t* origin, std::ptrdiff_t stepX, std::ptrdiff_t stepY, std::uint8_t* target,
        std::ptrdiff_t targetStride, int width, int firstRow, int endRow) noexcept
    {
        for (int y0 = firstRow; y0 < endRow; y0 += kUprightTile)
            for (int x0 = 0; x0 < width; x0 += kUprightTile)
                for (int y = y0; y < std::min(endRow, y0 + kUprightTile); ++y) {
                    const std::uint8_t* from = origin + y * stepY + x0 * stepX;
                    std::uint8_t* to = target + y * targetStride + x0 * Bytes;
                    for (int x = x0; x < std::min(width, x0 + kUprightTile); ++x, from += stepX, to += Bytes)
                        std::memcpy(to, from, Bytes);
                }
    }

} // namespace

RotationSize rotationTargetSize(int sourceWidth, int sourceHeight, long double angleDegrees)
{
    const int side = std::max(sourceWidth, sourceHeight);
    if (std::isfinite(angleDegrees) && angleDegrees == std::trunc(angleDegrees)) {
        const long double rest = std::fmod(std::fabs(angleDegrees), 180.0L);
        if (rest == 90)
            return { sourceHeight, sourceWidth };
        if (rest == 0)
            return { sourceWidth, sourceHeight };
    }
    return { side, side };
}

void RotateBitmap(const TBitmap& source, long double angleDegrees, TBitmap& target)
{
    if (!std::isfinite(angleDegrees))
        throw EInvalidOp(kInvalidFloatingPointOperation, "rotation angle is not finite");

    // Keeps the source's storage alive while the target is replaced (they may be
    // the same bitmap); its rows are read as stored, whatever their format.
    const TBitmap view(source);
    const SourceRows rows = rowsOf(view);

    const RotationSize size = rotationTargetSize(source.Width(), source.Height(), angleDegrees);
    if (target.PixelFormat() == pf32bit) {
        target.SetPixelFormat(pfDevice); // same bytes, nothing converted
    } else if (target.PixelFormat() != pfDevice) {
        target.Assign(nullptr);
        target.SetPixelFormat(pfDevice);
    }
    // Both the quarter turns and the sampling write every target pixel, so new
    // storage need not be made white first.
    if (target.Width() != size.width || target.Height() != size.height)
        target.SetSizeForOverwrite(size.width, size.height);
    if (!target.HasPixels())
        return;

    const int targetWidth = target.Width(), targetHeight = target.Height();
    std::vector<std::uint32_t*> out(static_cast<std::size_t>(targetHeight));
    for (int y = 0; y < targetHeight; ++y)
        out[std::size_t(y)] = reinterpret_cast<std::uint32_t*>(target.ScanLine(y));
    const int parts = partsForCost(double(targetWidth) * targetHeight, double(kMinPixelsPerThread), targetHeight);

    const int turns = quarterTurnsOf(angleDegrees);
    if (turns >= 0) {
        wholeTurn(view, rows, turns, out.data(), targetWidth, targetHeight, parts);
        return;
    }

    const long double alpha = (angleDegrees / 180.0L) * kPiExtended;
    const rotate::RowSetup setup { double(std::cos(alpha)), double(std::sin(alpha)), targetWidth / 2 };
    const bool fastAngle = std::fabs(angleDegrees) <= kMaxFastAngleDegrees;
    const bool literalOnly = !fastAngle || std::max(targetWidth, targetHeight) > kMaxFastSide;
    const int cx = source.Width() / 2, cy = source.Height() / 2;
    const Footprint footprint { setup.cosAlpha, setup.sinAlpha, cx, cy, setup.tx, targetHeight / 2, source.Width(),
        source.Height() };
    const rotate::Kernels& kernels = rotate::kernels();
    stored::withStoredFormat(view.storedFormat(), [&](auto format) {
        constexpr TPixelFormat kFormat = decltype(format)::value;
        const Sampler<kFormat> sampler { rows, kernels, setup, alpha, cx, cy, targetHeight / 2, literalOnly };
        progressStage(targetHeight);
        parallelRows(targetHeight, parts, [&](int first, int end) {
            reportedBands(first, end, kRowsPerReport, [&](int a, int b) {
                sampleRows(sampler, fastAngle ? &footprint : nullptr, out.data(), targetWidth, a, b);
            });
        });
    });
}

TBitmap uprightBitmap(const TBitmap& stored, int orientation)
{
    if (orientation < 2 || orientation > 8)
        return stored;
    const TPixelFormat format = stored.storedFormat();
    const int bits = bitsPerPixel(format);
    if (bits < 8 || bits % 8 != 0)
        throw EInvalidGraphic(kInvalidPixelFormat, "upright turn of a picture below 8 bits per pixel");
    const int w = stored.Width(), h = stored.Height();
    // Upright (x, y) comes from stored (x0 + xx * x + xy * y, y0 + yx * x + yy * y).
    struct Map {
        int x0, xx, xy, y0, yx, yy;
    };
    const Map maps[9] = {
        {},
        { 0, 1, 0, 0, 0, 1 },
        { w - 1, -1, 0, 0, 0, 1 },
        { w - 1, -1, 0, h - 1, 0, -1 },
        { 0, 1, 0, h - 1, 0, -1 },
        { 0, 0, 1, 0, 1, 0 },
        { 0, 0, 1, h - 1, -1, 0 },
        { w - 1, 0, -1, h - 1, -1, 0 },
        { w - 1, 0, -1, 0, 1, 0 },
    };
    const Map& m = maps[orientation];
    const bool swapped = orientation >= 5;
    TBitmap upright;
    upright.SetPixelFormat(stored.PixelFormat());
    upright.SetSizeForOverwrite(swapped ? h : w, swapped ? w : h);
    if (!upright.HasPixels())
        return upright;
    if (!stored.ColorTable().empty())
        upright.SetColorTable(stored.ColorTable());
    const std::ptrdiff_t bytes = bits / 8;
    const std::uint8_t* source = stored.ScanLineRead(0);
    const std::ptrdiff_t stride = std::ptrdiff_t(stored.RowBytes());
    const std::ptrdiff_t stepX = m.xx * bytes + m.yx * stride; // one pixel right, upright
    const std::ptrdiff_t stepY = m.xy * bytes + m.yy * stride; // one row down, upright
    const std::uint8_t* origin = source + std::ptrdiff_t(m.y0) * stride + std::ptrdiff_t(m.x0) * bytes;
    std::uint8_t* target = upright.ScanLine(0);
    const std::ptrdiff_t targetStride = std::ptrdiff_t(upright.RowBytes());
    const int uw = upright.Width(), uh = upright.Height();
    const int bands = (uh + kUprightTile - 1) / kUprightTile;
    parallelRows(bands, partsForCost(double(uw) * uh, double(kMinPixelsPerThread), bands), [&](int first, int end) {
        const int firstRow = first * kUprightTile, endRow = std::min(uh, end * kUprightTile);
        switch (bytes) {
        case 1:
            moveTiles<1>(origin, stepX, stepY, target, targetStride, uw, firstRow, endRow);
            break;
        case 2:
            moveTiles<2>(origin, stepX, stepY, target, targetStride, uw, firstRow, endRow);
            break;
        case 3:
            moveTiles<3>(origin, stepX, stepY, target, targetStride, uw, firstRow, endRow);
            break;
        default:
            moveTiles<4>(origin, stepX, stepY, target, targetStride, uw, firstRow, endRow);
            break;
        }
    });
    return upright;
}

} // namespace quill
