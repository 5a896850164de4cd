// Cut through the document: a 200 x 150 region of a 6000 x 4000 (24 MP)
// photo-like picture shown at 50 %. Each cut first resamples the whole picture
// to the shown 3000 x 2000, then copies the region and replaces the picture;
// the picture is put back between iterations with the timer paused.
#include "BenchImages.h"

#include "document/Document.h"

#include <benchmark/benchmark.h>

namespace {

using namespace quill;

const TBitmap& photo()
{
    static const TBitmap picture = bench::photoLike(6000, 4000);
    return picture;
}

// The state Open Image leaves, then the zoom at 25 (50 %).
void showAtHalfSize(TDocument& document)
{
    document.AdoptPicture(TDocument::PictureSource::Opened, [](TPicture& picture) { picture.Assign(&photo()); });
    document.ZoomMoved(25);
}

void BM_CutSmallRegionAtHalfSize(benchmark::State& state)
{
    struct : DocumentHost {
        bool confirmOverwrite(const std::string&) override { return true; }
        void showMessage(const std::string&) override { }
    } host;
    TDocument document(host);
    for (auto _ : state) {
        state.PauseTiming();
        showAtHalfSize(document);
        state.ResumeTiming();
        document.SelectionMouseDown(1400, 900);
        document.SelectionMouseMove(1602, 1052);
        document.SelectionMouseUp();
        document.Cut();
    }
    if (document.ImageWidth() != 200 || document.ImageHeight() != 150)
        state.SkipWithError("the cut did not give the 200 x 150 region");
}
BENCHMARK(BM_CutSmallRegionAtHalfSize)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
