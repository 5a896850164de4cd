#include "BandResampler.h"

#include "KernelSets.h"
#include "Progress.h"
#include "ResamplePlan.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

#if defined(QUILL_KERNELS_X86)
#include <immintrin.h>
#define QUILL_AVX2 __attribute__((target("avx2")))
#endif

// The rows of a target row's span are fetched as the row is made. A source row
// that is the last of one span and the first of the next is pulled once: its
// horizontal sums are kept for the next row, as the whole-picture resampler
// keeps them. Source rows themselves are kept only where the near-half lanes
// may need the defining procedure over them (a plan without exact ties); then
// the band holds the longest span, otherwise one row (two for the halving).
//
// Four taps. When no column span is longer than four source pixels (a photo
// fitted to a screen: 2 to 4 a span) and every weight fits 15 bits, the
// horizontal sums of a row are taken with AVX2 as four-tap dot products of
// 16-bit samples and weights (the taps past a span's end weigh 0; a band row
// has room to read past its last pixel). The sums are exact integers either
// way, so they are those of the resampler's own horizontal kernel, which runs
// otherwise.
//
// Stored axes. The plan is the upright picture's. Each stored axis is one of
// its axes, read forwards or backwards: a stored index i' is upright index i'
// or T - 1 - i', and a backward span is the forward one mirrored (its first
// and last weights swapped), which holds the same source pixels with the same
// exact weights. So every stored target pixel's integer sum is that of its
// upright pixel.

namespace quill {

using resample::Method;
using resample::Plan;
using resample::SpanEnds;

namespace {

    // Upright (x, y) of a w x h upright picture stands at stored
    // (x0 + xx x + xy y, y0 + yx x + yy y) of its w' x h' stored form; the
    // coefficients as uprightBitmap's, per orientation.
    struct Turn {
        int xx = 1, xy = 0, yx = 0, yy = 1;
        bool swapped() const { return xy != 0; }
    };

    Turn turnOf(int orientation)
    {
        switch (orientation) {
        case 2:
            return { -1, 0, 0, 1 };
        case 3:
            return { -1, 0, 0, -1 };
        case 4:
            return { 1, 0, 0, -1 };
        case 5:
            return { 0, 1, 1, 0 };
        case 6:
            return { 0, 1, -1, 0 };
        case 7:
            return { 0, -1, -1, 0 };
        case 8:
            return { 0, -1, 1, 0 };
        default:
            return {};
        }
    }

    SpanEnds mirrored(const SpanEnds& s, int sourceSize)
    {
        SpanEnds m = s;
        m.start = sourceSize - s.start - s.count;
        std::swap(m.weightFirst, m.weightLast);
        std::swap(m.realFirst, m.realLast);
        return m;
    }

    // The spans of one stored axis, from the upright axis it is, in stored order.
    std::vector<SpanEnds> storedSpans(const std::vector<SpanEnds>& upright, int sourceSize, bool backwards)
    {
        std::vector<SpanEnds> spans(upright.size());
        for (std::size_t i = 0; i < upright.size(); ++i)
            spans[i] = backwards ? mirrored(upright[upright.size() - 1 - i], sourceSize) : upright[i];
        return spans;
    }

} // namespace

namespace {

    // Per stored column its first source column and the weights of its four
    // taps (past the span's end 0), or nothing when some span does not fit
    // them. Compact, so that a row's tables stay in the first-level cache.
    struct FourTaps {
        std::vector<std::int32_t> starts;
        std::vector<std::int16_t> weights; // four a column
    };

