// The JPEG writer: baseline sequential JFIF with fixed settings, through libjpeg.
//
// JFIF 1.01 APP0 (density unit 0, density 1 x 1, no thumbnail); quality 90 with the
// standard's example tables scaled ((entry * 20 + 50) / 100, limited to 1..255);
// YCbCr with Y sampled 2 x 2 and Cb, Cr 1 x 1; the standard Huffman tables, not
// optimised; one interleaved scan; the floating-point forward DCT; no restart
// markers, comment or Adobe segment. The fourth byte of each pixel is ignored.
// A caller may ask for another quality and for segments of its own
// (JpegWriteOptions); writeJpeg(target, out) is the fixed form above.
//
// Failures: any libjpeg error becomes EJPEG "JPEG error #<libjpeg message code>":
// a side over 65500 pixels gives "JPEG error #41", an empty bitmap "JPEG error #33".
// Errors of the sink pass through unchanged.
//
// Pictures from 256 x 256 pixels up take our own route to the same file: the
// conversion to YCbCr, the 2 x 2 chroma averaging, the floating-point DCT and
// the quantisation are computed here with libjpeg's arithmetic, band by band,
// and handed to libjpeg's coefficient interface (jpeg_write_coefficients) for
// the coding. Large pictures are coded as a top and a bottom part on two
// threads, each by a compressor of its own; the top part streams to the sink,
// the bottom one is joined to it bit for bit (its DC differences start from
// the top's last blocks), so the file is the one a single compressor writes.
// With no second thread, both parts run on the calling thread.
#pragma once

#include "SafeFile.h"
#include "pixel/Bitmap.h"

#include <cstdint>
#include <vector>

namespace quill {

class PixelRows;

// The quality every save uses unless a caller asks for another.
inline constexpr int kJpegQuality = 90;

// A marker segment written as it is: marker (JPEG_APP0 + n), then the data
// (at most 65533 bytes) after the length field.
struct JpegSegment {
    int marker = 0;
    std::vector<std::uint8_t> data;
};

// What a caller may change: the quality (1 to 100; it scales the quantisation
// tables and changes nothing else) and segments written, in their order,
// right after the JFIF APP0.
struct JpegWriteOptions {
    int quality = kJpegQuality;
    std::vector<JpegSegment> segments;
};

void writeJpeg(const TBitmap& target, ByteSink& out);
void writeJpeg(const TBitmap& target, ByteSink& out, const JpegWriteOptions& options);
// The same for rows that may come from a source (PixelRows, SaveFormats.h):
// those are read in order, and coded in one part.
void writeJpeg(const PixelRows& rows, ByteSink& out, const JpegWriteOptions& options);

// How the pixels reach libjpeg. Every route writes the same bytes (where
// libjpeg uses its x86 SIMD float DCT; elsewhere its plain C quantisation may
// round an exact half the other way); Automatic picks by picture size.
enum class JpegRoute {
    Automatic,
    LibjpegColor, // libjpeg converts, downsamples, transforms and codes the BGRX rows
    Coefficients, // our samples and coefficients, coded by libjpeg, in two parts when large
};
void writeJpegBy(JpegRoute route, const TBitmap& target, ByteSink& out, const JpegWriteOptions& options = {});

} // namespace quill
