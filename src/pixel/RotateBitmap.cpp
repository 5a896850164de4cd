#include "RotateBitmap.h"

#include "Errors.h"
#include "Parallel.h"
#include "Progress.h"
#include "RotateKernels.h"
#include "StoredRows.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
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
    // Whole quarter turns: blocked copies, so that both the rows read and the
    // rows written stay in cache across a tile.

    constexpr int kTile = 16;

    template <TPixelFormat Format>
    void quarterTurnRows(const SourceRows& s, int quarterTurns, std::uint32_t* const* target, int targetWidth,
        int firstRow, int endRow) noexcept
    {
        const int ws = s.width, hs = s.height;
        for (int y0 = firstRow; y0 < endRow; y0 += kTile) {
            const int y1 = std::min(y0 + kTile, endRow);
            for (int x0 = 0; x0 < targetWidth; x0 += kTile) {
                const int x1 = std::min(x0 + kTile, targetWidth);
                for (int y = y0; y < y1; ++y) {
                    std::uint32_t* out = target[y];
                    switch (quarterTurns) {
                    case 1: // counter-clockwise: T(x, y) = S(ws-1-y, x)
                        for (int x = x0; x < x1; ++x)
                            out[x] = colorAt<Format>(s, ws - 1 - y, x);
                        break;
                    case 2: // T(x, y) = S(ws-1-x, hs-1-y)
                        for (int x = x0; x < x1; ++x)
                            out[x] = colorAt<Format>(s, ws - 1 - x, hs - 1 - y);
                        break;
                    case 3: // clockwise: T(x, y) = S(y, hs-1-x)
                        for (int x = x0; x < x1; ++x)
                            out[x] = colorAt<Format>(s, y, hs - 1 - x);
                        break;
                    default: // T = S
                        for (int x = x0; x < x1; ++x)
                            out[x] = colorAt<Format>(s, x, y);
                        break;
                    }
                }
            }
        }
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
    // evaluated in double. Error bound, u = 2^-53 and |dx|, |dy| <= r:
    //   cos/sin(alpha) rounded to double: |error| <= 2u (cosl/sinl included);
    //   dx*c, dy*s:          |error| <= 3u r each; their difference: <= 8u r;
    //   q = R / fl(sqrt(d2)): relative error <= 2u + u;
    //   u*q (and v*q):       |error| <= R (8u + 3u + u + ...) < 16u R = R 2^-49.
    // The extended formula itself is within R 2^-56 or so of the exact value
    // (atan2l, the sum, cosl/sinl and the product, each about an ulp; for
    // |alpha| < 2^11 the sum's ulp is below 2^-52). With sides up to 2^17
    // (pictures fit in 2^31 bytes anyway), R < 2^17 and both errors stay below
    // 2^-32. A value farther than
    // rotate::kHalfMargin = 2^-20 from every half-integer therefore rounds to the same
    // whole number both ways; values closer than that are recomputed with the
    // extended formula.
    constexpr long double kMaxFastAngleDegrees = 1.0e5L;
    constexpr int kMaxFastSide = 1 << 17;
    constexpr int kSampleTileRows = 32;
    constexpr int kSampleTileColumns = 32;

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

    template <TPixelFormat Format>
    void sampleRows(const Sampler<Format>& sampler, std::uint32_t* const* target, int targetWidth, int firstRow,
        int endRow) noexcept
    {
        // Tiles keep the source area that a run of rows reads in cache.
        for (int y0 = firstRow; y0 < endRow; y0 += kSampleTileRows) {
            const int y1 = std::min(y0 + kSampleTileRows, endRow);
            for (int x0 = 0; x0 < targetWidth; x0 += kSampleTileColumns) {
                const int x1 = std::min(x0 + kSampleTileColumns, targetWidth);
                for (int y = y0; y < y1; ++y)
                    sampler.row(y, x0, x1, target[y]);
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
        stored::withStoredFormat(view.storedFormat(), [&](auto format) {
            constexpr TPixelFormat kFormat = decltype(format)::value;
            progressStage(targetHeight);
            parallelRows(targetHeight, parts, [&](int first, int end) {
                reportedBands(first, end, kRowsPerReport, [&](int a, int b) {
                    quarterTurnRows<kFormat>(rows, turns, out.data(), targetWidth, a, b);
                });
            });
        });
        return;
    }

    const long double alpha = (angleDegrees / 180.0L) * kPiExtended;
    const rotate::RowSetup setup { double(std::cos(alpha)), double(std::sin(alpha)), targetWidth / 2 };
    const bool literalOnly
        = std::fabs(angleDegrees) > kMaxFastAngleDegrees || std::max(targetWidth, targetHeight) > kMaxFastSide;
    const rotate::Kernels& kernels = rotate::kernels();
    stored::withStoredFormat(view.storedFormat(), [&](auto format) {
        constexpr TPixelFormat kFormat = decltype(format)::value;
        const Sampler<kFormat> sampler { rows, kernels, setup, alpha, source.Width() / 2, source.Height() / 2,
            targetHeight / 2, literalOnly };
        progressStage(targetHeight);
        parallelRows(targetHeight, parts, [&](int first, int end) {
            reportedBands(first, end, kRowsPerReport, [&](int a, int b) {
                sampleRows(sampler, out.data(), targetWidth, a, b);
            });
        });
    });
}

} // namespace quill
