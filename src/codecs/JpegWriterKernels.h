// Inner loops of the JPEG writer's own colour conversion, on 32-bit B, G, R, X
// pixels, with the arithmetic of libjpeg's jccolor.c and jcsample.c.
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
    void (*convertRow)(const std::uint8_t* bgrx, int width, int padded, std::uint8_t* y, std::uint8_t* cb,
        std::uint8_t* cr);
    // libjpeg's 2 x 2 box average (h2v2_downsample) of two rows of 2 * width
    // samples into width samples; the rounding bias alternates 1, 2 along the row
    // so that it does not drift one way. `width` is even.
    void (*averageRows)(const std::uint8_t* top, const std::uint8_t* bottom, int width, std::uint8_t* out);
};

// The kernels of the active set (pixel/KernelSets.h).
const Kernels& kernels();

} // namespace quill::jpegwrite
