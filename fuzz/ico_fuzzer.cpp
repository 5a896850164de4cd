// Feeds arbitrary bytes to the icon loader, then draws the result and tries the
// (refused) conversion. Only our own exceptions may come out.
#include "codecs/ByteView.h"
#include "codecs/Loaders.h"
#include "pixel/Bitmap.h"
#include "pixel/Errors.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Rejects files with any image (DIB or PNG) over 4096 x 4096: valid but slow.
bool claimsTooManyPixels(const std::uint8_t* data, std::size_t size)
{
    const quill::ByteView file(data, size);
    if (size < 6)
        return false;
    std::size_t count = file.u16(4);
    for (std::size_t i = 0; i < count && 6 + 16 * (i + 1) <= size; ++i) {
        std::size_t offset = file.u32(6 + 16 * i + 12);
        if (offset >= size || size - offset < 24)
            continue;
        std::uint64_t width, height;
        if (std::memcmp(data + offset, "\x89PNG", 4) == 0) {
            width = file.be32(offset + 16);
            height = file.be32(offset + 20);
        } else if (file.u32(offset) == 12) {
            width = file.u16(offset + 4);
            height = file.u16(offset + 6);
        } else {
            width = std::uint64_t(std::llabs(file.i32(offset + 4)));
            height = std::uint64_t(std::llabs(file.i32(offset + 8))) / 2;
        }
        if (width != 0 && height > 4096u * 4096u / width)
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (claimsTooManyPixels(data, size))
        return 0;
    try {
        auto graphic = quill::loadIconFile(quill::FileBytes(data, data + size));
        (void)graphic->ViewPixels();
        quill::TBitmap bitmap;
        bitmap.Assign(graphic.get());
    } catch (const quill::Exception&) {
    }
    return 0;
}
