// Every modal interaction of the window goes through this interface: the open
// and save dialogs, the system message box, the simple message box, the input
// query, the error box and the hourglass cursor. QtDialogs shows real dialogs;
// ScriptedDialogs answers from queues and logs what was shown (tests and the
// command-line companion).
#pragma once

#include <functional>
#include <string>

class QWidget;

namespace quill {

// The state a picture dialog keeps between uses (it lives as long as the window).
struct PictureDialog {
    // Pairs "Text shown|masks" joined by '|', e.g.
    // "GIF Image (*.gif)|*.gif|Bitmaps (*.bmp)|*.bmp"; masks separated by ';'.
    std::string Filter;
    // Extension without the dot given to a typed name without one; "" for none.
    std::string DefaultExt;
    // In: the name the dialog starts with. Out: the full path chosen.
    std::string FileName;
    // In: the entry selected at start. Out: the entry chosen. Counted from 1.
    int FilterIndex = 1;
};

// What an input query's edit line takes.
struct InputRule {
    // OK is enabled only while this accepts the text (empty: any text).
    std::function<bool(const std::string&)> accepts;
    // The characters that may be typed besides blanks and control characters
    // (empty: any); other characters are refused as they are typed or pasted.
    std::string characters;
    // One line under the edit line about what it takes (empty: none).
    std::string hint;
};

enum class MessageButtons { Ok, OkCancel, YesNo, YesNoCancel, SaveDiscardCancel };
enum class MessageIcon { None, Error, Warning, Question, Information };
enum class MessageResult { Ok, Cancel, Yes, No, Save, Discard };

class DialogService {
public:
    virtual ~DialogService() = default;

    // Run the open or save dialog modally. True when the user confirmed a file:
    // FileName and FilterIndex then hold the choice. False on cancel: the dialog
    // state is unchanged.
    virtual bool executeOpen(QWidget* owner, PictureDialog& dialog) = 0;
    virtual bool executeSave(QWidget* owner, PictureDialog& dialog) = 0;

    // The system message box: text, caption, buttons (the first is the default)
    // and icon. Returns the button pressed (closing the box counts as the last
    // button: No for YesNo, Cancel for OkCancel, YesNoCancel and
    // SaveDiscardCancel).
    virtual MessageResult messageBox(
        QWidget* owner, const std::string& text, const std::string& caption, MessageButtons buttons, MessageIcon icon)
        = 0;

    // The simple message box: the application title as caption, no icon, OK.
    virtual void showMessage(QWidget* owner, const std::string& text) = 0;

    // The input query: caption, prompt and one edit line preset to value, OK and
    // Cancel; the edit line and OK follow rule. True on OK with value set to
    // the text typed (one the rule accepts); false on Cancel with value
    // unchanged.
    virtual bool inputQuery(QWidget* owner, const std::string& caption, const std::string& prompt, std::string& value,
        const InputRule& rule)
        = 0;

    // The application's error box: caption "Quillmere", error icon, one OK
    // button, text as given (errorBoxText has already added the full stop).
    virtual void showError(QWidget* owner, const std::string& text) = 0;

    // The screen cursor: the hourglass when busy, else the default cursor.
    virtual void setBusyCursor(bool busy) = 0;
};

} // namespace quill
