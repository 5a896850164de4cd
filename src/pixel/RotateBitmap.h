// Turning a bitmap about its centre by any angle.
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

// Size of the turned picture for a Ws x Hs source (sourceWidth, sourceHeight).
// Whole multiples of 90 degrees: Hs x Ws for 90, -90, 270, -270 (swapped) and
// Ws x Hs for 0, 180, -180, 360, -360. Any other angle: the smallest canvas
// that holds the whole turned picture,
//     Wt = ceil(|Ws cos a| + |Hs sin a| - 1/1024)
//     Ht = ceil(|Ws sin a| + |Hs cos a| - 1/1024),   a = (angle / 180) * pi,
// all in extended precision (the 1/1024 keeps a rounding error of cos or sin
// from adding a whole column: 800 x 600 by 1e-9 degrees stays 800 x 600).
// A non-finite angle gives the square of the longer side. Never throws.
RotationSize rotationTargetSize(int sourceWidth, int sourceHeight, long double angleDegrees);

// Turns `source` by `angleDegrees` into `target`.
//
// `target` is resized to rotationTargetSize(...) and every one of its pixels
// is written; whatever it held before is dropped (a target that already has
// that size keeps its storage, which saves the white fill of a fresh bitmap).
// `source` may have any pixel format (colour tables looked up) and is never
// changed; it may be the same object as `target`.
//
// Whole multiples of 90 degrees are exact, lossless turns (Ws x Hs source):
//     90, -270:   T(x, y) = S(Ws-1-y, x)          -90, 270:  T(x, y) = S(y, Hs-1-x)
//     180, -180:  T(x, y) = S(Ws-1-x, Hs-1-y)     360, -360: T = S
// into device format (blue, green, red, 0), or, for a source with opacity
// (HasOpacity), into pf32bit with the premultiplied pixels and their opacity.
//
// Every other angle gives pf32bit with opacity (afDefined): the turned picture
// on a transparent canvas. Each target pixel's centre, taken about the target's
// centre and turned back by the angle, is a point of the source about the
// source's centre, sampled bilinearly in premultiplied colour; pixels outside
// the source count as (0, 0, 0, 0), an opaque source's pixels have opacity 255.
// The arithmetic is exact integer arithmetic, the same on every machine:
//
//   a = (angle / 180) * pi in extended precision (pi = 0xC.90FDAA22168C235p-2);
//   C = round(cosl(a) * 2^30), S = round(sinl(a) * 2^30), to the nearest
//       integer, halves away from zero (llroundl);
//   for target pixel (x, y) of a Wt x Ht target, with X = 2x + 1 - Wt and
//   Y = 2y + 1 - Ht (twice its centre's offset from the target's centre),
//       U = X*C - Y*S + (Ws - 1) * 2^30
//       V = X*S + Y*C + (Hs - 1) * 2^30         (64-bit integers)
//   is the source point in units of 2^-31 pixel, pixel centres at whole
//   numbers (source pixel (i, j) at U = i * 2^31, V = j * 2^31);
//   x0 = floor(U / 2^31), y0 = floor(V / 2^31) (arithmetic shifts),
//   fx = floor(U / 2^24) mod 128, fy = floor(V / 2^24) mod 128;
//   the weights, adding up to 2^14, are
//       w00 = (128 - fx)(128 - fy)   w10 = fx (128 - fy)
//       w01 = (128 - fx) fy          w11 = fx fy
//   for source pixels (x0, y0), (x0+1, y0), (x0, y0+1), (x0+1, y0+1), and
//   each of the four bytes (blue, green, red, opacity) of the target pixel is
//       (w00 p00 + w10 p10 + w01 p01 + w11 p11 + 2^13) >> 14.
//
// The colour bytes stay at most the opacity (the same weights), so the result
// is valid premultiplied colour. Moving one pixel right adds exactly 2C to U
// and 2S to V, which is how the rows are walked.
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
