#include "MatrixShaper.h"

#include "pixel/KernelSets.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#if defined(QUILL_KERNELS_X86)
#include <immintrin.h>
#endif

namespace quill {

namespace {
    // The sRGB encoding's straight part ends at 0.0031308, where 12.92 x
    // meets 1.055 x^(1/2.4) - 0.055.
    constexpr float kLinearEnd = 0x1.9a5c38p-9f;
    constexpr float kLinearSlope = 0x1.9bd334p+11f; // 255 * 12.92
    constexpr float kEncodeOffset = -0x1.c0ccccp+3f; // -255 * 0.055

    // m^(1/2.4) for m in [1, 2), as c0 + c1 t + ... + c5 t^5 in t = m - 1.5
    // (interpolated at the Chebyshev nodes; within 1.9e-6 of it, relatively).
    constexpr float kEncodeMantissa[6]
        = { 1.18405235f, 0.32890445f, -0.0638610572f, 0.0224526934f, -0.0106514301f, 0.00514348829f };

    // 255 * 1.055 * 2^((e - 127) / 2.4) at e & 15, for the exponent fields e of
    // 118 to 133 (x from 2^-9 to below 2^7).
    constexpr float kEncodeOctave[16] = {
        0x1.671af4p+8f, // e = 128
        0x1.df591ap+8f, 0x1.3fed2cp+9f, 0x1.ab0cf2p+9f, 0x1.1d05a6p+10f,
        0x1.7c7574p+10f, // e = 133
        0x1.3fed2cp+4f, // e = 118
        0x1.ab0cf2p+4f, 0x1.1d05a6p+5f, 0x1.7c7574p+5f, 0x1.fbdap+5f, 0x1.52f344p+6f, 0x1.c471bep+6f, 0x1.2df86ap+7f,
        0x1.931502p+7f,
        0x1.0d0666p+8f, // e = 127
    };

    constexpr std::uint32_t kMantissaBits = 0x007FFFFFu;
    constexpr std::uint32_t kOneBits = 0x3F800000u;

    float mixed(const MatrixShaper& s, int row, float r, float g, float b)
    {
        return std::fma(s.matrix[row][2], b, std::fma(s.matrix[row][1], g, s.matrix[row][0] * r));
    }

    void convertPortable(
        const MatrixShaper& s, ShaperLayout layout, const std::uint8_t* in, std::uint8_t* out, std::size_t pixels)
    {
        const int step = layout.bytesPerPixel;
        const int red = layout.redFirst ? 0 : 2, blue = 2 - red;
        for (std::size_t i = 0; i < pixels; ++i, in += step, out += step) {
            const float r = s.curves[0][in[red]], g = s.curves[1][in[1]], b = s.curves[2][in[blue]];
            const std::uint8_t alpha = step == 4 ? in[3] : 0;
            out[red] = encodeSrgbSample(mixed(s, 0, r, g, b));
            out[1] = encodeSrgbSample(mixed(s, 1, r, g, b));
            out[blue] = encodeSrgbSample(mixed(s, 2, r, g, b));
            if (step == 4)
                out[3] = alpha;
        }
    }

#if defined(QUILL_KERNELS_X86)
    // -------------------------------------------------------------------------
    // AVX-512 (with VBMI): 64 pixels a step. The channels are split into planes
    // of bytes, each curve is looked up byte by byte in registers, and the
    // floats go through the same operations as the portable loop's.

// GCC 12's AVX-512 headers start some results from an undefined register and
// then warn that it may be used uninitialized; every lane is written.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#define QUILL_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,avx512vbmi")))

    constexpr int kStep = 64;

    // Byte indices that gather channel `c` of 64 pixels of `bytesPerPixel`
    // bytes out of two 128-byte pairs of registers, or put it back.
    struct Shuffles {
        alignas(64) std::uint8_t gather[4][2][kStep]; // [channel][stage][pixel]
        alignas(64) std::uint8_t scatter[4][2][kStep]; // [output register][stage][byte]
    };

    Shuffles shufflesFor(int bytesPerPixel)
    {
        Shuffles s {};
        for (int c = 0; c < 3; ++c)
            for (int p = 0; p < kStep; ++p) {
                const int pos = bytesPerPixel * p + c;
                if (bytesPerPixel == 4) {
                    // Pixels 0 to 31 from the first pair, 32 to 63 from the second.
                    s.gather[c][0][p] = std::uint8_t(pos & 127);
                } else {
                    // The first pair's bytes, then the third register's.
                    s.gather[c][0][p] = std::uint8_t(pos < 128 ? pos : 0);
                    s.gather[c][1][p] = std::uint8_t(pos < 128 ? p : 64 + pos - 128);
                }
            }
        for (int k = 0; k < bytesPerPixel; ++k)
            for (int q = 0; q < kStep; ++q) {
                const int pos = kStep * k + q, p = pos / bytesPerPixel, c = pos % bytesPerPixel;
                s.scatter[k][0][q] = std::uint8_t(c == 1 ? 64 + p : p);
                s.scatter[k][1][q] = std::uint8_t(c == 2 ? 64 + p : q);
            }
        return s;
    }

