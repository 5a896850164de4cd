/*
 * Builds the resampler's plan. For each axis it reduces the size ratio by its gcd, derives exact
 * integer end weights for every target index's source span, and measures how far CalcSourceSpan's
 * double weights stray from them. makePlan combines both axes: it decides whether doubles can hit
 * a half exactly (exactTies) or else takes a margin from nearHalfMargin. It then sets the
 * near-half limit the finish kernels test, the divisor S'x * S'y and the kernel method. A plan
 * that fails a check is returned before limit and method are set.
 */
#include "ResamplePlan.h"

#include "ManipulateBitmaps.h"

#include <algorithm>
#include <numeric>

namespace quill::resample {

namespace {

    // Counts binary digits after the point: 0.375 (0.011 in binary) doubles to 0.75, 1.5, 3,
    // giving 3. The cap ends the loop for NaN, which never equals its floor.
    int fractionDigits(double w)
    {
        int bits = 0;
        while (w != std::floor(w) && bits < 1100) {
            w *= 2; // exact
            ++bits;
        }
        return bits;
    }

    // Bound E of ManipulateBitmaps.cpp's comment, doubled; negative when the bound is unusable.
    double nearHalfMargin(const Axis& x, const Axis& y)
    {
        using Extended = long double;
        const Extended wx = Extended(x.source) / x.target, wy = Extended(y.source) / y.target;
        const Extended nx = x.maxTaps, ny = y.maxTaps;
        const Extended ex = x.maxError, ey = y.maxError;
        const Extended a = wy * nx * ex + wx * ny * ey + nx * ny * ex * ey;
        const Extended w = wx * wy;
        const Extended u1 = 0x1p-53L + 0x1p-64L + 0x1p-117L;
        // The bound is abandoned when the weight error reaches half the span area or the per-term
        // rounding grows large; makePlan treats -1 as unusable.
        if (a >= w / 2 || nx * ny * u1 > 0.01L)
            return -1;
        const Extended gamma = 1.02L * nx * ny * u1 + 0x1p-63L;
        const Extended e = 255 * a / (w - a) + 255 * (2 * gamma / (1 - gamma) + 0x1p-63L);
        return double(2 * e);
    }

} // namespace

// In units of 1/T', source pixel j covers [j*T', (j+1)*T') and target index i covers [i*S',
// (i+1)*S'); the end weights are the overlaps. For 5 source to 2 target pixels (S' = 5, T' = 2),
// index 0 spans pixels 0..2: weightFirst = min(5, 2) - 0 = 2, weightLast = 5 - max(0, 4) = 1, and
// the interior pixel weighs 2, for a total of 5.
SpanEnds spanOf(const Axis& axis, int index)
{
    SpanEnds s;
    int end = 0;
    CalcSourceSpan(axis.target, axis.source, index, s.start, end, s.realFirst, s.realLast);
    s.count = end - s.start + 1;
    if (s.count == 1) {
        s.weightFirst = s.weightLast = std::uint32_t(axis.sourceUnits);
    } else if (s.count > 1) {
        const std::int64_t lo = std::int64_t(index) * axis.sourceUnits;
        const std::int64_t hi = lo + axis.sourceUnits;
        s.weightFirst = std::uint32_t(std::min(hi, (std::int64_t(s.start) + 1) * axis.targetUnits) - lo);
        s.weightLast = std::uint32_t(hi - std::max(lo, std::int64_t(end) * axis.targetUnits));
    }
    return s;
}

Axis planAxis(int target, int source, std::vector<SpanEnds>* spans)
{
    Axis a;
    a.target = target;
    a.source = source;
    const int g = std::gcd(source, target);
    a.sourceUnits = source / g;
    a.targetUnits = target / g;
    if (spans)
        spans->reserve(std::size_t(target));
    const double units = double(a.targetUnits);
    for (int i = 0; i < target; ++i) {
        const SpanEnds s = spanOf(a, i);
        const std::int64_t lo = std::int64_t(i) * a.sourceUnits;
        const std::int64_t hi = lo + a.sourceUnits;
        // The axis is rejected unless CalcSourceSpan's span matches the integer one (start =
        // floor(lo / T'), end = ceil(hi / T') - 1) and both real end weights are positive. Spans
        // already pushed stay in the vector.
        if (s.count < 1 || s.start != lo / a.targetUnits
            || s.start + s.count - 1 != (hi + a.targetUnits - 1) / a.targetUnits - 1 || !(s.realFirst > 0)
            || !(s.realLast > 0)) {
            a.usable = false;
            return a;
        }
        const double reals[2] = { s.realFirst, s.realLast };
        const std::uint32_t exacts[2] = { s.weightFirst, s.weightLast };
        for (int e = 0; e < 2; ++e) {
            const double real = reals[e];
            // Zero exactly when the weight is exact: one rounding of real * T' - k.
            const double off = std::fma(real, units, -double(exacts[e]));
            if (off != 0)
                a.exact = false;
            a.maxError = std::max(a.maxError, std::fabs(off) / units);
            a.fractionBits = std::max(a.fractionBits, fractionDigits(real));
        }
        a.maxTaps = std::max(a.maxTaps, s.count);
        a.allSingle = a.allSingle && s.count == 1;
        if (spans)
            spans->push_back(s);
    }
    a.maxError *= 1 + 0x1p-40; // the measurement's own two roundings
    return a;
}

Plan makePlan(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight)
{
    Plan plan;
    plan.x = planAxis(targetWidth, sourceWidth, &plan.columns);
    plan.y = planAxis(targetHeight, sourceHeight, nullptr);
    const Axis& x = plan.x;
    const Axis& y = plan.y;
    // Horizontal sums (255 * Sx') must fit a signed 32-bit lane.
    if (!x.usable || !y.usable || 255 * x.sourceUnits >= (std::int64_t(1) << 31))
        return plan;
    const double wx = double(x.source) / x.target, wy = double(y.source) / y.target;
    double margin = 0;
    // Exact weights with few enough fraction bits and a small enough product bound leave the
    // double sums exact, so a result can fall exactly on a half and needs no margin.
    if (x.exact && y.exact && x.fractionBits + y.fractionBits <= 52
        && 255 * (wx + 1) * (wy + 1) * std::ldexp(1.0, x.fractionBits + y.fractionBits) <= 0x1p52) {
        plan.exactTies = true;
    } else {
        margin = nearHalfMargin(x, y);
        if (margin < 0 || margin > 0.125)
            return plan;
    }
    // With exact ties the limit is 0.5 - 2^-40, so only lanes within 2^-40 of a half are flagged.
    plan.limit = 0.5 - margin - 0x1p-40;
    plan.denominator = std::uint64_t(x.sourceUnits) * std::uint64_t(y.sourceUnits);
    plan.inverse = 1.0 / double(plan.denominator);
    // For 200 to 100 on both axes with exact ties, S' = 2 per axis gives a divisor of 4 and Halve.
    // For 5 to 2, the divisor is 25; 255 * 25 = 6375 fits below 2^31, so Integer32 is chosen.
    if (plan.exactTies && x.source == 2 * x.target && y.source == 2 * y.target)
        plan.method = Method::Halve;
    else if (255 * plan.denominator < (std::uint64_t(1) << 31))
        plan.method = Method::Integer32;
    else
        plan.method = Method::Integer64;
    return plan;
}

} // namespace quill::resample
