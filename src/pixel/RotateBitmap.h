// Turning a bitmap about its centre pixel by any angle.
//
// Screen coordinates: x to the right, y downwards. A positive angle turns the
// picture counter-clockwise on the screen.
#pragma once

#include "Bitmap.h"

namespace quill {

struct RotationSize {
    int width;
    int height;
    friend bool operator==(const RotationSize&, const RotationSize&) = default;
};

// Size of the turned picture for a Ws x Hs source (sourceWidth, sourceHeight):
// the square whose side is the longer source side, except for whole angles
// with |angle| mod 180 == 90 (Hs x Ws, swapped) and == 0 (Ws x Hs, kept).
//     90, -90, 270, -270 -> Hs x Ws;   180, -180, 360, -360 -> Ws x Hs;
//     45, 90.5, -30      -> max x max.
// A non-finite angle gives the square. Never throws.
RotationSize rotationTargetSize(int sourceWidth, int sourceHeight, long double angleDegrees);

// Samples `source` turned by `angleDegrees` into `target`.
//
// `target` is resized to rotationTargetSize(...) in device format (32-bit rows
// blue, green, red, 0) and every one of its pixels is written; whatever it held
// before is dropped (a target that already has that size and format keeps its
// storage, which saves the white fill of a fresh bitmap). `source` may have any
// pixel format (colour tables looked up, a 32-bit pixel's fourth byte ignored)
// and is never changed; it may be the same object as `target`.
//
// Whole multiples of 90 degrees are exact, lossless turns (Ws x Hs source):
//     90, -270:   T(x, y) = S(Ws-1-y, x)          -90, 270:  T(x, y) = S(y, Hs-1-x)
//     180, -180:  T(x, y) = S(Ws-1-x, Hs-1-y)     360, -360: T = S
//
// Every other angle samples each target pixel from the source by nearest
// whole-radius polar mapping about the centre pixels (cx, cy) = (Ws/2, Hs/2)
// and (tx, ty) = (Wt/2, Ht/2) (integer halves):
//
//        dx = x - tx, dy = y - ty, R = nearest integer to sqrt(dx^2 + dy^2)
//        phi = atan2(dy, dx), alpha = (angle / 180) * pi   (extended precision)
//        A = round(cos(alpha + phi) * R), B = round(sin(alpha + phi) * R)
//        T(x, y) = S(cx + A, cy + B), black where that lies outside S
//
//     (rounding halves to even; every step in extended precision). The pixels
//     are exactly those of that formula, computed with a faster equivalent.
//
// Throws EInvalidOp "Invalid floating point operation" for a non-finite angle,
// EOutOfResources when the target cannot be sized. Uses all cores for large
// pictures; the result does not depend on how many.
void RotateBitmap(const TBitmap& source, long double angleDegrees, TBitmap& target);

// A picture stored with EXIF orientation `orientation` (tag 0x0112, 1 to 8),
// turned or mirrored upright, pixel for pixel, in the same pixel format and
// colour table. Upright (x, y) is stored (sx, sy):
//
//   1 as stored        (x, y)              5 transposed             (y, x)
//   2 mirrored         (w-1-x, y)          6 quarter turn clockwise (y, h-1-x)
//   3 half turn        (w-1-x, h-1-y)      7 transverse             (w-1-y, h-1-x)
//   4 upside down      (x, h-1-y)          8 quarter turn counter-  (w-1-y, x)
//                                            clockwise
//
// for a w x h stored picture; 5 to 8 give h x w. Orientation 1 (and any value
// outside 1 to 8) shares the stored bitmap's storage; every other one is one
// pass over the pixels, in tiles, on all cores. Throws EInvalidGraphic
// "Invalid pixel format" for formats of less than 8 bits per pixel, and
// EOutOfResources when the turned bitmap cannot be had.
TBitmap uprightBitmap(const TBitmap& stored, int orientation);

} // namespace quill
