// Pictures and helpers shared by the writer tests.
#pragma once

#include "pixel/Bitmap.h"
#include "support/ThreadStarts.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace quill::testing {

struct Rgb {
    int r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// A pf32bit bitmap whose pixel (x, y) is colour(x, y). The fourth byte is set to
// a varying junk value, so writers that leak it are caught.
inline TBitmap makePicture(int width, int height, const std::function<Rgb(int, int)>& color)
{
    TBitmap b;
    b.SetPixelFormat(pf32bit);
    b.SetHeight(height);
    b.SetWidth(width);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            Rgb c = color(x, y);
            row[4 * x] = std::uint8_t(c.b);
            row[4 * x + 1] = std::uint8_t(c.g);
            row[4 * x + 2] = std::uint8_t(c.r);
            row[4 * x + 3] = std::uint8_t(0x5A + x * 7 + y * 3);
        }
    }
    return b;
}

inline Rgb pixelOf(const TBitmap& b, int x, int y)
{
    const std::uint8_t* p = b.ScanLineRead(y) + 4 * x;
    return { p[2], p[1], p[0] };
}

// Smooth gradients: what JPEG keeps well.
inline TBitmap smoothPicture(int width, int height)
{
    return makePicture(width, height, [=](int x, int y) {
        return Rgb { 40 + 160 * x / std::max(1, width), 60 + 120 * y / std::max(1, height),
            200 - 100 * (x + y) / std::max(1, width + height) };
    });
}

// Pseudo-random colours from a fixed seed: what compresses worst.
inline TBitmap noisyPicture(int width, int height, std::uint32_t seed = 7)
{
    std::uint32_t s = seed;
    return makePicture(width, height, [&s](int, int) {
        s = s * 1664525u + 1013904223u;
        return Rgb { int(s >> 24), int((s >> 16) & 255), int((s >> 8) & 255) };
    });
}

inline std::vector<std::uint8_t> readFileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

inline std::uint32_t be32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
inline std::uint32_t le32(const std::uint8_t* p)
{
    return std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}
inline int le16(const std::uint8_t* p) { return p[0] | p[1] << 8; }
inline int be16(const std::uint8_t* p) { return p[0] << 8 | p[1]; }

using test::ThreadStartLimit;

} // namespace quill::testing
