/*
 * Provides the resampler's inner loops twice, as portable scalar code and as AVX2 code, and packs
 * each set into a Kernels table of function pointers that kernels() hands out according to
 * activeKernelSet(). Each AVX2 kernel does the bulk of a row in vector blocks and passes the tail,
 * too short for a block, to its portable twin. The signatures give the data path: horizontal turns
 * a source row into weighted lanes, accumulate32/64 fold lanes into a row of sums with one
 * vertical weight, and finish32/64 scale, round and narrow those sums to bytes. halve stands apart
 * for the exact 2:1 case. Integer kernels wrap modulo 2^32 and finish kernels round halves to even
 * in both sets.
 */
#include "ResampleKernels.h"

#include "KernelSets.h"

#include <cmath>
#include <cstring>

#if defined(QUILL_KERNELS_X86)
#include <immintrin.h>
#endif

namespace quill::resample {

namespace {

    // Copies four bytes through memcpy, so p needs no particular alignment.
    std::uint32_t load32(const std::uint8_t* p)
    {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }

    // ---------------------------------------------------------------------
    // Portable kernels

    // Two channels per 32-bit word (B and R, or G and X) in 16-bit halves: the
    // sum of four bytes needs 10 bits, so the halves never carry into each other.
    // (s + 1 + ((s >> 2) & 1)) >> 2 is s / 4 rounded with halves to even.
    constexpr std::uint32_t kEvenBytes = 0x00FF00FFu;
    // A 1 in the lowest bit of each 16-bit half: it is the +1 of the rounding, and the mask that
    // picks bit 2 of each half's sum after the shift.
    constexpr std::uint32_t kLowBits = 0x00010001u;

    // Rounds both halves at once. For one half: s = 6 (mean 1.5) gives (6 + 1 + 1) >> 2 = 2; s =
    // 10 (mean 2.5) gives (10 + 1 + 0) >> 2 = 2; s = 7 (mean 1.75) gives 9 >> 2 = 2. The final
    // mask clears the two bits the shift moves from the high half into the top of the low half.
    std::uint32_t roundQuarter(std::uint32_t s) { return ((s + kLowBits + ((s >> 2) & kLowBits)) >> 2) & kEvenBytes; }

    // Each output pixel reads two neighbouring source pixels (8 bytes) from each row, so both rows
    // must hold at least 8 * targetWidth bytes. Bytes 0 and 2 of the four words are summed in lo,
    // bytes 1 and 3 in hi; each half's sum is at most 4 * 255 = 1020.
    void halvePortable(
        const std::uint8_t* row0, const std::uint8_t* row1, std::uint8_t* out, int targetWidth, bool opacity)
    {
        // Without opacity only the low half of hi survives, so the fourth byte comes out 0; with
        // opacity both halves are kept.
        const std::uint32_t kept = opacity ? kEvenBytes : 0xFFu;
        for (int x = 0; x < targetWidth; ++x) {
            std::uint32_t a = load32(row0 + 8 * x), b = load32(row0 + 8 * x + 4);
            std::uint32_t c = load32(row1 + 8 * x), d = load32(row1 + 8 * x + 4);
            std::uint32_t lo = (a & kEvenBytes) + (b & kEvenBytes) + (c & kEvenBytes) + (d & kEvenBytes);
            std::uint32_t hi
                = ((a >> 8) & kEvenBytes) + ((b >> 8) & kEvenBytes) + ((c >> 8) & kEvenBytes) + ((d >> 8) & kEvenBytes);
            // Rounded lo lands back in bytes 0 and 2; rounded hi is shifted up into bytes 1 and 3.
            std::uint32_t v = roundQuarter(lo) | ((roundQuarter(hi) & kept) << 8);
            std::memcpy(out + 4 * x, &v, 4);
        }
    }

