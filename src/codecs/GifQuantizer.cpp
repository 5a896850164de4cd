#include "GifQuantizer.h"

#include "SaveFormats.h"
#include "pixel/Parallel.h"

#include <algorithm>
#include <cstring>

namespace quill {

namespace {
    constexpr int kDepth = 6;
    constexpr int kLeafKeys = 1 << (3 * kDepth);

    // Octree keys are Morton codes: at each level, from the top bit down, three
    // bits (red, green, blue) pick the child. A node's parent is its key >> 3, and
    // the children of one node are adjacent in key order.
    struct Node {
        std::uint32_t key = 0;
        int depth = kDepth;
        std::uint64_t count = 0;
        std::uint64_t sumRed = 0, sumGreen = 0, sumBlue = 0;
        int children = 0;
    };

    constexpr std::uint32_t spreadBits(std::uint32_t v)
    {
        std::uint32_t out = 0;
        for (int i = 0; i < kDepth; ++i)
            out |= ((v >> i) & 1u) << (3 * i);
        return out;
    }

    struct SpreadTable {
        std::uint32_t r[256], g[256], b[256];
        constexpr SpreadTable()
            : r()
            , g()
            , b()
        {
            for (std::uint32_t v = 0; v < 256; ++v) {
                r[v] = spreadBits(v >> 2) << 2;
                g[v] = spreadBits(v >> 2) << 1;
                b[v] = spreadBits(v >> 2);
            }
        }
    };
    constexpr SpreadTable kSpread;

    std::uint32_t parentKey(std::uint32_t key) { return key >> 3; }

    // The node's key widened to depth 6, for ordering leaves of different depths.
    std::uint32_t placeKey(const Node& n) { return n.key << (3 * (kDepth - n.depth)); }

    std::uint32_t unspreadBits(std::uint32_t v)
    {
        std::uint32_t out = 0;
        for (int i = 0; i < kDepth; ++i)
            out |= ((v >> (3 * i)) & 1u) << i;
        return out;
    }

    // Per leaf key: the pixel count and, per channel, the sum of the 2 low bits
    // that the key leaves out (the top 6 bits are the key's own). 16 bytes a key
    // keep the table small; the sums fit in 32 bits for any bitmap size allowed.
    struct Histogram {
        std::vector<std::uint32_t> cells = std::vector<std::uint32_t>(4 * std::size_t(kLeafKeys));
        void add(const std::uint8_t* bgrx, int width)
        {
            std::uint32_t* c = cells.data();
            for (int x = 0; x < width; ++x, bgrx += 4) {
                std::uint32_t b = bgrx[0], g = bgrx[1], r = bgrx[2];
                std::uint32_t* cell = c + 4 * std::size_t(kSpread.r[r] | kSpread.g[g] | kSpread.b[b]);
                cell[0] += 1;
                cell[1] += r & 3;
                cell[2] += g & 3;
                cell[3] += b & 3;
            }
        }
    };

