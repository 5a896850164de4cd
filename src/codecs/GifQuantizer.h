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
    int nearest(int red, int green, int blue)
    {
        const int cell
            = ((red >> kCellShift) << (2 * kCellBits)) | ((green >> kCellShift) << kCellBits) | (blue >> kCellShift);
        Cell c = cells_[std::size_t(cell)];
        if (c.count == 0)
            c = buildCell(cell);
        const std::uint8_t* list = pool_.data() + c.start;
        if (c.count == 1)
            return list[0];
        // Distance and index in one key: the smaller key is the nearer colour, and
        // among equally near ones the lower index.
        std::uint32_t best = UINT32_MAX;
        for (std::uint32_t k = 0; k < c.count; ++k) {
            const std::uint32_t i = list[k];
            const std::int32_t dr = red - r_[i], dg = green - g_[i], db = blue - b_[i];
            const std::uint32_t key = std::uint32_t(dr * dr + dg * dg + db * db) << 8 | i;
            best = key < best ? key : best;
        }
        return int(best & 0xFF);
    }

private:
    static constexpr int kCellBits = 5;
    static constexpr int kCellShift = 8 - kCellBits;
    struct Cell {
        std::uint32_t start = 0;
        std::uint32_t count = 0; // 0 until the cell's list is built
    };
    Cell buildCell(int cell);

    std::int32_t r_[256] = {}, g_[256] = {}, b_[256] = {};
    std::size_t size_ = 0;
    std::vector<Cell> cells_;
    std::vector<std::uint8_t> pool_;
};

class FloydSteinbergDitherer {
public:
    FloydSteinbergDitherer(int width, const std::vector<RgbColor>& palette);
    // Maps the next row (32-bit pixels blue, green, red, fourth byte) to palette
    // indices; rows must come in order from the top.
    void ditherRow(const std::uint8_t* bgrx, std::uint8_t* indices);

private:
    template <int kStep> void ditherRowIn(const std::uint8_t* bgrx, std::uint8_t* indices);

    int width_;
    int row_ = 0;
    std::vector<RgbColor> palette_;
    NearestColor nearest_;
    // Error in sixteenths for the current and the next row, 3 channels, with one
    // spare pixel at each end so the edges need no tests.
    std::vector<std::int32_t> current_, next_;
};

} // namespace quill
