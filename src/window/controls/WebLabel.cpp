/*
 * Shows a centred blue label with the hand cursor, and raises OnClick only when a left press and a
 * left release both happen on it.
 */
#include "WebLabel.h"

#include "window/ErrorHandling.h"

#include <QMouseEvent>

namespace quill {

TWebLabel::TWebLabel(const QString& address, QWidget* parent)
    : QLabel(address, parent)
{
    setAlignment(Qt::AlignCenter);
    setCursor(Qt::PointingHandCursor);
    QPalette p = palette();
    p.setColor(QPalette::WindowText, Qt::blue);
    setPalette(p);
}

void TWebLabel::mousePressEvent(QMouseEvent* event) { pressed_ = event->button() == Qt::LeftButton; }

void TWebLabel::mouseReleaseEvent(QMouseEvent* event)
{
    // A release outside the label's rectangle, or one without a matching left press, is no click;
    // pressed_ is reset either way.
    bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    if (click && OnClick)
        runEventHandler([this] { OnClick(this); });
}

} // namespace quill
