// The plan of one area-averaging resampling: the spans of both axes, their
// exact integer weights, and which exact method gives the defining procedure's
// bytes (ManipulateBitmaps.cpp explains why each does).
//
// Internal to the pixel core: the whole-picture resampler (ManipulateBitmaps)
// and the band-wise one of a streamed conversion (BandResampler) share it, so
// that both write the same bytes for the same sizes.
#pragma once

#include "ResampleKernels.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quill::resample {

struct Axis {
    int target = 0;
    int source = 0;
    std::int64_t sourceUnits = 0; // S': the exact weight total of one span
    std::int64_t targetUnits = 0; // T': the exact weight of a whole source pixel
    double maxError = 0; // largest |real weight - exact weight|
    int maxTaps = 0;
    int fractionBits = 0; // most binary fraction digits of a real weight
    bool exact = true; // every real weight equals its exact value
    bool usable = true; // span indices are those of exact arithmetic
    bool allSingle = true; // every span is one source index
};

// The span of target index `index` along `axis`, with its exact and real weights.
SpanEnds spanOf(const Axis& axis, int index);

// Computes the spans of one axis, checks them against exact arithmetic and
// measures the weight error; keeps them in `spans` when given.
Axis planAxis(int target, int source, std::vector<SpanEnds>* spans);

enum class Method { Halve, Integer32, Integer64, Literal };

struct Plan {
    Axis x, y;
    std::vector<SpanEnds> columns;
    Method method = Method::Literal;
    bool exactTies = false; // near-half lanes are exact halves, resolved to even
    double limit = 0; // |m^ - rint(m^)| >= limit needs a closer look
    double inverse = 0; // 1 / denominator
    std::uint64_t denominator = 0; // Sx' * Sy'
};

Plan makePlan(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight);

// The defining per-pixel procedure for one target pixel: extended-precision
// products of a channel and its real weights, double sums, rounded with halves
// to even. colorAt(r, c) gives the colour word (bytes B, G, R as 0x00RRGGBB)
// of source pixel (c, r); rows are summed from the top, pixels from the left.
template <typename ColorAt>
void definingPixel(const ColorAt& colorAt, const SpanEnds& rows, const SpanEnds& columns, std::uint8_t* out)
{
    using Extended = long double;
    double sum[3] = { 0, 0, 0 };
    double weights = 0;
    const int lastRow = rows.start + rows.count - 1;
    const int lastColumn = columns.start + columns.count - 1;
    for (int r = rows.start; r <= lastRow; ++r) {
        const double wy = r == rows.start ? rows.realFirst : r == lastRow ? rows.realLast : 1.0;
        for (int c = columns.start; c <= lastColumn; ++c) {
            const double wx = c == columns.start ? columns.realFirst : c == lastColumn ? columns.realLast : 1.0;
            const std::uint32_t color = colorAt(r, c);
            for (int k = 0; k < 3; ++k)
                sum[k] = double(Extended(sum[k]) + (Extended((color >> (8 * k)) & 0xFF) * wx) * wy);
            weights = double(Extended(weights) + Extended(wx) * wy);
        }
    }
    for (int k = 0; k < 3; ++k)
        out[k] = std::uint8_t(int(rintl(Extended(sum[k]) / Extended(weights))));
    out[3] = 0;
}

// Rewrites the lanes of one finished row of `pixels` target pixels that lie
// near a half: `acc` holds four integer sums a pixel, of which the first
// `channels` are used. With exact ties a lane is its sum over the denominator
// with halves to even; otherwise the whole pixel is made again by
// defining(x, out + 4 * x), the defining per-pixel procedure.
template <typename Acc, typename Defining>
void settleNearHalves(
    const Plan& plan, const Acc* acc, std::size_t pixels, int channels, std::uint8_t* out, const Defining& defining)
{
    for (std::size_t x = 0; x < pixels; ++x) {
        for (int c = 0; c < channels; ++c) {
            const double v = double(acc[4 * x + c]);
            const double m = v * plan.inverse;
            if (!(std::fabs(m - std::rint(m)) >= plan.limit))
                continue;
            if (!plan.exactTies) {
                defining(x, out + 4 * x);
                break;
            }
            const std::uint64_t whole = std::uint64_t(v);
            const std::uint64_t q = whole / plan.denominator, r = whole % plan.denominator;
            const std::uint64_t twice = 2 * r;
            const std::uint64_t value = twice < plan.denominator ? q : twice > plan.denominator ? q + 1 : q + (q & 1);
            out[4 * x + c] = std::uint8_t(value);
        }
    }
}

} // namespace quill::resample
