// libFuzzer target for the PNG reader: open, view, convert.
#include "codecs/ByteView.h"
#include "codecs/Loaders.h"
#include "pixel/Bitmap.h"
#include "pixel/Errors.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The whole picture is decoded at load: skip headers claiming big pictures
    // (width and height follow the signature and the IHDR chunk's length and type).
    const quill::ByteView file(data, size);
    if (std::uint64_t(file.be32(16)) * file.be32(20) > std::uint64_t(4096) * 4096)
        return 0;
    try {
        auto picture = quill::loadPngFile(quill::FileBytes(data, data + size));
        (void)picture->ViewPixels();
        quill::TBitmap bitmap;
        bitmap.Assign(picture.get());
    } catch (const quill::Exception&) {
    }
    return 0;
}
