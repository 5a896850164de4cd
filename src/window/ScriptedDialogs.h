// The dialog service without dialogs: answers come from queues filled in
// advance, and everything that would have been shown is logged. Used by the
// tests and by the command-line companion.
//
// With an empty queue a file dialog or the input query counts as cancelled and
// the message box answers its last button (No, Cancel, or OK for OK alone).
#pragma once

#include "DialogService.h"

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace quill {

struct FileAnswer {
    std::string fileName;
    int filterIndex = 0; // 0 keeps the dialog's entry
};

struct DialogRecord {
    enum Kind { Open, Save, MessageBox, ShowMessage, InputQuery, Error };
    Kind kind = Open;
    std::string text; // message text, input prompt; for file dialogs the filter
    std::string caption; // message box caption, input query caption
    std::string value; // input query preset; file dialogs: the file name at start
    int filterIndex = 0; // file dialogs: the entry selected at start
    MessageButtons buttons = MessageButtons::Ok;
    MessageIcon icon = MessageIcon::None;
};

class ScriptedDialogs : public DialogService {
public:
    // Queues; std::nullopt answers Cancel.
    void queueOpen(std::optional<FileAnswer> answer) { openAnswers_.push_back(std::move(answer)); }
    void queueSave(std::optional<FileAnswer> answer) { saveAnswers_.push_back(std::move(answer)); }
    void queueMessageBox(MessageResult answer) { messageAnswers_.push_back(answer); }
    void queueInput(std::optional<std::string> answer) { inputAnswers_.push_back(std::move(answer)); }

    const std::vector<DialogRecord>& log() const { return log_; }
    void clearLog() { log_.clear(); }
    // The error box texts shown, in order.
    std::vector<std::string> errors() const;
    bool busyCursor() const { return busy_; }
    // How often the hourglass was switched on.
    int hourglassCount() const { return hourglassCount_; }
    void resetHourglassCount() { hourglassCount_ = 0; }

    bool executeOpen(QWidget* owner, PictureDialog& dialog) override;
    bool executeSave(QWidget* owner, PictureDialog& dialog) override;
    MessageResult messageBox(QWidget* owner, const std::string& text, const std::string& caption,
        MessageButtons buttons, MessageIcon icon) override;
    void showMessage(QWidget* owner, const std::string& text) override;
    bool inputQuery(QWidget* owner, const std::string& caption, const std::string& prompt, std::string& value,
        const InputRule& rule) override;
    void showError(QWidget* owner, const std::string& text) override;
    void setBusyCursor(bool busy) override;

private:
    bool answerFile(DialogRecord::Kind kind, std::deque<std::optional<FileAnswer>>& queue, PictureDialog& dialog);

    std::deque<std::optional<FileAnswer>> openAnswers_;
    std::deque<std::optional<FileAnswer>> saveAnswers_;
    std::deque<MessageResult> messageAnswers_;
    std::deque<std::optional<std::string>> inputAnswers_;
    std::vector<DialogRecord> log_;
    bool busy_ = false;
    int hourglassCount_ = 0;
};

} // namespace quill
