// The PNG writer: 8-bit RGB, every row Sub-filtered, one zlib stream at level 7.
//
// File: signature, IHDR (width, height, depth 8, colour type 2, compression 0,
// filter 0, interlace 0), IDAT chunks of exactly 65535 data bytes except the last
// (1 to 65535 bytes), IEND; no other chunk unless the caller passes chunks to
// write right after IHDR (writePngWithChunks). Rows hold the filter byte 1 followed by
// red, green, blue minus the pixel to the left (0 left of the first pixel).
//
// The zlib stream (level 7, 32 KB window, memory level 8, default strategy) is
// deflated in slices of rows on several threads: each slice is a raw deflate
// stream primed with the previous 32 KB of filtered data as its dictionary and
// ended with a sync flush (the last one finished), behind one zlib header, with
// the slices' Adler-32 sums combined. The slice count depends only on the
// picture's size, so the bytes written do not depend on the machine (nor on how
// many threads could be started: the caller's thread deflates what others cannot).
//
// Failures: EPNGError for an empty bitmap ("PNG images must be at least one pixel
// wide and high") or a zlib failure; errors of the sink pass through unchanged.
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
