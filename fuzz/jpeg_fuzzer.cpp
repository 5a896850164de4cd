// libFuzzer target for the JPEG reader: open, view, convert.
#include "codecs/Loaders.h"
#include "pixel/Bitmap.h"
#include "pixel/Errors.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        auto picture = quill::loadJpegFile(quill::FileBytes(data, data + size));
        // Only the header is read so far; big pictures would only slow the run.
        if (std::int64_t(picture->Width()) * picture->Height() > std::int64_t(4096) * 4096)
            return 0;
        (void)picture->ViewPixels();
        quill::TBitmap bitmap;
        bitmap.Assign(picture.get());
    } catch (const quill::Exception&) {
    }
    return 0;
}
