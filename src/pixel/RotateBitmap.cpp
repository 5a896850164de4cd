#include "RotateBitmap.h"

#include "Errors.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QUILL_ROTATE_AVX2 1
#endif

namespace quill {

namespace {

    // The nearest extended-precision value to pi (significand C90FDAA22168C235).
    constexpr long double kPiExtended = 0xC.90FDAA22168C235p-2L;
    // Colour bytes of a 32-bit pixel; the fourth byte is never carried over.
    constexpr std::uint32_t kColourMask = 0x00FFFFFFu;
    // Pictures smaller than this are turned on the calling thread only.
    constexpr std::int64_t kMinPixelsPerThread = std::int64_t(1) << 15;

    struct SourceRows {
        std::vector<const std::uint32_t*> rows; // empty when the source has no pixels
        int width = 0; // 0 when the source has no pixels
        int height = 0;
        std::uint32_t at(int x, int y) const { return rows[std::size_t(y)][x] & kColourMask; }
    };

    // Runs work(firstRow, endRow) on bands of [0, rows), one per core, and waits.
    // work must not throw. A thread that cannot be started leaves its band to
    // the calling thread.
    template <class Work> void forRowBands(int rows, std::int64_t pixels, const Work& work)
    {
        unsigned cores = std::max(1u, std::min(std::thread::hardware_concurrency(), 16u));
        std::int64_t byWork = std::max<std::int64_t>(1, pixels / kMinPixelsPerThread);
        int bands = int(std::min<std::int64_t>({ std::int64_t(cores), byWork, std::int64_t(std::max(rows, 1)) }));
        if (bands <= 1) {
            work(0, rows);
            return;
        }
        std::vector<std::thread> threads;
        std::vector<std::pair<int, int>> leftOver;
        for (int b = 1; b < bands; ++b) {
            int first = int(std::int64_t(rows) * b / bands), end = int(std::int64_t(rows) * (b + 1) / bands);
            try {
                threads.emplace_back([&work, first, end] { work(first, end); });
            } catch (...) {
                leftOver.emplace_back(first, end);
            }
        }
        work(0, int(std::int64_t(rows) / bands));
        for (auto [first, end] : leftOver)
            work(first, end);
        for (std::thread& t : threads)
            t.join();
    }

    // ---------------------------------------------------------------------
    // Whole quarter turns: blocked copies, so that both the rows read and the
    // rows written stay in cache across a tile.

    constexpr int kTile = 16;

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
                            out[x] = s.rows[std::size_t(x)][ws - 1 - y] & kColourMask;
                        break;
                    case 2: { // T(x, y) = S(ws-1-x, hs-1-y)
                        const std::uint32_t* in = s.rows[std::size_t(hs - 1 - y)];
                        for (int x = x0; x < x1; ++x)
                            out[x] = in[ws - 1 - x] & kColourMask;
                        break;
                    }
                    case 3: // clockwise: T(x, y) = S(y, hs-1-x)
                        for (int x = x0; x < x1; ++x)
                            out[x] = s.rows[std::size_t(hs - 1 - x)][y] & kColourMask;
                        break;
                    default: { // T = S
                        const std::uint32_t* in = s.rows[std::size_t(y)];
                        for (int x = x0; x < x1; ++x)
                            out[x] = in[x] & kColourMask;
                        break;
                    }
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
    // kHalfMargin = 2^-20 from every half-integer therefore rounds to the same
    // whole number both ways; values closer than that are recomputed with the
    // extended formula.
    constexpr double kHalfMargin = 0x1p-20;
    constexpr long double kMaxFastAngleDegrees = 1.0e5L;
    constexpr int kMaxFastSide = 1 << 17;

    struct Sampler {
        const SourceRows& source;
        long double alpha;
        double cosAlpha;
        double sinAlpha;
        int cx, cy, tx, ty;
        bool literalOnly;
        bool useAvx2;

        std::uint32_t fetch(int a, int b) const noexcept
        {
            const int sx = cx + a, sy = cy + b;
            if (unsigned(sx) < unsigned(source.width) && unsigned(sy) < unsigned(source.height))
                return source.at(sx, sy);
            return 0; // outside the source: black
        }

        std::uint32_t literalPixel(int dx, int dy) const noexcept
        {
            Offset o = literalOffset(alpha, dx, dy);
            return fetch(o.a, o.b);
        }

