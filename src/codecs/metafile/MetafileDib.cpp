/*
 * Turns the device-independent bitmaps stored in metafile records into top-row-first,
 * premultiplied 0xAARRGGBB rasters. readLayout parses the header (a 12-byte core header or a
 * 40-byte-or-longer info header), finds the bit-field masks and where the colour table lies, and
 * rejects any compression other than none or bit fields. decodeMetafileDib checks that the rows
 * fit and that memory allows the picture, builds a palette and mask channels, then converts row by
 * row, flipping bottom-up files. decodePackedMetafileDib works out where the rows start in a
 * packed DIB and hands both ranges to it. cropMetafileRaster then cuts a blit's source rectangle
 * out of the decoded raster.
 */
#include "MetafileDib.h"

#include "codecs/ByteView.h"
#include "codecs/DecodeLimits.h"
#include "pixel/MemoryBudget.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace quill {

namespace {
    // Everything decoding needs from the header, with the table and mask positions already
    // resolved.
    struct DibLayout {
        std::int64_t width = 0;
        std::int64_t height = 0; // negative: top-down
        int bitsPerPixel = 0;
        std::uint32_t compression = 0;
        std::size_t headerBytes = 0;
        // Number of colour-table entries actually present, which decides where the rows of a
        // packed DIB begin.
        std::size_t colorCount = 0;
        // Four bytes per entry (B, G, R, reserved), or three for a core header.
        std::size_t colorEntryBytes = 4;
        std::size_t colorTableOffset = 0; // after the header and any masks
        std::array<std::uint32_t, 4> masks {};
        bool hasMasks = false;
    };

    constexpr std::uint32_t kBiRgb = 0;
    constexpr std::uint32_t kBiBitfields = 3;
    constexpr std::uint32_t kBiAlphaBitfields = 6;

    // Returns nullopt for any header that cannot be decoded. `info` must hold the header, any
    // masks and the colour table.
    std::optional<DibLayout> readLayout(const ByteView& info)
    {
        const std::size_t infoBytes = info.size();
        // Twelve bytes are enough for the size field and every core-header field read below.
        if (infoBytes < 12)
            return std::nullopt;
        DibLayout d;
        d.headerBytes = info.u32(0);
        // Core header: width and height are unsigned 16-bit, so such a bitmap is always bottom-up.
        if (d.headerBytes == 12) {
            d.width = info.u16(4);
            d.height = info.u16(6);
            d.bitsPerPixel = info.u16(10);
            d.colorEntryBytes = 3;
            // A full table, for example 256 entries at 8 bits per pixel. At 24 bits the count
            // stays 0.
            if (d.bitsPerPixel <= 8)
                d.colorCount = std::size_t(1) << d.bitsPerPixel;
        } else if (d.headerBytes >= 40 && d.headerBytes <= infoBytes) {
            d.width = info.i32(4);
            d.height = info.i32(8);
            d.bitsPerPixel = info.u16(14);
            d.compression = info.u32(16);
            std::uint32_t used = info.u32(32);
            if (d.bitsPerPixel <= 8) {
                std::size_t full = std::size_t(1) << d.bitsPerPixel;
                // A used count of 0, or one larger than the format allows, means the full table.
                // For example, at 4 bits per pixel 0 gives 16 entries and 5 gives 5.
                d.colorCount = used == 0 || used > full ? full : used;
            } else if (used > 256) {
                return std::nullopt;
            } else {
                d.colorCount = used; // an optional table that only shifts the rows
            }
        } else {
            return std::nullopt;
        }
        if (d.headerBytes > infoBytes)
            return std::nullopt;
        d.colorTableOffset = d.headerBytes;
        if (d.compression == kBiBitfields || d.compression == kBiAlphaBitfields) {
            int maskCount = d.compression == kBiAlphaBitfields ? 4 : 3;
            // A plain 40-byte header is followed by its masks, so the colour table moves past
            // them: offset 52 for three masks, 56 for four. Longer headers hold the masks inside
            // themselves at the same offset 40, so the table stays at headerBytes.
            if (d.headerBytes == 40) {
                if (infoBytes < 40 + std::size_t(maskCount) * 4)
                    return std::nullopt;
                for (int i = 0; i < maskCount; ++i)
                    d.masks[std::size_t(i)] = info.u32(40 + std::size_t(i) * 4);
                d.colorTableOffset = 40 + std::size_t(maskCount) * 4;
            } else {
                if (d.headerBytes < 40 + std::size_t(maskCount) * 4)
                    return std::nullopt;
                for (int i = 0; i < maskCount; ++i)
                    d.masks[std::size_t(i)] = info.u32(40 + std::size_t(i) * 4);
            }
            d.hasMasks = true;
        } else if (d.compression != kBiRgb) {
            // RLE, embedded JPEG or PNG and every other compression value end here.
            return std::nullopt;
        }
        switch (d.bitsPerPixel) {
        case 1:
        case 4:
        case 8:
        case 24:
            // Masks apply only to 16 and 32 bits per pixel.
            if (d.hasMasks)
                return std::nullopt;
            break;
        case 16:
        case 32:
            break;
        default:
            return std::nullopt;
        }
        // A negative height is valid (top-down); zero or negative widths are not.
        if (d.width <= 0 || d.height == 0)
            return std::nullopt;
        // The colour table must lie within `info`.
        if (d.colorTableOffset + d.colorCount * d.colorEntryBytes > infoBytes)
            return std::nullopt;
        return d;
    }

