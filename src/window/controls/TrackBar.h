// TTrackBar: the zoom slider, horizontal, 0..100, ticks on both sides at every
// position, arrow step 1, page step 2.
//
//  - SetPosition() clamps to 0..100 and raises OnChange (synchronously, before
//    it returns) only when the position really changes.
//  - A user move (dragging, clicking beside the thumb, keys, wheel) raises
//    OnChange for every scroll notification, also those that leave the position
//    as it was: the release that ends a drag or a click, the release of a
//    navigation key, a key or wheel step at either end.
#pragma once

#include "Events.h"

#include <QSlider>

namespace quill {

class TTrackBar : public QSlider {
    Q_OBJECT
public:
    explicit TTrackBar(QWidget* parent = nullptr);

    int Position() const { return value(); }
    void SetPosition(int position);

    TNotifyEvent OnChange;

protected:
    void sliderChange(SliderChange change) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void notifyUserMove();
    void flushPending();

    // A user action was triggered and has not been reported yet.
    bool pending_ = false;
};

} // namespace quill
