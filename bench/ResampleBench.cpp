// ResampleBitmap on a photo-like 24 MP picture, beside a plain copy of it.
//
// The target bitmap is made and touched once, outside the timed loop: on a
// fresh allocation the first-touch page faults would be what is measured.
#include "BenchImages.h"

#include "pixel/ManipulateBitmaps.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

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

// The floor: one copy of the 96 MB source into memory touched before.
void BM_ResampleFloorCopy96MB(benchmark::State& state)
{
    const std::size_t bytes = std::size_t(6000) * 4000 * 4;
    std::vector<std::uint8_t> from(bytes, 1), to(bytes, 2);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}
BENCHMARK(BM_ResampleFloorCopy96MB)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
