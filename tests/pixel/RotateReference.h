// Slow, literal rendering of the turn by any angle, pixel by pixel: the
// fixed-point bilinear rule of RotateBitmap.h written out as plainly as
// possible (positions computed afresh for every pixel, floors by division,
// every byte summed on its own). The tests hold the fast routine to exactly
// these bytes.
#pragma once

#include "pixel/Bitmap.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace quill::reference {

// Nearest extended value to pi, written out in decimal.
inline constexpr long double kReferencePi = 3.14159265358979323851280895940618620443274267017841339111328125L;

// floor(n / d) for d > 0.
inline std::int64_t floorDiv(std::int64_t n, std::int64_t d) { return n >= 0 ? n / d : -((-n + d - 1) / d); }

// Premultiplied B, G, R, A of source pixel (x, y); transparent outside.
inline std::uint32_t referenceTap(const TBitmap& source, std::int64_t x, std::int64_t y)
{
    if (x < 0 || y < 0 || x >= source.Width() || y >= source.Height())
        return 0;
    if (source.HasOpacity()) {
        std::uint32_t v;
        std::memcpy(&v, source.ScanLineRead(int(y)) + 4 * x, 4);
        return v;
    }
    const TColor c = source.Pixel(int(x), int(y)); // 0x00BBGGRR
    return 0xFF000000u | (std::uint32_t(c & 0xFF) << 16) | (std::uint32_t(c) & 0xFF00u)
        | ((std::uint32_t(c) >> 16) & 0xFF);
}

// The turn of `source` by angleDegrees (not a whole multiple of 90) into a
// fresh Wt x Ht pf32bit bitmap of premultiplied bytes.
inline TBitmap referenceTurn(const TBitmap& source, long double angleDegrees, int wt, int ht)
{
    const std::int64_t ws = source.Width(), hs = source.Height();
    const long double alpha = (angleDegrees / 180.0L) * kReferencePi;
    const std::int64_t c = llroundl(cosl(alpha) * 1073741824.0L); // 2^30
    const std::int64_t s = llroundl(sinl(alpha) * 1073741824.0L);
    const std::int64_t pixel = std::int64_t(1) << 31;
    TBitmap target;
    target.SetPixelFormat(pf32bit);
    target.SetSize(wt, ht);
    for (int y = 0; y < ht; ++y) {
        for (int x = 0; x < wt; ++x) {
            const std::int64_t bigX = 2 * std::int64_t(x) + 1 - wt, bigY = 2 * std::int64_t(y) + 1 - ht;
            const std::int64_t u = bigX * c - bigY * s + (ws - 1) * (pixel / 2);
            const std::int64_t v = bigX * s + bigY * c + (hs - 1) * (pixel / 2);
            const std::int64_t x0 = floorDiv(u, pixel), y0 = floorDiv(v, pixel);
            const std::int64_t fx = floorDiv(u - x0 * pixel, std::int64_t(1) << 24);
            const std::int64_t fy = floorDiv(v - y0 * pixel, std::int64_t(1) << 24);
            const std::int64_t w[4] = { (128 - fx) * (128 - fy), fx * (128 - fy), (128 - fx) * fy, fx * fy };
            const std::uint32_t p[4] = { referenceTap(source, x0, y0), referenceTap(source, x0 + 1, y0),
                referenceTap(source, x0, y0 + 1), referenceTap(source, x0 + 1, y0 + 1) };
            std::uint8_t* out = target.ScanLine(y) + 4 * x;
            for (int k = 0; k < 4; ++k) {
                std::int64_t sum = 8192;
                for (int t = 0; t < 4; ++t)
                    sum += w[t] * ((p[t] >> (8 * k)) & 0xFF);
                out[k] = std::uint8_t(sum / 16384);
            }
        }
    }
    target.SetAlphaFormat(afDefined);
    return target;
}

} // namespace quill::reference
