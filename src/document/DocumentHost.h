// What a document asks of whoever drives it: the window answers with its
// dialogs and widgets, the command line with its own rules.
//
// Every call is made synchronously from inside the document's step, at the
// point the step reaches it; a host may call back into the document (giving the
// zoom slider the focus ends an edit of a size box, which the document hears).
#pragma once

#include "pixel/Progress.h"

#include <filesystem>
#include <functional>
#include <string>

namespace quill {

// What changed in a document, for a host that shows it. Each is reported as
// soon as the document's state has it, in the order the steps make them, also
// in the middle of a chain of change steps.
enum class DocumentChange {
    Picture, // the picture was cleared or replaced
    ImageSize, // the size the preview shows and the save uses
    Stretch, // the preview switched between natural size and stretched
    AutoSize, // the image size follows the picture while a picture is replaced
    Origin, // an opened picture starts at the top left of the view
    WidthWritten, // the program wrote the width box (its change step follows)
    HeightWritten, // the program wrote the height box (its change step follows)
    WidthShown, // the width box shows the 1 it was given, without a change step
    HeightShown, // the height box likewise
    ZoomPosition, // the zoom position, written by the program
    KeepRatio, // Keep Ratio, written by the program
    Selection, // the selection frame was shown, moved or hidden
    History, // what Undo and Redo would do, or whether the picture is saved
};

// The pixel work of a command, as a host may name it while it runs.
enum class WorkKind {
    Opening, // reading and decoding a file
    Saving, // resampling and encoding the picture into a file
    Cutting, // resampling the picture and taking the region
    Turning, // turning the picture
};

struct WorkLabel {
    WorkKind kind;
    std::string fileName; // the file read or written (a full path); empty for the others
};

// The step as a person reads it, without the ellipsis a host adds: "Opening
// holiday.png", "Saving holiday.png" (the file's name without its folder),
// "Cutting the picture", "Turning the picture".
inline std::string workStepText(const WorkLabel& label)
{
    const std::string name = std::filesystem::path(label.fileName).filename().string();
    switch (label.kind) {
    case WorkKind::Opening:
        return "Opening " + name;
    case WorkKind::Saving:
        return "Saving " + name;
    case WorkKind::Cutting:
        return "Cutting the picture";
    case WorkKind::Turning:
        return "Turning the picture";
    }
    return {};
}

class DocumentHost {
public:
    virtual ~DocumentHost() = default;

    // The replace question before a save over an existing file: "The filename
    // file already exists. Do you want to overwrite it?", caption "Save As",
    // Yes and No. True only for Yes.
    virtual bool confirmOverwrite(const std::string& fileName) = 0;

    // One of the program's own messages with an OK button (the cut refusal).
    virtual void showMessage(const std::string& text) = 0;

    // The hourglass while a command works; false puts the default cursor back.
    virtual void setBusyCursor(bool busy) { (void)busy; }

    // Gives the zoom slider the keyboard focus, where there is one to give.
    virtual void focusZoom() { }

    virtual void documentChanged(DocumentChange change) { (void)change; }

    // Runs a command's pixel work and returns when it is over, rethrowing what
    // it threw. The work touches nothing of the document but the picture it
    // reads and what it writes itself; the command does everything else before
    // and after, on the calling thread. A host may run it on another thread and
    // show its progress (Progress.h) meanwhile; with `cancellable` it may offer
    // a stop, and the work then throws WorkCancelled. This one runs it here.
    virtual void runWork(const WorkLabel& label, bool cancellable, const std::function<void(Progress&)>& work)
    {
        (void)label;
        (void)cancellable;
        Progress progress;
        ProgressScope scope(&progress);
        work(progress);
    }
};

} // namespace quill
