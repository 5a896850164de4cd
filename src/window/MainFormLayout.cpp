// The main window's layout after its components are built: the bottom row
// made room for the texts of the style and font in use, the slider kept
// inside its group box, and the anchors applied on every resize.
#include "MainForms.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>

#include <algorithm>

namespace quill {

void TMainForm::fitToText()
{
    // The bottom row, left to right: each control as wide as its text needs
    // (at least its design width), as high as the style draws it (centred on
    // its design row), and a small gap after the one before it.
    // A size box takes the room up to the next control for its digits and
    // moves nothing: its font gives way instead.
    const int gap = Scaled(6);
    int right = 0;
    const std::initializer_list<QWidget*> row { WidthLabel, WidthSpinEdit, HeightLabel, HeightSpinEdit,
        KeepRatioCheckBox, RotationButton, CutButton };
    for (auto it = row.begin(); it != row.end(); ++it) {
        QWidget* w = *it;
        QRect g = w->geometry();
        QSize hint = w->sizeHint();
        int width = std::max(g.width(), hint.width());
        int height = std::max(g.height(), hint.height());
        int left = right > 0 ? std::max(g.x(), right + gap) : g.x();
        auto* box = qobject_cast<TSpinEdit*>(w);
        if (box) {
            height = g.height();
            width = std::max(g.width(), std::min(width, (*(it + 1))->x() - gap - left));
        }
        w->setGeometry(left, g.y() - (height - g.height()) / 2, width, height);
        if (box)
            box->FitWidth(width);
        anchor(w, akLeft | akBottom);
        right = left + width;
    }
    // The right-hand buttons, right to left, keep their right edges.
    int left = width();
    for (QWidget* w : std::initializer_list<QWidget*> { CloseButton, SaveButton }) {
        QRect g = w->geometry();
        QSize hint = w->sizeHint();
        int width = std::max(g.width(), hint.width());
        int height = std::max(g.height(), hint.height());
        int rightEdge = std::min(g.right() + 1, left - gap);
        w->setGeometry(rightEdge - width, g.y() - (height - g.height()) / 2, width, height);
        anchor(w, akRight | akBottom);
        left = rightEdge - width;
    }
    if (SaveButton->x() < right + gap) {
        resize(width() + right + gap - SaveButton->x(), height());
        applyAnchors(this);
    }

    // The smallest window keeps the bottom row apart and some of the view.
    int minimumWidth = right + Scaled(16) + (width() - SaveButton->x());
    int minimumHeight = ScrollBox->y() + Scaled(120) + (height() - ScrollBox->geometry().bottom() - 1);
    setMinimumSize(minimumWidth, minimumHeight);
}

void TMainForm::fitZoomTrackBar()
{
    // The slider's tick marks would run through the group box's title and
    // over its frame: it keeps to the box's inside, as tall as that allows up
    // to the height FormCreate gave it.
    QRect inside = ZoomGroupBox->contentsRect();
    int top = std::max(ZoomTrackBar->y(), inside.top());
    int height = std::min(ZoomTrackBar->height(), ZoomGroupBox->height() - top - 2);
    ZoomTrackBar->setGeometry(inside.left(), top, inside.width(), std::max(height, 1));
    anchor(ZoomTrackBar, akLeft | akTop | akRight | akBottom);
}

void TMainForm::place(QWidget* widget, int left, int top, int width, int height, unsigned anchors)
{
    widget->setGeometry(Scaled(left), Scaled(top), Scaled(width), Scaled(height));
    anchor(widget, anchors);
}

void TMainForm::anchor(QWidget* widget, unsigned anchors) { layout_.anchor(widget, anchors); }

void TMainForm::applyAnchors(QWidget* parent) { layout_.apply(parent); }

void TMainForm::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    applyAnchors(this);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ZoomGroupBox && event->type() == QEvent::Resize)
        applyAnchors(ZoomGroupBox);
    return QWidget::eventFilter(watched, event);
}

} // namespace quill