    FourTaps fourTapWeights(const std::vector<SpanEnds>& columns, std::uint32_t whole)
    {
        constexpr std::uint32_t kMost = 32767;
        FourTaps taps;
        taps.starts.reserve(columns.size());
        taps.weights.reserve(4 * columns.size());
        for (const SpanEnds& s : columns) {
            if (s.count > 4 || s.weightFirst > kMost || s.weightLast > kMost || (s.count > 2 && whole > kMost))
                return {};
            taps.starts.push_back(s.start);
            for (int k = 0; k < 4; ++k) {
                const std::uint32_t w = k >= s.count ? 0
                    : k == 0                         ? s.weightFirst
                    : k == s.count - 1               ? s.weightLast
                                                     : whole;
                taps.weights.push_back(std::int16_t(w));
            }
        }
        return taps;
    }

} // namespace

struct BandResampler::Planned {
    Plan plan;
    Turn turn;
    bool streams = false;
    int bandRows = 0;
    int storedSourceWidth = 0, storedSourceHeight = 0;
    // Spans of the upright rows (the plan keeps its columns').
    std::vector<SpanEnds> uprightRows;
    // Spans of the stored columns and rows, and their axes' exact units.
    std::vector<SpanEnds> columns, rows;
    std::uint32_t columnWhole = 0, rowWhole = 0;
    bool columnsSingle = false; // every stored column span is one source column
    // The four-tap tables; empty when some span has more than four taps or a
    // weight beyond 15 bits.
    FourTaps fourTaps;
};

namespace {

    // Bytes a band row may be read past its last pixel.
    constexpr std::size_t kRowSlack = 16;

    // A worker's buffers, kept from one run to the next: they only grow, so a
    // batch of photos of one camera touches their pages once.
    struct Buffers {
        std::vector<std::uint8_t> band; // bandRows source rows
        std::vector<std::uint32_t> scratch, kept; // horizontal sums of a source row
        std::vector<std::uint32_t> acc32;
        std::vector<double> acc64;
    };

    Buffers& threadBuffers()
    {
        thread_local Buffers buffers;
        return buffers;
    }

    template <typename T> T* sized(std::vector<T>& v, std::size_t n)
    {
        if (v.size() < n)
            v.resize(n);
        return v.data();
    }

    // The source rows of the band: row j sits in slot j % rows. Rows come
    // from pull in order, each exactly once.
    class Band {
    public:
        Band(const BandResampler::Pull& pull, std::uint8_t* storage, int rows, std::size_t rowBytes, int first)
            : pull_(pull)
            , storage_(storage)
            , rows_(rows)
            , rowBytes_(rowBytes)
            , next_(first)
        {
        }

        // Source row j, pulling the rows before it that are not in yet.
        const std::uint8_t* row(int j)
        {
            while (next_ <= j) {
                std::uint8_t* slot = slotOf(next_);
                pull_(&slot, 1);
                ++next_;
            }
            return slotOf(j);
        }

    private:
        std::uint8_t* slotOf(int j) const { return storage_ + std::size_t(j % rows_) * rowBytes_; }

        const BandResampler::Pull& pull_;
        std::uint8_t* storage_;
        int rows_;
        std::size_t rowBytes_;
        int next_; // the next row pull gives
    };

#if defined(QUILL_KERNELS_X86)
    // Lanes of each stored column: the four-tap dot products of its span.
    QUILL_AVX2 void horizontalFourTapsAvx2(const std::uint8_t* row, const std::int32_t* starts,
        const std::int16_t* weights, int width, std::uint32_t* lanes)
    {
        // Bytes B G R X of pixels k and k + 1 side by side, for pairs of taps.
        const __m128i pairs = _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
        // Weights of taps 0 and 1 beside each channel's pair, then of taps 2 and 3.
        const __m256i spread = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
        for (int x = 0; x < width; ++x) {
            const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * std::size_t(starts[x])));
            const __m256i samples = _mm256_cvtepu8_epi16(_mm_shuffle_epi8(pixels, pairs));
            const __m256i w = _mm256_permutevar8x32_epi32(
                _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(weights + 4 * std::size_t(x)))),
                spread);
            const __m256i products = _mm256_madd_epi16(samples, w);
            const __m128i sums = _mm_add_epi32(_mm256_castsi256_si128(products), _mm256_extracti128_si256(products, 1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes + 4 * std::size_t(x)), sums);
        }
    }
