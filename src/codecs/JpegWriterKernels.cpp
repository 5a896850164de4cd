#include "JpegWriterKernels.h"

#include "pixel/KernelSets.h"

#include <bit>
#include <cstring>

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

    void convertRowPortable(
        const std::uint8_t* bgrx, int width, int padded, std::uint8_t* y, std::uint8_t* cb, std::uint8_t* cr)
    {
        convertRowLoop(bgrx, width, padded, y, cb, cr);
    }

    void averageRowsPortable(const std::uint8_t* top, const std::uint8_t* bottom, int width, std::uint8_t* out)
    {
        averageRowsLoop(top, bottom, width, out);
    }

    const Kernels kPortable = { convertRowPortable, averageRowsPortable };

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

    const Kernels kAvx2 = { convertRowAvx2, averageRowsAvx2 };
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