    const Shuffles kThreeBytes = shufflesFor(3);
    const Shuffles kFourBytes = shufflesFor(4);

    QUILL_AVX512 inline __m512i load(const std::uint8_t* p) { return _mm512_loadu_si512(p); }

    // Channel planes of 64 pixels, in the order the bytes are stored.
    QUILL_AVX512 inline void splitChannels(const std::uint8_t* in, int bytesPerPixel, __m512i planes[3], __m512i raw[4])
    {
        if (bytesPerPixel == 3) {
            for (int k = 0; k < 3; ++k)
                raw[k] = _mm512_loadu_si512(in + kStep * k);
            for (int c = 0; c < 3; ++c) {
                const __m512i first = _mm512_permutex2var_epi8(raw[0], load(kThreeBytes.gather[c][0]), raw[1]);
                planes[c] = _mm512_permutex2var_epi8(first, load(kThreeBytes.gather[c][1]), raw[2]);
            }
            return;
        }
        for (int k = 0; k < 4; ++k)
            raw[k] = _mm512_loadu_si512(in + kStep * k);
        for (int c = 0; c < 3; ++c) {
            const __m512i index = load(kFourBytes.gather[c][0]);
            const __m512i top = _mm512_permutex2var_epi8(raw[0], index, raw[1]);
            const __m512i bottom = _mm512_permutex2var_epi8(raw[2], index, raw[3]);
            planes[c] = _mm512_mask_blend_epi8(0xFFFFFFFF00000000ull, top, bottom);
        }
    }

    QUILL_AVX512 inline void joinChannels(
        std::uint8_t* out, int bytesPerPixel, const __m512i planes[3], const __m512i raw[4])
    {
        const Shuffles& s = bytesPerPixel == 3 ? kThreeBytes : kFourBytes;
        // The fourth byte of every pixel comes from the input.
        constexpr __mmask64 kFourth = 0x8888888888888888ull;
        for (int k = 0; k < bytesPerPixel; ++k) {
            const __m512i two = _mm512_permutex2var_epi8(planes[0], load(s.scatter[k][0]), planes[1]);
            __m512i three = _mm512_permutex2var_epi8(two, load(s.scatter[k][1]), planes[2]);
            if (bytesPerPixel == 4)
                three = _mm512_mask_blend_epi8(kFourth, three, raw[k]);
            _mm512_storeu_si512(out + kStep * k, three);
        }
    }

    // Byte j of the curve's float for each of 64 levels: four 64-entry tables.
    QUILL_AVX512 inline __m512i curveByte(const std::uint8_t* table, __m512i levels, __mmask64 upper)
    {
        const __m512i low = _mm512_permutex2var_epi8(load(table), levels, load(table + 64));
        const __m512i high = _mm512_permutex2var_epi8(load(table + 128), levels, load(table + 192));
        return _mm512_mask_blend_epi8(upper, low, high);
    }

    // The curve's floats for 64 levels, as four registers: register i holds,
    // in each 128-bit lane L, the pixels 16 L + 4 i to 16 L + 4 i + 3.
    QUILL_AVX512 inline void curveOf(const std::uint8_t (*bytes)[256], __m512i levels, __m512 linear[4])
    {
        const __mmask64 upper = _mm512_movepi8_mask(levels);
        const __m512i b0 = curveByte(bytes[0], levels, upper), b1 = curveByte(bytes[1], levels, upper);
        const __m512i b2 = curveByte(bytes[2], levels, upper), b3 = curveByte(bytes[3], levels, upper);
        const __m512i low01 = _mm512_unpacklo_epi8(b0, b1), high01 = _mm512_unpackhi_epi8(b0, b1);
        const __m512i low23 = _mm512_unpacklo_epi8(b2, b3), high23 = _mm512_unpackhi_epi8(b2, b3);
        linear[0] = _mm512_castsi512_ps(_mm512_unpacklo_epi16(low01, low23));
        linear[1] = _mm512_castsi512_ps(_mm512_unpackhi_epi16(low01, low23));
        linear[2] = _mm512_castsi512_ps(_mm512_unpacklo_epi16(high01, high23));
        linear[3] = _mm512_castsi512_ps(_mm512_unpackhi_epi16(high01, high23));
    }

    QUILL_AVX512 inline __m512i encode(__m512 mixedLight)
    {
        const __m512 x = _mm512_min_ps(mixedLight, _mm512_set1_ps(1.0f));
        const __mmask16 straight = _mm512_cmp_ps_mask(x, _mm512_set1_ps(kLinearEnd), _CMP_LE_OQ);
        const __m512i bits = _mm512_castps_si512(x);
        const __m512 octave = _mm512_permutexvar_ps(_mm512_srli_epi32(bits, 23), _mm512_loadu_ps(kEncodeOctave));
        const __m512 m = _mm512_castsi512_ps(_mm512_ternarylogic_epi32(
            bits, _mm512_set1_epi32(int(kMantissaBits)), _mm512_set1_epi32(int(kOneBits)), 0xEA));
        const __m512 t = _mm512_sub_ps(m, _mm512_set1_ps(1.5f));
        __m512 p = _mm512_set1_ps(kEncodeMantissa[5]);
        for (int i = 4; i >= 0; --i)
            p = _mm512_fmadd_ps(p, t, _mm512_set1_ps(kEncodeMantissa[i]));
        const __m512 curved = _mm512_fmadd_ps(p, octave, _mm512_set1_ps(kEncodeOffset));
        const __m512 y = _mm512_mask_blend_ps(straight, curved, _mm512_mul_ps(x, _mm512_set1_ps(kLinearSlope)));
        return _mm512_cvtps_epi32(y);
    }

