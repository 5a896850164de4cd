#include "RotateKernels.h"

#include <atomic>
#include <cmath>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QUILL_ROTATE_X86 1
#endif

namespace quill::rotate {

namespace {

    // ---------------------------------------------------------------------
    // Portable kernel

    void offsetsPortable(const RowSetup& setup, int dy, int x0, int count, int* a, int* b, std::uint8_t* near)
    {
        const double y = dy;
        for (int i = 0; i < count; ++i) {
            const double x = double(x0 + i - setup.tx);
            const double r = std::sqrt(x * x + y * y);
            const double q = r > 0 ? std::nearbyint(r) / r : 0.0;
            const double av = (x * setup.cosAlpha - y * setup.sinAlpha) * q;
            const double bv = (x * setup.sinAlpha + y * setup.cosAlpha) * q;
            const double ar = std::nearbyint(av), br = std::nearbyint(bv);
            near[i] = std::fabs(av - ar) > 0.5 - kHalfMargin || std::fabs(bv - br) > 0.5 - kHalfMargin;
            a[i] = int(ar);
            b[i] = int(br);
        }
    }

    const Kernels kPortable = { offsetsPortable };

#if defined(QUILL_ROTATE_X86)
    // ---------------------------------------------------------------------
    // SSE2 kernel: two pixels at a time. (v + 1.5*2^52) - 1.5*2^52 rounds
    // |v| < 2^51 to the nearest whole number, halves to even.

