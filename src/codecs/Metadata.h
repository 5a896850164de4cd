// What a photo carries beside its pixels, kept on request: its EXIF block and
// its ICC colour profile. Saves write none of it unless asked (SaveOptions).
//
// Read from (readImageMetadata):
//   JPEG  the first APP1 segment starting "Exif\0\0" (the one the reader takes
//         the orientation from); the APP2 segments starting "ICC_PROFILE\0",
//         put together by their sequence numbers (1 to count, each once, one
//         count for all). Only the segments before the first scan are looked at.
//   PNG   the eXIf chunk and the iCCP chunk (zlib-inflated), wherever they lie
//         before IEND, each only with a correct CRC.
//   WebP  the first EXIF and ICCP chunks inside the RIFF chunk.
//   HEIF  (and AVIF) the primary image's Exif item and its colr ICC profile,
//         found by libheif.
// Anything missing, damaged or inconsistent is left out, never an error, and
// named in ImageMetadata::leftOut: EXIF whose TIFF header or IFD0 does not
// parse; a profile over kMaxIccProfileBytes (4 MB), whose declared size does
// not fit, whose header or tag table is inconsistent (iccProfileFault), that
// lcms2 cannot open, or of another colour space than RGB (a CMYK or grey
// profile would misdescribe the RGB pixels written). A profile's segments or
// chunk are read only as far as 4 MB; EXIF may not exceed kMaxMetadataBytes.
// Only the picture's own segments are read: a JPEG's up to its first scan, a
// PNG's chunks up to IEND. The file is opened without blocking and read only
// when it is a regular file.
//
// Written as (exifForOutput, jpegMetadataSegments, pngMetadataChunks):
//   EXIF  the source's block with Orientation (0x0112) set to 1 - the pixels
//         written are the ones shown, already upright - the thumbnail (IFD1
//         and the data it points at) removed and its bytes cleared,
//         PixelXDimension / PixelYDimension (0xA002 / 0xA003) set to the
//         output's size (and ImageWidth / ImageLength of IFD0 where present).
//         Every other value stays at its offset: maker notes that point into
//         the block keep working. Strips, tiles and SubIFDs of IFD0 are
//         dropped (they describe pictures that are not the one written). The new IFD0 and Exif IFD are written at the
//         end; the data past the last value still referenced (usually the
//         thumbnail) is cut off.
//   JPEG  APP1 "Exif\0\0" + the block, then the profile in APP2 segments of
//         "ICC_PROFILE\0", sequence number, count and up to 65519 bytes each
//         (the standard ICC_PROFILE embedding), all right after the JFIF APP0.
//         An EXIF block that no longer fits in one segment is left out.
//   PNG   iCCP (profile name, compression 0, the zlib stream) and eXIf (the
//         block), right after IHDR.
//   WebP  an extended file: VP8X, ICCP, the picture, EXIF (WebWriters.h).
//   AVIF  the profile as a prof colr box, the block as an Exif item.
#pragma once

#include "JpegWriter.h"
#include "PngWriter.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quill {

// The largest EXIF block or profile read or written: the most 255 APP2
// segments can carry.
inline constexpr std::size_t kMaxMetadataBytes = std::size_t(255) * 65519;

struct ImageMetadata {
    std::vector<std::uint8_t> exif; // a TIFF structure ("II" or "MM", 42, ...), without "Exif\0\0"
    std::vector<std::uint8_t> icc; // one whole ICC profile
    // What the file carries but readers could not take, so it is not kept:
    // "the colour profile (16.7 MB)", "the EXIF block (2.1 KB)".
    std::vector<std::string> leftOut = {};
    bool empty() const { return exif.empty() && icc.empty(); }
};

// The metadata of a JPEG, PNG, WebP, HEIF or AVIF file, recognised by its first bytes; nothing
// for any other file, nor for one that cannot be opened or read.
ImageMetadata readImageMetadata(const std::string& path);
// The same from a whole file's bytes.
ImageMetadata readImageMetadata(std::span<const std::uint8_t> file);

// The EXIF block for an output of width x height pixels, as described above;
// empty when block does not parse.
std::vector<std::uint8_t> exifForOutput(std::span<const std::uint8_t> block, int width, int height);

// What an output of width x height pixels leaves out of the metadata read, as
// one note ("the colour profile (16.7 MB) is not kept", "... and the EXIF
// block (70.0 KB) are not kept"): metadata.leftOut and, for a JPEG output, an
// EXIF block that does not fit in one APP1 segment. Empty when nothing is.
std::string metadataLeftOutNote(const ImageMetadata& metadata, bool jpegOutput, int width, int height);

// A JPEG output's segments and a PNG output's chunks for width x height pixels.
std::vector<JpegSegment> jpegMetadataSegments(const ImageMetadata& metadata, int width, int height);
std::vector<PngChunk> pngMetadataChunks(const ImageMetadata& metadata, int width, int height);

} // namespace quill
