// WindowGuard: what a step of the main window holds for its own run and puts
// back on every exit, also when the step throws.
//
//  - holdBusy(Busy): sets the re-entry flag; it is cleared at the end;
//  - holdBusyCursor(dialogs): shows the hourglass; the default cursor comes
//    back at the end (the screen cursor is one setting, not a stack, so hold it
//    in the outermost step only);
//  - holdAutoSize(image): turns the image control's auto-size on; it is turned
//    off at the end.
//
// Each is taken at the point the step reaches it and only what was taken is
// given back, in the fixed order auto-size, cursor, Busy: the reverse of the
// order in which the window's steps take them.
#pragma once

#include "DialogService.h"
#include "controls/Image.h"

namespace quill {

class WindowGuard {
public:
    WindowGuard() = default;
    ~WindowGuard()
    {
        if (autoSizeImage_)
            autoSizeImage_->SetAutoSize(false);
        if (cursorDialogs_)
            cursorDialogs_->setBusyCursor(false);
        if (busy_)
            *busy_ = false;
    }
    WindowGuard(const WindowGuard&) = delete;
    WindowGuard& operator=(const WindowGuard&) = delete;

    void holdBusy(bool& busy)
    {
        busy = true;
        busy_ = &busy;
    }
    void holdBusyCursor(DialogService& dialogs)
    {
        dialogs.setBusyCursor(true);
        cursorDialogs_ = &dialogs;
    }
    void holdAutoSize(TImage& image)
    {
        // Recorded first: turning auto-size on resizes the control and may throw.
        autoSizeImage_ = &image;
        image.SetAutoSize(true);
    }

private:
    bool* busy_ = nullptr;
    DialogService* cursorDialogs_ = nullptr;
    TImage* autoSizeImage_ = nullptr;
};

} // namespace quill
