#include "ManipulateBitmaps.h"

#include "Errors.h"
#include "Parallel.h"
#include "Progress.h"
#include "ResampleKernels.h"
#include "ResamplePlan.h"
#include "StoredRows.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <type_traits>
#include <vector>

// How the resampler stays bit-exact and fast.
//
// The defining procedure works per target pixel in extended precision: for each
// source pixel (c, with real weights wx, wy) of the span, sum += (c * wx) * wy
// and weights += wx * wy, each sum rounded to double after every addition; the
// channel is rintl(sum / weights). We get the same bytes another way.
//
// Exact means. Along an axis of S source and T target pixels, let g = gcd(S, T),
// S' = S / g, T' = T / g. Target i covers [i S', (i+1) S') in units of 1/T' of
// a source pixel, source pixel k covers [k T', (k+1) T'), so the exact weight of
// k for i is the integer length of the overlap, an interior pixel weighs T' and
// the weights of one span add up to S'. The exact mean of a channel over the 2D
// span is m = V / D with V = sum wy_int * wx_int * c (an integer below
// 255 * Sx * Sy <= 255 * 2^29, the bitmap storage cap) and D = Sx' * Sy'. The
// passes compute V exactly: horizontal sums per source row in 32-bit integers,
// vertical sums in 32-bit integers or in doubles (exact below 2^53).
//
// Error of the defining procedure against m. The real weights are the doubles
// CalcSourceSpan gives; per axis let eps be the largest |w_real - w_int / T'|.
// (A priori: p = (i/T)*S has relative error <= 2^-53 + 2^-63 + 2^-126 after the
// two extended operations and the rounding to double, so |p - exact| <= S 2^-52;
// a weight is 1 - frac(p), frac(q) or their sum minus 1, each with at most two
// further roundings of 2^-53, so eps <= (2 S + 2) 2^-52. We measure eps exactly
// per call instead, with fma, which is never larger.) With nx, ny the largest
// span lengths and Wx = Sx / Tx, Wy = Sy / Ty the exact weight totals of a span:
//
//  1. Weights. Let W = Wx Wy and A = sum |wx' wy' - wx wy| over the span, primes
//     marking real weights. Since sum wy = Wy exactly, A <= Wy nx epsx + Wx ny
//     epsy + nx ny epsx epsy. The real-weighted mean m' = sum w'w' c / sum w'w'
//     satisfies m' - m = sum (w'w' - ww)(c - m) / sum w'w' (as sum ww (c - m) =
//     0), and |c - m| <= 255, so |m' - m| <= 255 A / (W - A).
//  2. Rounding. c * wx is exact in 64 bits (8 + 53 bits); times wy it is rounded
//     once (2^-64). Every addition is rounded to 64 bits, then to double:
//     relative error u1 = 2^-53 + 2^-64 + 2^-117 per step. All terms are
//     non-negative, so n = nx ny additions give |sum - exact| <= gamma * exact
//     with gamma = ((1 + u1)^n - 1)(1 + 2^-64) + 2^-64 <= 1.02 n u1 + 2^-63 when
//     n u1 <= 0.01. The same holds for the weight sum. The quotient is then within
//     m' * 2 gamma / (1 - gamma) of m', and its rounding adds 255 * 2^-64.
//
// So |procedure - m| <= E = 255 A / (W - A) + 255 (2 gamma / (1 - gamma) +
// 2^-63). If m lies farther than E from a half, rintl of the procedure's
// quotient is the integer nearest m. We use margin = 2 E (covering the rounding
// of E's own computation), and compute m as m^ = double(V) * (1 / D), which is
// within 255 * 2^-51 < 2^-43 of m; a lane goes the fast way only when m^ is
// farther than margin + 2^-40 from a half. The other lanes (rare: m would have
// to lie within about 1e-9 of a half for ordinary sizes) are computed by the
// defining procedure itself for that pixel.
//
// Exact weights. When every real weight equals its exact value (epsx = epsy =
// 0; then the weights are dyadic) and 255 (Wx + 1)(Wy + 1) 2^(bx + by) <= 2^52,
// bx and by the most binary fraction digits of a weight, every product and
// partial sum of the procedure is a multiple of 2^-(bx+by) below 2^53 of them,
// hence exact; the quotient is m rounded once, and m (a fraction with
// denominator D < 2^30) is either a half, represented exactly, or at least
// 2^-31 from one. The procedure then gives m rounded with halves to even, which
// we take from V and D in integers: this covers the halving (weights 1, mean of
// four integers) and every integer ratio, where halves are common.
//
// Span indices: CalcSourceSpan's indices must be floor(i S / T) and
// ceil((i+1) S / T) - 1 (true below 2^26); the planner checks this per index
// and otherwise, like for sizes whose integer sums would not fit, runs the
// defining procedure per pixel (with the spans computed once).