    // Pixels worth a histogram of their own (4 MiB to clear and to merge), and
    // the most histograms counted side by side.
    constexpr double kPixelsPerHistogram = 500'000;
    constexpr int kMaxHistograms = 4;
}

std::vector<RgbColor> buildOctreePalette(const PixelRows& rows, int maxColors)
{
    const int w = rows.width(), h = rows.height();
    // Large pictures are counted in bands side by side, one histogram each; the
    // counts are exact, so the split changes nothing in the result.
    const int parts = partsForCost(double(w) * h, kPixelsPerHistogram, std::max(1, std::min(h, kMaxHistograms)));
    std::vector<Histogram> histograms(static_cast<std::size_t>(parts));
    parallelParts(parts, [&](int part) {
        Histogram& histogram = histograms[std::size_t(part)];
        const int end = int(std::int64_t(h) * (part + 1) / parts);
        for (int y = int(std::int64_t(h) * part / parts); y < end; ++y)
            histogram.add(rows.row(y), w);
    });

    std::vector<Node> leaves;
    for (std::uint32_t key = 0; key < std::uint32_t(kLeafKeys); ++key) {
        std::uint64_t n = 0;
        std::uint64_t low[3] = { 0, 0, 0 };
        for (const Histogram& histogram : histograms) {
            const std::uint32_t* a = &histogram.cells[4 * std::size_t(key)];
            n += a[0];
            low[0] += a[1];
            low[1] += a[2];
            low[2] += a[3];
        }
        if (n == 0)
            continue;
        Node leaf;
        leaf.key = key;
        leaf.count = n;
        leaf.sumRed = n * (unspreadBits(key >> 2) << 2) + low[0];
        leaf.sumGreen = n * (unspreadBits(key >> 1) << 2) + low[1];
        leaf.sumBlue = n * (unspreadBits(key) << 2) + low[2];
        leaves.push_back(leaf);
    }

    // Reduce level by level from the deepest. All leaves are at depth d + 1 when
    // level d is reduced, since a level is left only once all its nodes are merged.
    std::size_t leafCount = leaves.size();
    for (int d = kDepth - 1; d >= 0 && leafCount > std::size_t(maxColors); --d) {
        std::vector<Node> parents;
        parents.reserve(leaves.size());
        // Leaves are in key order, so siblings are adjacent.
        for (const Node& leaf : leaves) {
            std::uint32_t pk = parentKey(leaf.key);
            if (parents.empty() || parents.back().key != pk) {
                Node p;
                p.key = pk;
                p.depth = d;
                parents.push_back(p);
            }
            Node& p = parents.back();
            p.count += leaf.count;
            p.sumRed += leaf.sumRed;
            p.sumGreen += leaf.sumGreen;
            p.sumBlue += leaf.sumBlue;
            ++p.children;
        }
        std::vector<std::size_t> order(parents.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::stable_sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return parents[a].count < parents[b].count; });
        std::vector<bool> merged(parents.size(), false);
        for (std::size_t i : order) {
            if (leafCount <= std::size_t(maxColors))
                break;
            merged[i] = true;
            leafCount -= std::size_t(parents[i].children - 1);
        }
        std::vector<Node> next;
        next.reserve(leafCount);
        std::size_t child = 0;
        for (std::size_t i = 0; i < parents.size(); ++i) {
            if (merged[i]) {
                next.push_back(parents[i]);
                child += std::size_t(parents[i].children);
            } else {
                for (int c = 0; c < parents[i].children; ++c)
                    next.push_back(leaves[child++]);
            }
        }
        leaves = std::move(next);
    }

    std::sort(leaves.begin(), leaves.end(), [](const Node& a, const Node& b) { return placeKey(a) < placeKey(b); });
    std::vector<RgbColor> palette;
    palette.reserve(leaves.size());
    for (const Node& n : leaves)
        palette.push_back({ std::uint8_t(n.sumRed / n.count), std::uint8_t(n.sumGreen / n.count),
            std::uint8_t(n.sumBlue / n.count) });
    return palette;
}

// ---------------------------------------------------------------------------

NearestColor::NearestColor(const std::vector<RgbColor>& palette)
    : size_(std::min<std::size_t>(palette.size(), 256))
    , cells_(std::size_t(1) << (3 * kCellBits))
{
    for (std::size_t i = 0; i < size_; ++i) {
        r_[i] = palette[i].red;
        g_[i] = palette[i].green;
        b_[i] = palette[i].blue;
    }
}

