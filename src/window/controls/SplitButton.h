// TSplitButton: a push button with an arrow part. Clicking the main part raises
// OnClick; the arrow part drops down the button's menu.
#pragma once

#include "Events.h"

#include <QToolButton>

class QMenu;

namespace quill {

class TSplitButton : public QToolButton {
    Q_OBJECT
public:
    explicit TSplitButton(QWidget* parent = nullptr);

    void SetDropDownMenu(QMenu* menu) { setMenu(menu); }

    TNotifyEvent OnClick;
};

} // namespace quill