    // A channel extracted through a bit mask and scaled to 0..255.
    struct MaskChannel {
        std::uint32_t mask = 0;
        int shift = 0;
        std::uint32_t max = 0;
        // shift is the lowest set bit and max is the mask moved down to bit 0; for example, 0x7C00
        // gives shift 10 and max 31.
        explicit MaskChannel(std::uint32_t m)
            : mask(m)
        {
            // A zero mask leaves max at 0, so the channel reads as 0.
            if (!m)
                return;
            while (!((m >> shift) & 1))
                ++shift;
            max = m >> shift;
        }
        int operator()(std::uint32_t v) const
        {
            if (!max)
                return 0;
            // Scales to 0..255 with rounding. For example, a 5-bit value of 16 gives (16 * 255 +
            // 15) / 31 = 132.
            return int((std::uint64_t((v & mask) >> shift) * 255 + max / 2) / max);
        }
    };

    // Scales the colour by alpha with rounding; for example, r = 200 and a = 128 give (25600 +
    // 127) / 255 = 100. Opaque pixels skip the arithmetic.
    std::uint32_t premultiplied(int r, int g, int b, int a)
    {
        if (a != 255) {
            r = (r * a + 127) / 255;
            g = (g * a + 127) / 255;
            b = (b * a + 127) / 255;
        }
        return std::uint32_t(a) << 24 | std::uint32_t(r) << 16 | std::uint32_t(g) << 8 | std::uint32_t(b);
    }
}

