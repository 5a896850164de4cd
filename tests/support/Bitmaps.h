// Bitmaps for the tests: sized as the commands size them, and pictures drawn
// from a colour function (smooth, noisy) for the writers.
#pragma once

#include "pixel/Bitmap.h"

#include <algorithm>
#include <cstdint>
#include <functional>

namespace quill::test {

// A new w x h bitmap in `format`, sized height first as the commands do: white.
inline TBitmap sizedBitmap(int w, int h, TPixelFormat format = pfDevice)
{
    TBitmap b;
    b.SetPixelFormat(format);
    b.SetHeight(h);
    b.SetWidth(w);
    return b;
}

struct Rgb {
    int r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// A pf32bit bitmap whose pixel (x, y) is colour(x, y). The fourth byte is set to
// a varying junk value, so writers that leak it are caught.
inline TBitmap makePicture(int width, int height, const std::function<Rgb(int, int)>& color)
{
    TBitmap b = sizedBitmap(width, height, pf32bit);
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

// Pixel (x, y) of a pf32bit bitmap.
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

} // namespace quill::test
