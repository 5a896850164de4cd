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
// Large pictures are encoded on two threads: a helper converts BGRX to YCbCr and
// averages the chroma 2 x 2 in 16-row bands, exactly as libjpeg would, and the
// calling thread hands the bands to libjpeg as raw data for the DCT and coding.
// When no helper thread can be started, the calling thread makes the bands itself.
#pragma once

#include "SafeFile.h"
#include "pixel/Bitmap.h"

#include <cstdint>
#include <vector>

namespace quill {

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

// How the pixels reach libjpeg. Every route writes the same bytes; Automatic
// picks by picture size.
enum class JpegRoute {
    Automatic,
    LibjpegColor, // libjpeg converts and downsamples the BGRX rows itself
    Pipelined, // our own conversion on a helper thread, raw data into libjpeg
};
void writeJpegBy(JpegRoute route, const TBitmap& target, ByteSink& out, const JpegWriteOptions& options = {});

} // namespace quill