    // Converts the whole steps of 64 pixels; returns how many pixels they hold.
    QUILL_AVX512 std::size_t convertSteps(
        const MatrixShaper& s, ShaperLayout layout, const std::uint8_t* in, std::uint8_t* out, std::size_t pixels)
    {
        const int step = layout.bytesPerPixel;
        // Planes in stored order; the profile's channel k is plane `from[k]`.
        const int from[3] = { layout.redFirst ? 0 : 2, 1, layout.redFirst ? 2 : 0 };
        __m512 m[3][3];
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                m[j][k] = _mm512_set1_ps(s.matrix[j][k]);
        std::size_t done = 0;
        for (; done + kStep <= pixels; done += kStep, in += kStep * step, out += kStep * step) {
            __m512i planes[3], raw[4];
            splitChannels(in, step, planes, raw);
            __m512 linear[3][4];
            for (int k = 0; k < 3; ++k)
                curveOf(s.curveBytes[k], planes[from[k]], linear[k]);
            __m512i encoded[3][4];
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 3; ++j) {
                    const __m512 mix = _mm512_fmadd_ps(m[j][2], linear[2][i],
                        _mm512_fmadd_ps(m[j][1], linear[1][i], _mm512_mul_ps(m[j][0], linear[0][i])));
                    encoded[j][i] = encode(mix);
                }
            __m512i result[3];
            for (int j = 0; j < 3; ++j) {
                const __m512i low = _mm512_packs_epi32(encoded[j][0], encoded[j][1]);
                const __m512i high = _mm512_packs_epi32(encoded[j][2], encoded[j][3]);
                result[from[j]] = _mm512_packus_epi16(low, high);
            }
            joinChannels(out, step, result, raw);
        }
        return done;
    }

    // The whole steps in place, then the last pixels through a step-sized
    // copy (the portable loop would cost as much as the rest of a row).
    QUILL_AVX512 void convertAvx512(
        const MatrixShaper& s, ShaperLayout layout, const std::uint8_t* in, std::uint8_t* out, std::size_t pixels)
    {
        const std::size_t done = convertSteps(s, layout, in, out, pixels);
        const std::size_t left = pixels - done;
        if (left == 0)
            return;
        const std::size_t step = std::size_t(layout.bytesPerPixel);
        alignas(64) std::uint8_t tail[4 * kStep] = {};
        std::memcpy(tail, in + done * step, left * step);
        convertSteps(s, layout, tail, tail, kStep);
        std::memcpy(out + done * step, tail, left * step);
    }

    bool processorHasAvx512()
    {
        static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")
            && __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl")
            && __builtin_cpu_supports("avx512vbmi");
        return has;
    }
#pragma GCC diagnostic pop
#endif
} // namespace

void MatrixShaper::fillCurveBytes()
{
    for (int k = 0; k < 3; ++k)
        for (int level = 0; level < 256; ++level) {
            const std::uint32_t bits = std::bit_cast<std::uint32_t>(curves[k][level]);
            for (int j = 0; j < 4; ++j)
                curveBytes[k][j][level] = std::uint8_t(bits >> (8 * j));
        }
}

std::uint8_t encodeSrgbSample(float linear)
{
    const float x = std::min(linear, 1.0f);
    float y;
    if (x <= kLinearEnd) {
        y = x * kLinearSlope;
    } else {
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
        const float m = std::bit_cast<float>((bits & kMantissaBits) | kOneBits);
        const float t = m - 1.5f;
        float p = kEncodeMantissa[5];
        for (int i = 4; i >= 0; --i)
            p = std::fma(p, t, kEncodeMantissa[i]);
        y = std::fma(p, kEncodeOctave[(bits >> 23) & 15], kEncodeOffset);
    }
    const float clamped = std::clamp(std::nearbyint(y), 0.0f, 255.0f);
    return std::uint8_t(clamped);
}

void convertMatrixShaper(
    const MatrixShaper& shaper, ShaperLayout layout, const std::uint8_t* in, std::uint8_t* out, std::size_t pixels)
{
#if defined(QUILL_KERNELS_X86)
    if (activeKernelSet() == KernelSet::Avx2 && processorHasAvx512()) {
        convertAvx512(shaper, layout, in, out, pixels);
        return;
    }
#endif
    convertPortable(shaper, layout, in, out, pixels);
}

} // namespace quill
