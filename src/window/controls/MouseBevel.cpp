/*
 * Draws the selection frame as two one-pixel outlines and fills no background, so the picture
 * under the bevel stays visible. Presses are passed on to OnMouseDown. paintEvent hands all
 * painting to the static paintFrame, so the same frame can be drawn onto any painter at any size.
 */
#include "MouseBevel.h"

#include "window/ErrorHandling.h"
#include "window/PaletteBridge.h"

#include "pixel/Colors.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace quill {

TMouseBevel::TMouseBevel(QWidget* parent)
    : QWidget(parent)
{
    // Nothing is painted inside: the picture below shows through.
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
}

// Negative sizes are taken as zero.
void TMouseBevel::SetWidth(int w) { resize(std::max(w, 0), height()); }
void TMouseBevel::SetHeight(int h) { resize(width(), std::max(h, 0)); }

void TMouseBevel::paintFrame(QPainter& painter, int w, int h)
{
    // One-pixel outlines as filled strips, so every boundary pixel and both
    // corners are covered whatever the pen settings.
    auto outline = [&painter](int x1, int y1, int x2, int y2, const QColor& color) {
        // Corners may come in either order. For a 1 x 1 bevel the shadow outline spans (0,0) to
        // (-1,-1) and is normalised to (-1,-1)-(0,0).
        int left = std::min(x1, x2), right = std::max(x1, x2);
        int top = std::min(y1, y2), bottom = std::max(y1, y2);
        painter.fillRect(QRect(QPoint(left, top), QPoint(right, top)), color);
        painter.fillRect(QRect(QPoint(left, bottom), QPoint(right, bottom)), color);
        painter.fillRect(QRect(QPoint(left, top), QPoint(left, bottom)), color);
        painter.fillRect(QRect(QPoint(right, top), QPoint(right, bottom)), color);
    };
    outline(1, 1, w - 1, h - 1, fromColor(clBtnHighlight));
    // Drawn second, the shadow wins wherever the two outlines cross, as at (1, H-2).
    outline(0, 0, w - 2, h - 2, fromColor(clBtnShadow));
}

void TMouseBevel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintFrame(painter, width(), height());
}

void TMouseBevel::mousePressEvent(QMouseEvent* event)
{
    if (!OnMouseDown)
        return;
    QPoint p = event->position().toPoint();
    TShiftState shift { event->modifiers(), event->buttons() };
    runEventHandler([&] { OnMouseDown(this, event->button(), shift, p.x(), p.y()); });
}

} // namespace quill
