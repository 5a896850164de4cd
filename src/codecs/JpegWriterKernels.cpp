#include "JpegWriterKernels.h"

#include "pixel/KernelSets.h"

#include <bit>
#include <cmath>
#include <cstring>

#if defined(QUILL_KERNELS_X86)
#include <immintrin.h>
#endif

namespace quill::jpegwrite {

namespace {

    // libjpeg's RGB -> YCbCr conversion (jccolor.c): weights in 16-bit fixed point,
    // rounded by adding one half; Cb and Cr are offset by 128 and round just below a half.
    constexpr int kScaleBits = 16;
    constexpr std::int32_t fix(double x) { return std::int32_t(x * (1 << kScaleBits) + 0.5); }
    constexpr std::int32_t kOneHalf = std::int32_t(1) << (kScaleBits - 1);
    constexpr std::int32_t kChromaBias = (std::int32_t(128) << kScaleBits) + kOneHalf - 1;

    // The loops are written once and instantiated per instruction set: forced
    // inline into each twin, they are compiled (and vectorised) for its target.
    __attribute__((always_inline)) inline void convertRowLoop(
        const std::uint8_t* bgrx, int width, int padded, std::uint8_t* y, std::uint8_t* cb, std::uint8_t* cr)
    {
        for (int x = 0; x < width; ++x) {
            std::uint32_t pixel; // one load per pixel vectorises far better than four
            std::memcpy(&pixel, bgrx + 4 * x, 4);
            if constexpr (std::endian::native == std::endian::big)
                pixel = __builtin_bswap32(pixel);
            const std::int32_t b = std::int32_t(pixel & 0xFF), g = std::int32_t(pixel >> 8 & 0xFF),
                               r = std::int32_t(pixel >> 16 & 0xFF);
            y[x] = std::uint8_t((fix(0.29900) * r + fix(0.58700) * g + fix(0.11400) * b + kOneHalf) >> kScaleBits);
            cb[x] = std::uint8_t((-fix(0.16874) * r - fix(0.33126) * g + fix(0.5) * b + kChromaBias) >> kScaleBits);
            cr[x] = std::uint8_t((fix(0.5) * r - fix(0.41869) * g - fix(0.08131) * b + kChromaBias) >> kScaleBits);
        }
        std::memset(y + width, y[width - 1], std::size_t(padded - width));
        std::memset(cb + width, cb[width - 1], std::size_t(padded - width));
        std::memset(cr + width, cr[width - 1], std::size_t(padded - width));
    }

    __attribute__((always_inline)) inline void averageRowsLoop(
        const std::uint8_t* top, const std::uint8_t* bottom, int width, std::uint8_t* out)
    {
        for (int i = 0; i < width; i += 2) {
            const int a = top[2 * i] + top[2 * i + 1] + bottom[2 * i] + bottom[2 * i + 1];
            const int b = top[2 * i + 2] + top[2 * i + 3] + bottom[2 * i + 2] + bottom[2 * i + 3];
            out[i] = std::uint8_t((a + 1) >> 2);
            out[i + 1] = std::uint8_t((b + 2) >> 2);
        }
    }

    // jfdctflt.c's constants, as single-precision values.
    constexpr float kC4 = 0.707106781f; // cos(4 pi / 16)
    constexpr float kC6 = 0.382683433f; // cos(6 pi / 16)
    constexpr float kC2MinusC6 = 0.541196100f;
    constexpr float kC2PlusC6 = 1.306562965f;

    // One pass of jfdctflt.c over eight lines of eight values: d[k] is value k of
    // every line (a float, or a vector of floats for eight lines at once).
    template <typename V> __attribute__((always_inline)) inline void dctPass(V d[8])
    {
        const V tmp0 = d[0] + d[7], tmp7 = d[0] - d[7];
        const V tmp1 = d[1] + d[6], tmp6 = d[1] - d[6];
        const V tmp2 = d[2] + d[5], tmp5 = d[2] - d[5];
        const V tmp3 = d[3] + d[4], tmp4 = d[3] - d[4];
        // Even part
        V tmp10 = tmp0 + tmp3;
        const V tmp13 = tmp0 - tmp3;
        V tmp11 = tmp1 + tmp2;
        V tmp12 = tmp1 - tmp2;
        d[0] = tmp10 + tmp11;
        d[4] = tmp10 - tmp11;
        const V z1 = (tmp12 + tmp13) * kC4;
        d[2] = tmp13 + z1;
        d[6] = tmp13 - z1;
        // Odd part
        tmp10 = tmp4 + tmp5;
        tmp11 = tmp5 + tmp6;
        tmp12 = tmp6 + tmp7;
        const V z5 = (tmp10 - tmp12) * kC6;
        const V z2 = kC2MinusC6 * tmp10 + z5;
        const V z4 = kC2PlusC6 * tmp12 + z5;
        const V z3 = tmp11 * kC4;
        const V z11 = tmp7 + z3, z13 = tmp7 - z3;
        d[5] = z13 + z2;
        d[3] = z13 - z2;
        d[1] = z11 + z4;
        d[7] = z11 - z4;
    }