    __attribute__((target("sse2"))) void offsetsSse2(
        const RowSetup& setup, int dy, int x0, int count, int* a, int* b, std::uint8_t* near)
    {
        const __m128d magic = _mm_set1_pd(0x1.8p52);
        const __m128d nearHalf = _mm_set1_pd(0.5 - kHalfMargin);
        const __m128d absMask = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFFLL));
        const __m128d one = _mm_set1_pd(1.0);
        const __m128d two = _mm_set1_pd(2.0);
        const __m128d cosA = _mm_set1_pd(setup.cosAlpha), sinA = _mm_set1_pd(setup.sinAlpha);
        const double dyd = dy;
        const __m128d dySquared = _mm_set1_pd(dyd * dyd);
        const __m128d dySin = _mm_set1_pd(dyd * setup.sinAlpha), dyCos = _mm_set1_pd(dyd * setup.cosAlpha);
        const double first = double(x0 - setup.tx);
        __m128d dx = _mm_set_pd(first + 1, first);
        int i = 0;
        for (; i + 2 <= count; i += 2, dx = _mm_add_pd(dx, two)) {
            const __m128d r = _mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(dx, dx), dySquared));
            const __m128d radius = _mm_sub_pd(_mm_add_pd(r, magic), magic);
            // r is 0 only at the centre, where radius is 0 as well.
            const __m128d q = _mm_div_pd(radius, _mm_max_pd(r, one));
            const __m128d av = _mm_mul_pd(_mm_sub_pd(_mm_mul_pd(dx, cosA), dySin), q);
            const __m128d bv = _mm_mul_pd(_mm_add_pd(_mm_mul_pd(dx, sinA), dyCos), q);
            const __m128d ar = _mm_sub_pd(_mm_add_pd(av, magic), magic);
            const __m128d br = _mm_sub_pd(_mm_add_pd(bv, magic), magic);
            const __m128d closeA = _mm_cmpgt_pd(_mm_and_pd(_mm_sub_pd(av, ar), absMask), nearHalf);
            const __m128d closeB = _mm_cmpgt_pd(_mm_and_pd(_mm_sub_pd(bv, br), absMask), nearHalf);
            const int close = _mm_movemask_pd(_mm_or_pd(closeA, closeB));
            const __m128i ai = _mm_cvttpd_epi32(ar), bi = _mm_cvttpd_epi32(br);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(a + i), ai);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(b + i), bi);
            near[i] = std::uint8_t(close & 1);
            near[i + 1] = std::uint8_t(close >> 1 & 1);
        }
        if (i < count)
            offsetsPortable(setup, dy, x0 + i, count - i, a + i, b + i, near + i);
    }

    const Kernels kSse2 = { offsetsSse2 };

    // ---------------------------------------------------------------------
    // AVX2 kernel: the same arithmetic, four pixels at a time.

    __attribute__((target("avx2"))) void offsetsAvx2(
        const RowSetup& setup, int dy, int x0, int count, int* a, int* b, std::uint8_t* near)
    {
        const __m256d magic = _mm256_set1_pd(0x1.8p52);
        const __m256d nearHalf = _mm256_set1_pd(0.5 - kHalfMargin);
        const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFFLL));
        const __m256d one = _mm256_set1_pd(1.0);
        const __m256d four = _mm256_set1_pd(4.0);
        const __m256d cosA = _mm256_set1_pd(setup.cosAlpha), sinA = _mm256_set1_pd(setup.sinAlpha);
        const double dyd = dy;
        const __m256d dySquared = _mm256_set1_pd(dyd * dyd);
        const __m256d dySin = _mm256_set1_pd(dyd * setup.sinAlpha), dyCos = _mm256_set1_pd(dyd * setup.cosAlpha);
        const double first = double(x0 - setup.tx);
        __m256d dx = _mm256_set_pd(first + 3, first + 2, first + 1, first);
        int i = 0;
        for (; i + 4 <= count; i += 4, dx = _mm256_add_pd(dx, four)) {
            const __m256d r = _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(dx, dx), dySquared));
            const __m256d radius = _mm256_sub_pd(_mm256_add_pd(r, magic), magic);
            const __m256d q = _mm256_div_pd(radius, _mm256_max_pd(r, one));
            const __m256d av = _mm256_mul_pd(_mm256_sub_pd(_mm256_mul_pd(dx, cosA), dySin), q);
            const __m256d bv = _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(dx, sinA), dyCos), q);
            const __m256d ar = _mm256_sub_pd(_mm256_add_pd(av, magic), magic);
            const __m256d br = _mm256_sub_pd(_mm256_add_pd(bv, magic), magic);
            const __m256d closeA
                = _mm256_cmp_pd(_mm256_and_pd(_mm256_sub_pd(av, ar), absMask), nearHalf, _CMP_GT_OQ);
            const __m256d closeB
                = _mm256_cmp_pd(_mm256_and_pd(_mm256_sub_pd(bv, br), absMask), nearHalf, _CMP_GT_OQ);
            const int close = _mm256_movemask_pd(_mm256_or_pd(closeA, closeB));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(a + i), _mm256_cvttpd_epi32(ar));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(b + i), _mm256_cvttpd_epi32(br));
            for (int k = 0; k < 4; ++k)
                near[i + k] = std::uint8_t(close >> k & 1);
        }
        if (i < count)
            offsetsSse2(setup, dy, x0 + i, count - i, a + i, b + i, near + i);
    }

    const Kernels kAvx2 = { offsetsAvx2 };

    bool has(KernelSet set)
    {
        switch (set) {
        case KernelSet::Portable:
            return true;
        case KernelSet::Sse2:
            return __builtin_cpu_supports("sse2");
        case KernelSet::Avx2:
            return __builtin_cpu_supports("avx2");
        }
        return false;
    }
#else
    bool has(KernelSet set) { return set == KernelSet::Portable; }
#endif

    const Kernels& kernelsFor(KernelSet set)
    {
        switch (set) {
#if defined(QUILL_ROTATE_X86)
        case KernelSet::Avx2:
            return kAvx2;
        case KernelSet::Sse2:
            return kSse2;
#endif
        default:
            return kPortable;
        }
    }

    const Kernels& chooseKernels()
    {
        for (KernelSet set : { KernelSet::Avx2, KernelSet::Sse2 })
            if (has(set))
                return kernelsFor(set);
        return kPortable;
    }

    std::atomic<const Kernels*> forced { nullptr };

} // namespace

const Kernels& kernels()
{
    static const Kernels& chosen = chooseKernels();
    const Kernels* f = forced.load(std::memory_order_relaxed);
    return f ? *f : chosen;
}

const Kernels* kernelsOf(KernelSet set) { return has(set) ? &kernelsFor(set) : nullptr; }

void forceKernels(std::optional<KernelSet> set)
{
    forced.store(set ? kernelsOf(*set) : nullptr, std::memory_order_relaxed);
}

} // namespace quill::rotate
