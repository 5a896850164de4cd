// Colour reduction for the GIF writer: an octree palette and Floyd-Steinberg
// dithering to it.
//
// Palette (buildOctreePalette): an octree of depth 6 over red, green and blue, so
// colours agreeing in the top 6 bits of every channel share a leaf. While more
// than maxColors leaves remain, the deepest level that still has inner nodes is
// reduced: its nodes are merged into leaves in order of fewest pixels first (ties:
// the node that comes first in the octree's own order), each
// merge folding all children of the node into it, until maxColors leaves remain
// or fewer. Each leaf gives one palette colour: the mean of its pixels' channels,
// rounded down. The palette is in the octree's order (children by the red, green
// and blue bits of their level, red the most significant, depth first). A picture
// without pixels gives an empty palette.
//
// Nearest colour (NearestColor): squared Euclidean distance in RGB; on a tie the
// lower palette index wins. Exact: a 32 x 32 x 32 grid of cells keeps, per cell,
// only the palette colours that can be nearest to some point of the cell.
//
// Dithering (FloydSteinbergDitherer): rows top to bottom, the first left to right
// and then alternating (serpentine). Each pixel's channels plus the error carried
// to it (in sixteenths, rounded to nearest, halves up) are clamped to 0..255; the
// nearest palette colour is chosen and the difference between the clamped value
// and that colour is passed on: 7/16 to the next pixel in scan direction, 3/16 to
// the pixel below and behind, 5/16 below, 1/16 below and ahead. Error that would
// leave the picture is dropped.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace quill {

class PixelRows;

struct RgbColor {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    friend bool operator==(const RgbColor&, const RgbColor&) = default;
};

std::vector<RgbColor> buildOctreePalette(const PixelRows& rows, int maxColors = 256);

class NearestColor {
public:
    // palette must hold 1 to 256 colours.
    explicit NearestColor(const std::vector<RgbColor>& palette);
    int nearest(int red, int green, int blue);

private:
    const std::uint8_t* candidates(int cell);

    std::vector<std::int32_t> r_, g_, b_;
    std::vector<std::int32_t> cellStart_;  // -1 until the cell's list is built
    std::vector<std::uint16_t> cellCount_;
    std::vector<std::uint8_t> pool_;
};

class FloydSteinbergDitherer {
public:
    FloydSteinbergDitherer(int width, const std::vector<RgbColor>& palette);
    // Maps the next row (32-bit pixels blue, green, red, fourth byte) to palette
    // indices; rows must come in order from the top.
    void ditherRow(const std::uint8_t* bgrx, std::uint8_t* indices);

private:
    int width_;
    int row_ = 0;
    std::vector<RgbColor> palette_;
    NearestColor nearest_;
    // Error in sixteenths for the current and the next row, 3 channels, with one
    // spare pixel at each end so the edges need no tests.
    std::vector<std::int32_t> current_, next_;
};

} // namespace quill
