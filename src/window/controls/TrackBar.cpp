/*
 * Turns a QSlider into the zoom control, which reports user actions to OnChange and shows the zoom
 * in per cent as a tip. The actionTriggered connection marks an action pending_. sliderChange
 * reports it when the value moves. Each mouse, key and wheel handler flushes it after the base
 * class has run, so an action that left the value where it was is still reported. SetPosition and
 * ShowPosition clear pending_ before they write, so program writes never reach notifyUserMove;
 * SetPosition calls OnChange itself.
 */
#include "TrackBar.h"

#include "window/ErrorHandling.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>

namespace quill {

TTrackBar::TTrackBar(QWidget* parent)
    : QSlider(Qt::Horizontal, parent)
{
    setRange(0, 100);
    setValue(50);
    setSingleStep(1);
    setPageStep(2);
    setTickPosition(QSlider::TicksBothSides);
    setTickInterval(1);
    setFocusPolicy(Qt::StrongFocus);
    // Every user action is one notification; it is reported once the action's
    // position is in place (sliderChange) or, when the position stays, at the end
    // of the input event that triggered it.
    connect(this, &QAbstractSlider::actionTriggered, this, [this](int) { pending_ = true; });
}

void TTrackBar::SetPosition(int position)
{
    // Cleared before setValue so that a user action still marked pending cannot make sliderChange
    // treat this program write as a user move.
    pending_ = false;
    position = std::clamp(position, minimum(), maximum());
    if (position == value())
        return;
    setValue(position); // sliderChange sees no pending user action and stays quiet
    if (OnChange)
        OnChange(this);
}

void TTrackBar::ShowPosition(int position)
{
    pending_ = false;
    setValue(std::clamp(position, minimum(), maximum())); // no pending user action: quiet
}

void TTrackBar::sliderChange(SliderChange change)
{
    QSlider::sliderChange(change);
    // Only a value change that follows a triggered user action is reported; range changes and
    // program writes pass silently.
    if (change == SliderValueChange && pending_)
        notifyUserMove();
}

// Doubles the position: 50 gives "100 %", 25 gives "50 %", and 100 gives "200 %".
QString TTrackBar::ZoomText(int position) { return QStringLiteral("%1 %").arg(position * 2); }

void TTrackBar::showZoomTip()
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    // Asks the current style where it draws the handle, so the tip sits just below the thumb's
    // centre.
    QRect thumb = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    QToolTip::showText(mapToGlobal(QPoint(thumb.center().x(), thumb.bottom())), ZoomText(value()), this);
}

bool TTrackBar::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        QString own = toolTip();
        // The zoom line always comes first; the widget's own tooltip, if set, follows on a second
        // line.
        QString text = own.isEmpty() ? ZoomText(value()) : ZoomText(value()) + QLatin1Char('\n') + own;
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text, this);
        // Returning true marks the tooltip event handled, so QSlider does not show a tip of its
        // own over this one.
        return true;
    }
    return QSlider::event(event);
}

void TTrackBar::notifyUserMove()
{
    // Cleared first so that a later flush does not report the same action a second time.
    pending_ = false;
    showZoomTip();
    if (OnChange)
        runEventHandler([this] { OnChange(this); });
}

void TTrackBar::flushPending()
{
    if (pending_)
        notifyUserMove();
}

void TTrackBar::mousePressEvent(QMouseEvent* event)
{
    QSlider::mousePressEvent(event);
    // The base handler may have triggered an action that left the value unchanged, so sliderChange
    // never ran; flushing here reports it anyway.
    flushPending();
}

void TTrackBar::mouseMoveEvent(QMouseEvent* event)
{
    QSlider::mouseMoveEvent(event);
    flushPending();
}

void TTrackBar::mouseReleaseEvent(QMouseEvent* event)
{
    QSlider::mouseReleaseEvent(event);
    flushPending();
    // The notification that ends a drag or a click beside the thumb.
    if (event->button() == Qt::LeftButton)
        notifyUserMove();
}

void TTrackBar::keyPressEvent(QKeyEvent* event)
{
    QSlider::keyPressEvent(event);
    flushPending();
}

void TTrackBar::keyReleaseEvent(QKeyEvent* event)
{
    QSlider::keyReleaseEvent(event);
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        // While a key is held, repeats send release events marked auto-repeat; only the real
        // release reports the end of the move.
        if (!event->isAutoRepeat())
            notifyUserMove();
        break;
    default:
        break;
    }
}

void TTrackBar::wheelEvent(QWheelEvent* event)
{
    QSlider::wheelEvent(event);
    flushPending();
}

} // namespace quill
