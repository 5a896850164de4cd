#include "ExifOrientation.h"

#include "ByteView.h"

#include <cstring>

namespace quill {

namespace {
    constexpr std::uint16_t kOrientationTag = 0x0112;
    constexpr unsigned kShort = 3, kLong = 4, kSignedShort = 8;

    // Bytes one value of a TIFF field type takes; 0 for a type TIFF (and so
    // Pillow) does not define.
    unsigned valueBytes(unsigned type)
    {
        switch (type) {
        case 1: // BYTE
        case 2: // ASCII
        case 6: // SBYTE
        case 7: // UNDEFINED
            return 1;
        case 3: // SHORT
        case 8: // SSHORT
            return 2;
        case 4: // LONG
        case 9: // SLONG
        case 11: // FLOAT
        case 13: // IFD
            return 4;
        case 5: // RATIONAL
        case 10: // SRATIONAL
        case 12: // DOUBLE
        case 16: // LONG8
            return 8;
        default:
            return 0;
        }
    }
}

int exifOrientation(const std::uint8_t* app1, std::size_t size)
{
    static constexpr std::uint8_t kExif[6] = { 'E', 'x', 'i', 'f', 0, 0 };
    if (size < sizeof kExif + 8 || std::memcmp(app1, kExif, sizeof kExif) != 0)
        return 1;
    const ByteView tiff = ByteView(app1, size).from(sizeof kExif);
    bool little;
    if (tiff.u8(0) == 'I' && tiff.u8(1) == 'I')
        little = true;
    else if (tiff.u8(0) == 'M' && tiff.u8(1) == 'M')
        little = false;
    else
        return 1;
    auto u16 = [&](std::size_t at) -> unsigned { return little ? tiff.u16(at) : tiff.be16(at); };
    auto u32 = [&](std::size_t at) { return little ? tiff.u32(at) : tiff.be32(at); };
    if (u16(2) != 42)
        return 1;
    const std::uint32_t ifd = u32(4);
    if (ifd < 8 || !tiff.has(ifd, 2))
        return 1;

    int orientation = 1;
    const unsigned entries = u16(ifd);
    for (unsigned i = 0; i < entries; ++i) {
        const std::size_t entry = ifd + 2 + std::size_t(i) * 12;
        if (!tiff.has(entry, 12))
            break; // cut short: the entries before the cut stand
        if (u16(entry) != kOrientationTag)
            continue;
        const unsigned type = u16(entry + 2);
        const std::uint64_t count = u32(entry + 4);
        const std::uint64_t dataBytes = count * valueBytes(type);
        if (dataBytes == 0)
            continue; // unknown type or no values: nothing to read
        const std::size_t data = dataBytes <= 4 ? entry + 8 : u32(entry + 8);
        if (!tiff.has(data, std::size_t(dataBytes)))
            continue; // data past the segment
        long value = 0;
        if (type == kShort)
            value = long(u16(data));
        else if (type == kSignedShort)
            value = long(std::int16_t(u16(data)));
        else if (type == kLong)
            value = long(u32(data));
        orientation = value >= 1 && value <= 8 ? int(value) : 1;
    }
    return orientation;
}

} // namespace quill
