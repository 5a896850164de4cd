// Slow, literal rendering of the sampling turn, pixel by pixel through
// Pixel/SetPixel, with atan2l/cosl/sinl for every target pixel. The tests hold
// the fast routine to exactly these pixels.
#pragma once

#include "pixel/Bitmap.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace quill::reference {

// Nearest extended value to pi, written out in decimal.
inline constexpr long double kReferencePi = 3.14159265358979323851280895940618620443274267017841339111328125L;

// Turns `source` by angleDegrees into a fresh max x max square (the size used
// for every angle that is not a whole multiple of 90 degrees): for each target
// pixel (x, y), dx = x - Wt/2, dy = y - Ht/2, R = round(sqrt(dx^2 + dy^2)) in
// integers, phi = atan2l(dy, dx), A = nearbyintl(cosl(alpha + phi) * R),
// B = nearbyintl(sinl(alpha + phi) * R), T(x, y) = S(Ws/2 + A, Hs/2 + B), and
// black (the invalid colour written) outside the source.
inline TBitmap referenceRotateSquare(const TBitmap& source, long double angleDegrees)
{
    const int ws = source.Width(), hs = source.Height();
    const int side = std::max(ws, hs);
    TBitmap target;
    target.SetHeight(side);
    target.SetWidth(side);
    const long double alpha = (angleDegrees / 180.0L) * kReferencePi;
    const int cx = ws / 2, cy = hs / 2, tx = side / 2, ty = side / 2;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const std::int64_t dx = x - tx, dy = y - ty;
            const std::int64_t d2 = dx * dx + dy * dy;
            std::int64_t r = 0;
            while ((r + 1) * (r + 1) <= d2)
                ++r;
            if (d2 - r * r > r) // sqrt(d2) > r + 1/2
                ++r;
            const long double radius = static_cast<long double>(r);
            const long double phi = atan2l(static_cast<long double>(dy), static_cast<long double>(dx));
            const int a = static_cast<int>(nearbyintl(cosl(alpha + phi) * radius));
            const int b = static_cast<int>(nearbyintl(sinl(alpha + phi) * radius));
            target.SetPixel(x, y, source.Pixel(cx + a, cy + b));
        }
    }
    return target;
}

} // namespace quill::reference
