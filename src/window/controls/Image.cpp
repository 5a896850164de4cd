/*
 * Implements the picture control, which paints a graphic through a pointer at its natural size or
 * stretched to its bounds. A metafile is drawn directly on each paint. For other graphics
 * PrepareView runs once and gives cache_ either a region reader over a bitmap (a JPEG is first
 * decoded into viewBitmap_) or a QImage wrapped around a ViewRaster. ShowPicture resets all of
 * this state. Conversion errors caught in paintEvent are reported once, later, through
 * runEventHandler, the same way the mouse handlers are called.
 */
#include "Image.h"

#include "codecs/GifCodec.h"
#include "codecs/JpegCodec.h"
#include "codecs/PngCodec.h"
#include "codecs/metafile/Metafile.h"
#include "window/ErrorHandling.h"
#include "window/MetafilePainter.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <exception>

namespace quill {

namespace {

    bool isMetafile(const TGraphic& g) { return dynamic_cast<const TMetafile*>(&g) != nullptr; }

    TShiftState shiftOf(const QMouseEvent* e) { return { e->modifiers(), e->buttons() }; }

} // namespace

// Decides whether a checkerboard goes under the picture: bitmaps with opacity, PNGs in alpha form,
// and GIFs whose frame has a transparent index.
bool ShowsTransparency(const TGraphic& graphic)
{
    if (const auto* bitmap = dynamic_cast<const TBitmap*>(&graphic))
        return bitmap->HasOpacity();
    if (const auto* png = dynamic_cast<const TPngImage*>(&graphic))
        return png->form() == TPngImage::Form::Alpha;
    if (const auto* gif = dynamic_cast<const TGIFImage*>(&graphic))
        return gif->hasFrame() && gif->transparentIndex() >= 0;
    return false; // icons and metafiles keep the look they were drawn with
}

void PaintCheckerboard(QPainter& painter, const QRect& area)
{
    // Squares fixed to the picture's corner, so they stay put while it scrolls.
    const int side = kCheckerSquare;
    const QColor light(kCheckerLight, kCheckerLight, kCheckerLight), dark(kCheckerDark, kCheckerDark, kCheckerDark);
    // The whole area is filled light first; then only the dark squares are drawn, each clipped to
    // the area.
    painter.fillRect(area, light);
    // Division rounds toward minus infinity here, so negative coordinates find the right square:
    // with a side of 8, a left of -1 and a left of -8 both give column -1, where plain division
    // would give 0 for -1.
    const int firstColumn = area.left() >= 0 ? area.left() / side : -((-area.left() + side - 1) / side);
    const int firstRow = area.top() >= 0 ? area.top() / side : -((-area.top() + side - 1) / side);
    // The first column is shifted so that column + row is odd for each dark square: in row 0
    // columns 1, 3 and so on are dark, and in row 1 columns 0, 2 and so on.
    for (int row = firstRow; row * side <= area.bottom(); ++row)
        for (int column = firstColumn + ((firstColumn + row + 1) & 1); column * side <= area.right(); column += 2)
            painter.fillRect(QRect(column * side, row * side, side, side).intersected(area), dark);
}

TImage::TImage(QWidget* parent)
    : QWidget(parent)
{
    // Mouse tracking is on, so OnMouseMove fires without a button held.
    setMouseTracking(true);
    setAttribute(Qt::WA_NoSystemBackground, false);
    resize(0, 0);
}

void TImage::ShowPicture(const TGraphic* graphic)
{
    graphic_ = graphic;
    // With the cache and the decoded bitmap dropped, the next paint runs PrepareView again for the
    // new graphic.
    cache_.clear();
    viewBitmap_.Assign(nullptr);
    viewPrepared_ = false;
    viewFailed_ = false;
    // A raster handed in for the old graphic is not used for the new one.
    givenRaster_.reset();
    update();
}

// True for graphics whose view needs a whole ViewRaster; bitmaps and JPEGs are read by region, and
// metafiles are drawn directly.
bool TImage::ConvertsWhole(const TGraphic& graphic)
{
    return !isMetafile(graphic) && !dynamic_cast<const TBitmap*>(&graphic)
        && !dynamic_cast<const TJPEGImage*>(&graphic);
}

void TImage::SetViewRaster(ViewRaster raster)
{
    // The raster is kept only before PrepareView has run and only for a graphic that converts
    // whole; otherwise it is dropped.
    if (!viewPrepared_ && graphic_ && ConvertsWhole(*graphic_))
        givenRaster_ = std::move(raster);
}

void TImage::SetStretch(bool stretch)
{
    if (stretch == stretch_)
        return;
    stretch_ = stretch;
    update();
}

void TImage::SetBounds(int left, int top, int width, int height)
{
    // The comparison uses width_ and height_, the requested sizes rather than the clamped widget
    // size, so repeating an oversized size is still seen as no change.
    if (left == Left() && top == Top() && width == width_ && height == height_)
        return;
    width_ = width;
    height_ = height;
    // The widget is clamped to 0..kMaxWidgetExtent, while width_ and height_ keep the requested
    // values that stretched painting scales to.
    setGeometry(left, top, std::clamp(width, 0, kMaxWidgetExtent), std::clamp(height, 0, kMaxWidgetExtent));
    update();
}

void TImage::PrepareView()
{
    if (viewPrepared_)
        return;
    viewPrepared_ = true;
    const TGraphic* g = graphic_;
    // For no graphic or a metafile nothing is cached; paintEvent draws the metafile itself.
    if (!g || isMetafile(*g))
        return;
    const TBitmap* bitmap = dynamic_cast<const TBitmap*>(g);
    if (!bitmap && dynamic_cast<const TJPEGImage*>(g)) {
        g->AssignTo(viewBitmap_); // decodes once; shares the decoded pixels
        bitmap = &viewBitmap_;
    }
    if (bitmap) {
        // The reader captures bitmap, which points at graphic_ or at viewBitmap_; ShowPicture
        // clears cache_ together with viewBitmap_.
        if (bitmap->HasPixels())
            cache_.setSource(QSize(bitmap->Width(), bitmap->Height()),
                [bitmap](const QRect& r, std::uint32_t* out, qsizetype stride) {
                    bitmap->ViewRegion(r.x(), r.y(), r.width(), r.height(), out, std::size_t(stride));
                });
        return;
    }
    // The raster's words are already 0xAARRGGBB premultiplied: the image takes
    // over its storage instead of copying it.
    auto* raster = new ViewRaster(givenRaster_ ? std::move(*givenRaster_) : g->ViewPixels());
    givenRaster_.reset();
    // The raster is used only if pixels holds exactly width × height words (640×480 needs 307200);
    // otherwise it is freed and nothing is cached.
    if (raster->width > 0 && raster->height > 0
        && raster->pixels.size() == std::size_t(raster->width) * std::size_t(raster->height)) {
        // The cleanup function deletes raster when the last QImage sharing the data lets go, so
        // from here on the image owns the raster.
        QImage image(
            reinterpret_cast<uchar*>(raster->pixels.data()), raster->width, raster->height,
            qsizetype(raster->width) * 4, QImage::Format_ARGB32_Premultiplied,
            [](void* info) { delete static_cast<ViewRaster*>(info); }, raster);
        cache_.setSource(std::move(image));
    } else {
        delete raster;
    }
}

void TImage::paintEvent(QPaintEvent* event)
{
    const TGraphic* g = graphic_;
    if (!g)
        return;
    QPainter painter(this);
    QSize natural(g->Width(), g->Height());
    // When stretched, the shown size is the requested bounds with negatives taken as 0; otherwise
    // it is the graphic's own size.
    QSize shown = stretch_ ? QSize(std::max(width_, 0), std::max(height_, 0)) : natural;
    if (isMetafile(*g)) {
        paintMetafile(painter, *g, QRect(QPoint(0, 0), shown));
        return;
    }
    try {
        PrepareView();
        if (!cache_.hasSource())
            return;
        // At natural size painting is clipped to the picture, so a larger control shows nothing
        // past its edges.
        const QRect area = event->rect().intersected(QRect(QPoint(0, 0), shown));
        if (ShowsTransparency(*g))
            PaintCheckerboard(painter, area);
        if (!stretch_) {
            cache_.paint(painter, natural, area);
            return;
        }
        // When stretched, the cache scales the picture to shown and paints the whole dirty
        // rectangle.
        cache_.paint(painter, shown, event->rect());
    } catch (...) {
        // Nothing is drawn of a picture that cannot be converted; the picture
        // stays and later paints do not try it again (PrepareView runs once).
        noteViewError(std::current_exception());
    }
}

void TImage::noteViewError(std::exception_ptr error)
{
    // Only the first error is kept and reported; later ones are ignored until ShowPicture clears
    // viewFailed_.
    if (viewFailed_)
        return;
    viewFailed_ = true;
    viewError_ = std::move(error);
    // Not from inside the paint: the error box runs an event loop of its own.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // If TakeViewError yields no error when the queued call runs, nothing is raised.
            if (std::exception_ptr failure = TakeViewError())
                runEventHandler([&] { std::rethrow_exception(failure); });
        },
        Qt::QueuedConnection);
}

void TImage::mousePressEvent(QMouseEvent* event)
{
    if (!OnMouseDown)
        return;
    // Positions are local to the widget, rounded to whole pixels.
    QPoint p = event->position().toPoint();
    // The handler runs through runEventHandler, because the user moved the control, unlike a
    // program write that calls the handler directly.
    runEventHandler([&] { OnMouseDown(this, event->button(), shiftOf(event), p.x(), p.y()); });
}

void TImage::mouseMoveEvent(QMouseEvent* event)
{
    if (!OnMouseMove)
        return;
    QPoint p = event->position().toPoint();
    runEventHandler([&] { OnMouseMove(this, shiftOf(event), p.x(), p.y()); });
}

void TImage::mouseReleaseEvent(QMouseEvent* event)
{
    if (!OnMouseUp)
        return;
    QPoint p = event->position().toPoint();
    runEventHandler([&] { OnMouseUp(this, event->button(), shiftOf(event), p.x(), p.y()); });
}

} // namespace quill
