#include "CopyRegion.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quill {

void CopyRegion(const TBitmap& display, int left, int top, TBitmap& region)
{
    const int width = region.Width(), height = region.Height();
    if (width <= 0 || height <= 0 || !region.HasPixels())
        return;

    // A 32-bit view of the display; shares the storage when it is 32-bit already.
    TBitmap source(display);
    if (source.HasPixels())
        source.SetPixelFormat(pf32bit);
    const int sourceWidth = source.HasPixels() ? source.Width() : 0;
    const int sourceHeight = source.HasPixels() ? source.Height() : 0;

    // Columns of the region that lie over the display: [firstInside, endInside).
    // 64-bit so that far-off offsets cannot overflow.
    const std::int64_t firstInside64 = std::clamp<std::int64_t>(-std::int64_t(left), 0, width);
    const std::int64_t endInside64 = std::clamp<std::int64_t>(std::int64_t(sourceWidth) - left, firstInside64, width);
    const int firstInside = int(firstInside64), endInside = int(endInside64);

    const bool rows32 = region.PixelFormat() == pfDevice || region.PixelFormat() == pf32bit;
    // A display with opacity keeps it in a 32-bit region: outside it is transparent.
    const bool opacity = rows32 && display.HasOpacity();
    const std::uint32_t kept = opacity ? 0xFFFFFFFFu : 0x00FFFFFFu;
    std::vector<std::uint32_t> line(std::size_t(width), 0);
    for (int j = 0; j < height; ++j) {
        const std::int64_t sy = std::int64_t(top) + j;
        std::fill(line.begin(), line.end(), 0u);
        if (sy >= 0 && sy < sourceHeight && firstInside < endInside) {
            const auto* src = reinterpret_cast<const std::uint32_t*>(source.ScanLineRead(int(sy)));
            for (int i = firstInside; i < endInside; ++i)
                line[std::size_t(i)] = src[left + i] & kept;
        }
        if (rows32) {
            std::memcpy(region.ScanLine(j), line.data(), std::size_t(width) * 4);
        } else {
            for (int i = 0; i < width; ++i) {
                std::uint32_t p = line[std::size_t(i)];
                region.SetPixel(i, j, rgb(int((p >> 16) & 0xFF), int((p >> 8) & 0xFF), int(p & 0xFF)));
            }
        }
    }
    if (rows32)
        region.SetAlphaFormat(opacity ? afDefined : afIgnored);
}

} // namespace quill
