/*
 * Provides the dialogs the window asks for, built on Qt: the open and save file dialogs, message
 * boxes, a one-line input query and the busy cursor. PictureDialog's pipe-separated filter string
 * is turned into Qt name filters. Its FileName and one-based FilterIndex go into the file dialog
 * and are written back only when a file is accepted. The input query checks its text with an
 * InputRule in two places: a validator on the edit line and the enabling of OK. The message box
 * maps each button set to a default button and an escape button, and reports the button pressed.
 */
#include "QtDialogs.h"

#include "MainForms.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <QValidator>

#include <memory>
#include <utility>

namespace quill {

namespace {

    QString fromUtf8(const std::string& s) { return QString::fromStdString(s); }

    // Qt reads a filter's masks from its last parentheses, blank separated.
    QString qtNameFilter(const QString& text, const QString& masks)
    {
        // Drops any trailing " (...)" from the shown text and adds the masks in Qt's form. For
        // example, "Bitmaps (*.bmp)" with "*.bmp;*.dib" becomes "Bitmaps (*.bmp *.dib)".
        QString shown = text;
        qsizetype open = shown.lastIndexOf(QLatin1String(" ("));
        if (open >= 0 && shown.endsWith(QLatin1Char(')')))
            shown.truncate(open);
        QString blanks = masks;
        blanks.replace(QLatin1Char(';'), QLatin1Char(' '));
        return shown + QLatin1String(" (") + blanks + QLatin1Char(')');
    }

    bool runFileDialog(QWidget* owner, PictureDialog& dialog, QFileDialog::AcceptMode mode)
    {
        QFileDialog fileDialog(owner);
        fileDialog.setAcceptMode(mode);
        // The dialog does not insist that the file exists (the load reports it) and
        // does not ask before replacing one (the save handler asks).
        fileDialog.setFileMode(QFileDialog::AnyFile);
        fileDialog.setOption(QFileDialog::DontConfirmOverwrite, true);
        QStringList filters = qtNameFilters(dialog.Filter);
        fileDialog.setNameFilters(filters);
        // FilterIndex counts from 1; a value outside the list leaves Qt's first filter selected.
        if (dialog.FilterIndex >= 1 && dialog.FilterIndex <= filters.size())
            fileDialog.selectNameFilter(filters[dialog.FilterIndex - 1]);
        if (!dialog.DefaultExt.empty())
            fileDialog.setDefaultSuffix(fromUtf8(dialog.DefaultExt));
        // A remembered name reopens the dialog in that file's folder with that name filled in.
        if (!dialog.FileName.empty()) {
            QFileInfo previous(QFile::decodeName(dialog.FileName.c_str()));
            fileDialog.setDirectory(previous.absolutePath());
            fileDialog.selectFile(previous.fileName());
        }
        if (fileDialog.exec() != QDialog::Accepted || fileDialog.selectedFiles().isEmpty())
            return false;
        // File names are kept in the file system's 8-bit encoding, the same one decodeName reads
        // back.
        dialog.FileName = QFile::encodeName(fileDialog.selectedFiles().first()).toStdString();
        qsizetype chosen = filters.indexOf(fileDialog.selectedNameFilter());
        if (chosen >= 0)
            dialog.FilterIndex = int(chosen) + 1;
        return true;
    }

    // The edit line's side of an input rule: a text the rule accepts is
    // acceptable; one of the rule's characters (and blanks) only is still being
    // typed; anything else is refused.
    class InputRuleValidator : public QValidator {
    public:
        InputRuleValidator(std::shared_ptr<const InputRule> rule, QObject* parent)
            : QValidator(parent)
            , rule_(std::move(rule))
        {
        }

        State validate(QString& input, int&) const override
        {
            // A rule without an accepts function takes any text.
            if (!rule_->accepts || rule_->accepts(input.toStdString()))
                return Acceptable;
            if (rule_->characters.empty())
                return Intermediate;
            const QString allowed = fromUtf8(rule_->characters);
            // Blanks and control characters are always allowed; any other character must be one of
            // the rule's characters.
            for (QChar c : input)
                if (c.unicode() > ' ' && !allowed.contains(c))
                    return Invalid;
            return Intermediate;
        }

