// Rotation and region copy on a 6000 x 4000 photo-like picture.
//
// BM_RotateBitmap creates and sizes its target once outside the timed loop and
// passes it again each iteration: RotateBitmap keeps a target that already has
// the right size and format, so the timing covers the pixel work only (not the
// white fill and first-touch page faults of a fresh 96-144 MB bitmap, which
// BM_RotateBitmapFreshTarget includes).
//
// A fresh target of the size of one freed just before reuses that one's pages
// (Bitmap.h): BM_RotateBitmapFreshTarget times that, as a repeated command in
// the window meets it. BM_RotateBitmapFirstTouch gives the freed pages back
// first, so every call pays the first touch of new ones. The anchors (a plain
// copy of the picture, OpenCV) are in AnchorBench.cpp.
#include "BenchImages.h"

#include "pixel/CopyRegion.h"
#include "pixel/RotateBitmap.h"

#include <benchmark/benchmark.h>

namespace {

using namespace quill;

const TBitmap& photo()
{
    static const TBitmap picture = bench::photoLike(6000, 4000);
    return picture;
}

void BM_RotateBitmap(benchmark::State& state)
{
    const long double angle = static_cast<long double>(state.range(0));
    const TBitmap& source = photo();
    TBitmap target;
    RotateBitmap(source, angle, target); // sizes the target and touches its pages
    for (auto _ : state) {
        RotateBitmap(source, angle, target);
        benchmark::DoNotOptimize(target.ScanLineRead(0));
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(target.Width()) * target.Height());
    state.counters["output_MP"] = double(target.Width()) * target.Height() / 1e6;
}
BENCHMARK(BM_RotateBitmap)->Arg(90)->Arg(-90)->Arg(180)->Arg(45)->Arg(33)->Unit(benchmark::kMillisecond)->UseRealTime();

// As the window calls it: a new target each time, so the timing includes the
// white fill of the fresh bitmap and the first touch of its pages.
void BM_RotateBitmapFreshTarget(benchmark::State& state)
{
    const long double angle = static_cast<long double>(state.range(0));
    const TBitmap& source = photo();
    for (auto _ : state) {
        TBitmap target;
        RotateBitmap(source, angle, target);
        benchmark::DoNotOptimize(target.ScanLineRead(0));
    }
}
BENCHMARK(BM_RotateBitmapFreshTarget)->Arg(90)->Arg(45)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RotateBitmapFirstTouch(benchmark::State& state)
{
    const long double angle = static_cast<long double>(state.range(0));
    const TBitmap& source = photo();
    for (auto _ : state) {
        state.PauseTiming();
        PixelStorage::releaseKept();
        state.ResumeTiming();
        TBitmap target;
        RotateBitmap(source, angle, target);
        benchmark::DoNotOptimize(target.ScanLineRead(0));
    }
}
BENCHMARK(BM_RotateBitmapFirstTouch)->Arg(90)->Arg(45)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CopyRegion(benchmark::State& state)
{
    const TBitmap& display = photo();
    TBitmap region;
    region.SetHeight(150);
    region.SetWidth(200);
    for (auto _ : state) {
        CopyRegion(display, 2900, 1900, region);
        benchmark::DoNotOptimize(region.ScanLineRead(0));
    }
    state.SetItemsProcessed(state.iterations() * 200 * 150);
}
BENCHMARK(BM_CopyRegion)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
