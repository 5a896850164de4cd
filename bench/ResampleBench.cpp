// ResampleBitmap on a photo-like 24 MP picture (a plain copy of it, the floor,
// is BM_Anchor_Memcpy96MB in AnchorBench.cpp).
//
// The target bitmap is made and touched once, outside the timed loop: on a
// fresh allocation the first-touch page faults would be what is measured.
#include "BenchImages.h"

#include "pixel/ManipulateBitmaps.h"

#include <benchmark/benchmark.h>

namespace {

using namespace quill;

const TBitmap& source6000x4000()
{
    static const TBitmap picture = bench::photoLike(6000, 4000);
    return picture;
}

const TBitmap& source1500x1000()
{
    static const TBitmap picture = bench::photoLike(1500, 1000, 777);
    return picture;
}

void resampleInto(benchmark::State& state, const TBitmap& picture)
{
    TBitmap source = picture; // shares the pixels; ResampleBitmap only reads them
    TBitmap target;
    target.SetPixelFormat(pf32bit);
    target.SetHeight(int(state.range(1)));
    target.SetWidth(int(state.range(0)));
    ResampleBitmap(source, target); // touches every target page once
    for (auto _ : state) {
        ResampleBitmap(source, target);
        benchmark::DoNotOptimize(target.ScanLineRead(0));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(picture.Width()) * picture.Height() * 4);
}

void BM_Resample6000x4000(benchmark::State& state) { resampleInto(state, source6000x4000()); }
BENCHMARK(BM_Resample6000x4000)
    ->Args({ 3000, 2000 })
    ->Args({ 2000, 1333 })
    ->Args({ 1237, 823 })
    ->Args({ 640, 427 })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same photo with opacity: premultiplied colour, the opacity falling from
// 255 at the top to 0 at the bottom in steps, and a transparent band. The
// fourth byte is averaged too; the goal is at most 1.3 times the opaque rows.
const TBitmap& source6000x4000WithOpacity()
{
    static const TBitmap picture = [] {
        TBitmap b = bench::photoLike(6000, 4000);
        b.ScanLine(0); // a private copy
        for (int y = 0; y < b.Height(); ++y) {
            std::uint8_t* row = b.ScanLine(y);
            const int a = (y / 500) % 2 ? 255 - y * 255 / b.Height() : 255;
            for (int x = 0; x < b.Width(); ++x) {
                const int alpha = x >= 2000 && x < 2100 ? 0 : a;
                for (int k = 0; k < 3; ++k)
                    row[4 * x + k] = std::uint8_t(row[4 * x + k] * alpha / 255);
                row[4 * x + 3] = std::uint8_t(alpha);
            }
        }
        b.SetAlphaFormat(afDefined);
        return b;
    }();
    return picture;
}

void BM_Resample6000x4000WithOpacity(benchmark::State& state) { resampleInto(state, source6000x4000WithOpacity()); }
BENCHMARK(BM_Resample6000x4000WithOpacity)
    ->Args({ 3000, 2000 })
    ->Args({ 2000, 1333 })
    ->Args({ 1237, 823 })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Resample1500x1000(benchmark::State& state) { resampleInto(state, source1500x1000()); }
BENCHMARK(BM_Resample1500x1000)->Args({ 3000, 2000 })->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
