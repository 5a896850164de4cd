// Cut through the window: a 200 x 150 region of a 6000 x 4000 (24 MP)
// photo-like picture shown at 50 %, on the offscreen platform. Each cut first
// resamples the whole picture to the shown 3000 x 2000, then copies the region
// and replaces the picture; the picture is put back between iterations with the
// timer paused.
#include "BenchImages.h"

#include "window/MainForms.h"
#include "window/ScriptedDialogs.h"

#include "support/QtApplication.h"

#include <QApplication>
#include <QPushButton>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace quill;

using quill::test::app;

const TBitmap& photo()
{
    static const TBitmap picture = bench::photoLike(6000, 4000);
    return picture;
}

// The state Open Image leaves, then the slider at 25 (50 %).
void showAtHalfSize(TMainForm& form)
{
    form.Image->ClearPicture();
    form.Image->SetAutoSize(true);
    form.Image->SetStretch(false);
    form.Image->SetGraphic(std::make_unique<TBitmap>(photo()));
    form.Image->SetAutoSize(false);
    form.BaseWidth = form.Image->Width();
    form.BaseHeight = form.Image->Height();
    form.ZoomTrackBar->SetPosition(50);
    form.WidthSpinEdit->SetValue(form.BaseWidth);
    form.HeightSpinEdit->SetValue(form.BaseHeight);
    form.ZoomTrackBar->SetPosition(25);
}

void BM_CutSmallRegionAtHalfSize(benchmark::State& state)
{
    app();
    ScriptedDialogs dialogs;
    TMainForm form(dialogs);
    TShiftState held { Qt::NoModifier, Qt::LeftButton };
    for (auto _ : state) {
        state.PauseTiming();
        showAtHalfSize(form);
        state.ResumeTiming();
        form.ImageMouseDown(form.Image, Qt::LeftButton, held, 1400, 900);
        form.ImageMouseMove(form.Image, held, 1602, 1052);
        form.ImageMouseUp(form.Image, Qt::LeftButton, TShiftState {}, 1602, 1052);
        form.CutButton->click();
    }
    if (form.Image->Width() != 200 || form.Image->Height() != 150 || !dialogs.errors().empty())
        state.SkipWithError("the cut did not give the 200 x 150 region");
}
BENCHMARK(BM_CutSmallRegionAtHalfSize)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
