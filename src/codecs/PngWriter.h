// The PNG writer: 8-bit RGB (RGBA for a picture with opacity), every row
// Sub-filtered, one zlib stream at level 7.
//
// File: signature, IHDR (width, height, depth 8, colour type 2, compression 0,
// filter 0, interlace 0), IDAT chunks of exactly 65535 data bytes except the last
// (1 to 65535 bytes), IEND; no other chunk unless the caller passes chunks to
// write right after IHDR (writePngWithChunks). Rows hold the filter byte 1 followed by
// red, green, blue minus the pixel to the left (0 left of the first pixel).
//
// A bitmap with opacity (HasOpacity: premultiplied colour, opacity in the
// fourth byte) is written with colour type 6: red, green, blue, alpha per
// pixel, Sub-filtered the same way. Each colour is un-premultiplied by
//     c = min(255, ceil(255 * p / a)) = min(255, (255 * p + a - 1) div a)
// for a premultiplied byte p <= a and an opacity a > 0; a pixel of opacity 0
// is written (0, 0, 0, 0). The rounding up is what makes our own reader's
// (c * a) div 255 give p back exactly for every pixel whose opacity is not 0:
// 255 p <= c a < 255 p + a <= 255 (p + 1).
//
#pragma once

#include "SafeFile.h"
#include "pixel/Bitmap.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace quill {

// A chunk written as it is: its four-letter type and data; the writer adds the
// length and the CRC.
struct PngChunk {
    std::array<char, 4> type {};
    std::vector<std::uint8_t> data;
};

void writePng(const TBitmap& target, ByteSink& out);
// The same with chunks after IHDR, in their order.
void writePngWithChunks(const TBitmap& target, ByteSink& out, std::span<const PngChunk> chunksAfterHeader);

// The same with a chosen number of deflate slices (1 = a plain single stream;
// more slices than rows are cut down to one per row).
void writePngSlices(const TBitmap& target, ByteSink& out, int slices, std::span<const PngChunk> chunksAfterHeader = {});

} // namespace quill
