// Feeds arbitrary bytes to the BMP loader, then draws and converts the result.
// Only our own exceptions may come out; anything else is a finding.
#include "codecs/ByteView.h"
#include "codecs/Loaders.h"
#include "pixel/Bitmap.h"
#include "pixel/Errors.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// Pictures over 4096 x 4096 are valid but slow; they teach the fuzzer nothing.
// Neither do very tall ones, where per-row work dominates (2 x 7 million rows
// take about a second in a normal build, many more under the sanitizers).
bool claimsTooManyPixels(const std::uint8_t* data, std::size_t size)
{
    if (size < 26)
        return false;
    const quill::ByteView file(data, size);
    std::int64_t width, height;
    if (file.u32(14) == 12) {
        width = file.u16(18);
        height = file.u16(20);
    } else {
        width = std::llabs(file.i32(18));
        height = std::llabs(file.i32(22));
    }
    return width * height > 4096 * 4096 || height > 65536;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (claimsTooManyPixels(data, size))
        return 0;
    try {
        auto graphic = quill::loadBitmapFile(quill::FileBytes(data, data + size));
        (void)graphic->ViewPixels();
        quill::TBitmap bitmap;
        bitmap.Assign(graphic.get());
    } catch (const quill::Exception&) {
    }
    return 0;
}
