#include "RotateKernels.h"

#include "KernelSets.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#if defined(QUILL_KERNELS_X86)
#include <immintrin.h>
#endif

namespace quill::rotate {

namespace {

    // (v + 1.5 * 2^52) - 1.5 * 2^52 is v rounded to the nearest whole number,
    // halves to even, for |v| < 2^51: the sum's last bit is the units. Needs
    // plain double arithmetic (no x87 excess precision, no reassociation).
    static_assert(FLT_EVAL_METHOD == 0, "the rounding trick needs double arithmetic in double");
    constexpr double kRoundMagic = 0x1.8p52;

    inline double nearestWhole(double v) { return (v + kRoundMagic) - kRoundMagic; }

    inline std::uint32_t word32(const std::uint8_t* p)
    {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return v & 0x00FFFFFFu;
    }

    inline std::uint32_t word24(const std::uint8_t* p)
    {
        return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16);
    }

    // ---------------------------------------------------------------------
    // Portable kernels

    // The values along the run are stepped from its first pixel: u and v by
    // cos and sin, dx^2 + dy^2 by 2 dx + 1 (exact in doubles).
    void offsetsPortable(const RowSetup& setup, int dy, int x0, int count, int* a, int* b, std::uint8_t* near)
    {
        const double y = dy;
        double x = double(x0 - setup.tx);
        double u = x * setup.cosAlpha - y * setup.sinAlpha;
        double v = x * setup.sinAlpha + y * setup.cosAlpha;
        double d2 = x * x + y * y;
        for (int i = 0; i < count; ++i) {
            const double r = std::sqrt(d2);
            // r is 0 only at the centre, where the radius is 0 as well.
            const double q = nearestWhole(r) / std::max(r, 1.0);
            const double av = u * q, bv = v * q;
            const double ar = nearestWhole(av), br = nearestWhole(bv);
            near[i] = std::fabs(av - ar) > 0.5 - kHalfMargin || std::fabs(bv - br) > 0.5 - kHalfMargin;
            a[i] = int(ar);
            b[i] = int(br);
            u += setup.cosAlpha;
            v += setup.sinAlpha;
            d2 += 2 * x + 1;
            x += 1;
        }
    }

    template <int Bytes> inline std::uint32_t wordAt(const std::uint8_t* row, int column)
    {
        if constexpr (Bytes == 4)
            return word32(row + 4 * std::size_t(column));
        else
            return word24(row + 3 * std::size_t(column));
    }

    template <int Bytes> void quarterTilePortable(const QuarterTile& t)
    {
        for (int y = t.y0; y < t.y1; ++y) {
            const int column = t.column0 + t.columnStep * (y - t.y0);
            std::uint32_t* out = t.targetRows[y];
            for (int x = t.x0; x < t.x1; ++x)
                out[x] = wordAt<Bytes>(t.sourceRows[x], column);
        }
    }

    const Kernels kPortable = { offsetsPortable, quarterTilePortable<4>, quarterTilePortable<3> };

#if defined(QUILL_KERNELS_X86)
    // ---------------------------------------------------------------------
    // SSE2 kernel: the portable arithmetic two pixels at a time (lane j starts
    // at dx0 + j, every lane steps by two pixels); the square root and the
    // division, which dominate, then cost half as much per pixel.

    __attribute__((target("sse2"))) void offsetsSse2(
        const RowSetup& setup, int dy, int x0, int count, int* a, int* b, std::uint8_t* near)
    {
        const __m128d magic = _mm_set1_pd(kRoundMagic);
        const __m128d nearHalf = _mm_set1_pd(0.5 - kHalfMargin);
        const __m128d absMask = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFFLL));
        const __m128d one = _mm_set1_pd(1.0);
        const __m128d stepU = _mm_set1_pd(2 * setup.cosAlpha), stepV = _mm_set1_pd(2 * setup.sinAlpha);
        const double y = dy;
        const double first = double(x0 - setup.tx);
        const __m128d dx = _mm_set_pd(first + 1, first);
        __m128d u = _mm_sub_pd(_mm_mul_pd(dx, _mm_set1_pd(setup.cosAlpha)), _mm_set1_pd(y * setup.sinAlpha));
        __m128d v = _mm_add_pd(_mm_mul_pd(dx, _mm_set1_pd(setup.sinAlpha)), _mm_set1_pd(y * setup.cosAlpha));
        __m128d d2 = _mm_add_pd(_mm_mul_pd(dx, dx), _mm_set1_pd(y * y));
        // (dx + 2)^2 - dx^2 = 4 dx + 4
        __m128d d2Step = _mm_add_pd(_mm_mul_pd(dx, _mm_set1_pd(4.0)), _mm_set1_pd(4.0));
        const __m128d d2StepStep = _mm_set1_pd(8.0);
        int i = 0;
        for (; i + 2 <= count; i += 2) {
            const __m128d r = _mm_sqrt_pd(d2);
            const __m128d radius = _mm_sub_pd(_mm_add_pd(r, magic), magic);
            const __m128d q = _mm_div_pd(radius, _mm_max_pd(r, one));
            const __m128d av = _mm_mul_pd(u, q);
            const __m128d bv = _mm_mul_pd(v, q);
            const __m128d ar = _mm_sub_pd(_mm_add_pd(av, magic), magic);
            const __m128d br = _mm_sub_pd(_mm_add_pd(bv, magic), magic);
            const __m128d closeA = _mm_cmpgt_pd(_mm_and_pd(_mm_sub_pd(av, ar), absMask), nearHalf);
            const __m128d closeB = _mm_cmpgt_pd(_mm_and_pd(_mm_sub_pd(bv, br), absMask), nearHalf);
            const int close = _mm_movemask_pd(_mm_or_pd(closeA, closeB));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(a + i), _mm_cvttpd_epi32(ar));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(b + i), _mm_cvttpd_epi32(br));
            near[i] = std::uint8_t(close & 1);
            near[i + 1] = std::uint8_t(close >> 1 & 1);
            u = _mm_add_pd(u, stepU);
            v = _mm_add_pd(v, stepV);
            d2 = _mm_add_pd(d2, d2Step);
            d2Step = _mm_add_pd(d2Step, d2StepStep);
        }
        if (i < count)
            offsetsPortable(setup, dy, x0 + i, count - i, a + i, b + i, near + i);
    }

    const Kernels kSse2 = { offsetsSse2, quarterTilePortable<4>, quarterTilePortable<3> };