    private:
        std::shared_ptr<const InputRule> rule_;
    };

} // namespace

InputQueryDialog::InputQueryDialog(
    QWidget* owner, const QString& caption, const QString& prompt, const QString& value, InputRule rule)
    : QDialog(owner)
    , edit_(new QLineEdit(this))
{
    setWindowTitle(caption);
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(prompt, this);
    // As the label's buddy, the edit line gets the focus when the prompt's Alt letter is pressed.
    label->setBuddy(edit_);
    layout->addWidget(label);
    layout->addWidget(edit_);
    // The hint line is added only when the rule has a hint.
    if (!rule.hint.empty()) {
        hint_ = new QLabel(fromUtf8(rule.hint), this);
        layout->addWidget(hint_);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // The validator and the check of OK share the dialog's copy of the rule.
    auto kept = std::make_shared<const InputRule>(std::move(rule));
    edit_->setValidator(new InputRuleValidator(kept, edit_));
    auto updateOk
        = [this, kept](const QString& text) { ok_->setEnabled(!kept->accepts || kept->accepts(text.toStdString())); };
    connect(edit_, &QLineEdit::textChanged, this, updateOk);
    // setText raises textChanged only when the text actually changes, so an empty value would
    // leave OK unchecked. The explicit call below sets OK's state in every case.
    edit_->setText(value);
    edit_->selectAll();
    updateOk(edit_->text());
}

// Splits "text|masks|text|masks" into pairs, one Qt filter per pair. For example,
// "PNG|*.png|All|*.*" gives two filters. A last part without a partner is dropped.
QStringList qtNameFilters(const std::string& filter)
{
    QStringList parts = fromUtf8(filter).split(QLatin1Char('|'));
    QStringList result;
    for (int i = 0; i + 1 < parts.size(); i += 2)
        result << qtNameFilter(parts[i], parts[i + 1]);
    return result;
}

bool QtDialogs::executeOpen(QWidget* owner, PictureDialog& dialog)
{
    return runFileDialog(owner, dialog, QFileDialog::AcceptOpen);
}

bool QtDialogs::executeSave(QWidget* owner, PictureDialog& dialog)
{
    return runFileDialog(owner, dialog, QFileDialog::AcceptSave);
}

MessageResult QtDialogs::messageBox(
    QWidget* owner, const std::string& text, const std::string& caption, MessageButtons buttons, MessageIcon icon)
{
    QMessageBox box(owner);
    box.setWindowTitle(fromUtf8(caption));
    box.setText(fromUtf8(text));
    switch (icon) {
    case MessageIcon::None:
        box.setIcon(QMessageBox::NoIcon);
        break;
    case MessageIcon::Error:
        box.setIcon(QMessageBox::Critical);
        break;
    case MessageIcon::Warning:
        box.setIcon(QMessageBox::Warning);
        break;
    case MessageIcon::Question:
        box.setIcon(QMessageBox::Question);
        break;
    case MessageIcon::Information:
        box.setIcon(QMessageBox::Information);
        break;
    }
    QMessageBox::StandardButtons set;
    // first becomes the default (Enter) button. escape is the answer for Escape or for closing the
    // box; it is Ok where the set has no Cancel or No.
    QMessageBox::StandardButton first = QMessageBox::Ok;
    QMessageBox::StandardButton escape = QMessageBox::Ok;
    switch (buttons) {
    case MessageButtons::Ok:
        set = QMessageBox::Ok;
        break;
    case MessageButtons::OkCancel:
        set = QMessageBox::Ok | QMessageBox::Cancel;
        escape = QMessageBox::Cancel;
        break;
    case MessageButtons::YesNo:
        set = QMessageBox::Yes | QMessageBox::No;
        first = QMessageBox::Yes;
        escape = QMessageBox::No;
        break;
    case MessageButtons::YesNoCancel:
        set = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
        first = QMessageBox::Yes;
        escape = QMessageBox::Cancel;
        break;
    case MessageButtons::SaveDiscardCancel:
        set = QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel;
        first = QMessageBox::Save;
        escape = QMessageBox::Cancel;
        break;
    }
    box.setStandardButtons(set);
    // The standard Alt letters, whatever the platform's button texts.
    for (auto [button, label] : { std::pair { QMessageBox::Save, "&Save" }, { QMessageBox::Discard, "&Discard" },
             { QMessageBox::Cancel, "&Cancel" }, { QMessageBox::Yes, "&Yes" }, { QMessageBox::No, "&No" } })
        if (QAbstractButton* shown = box.button(button))
            shown->setText(QMessageBox::tr(label));
    box.setDefaultButton(first);
    box.setEscapeButton(escape);
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    // A box closed without a click counts as the escape button.
    QMessageBox::StandardButton pressed = clicked ? box.standardButton(clicked) : escape;
    switch (pressed) {
    case QMessageBox::Yes:
        return MessageResult::Yes;
    case QMessageBox::No:
        return MessageResult::No;
    case QMessageBox::Cancel:
        return MessageResult::Cancel;
    case QMessageBox::Save:
        return MessageResult::Save;
    case QMessageBox::Discard:
        return MessageResult::Discard;
    // Ok, and any button that is not listed, reports Ok.
    default:
        return MessageResult::Ok;
    }
}

void QtDialogs::showMessage(QWidget* owner, const std::string& text)
{
    messageBox(owner, text, kApplicationTitle, MessageButtons::Ok, MessageIcon::None);
}

bool QtDialogs::inputQuery(
    QWidget* owner, const std::string& caption, const std::string& prompt, std::string& value, const InputRule& rule)
{
    // value is changed only when the dialog is accepted; on Cancel it keeps what was passed in.
    InputQueryDialog dialog(owner, fromUtf8(caption), fromUtf8(prompt), fromUtf8(value), rule);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    value = dialog.lineEdit()->text().toStdString();
    return true;
}

void QtDialogs::showError(QWidget* owner, const std::string& text)
{
    messageBox(owner, text, kApplicationTitle, MessageButtons::Ok, MessageIcon::Error);
}

void QtDialogs::setBusyCursor(bool busy)
{
    // The screen cursor is one setting, not a stack: the default cursor undoes
    // every hourglass.
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
}

} // namespace quill
