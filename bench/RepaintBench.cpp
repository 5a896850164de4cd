// Repainting the stretched preview of a 24-megapixel picture after a zoom step,
// as the scroll box's view (850 x 540) exposes it. Runs offscreen.
#include "BenchImages.h"

#include "window/controls/Image.h"

#include "support/QtApplication.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int kPictureWidth = 6000;
constexpr int kPictureHeight = 4000;
const QSize kView(850, 540);

using quill::test::app;

const quill::TBitmap& photo()
{
    static const quill::TBitmap picture = quill::bench::photoLike(kPictureWidth, kPictureHeight);
    return picture;
}

// A view with the picture opened in it, converted once.
struct View {
    QWidget viewport;
    quill::TImage* image;
    QImage target { kView, QImage::Format_ARGB32_Premultiplied };

    View()
    {
        viewport.resize(kView);
        image = new quill::TImage(&viewport);
        image->ShowPicture(&photo());
        image->SetBounds(0, 0, kPictureWidth, kPictureHeight);
        image->SetStretch(true);
        repaint();
    }
    void zoom(int position) { image->SetBounds(0, 0, kPictureWidth * position / 50, kPictureHeight * position / 50); }
    void repaint()
    {
        image->render(&target, QPoint(), QRegion(QRect(QPoint(0, 0), kView)), QWidget::RenderFlags());
        benchmark::DoNotOptimize(target.constBits());
    }
};

View& view()
{
    static View* v = (app(), new View);
    return *v;
}

// The slider stands still: every repaint (scrolling, exposing) at a size
// already shown.
void BM_RepaintAtShownSize(benchmark::State& state)
{
    View& v = view();
    v.zoom(int(state.range(0)));
    v.repaint();
    for (auto _ : state)
        v.repaint();
}
BENCHMARK(BM_RepaintAtShownSize)
    ->Arg(5)
    ->Arg(10)
    ->Arg(25)
    ->Arg(49)
    ->Arg(51)
    ->Arg(75)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond);

// The slider moves: each repaint is at a size not shown before (eight sizes
// around the position, more than the cache keeps).
void BM_RepaintAfterZoomStep(benchmark::State& state)
{
    View& v = view();
    int position = int(state.range(0));
    int step = 0;
    for (auto _ : state) {
        v.zoom(position + step % 8);
        ++step;
        v.repaint();
    }
}
BENCHMARK(BM_RepaintAfterZoomStep)
    ->Arg(5)
    ->Arg(10)
    ->Arg(25)
    ->Arg(42)
    ->Arg(51)
    ->Arg(75)
    ->Arg(92)
    ->Unit(benchmark::kMillisecond);

// The first paint after an open: only the visible part of the picture is
// converted for the view.
void BM_FirstPaintAfterOpen(benchmark::State& state)
{
    app();
    QWidget viewport;
    viewport.resize(kView);
    auto* image = new quill::TImage(&viewport);
    QImage target(kView, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        // A new picture: nothing of the last one's view is kept.
        image->ShowPicture(&photo());
        image->SetBounds(0, 0, kPictureWidth, kPictureHeight);
        image->render(&target, QPoint(), QRegion(QRect(QPoint(0, 0), kView)), QWidget::RenderFlags());
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(BM_FirstPaintAfterOpen)->Unit(benchmark::kMillisecond);

} // namespace
