// libFuzzer target for the AVIF reader (libheif, AV1 by dav1d): open, view, convert.
#include "codecs/Loaders.h"
#include "pixel/Bitmap.h"
#include "pixel/Errors.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        auto picture = quill::loadAvifFile(quill::FileBytes(data, data + size));
        (void)picture->ViewPixels();
        quill::TBitmap bitmap;
        bitmap.Assign(picture.get());
    } catch (const quill::Exception&) {
    }
    return 0;
}