#endif

    // Bytes after a band's last row that the four-tap kernel may load.
    constexpr std::size_t kFourTapSlack = 16;

    // The horizontal sums of one stored source row.
    void horizontalSums(const BandResampler::Planned& p, const std::uint8_t* row, std::uint32_t* lanes)
    {
#if defined(QUILL_KERNELS_X86)
        if (!p.fourTaps.starts.empty() && activeKernelSet() == KernelSet::Avx2) {
            horizontalFourTapsAvx2(
                row, p.fourTaps.starts.data(), p.fourTaps.weights.data(), int(p.columns.size()), lanes);
            return;
        }
#endif
        resample::kernels().horizontal(row, p.columns.data(), int(p.columns.size()), p.columnWhole, lanes);
    }

    std::uint32_t colorOf(const std::uint8_t* row, int x)
    {
        std::uint32_t v;
        std::memcpy(&v, row + 4 * std::size_t(x), 4);
        return v & 0x00FFFFFFu;
    }

    void gatherRow(const std::uint8_t* row, const std::vector<SpanEnds>& columns, std::uint8_t* out)
    {
        for (std::size_t x = 0; x < columns.size(); ++x) {
            const std::uint32_t v = colorOf(row, columns[x].start);
            std::memcpy(out + 4 * x, &v, 4);
        }
    }

    // Stored target pixel (X, Y) by the defining procedure over the upright
    // picture: its upright spans, its source pixels read where they are stored.
    void definingStoredPixel(const BandResampler::Planned& p, Band& band, int X, int Y, std::uint8_t* out)
    {
        const Turn& t = p.turn;
        const int tw = p.plan.x.target, th = p.plan.y.target;
        // The upright target pixel: stored X runs along upright x (or y), forwards or backwards.
        int x, y;
        if (!t.swapped()) {
            x = t.xx > 0 ? X : tw - 1 - X;
            y = t.yy > 0 ? Y : th - 1 - Y;
        } else {
            y = t.xy > 0 ? X : th - 1 - X;
            x = t.yx > 0 ? Y : tw - 1 - Y;
        }
        const int sw = p.plan.x.source, sh = p.plan.y.source; // the upright source
        resample::definingPixel(
            [&](int r, int c) {
                // Upright source pixel (c, r) as stored.
                const int sx = (t.xx > 0 ? c : t.xx < 0 ? sw - 1 - c : 0) + (t.xy > 0 ? r : t.xy < 0 ? sh - 1 - r : 0);
                const int sy = (t.yx > 0 ? c : t.yx < 0 ? sw - 1 - c : 0) + (t.yy > 0 ? r : t.yy < 0 ? sh - 1 - r : 0);
                return colorOf(band.row(sy), sx);
            },
            p.uprightRows[std::size_t(y)], p.plan.columns[std::size_t(x)], out);
    }

    // `keptRow` is the source row whose horizontal sums `buffers.kept` holds
    // (-1: none), carried from one call to the next when the rows are made a
    // few at a time.
    template <typename Acc>
    void runInteger(const BandResampler::Planned& p, Band& band, Buffers& buffers,
        const BandResampler::TargetRow& targetRow, int firstRow, int endRow, int& keptRow, bool reported)
    {
        const Plan& plan = p.plan;
        const resample::Kernels& k = resample::kernels();
        const int width = int(p.columns.size());
        const std::size_t lanes = 4 * std::size_t(width);
        sized(buffers.scratch, lanes);
        sized(buffers.kept, lanes);
        Acc* acc;
        if constexpr (std::is_same_v<Acc, double>)
            acc = sized(buffers.acc64, lanes);
        else
            acc = sized(buffers.acc32, lanes);
        int copiedRow = -1; // source row that the previous target row copies
        const std::uint8_t* previous = nullptr;
        RowReport report;
        for (int y = firstRow; y < endRow; ++y, reported ? report.row() : void()) {
            const SpanEnds& rows = p.rows[std::size_t(y)];
            std::uint8_t* out = targetRow(y);
            if (rows.count == 1 && p.columnsSingle) {
                // Every target pixel lies inside one source pixel: its colour, exactly.
                if (previous && copiedRow == rows.start)
                    std::memcpy(out, previous, lanes);
                else
                    gatherRow(band.row(rows.start), p.columns, out);
                copiedRow = rows.start;
                previous = out;
                continue;
            }
            previous = nullptr;
            const int last = rows.start + rows.count - 1;
            for (int j = rows.start; j <= last; ++j) {
                const std::uint32_t* sums;
                if (j == keptRow) {
                    sums = buffers.kept.data();
                } else {
                    horizontalSums(p, band.row(j), buffers.scratch.data());
                    if (j == last) {
                        // The next target row starts on this source row.
                        std::swap(buffers.scratch, buffers.kept);
                        keptRow = j;
                        sums = buffers.kept.data();
                    } else {
                        sums = buffers.scratch.data();
                    }
                }
                const std::uint32_t w = j == rows.start ? rows.weightFirst : j == last ? rows.weightLast : p.rowWhole;
                if constexpr (std::is_same_v<Acc, double>)
                    k.accumulate64(acc, sums, double(w), lanes, j == rows.start);
                else
                    k.accumulate32(acc, sums, w, lanes, j == rows.start);
            }
            bool near;
            if constexpr (std::is_same_v<Acc, double>)
                near = k.finish64(acc, std::size_t(width), plan.inverse, plan.limit, out, false);
            else
                near = k.finish32(acc, std::size_t(width), plan.inverse, plan.limit, out, false);
            if (near)
                resample::settleNearHalves(p.plan, acc, p.columns.size(), 3, out,
                    [&](std::size_t x, std::uint8_t* pixel) { definingStoredPixel(p, band, int(x), y, pixel); });
        }
        report.flush();
    }

    // 2 : 1 on both axes, stored or upright alike: each target pixel is the
    // mean of one 2 x 2 block, whatever its order.
    void runHalve(const BandResampler::Planned& p, Band& band, const BandResampler::TargetRow& targetRow, int firstRow,
        int endRow, bool reported)
    {
        const resample::Kernels& k = resample::kernels();
        RowReport report;
        for (int y = firstRow; y < endRow; ++y, reported ? report.row() : void()) {
            const std::uint8_t* first = band.row(2 * y);
            const std::uint8_t* second = band.row(2 * y + 1);
            k.halve(first, second, targetRow(y), int(p.columns.size()), false);
        }
        report.flush();
    }

} // namespace