    // Each target pixel's lanes are weightFirst times the span's first pixel, plus whole times the
    // sum of its interior pixels, plus weightLast times its last pixel; a one-pixel span takes
    // only the first term. Interior pixels share one weight, so they are summed unweighted and
    // multiplied once. The uint32_t arithmetic wraps exactly as the AVX2 version's low-32-bit
    // multiplies do.
    void horizontalPortable(
        const std::uint8_t* row, const SpanEnds* spans, int targetWidth, std::uint32_t whole, std::uint32_t* lanes)
    {
        for (int x = 0; x < targetWidth; ++x) {
            const SpanEnds& s = spans[x];
            const std::uint8_t* p = row + 4 * std::size_t(s.start);
            std::uint32_t* h = lanes + 4 * std::size_t(x);
            for (int c = 0; c < 4; ++c)
                h[c] = s.weightFirst * p[c];
            if (s.count == 1)
                continue;
            std::uint32_t mid[4] = { 0, 0, 0, 0 };
            for (int k = 1; k < s.count - 1; ++k)
                for (int c = 0; c < 4; ++c)
                    mid[c] += p[4 * k + c];
            const std::uint8_t* last = p + 4 * std::size_t(s.count - 1);
            for (int c = 0; c < 4; ++c)
                h[c] += whole * mid[c] + s.weightLast * last[c];
        }
    }

    // With first set, acc is overwritten rather than added to, so it needs no clearing before the
    // first call of a sum.
    void accumulate32Portable(
        std::uint32_t* acc, const std::uint32_t* lanes, std::uint32_t weight, std::size_t count, bool first)
    {
        if (first)
            for (std::size_t i = 0; i < count; ++i)
                acc[i] = weight * lanes[i];
        else
            for (std::size_t i = 0; i < count; ++i)
                acc[i] += weight * lanes[i];
    }

    // The double twin for sums too large for 32 bits. Each lane is converted, multiplied by the
    // weight and then added, two steps each rounded once.
    void accumulate64Portable(double* acc, const std::uint32_t* lanes, double weight, std::size_t count, bool first)
    {
        if (first)
            for (std::size_t i = 0; i < count; ++i)
                acc[i] = weight * double(lanes[i]);
        else
            for (std::size_t i = 0; i < count; ++i)
                acc[i] += weight * double(lanes[i]);
    }

    // Divides by multiplying with the given inverse and rounds with rint, halves to even in the
    // default rounding mode. It flags any written lane that lies at least limit from its rounded
    // value. With limit 0.49: m = 3.495 rounds to 3, and 0.495 >= 0.49 sets near; m = 3.2 does
    // not. Without opacity the fourth lane is neither computed nor tested, only zeroed.
    template <typename T>
    bool finishPortable(const T* acc, std::size_t pixels, double inverse, double limit, std::uint8_t* out, bool opacity)
    {
        bool near = false;
        const int channels = opacity ? 4 : 3;
        for (std::size_t i = 0; i < pixels; ++i) {
            for (int c = 0; c < channels; ++c) {
                double m = double(acc[4 * i + c]) * inverse;
                double r = std::rint(m);
                near |= std::fabs(m - r) >= limit;
                out[4 * i + c] = std::uint8_t(int(r));
            }
            if (!opacity)
                out[4 * i + 3] = 0;
        }
        return near;
    }

    // Thin instantiations, so that the template can sit in the function-pointer table.
    bool finish32Portable(
        const std::uint32_t* acc, std::size_t pixels, double inverse, double limit, std::uint8_t* out, bool opacity)
    {
        return finishPortable(acc, pixels, inverse, limit, out, opacity);
    }

    bool finish64Portable(
        const double* acc, std::size_t pixels, double inverse, double limit, std::uint8_t* out, bool opacity)
    {
        return finishPortable(acc, pixels, inverse, limit, out, opacity);
    }

    // The order must follow the fields of Kernels: halve, horizontal, accumulate32, accumulate64,
    // finish32, finish64.
    const Kernels kPortable = { halvePortable, horizontalPortable, accumulate32Portable, accumulate64Portable,
        finish32Portable, finish64Portable };

#ifdef QUILL_KERNELS_X86
    // ---------------------------------------------------------------------
    // AVX2 kernels

#define QUILL_AVX2 __attribute__((target("avx2")))

