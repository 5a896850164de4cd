// TTrackBar: the zoom slider, horizontal, 0..100, ticks on both sides at every
// position, arrow step 1, page step 2.
//
//  - SetPosition() clamps to 0..100 and raises OnChange (synchronously, before
//    it returns) only when the position really changes.
//  - A user move (dragging, clicking beside the thumb, keys, wheel) raises
//    OnChange for every scroll notification, also those that leave the position
//    as it was: the release that ends a drag or a click, the release of a
//    navigation key, a key or wheel step at either end.
//  - While the user moves it, a tip beside the thumb shows the zoom in per cent
//    (ZoomText); hovering shows it too, before any tooltip text of its own.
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
    // Moves the thumb to a position the program has already acted on (clamped
    // to 0..100): raises nothing.
    void ShowPosition(int position);

    TNotifyEvent OnChange;

    // The zoom of a position in per cent: "100 %" at 50.
    static QString ZoomText(int position);

protected:
    bool event(QEvent* event) override;

    void sliderChange(SliderChange change) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void notifyUserMove();
    void showZoomTip();
    void flushPending();

    // A user action was triggered and has not been reported yet.
    bool pending_ = false;
};

} // namespace quill
