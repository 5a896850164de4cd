#include "DecodeLimits.h"

#include "ByteView.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace quill {

std::uint64_t pictureBytes(std::uint64_t width, std::uint64_t height, unsigned bitsPerPixel)
{
    constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
    // Widths and heights are at most 32 bits and bitsPerPixel at most 32, so the
    // row fits in 64 bits; only the product with the height can overflow.
    if (width > 0xFFFFFFFFu || bitsPerPixel > 64)
        return kMost;
    const std::uint64_t rowBytes = (width * bitsPerPixel + 31) / 32 * 4;
    if (rowBytes != 0 && height > kMost / rowBytes)
        return kMost;
    return rowBytes * height;
}

bool pictureFits(std::uint64_t width, std::uint64_t height, unsigned bitsPerPixel)
{
    return pictureBytes(width, height, bitsPerPixel) <= kDecodeLimits.maxPictureBytes;
}

bool dataCanFill(std::uint64_t fillableUnits, std::uint64_t claimedUnits)
{
    const Share share = kDecodeLimits.minFilledShare;
    // fillable / claimed >= parts / of, without overflow: a product too large
    // for 64 bits is larger than any claim (left) or than any data (right).
    std::uint64_t fillable = 0, claimed = 0;
    if (__builtin_mul_overflow(fillableUnits, share.of, &fillable))
        return true;
    if (__builtin_mul_overflow(claimedUnits, share.parts, &claimed))
        return false;
    return fillable >= claimed;
}

bool deflateCanHold(std::uint64_t rawBytes, std::uint64_t compressedBytes)
{
    std::uint64_t most = 0;
    if (__builtin_mul_overflow(compressedBytes, kDeflateMaxRatio, &most)
        || __builtin_add_overflow(most, kDecodeLimits.deflateSlackBytes, &most))
        return true;
    return rawBytes <= most;
}

std::uint64_t pngImageDataBytes(const std::uint8_t* png, std::size_t size)
{
    const ByteView chunks(png, size);
    std::uint64_t total = 0;
    for (std::size_t at = 8; chunks.has(at, 8);) {
        const std::uint64_t length = chunks.be32(at);
        const std::size_t data = at + 8;
        const std::uint64_t present = std::min<std::uint64_t>(length, size - data);
        if (std::memcmp(png + at + 4, "IDAT", 4) == 0)
            total += present;
        else if (std::memcmp(png + at + 4, "IEND", 4) == 0)
            break;
        if (length + 4 > size - data)
            break;
        at = data + std::size_t(length) + 4;
    }
    return total;
}

} // namespace quill