    // Eight target pixels per iteration, reading 64 bytes (16 source pixels) from each row.
    // Vertical sums come first, then hadd adds horizontal neighbours, so each half sums the same
    // four bytes as in halvePortable. Fewer than 8 remaining pixels go to halvePortable.
    QUILL_AVX2 void halveAvx2(
        const std::uint8_t* row0, const std::uint8_t* row1, std::uint8_t* out, int targetWidth, bool opacity)
    {
        const __m256i even = _mm256_set1_epi32(int(kEvenBytes));
        const __m256i low = _mm256_set1_epi32(int(kLowBits));
        // Plays the part of kept in halvePortable: the fourth byte is zeroed unless opacity is
        // set.
        const __m256i byte = _mm256_set1_epi32(opacity ? int(kEvenBytes) : 0xFF);
        int x = 0;
        for (; x + 8 <= targetWidth; x += 8) {
            const std::uint8_t* a = row0 + 8 * std::size_t(x);
            const std::uint8_t* b = row1 + 8 * std::size_t(x);
            __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
            __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 32));
            __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
            __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 32));
            // Column pairs of both rows, then neighbouring pixels added by hadd
            // (which interleaves 128-bit halves; the permute puts them back).
            __m256i lo0 = _mm256_add_epi32(_mm256_and_si256(a0, even), _mm256_and_si256(b0, even));
            __m256i lo1 = _mm256_add_epi32(_mm256_and_si256(a1, even), _mm256_and_si256(b1, even));
            __m256i hi0 = _mm256_add_epi32(
                _mm256_and_si256(_mm256_srli_epi32(a0, 8), even), _mm256_and_si256(_mm256_srli_epi32(b0, 8), even));
            __m256i hi1 = _mm256_add_epi32(
                _mm256_and_si256(_mm256_srli_epi32(a1, 8), even), _mm256_and_si256(_mm256_srli_epi32(b1, 8), even));
            __m256i lo = _mm256_permute4x64_epi64(_mm256_hadd_epi32(lo0, lo1), 0xD8);
            __m256i hi = _mm256_permute4x64_epi64(_mm256_hadd_epi32(hi0, hi1), 0xD8);
            // roundQuarter in vector form: add 1 and bit 2 of each half here, then shift and mask
            // below.
            lo = _mm256_add_epi32(_mm256_add_epi32(lo, low), _mm256_and_si256(_mm256_srli_epi32(lo, 2), low));
            hi = _mm256_add_epi32(_mm256_add_epi32(hi, low), _mm256_and_si256(_mm256_srli_epi32(hi, 2), low));
            lo = _mm256_and_si256(_mm256_srli_epi32(lo, 2), even);
            hi = _mm256_and_si256(_mm256_srli_epi32(hi, 2), byte);
            __m256i v = _mm256_or_si256(lo, _mm256_slli_epi32(hi, 8));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * std::size_t(x)), v);
        }
        halvePortable(
            row0 + 8 * std::size_t(x), row1 + 8 * std::size_t(x), out + 4 * std::size_t(x), targetWidth - x, opacity);
    }

    // Zero-extends one pixel's four bytes into four 32-bit lanes, keeping channel order.
    QUILL_AVX2 inline __m128i widenPixel(const std::uint8_t* p)
    {
        return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(int(load32(p))));
    }

    // Computes the same sum as horizontalPortable, one target pixel at a time. Interior pixels are
    // widened two per load (8 bytes into eight lanes), then the two 128-bit halves are added so
    // lanes 0-3 hold per-channel sums. An odd leftover interior pixel is added alone. The loops
    // stop before lastK, so the last pixel is weighted only by weightLast.
    QUILL_AVX2 void horizontalAvx2(
        const std::uint8_t* row, const SpanEnds* spans, int targetWidth, std::uint32_t whole, std::uint32_t* lanes)
    {
        const __m128i wholeV = _mm_set1_epi32(int(whole));
        for (int x = 0; x < targetWidth; ++x) {
            const SpanEnds& s = spans[x];
            const std::uint8_t* p = row + 4 * std::size_t(s.start);
            // _mm_mullo_epi32 keeps the low 32 bits of each product, which matches uint32_t
            // wraparound in the portable loop.
            __m128i h = _mm_mullo_epi32(widenPixel(p), _mm_set1_epi32(int(s.weightFirst)));
            if (s.count > 1) {
                const int lastK = s.count - 1;
                int k = 1;
                __m256i mid2 = _mm256_setzero_si256();
                for (; k + 2 <= lastK; k += 2)
                    mid2 = _mm256_add_epi32(
                        mid2, _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 4 * k))));
                __m128i mid = _mm_add_epi32(_mm256_castsi256_si128(mid2), _mm256_extracti128_si256(mid2, 1));
                for (; k < lastK; ++k)
                    mid = _mm_add_epi32(mid, widenPixel(p + 4 * k));
                h = _mm_add_epi32(h, _mm_mullo_epi32(mid, wholeV));
                h = _mm_add_epi32(h, _mm_mullo_epi32(widenPixel(p + 4 * lastK), _mm_set1_epi32(int(s.weightLast))));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes + 4 * std::size_t(x)), h);
        }
    }

    // Eight lanes per step, with the same low-32-bit products as accumulate32Portable; the fewer
    // than eight left over go to that function.
    QUILL_AVX2 void accumulate32Avx2(
        std::uint32_t* acc, const std::uint32_t* lanes, std::uint32_t weight, std::size_t count, bool first)
    {
        const __m256i w = _mm256_set1_epi32(int(weight));
        std::size_t i = 0;
        if (first) {
            for (; i + 8 <= count; i += 8) {
                __m256i h = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + i));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(acc + i), _mm256_mullo_epi32(h, w));
            }
        } else {
            for (; i + 8 <= count; i += 8) {
                __m256i h = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + i));
                __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(acc + i));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(acc + i), _mm256_add_epi32(a, _mm256_mullo_epi32(h, w)));
            }
        }
        accumulate32Portable(acc + i, lanes + i, weight, count - i, first);
    }

    // Lanes are below 2^31 here (checked by the planner), so the signed
    // conversion is exact.
    QUILL_AVX2 void accumulate64Avx2(
        double* acc, const std::uint32_t* lanes, double weight, std::size_t count, bool first)
    {
        const __m256d w = _mm256_set1_pd(weight);
        std::size_t i = 0;
        // Four lanes per step. The multiply and the add are separate roundings, as in
        // accumulate64Portable.
        for (; i + 4 <= count; i += 4) {
            __m256d h = _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes + i)));
            __m256d p = _mm256_mul_pd(h, w);
            if (!first)
                p = _mm256_add_pd(_mm256_loadu_pd(acc + i), p);
            _mm256_storeu_pd(acc + i, p);
        }
        accumulate64Portable(acc + i, lanes + i, weight, count - i, first);
    }

    // Without opacity the fourth lane never counts as near a half (its byte is
    // written as 0).
    QUILL_AVX2 inline __m256d limitOfLanes(double limit, bool opacity)
    {
        // _mm256_setr_pd lists lanes in channel order, so the last argument belongs to each
        // pixel's fourth lane.
        return _mm256_setr_pd(limit, limit, limit, opacity ? limit : HUGE_VAL);
    }

    // Rounds two pixels' lanes (as doubles) and stores their 8 bytes, fourth
    // bytes kept by `keep` (all ones, or 0x00FFFFFF for 0); ORs the near-half
    // test into `near`.
    QUILL_AVX2 inline void finishTwo(
        __m256d v0, __m256d v1, __m256d inverse, __m256d limit, __m128i keep, __m256d& near, std::uint8_t* out)
    {
        // -0.0 has only the sign bit set; andnot with it clears that bit, which gives the absolute
        // difference.
        const __m256d sign = _mm256_set1_pd(-0.0);
        __m256d m0 = _mm256_mul_pd(v0, inverse), m1 = _mm256_mul_pd(v1, inverse);
        // Rounds to nearest with ties to even, the rounding rint gives in the default mode, and
        // suppresses exceptions.
        __m256d r0 = _mm256_round_pd(m0, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        __m256d r1 = _mm256_round_pd(m1, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        __m256d d0 = _mm256_andnot_pd(sign, _mm256_sub_pd(m0, r0));
        __m256d d1 = _mm256_andnot_pd(sign, _mm256_sub_pd(m1, r1));
        // _CMP_GE_OQ is false when NaN is involved, as the portable >= is.
        near = _mm256_or_pd(
            near, _mm256_or_pd(_mm256_cmp_pd(d0, limit, _CMP_GE_OQ), _mm256_cmp_pd(d1, limit, _CMP_GE_OQ)));
        // The rounded doubles are whole, so the conversion is exact. The two packs narrow eight
        // 32-bit lanes to 16 bits and then to bytes, with unsigned saturation; the low 8 bytes are
        // the two pixels.
        __m128i words = _mm_packus_epi32(_mm256_cvtpd_epi32(r0), _mm256_cvtpd_epi32(r1));
        __m128i bytes = _mm_and_si128(_mm_packus_epi16(words, words), keep);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
    }

    // Two pixels (eight lanes) per step. The low and high 128 bits of the load are one pixel each
    // and are converted as signed int32, which is why acc must stay below 2^31. An odd last pixel
    // goes to the portable loop. movemask gathers the sign bits that true compares set across all
    // steps.
    QUILL_AVX2 bool finish32Avx2(
        const std::uint32_t* acc, std::size_t pixels, double inverse, double limit, std::uint8_t* out, bool opacity)
    {
        const __m256d inv = _mm256_set1_pd(inverse), lim = limitOfLanes(limit, opacity);
        const __m128i keep = _mm_set1_epi32(opacity ? -1 : 0x00FFFFFF);
        __m256d near = _mm256_setzero_pd();
        std::size_t i = 0;
        for (; i + 2 <= pixels; i += 2) {
            __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(acc + 4 * i));
            finishTwo(_mm256_cvtepi32_pd(_mm256_castsi256_si128(a)), _mm256_cvtepi32_pd(_mm256_extracti128_si256(a, 1)),
                inv, lim, keep, near, out + 4 * i);
        }
        bool rest = finish32Portable(acc + 4 * i, pixels - i, inverse, limit, out + 4 * i, opacity);
        return rest || _mm256_movemask_pd(near) != 0;
    }

    // The same as finish32Avx2, with double accumulators loaded one pixel (four lanes) at a time.
    QUILL_AVX2 bool finish64Avx2(
        const double* acc, std::size_t pixels, double inverse, double limit, std::uint8_t* out, bool opacity)
    {
        const __m256d inv = _mm256_set1_pd(inverse), lim = limitOfLanes(limit, opacity);
        const __m128i keep = _mm_set1_epi32(opacity ? -1 : 0x00FFFFFF);
        __m256d near = _mm256_setzero_pd();
        std::size_t i = 0;
        for (; i + 2 <= pixels; i += 2)
            finishTwo(
                _mm256_loadu_pd(acc + 4 * i), _mm256_loadu_pd(acc + 4 * i + 4), inv, lim, keep, near, out + 4 * i);
        bool rest = finish64Portable(acc + 4 * i, pixels - i, inverse, limit, out + 4 * i, opacity);
        return rest || _mm256_movemask_pd(near) != 0;
    }

#undef QUILL_AVX2

    // Same field order as kPortable.
    const Kernels kAvx2 = { halveAvx2, horizontalAvx2, accumulate32Avx2, accumulate64Avx2, finish32Avx2, finish64Avx2 };
#endif

} // namespace

// Returns a reference to a static table, so it stays valid for the program's life. Without
// QUILL_KERNELS_X86 only the portable set exists.
const Kernels& kernels()
{
#if defined(QUILL_KERNELS_X86)
    if (activeKernelSet() == KernelSet::Avx2)
        return kAvx2;
#endif
    return kPortable;
}

} // namespace quill::resample
