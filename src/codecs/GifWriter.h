// The GIF writer: GIF87a, one image, 256-entry local colour table.
//
// Layout: "GIF87a"; logical screen descriptor (width, height, packed 0x77: no
// global table, background 0, aspect 0); image descriptor (0x2C, left 0, top 0,
// width, height, packed 0x87: local table of 256 entries, not interlaced, not
// sorted); the local table (the octree palette of GifQuantizer.h, unused entries
// black); LZW minimum code size 8; the image data in sub-blocks of at most 255
// bytes and a zero-length block; trailer 0x3B. No extension blocks.
//
// LZW: 9- to 12-bit codes, a clear code first, a clear code once codes up to 4094
// are in use (then the table starts again at 9 bits), the end-of-information code
// last. Pixels are the Floyd-Steinberg dithered palette indices.
//
// A bitmap with opacity (HasOpacity) is written as GIF89a instead: a graphic
// control extension (0x21 0xF9, 4 bytes: packed 0x01 = transparent colour,
// delay 0, transparent index 255; terminator 0) right before the image
// descriptor. Pixels of opacity below 128 get index 255; the others are
// quantised and dithered as above from their un-premultiplied colour
// (round(255 * p / a)), with a palette of at most 255 colours, so entry 255
// is free. A pixel that turns transparent takes, for the palette and the
// dithering, the colour of the visible pixel before it in its row (black
// before the first), so it neither costs a palette entry nor passes error on.
//
// Failures: EGIFError "GIF images cannot be wider or higher than 65535 pixels";
// errors of the sink pass through unchanged.
#pragma once

#include "SafeFile.h"
#include "pixel/Bitmap.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quill {

void writeGif(const TBitmap& target, ByteSink& out);

// GIF LZW coder for 8-bit pixels with its sub-block packing: begin() writes the
// minimum code size and the clear code; finish() the last code, the
// end-of-information code and the zero-length block.
class GifLzwEncoder {
public:
    explicit GifLzwEncoder(ByteSink& out);
    void encode(const std::uint8_t* pixels, std::size_t count);
    void finish();

private:
    void put(int code);
    void resetTable();
    void emitBlocks(bool all);

    ByteSink& out_;
    // Open-addressing hash of (prefix, pixel) -> code, small enough to stay in
    // cache. A slot is live when its tag carries the current generation, so a
    // clear code empties the table by counting up.
    struct Slot {
        std::uint32_t tag = 0; // generation << 20 | prefix << 8 | pixel
        std::uint32_t code = 0;
    };
    static constexpr int kHashBits = 14;
    std::vector<Slot> table_;
    std::uint32_t generation_ = 1;
    int prefix_ = -1;
    int nextCode_ = 0;
    int codeBits_ = 0;
    int codeLimit_ = 0;
    std::uint64_t bitBuffer_ = 0;
    int bitCount_ = 0;
    std::vector<std::uint8_t> bytes_; // packed codes not yet cut into sub-blocks
};

} // namespace quill