BandResampler::BandResampler(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight, int orientation)
{
    auto p = std::make_unique<Planned>();
    p->turn = turnOf(orientation);
    const bool swapped = p->turn.swapped();
    const int uprightWidth = swapped ? sourceHeight : sourceWidth;
    const int uprightHeight = swapped ? sourceWidth : sourceHeight;
    p->storedSourceWidth = sourceWidth;
    p->storedSourceHeight = sourceHeight;
    if (sourceWidth > 0 && sourceHeight > 0 && targetWidth > 0 && targetHeight > 0) {
        p->plan = resample::makePlan(uprightWidth, uprightHeight, targetWidth, targetHeight);
        const Plan& plan = p->plan;
        // The horizontal sums run along the stored rows: 255 S' must fit a lane.
        const resample::Axis& across = swapped ? plan.y : plan.x;
        const resample::Axis& down = swapped ? plan.x : plan.y;
        p->streams = plan.method != Method::Literal && 255 * across.sourceUnits < (std::int64_t(1) << 31);
        if (p->streams) {
            p->uprightRows.reserve(std::size_t(targetHeight));
            for (int i = 0; i < targetHeight; ++i)
                p->uprightRows.push_back(resample::spanOf(plan.y, i));
            const Turn& t = p->turn;
            const std::vector<SpanEnds>& acrossSpans = swapped ? p->uprightRows : plan.columns;
            const std::vector<SpanEnds>& downSpans = swapped ? plan.columns : p->uprightRows;
            p->columns = storedSpans(acrossSpans, across.source, (swapped ? t.xy : t.xx) < 0);
            p->rows = storedSpans(downSpans, down.source, (swapped ? t.yx : t.yy) < 0);
            p->columnWhole = std::uint32_t(across.targetUnits);
            p->rowWhole = std::uint32_t(down.targetUnits);
            p->columnsSingle = across.allSingle;
            p->fourTaps = fourTapWeights(p->columns, p->columnWhole);
            if (plan.method == Method::Halve)
                p->bandRows = 2;
            else if (plan.exactTies)
                p->bandRows = 1;
            else
                p->bandRows = down.maxTaps;
        }
    }
    planned_ = std::move(p);
}

