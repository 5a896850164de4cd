/*
 * Keeps widgets at fixed distances from their parent's edges. anchor takes a snapshot of the four
 * distances, keyed by widget, and apply later rebuilds each geometry from it. A widget anchored on
 * two opposite sides stretches; one anchored only right or bottom moves instead.
 */
#include "AnchorLayout.h"

#include <QWidget>

#include <algorithm>
#include <cstdlib>

namespace quill {

int mulDiv(int a, int b, int c)
{
    long long n = static_cast<long long>(a) * b;
    // Rounds half away from zero when c is positive: 3 * 5 / 2 gives n = 15, q = (30 + 2) / 4 = 8,
    // and -15 gives -8.
    long long q = (std::llabs(n) * 2 + c) / (2LL * c);
    return static_cast<int>(n < 0 ? -q : q);
}

void AnchorLayout::anchor(QWidget* widget, unsigned anchors)
{
    QWidget* parent = widget->parentWidget();
    QRect g = widget->geometry();
    // The right and bottom distances are measured from the parent's far edges: parent width 800, x
    // 10, width 100 gives right 690.
    Anchored a { widget, anchors, g.x(), g.y(), parent->width() - (g.x() + g.width()),
        parent->height() - (g.y() + g.height()) };
    auto it
        = std::find_if(anchored_.begin(), anchored_.end(), [widget](const Anchored& x) { return x.widget == widget; });
    if (it != anchored_.end())
        *it = a;
    else
        anchored_.push_back(a);
}

void AnchorLayout::apply(QWidget* parent)
{
    for (const Anchored& a : anchored_) {
        if (a.widget->parentWidget() != parent)
            continue;
        QRect g = a.widget->geometry();
        int x = g.x(), y = g.y(), w = g.width(), h = g.height();
        // A parent widening from 800 to 1000 with left 10 and right 690 gives a width of 300; a
        // negative width is clamped to 0.
        if ((a.anchors & akRight) && (a.anchors & akLeft))
            w = std::max(0, parent->width() - a.right - a.left);
        else if (a.anchors & akRight)
            x = parent->width() - a.right - w;
        if ((a.anchors & akBottom) && (a.anchors & akTop))
            h = std::max(0, parent->height() - a.bottom - a.top);
        else if (a.anchors & akBottom)
            y = parent->height() - a.bottom - h;
        a.widget->setGeometry(x, y, w, h);
    }
}

} // namespace quill
