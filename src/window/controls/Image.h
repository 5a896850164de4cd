// TImage: the picture display control.
//
// Shows a picture it does not own (the document's): ShowPicture must be told
// of every change of it, and before the old one is freed.
//  - with stretch on, the whole picture is drawn into the whole control, width
//    and height scaled independently; off, at natural size at the top left.
// Left/Top are the position in the parent; Width/Height the control's size,
// kept exactly as set (the on-screen widget is limited to what Qt can show).
// Setting a value equal to the current one changes nothing.
//
// Mouse: OnMouseDown/Move/Up receive the button, the shift state and client
// coordinates. A press captures the mouse until the buttons are released, so
// moves and the release keep arriving with coordinates outside the control.
#pragma once

#include "Events.h"
#include "PreviewCache.h"

#include "pixel/Bitmap.h"
#include "pixel/Graphic.h"

#include <QWidget>

#include <exception>
#include <optional>
#include <utility>

class QPainter;
class QRect;

namespace quill {

// Whether the view draws `graphic` over a checkerboard: a picture whose
// pixels carry opacity (a bitmap with HasOpacity, a PNG with alpha, a GIF with
// a transparent colour), also after a cut or a turn, which give bitmaps. Icons
// and metafiles are drawn as they were designed, over the window.
bool ShowsTransparency(const TGraphic& graphic);

// Fills `area` of the view with the checkerboard: squares of kCheckerSquare
// pixels from the picture's top-left corner, light where (column + row) is
// even, dark where odd.
inline constexpr int kCheckerSquare = 8;
inline constexpr int kCheckerLight = 0x99;
inline constexpr int kCheckerDark = 0x66;
void PaintCheckerboard(QPainter& painter, const QRect& area);

class TImage : public QWidget {
    Q_OBJECT
public:
    explicit TImage(QWidget* parent = nullptr);

    const TGraphic* Graphic() const { return graphic_; }
    bool HasPicture() const { return graphic_ != nullptr; }

    // The picture to show (nullptr: none); also when the same object changed.
    void ShowPicture(const TGraphic* graphic);

    bool Stretch() const { return stretch_; }
    void SetStretch(bool stretch);

    int Left() const { return x(); }
    int Top() const { return y(); }
    int Width() const { return width_; }
    int Height() const { return height_; }
    void SetLeft(int left) { SetBounds(left, Top(), width_, height_); }
    void SetTop(int top) { SetBounds(Left(), top, width_, height_); }
    void SetWidth(int width) { SetBounds(Left(), Top(), width, height_); }
    void SetHeight(int height) { SetBounds(Left(), Top(), width_, height); }
    void SetBounds(int left, int top, int width, int height);

    // Gives the view its source for the current picture (not for metafiles):
    // bitmaps, and JPEG pictures through their decoded bitmap, are converted
    // only where shown, tile by tile; other pictures are converted whole. Once
    // per picture; painting calls it. Throws what the picture's conversion
    // throws (a JPEG decode error, EOutOfResources).
    void PrepareView();
    PreviewCache& previewCache() { return cache_; }

    // Whether PrepareView converts `graphic` whole (ViewPixels): then its
    // raster may be made beforehand on another thread and handed over with
    // SetViewRaster, for the current picture before its first paint.
    static bool ConvertsWhole(const TGraphic& graphic);
    void SetViewRaster(ViewRaster raster);

    // A picture that cannot be drawn (damaged data, no memory for it) leaves
    // the view empty, and its failure is reported once per picture shown:
    // through the application's error handler, from the event loop right
    // after the paint that met it, unless a caller takes it first.
    // TakeViewError hands over that failure not yet reported (nullptr: none)
    // and leaves nothing for the event loop to report.
    std::exception_ptr TakeViewError() { return std::exchange(viewError_, nullptr); }

    TMouseEvent OnMouseDown;
    TMouseMoveEvent OnMouseMove;
    TMouseEvent OnMouseUp;

    // The largest width or height the on-screen widget takes.
    static constexpr int kMaxWidgetExtent = (1 << 24) - 1;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void noteViewError(std::exception_ptr error);

    const TGraphic* graphic_ = nullptr;
    PreviewCache cache_;
    TBitmap viewBitmap_; // a JPEG picture's decoded bitmap, shared
    bool viewPrepared_ = false;
    bool viewFailed_ = false; // this picture's view failed; said once
    std::optional<ViewRaster> givenRaster_; // made beforehand (SetViewRaster)
    std::exception_ptr viewError_;
    bool stretch_ = false;
    int width_ = 0;
    int height_ = 0;
};

} // namespace quill
