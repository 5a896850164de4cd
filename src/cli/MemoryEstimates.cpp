/*
 * Adds up, in long double, the bytes a file's conversion holds at each step, so products of large
 * sizes neither overflow nor wrap; saturatedBytes then turns a sum into a bounded integer. Each
 * step starts from reading() and adds pictures at 4 bytes a pixel or at the per-pixel cost from
 * the format's table.
 */
#include "MemoryEstimates.h"

#include "pixel/RotateBitmap.h"

namespace quill::cli {

namespace {
    long double pixels(long double width, long double height) { return width * height; }
    // Counts the document's image size at 4 bytes a pixel, not Picture()'s own size.
    long double shown(const TDocument& d) { return 4 * pixels(d.ImageWidth(), d.ImageHeight()); }
}

std::uint64_t saturatedBytes(long double bytes)
{
    constexpr long double kMost = 1.8e19L;
    // For example, 2e19 gives 1.8e19 as an integer, zero or a negative estimate gives 0, and
    // anything between is truncated.
    return bytes >= kMost ? std::uint64_t(kMost) : bytes <= 0 ? 0 : std::uint64_t(bytes);
}

long double MemoryEstimates::reading() const { return static_cast<long double>(fileBytes_) + kWorkOverheadBytes; }

long double MemoryEstimates::opening(std::optional<PictureSize> declared) const
{
    long double picture = 0;
    // Without a declared size or a registry entry, only the reading is counted.
    if (declared && format_)
        picture = format_->openBytesPerPixel * pixels(declared->width, declared->height);
    return reading() + picture;
}

long double MemoryEstimates::resident(const TDocument& d) const
{
    return reading() + 4 * pixels(d.Picture().Width(), d.Picture().Height());
}

long double MemoryEstimates::bitmap(const TDocument& d) const
{
    const int perPixel = format_ ? format_->bitmapBytesPerPixel : 4;
    return perPixel * pixels(d.Picture().Width(), d.Picture().Height());
}

long double MemoryEstimates::cut(const TDocument& d) const { return resident(d) + bitmap(d) + 2 * shown(d); }

long double MemoryEstimates::rotate(const TDocument& d, long double angleDegrees) const
{
    RotationSize size = rotationTargetSize(d.Picture().Width(), d.Picture().Height(), angleDegrees);
    return resident(d) + bitmap(d) + 4 * pixels(size.width, size.height);
}

long double MemoryEstimates::save(const TDocument& d, SaveFormat format) const
{
    const long double encoder = saveFormatEntry(format).encoderBytesPerPixel * pixels(d.ImageWidth(), d.ImageHeight());
    return resident(d) + bitmap(d) + shown(d) + encoder;
}

long double MemoryEstimates::streamed(std::uint64_t streamBytes) const
{
    return reading() + static_cast<long double>(streamBytes);
}

} // namespace quill::cli
