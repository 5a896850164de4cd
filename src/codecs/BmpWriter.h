// The 32-bit Windows bitmap writer.
//
// A 54-byte header ("BM", file size 54 + 4*W*H, offset 54, a 40-byte info header:
// W, H positive, 1 plane, 32 bits, no compression, image size 4*W*H, resolutions
// and colour counts 0), no colour table, then the rows bottom-up, each pixel blue,
// green, red, 0. Throws EInvalidGraphic when the file would exceed 4 GB (the
// header's size fields are 32-bit), which a bitmap within kMaxBitmapBytes never does.
#pragma once

#include "SafeFile.h"
#include "pixel/Bitmap.h"

namespace quill {

void writeBmp(const TBitmap& target, ByteSink& out);

} // namespace quill
