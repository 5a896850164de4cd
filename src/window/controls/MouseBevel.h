// TMouseBevel: the selection frame, a window-less frame of two one-pixel
// outlines, lowered, transparent inside. For a frame W x H, in its own
// coordinates:
//
//   (0,0) shadow ------------------+
//     |  (1,1) highlight ---------------+
//     |    |                       |    |
//     +----|--------------- (W-2,H-2)   |
//          +--------------------- (W-1,H-1)
//
// the highlight rectangle (1,1)-(W-1,H-1) first, then the shadow rectangle
// (0,0)-(W-2,H-2) over it; every boundary pixel, corners included. It takes
// presses anywhere inside its rectangle and captures the mouse on a press.
#pragma once

#include "Events.h"

#include <QWidget>

class QPainter;

namespace quill {

class TMouseBevel : public QWidget {
    Q_OBJECT
public:
    explicit TMouseBevel(QWidget* parent = nullptr);

    int Left() const { return x(); }
    int Top() const { return y(); }
    int Width() const { return width(); }
    int Height() const { return height(); }
    void SetLeft(int left) { move(left, y()); }
    void SetTop(int top) { move(x(), top); }
    void SetWidth(int width);
    void SetHeight(int height);
    // Shown or hidden by the program (not whether the window is on the screen).
    bool Visible() const { return !isHidden(); }

    // Paints the frame for a W x H control; used by paintEvent and the tests.
    static void paintFrame(QPainter& painter, int width, int height);

    TMouseEvent OnMouseDown;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
};

} // namespace quill
