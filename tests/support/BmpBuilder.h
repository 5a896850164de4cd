// .bmp files built in memory: any header and pixel kind field by field, and
// the small gradient picture the window and command-line tests open.
#pragma once

#include "support/ByteWriters.h"

#include "pixel/Bitmap.h"
#include "pixel/Colors.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

namespace quill::test {

// A .bmp file described field by field. Masks go into the header when it has
// room for them (52 bytes and more), else right after it.
struct BmpSpec {
    std::uint32_t headerSize = 40;
    std::int32_t width = 2;
    std::int32_t height = 2;
    std::uint16_t planes = 1;
    std::uint16_t bitCount = 24;
    std::uint32_t compression = 0;
    std::uint32_t sizeImage = 0;
    std::uint32_t colorsUsed = 0;
    std::vector<std::uint32_t> masks;
    std::vector<TRGBQuad> table;
    Bytes pixels; // as stored, rows padded by the caller
    std::optional<std::uint32_t> offBits; // default: right after the table
};

inline Bytes makeBmp(const BmpSpec& s)
{
    Bytes b(14 + s.headerSize, 0);
    b[0] = 'B';
    b[1] = 'M';
    const std::size_t h = 14;
    put32(b, h, s.headerSize);
    if (s.headerSize == 12) {
        put16(b, h + 4, std::uint32_t(s.width));
        put16(b, h + 6, std::uint32_t(s.height));
        put16(b, h + 8, s.planes);
        put16(b, h + 10, s.bitCount);
    } else {
        put32(b, h + 4, std::uint32_t(s.width));
        put32(b, h + 8, std::uint32_t(s.height));
        put16(b, h + 12, s.planes);
        put16(b, h + 14, s.bitCount);
        if (s.headerSize >= 20)
            put32(b, h + 16, s.compression);
        if (s.headerSize >= 24)
            put32(b, h + 20, s.sizeImage);
        if (s.headerSize >= 36)
            put32(b, h + 32, s.colorsUsed);
    }
    for (std::size_t i = 0; i < s.masks.size(); ++i) {
        if (s.headerSize >= 40 + 4 * (i + 1)) {
            put32(b, h + 40 + 4 * i, s.masks[i]);
        } else {
            b.resize(b.size() + 4);
            put32(b, b.size() - 4, s.masks[i]);
        }
    }
    for (const TRGBQuad& q : s.table) {
        b.push_back(q.blue);
        b.push_back(q.green);
        b.push_back(q.red);
        if (s.headerSize != 12)
            b.push_back(0);
    }
    std::uint32_t off = s.offBits.value_or(std::uint32_t(b.size()));
    b.resize(std::max<std::size_t>(b.size(), off));
    put32(b, 10, off);
    b.insert(b.end(), s.pixels.begin(), s.pixels.end());
    put32(b, 2, std::uint32_t(b.size()));
    return b;
}

// Bytes in one stored row of `width` pixels at `bits` per pixel (padded to 4).
inline std::size_t bmpRowBytes(int width, int bits) { return (std::size_t(width) * std::size_t(bits) + 31) / 32 * 4; }

// The colour gradientBmp gives pixel (x, y): red x, green y, blue 0x80.
inline TColor sourceColor(int x, int y) { return rgb(std::uint8_t(x), std::uint8_t(y), 0x80); }

// A 24-bit bottom-up BMP whose pixel (x, y) is sourceColor(x, y).
inline Bytes gradientBmp(int width, int height)
{
    const std::size_t rowBytes = bmpRowBytes(width, 24);
    BmpSpec s;
    s.width = width;
    s.height = height;
    s.sizeImage = std::uint32_t(rowBytes * std::size_t(height));
    s.pixels.assign(rowBytes * std::size_t(height), 0);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = s.pixels.data() + std::size_t(height - 1 - y) * rowBytes;
        for (int x = 0; x < width; ++x) {
            row[3 * x] = 0x80;
            row[3 * x + 1] = std::uint8_t(y);
            row[3 * x + 2] = std::uint8_t(x);
        }
    }
    return makeBmp(s);
}

// Writes gradientBmp(width, height) to `path`.
inline void writeBmp(const std::filesystem::path& path, int width, int height)
{
    const Bytes f = gradientBmp(width, height);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
}

} // namespace quill::test
