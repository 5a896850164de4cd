/*
 * Builds a tool button whose main part forwards each click to OnClick through runEventHandler,
 * while its arrow part opens the menu set on it.
 */
#include "SplitButton.h"

#include "window/ErrorHandling.h"

namespace quill {

TSplitButton::TSplitButton(QWidget* parent)
    : QToolButton(parent)
{
    setPopupMode(QToolButton::MenuButtonPopup);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QToolButton::clicked, this, [this] {
        if (OnClick)
            runEventHandler([this] { OnClick(this); });
    });
}

} // namespace quill
