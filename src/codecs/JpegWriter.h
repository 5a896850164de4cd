// The JPEG writer: baseline sequential JFIF with fixed settings, through libjpeg.
//
// JFIF 1.01 APP0 (density unit 0, density 1 x 1, no thumbnail); quality 90 with the
// standard's example tables scaled ((entry * 20 + 50) / 100, limited to 1..255);
// YCbCr with Y sampled 2 x 2 and Cb, Cr 1 x 1; the standard Huffman tables, not
// optimised; one interleaved scan; the floating-point forward DCT; no restart
// markers, comment or Adobe segment. The fourth byte of each pixel is ignored.
//
// Failures: any libjpeg error becomes EJPEG "JPEG error #<libjpeg message code>":
// a side over 65500 pixels gives "JPEG error #41", an empty bitmap "JPEG error #33".
// Errors of the sink pass through unchanged.
#pragma once

#include "SafeFile.h"
#include "pixel/Bitmap.h"

namespace quill {

void writeJpeg(const TBitmap& target, ByteSink& out);

} // namespace quill
