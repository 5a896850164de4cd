// TScrollBox: a scrolling container whose children sit directly in its client
// area (viewport()).
//
//  - The scroll ranges follow the children's extent: the right and bottom edges
//    of the visible children, counted from the unscrolled origin.
//  - Scrolling moves the children: scrolling s pixels right lowers every
//    child's left by s (the image control's left becomes negative).
//  - OnClick runs for a left click (press and release) on the empty client area.
//  - Sunken border; Qt draws double-buffered.
#pragma once

#include "Events.h"

#include <QAbstractScrollArea>

namespace quill {

class TScrollBox : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TScrollBox(QWidget* parent = nullptr);

    // Recomputes the scroll ranges from the children (called on every child
    // move, resize, show and hide).
    void updateRanges();

    TNotifyEvent OnClick;

protected:
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool pressed_ = false;
    bool updating_ = false;
};

} // namespace quill
