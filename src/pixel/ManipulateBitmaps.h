// ManipulateBitmaps: the area-averaging resampler.
//
// The target is laid over the source so that both cover the same rectangle;
// every target pixel becomes the mean of the source pixels under it, each
// weighted by the share of its area that the target pixel covers.
//
//   source columns  |   0   |   1   |   2   |        3 -> 2 columns:
//   target columns  |    0     |     1    |        target 0 = src0 * 1 + src1 * 0.5
//                   p=0      p=1.5      q=3        target 1 = src1 * 0.5 + src2 * 1
#pragma once

#include "Bitmap.h"

namespace quill {

// The source span of target index `Index` along one axis of `TargetSize` target
// pixels laid over `SourceSize` source pixels.
//
// Positions p = (Index / TargetSize) * SourceSize and q = ((Index + 1) /
// TargetSize) * SourceSize are computed with a 64-bit mantissa (long double)
// and rounded to double. StartIndex = trunc(p), StartWeight = 1 - (p -
// StartIndex). If q is whole, EndIndex = q - 1 and EndWeight = 1; otherwise
// EndIndex = trunc(q) and EndWeight = q - EndIndex. When StartIndex ==
// EndIndex both weights become StartWeight + EndWeight - 1 (the covered part
// of that one pixel). Every index strictly between the two has weight 1.
// With SourceSize 0 the span ends before it starts. Throws EInvalidOp "Invalid
// floating point operation" when TargetSize <= 0 (no target pixel to place).
void CalcSourceSpan(
    int TargetSize, int SourceSize, int Index, int& StartIndex, int& EndIndex, double& StartWeight, double& EndWeight);

// Fills Target, which must already have the wanted size, from Source by area
// averaging.
//
// Source is converted to pf32bit in place (callers pass a bitmap of their own);
// Target is set to pf32bit and every one of its pixels is rewritten as bytes
// B, G, R, 0, and its AlphaFormat to afIgnored. A source with opacity
// (Source.HasOpacity(): premultiplied colour, opacity in the fourth byte) gives
// a target with opacity (afDefined) whose fourth byte is averaged with the same
// weights and the same arithmetic as the colour bytes: area averaging in
// premultiplied colour, so a transparent pixel's colour never bleeds into its
// neighbours, and every colour byte stays at most its opacity. Each channel is
// the weighted mean of the source channel, computed
// as if with extended-precision (64-bit mantissa) products and double sums,
// then rounded to the nearest integer with halves to the even neighbour. The
// result is bit for bit that of the plain per-pixel procedure; it is reached
// through exact integer means (see ManipulateBitmaps.cpp).
//
// Throws EInvalidOp "Invalid floating point operation" when the source has no
// pixels (width or height 0) and the target has some, after the format changes
// and before any target pixel is written. A target of width or height 0 gets
// the format changes only. Failures of the format changes pass unchanged.
//
// Uses the machine's cores for large pictures; the call stays synchronous.
void ResampleBitmap(TBitmap& Source, TBitmap& Target);

// The same resampling, to the same bytes, but Source stays as it is: its rows are
// read in their stored format (indexed ones through their table), a few at a
// time, instead of through a 32-bit copy of the whole picture. Only Target's
// format changes (to pf32bit). Source may share its storage with the picture
// shown. When both have the same size and Source's rows are 32-bit with every
// fourth byte 0, the result is Source's bytes and Target shares them (copy on
// write) instead of a copy. Same failures, except that Source has no format
// change to fail.
void ResampleBitmapAsStored(const TBitmap& Source, TBitmap& Target);

} // namespace quill
