// Bitmaps for the pixel tests.
#pragma once

#include "pixel/Bitmap.h"

namespace quill::test {

// A new w x h bitmap in `format`, sized height first as the commands do: white.
inline TBitmap sizedBitmap(int w, int h, TPixelFormat format = pfDevice)
{
    TBitmap b;
    b.SetPixelFormat(format);
    b.SetHeight(h);
    b.SetWidth(w);
    return b;
}

} // namespace quill::test