namespace quill {

void CalcSourceSpan(
    int TargetSize, int SourceSize, int Index, int& StartIndex, int& EndIndex, double& StartWeight, double& EndWeight)
{
    using Extended = long double;
    if (TargetSize <= 0)
        throw EInvalidOp(kInvalidFloatingPointOperation, "span of a target axis without pixels");
    const double p = double((Extended(Index) / Extended(TargetSize)) * Extended(SourceSize));
    StartIndex = int(p);
    StartWeight = double(1.0L - (Extended(p) - Extended(StartIndex)));
    const double q = double((Extended(Index + 1) / Extended(TargetSize)) * Extended(SourceSize));
    if (q == std::trunc(q)) {
        EndIndex = int(q) - 1;
        EndWeight = 1.0;
    } else {
        EndIndex = int(q);
        EndWeight = double(Extended(q) - Extended(EndIndex));
    }
    if (StartIndex == EndIndex) {
        StartWeight = double(Extended(StartWeight) + Extended(EndWeight) - 1.0L);
        EndWeight = StartWeight;
    }
}

namespace {

    using resample::Axis;
    using resample::makePlan;
    using resample::Method;
    using resample::Plan;
    using resample::SpanEnds;
    using resample::spanOf;

    // The source's rows as 32-bit pixels (blue, green, red, a fourth byte the
    // kernels carry along and never use): its stored rows themselves when they
    // are 32-bit; otherwise each row converted when asked for, into a buffer of
    // the calling thread, so that no converted copy of the picture is made.
    class SourceRows {
    public:
        explicit SourceRows(const TBitmap& bitmap)
            : bitmap_(bitmap)
            , format_(bitmap.storedFormat())
            , palette_(stored::paletteOf(bitmap))
            , opacity_(bitmap.HasOpacity())
        {
        }

        // A buffer for row(); empty when rows are read in place.
        std::vector<std::uint32_t> rowBuffer() const
        {
            return std::vector<std::uint32_t>(format_ == pf32bit ? 0 : std::size_t(bitmap_.Width()));
        }

        const std::uint8_t* row(int y, std::vector<std::uint32_t>& buffer) const
        {
            const std::uint8_t* row = bitmap_.ScanLineRead(y);
            if (format_ == pf32bit)
                return row;
            stored::rowToWords(format_, row, bitmap_.Width(), palette_, buffer.data());
            return reinterpret_cast<const std::uint8_t*>(buffer.data());
        }

        const std::uint8_t* storedRow(int y) const { return bitmap_.ScanLineRead(y); }

        // Premultiplied colour and opacity are all four bytes of a row.
        bool opacity() const { return opacity_; }

        // Colour word of pixel x of a stored row (with the opacity, if any).
        std::uint32_t colorIn(const std::uint8_t* row, int x) const
        {
            if (opacity_) {
                std::uint32_t v;
                std::memcpy(&v, row + 4 * std::size_t(x), 4);
                return v;
            }
            if (format_ == pf32bit)
                return stored::colorAt<pf32bit>(row, x, palette_);
            return stored::withStoredFormat(format_,
                [&](auto f) -> std::uint32_t { return stored::colorAt<decltype(f)::value>(row, x, palette_); });
        }

    private:
        const TBitmap& bitmap_;
        TPixelFormat format_;
        stored::Palette palette_;
        bool opacity_;
    };