#define QUILL_AVX2 __attribute__((target("avx2")))

    // ---------------------------------------------------------------------
    // AVX2 kernels

    // The portable arithmetic, four pixels at a time: lane j starts at dx0 + j
    // and every lane steps by four pixels.
    QUILL_AVX2 void offsetsAvx2(const RowSetup& setup, int dy, int x0, int count, int* a, int* b, std::uint8_t* near)
    {
        const __m256d magic = _mm256_set1_pd(kRoundMagic);
        const __m256d nearHalf = _mm256_set1_pd(0.5 - kHalfMargin);
        const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFFLL));
        const __m256d one = _mm256_set1_pd(1.0);
        const __m256d eight = _mm256_set1_pd(8.0);
        const __m256d cosA = _mm256_set1_pd(setup.cosAlpha), sinA = _mm256_set1_pd(setup.sinAlpha);
        const __m256d stepU = _mm256_set1_pd(4 * setup.cosAlpha), stepV = _mm256_set1_pd(4 * setup.sinAlpha);
        const double y = dy;
        const double first = double(x0 - setup.tx);
        __m256d dx = _mm256_set_pd(first + 3, first + 2, first + 1, first);
        __m256d u = _mm256_sub_pd(_mm256_mul_pd(dx, cosA), _mm256_set1_pd(y * setup.sinAlpha));
        __m256d v = _mm256_add_pd(_mm256_mul_pd(dx, sinA), _mm256_set1_pd(y * setup.cosAlpha));
        __m256d d2 = _mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_set1_pd(y * y));
        // (dx + 4)^2 - dx^2 = 8 dx + 16
        __m256d d2Step = _mm256_add_pd(_mm256_mul_pd(dx, eight), _mm256_set1_pd(16.0));
        const __m256d d2StepStep = _mm256_set1_pd(32.0);
        int i = 0;
        for (; i + 4 <= count; i += 4) {
            const __m256d r = _mm256_sqrt_pd(d2);
            const __m256d radius = _mm256_sub_pd(_mm256_add_pd(r, magic), magic);
            const __m256d q = _mm256_div_pd(radius, _mm256_max_pd(r, one));
            const __m256d av = _mm256_mul_pd(u, q);
            const __m256d bv = _mm256_mul_pd(v, q);
            const __m256d ar = _mm256_sub_pd(_mm256_add_pd(av, magic), magic);
            const __m256d br = _mm256_sub_pd(_mm256_add_pd(bv, magic), magic);
            const __m256d closeA = _mm256_cmp_pd(_mm256_and_pd(_mm256_sub_pd(av, ar), absMask), nearHalf, _CMP_GT_OQ);
            const __m256d closeB = _mm256_cmp_pd(_mm256_and_pd(_mm256_sub_pd(bv, br), absMask), nearHalf, _CMP_GT_OQ);
            const int close = _mm256_movemask_pd(_mm256_or_pd(closeA, closeB));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(a + i), _mm256_cvttpd_epi32(ar));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(b + i), _mm256_cvttpd_epi32(br));
            for (int k = 0; k < 4; ++k)
                near[i + k] = std::uint8_t(close >> k & 1);
            u = _mm256_add_pd(u, stepU);
            v = _mm256_add_pd(v, stepV);
            d2 = _mm256_add_pd(d2, d2Step);
            d2Step = _mm256_add_pd(d2Step, d2StepStep);
        }
        if (i < count)
            offsetsPortable(setup, dy, x0 + i, count - i, a + i, b + i, near + i);
    }

    // 8 x 8 transpose of 32-bit lanes: out[j] lane k = in[k] lane j.
    QUILL_AVX2 inline void transpose8(__m256i r[8])
    {
        const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
        const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
        const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
        const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
        const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
        const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
        const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
        const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
        r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
        r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
        r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
        r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
        r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
        r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
        r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
        r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
    }

    // Eight pixels from `column` on, as 32-bit words with the fourth byte 0.
    template <int Bytes> QUILL_AVX2 inline __m256i load8(const std::uint8_t* row, int column)
    {
        if constexpr (Bytes == 4) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 4 * std::size_t(column)));
            return _mm256_and_si256(v, _mm256_set1_epi32(0x00FFFFFF));
        } else {
            // 24 bytes as six words (a masked load reads nothing beyond them), the
            // first four pixels to the low half, the last four to the high half,
            // then each pixel's three bytes spread to a word.
            const __m256i six = _mm256_setr_epi32(-1, -1, -1, -1, -1, -1, 0, 0);
            const __m256i v = _mm256_maskload_epi32(reinterpret_cast<const int*>(row + 3 * std::size_t(column)), six);
            const __m256i halves = _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 1, 2, 2, 3, 4, 5, 5));
            const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1,
                3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
            return _mm256_shuffle_epi8(halves, spread);
        }
    }

    // Blocks of 8 x 8 target pixels, each one transpose, two side by side so
    // that every target row gets 64 bytes at once; the edges pixel by pixel.
    // Where the target rows start on cache lines, those 64 bytes are whole
    // lines, written past the cache (the target is read back by nothing here,
    // and it saves reading each line in before overwriting it).
    template <int Bytes> QUILL_AVX2 void quarterTileAvx2(const QuarterTile& t)
    {
        const int blockEndY = t.y0 + (t.y1 - t.y0) / 8 * 8;
        const int blockEndX = t.x0 + (t.x1 - t.x0) / 8 * 8;
        bool streaming = t.streaming && (t.x0 % 16) == 0;
        for (int y = t.y0; y < blockEndY && streaming; ++y)
            streaming = (reinterpret_cast<std::uintptr_t>(t.targetRows[y]) & 63) == 0;
        for (int y = t.y0; y < blockEndY; y += 8) {
            const int column = t.column0 + t.columnStep * (y - t.y0);
            // The eight columns these target rows read, lowest first.
            const int firstColumn = t.columnStep > 0 ? column : column - 7;
            std::uint32_t* rows[8];
            for (int j = 0; j < 8; ++j)
                rows[j] = t.targetRows[t.columnStep > 0 ? y + j : y + 7 - j];
            int x = t.x0;
            for (; x + 16 <= blockEndX; x += 16) {
                __m256i left[8], right[8];
                for (int k = 0; k < 8; ++k) {
                    left[k] = load8<Bytes>(t.sourceRows[x + k], firstColumn);
                    right[k] = load8<Bytes>(t.sourceRows[x + 8 + k], firstColumn);
                }
                transpose8(left);
                transpose8(right);
                for (int j = 0; j < 8; ++j) {
                    auto* out = reinterpret_cast<__m256i*>(rows[j] + x);
                    if (streaming) {
                        _mm256_stream_si256(out, left[j]);
                        _mm256_stream_si256(out + 1, right[j]);
                    } else {
                        _mm256_storeu_si256(out, left[j]);
                        _mm256_storeu_si256(out + 1, right[j]);
                    }
                }
            }
            for (; x < blockEndX; x += 8) {
                __m256i r[8];
                for (int k = 0; k < 8; ++k)
                    r[k] = load8<Bytes>(t.sourceRows[x + k], firstColumn);
                transpose8(r);
                for (int j = 0; j < 8; ++j)
                    _mm256_storeu_si256(reinterpret_cast<__m256i*>(rows[j] + x), r[j]);
            }
        }
        if (streaming)
            _mm_sfence(); // the streamed lines reach memory before the tile is done
        if (blockEndX < t.x1) {
            QuarterTile right = t;
            right.x0 = blockEndX;
            right.y1 = blockEndY;
            quarterTilePortable<Bytes>(right);
        }
        if (blockEndY < t.y1) {
            QuarterTile bottom = t;
            bottom.y0 = blockEndY;
            bottom.column0 = t.column0 + t.columnStep * (blockEndY - t.y0);
            quarterTilePortable<Bytes>(bottom);
        }
    }

    const Kernels kAvx2 = { offsetsAvx2, quarterTileAvx2<4>, quarterTileAvx2<3> };
#undef QUILL_AVX2
#endif

} // namespace

const Kernels& kernels()
{
#if defined(QUILL_KERNELS_X86)
    switch (activeKernelSet()) {
    case KernelSet::Avx2:
        return kAvx2;
    case KernelSet::Sse2:
        return kSse2;
    case KernelSet::Portable:
        break;
    }
#endif
    return kPortable;
}

} // namespace quill::rotate
