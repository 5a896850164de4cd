// libFuzzer target for the WebP reader: open, view, convert.
#include "codecs/Loaders.h"
#include "pixel/Bitmap.h"
#include "pixel/Errors.h"

#include <webp/decode.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The whole picture is decoded at load: skip headers claiming big pictures.
    int width = 0, height = 0;
    if (WebPGetInfo(data, size, &width, &height) && std::uint64_t(width) * std::uint64_t(height) > 4096u * 4096u)
        return 0;
    try {
        auto picture = quill::loadWebpFile(quill::FileBytes(data, data + size));
        (void)picture->ViewPixels();
        quill::TBitmap bitmap;
        bitmap.Assign(picture.get());
    } catch (const quill::Exception&) {
    }
    return 0;
}
