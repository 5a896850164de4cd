// libFuzzer target for the PNG reader: open, view, convert.
#include "codecs/Loaders.h"
#include "pixel/Bitmap.h"
#include "pixel/Errors.h"

#include <cstddef>
#include <cstdint>

namespace {

std::uint32_t bigEndian32(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The whole picture is decoded at load: skip headers claiming big pictures
    // (width and height follow the signature and the IHDR chunk's length and type).
    if (size >= 24 && std::uint64_t(bigEndian32(data + 16)) * bigEndian32(data + 20) > std::uint64_t(4096) * 4096)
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
