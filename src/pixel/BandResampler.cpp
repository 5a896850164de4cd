#include "BandResampler.h"

#include "Progress.h"
#include "ResamplePlan.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

// The rows of a target row's span are fetched as the row is made. A source row
// that is the last of one span and the first of the next is pulled once: its
// horizontal sums are kept for the next row, as the whole-picture resampler
// keeps them. Source rows themselves are kept only where the near-half lanes
// may need the defining procedure over them (a plan without exact ties); then
// the band holds the longest span, otherwise one row (two for the halving).

namespace quill {

using resample::Method;
using resample::Plan;
using resample::SpanEnds;

struct BandResampler::Planned {
    Plan plan;
    bool streams = false;
    int bandRows = 0;
};

namespace {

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
        Band(const BandResampler::Pull& pull, std::uint8_t* storage, int rows, std::size_t rowBytes)
            : pull_(pull)
            , storage_(storage)
            , rows_(rows)
            , rowBytes_(rowBytes)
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
        int next_ = 0;
    };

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

    // The lanes of one finished row that lie near a half, settled as the
    // whole-picture resampler settles them.
    template <typename Acc>
    void settleNearHalves(const Plan& plan, Band& band, const SpanEnds& rows, const Acc* acc, std::uint8_t* out)
    {
        for (std::size_t x = 0; x < plan.columns.size(); ++x) {
            for (int c = 0; c < 3; ++c) {
                const double v = double(acc[4 * x + c]);
                const double m = v * plan.inverse;
                if (!(std::fabs(m - std::rint(m)) >= plan.limit))
                    continue;
                if (!plan.exactTies) {
                    resample::definingPixel(
                        [&](int r) { return band.row(r); }, colorOf, rows, plan.columns[x], out + 4 * x);
                    break;
                }
                const std::uint64_t whole = std::uint64_t(v);
                const std::uint64_t q = whole / plan.denominator, r = whole % plan.denominator;
                const std::uint64_t twice = 2 * r;
                const std::uint64_t value = twice < plan.denominator ? q
                    : twice > plan.denominator                       ? q + 1
                                                                     : q + (q & 1);
                out[4 * x + c] = std::uint8_t(value);
            }
        }
    }

    template <typename Acc>
    void runInteger(const Plan& plan, Band& band, Buffers& buffers, const BandResampler::TargetRow& targetRow)
    {
        const resample::Kernels& k = resample::kernels();
        const int width = plan.x.target;
        const std::size_t lanes = 4 * std::size_t(width);
        sized(buffers.scratch, lanes);
        sized(buffers.kept, lanes);
        Acc* acc;
        if constexpr (std::is_same_v<Acc, double>)
            acc = sized(buffers.acc64, lanes);
        else
            acc = sized(buffers.acc32, lanes);
        int keptRow = -1; // source row whose horizontal sums are in `kept`
        int copiedRow = -1; // source row that the previous target row copies
        const std::uint8_t* previous = nullptr;
        const auto whole = std::uint32_t(plan.x.targetUnits);
        const auto wholeRow = std::uint32_t(plan.y.targetUnits);
        RowReport report;
        for (int y = 0; y < plan.y.target; ++y, report.row()) {
            const SpanEnds rows = resample::spanOf(plan.y, y);
            std::uint8_t* out = targetRow(y);
            if (rows.count == 1 && plan.x.allSingle) {
                // Every target pixel lies inside one source pixel: its colour, exactly.
                if (previous && copiedRow == rows.start)
                    std::memcpy(out, previous, lanes);
                else
                    gatherRow(band.row(rows.start), plan.columns, out);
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
                    k.horizontal(band.row(j), plan.columns.data(), width, whole, buffers.scratch.data());
                    if (j == last) {
                        // The next target row starts on this source row.
                        std::swap(buffers.scratch, buffers.kept);
                        keptRow = j;
                        sums = buffers.kept.data();
                    } else {
                        sums = buffers.scratch.data();
                    }
                }
                const std::uint32_t w = j == rows.start ? rows.weightFirst : j == last ? rows.weightLast : wholeRow;
                if constexpr (std::is_same_v<Acc, double>)
                    k.accumulate64(acc, sums, double(w), lanes, j == rows.start);
                else
                    k.accumulate32(acc, sums, w, lanes, j == rows.start);
            }
            bool near;
            if constexpr (std::is_same_v<Acc, double>)
                near = k.finish64(acc, std::size_t(width), plan.inverse, plan.limit, out);
            else
                near = k.finish32(acc, std::size_t(width), plan.inverse, plan.limit, out);
            if (near)
                settleNearHalves(plan, band, rows, acc, out);
        }
        report.flush();
    }

    void runHalve(const Plan& plan, Band& band, const BandResampler::TargetRow& targetRow)
    {
        const resample::Kernels& k = resample::kernels();
        RowReport report;
        for (int y = 0; y < plan.y.target; ++y, report.row()) {
            const std::uint8_t* first = band.row(2 * y);
            const std::uint8_t* second = band.row(2 * y + 1);
            k.halve(first, second, targetRow(y), plan.x.target);
        }
        report.flush();
    }

} // namespace

BandResampler::BandResampler(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight)
{
    auto planned = std::make_unique<Planned>();
    if (sourceWidth > 0 && sourceHeight > 0 && targetWidth > 0 && targetHeight > 0) {
        planned->plan = resample::makePlan(sourceWidth, sourceHeight, targetWidth, targetHeight);
        const Plan& plan = planned->plan;
        planned->streams = plan.method != Method::Literal;
        if (plan.method == Method::Halve)
            planned->bandRows = 2;
        else if (plan.exactTies)
            planned->bandRows = 1;
        else
            planned->bandRows = plan.y.maxTaps;
    }
    planned_ = std::move(planned);
}

BandResampler::~BandResampler() = default;

bool BandResampler::streams() const { return planned_->streams; }

int BandResampler::bandRows() const { return planned_->bandRows; }

void BandResampler::run(const Pull& pull, const TargetRow& targetRow) const
{
    const Plan& plan = planned_->plan;
    Buffers& buffers = threadBuffers();
    const std::size_t rowBytes = 4 * std::size_t(plan.x.source);
    Band band(pull, sized(buffers.band, rowBytes * std::size_t(planned_->bandRows)), planned_->bandRows, rowBytes);
    progressStage(plan.y.target);
    switch (plan.method) {
    case Method::Halve:
        runHalve(plan, band, targetRow);
        break;
    case Method::Integer32:
        runInteger<std::uint32_t>(plan, band, buffers, targetRow);
        break;
    case Method::Integer64:
        runInteger<double>(plan, band, buffers, targetRow);
        break;
    case Method::Literal:
        break;
    }
}

} // namespace quill