    // The defining per-pixel procedure, for one target pixel; with opacity the
    // fourth byte is averaged in the same way as the colour bytes.
    void literalPixel(const SourceRows& source, const SpanEnds& rows, const SpanEnds& columns, std::uint8_t* out)
    {
        using Extended = long double;
        const int channels = source.opacity() ? 4 : 3;
        double sum[4] = { 0, 0, 0, 0 };
        double weights = 0;
        const int lastRow = rows.start + rows.count - 1;
        const int lastColumn = columns.start + columns.count - 1;
        for (int r = rows.start; r <= lastRow; ++r) {
            const std::uint8_t* row = source.storedRow(r);
            const double wy = r == rows.start ? rows.realFirst : r == lastRow ? rows.realLast : 1.0;
            for (int c = columns.start; c <= lastColumn; ++c) {
                const double wx = c == columns.start ? columns.realFirst : c == lastColumn ? columns.realLast : 1.0;
                const std::uint32_t color = source.colorIn(row, c);
                for (int k = 0; k < channels; ++k)
                    sum[k] = double(Extended(sum[k]) + (Extended((color >> (8 * k)) & 0xFF) * wx) * wy);
                weights = double(Extended(weights) + Extended(wx) * wy);
            }
        }
        for (int k = 0; k < channels; ++k)
            out[k] = std::uint8_t(int(rintl(Extended(sum[k]) / Extended(weights))));
        if (channels == 3)
            out[3] = 0;
    }

    void gatherRow(const std::uint8_t* row, const std::vector<SpanEnds>& columns, bool opacity, std::uint8_t* out)
    {
        const std::uint32_t kept = opacity ? 0xFFFFFFFFu : 0x00FFFFFFu;
        for (std::size_t x = 0; x < columns.size(); ++x) {
            std::uint32_t v;
            std::memcpy(&v, row + 4 * std::size_t(columns[x].start), 4);
            v &= kept;
            std::memcpy(out + 4 * x, &v, 4);
        }
    }

    template <typename Acc>
    void resampleRowsInteger(const Plan& plan, const SourceRows& source, TBitmap& target, int y0, int y1)
    {
        std::vector<std::uint32_t> converted = source.rowBuffer();
        const resample::Kernels& k = resample::kernels();
        const int width = plan.x.target;
        const std::size_t lanes = 4 * std::size_t(width);
        std::vector<std::uint32_t> scratch(lanes), kept(lanes);
        std::vector<Acc> acc(lanes);
        int keptRow = -1; // source row whose horizontal sums are in `kept`
        int copiedRow = -1; // source row that the previous target row copies
        const std::uint8_t* previous = nullptr;
        const auto whole = std::uint32_t(plan.x.targetUnits);
        const auto wholeRow = std::uint32_t(plan.y.targetUnits);
        RowReport report;
        for (int y = y0; y < y1; ++y, report.row()) {
            const SpanEnds rows = spanOf(plan.y, y);
            std::uint8_t* out = target.ScanLine(y);
            if (rows.count == 1 && plan.x.allSingle) {
                // Every target pixel lies inside one source pixel: its colour, exactly.
                if (previous && copiedRow == rows.start)
                    std::memcpy(out, previous, 4 * std::size_t(width));
                else
                    gatherRow(source.row(rows.start, converted), plan.columns, source.opacity(), out);
                copiedRow = rows.start;
                previous = out;
                continue;
            }
            previous = nullptr;
            const int last = rows.start + rows.count - 1;
            for (int j = rows.start; j <= last; ++j) {
                const std::uint32_t* sums;
                if (j == keptRow) {
                    sums = kept.data();
                } else {
                    k.horizontal(source.row(j, converted), plan.columns.data(), width, whole, scratch.data());
                    if (j == last) {
                        // The next target row starts on this source row.
                        std::swap(scratch, kept);
                        keptRow = j;
                        sums = kept.data();
                    } else {
                        sums = scratch.data();
                    }
                }
                const std::uint32_t w = j == rows.start ? rows.weightFirst : j == last ? rows.weightLast : wholeRow;
                if constexpr (std::is_same_v<Acc, double>)
                    k.accumulate64(acc.data(), sums, double(w), lanes, j == rows.start);
                else
                    k.accumulate32(acc.data(), sums, w, lanes, j == rows.start);
            }
            bool near;
            if constexpr (std::is_same_v<Acc, double>)
                near = k.finish64(acc.data(), std::size_t(width), plan.inverse, plan.limit, out, source.opacity());
            else
                near = k.finish32(acc.data(), std::size_t(width), plan.inverse, plan.limit, out, source.opacity());
            if (near)
                resample::settleNearHalves(plan, acc.data(), plan.columns.size(), source.opacity() ? 4 : 3, out,
                    [&](std::size_t x, std::uint8_t* pixel) { literalPixel(source, rows, plan.columns[x], pixel); });
        }
        report.flush();
    }

