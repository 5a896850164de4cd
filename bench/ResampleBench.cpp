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

void BM_Resample1500x1000(benchmark::State& state) { resampleInto(state, source1500x1000()); }
BENCHMARK(BM_Resample1500x1000)->Args({ 3000, 2000 })->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