// The colours that can be nearest to some point of the cell: any colour whose
// nearest possible distance to the cell is no more than the smallest farthest
// distance of any colour. The true nearest colour of a point p satisfies
// d(p, nearest) <= d(p, c) <= farthest(c) for every c, so it is never dropped, and
// neither are colours tied with it.
NearestColor::Cell NearestColor::buildCell(int cell)
{
    constexpr int kCellsPerAxis = 1 << kCellBits;
    constexpr int kCellSize = 1 << kCellShift;
    const int lo[3] = { (cell >> (2 * kCellBits)) * kCellSize, ((cell >> kCellBits) & (kCellsPerAxis - 1)) * kCellSize,
        (cell & (kCellsPerAxis - 1)) * kCellSize };
    std::int32_t nearestD[256];
    std::int32_t bound = INT32_MAX;
    for (std::size_t i = 0; i < size_; ++i) {
        const std::int32_t v[3] = { r_[i], g_[i], b_[i] };
        std::int32_t dmin = 0, dmax = 0;
        for (int c = 0; c < 3; ++c) {
            const std::int32_t a = lo[c], z = lo[c] + kCellSize - 1;
            std::int32_t under = v[c] < a ? a - v[c] : (v[c] > z ? v[c] - z : 0);
            std::int32_t over = std::max(v[c] - a, z - v[c]);
            dmin += under * under;
            dmax += over * over;
        }
        nearestD[i] = dmin;
        bound = std::min(bound, dmax);
    }
    Cell result;
    result.start = std::uint32_t(pool_.size());
    for (std::size_t i = 0; i < size_; ++i)
        if (nearestD[i] <= bound)
            pool_.push_back(std::uint8_t(i));
    result.count = std::uint32_t(pool_.size()) - result.start;
    cells_[std::size_t(cell)] = result;
    return result;
}

// ---------------------------------------------------------------------------

FloydSteinbergDitherer::FloydSteinbergDitherer(int width, const std::vector<RgbColor>& palette)
    : width_(width)
    , palette_(palette)
    , nearest_(palette)
    , current_(3 * (std::size_t(width) + 2), 0)
    , next_(3 * (std::size_t(width) + 2), 0)
{
}

void FloydSteinbergDitherer::ditherRow(const std::uint8_t* bgrx, std::uint8_t* indices)
{
    if (row_ % 2 == 0)
        ditherRowIn<1>(bgrx, indices);
    else
        ditherRowIn<-1>(bgrx, indices);
    std::swap(current_, next_);
    ++row_;
}

template <int kStep> void FloydSteinbergDitherer::ditherRowIn(const std::uint8_t* bgrx, std::uint8_t* indices)
{
    std::fill(next_.begin(), next_.end(), 0);
    // Slot x + 1 holds pixel x; slots 0 and width + 1 catch error that leaves the row.
    const std::int32_t* cur = current_.data() + 3;
    std::int32_t* nxt = next_.data() + 3;
    // The 7/16 share for the next pixel stays in registers: it is needed at once.
    std::int32_t aheadR = 0, aheadG = 0, aheadB = 0;
    int x = kStep > 0 ? 0 : width_ - 1;
    for (int k = 0; k < width_; ++k, x += kStep) {
        const std::uint8_t* p = bgrx + 4 * std::size_t(x);
        const std::int32_t* e = cur + 3 * x;
        const int r = std::clamp(int(p[2]) + ((e[0] + aheadR + 8) >> 4), 0, 255);
        const int g = std::clamp(int(p[1]) + ((e[1] + aheadG + 8) >> 4), 0, 255);
        const int b = std::clamp(int(p[0]) + ((e[2] + aheadB + 8) >> 4), 0, 255);
        const int i = nearest_.nearest(r, g, b);
        indices[x] = std::uint8_t(i);
        const RgbColor q = palette_[std::size_t(i)];
        const std::int32_t er = r - q.red, eg = g - q.green, eb = b - q.blue;
        aheadR = 7 * er;
        aheadG = 7 * eg;
        aheadB = 7 * eb;
        std::int32_t* below = nxt + 3 * x;
        below[-3 * kStep] += 3 * er;
        below[1 - 3 * kStep] += 3 * eg;
        below[2 - 3 * kStep] += 3 * eb;
        below[0] += 5 * er;
        below[1] += 5 * eg;
        below[2] += 5 * eb;
        below[3 * kStep] += er;
        below[1 + 3 * kStep] += eg;
        below[2 + 3 * kStep] += eb;
    }
}

} // namespace quill