    void resampleRowsHalve(const Plan& plan, const SourceRows& source, TBitmap& target, int y0, int y1)
    {
        const resample::Kernels& k = resample::kernels();
        std::vector<std::uint32_t> first = source.rowBuffer(), second = source.rowBuffer();
        RowReport report;
        for (int y = y0; y < y1; ++y, report.row())
            k.halve(source.row(2 * y, first), source.row(2 * y + 1, second), target.ScanLine(y), plan.x.target,
                source.opacity());
        report.flush();
    }

    void resampleRowsLiteral(const Plan& plan, const SourceRows& source, TBitmap& target, int y0, int y1)
    {
        RowReport report;
        for (int y = y0; y < y1; ++y, report.row()) {
            const SpanEnds rows = spanOf(plan.y, y);
            std::uint8_t* out = target.ScanLine(y);
            for (std::size_t x = 0; x < plan.columns.size(); ++x)
                literalPixel(source, rows, plan.columns[x], out + 4 * x);
        }
        report.flush();
    }

    // True when the bitmap has 32-bit rows whose fourth bytes are all 0 (and so
    // whose bytes are exactly those a same-size resampling writes).
    bool fourthBytesClear(const TBitmap& bitmap)
    {
        if (bitmap.storedFormat() != pf32bit || !bitmap.HasPixels())
            return false;
        for (int y = 0; y < bitmap.Height(); ++y) {
            const std::uint8_t* row = bitmap.ScanLineRead(y);
            std::uint32_t any = 0;
            for (int x = 0; x < bitmap.Width(); ++x)
                any |= row[4 * x + 3];
            if (any)
                return false;
        }
        return true;
    }

    // Work worth one thread: this many source plus target pixels.
    constexpr double kCostPerPart = 1 << 18;

} // namespace

void ResampleBitmap(TBitmap& Source, TBitmap& Target)
{
    Source.SetPixelFormat(pf32bit);
    ResampleBitmapAsStored(Source, Target);
}

void ResampleBitmapAsStored(const TBitmap& Source, TBitmap& Target)
{
    Target.SetPixelFormat(pf32bit);
    const int targetWidth = Target.Width(), targetHeight = Target.Height();
    if (targetWidth == 0 || targetHeight == 0)
        return;
    const int sourceWidth = Source.Width(), sourceHeight = Source.Height();
    if (sourceWidth == 0 || sourceHeight == 0)
        throw EInvalidOp(kInvalidFloatingPointOperation, "resampling a source without pixels: weight sum 0 / 0");

    const bool opacity = Source.HasOpacity();
    if (sourceWidth == targetWidth && sourceHeight == targetHeight && (opacity || fourthBytesClear(Source))) {
        // Every span is one source pixel of weight 1: the result is the source's
        // bytes, which the target shares instead of copying them.
        const bool transparent = Target.Transparent();
        const TColor transparentColor = Target.TransparentColor();
        Target.Assign(&Source);
        Target.SetPixelFormat(pf32bit);
        Target.SetTransparent(transparent);
        Target.SetTransparentColor(transparentColor);
        Target.SetAlphaFormat(opacity ? afDefined : afIgnored);
        return;
    }
    Target.SetAlphaFormat(opacity ? afDefined : afIgnored);

    const Plan plan = makePlan(sourceWidth, sourceHeight, targetWidth, targetHeight);
    // A target sharing its storage gets its private copy here, before the
    // workers start; and the source's rows stay alive if it is the same bitmap.
    const TBitmap kept(Source);
    Target.ScanLine(0);
    const SourceRows source(kept);
    const double cost = double(sourceWidth) * sourceHeight + double(targetWidth) * targetHeight
        + (plan.method == Method::Literal ? 1e9 : 0);
    progressStage(targetHeight);
    parallelRows(targetHeight, partsForCost(cost, kCostPerPart, targetHeight), [&](int y0, int y1) {
        switch (plan.method) {
        case Method::Halve:
            resampleRowsHalve(plan, source, Target, y0, y1);
            break;
        case Method::Integer32:
            resampleRowsInteger<std::uint32_t>(plan, source, Target, y0, y1);
            break;
        case Method::Integer64:
            resampleRowsInteger<double>(plan, source, Target, y0, y1);
            break;
        case Method::Literal:
            resampleRowsLiteral(plan, source, Target, y0, y1);
            break;
        }
    });
}

} // namespace quill