std::optional<MetafileRaster> decodeMetafileDib(
    const std::uint8_t* info, std::size_t infoBytes, const std::uint8_t* bits, std::size_t bitsBytes, bool keepAlpha)
{
    if (!info)
        return std::nullopt;
    const ByteView header(info, infoBytes);
    auto layout = readLayout(header);
    if (!layout)
        return std::nullopt;
    const DibLayout& d = *layout;
    const std::int64_t rows = d.height < 0 ? -d.height : d.height;
    // Each row is padded to a multiple of 4 bytes. For example, width 3 at 24 bits is 72 bits,
    // which gives (72 + 31) / 32 = 3 words, or 12 bytes.
    const std::uint64_t strideBytes = ((std::uint64_t(d.width) * std::uint64_t(d.bitsPerPixel) + 31) / 32) * 4;
    if (!bits || strideBytes * std::uint64_t(rows) > bitsBytes)
        return std::nullopt;
    // The output always uses 32 bits per pixel, whatever the input depth.
    if (!pictureFits(std::uint64_t(d.width), std::uint64_t(rows), 32)
        || !memoryAvailable(pictureBytes(std::uint64_t(d.width), std::uint64_t(rows), 32)))
        return std::nullopt;

    std::array<std::uint32_t, 256> palette {};
    for (std::size_t i = 0; i < d.colorCount && i < palette.size(); ++i) {
        const std::size_t c = d.colorTableOffset + i * d.colorEntryBytes;
        // Table entries are stored blue, green, red, so bytes 2, 1 and 0 give r, g and b; palette
        // colours are opaque.
        palette[i] = premultiplied(header.u8(c + 2), header.u8(c + 1), header.u8(c), 255);
    }
    std::array<std::uint32_t, 4> masks = d.masks;
    // Without masks, 16 bits are 5-5-5 and 32 bits are BGRX, with the top byte used as alpha only
    // when keepAlpha is set.
    if (!d.hasMasks) {
        if (d.bitsPerPixel == 16)
            masks = { 0x7C00, 0x03E0, 0x001F, 0 };
        else if (d.bitsPerPixel == 32)
            masks = { 0xFF0000, 0x00FF00, 0x0000FF, keepAlpha ? 0xFF000000u : 0 };
    } else if (!keepAlpha) {
        // An explicit alpha mask is dropped when alpha is not kept, so every pixel comes out
        // opaque.
        masks[3] = 0;
    }
    const MaskChannel red(masks[0]), green(masks[1]), blue(masks[2]), alpha(masks[3]);

    MetafileRaster out;
    out.width = int(d.width);
    out.height = int(rows);
    out.pixels.resize(std::size_t(d.width) * std::size_t(rows));
    for (std::int64_t y = 0; y < rows; ++y) {
        // Bottom-up files store the bottom row first, so output row y reads file row rows - 1 - y.
        const std::int64_t fileRow = d.height < 0 ? y : rows - 1 - y;
        const ByteView src(bits + std::uint64_t(fileRow) * strideBytes, std::size_t(strideBytes));
        std::uint32_t* dst = out.pixels.data() + std::size_t(y) * std::size_t(d.width);
        for (std::int64_t x = 0; x < d.width; ++x) {
            std::uint32_t px = 0;
            switch (d.bitsPerPixel) {
            case 1: {
                // The most significant bit is the leftmost pixel; for example, x = 10 reads byte 1
                // shifted right by 5.
                std::size_t index = (src.u8(std::size_t(x) >> 3) >> (7 - (x & 7))) & 1;
                // An index beyond the colour table gives opaque black.
                px = index < d.colorCount ? palette[index] : 0xFF000000u;
                break;
            }
            case 4: {
                // The high nibble holds the even (left) pixel.
                std::size_t index = (src.u8(std::size_t(x) >> 1) >> ((x & 1) ? 0 : 4)) & 0xF;
                px = index < d.colorCount ? palette[index] : 0xFF000000u;
                break;
            }
            case 8: {
                std::size_t index = src.u8(std::size_t(x));
                px = index < d.colorCount ? palette[index] : 0xFF000000u;
                break;
            }
            case 24: {
                const std::size_t p = std::size_t(x) * 3;
                px = premultiplied(src.u8(p + 2), src.u8(p + 1), src.u8(p), 255);
                break;
            }
            case 16: {
                std::uint32_t v = src.u16(std::size_t(x) * 2);
                // With no alpha mask the pixel is opaque.
                px = premultiplied(red(v), green(v), blue(v), masks[3] ? alpha(v) : 255);
                break;
            }
            case 32: {
                std::uint32_t v = src.u32(std::size_t(x) * 4);
                px = premultiplied(red(v), green(v), blue(v), masks[3] ? alpha(v) : 255);
                break;
            }
            }
            dst[x] = px;
        }
    }
    return out;
}

std::optional<MetafileRaster> decodePackedMetafileDib(const std::uint8_t* dib, std::size_t bytes, bool keepAlpha)
{
    if (!dib)
        return std::nullopt;
    auto layout = readLayout(ByteView(dib, bytes));
    if (!layout)
        return std::nullopt;
    // In a packed DIB the rows start right after the header, any masks of a 40-byte header, and
    // the colour table.
    std::size_t bitsOffset = layout->colorTableOffset + layout->colorCount * layout->colorEntryBytes;
    if (bitsOffset > bytes)
        return std::nullopt;
    return decodeMetafileDib(dib, bitsOffset, dib + bitsOffset, bytes - bitsOffset, keepAlpha);
}

std::optional<MetafileRaster> cropMetafileRaster(
    MetafileRaster raster, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h)
{
    // A negative size counts back from x; for example, x = 10 and w = -4 become x = 6 and w = 4.
    if (w < 0) {
        x += w;
        w = -w;
    }
    if (h < 0) {
        y += h;
        h = -h;
    }
    // Clips to the raster; for example, x = -2 and w = 5 on a width of 4 give columns 0..3.
    std::int64_t x0 = std::max<std::int64_t>(x, 0), y0 = std::max<std::int64_t>(y, 0);
    std::int64_t x1 = std::min<std::int64_t>(x + w, raster.width), y1 = std::min<std::int64_t>(y + h, raster.height);
    if (x1 <= x0 || y1 <= y0)
        return std::nullopt;
    // A crop that covers everything returns the raster itself.
    if (x0 == 0 && y0 == 0 && x1 == raster.width && y1 == raster.height)
        return raster;
    MetafileRaster out;
    out.width = int(x1 - x0);
    out.height = int(y1 - y0);
    out.pixels.reserve(std::size_t(out.width) * std::size_t(out.height));
    // Copies each row's slice [x0, x1) in row order.
    for (std::int64_t row = y0; row < y1; ++row) {
        auto begin = raster.pixels.begin() + std::ptrdiff_t(row * raster.width + x0);
        out.pixels.insert(out.pixels.end(), begin, begin + out.width);
    }
    return out;
}

} // namespace quill
