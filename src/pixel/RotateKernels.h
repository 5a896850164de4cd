// Inner loops of rotation: the block transposes of the quarter turns and the
// bilinear sampling of a turn by any angle.
//
// Internal to RotateBitmap.cpp. Each kernel exists in portable C++ and with
// AVX2 instructions (KernelSets.h chooses); both give the same bytes.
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

// A run of target pixels of a turn by any angle (the rule of RotateBitmap.h):
// pixel i's source position is (u + i * stepU, v + i * stepV) in units of
// 2^-31 source pixel. Only the pixels whose four taps all lie inside the
// source, x0 in [0, lastColumn) and y0 in [0, lastRow), can be done here.
struct TurnRun {
    const std::uint8_t* pixels; // the source's top row; rows rowBytes apart
    std::int64_t rowBytes;
    int bytesPerPixel; // 4 or 3
    bool opacity; // 4-byte pixels carry their opacity (else it is 255)
    int lastColumn, lastRow;
    int height; // the source's; a pixel whose taps all lie outside it is (0, 0, 0, 0)
    std::int64_t u, v, stepU, stepV;
    int count;
};

struct Kernels {
    // Writes the run's pixels to out[0, count) in groups of 8 whose taps all
    // lie inside, or all outside; sets pending[g] to 0 for each group g done that way and to
    // 1 for every other group (the caller's to do, like a last group of fewer
    // than 8). The portable set leaves every group pending.
    void (*bilinearGroups)(const TurnRun& run, std::uint32_t* out, std::uint8_t* pending);
    // A quarter-turn tile from 32-bit (B, G, R, X) or 24-bit (B, G, R) source
    // rows into 32-bit target rows.
    void (*quarterTile32)(const QuarterTile& tile);
    void (*quarterTile24)(const QuarterTile& tile);
};

// The kernels of the active set (KernelSets.h).
const Kernels& kernels();

} // namespace quill::rotate
