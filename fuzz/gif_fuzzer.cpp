// libFuzzer target for the GIF reader: open, view, convert.
#include "codecs/ByteView.h"
#include "codecs/Loaders.h"
#include "pixel/Bitmap.h"
#include "pixel/Errors.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Skip logical screens of more than 2048 x 2048 pixels (little-endian width
    // and height after the 6-byte signature): a few bytes can claim a screen of
    // tens of megapixels, whose white bitmap and view only slow the run.
    const quill::ByteView file(data, size);
    if (std::uint64_t(file.u16(6)) * file.u16(8) > std::uint64_t(2048) * 2048)
        return 0;
    try {
        auto picture = quill::loadGifFile(quill::FileBytes(data, data + size));
        (void)picture->ViewPixels();
        quill::TBitmap bitmap;
        bitmap.Assign(picture.get());
    } catch (const quill::Exception&) {
    }
    return 0;
}