BandResampler::~BandResampler() = default;

bool BandResampler::streams() const { return planned_->streams; }

int BandResampler::bandRows() const { return planned_->bandRows; }

int BandResampler::storedTargetWidth() const { return int(planned_->columns.size()); }

int BandResampler::storedTargetHeight() const { return int(planned_->rows.size()); }

int BandResampler::firstSourceRow(int targetRow) const
{
    const Planned& p = *planned_;
    return p.plan.method == Method::Halve ? 2 * targetRow : p.rows[std::size_t(targetRow)].start;
}

void BandResampler::run(const Pull& pull, const TargetRow& targetRow) const
{
    progressStage(std::int64_t(planned_->rows.size()));
    runPart(pull, targetRow, 0, int(planned_->rows.size()));
}

void BandResampler::runPart(const Pull& pull, const TargetRow& targetRow, int firstRow, int endRow) const
{
    if (firstRow >= endRow)
        return;
    Rows rows(*this, pull, firstRow);
    rows.make(targetRow, endRow, true);
}

// A band of source rows and the sums kept between target rows, from one call
// of make to the next.
struct BandResampler::Rows::State {
    State(const Planned& planned, Pull source, int firstRow, int firstSourceRow)
        : p(planned)
        , pull(std::move(source))
        , buffers(threadBuffers())
        , band(pull,
              // The four-tap kernel loads 16 bytes from a span's first pixel: up
              // to 12 bytes past a row's end, which the slack keeps inside the
              // storage.
              sized(buffers.band, 4 * std::size_t(p.storedSourceWidth) * std::size_t(p.bandRows) + kFourTapSlack),
              p.bandRows, 4 * std::size_t(p.storedSourceWidth), firstSourceRow)
        , next(firstRow)
    {
    }

    const Planned& p;
    Pull pull;
    Buffers& buffers;
    Band band;
    int keptRow = -1;
    int next;
};

BandResampler::Rows::Rows(const BandResampler& resampler, Pull pull, int firstRow)
    : state_(
        std::make_unique<State>(*resampler.planned_, std::move(pull), firstRow, resampler.firstSourceRow(firstRow)))
{
}

BandResampler::Rows::~Rows() = default;

void BandResampler::Rows::make(const TargetRow& targetRow, int endRow, bool reported)
{
    State& s = *state_;
    if (s.next >= endRow)
        return;
    switch (s.p.plan.method) {
    case Method::Halve:
        runHalve(s.p, s.band, targetRow, s.next, endRow, reported);
        break;
    case Method::Integer32:
        runInteger<std::uint32_t>(s.p, s.band, s.buffers, targetRow, s.next, endRow, s.keptRow, reported);
        break;
    case Method::Integer64:
        runInteger<double>(s.p, s.band, s.buffers, targetRow, s.next, endRow, s.keptRow, reported);
        break;
    case Method::Literal:
        break;
    }
    s.next = endRow;
}

} // namespace quill
