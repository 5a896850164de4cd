// Inner loops of the area-averaging resampler, on integer weights.
//
// Internal to ManipulateBitmaps.cpp. Each kernel exists twice: with AVX2
// instructions and in portable C++ (KernelSets.h chooses; its SSE2 set runs
// the portable loops); both give the same bytes.
//
// Pixels are 32-bit B, G, R, X. Per-axis weights are integers in units of
// 1/T' of a source pixel (T' = target size / gcd(source, target)); "lanes" are
// the four channels of a pixel. The fourth is always summed with the same
// weights; `opacity` says whether it is a result (the opacity of a picture
// with premultiplied colour) or written as 0 (an opaque picture).
#pragma once

#include <cstddef>
#include <cstdint>

namespace quill::resample {

// One target index along one axis: its source indices and their weights.
struct SpanEnds {
    int start = 0;
    int count = 0; // number of source indices, >= 1
    std::uint32_t weightFirst = 0; // exact integer weight of index start
    std::uint32_t weightLast = 0; // exact integer weight of index start + count - 1
    double realFirst = 0; // the double weights CalcSourceSpan gives
    double realLast = 0;
};

struct Kernels {
    // 2:1 on both axes: out[x] = half-to-even mean of the 2x2 block at (2x, row0/row1).
    void (*halve)(const std::uint8_t* row0, const std::uint8_t* row1, std::uint8_t* out, int targetWidth, bool opacity);
    // Horizontal pass of one source row into lanes[4 * targetWidth]:
    // lanes = sum over the span of weight * channel (interior weight `whole`).
    void (*horizontal)(
        const std::uint8_t* row, const SpanEnds* spans, int targetWidth, std::uint32_t whole, std::uint32_t* lanes);
    // acc = weight * lanes (first) or acc += weight * lanes, over `count` lanes.
    void (*accumulate32)(
        std::uint32_t* acc, const std::uint32_t* lanes, std::uint32_t weight, std::size_t count, bool first);
    void (*accumulate64)(double* acc, const std::uint32_t* lanes, double weight, std::size_t count, bool first);
    // Writes `pixels` pixels of rint(acc * inverse) (fourth byte 0 unless
    // `opacity`) and returns true if some written lane's |m - rint(m)| >= limit
    // (m = acc * inverse), i.e. lies near a half and needs a closer look. acc
    // lanes must be below 2^31.
    bool (*finish32)(
        const std::uint32_t* acc, std::size_t pixels, double inverse, double limit, std::uint8_t* out, bool opacity);
    bool (*finish64)(
        const double* acc, std::size_t pixels, double inverse, double limit, std::uint8_t* out, bool opacity);
};

// The kernels of the active set (KernelSets.h).
const Kernels& kernels();

} // namespace quill::resample
