// BMP reading: .bmp files and the device-independent bitmaps (DIBs) inside icons.
//
// A DIB is an info header (12-byte OS/2 core, 16- or 64-byte OS/2 2.x, 40, 52,
// 56, 108 or 124 bytes), optional bit-field masks, a colour table and the pixel
// rows. What each kind of file gives:
//
//   bits  compression                      TBitmap
//   1/4/8 none                             pf1bit / pf4bit / pf8bit, its colour table
//   2     none                             pf4bit (indices widened), its colour table
//   4/8   RLE4 / RLE8                      pfDevice (32-bit rows, fourth byte 0)
//   16    none, or masks 7C00/03E0/001F    pf15bit, rows as stored
//   16    masks F800/07E0/001F             pf16bit, rows as stored
//   16    other masks                      pf24bit, or pf32bit with the alpha
//                                          channel in the fourth byte when a
//                                          mask for it is given
//   24    none                             pf24bit, rows as stored
//   32    none, or masks FF0000/FF00/FF    pf32bit, rows as stored (fourth byte kept)
//   32    other masks                      pf32bit, channels scaled to 8 bits;
//                                          fourth byte alpha or 0
//
// Colour tables: the entry count is the header's colours-used field (0 means
// all 2^bits), capped at 2^bits, and cut to the bytes that lie between the
// table's start and the pixel data; entries the table lacks are black, and so
// are pixels whose index lies beyond the table.
//
// Run-length data: pixels the stream never writes (skipped by a delta, or left
// by an early end-of-line or end-of-bitmap, or by a stream that simply ends)
// take the first colour of the table. Runs that reach past a row's end are
// clipped; the stream is read until end-of-bitmap or the end of the data.
// A pair of bytes writes at most 255 pixels, so a run-length picture of more
// than rleBmpPixelsAllowance pixels (4096 x 4096, DecodeLimits.h) whose pixel
// count exceeds 128 times its stream's bytes is not valid: the data cannot
// write it. The stream's bytes are those the decoder reads: up to its
// end-of-bitmap code (or the end of its rows, or of the file), not what follows.
//
// Uncompressed pixel data must be complete (the last row's padding may be
// missing); a file cut short in its pixels is not valid. Its size is known from
// the header, so a header claiming more pixels than the file holds fails before
// any pixel storage is made.
//
// Failures: EInvalidGraphic "Bitmap image is not valid" (detail says why) for a
// file not beginning with "BM" and for every damaged or unsupported header
// (unknown header size, bit count or compression, planes other than 1, width
// or height 0, top-down run-length data, run-length data too short for its
// picture, JPEG/PNG/Huffman/RLE24 contents);
// EOutOfResources "Out of system resources" when the picture would need more
// than maxPictureBytes of storage (DecodeLimits.h), or more than the machine can
// give (MemoryBudget.h).
#pragma once

#include "Loaders.h"
#include "pixel/Bitmap.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace quill {

inline constexpr const char* kBitmapNotValid = "Bitmap image is not valid";

// Where a decoded DIB came from and where its pixel rows ended.
struct DibLayout {
    int width = 0;
    int height = 0; // rows of the decoded picture (half the header's for icons)
    int bitCount = 0;
    bool topDown = false;
    std::size_t bitsEnd = 0; // offset just past the last pixel row, from dib's start
};

// How decodeDib reads the pixel data.
struct DibOptions {
    // Offset of the pixel rows from dib's start, as a file header gives it;
    // none means they follow the colour table directly (icons).
    std::optional<std::size_t> bitsOffset;
    // Icon image: the header's height counts the colour rows and the AND-mask
    // rows together, so the picture has half as many rows; only uncompressed
    // data is accepted.
    bool iconImage = false;
};

// Decodes the DIB of `size` bytes at `dib` (starting with its info header) into
// `out`, which is replaced. Throws EInvalidGraphic(kBitmapNotValid, detail) or
// EOutOfResources as described above; `out` is untouched on failure.
DibLayout decodeDib(const std::uint8_t* dib, std::size_t size, const DibOptions& options, TBitmap& out);

// Decodes a whole .bmp file (14-byte file header "BM..." then a DIB). The head
// check (Loaders.h) is that file header and the DIB's info header.
TBitmap decodeBitmapFile(const std::uint8_t* data, std::size_t size);

} // namespace quill
