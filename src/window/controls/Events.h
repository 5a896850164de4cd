// Event types of the window's own controls. Handlers are plain callbacks: a
// control raised by a program write calls its handler directly (so handlers
// nest and exceptions travel to the writer); a control moved by the user calls
// it through runEventHandler.
#pragma once

#include <Qt>

#include <functional>

class QObject;

namespace quill {

// The shift keys and mouse buttons held during a mouse event.
struct TShiftState {
    Qt::KeyboardModifiers keys;
    Qt::MouseButtons buttons;
};

using TNotifyEvent = std::function<void(QObject* sender)>;
using TMouseEvent = std::function<void(QObject* sender, Qt::MouseButton button, TShiftState shift, int x, int y)>;
using TMouseMoveEvent = std::function<void(QObject* sender, TShiftState shift, int x, int y)>;

} // namespace quill
