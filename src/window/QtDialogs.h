// The dialog service on real Qt dialogs.
#pragma once

#include "DialogService.h"

#include <QString>
#include <QStringList>

namespace quill {

class QtDialogs : public DialogService {
public:
    bool executeOpen(QWidget* owner, PictureDialog& dialog) override;
    bool executeSave(QWidget* owner, PictureDialog& dialog) override;
    MessageResult messageBox(QWidget* owner, const std::string& text, const std::string& caption,
        MessageButtons buttons, MessageIcon icon) override;
    void showMessage(QWidget* owner, const std::string& text) override;
    bool inputQuery(QWidget* owner, const std::string& caption, const std::string& prompt, std::string& value) override;
    void showError(QWidget* owner, const std::string& text) override;
    void setBusyCursor(bool busy) override;
};

// Converts a "Text|masks|Text|masks" filter into QFileDialog name filters, one
// per entry: "GIF Image (*.gif)" stays as it is when its text already lists the
// masks in parentheses, otherwise " (masks)" is appended with ';' turned into
// blanks, as Qt reads the masks from the last parentheses.
QStringList qtNameFilters(const std::string& filter);

} // namespace quill