        // One pixel by the double formula, or by the extended one near a half.
        std::uint32_t scalarPixel(int dx, int dy) const noexcept
        {
            const double x = dx, y = dy;
            const double r = std::sqrt(x * x + y * y);
            const double radius = std::nearbyint(r);
            const double q = r > 0 ? radius / r : 0.0;
            const double a = (x * cosAlpha - y * sinAlpha) * q;
            const double b = (x * sinAlpha + y * cosAlpha) * q;
            const double ar = std::nearbyint(a), br = std::nearbyint(b);
            if (std::fabs(a - ar) > 0.5 - kHalfMargin || std::fabs(b - br) > 0.5 - kHalfMargin)
                return literalPixel(dx, dy);
            return fetch(int(ar), int(br));
        }

#if defined(QUILL_ROTATE_AVX2)
        // Four pixels at a time, the same arithmetic as the two-lane loop below.
        // Returns the first column it did not do.
        __attribute__((target("avx2"))) int rowAvx2(int dy, int x0, int x1, std::uint32_t* out) const noexcept
        {
            const __m256d magic = _mm256_set1_pd(0x1.8p52);
            const __m256d nearHalf = _mm256_set1_pd(0.5 - kHalfMargin);
            const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFFLL));
            const __m256d one = _mm256_set1_pd(1.0);
            const __m256d four = _mm256_set1_pd(4.0);
            const __m256d cosA = _mm256_set1_pd(cosAlpha), sinA = _mm256_set1_pd(sinAlpha);
            const double dyd = dy;
            const __m256d dySquared = _mm256_set1_pd(dyd * dyd);
            const __m256d dySin = _mm256_set1_pd(dyd * sinAlpha), dyCos = _mm256_set1_pd(dyd * cosAlpha);
            const double first = double(x0 - tx);
            __m256d dx = _mm256_set_pd(first + 3, first + 2, first + 1, first);
            int x = x0;
            alignas(16) int as[4], bs[4];
            for (; x + 4 <= x1; x += 4, dx = _mm256_add_pd(dx, four)) {
                const __m256d r = _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(dx, dx), dySquared));
                const __m256d radius = _mm256_sub_pd(_mm256_add_pd(r, magic), magic);
                const __m256d q = _mm256_div_pd(radius, _mm256_max_pd(r, one));
                const __m256d a = _mm256_mul_pd(_mm256_sub_pd(_mm256_mul_pd(dx, cosA), dySin), q);
                const __m256d b = _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(dx, sinA), dyCos), q);
                const __m256d ar = _mm256_sub_pd(_mm256_add_pd(a, magic), magic);
                const __m256d br = _mm256_sub_pd(_mm256_add_pd(b, magic), magic);
                const __m256d closeA
                    = _mm256_cmp_pd(_mm256_and_pd(_mm256_sub_pd(a, ar), absMask), nearHalf, _CMP_GT_OQ);
                const __m256d closeB
                    = _mm256_cmp_pd(_mm256_and_pd(_mm256_sub_pd(b, br), absMask), nearHalf, _CMP_GT_OQ);
                const int close = _mm256_movemask_pd(_mm256_or_pd(closeA, closeB));
                _mm_store_si128(reinterpret_cast<__m128i*>(as), _mm256_cvttpd_epi32(ar));
                _mm_store_si128(reinterpret_cast<__m128i*>(bs), _mm256_cvttpd_epi32(br));
                for (int k = 0; k < 4; ++k)
                    out[x + k] = (close >> k & 1) ? literalPixel(x + k - tx, dy) : fetch(as[k], bs[k]);
            }
            return x;
        }
