/*
 * Implements the dialog service by replaying answers queued in advance and recording every call as
 * a DialogRecord in log_. Each call appends its record before it takes an answer, so cancelled
 * dialogs are logged too. Both file dialogs go through answerFile, which takes from the open or
 * the save queue. Message boxes and input queries take from their own queues and fall back to a
 * default when those are empty. showMessage and showError only log, and setBusyCursor keeps the
 * latest state and counts the switches to busy.
 */
#include "ScriptedDialogs.h"

#include "MainForms.h"

namespace quill {

// Keeps only the records made by showError, in call order; after clearLog the result is empty.
std::vector<std::string> ScriptedDialogs::errors() const
{
    std::vector<std::string> texts;
    for (const DialogRecord& r : log_)
        if (r.kind == DialogRecord::Error)
            texts.push_back(r.text);
    return texts;
}

// The record holds the dialog as it was before the answer changed it: its filter, its starting
// file name and its filter index.
bool ScriptedDialogs::answerFile(
    DialogRecord::Kind kind, std::deque<std::optional<FileAnswer>>& queue, PictureDialog& dialog)
{
    DialogRecord record;
    record.kind = kind;
    record.text = dialog.Filter;
    record.value = dialog.FileName;
    record.filterIndex = dialog.FilterIndex;
    log_.push_back(record);
    // With an empty queue the dialog is left untouched and the call reports Cancel.
    if (queue.empty())
        return false;
    std::optional<FileAnswer> answer = std::move(queue.front());
    queue.pop_front();
    if (!answer)
        return false;
    dialog.FileName = answer->fileName;
    // A filterIndex of 0 or below keeps the dialog's entry: the answer {"a.png", 2} sets FileName
    // to a.png and FilterIndex to 2, while {"a.png", 0} leaves FilterIndex as it was.
    if (answer->filterIndex > 0)
        dialog.FilterIndex = answer->filterIndex;
    return true;
}

bool ScriptedDialogs::executeOpen(QWidget*, PictureDialog& dialog)
{
    return answerFile(DialogRecord::Open, openAnswers_, dialog);
}

bool ScriptedDialogs::executeSave(QWidget*, PictureDialog& dialog)
{
    return answerFile(DialogRecord::Save, saveAnswers_, dialog);
}

MessageResult ScriptedDialogs::messageBox(
    QWidget*, const std::string& text, const std::string& caption, MessageButtons buttons, MessageIcon icon)
{
    DialogRecord record;
    record.kind = DialogRecord::MessageBox;
    record.text = text;
    record.caption = caption;
    record.buttons = buttons;
    record.icon = icon;
    log_.push_back(record);
    if (!messageAnswers_.empty()) {
        MessageResult answer = messageAnswers_.front();
        messageAnswers_.pop_front();
        return answer;
    }
    // The unscripted default: Ok alone gives Ok, YesNo gives No, and every other button set gives
    // Cancel.
    switch (buttons) {
    case MessageButtons::Ok:
        return MessageResult::Ok;
    case MessageButtons::YesNo:
        return MessageResult::No;
    default:
        return MessageResult::Cancel;
    }
}

void ScriptedDialogs::showMessage(QWidget*, const std::string& text)
{
    DialogRecord record;
    record.kind = DialogRecord::ShowMessage;
    record.text = text;
    record.caption = kApplicationTitle;
    log_.push_back(record);
}

bool ScriptedDialogs::inputQuery(
    QWidget*, const std::string& caption, const std::string& prompt, std::string& value, const InputRule& rule)
{
    DialogRecord record;
    record.kind = DialogRecord::InputQuery;
    record.text = prompt;
    record.caption = caption;
    // The preset is logged before an accepted answer overwrites value.
    record.value = value;
    record.buttons = MessageButtons::OkCancel;
    log_.push_back(record);
    // With no queued answer, or a queued nullopt, value keeps its preset and false is returned.
    if (inputAnswers_.empty())
        return false;
    std::optional<std::string> answer = std::move(inputAnswers_.front());
    inputAnswers_.pop_front();
    if (!answer)
        return false;
    // OK is disabled for a text the rule refuses: the dialog can only be cancelled.
    if (rule.accepts && !rule.accepts(*answer))
        return false;
    value = *answer;
    return true;
}

void ScriptedDialogs::showError(QWidget*, const std::string& text)
{
    DialogRecord record;
    record.kind = DialogRecord::Error;
    record.text = text;
    record.caption = kApplicationTitle;
    record.icon = MessageIcon::Error;
    log_.push_back(record);
}

void ScriptedDialogs::setBusyCursor(bool busy)
{
    // Only switches to busy are counted, and busy_ follows the last call: true, true, false leaves
    // a count of 2 with busy_ false.
    if (busy)
        ++hourglassCount_;
    busy_ = busy;
}

} // namespace quill