    void forwardDctPortable(const std::uint8_t* const* rows, int blocks, const float* divisors, std::int16_t* out)
    {
        for (int b = 0; b < blocks; ++b, out += 64) {
            float data[8][8];
            for (int r = 0; r < 8; ++r)
                for (int c = 0; c < 8; ++c)
                    data[r][c] = float(rows[r][8 * b + c] - 128);
            for (auto& row : data) // rows
                dctPass(row);
            for (int c = 0; c < 8; ++c) { // columns
                float column[8];
                for (int r = 0; r < 8; ++r)
                    column[r] = data[r][c];
                dctPass(column);
                for (int r = 0; r < 8; ++r)
                    data[r][c] = column[r];
            }
            for (int i = 0; i < 64; ++i)
                out[i] = std::int16_t(std::lrint(data[i / 8][i % 8] * divisors[i]));
        }
    }

    void convertRowPortable(
        const std::uint8_t* bgrx, int width, int padded, std::uint8_t* y, std::uint8_t* cb, std::uint8_t* cr)
    {
        convertRowLoop(bgrx, width, padded, y, cb, cr);
    }

    void averageRowsPortable(const std::uint8_t* top, const std::uint8_t* bottom, int width, std::uint8_t* out)
    {
        averageRowsLoop(top, bottom, width, out);
    }

    const Kernels kPortable = { convertRowPortable, averageRowsPortable, forwardDctPortable };

#if defined(QUILL_KERNELS_X86)
#define QUILL_AVX2 __attribute__((target("avx2")))

    QUILL_AVX2 void convertRowAvx2(
        const std::uint8_t* bgrx, int width, int padded, std::uint8_t* y, std::uint8_t* cb, std::uint8_t* cr)
    {
        convertRowLoop(bgrx, width, padded, y, cb, cr);
    }

    QUILL_AVX2 void averageRowsAvx2(const std::uint8_t* top, const std::uint8_t* bottom, int width, std::uint8_t* out)
    {
        averageRowsLoop(top, bottom, width, out);
    }

    // 8 x 8 transpose of floats: out[j] lane k = in[k] lane j.
    QUILL_AVX2 inline void transpose8(__m256 r[8])
    {
        const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
        const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
        const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
        const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
        const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
        const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
        const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
        const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
        r[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
        r[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
        r[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
        r[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
        r[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
        r[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
        r[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
        r[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
    }

    // A block's rows as vectors: transposed, each vector is one position of
    // all eight rows, so the row pass runs on whole vectors; transposed back,
    // the column pass does too, and each vector is a row of coefficients.
    QUILL_AVX2 void forwardDctAvx2(
        const std::uint8_t* const* rows, int blocks, const float* divisors, std::int16_t* out)
    {
        const __m256i center = _mm256_set1_epi32(128);
        __m256 divisor[8];
        for (int r = 0; r < 8; ++r)
            divisor[r] = _mm256_loadu_ps(divisors + 8 * r);
        for (int b = 0; b < blocks; ++b, out += 64) {
            __m256 d[8];
            for (int r = 0; r < 8; ++r) {
                const __m128i samples = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[r] + 8 * b));
                d[r] = _mm256_cvtepi32_ps(_mm256_sub_epi32(_mm256_cvtepu8_epi32(samples), center));
            }
            transpose8(d);
            dctPass(d);
            transpose8(d);
            dctPass(d);
            for (int r = 0; r < 8; r += 2) {
                const __m256i q0 = _mm256_cvtps_epi32(_mm256_mul_ps(d[r], divisor[r]));
                const __m256i q1 = _mm256_cvtps_epi32(_mm256_mul_ps(d[r + 1], divisor[r + 1]));
                // Saturating packs work per 128-bit half: put the halves back in order.
                const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(q0, q1), 0xD8);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * r), packed);
            }
        }
    }

    const Kernels kAvx2 = { convertRowAvx2, averageRowsAvx2, forwardDctAvx2 };
#endif
}

const Kernels& kernels()
{
#if defined(QUILL_KERNELS_X86)
    if (activeKernelSet() == KernelSet::Avx2)
        return kAvx2;
#endif
    return kPortable;
}

} // namespace quill::jpegwrite
