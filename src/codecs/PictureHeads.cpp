// The sizes the formats' headers declare, for estimates made before a file is
// decoded. Each reads only the fields it needs, from the bytes it is given.
#include "Loaders.h"

#include <algorithm>
#include <cstring>

namespace quill {

namespace {
    std::uint32_t be16(const std::uint8_t* p) { return std::uint32_t(p[0]) << 8 | p[1]; }
    std::uint32_t be32(const std::uint8_t* p) { return be16(p) << 16 | be16(p + 2); }
    std::uint32_t le16(const std::uint8_t* p) { return std::uint32_t(p[1]) << 8 | p[0]; }
    std::uint32_t le32(const std::uint8_t* p) { return le16(p + 2) << 16 | le16(p); }
}

std::optional<PictureSize> bitmapHeadSize(const std::uint8_t* head, std::size_t headBytes)
{
    // The file header (14 bytes), then the info header: 12 bytes with 16-bit
    // sizes (OS/2), else a signed 32-bit width and height, the height negative
    // for rows stored top-down.
    if (headBytes < 26 || std::memcmp(head, "BM", 2) != 0)
        return std::nullopt;
    if (le32(head + 14) == 12)
        return PictureSize { le16(head + 18), le16(head + 20) };
    const auto width = std::int32_t(le32(head + 18));
    const auto height = std::int64_t(std::int32_t(le32(head + 22)));
    return PictureSize { std::max(width, 0), height < 0 ? -height : height };
}

std::optional<PictureSize> iconHeadSize(const std::uint8_t* head, std::size_t headBytes)
{
    // The directory: reserved 0, type 1, a count, then 16-byte entries whose
    // first two bytes are the width and height (0 for 256).
    if (headBytes < 6 || le16(head) != 0 || le16(head + 2) != 1)
        return std::nullopt;
    const std::size_t count = le16(head + 4);
    std::optional<PictureSize> largest;
    for (std::size_t i = 0; i < count && 6 + 16 * i + 2 <= headBytes; ++i) {
        const std::uint8_t* entry = head + 6 + 16 * i;
        const PictureSize size { entry[0] ? entry[0] : 256, entry[1] ? entry[1] : 256 };
        if (!largest || size.width * size.height > largest->width * largest->height)
            largest = size;
    }
    return largest;
}

std::optional<PictureSize> jpegHeadSize(const std::uint8_t* head, std::size_t headBytes)
{
    // The segments after SOI up to the first start-of-frame (SOF0 to SOF15
    // but DHT, JPG and DAC), which holds the height and then the width.
    if (headBytes < 4 || head[0] != 0xFF || head[1] != 0xD8)
        return std::nullopt;
    std::size_t at = 2;
    while (at + 4 <= headBytes) {
        if (head[at] != 0xFF)
            return std::nullopt;
        const std::uint8_t marker = head[at + 1];
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (at + 9 > headBytes)
                return std::nullopt;
            return PictureSize { be16(head + at + 7), be16(head + at + 5) };
        }
        if (marker == 0xDA || marker == 0xD9)
            return std::nullopt;
        at += 2 + be16(head + at + 2);
    }
    return std::nullopt;
}

std::optional<PictureSize> pngHeadSize(const std::uint8_t* head, std::size_t headBytes)
{
    // The signature, then IHDR: length, type, width, height (big-endian).
    static const std::uint8_t kSignature[8] = { 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A };
    if (headBytes < 24 || std::memcmp(head, kSignature, 8) != 0 || std::memcmp(head + 12, "IHDR", 4) != 0)
        return std::nullopt;
    return PictureSize { be32(head + 16), be32(head + 20) };
}

std::optional<PictureSize> gifHeadSize(const std::uint8_t* head, std::size_t headBytes)
{
    // "GIF87a" or "GIF89a", then the logical screen's width and height.
    if (headBytes < 10 || std::memcmp(head, "GIF8", 4) != 0)
        return std::nullopt;
    return PictureSize { le16(head + 6), le16(head + 8) };
}

} // namespace quill
