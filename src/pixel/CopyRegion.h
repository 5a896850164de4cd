// Copy of a rectangular region of a bitmap, as the cut takes it.
#pragma once

#include "Bitmap.h"

namespace quill {

// Fills `region` with the part of `display` whose top left corner lies at
// (left, top) in display coordinates:
//
//     region(i, j) = display(left + i, top + j)   for 0 <= i < region.Width(),
//                                                     0 <= j < region.Height()
//
// and black (0x000000) where that display pixel lies outside `display` (left
// and top may be negative; a region reaching past the right or bottom edge
// gets black there too, though the cut trims those edges beforehand).
//
// `region` is sized by the caller and keeps its size; every pixel of it is
// written. A device-format or pf32bit region gets rows of blue, green, red, 0,
// or, when `display` has opacity (HasOpacity), the display's premultiplied
// pixels with their opacity and (0, 0, 0, 0) outside it, and then has opacity
// itself (afDefined);
// a region of any other format is written pixel by pixel (nearest colour).
// `display` may have any pixel format (colour tables looked up, a 32-bit
// pixel's fourth byte ignored) and is never changed. `region` and `display`
// may be the same object (the region is computed from the pixels before).
// Throws only what sizing a working copy throws (EOutOfResources).
void CopyRegion(const TBitmap& display, int left, int top, TBitmap& region);

} // namespace quill
