// What the readers may spend on one file: every limit, named once with its
// reason, and the one size check each reader runs before it allocates a picture
// (the shape of libspng's spng_set_image_limits and check_ihdr).
//
// Three kinds of entry:
//   caps        refused whatever the file holds: no picture this program
//               shows needs more;
//   allowances  work any file gets for free; beyond it the file's own bytes
//               must be able to pay for what its header asks, so that a few
//               hundred bytes cannot claim gigabytes or minutes;
//   best rates  what one byte of a format can produce at most (facts of the
//               formats, not choices), which the allowances are measured in.
//
// Bytes that "pay" are only the picture's own data: a JPEG's scan data up to its
// end-of-image marker, a GIF frame's data sub-blocks up to their terminator, a
// PNG's IDAT chunks, a run-length bitmap's stream up to its end-of-bitmap code.
// Whatever follows (padding, trailers, a second file) buys nothing.
//
// The memory the machine can give is not a limit of this table: it is asked of
// MemoryBudget.h (requireMemory) for every large allocation, after these checks.
#pragma once

#include "pixel/Bitmap.h"

#include <cstddef>
#include <cstdint>

namespace quill {

// A share of a whole: `parts` / `of`.
struct Share {
    std::uint64_t parts;
    std::uint64_t of;
};

struct DecodeLimits {
    // --- Caps

    // Pixel storage of one decoded picture, at the bits per pixel it is kept in
    // (the view's 4 bytes a pixel where a reader keeps it so): TBitmap's own
    // cap. Linux overcommits, so an allocation that succeeds proves nothing.
    std::uint64_t maxPictureBytes = kMaxBitmapBytes;
    // Width and height of a PNG: the PNG reader's stated maximum, named in its
    // message ("... exceeds the maximum size, which is 65535 pixels length").
    std::uint32_t maxPngSide = 65535;
    // One chunk libpng reads into memory: the ancillary chunks a picture needs
    // (PLTE, tRNS) are tiny; metadata chunks are skipped unread.
    std::size_t maxPngChunkBytes = std::size_t(8) << 20;
    // libjpeg's whole-image coefficient buffer (128 bytes a block, every
    // component): progressive and multi-scan files keep all coefficients until
    // their last scan. 1 GiB holds a 4:2:0 photo of some 350 megapixels (3
    // bytes a pixel, as much as its bitmap), a 4:4:4 one of half that.
    std::uint64_t maxJpegCoefficientBytes = std::uint64_t(1) << 30;
    // Scans of one JPEG file: each scan of a progressive file walks the whole
    // coefficient buffer, so a file of tiny scans is a slow bomb. Encoders write
    // about ten; libjpeg-turbo's own fuzzing stops at 500.
    int maxJpegScans = 500;
    // Metafile playback: objects in the table, saved device-context states, and
    // coordinates (in target pixels) beyond which drawing is clamped. Far above
    // what any drawing program writes, low enough that the table and the
    // rasteriser's arithmetic stay small and exact.
    std::size_t maxMetafileObjects = 65536;
    std::size_t maxMetafileSavedStates = 4096;
    double maxMetafileCoordinate = double(1 << 24);
    // Files one batch converts at once: each holds a picture's memory and a
    // thread (the command line lowers --jobs to this, and to 4 a core).
    int maxBatchJobs = 64;

    // --- Allowances

    // JPEG: blocks all scans together may decode whatever the file holds ...
    std::uint64_t jpegScanBlocksAllowance = std::uint64_t(1) << 24;
    // ... and this many more for each byte of scan data (encoders visit about
    // 40 blocks a byte at worst, over some ten scans).
    std::uint64_t jpegScanBlocksPerByte = 256;
    // GIF: pixels of the first frame kept on the screen whatever its data.
    std::uint64_t gifFramePixelsAllowance = std::uint64_t(1) << 20;
    // GIF: logical screen pixels (4096 x 4096) accepted whatever the frame
    // covers; a larger screen must be covered by its first frame to at least
    // 1 / gifScreenPixelsPerFramePixel: a vast background no byte pays for is
    // no picture.
    std::uint64_t gifScreenPixelsAllowance = std::uint64_t(1) << 24;
    std::uint64_t gifScreenPixelsPerFramePixel = 16;
    // Run-length BMP: pixels (4096 x 4096) accepted whatever the stream holds
    // (the pixels it leaves take the first colour).
    std::uint64_t rleBmpPixelsAllowance = std::uint64_t(1) << 24;
    // JPEG and GIF: the picture's data must be able to fill at least this share
    // of the frame at the format's best rate. A download cut short still opens
    // (grey or index 0 below) unless almost nothing of it came.
    Share minFilledShare = { 1, 8 };
    // PNG (and PNG icons): raw image data this many bytes above what deflate can
    // hold is still accepted, for tiny files.
    std::uint64_t deflateSlackBytes = 4096;
};

inline constexpr DecodeLimits kDecodeLimits {};

// --- Best rates: what one byte of data can produce at most.

// Deflate: a 258-byte match coded in 2 bits (a 1-bit length and a 1-bit
// distance code): 258 * 8 / 2 = 1032 bytes out for each byte in.
inline constexpr std::uint64_t kDeflateMaxRatio = 1032;
// GIF's LZW: a 12-bit code for a string of 4091 pixels, 2727.3 pixels a byte.
inline constexpr std::uint64_t kLzwMaxPixelsPerByte = 2728;
// Run-length BMP: a two-byte pair writes at most 255 pixels.
inline constexpr std::uint64_t kRleMaxPixelsPerByte = 128;
// Huffman-coded JPEG: every block costs at least one bit (its DC code).
inline constexpr std::uint64_t kJpegMaxBlocksPerByte = 8;

// Storage bytes of a picture of width x height at bitsPerPixel, rows padded to
// 4 bytes as TBitmap keeps them. Saturates instead of overflowing.
std::uint64_t pictureBytes(std::uint64_t width, std::uint64_t height, unsigned bitsPerPixel);

// The size check every reader runs before allocating a picture: false when its
// storage exceeds maxPictureBytes. Each reader refuses with its own message.
bool pictureFits(std::uint64_t width, std::uint64_t height, unsigned bitsPerPixel);

// The fill rule: data that could fill at most `fillableUnits` at the format's
// best rate is enough for a claim of `claimedUnits` (minFilledShare).
bool dataCanFill(std::uint64_t fillableUnits, std::uint64_t claimedUnits);

// Deflate's bound: `rawBytes` could come out of `compressedBytes` (within
// kDeflateMaxRatio, plus deflateSlackBytes).
bool deflateCanHold(std::uint64_t rawBytes, std::uint64_t compressedBytes);

// The bytes of the IDAT chunks of a PNG stream that starts with its signature,
// as far as the stream holds them: chunks after IEND, and bytes past the end,
// do not count.
std::uint64_t pngImageDataBytes(const std::uint8_t* png, std::size_t size);

} // namespace quill
