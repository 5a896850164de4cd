// Inner loops of rotation: the block transposes of the quarter turns.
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

struct Kernels {
    // A quarter-turn tile from 32-bit (B, G, R, X) or 24-bit (B, G, R) source
    // rows into 32-bit target rows.
    void (*quarterTile32)(const QuarterTile& tile);
    void (*quarterTile24)(const QuarterTile& tile);
};

// The kernels of the active set (KernelSets.h).
const Kernels& kernels();

} // namespace quill::rotate
