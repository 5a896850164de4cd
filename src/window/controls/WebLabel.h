// TWebLabel: a label showing a web address, blue, underlined, centred, with the
// hand cursor; a left click raises OnClick.
#pragma once

#include "Events.h"

#include <QLabel>

namespace quill {

class TWebLabel : public QLabel {
    Q_OBJECT
public:
    explicit TWebLabel(const QString& address, QWidget* parent = nullptr);

    TNotifyEvent OnClick;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool pressed_ = false;
};

} // namespace quill
