// Inner loops of rotation: where each target pixel of a turn by any angle
// samples the source, and the block transposes of the quarter turns.
//
// Internal to RotateBitmap.cpp. Each kernel exists in portable C++ and with
// AVX2 instructions, the offsets also with SSE2 (KernelSets.h chooses). The
// transposes give the same bytes; the offsets agree wherever they do not ask
// for the extended formula, and that always gives the same one.
#pragma once

#include <cstdint>

namespace quill::rotate {

// A value of the double formula closer than this to a half-integer may round
// the other way than the extended formula; such pixels are marked `near`.
inline constexpr double kHalfMargin = 0x1p-20;

// The longest run one offsets() call takes: its values are computed exactly at
// the run's first pixel and then stepped, so this bounds the steps' error.
inline constexpr int kMaxRun = 64;

struct RowSetup {
    double cosAlpha = 0;
    double sinAlpha = 0;
    int tx = 0; // the target's centre column
};

// One tile of a quarter turn: target pixel (x, y), x0 <= x < x1, y0 <= y < y1,
// takes the colour of source pixel column0 + columnStep * (y - y0) of row
// sourceRows[x]. columnStep is 1 or -1; every column read lies in the source.
// `streaming`: the target is far larger than the caches, so whole cache lines
// of it may be written past them.
struct QuarterTile {
    const std::uint8_t* const* sourceRows; // indexed by target column
    int column0;
    int columnStep;
    std::uint32_t* const* targetRows; // indexed by target row
    int x0, x1, y0, y1;
    bool streaming;
};

struct Kernels {
    // For the `count` (<= kMaxRun) target pixels x0, x0 + 1, ... of the row at
    // vertical offset dy from the target's centre: with dx = x - tx,
    // r = sqrt(dx^2 + dy^2) and q = nearest(r) / r (0 at the centre),
    // a[i] = nearest((dx cos - dy sin) q) and b[i] = nearest((dx sin + dy cos) q),
    // halves to even. near[i] is non-zero where either value lies within
    // kHalfMargin of a half; a[i] and b[i] are then unspecified.
    void (*offsets)(const RowSetup& setup, int dy, int x0, int count, int* a, int* b, std::uint8_t* near);
    // A quarter-turn tile from 32-bit (B, G, R, X) or 24-bit (B, G, R) source
    // rows into 32-bit target rows, the fourth byte written 0.
    void (*quarterTile32)(const QuarterTile& tile);
    void (*quarterTile24)(const QuarterTile& tile);
};

// The kernels of the active set (KernelSets.h).
const Kernels& kernels();

} // namespace quill::rotate
