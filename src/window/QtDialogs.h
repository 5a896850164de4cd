// The dialog service on real Qt dialogs.
#pragma once

#include "DialogService.h"

#include <QDialog>
#include <QString>
#include <QStringList>

class QLabel;
class QLineEdit;
class QPushButton;

namespace quill {

class QtDialogs : public DialogService {
public:
    bool executeOpen(QWidget* owner, PictureDialog& dialog) override;
    bool executeSave(QWidget* owner, PictureDialog& dialog) override;
    MessageResult messageBox(QWidget* owner, const std::string& text, const std::string& caption,
        MessageButtons buttons, MessageIcon icon) override;
    void showMessage(QWidget* owner, const std::string& text) override;
    bool inputQuery(QWidget* owner, const std::string& caption, const std::string& prompt, std::string& value,
        const InputRule& rule) override;
    void showError(QWidget* owner, const std::string& text) override;
    void setBusyCursor(bool busy) override;
};

// The input query's dialog: the prompt, the edit line preset to the value
// (selected, so typing replaces it), the rule's hint when it has one, OK and
// Cancel. The edit line refuses characters outside the rule's set; OK is
// enabled only while the rule accepts the text.
class InputQueryDialog : public QDialog {
    Q_OBJECT
public:
    InputQueryDialog(
        QWidget* owner, const QString& caption, const QString& prompt, const QString& value, InputRule rule);

    QLineEdit* lineEdit() const { return edit_; }
    QPushButton* okButton() const { return ok_; }
    QLabel* hintLabel() const { return hint_; }

private:
    QLineEdit* edit_;
    QPushButton* ok_;
    QLabel* hint_ = nullptr;
};

// Converts a "Text|masks|Text|masks" filter into QFileDialog name filters, one
// per entry: "GIF Image (*.gif)" stays as it is when its text already lists the
// masks in parentheses, otherwise " (masks)" is appended with ';' turned into
// blanks, as Qt reads the masks from the last parentheses.
QStringList qtNameFilters(const std::string& filter);

} // namespace quill
