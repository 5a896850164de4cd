// Reading a bitmap's rows in the format they are stored in, as 32-bit colour
// words (bytes blue, green, red, 0), so that the resampler and rotation need no
// converted copy of a whole picture. Internal to the pixel core.
#pragma once

#include "Bitmap.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace quill::stored {

inline std::uint32_t colorWord(int red, int green, int blue)
{
    return std::uint32_t(blue) | (std::uint32_t(green) << 8) | (std::uint32_t(red) << 16);
}

// The colour words of an indexed bitmap's table entries; black past the table.
struct Palette {
    std::uint32_t colors[256] = {};
};

inline bool isIndexedFormat(TPixelFormat format) { return format == pf1bit || format == pf4bit || format == pf8bit; }

inline Palette paletteOf(const TBitmap& bitmap)
{
    Palette p;
    const std::vector<TRGBQuad>& table = bitmap.ColorTable();
    for (std::size_t i = 0; i < table.size() && i < 256; ++i)
        p.colors[i] = colorWord(table[i].red, table[i].green, table[i].blue);
    return p;
}

inline int widen5(int v) { return (v << 3) | (v >> 2); }
inline int widen6(int v) { return (v << 2) | (v >> 4); }

// Colour word of pixel x of a row stored in Format, the same colour TBitmap::Pixel
// reads (a 32-bit pixel's fourth byte dropped).
template <TPixelFormat Format>
inline std::uint32_t colorAt(const std::uint8_t* row, int x, const Palette& palette) noexcept
{
    if constexpr (Format == pf32bit) {
        std::uint32_t v;
        std::memcpy(&v, row + 4 * std::size_t(x), 4);
        return v & 0x00FFFFFFu;
    } else if constexpr (Format == pf24bit) {
        const std::uint8_t* p = row + 3 * std::size_t(x);
        return colorWord(p[2], p[1], p[0]);
    } else if constexpr (Format == pf8bit) {
        return palette.colors[row[x]];
    } else if constexpr (Format == pf4bit) {
        return palette.colors[(x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4)];
    } else if constexpr (Format == pf1bit) {
        return palette.colors[(row[x >> 3] >> (7 - (x & 7))) & 1];
    } else {
        static_assert(Format == pf15bit || Format == pf16bit);
        const int v = row[2 * x] | (row[2 * x + 1] << 8);
        if constexpr (Format == pf15bit)
            return colorWord(widen5((v >> 10) & 31), widen5((v >> 5) & 31), widen5(v & 31));
        else
            return colorWord(widen5((v >> 11) & 31), widen6((v >> 5) & 63), widen5(v & 31));
    }
}

// Calls visit(std::integral_constant<TPixelFormat, F>()) for a stored format F.
template <typename Visit> decltype(auto) withStoredFormat(TPixelFormat format, const Visit& visit)
{
    switch (format) {
    case pf1bit:
        return visit(std::integral_constant<TPixelFormat, pf1bit>());
    case pf4bit:
        return visit(std::integral_constant<TPixelFormat, pf4bit>());
    case pf8bit:
        return visit(std::integral_constant<TPixelFormat, pf8bit>());
    case pf15bit:
        return visit(std::integral_constant<TPixelFormat, pf15bit>());
    case pf16bit:
        return visit(std::integral_constant<TPixelFormat, pf16bit>());
    case pf24bit:
        return visit(std::integral_constant<TPixelFormat, pf24bit>());
    default:
        return visit(std::integral_constant<TPixelFormat, pf32bit>());
    }
}

// Writes `width` colour words of a row stored in `format` to out.
inline void rowToWords(
    TPixelFormat format, const std::uint8_t* row, int width, const Palette& palette, std::uint32_t* out)
{
    withStoredFormat(format, [&](auto f) {
        constexpr TPixelFormat kFormat = decltype(f)::value;
        for (int x = 0; x < width; ++x)
            out[x] = colorAt<kFormat>(row, x, palette);
    });
}

} // namespace quill::stored
