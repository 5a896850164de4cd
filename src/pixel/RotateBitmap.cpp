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
#include <type_traits>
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

    // A 32-bit pixel with its fourth byte, for pictures with opacity.
    struct WithOpacity { };

    template <TPixelFormat Format, typename Word = void>
    inline std::uint32_t wordAt(const std::uint8_t* row, int x, const stored::Palette& palette) noexcept
    {
        if constexpr (std::is_same_v<Word, WithOpacity>) {
            std::uint32_t v;
            std::memcpy(&v, row + 4 * std::size_t(x), 4);
            return v;
        } else {
            return stored::colorAt<Format>(row, x, palette);
        }
    }

    // A half turn or none: row by row, each target row from one source row.
    template <TPixelFormat Format, typename Word>
    void straightRows(
        const SourceRows& s, bool halfTurn, std::uint32_t* const* target, int firstRow, int endRow) noexcept
    {
        const int ws = s.width, hs = s.height;
        for (int y = firstRow; y < endRow; ++y) {
            std::uint32_t* out = target[y];
            if (halfTurn) { // T(x, y) = S(ws-1-x, hs-1-y)
                const std::uint8_t* row = s.rows[std::size_t(hs - 1 - y)];
                for (int x = 0; x < ws; ++x)
                    out[x] = wordAt<Format, Word>(row, ws - 1 - x, s.palette);
            } else { // T = S
                const std::uint8_t* row = s.rows[std::size_t(y)];
                for (int x = 0; x < ws; ++x)
                    out[x] = wordAt<Format, Word>(row, x, s.palette);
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
    // `keep` masks each 32-bit source word: 0x00FFFFFF for an opaque picture,
    // all ones to carry the opacity along.
    template <TPixelFormat Format>
    void quarterTurnRows(const SourceRows& s, int turns, const std::uint8_t* const* sourceRowOf,
        std::uint32_t* const* target, int targetWidth, int firstRow, int endRow, std::uint32_t keep) noexcept
    {
        const rotate::Kernels& kernels = rotate::kernels();
        const bool streaming = 4.0 * targetWidth * s.width >= kStreamingTargetBytes;
        for (int y0 = firstRow; y0 < endRow; y0 += kQuarterTile) {
            const int y1 = std::min(y0 + kQuarterTile, endRow);
            for (int x0 = 0; x0 < targetWidth; x0 += kQuarterTile) {
                const rotate::QuarterTile tile { sourceRowOf, turns == 1 ? s.width - 1 - y0 : y0, turns == 1 ? -1 : 1,
                    target, x0, std::min(x0 + kQuarterTile, targetWidth), y0, y1, streaming, keep };
                if constexpr (Format == pf32bit)
                    kernels.quarterTile32(tile);
                else if constexpr (Format == pf24bit)
                    kernels.quarterTile24(tile);
                else
                    quarterTileGeneric<Format>(tile, s.palette);
            }
        }
    }

    void wholeTurn(const TBitmap& view, const SourceRows& rows, int turns, bool opacity, std::uint32_t* const* target,
        int targetWidth, int targetHeight, int parts)
    {
        if (turns == 0 || turns == 2) {
            stored::withStoredFormat(view.storedFormat(), [&](auto format) {
                constexpr TPixelFormat kFormat = decltype(format)::value;
                progressStage(targetHeight);
                parallelRows(targetHeight, parts, [&](int first, int end) {
                    reportedBands(first, end, kRowsPerReport, [&](int a, int b) {
                        if (opacity)
                            straightRows<pf32bit, WithOpacity>(rows, turns == 2, target, a, b);
                        else
                            straightRows<kFormat, void>(rows, turns == 2, target, a, b);
                    });
                });
            });
            return;
        }
        const std::uint32_t keep = opacity ? 0xFFFFFFFFu : 0x00FFFFFFu;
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
                        std::min(end * kQuarterTile, targetHeight), keep);
                    return;
                }
                for (int a = first; a < end; a += tileRowsPerReport) {
                    const int top = a * kQuarterTile;
                    const int bottom = std::min(std::min(a + tileRowsPerReport, end) * kQuarterTile, targetHeight);
                    quarterTurnRows<kFormat>(rows, turns, sourceRowOf.data(), target, targetWidth, top, bottom, keep);
                    progressAdvance(bottom - top);
                }
            });
        });
    }

    // ---------------------------------------------------------------------
    // Any other angle: the fixed-point bilinear rule of RotateBitmap.h.

    constexpr int kUnitBits = 31; // positions in units of 2^-31 source pixel
    constexpr int kWeightBits = 7; // bilinear fractions in units of 1/128
    constexpr std::int64_t kHalfPixels = std::int64_t(1) << (kUnitBits - 1);

    // A source pixel as premultiplied B, G, R, A (opaque pictures: A = 255).
    template <TPixelFormat Format, bool Opacity>
    inline std::uint32_t premultipliedAt(const SourceRows& s, int x, int y) noexcept
    {
        const std::uint8_t* row = s.rows[std::size_t(y)];
        if constexpr (Opacity) {
            std::uint32_t v;
            std::memcpy(&v, row + 4 * std::size_t(x), 4);
            return v;
        } else {
            return 0xFF000000u | stored::colorAt<Format>(row, x, s.palette);
        }
    }

    // sum over the four taps of weight * byte, per byte, then rounded: the
    // weights add up to 2^14, so (sum + 2^13) >> 14.
    inline std::uint32_t blend(
        std::uint32_t p00, std::uint32_t p10, std::uint32_t p01, std::uint32_t p11, int fx, int fy) noexcept
    {
        constexpr std::uint32_t kOne = 1u << kWeightBits;
        const std::uint64_t w00 = (kOne - fx) * (kOne - fy), w10 = std::uint64_t(fx) * (kOne - fy);
        const std::uint64_t w01 = (kOne - fx) * std::uint64_t(fy), w11 = std::uint64_t(fx) * fy;
        // Two bytes per 64-bit word, 32 bits apart: each sum stays below 2^22.
        auto spread = [](std::uint32_t p) -> std::uint64_t {
            return std::uint64_t(p & 0xFFu) | (std::uint64_t(p & 0xFF0000u) << 16);
        };
        auto odd = [&spread](std::uint32_t p) { return spread(p >> 8); };
        constexpr std::uint64_t kRound = (std::uint64_t(1) << 13) * 0x100000001ull;
        const std::uint64_t even
            = (spread(p00) * w00 + spread(p10) * w10 + spread(p01) * w01 + spread(p11) * w11 + kRound) >> 14;
        const std::uint64_t high = (odd(p00) * w00 + odd(p10) * w10 + odd(p01) * w01 + odd(p11) * w11 + kRound) >> 14;
        return std::uint32_t(
            (even & 0xFF) | ((even >> 16) & 0xFF0000u) | ((high & 0xFF) << 8) | ((high >> 8) & 0xFF000000u));
    }

    struct TurnSetup {
        std::int64_t cosFixed, sinFixed; // C and S
        int targetWidth, targetHeight;
    };

    // Source position of target pixel (x, y), in units of 2^-31 source pixel.
    struct SourcePoint {
        std::int64_t u, v;
    };

    SourcePoint sourcePoint(const SourceRows& s, const TurnSetup& t, int x, int y) noexcept
    {
        const std::int64_t x2 = 2 * std::int64_t(x) + 1 - t.targetWidth;
        const std::int64_t y2 = 2 * std::int64_t(y) + 1 - t.targetHeight;
        return { x2 * t.cosFixed - y2 * t.sinFixed + std::int64_t(s.width - 1) * kHalfPixels,
            x2 * t.sinFixed + y2 * t.cosFixed + std::int64_t(s.height - 1) * kHalfPixels };
    }

    constexpr int kFractionShift = kUnitBits - kWeightBits;
    constexpr int kFractionMask = (1 << kWeightBits) - 1;

    // `count` target pixels from source point p on, any of whose taps may lie
    // outside the source.
    template <TPixelFormat Format, bool Opacity>
    void bilinearEdge(const SourceRows& s, const TurnSetup& t, SourcePoint p, int count, std::uint32_t* out) noexcept
    {
        const int ws = s.width, hs = s.height;
        const std::int64_t stepU = 2 * t.cosFixed, stepV = 2 * t.sinFixed;
        for (int i = 0; i < count; ++i, p.u += stepU, p.v += stepV) {
            const std::int64_t sx0 = p.u >> kUnitBits, sy0 = p.v >> kUnitBits;
            const int fx = int(p.u >> kFractionShift) & kFractionMask;
            const int fy = int(p.v >> kFractionShift) & kFractionMask;
            if (sx0 < -1 || sy0 < -1 || sx0 >= ws || sy0 >= hs) {
                out[i] = 0;
                continue;
            }
            // The taps outside the source are transparent.
            auto tap = [&](std::int64_t tx, std::int64_t ty) -> std::uint32_t {
                if (tx < 0 || ty < 0 || tx >= ws || ty >= hs)
                    return 0;
                return premultipliedAt<Format, Opacity>(s, int(tx), int(ty));
            };
            out[i] = blend(tap(sx0, sy0), tap(sx0 + 1, sy0), tap(sx0, sy0 + 1), tap(sx0 + 1, sy0 + 1), fx, fy);
        }
    }

    // `count` target pixels from source point p on, whose taps all lie inside
    // the source.
    template <TPixelFormat Format, bool Opacity>
    void bilinearInside(const SourceRows& s, const TurnSetup& t, SourcePoint p, int count, std::uint32_t* out) noexcept
    {
        const std::int64_t stepU = 2 * t.cosFixed, stepV = 2 * t.sinFixed;
        for (int i = 0; i < count; ++i, p.u += stepU, p.v += stepV) {
            const int sx = int(p.u >> kUnitBits), sy = int(p.v >> kUnitBits);
            const int fx = int(p.u >> kFractionShift) & kFractionMask;
            const int fy = int(p.v >> kFractionShift) & kFractionMask;
            out[i] = blend(premultipliedAt<Format, Opacity>(s, sx, sy), premultipliedAt<Format, Opacity>(s, sx + 1, sy),
                premultipliedAt<Format, Opacity>(s, sx, sy + 1), premultipliedAt<Format, Opacity>(s, sx + 1, sy + 1),
                fx, fy);
        }
    }

    std::int64_t floorDiv(std::int64_t a, std::int64_t b) noexcept // b > 0
    {
        return a >= 0 ? a / b : -((-a + b - 1) / b);
    }

    // The pixels i in [first, end) of [0, count) with lo <= p + i * step < hi:
    // a linear function's values in a range are one run of indices.
    struct Span {
        int first, end;
    };

    Span spanWithin(std::int64_t p, std::int64_t step, std::int64_t lo, std::int64_t hi, int count) noexcept
    {
        std::int64_t first = 0, last = count - 1;
        if (step > 0) {
            first = -floorDiv(p - lo, step); // ceil((lo - p) / step)
            last = floorDiv(hi - 1 - p, step);
        } else if (step < 0) {
            first = -floorDiv(hi - 1 - p, -step); // ceil((p - hi + 1) / -step)
            last = floorDiv(p - lo, -step);
        } else if (p < lo || p >= hi) {
            return { 0, 0 };
        }
        first = std::max<std::int64_t>(first, 0);
        last = std::min<std::int64_t>(last, count - 1);
        return first > last ? Span { 0, 0 } : Span { int(first), int(last + 1) };
    }

    Span intersect(Span a, Span b) noexcept
    {
        const int first = std::max(a.first, b.first), end = std::min(a.end, b.end);
        return first < end ? Span { first, end } : Span { 0, 0 };
    }

    // Where along target row y some tap lies inside the source (`reached`;
    // every other pixel is (0, 0, 0, 0)), and the part of that where all four
    // do, with y0 below `rowLimit` (`inside`; empty or within `reached`).
    struct RowSpans {
        Span reached, inside;
    };

    RowSpans rowSpans(const SourceRows& s, const TurnSetup& t, int y, int rowLimit) noexcept
    {
        constexpr std::int64_t kPixel = std::int64_t(1) << kUnitBits;
        const SourcePoint p = sourcePoint(s, t, 0, y);
        const std::int64_t stepU = 2 * t.cosFixed, stepV = 2 * t.sinFixed;
        const int n = t.targetWidth;
        // x0 in [-1, ws) and y0 in [-1, hs); x0 in [0, ws - 1) and y0 in [0, rowLimit).
        const Span reached = intersect(spanWithin(p.u, stepU, -kPixel, s.width * kPixel, n),
            spanWithin(p.v, stepV, -kPixel, s.height * kPixel, n));
        const Span inside = intersect(
            spanWithin(p.u, stepU, 0, (s.width - 1) * kPixel, n), spanWithin(p.v, stepV, 0, rowLimit * kPixel, n));
        return { reached, inside.first < inside.end ? inside : Span { reached.first, reached.first } };
    }

    // Target rows [firstRow, endRow), in tiles: a tile's rows walk the source
    // along parallel slants close together, so the source lines they read stay
    // in the cache from one row to the next. The pixels no tap reaches are
    // filled with 0 row by row first.
    constexpr int kTurnTileRows = 32;
    constexpr int kTurnTileColumns = 128;
    // How far ahead, in target rows, the kernels fetch source lines: about
    // the time of one row's loads from memory (measured: 2 to 8 rows do about
    // as well; none takes two to three times as long).
    constexpr int kPrefetchRows = 4;

    // Whether the kernels can read the source: 32- or 24-bit rows in one
    // block, every byte offset within 31 bits.
    bool gatherable(const TBitmap& view, const SourceRows& s)
    {
        const TPixelFormat format = view.storedFormat();
        if ((format != pf32bit && format != pf24bit) || s.height < 2)
            return false;
        const std::int64_t stride = std::int64_t(view.RowBytes());
        if (s.rows[1] - s.rows[0] != stride || stride * s.height >= (std::int64_t(1) << 31) - 64)
            return false;
        return true;
    }

    template <TPixelFormat Format, bool Opacity>
    void bilinearRows(const SourceRows& s, const TurnSetup& t, const rotate::TurnRun* gather, int gatherRows,
        std::uint32_t* const* target, int firstRow, int endRow) noexcept
    {
        const rotate::Kernels& kernels = rotate::kernels();
        const std::int64_t stepU = 2 * t.cosFixed, stepV = 2 * t.sinFixed;
        RowSpans spans[kTurnTileRows];
        // Source lines a few rows further on are fetched while a row is
        // turned: the rows below in the tile, or the next tile's first rows.
        // A shift of the target by (dx, dy) shifts the source point by about
        // (dx C - dy S, dx S + dy C) / 2^30 pixels.
        auto byteShift = [&](int dx, int dy) -> std::int64_t {
            if (!gather)
                return 0;
            const std::int64_t du = 2 * (dx * t.cosFixed - dy * t.sinFixed);
            const std::int64_t dv = 2 * (dx * t.sinFixed + dy * t.cosFixed);
            constexpr std::int64_t kHalf = std::int64_t(1) << (kUnitBits - 1);
            return ((dv + kHalf) >> kUnitBits) * gather->rowBytes + ((du + kHalf) >> kUnitBits) * gather->bytesPerPixel;
        };
        const std::int64_t rowsAhead = byteShift(0, kPrefetchRows);
        const std::int64_t nextTile = byteShift(kTurnTileColumns, kPrefetchRows - kTurnTileRows);
        auto prefetchFor
            = [&](int rowInTile) { return rowInTile + kPrefetchRows < kTurnTileRows ? rowsAhead : nextTile; };
        for (int y0 = firstRow; y0 < endRow; y0 += kTurnTileRows) {
            const int y1 = std::min(y0 + kTurnTileRows, endRow);
            int left = t.targetWidth, right = 0;
            for (int y = y0; y < y1; ++y) {
                RowSpans& r = spans[y - y0];
                r = rowSpans(s, t, y, gather ? gatherRows : s.height - 1);
                std::uint32_t* row = target[y];
                std::fill(row, row + r.reached.first, 0u);
                std::fill(row + r.reached.end, row + t.targetWidth, 0u);
                if (r.reached.first < r.reached.end) {
                    left = std::min(left, r.reached.first);
                    right = std::max(right, r.reached.end);
                }
            }
            for (int x0 = left - left % kTurnTileColumns; x0 < right; x0 += kTurnTileColumns) {
                const int x1 = std::min(x0 + kTurnTileColumns, t.targetWidth);
                for (int y = y0; y < y1; ++y) {
                    const RowSpans& r = spans[y - y0];
                    const int a = std::max(x0, r.reached.first), d = std::min(x1, r.reached.end);
                    if (a >= d)
                        continue;
                    const int b = std::clamp(r.inside.first, a, d), c = std::clamp(r.inside.end, b, d);
                    std::uint32_t* row = target[y];
                    const SourcePoint p = sourcePoint(s, t, a, y);
                    bilinearEdge<Format, Opacity>(s, t, p, b - a, row + a);
                    if (b < c) {
                        SourcePoint q { p.u + (b - a) * stepU, p.v + (b - a) * stepV };
                        int done = 0;
                        if (gather) {
                            rotate::TurnRun run = *gather;
                            run.u = q.u;
                            run.v = q.v;
                            run.count = c - b;
                            run.prefetch = prefetchFor(y - y0);
                            done = kernels.bilinearInside(run, row + b);
                            q.u += done * stepU;
                            q.v += done * stepV;
                        }
                        bilinearInside<Format, Opacity>(s, t, q, c - b - done, row + b + done);
                    }
                    const SourcePoint e { p.u + (c - a) * stepU, p.v + (c - a) * stepV };
                    bilinearEdge<Format, Opacity>(s, t, e, d - c, row + c);
                }
            }
        }
    }

    // C = round(cos(alpha) * 2^30), S = round(sin(alpha) * 2^30), halves away from 0.
    std::int64_t fixedTrig(long double value) { return std::llround(std::ldexp(value, kUnitBits - 1)); }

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
    if (!std::isfinite(angleDegrees))
        return { std::max(sourceWidth, sourceHeight), std::max(sourceWidth, sourceHeight) };
    const int turns = quarterTurnsOf(angleDegrees);
    if (turns == 1 || turns == 3)
        return { sourceHeight, sourceWidth };
    if (turns == 0 || turns == 2)
        return { sourceWidth, sourceHeight };
    const long double alpha = (angleDegrees / 180.0L) * kPiExtended;
    const long double c = std::fabs(std::cos(alpha)), s = std::fabs(std::sin(alpha));
    const long double ws = std::max(sourceWidth, 0), hs = std::max(sourceHeight, 0);
    constexpr long double kSlack = 1.0L / 1024;
    return { int(std::ceil(ws * c + hs * s - kSlack)), int(std::ceil(ws * s + hs * c - kSlack)) };
}

