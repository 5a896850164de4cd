/*
 * Keeps the scroll ranges matched to the extent of the viewport's visible child widgets, and moves
 * those children when scrolled. Viewport events and a filter on each child call updateRanges
 * whenever a child moves, resizes, shows or hides. Press and release are paired so that OnClick
 * fires only for clicks on empty space.
 */
#include "ScrollBox.h"

#include "window/ErrorHandling.h"

#include <QChildEvent>
#include <QMouseEvent>
#include <QScrollBar>

#include <algorithm>

namespace quill {

TScrollBox::TScrollBox(QWidget* parent)
    : QAbstractScrollArea(parent)
{
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::NoFocus);
    viewport()->setBackgroundRole(QPalette::Window);
    viewport()->setAutoFillBackground(true);
}

// Setting a range can show or hide a bar, which resizes the viewport and leads back here through
// its Resize event. updating_ makes that nested call return at once.
void TScrollBox::updateRanges()
{
    if (updating_)
        return;
    updating_ = true;
    int hpos = horizontalScrollBar()->value();
    int vpos = verticalScrollBar()->value();
    int right = 0, bottom = 0;
    for (QObject* o : viewport()->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (!w || w->isHidden())
            continue;
        // Children have already been moved by the scroll, so adding the scroll position gives
        // unscrolled edges: a child at x -150, with hpos 150 and width 800, reaches 800.
        right = std::max(right, w->x() + hpos + w->width());
        bottom = std::max(bottom, w->y() + vpos + w->height());
    }
    // Each bar's page is the viewport, which shrinks when the other bar appears;
    // two passes settle it.
    for (int pass = 0; pass < 2; ++pass) {
        QSize page = viewport()->size();
        horizontalScrollBar()->setPageStep(std::max(1, page.width()));
        verticalScrollBar()->setPageStep(std::max(1, page.height()));
        horizontalScrollBar()->setSingleStep(std::max(1, page.width() / 10));
        verticalScrollBar()->setSingleStep(std::max(1, page.height() / 10));
        // The range never goes below zero: 800 pixels of content in a 600-pixel viewport scrolls
        // from 0 to 200.
        horizontalScrollBar()->setRange(0, std::max(0, right - page.width()));
        verticalScrollBar()->setRange(0, std::max(0, bottom - page.height()));
    }
    updating_ = false;
}

void TScrollBox::scrollContentsBy(int dx, int dy)
{
    // QWidget::scroll moves the child widgets along with the pixels.
    viewport()->scroll(dx, dy);
}

bool TScrollBox::viewportEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::ChildAdded: {
        auto* child = static_cast<QChildEvent*>(event)->child();
        // The filter lets eventFilter see this child's moves, resizes, shows and hides.
        if (child->isWidgetType())
            child->installEventFilter(this);
        updateRanges();
        break;
    }
    case QEvent::ChildRemoved:
    case QEvent::Resize:
        updateRanges();
        break;
    case QEvent::MouseButtonPress:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            pressed_ = !viewport()->childAt(static_cast<QMouseEvent*>(event)->position().toPoint());
        break;
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Any left release ends the press. OnClick runs only if the release is also inside the
        // viewport, on empty area.
        if (mouse->button() == Qt::LeftButton && pressed_) {
            pressed_ = false;
            QPoint at = mouse->position().toPoint();
            if (viewport()->rect().contains(at) && !viewport()->childAt(at) && OnClick)
                runEventHandler([this] { OnClick(this); });
        }
        break;
    }
    default:
        break;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

bool TScrollBox::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
        // Only widgets still directly inside the viewport count.
        if (watched->parent() == viewport())
            updateRanges();
        break;
    default:
        break;
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

} // namespace quill