#endif

        void row(int y, int x0, int x1, std::uint32_t* out) const noexcept
        {
            const int dy = y - ty;
            int x = x0;
            if (literalOnly) {
                for (; x < x1; ++x)
                    out[x] = literalPixel(x - tx, dy);
                return;
            }
#if defined(QUILL_ROTATE_AVX2)
            if (useAvx2)
                x = rowAvx2(dy, x0, x1, out);
#endif
#if defined(__SSE2__)
            // Two pixels at a time. (v + 1.5*2^52) - 1.5*2^52 rounds |v| < 2^51
            // to the nearest whole number, halves to even.
            const __m128d magic = _mm_set1_pd(0x1.8p52);
            const __m128d nearHalf = _mm_set1_pd(0.5 - kHalfMargin);
            const __m128d absMask = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFFLL));
            const __m128d one = _mm_set1_pd(1.0);
            const __m128d two = _mm_set1_pd(2.0);
            const __m128d cosA = _mm_set1_pd(cosAlpha), sinA = _mm_set1_pd(sinAlpha);
            const double dyd = dy;
            const __m128d dySquared = _mm_set1_pd(dyd * dyd);
            const __m128d dySin = _mm_set1_pd(dyd * sinAlpha), dyCos = _mm_set1_pd(dyd * cosAlpha);
            __m128d dx = _mm_set_pd(double(x + 1 - tx), double(x - tx));
            for (; x + 2 <= x1; x += 2, dx = _mm_add_pd(dx, two)) {
                const __m128d r = _mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(dx, dx), dySquared));
                const __m128d radius = _mm_sub_pd(_mm_add_pd(r, magic), magic);
                // r is 0 only at the centre, where radius is 0 as well.
                const __m128d q = _mm_div_pd(radius, _mm_max_pd(r, one));
                const __m128d a = _mm_mul_pd(_mm_sub_pd(_mm_mul_pd(dx, cosA), dySin), q);
                const __m128d b = _mm_mul_pd(_mm_add_pd(_mm_mul_pd(dx, sinA), dyCos), q);
                const __m128d ar = _mm_sub_pd(_mm_add_pd(a, magic), magic);
                const __m128d br = _mm_sub_pd(_mm_add_pd(b, magic), magic);
                const __m128d closeA = _mm_cmpgt_pd(_mm_and_pd(_mm_sub_pd(a, ar), absMask), nearHalf);
                const __m128d closeB = _mm_cmpgt_pd(_mm_and_pd(_mm_sub_pd(b, br), absMask), nearHalf);
                const int close = _mm_movemask_pd(_mm_or_pd(closeA, closeB));
                const __m128i ai = _mm_cvttpd_epi32(ar), bi = _mm_cvttpd_epi32(br);
                const int a0 = _mm_cvtsi128_si32(ai), a1 = _mm_cvtsi128_si32(_mm_srli_si128(ai, 4));
                const int b0 = _mm_cvtsi128_si32(bi), b1 = _mm_cvtsi128_si32(_mm_srli_si128(bi, 4));
                out[x] = (close & 1) ? literalPixel(x - tx, dy) : fetch(a0, b0);
                out[x + 1] = (close & 2) ? literalPixel(x + 1 - tx, dy) : fetch(a1, b1);
            }
#endif
            for (; x < x1; ++x)
                out[x] = scalarPixel(x - tx, dy);
        }
    };

    bool cpuHasAvx2()
    {
#if defined(QUILL_ROTATE_AVX2)
        static const bool has = __builtin_cpu_supports("avx2");
        return has;
#else
        return false;
#endif
    }

    constexpr int kSampleTileRows = 32;
    constexpr int kSampleTileColumns = 32;

    void sampleRows(const Sampler& sampler, std::uint32_t* const* target, int targetWidth, int firstRow,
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

    // A 32-bit view of the source; shares the storage when the source is 32-bit
    // already, so neither the caller's bitmap nor the picture changes.
    TBitmap view(source);
    SourceRows rows;
    if (view.HasPixels()) {
        view.SetPixelFormat(pf32bit);
        rows.width = view.Width();
        rows.height = view.Height();
        rows.rows.resize(std::size_t(rows.height));
        for (int y = 0; y < rows.height; ++y)
            rows.rows[std::size_t(y)] = reinterpret_cast<const std::uint32_t*>(view.ScanLineRead(y));
    }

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
    const std::int64_t pixels = std::int64_t(targetWidth) * targetHeight;

    const int turns = quarterTurnsOf(angleDegrees);
    if (turns >= 0) {
        forRowBands(targetHeight, pixels, [&](int first, int end) {
            quarterTurnRows(rows, turns, out.data(), targetWidth, first, end);
        });
        return;
    }

    const long double alpha = (angleDegrees / 180.0L) * kPiExtended;
    const Sampler sampler { rows, alpha, double(std::cos(alpha)), double(std::sin(alpha)), source.Width() / 2,
        source.Height() / 2, targetWidth / 2, targetHeight / 2,
        std::fabs(angleDegrees) > kMaxFastAngleDegrees || std::max(targetWidth, targetHeight) > kMaxFastSide,
        cpuHasAvx2() };
    forRowBands(targetHeight, pixels, [&](int first, int end) {
        sampleRows(sampler, out.data(), targetWidth, first, end);
    });
}

} // namespace quill