void RotateBitmap(const TBitmap& source, long double angleDegrees, TBitmap& target)
{
    if (!std::isfinite(angleDegrees))
        throw EInvalidOp(kInvalidFloatingPointOperation, "rotation angle is not finite");

    // Keeps the source's storage alive while the target is replaced (they may be
    // the same bitmap); its rows are read as stored, whatever their format.
    const TBitmap view(source);
    const SourceRows rows = rowsOf(view);
    const int turns = quarterTurnsOf(angleDegrees);
    // Whole turns keep an opaque picture opaque; every other turn leaves
    // transparent corners, so its result has opacity.
    const bool opacity = view.HasOpacity() && rows.width > 0;
    const bool resultOpacity = opacity || turns < 0;

    const RotationSize size = rotationTargetSize(source.Width(), source.Height(), angleDegrees);
    const TPixelFormat targetFormat = resultOpacity ? pf32bit : pfDevice;
    if (target.PixelFormat() == pf32bit || target.PixelFormat() == pfDevice) {
        target.SetPixelFormat(targetFormat); // same bytes, nothing converted
    } else {
        target.Assign(nullptr);
        target.SetPixelFormat(targetFormat);
    }
    // Both the whole turns and the sampling write every target pixel, so new
    // storage need not be made white first.
    if (target.Width() != size.width || target.Height() != size.height)
        target.SetSizeForOverwrite(size.width, size.height);
    target.SetAlphaFormat(resultOpacity ? afDefined : afIgnored);
    if (!target.HasPixels())
        return;

    const int targetWidth = target.Width(), targetHeight = target.Height();
    std::vector<std::uint32_t*> out(static_cast<std::size_t>(targetHeight));
    for (int y = 0; y < targetHeight; ++y)
        out[std::size_t(y)] = reinterpret_cast<std::uint32_t*>(target.ScanLine(y));
    const int parts = partsForCost(double(targetWidth) * targetHeight, double(kMinPixelsPerThread), targetHeight);

    if (turns >= 0) {
        wholeTurn(view, rows, turns, opacity, out.data(), targetWidth, targetHeight, parts);
        return;
    }

    if (rows.width == 0) {
        for (int y = 0; y < targetHeight; ++y)
            std::fill(out[std::size_t(y)], out[std::size_t(y)] + targetWidth, 0u);
        return;
    }
    const long double alpha = (angleDegrees / 180.0L) * kPiExtended;
    const TurnSetup setup { fixedTrig(std::cos(alpha)), fixedTrig(std::sin(alpha)), targetWidth, targetHeight };
    rotate::TurnRun gather {};
    const bool gathering = gatherable(view, rows);
    int gatherRows = rows.height - 1;
    if (gathering) {
        const int bytes = view.storedFormat() == pf32bit ? 4 : 3;
        // A pair of 24-bit taps is read as 8 bytes, 2 past the pair: past the
        // last row's end unless its padding holds them, so that row is then
        // left to the plain loop.
        const bool padded = view.RowBytes() >= std::size_t(3) * std::size_t(rows.width) + 2;
        if (bytes == 3 && !padded)
            gatherRows = rows.height - 2;
        gather = { rows.rows[0], std::int64_t(view.RowBytes()), bytes, opacity, 0, 0, 2 * setup.cosFixed,
            2 * setup.sinFixed, 0, 0 };
    }
    auto turn = [&](auto format, auto withOpacity) {
        constexpr TPixelFormat kFormat = decltype(format)::value;
        constexpr bool kOpacity = decltype(withOpacity)::value;
        progressStage(targetHeight);
        parallelRows(targetHeight, parts, [&](int first, int end) {
            reportedBands(first, end, kRowsPerReport, [&](int a, int b) {
                bilinearRows<kFormat, kOpacity>(
                    rows, setup, gathering ? &gather : nullptr, gatherRows, out.data(), a, b);
            });
        });
    };
    if (opacity)
        turn(std::integral_constant<TPixelFormat, pf32bit>(), std::true_type());
    else
        stored::withStoredFormat(view.storedFormat(), [&](auto format) { turn(format, std::false_type()); });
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
