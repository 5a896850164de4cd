// Inner loops of the JPEG writer's own colour conversion, on 32-bit B, G, R, X
// pixels, with the arithmetic of libjpeg's jccolor.c and jcsample.c, and of its
// floating-point forward DCT and quantisation (jfdctflt.c, jcdctmgr.c).
//
// Internal to JpegWriter.cpp. Each kernel exists twice: built for AVX2 and
// portable (pixel/KernelSets.h chooses; its SSE2 set runs the portable loops).
// Both are the same C++ loops and give the same bytes; the file is built with
// -O3 (see src/CMakeLists.txt) so that they vectorise.
#pragma once

#include <cstdint>

namespace quill::jpegwrite {

struct Kernels {
    // One row to Y, Cb and Cr at full resolution, the last pixel repeated out to
    // `padded` samples (padded >= width >= 1) as libjpeg pads the right edge.
    void (*convertRow)(
        const std::uint8_t* bgrx, int width, int padded, std::uint8_t* y, std::uint8_t* cb, std::uint8_t* cr);
    // libjpeg's 2 x 2 box average (h2v2_downsample) of two rows of 2 * width
    // samples into width samples; the rounding bias alternates 1, 2 along the row
    // so that it does not drift one way. `width` is even.
    void (*averageRows)(const std::uint8_t* top, const std::uint8_t* bottom, int width, std::uint8_t* out);
    // libjpeg's floating-point forward DCT and quantisation of `blocks` 8 x 8
    // blocks side by side: block b is samples [8b, 8b + 8) of rows[0..7], each
    // less 128; its 64 coefficients (natural order) go to out + 64 b, each the
    // transform's value times divisors[i], rounded to the nearest whole number
    // with halves to even. The arithmetic is jfdctflt.c's in single precision,
    // operation for operation (rows, then columns), as libjpeg-turbo's SIMD
    // versions also compute it.
    void (*forwardDct)(const std::uint8_t* const* rows, int blocks, const float* divisors, std::int16_t* out);
};

// The kernels of the active set (pixel/KernelSets.h).
const Kernels& kernels();

} // namespace quill::jpegwrite
