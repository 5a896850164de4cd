// Inner loops of rotation: the block transposes of the quarter turns and the
// bilinear sampling of a turn by any angle.
//
// Internal to RotateBitmap.cpp. Each kernel exists in portable C++ and with
// AVX2 instructions (KernelSets.h chooses), the bilinear one also with
// AVX-512; all give the same bytes.
#pragma once

#include <cstdint>

namespace quill::rotate {

// One tile of a quarter turn: target pixel (x, y), x0 <= x < x1, y0 <= y < y1,
// takes the colour of source pixel column0 + columnStep * (y - y0) of row
// sourceRows[x], a 32-bit source word masked by `keep` (0x00FFFFFF: fourth
// byte 0; all ones: kept, for a picture with opacity); 24-bit words get a
// fourth byte 0. columnStep is 1 or -1; every column read lies in the source.
// `streaming`: the target is far larger than the caches, so whole cache lines
// of it may be written past them.
struct QuarterTile {
    const std::uint8_t* const* sourceRows; // indexed by target column
    int column0;
    int columnStep;
    std::uint32_t* const* targetRows; // indexed by target row
    int x0, x1, y0, y1;
    bool streaming;
    std::uint32_t keep;
};

// A run of target pixels of a turn by any angle (the rule of RotateBitmap.h)
// whose four taps all lie inside the source: pixel i's source position is
// (u + i * stepU, v + i * stepV) in units of 2^-31 source pixel, and its taps'
// top-left pixel (x0, y0) has x0 + 1 and y0 + 1 inside the source. For 3-byte
// pixels, the two bytes after each pair of taps (x0, y), (x0 + 1, y) are
// readable too. Every byte offset of a tap lies below 2^31.
struct TurnRun {
    const std::uint8_t* pixels; // the source's top row; rows rowBytes apart
    std::int64_t rowBytes;
    int bytesPerPixel; // 4 or 3
    bool opacity; // 4-byte pixels carry their opacity (else it is 255)
    std::int64_t u, v, stepU, stepV;
    int count;
    // Byte offset from each pixel's taps to source lines to fetch into the
    // cache for later runs (the taps of a pixel a few rows further on); 0:
    // none.
    std::int64_t prefetch;
};

struct Kernels {
    // Writes the run's first pixels to out[0, n) and returns n: all of them
    // but a last few (fewer than a vector's worth), which are the caller's to
    // do. The portable set returns 0.
    int (*bilinearInside)(const TurnRun& run, std::uint32_t* out);
    // A quarter-turn tile from 32-bit (B, G, R, X) or 24-bit (B, G, R) source
    // rows into 32-bit target rows.
    void (*quarterTile32)(const QuarterTile& tile);
    void (*quarterTile24)(const QuarterTile& tile);
};

// The kernels of the active set (KernelSets.h). Under the AVX2 set, a
// processor with AVX-512 (F and BW) turns by any angle sixteen pixels at a
// time, to the same bytes.
const Kernels& kernels();

// Whether this processor has the AVX-512 kernel.
bool hasWiderKernels();

// For tests: whether the AVX2 set may use the AVX-512 kernel (by default it
// does, where the processor has it).
void allowWiderKernels(bool allowed);

} // namespace quill::rotate
