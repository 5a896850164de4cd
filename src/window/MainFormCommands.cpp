// Save As, Cut and Rotation of the main window: what a person chooses in the
// dialogs, then the document's command.
#include "MainFormCommands.h"

#include "MainForms.h"

#include "codecs/FileNames.h"
#include "pixel/AngleText.h"

#include <QAction>
#include <QLocale>

namespace quill {

namespace {

    inline constexpr const char* kAngleCaption = "Angle";
    inline constexpr const char* kAnglePrompt = "Angle (degrees): ";
    inline constexpr const char* kAngleHint = "A positive angle turns counter-clockwise, a negative one clockwise.";

    // The user's decimal separator. A separator that is not one ASCII character
    // cannot be typed into the angle reader's grammar; '.' stands in for it.
    char localeDecimalSeparator()
    {
        QString point = QLocale().decimalPoint();
        if (point.size() == 1 && point[0].unicode() > ' ' && point[0].unicode() < 0x7F)
            return static_cast<char>(point[0].unicode());
        return '.';
    }

    // OK takes exactly the texts the turn uses. Both usual separators may be
    // typed, so that "12,5" where the locale wants "12.5" stays in sight with OK
    // disabled, instead of becoming 125 with the comma refused.
    InputRule angleInputRule(char separator)
    {
        InputRule rule;
        rule.accepts = [separator](const std::string& text) { return acceptedAngle(text, separator).has_value(); };
        rule.characters = "0123456789+-eE.,";
        if (rule.characters.find(separator) == std::string::npos)
            rule.characters += separator;
        rule.hint = kAngleHint;
        return rule;
    }

} // namespace

const SaveFormatEntry* saveEntryForFilter(int filterIndex)
{
    std::span<const SaveFormatEntry> formats = saveFormats();
    if (filterIndex < 1 || static_cast<std::size_t>(filterIndex) > formats.size())
        return nullptr;
    return &formats[static_cast<std::size_t>(filterIndex) - 1];
}

// ---------------------------------------------------------------------------
// Save As

void TMainForm::SaveButtonClick(QObject*)
{
    if (document_->AutoSize() || !document_->HasPicture())
        return;
    if (!dialogs_.executeSave(this, SavePictureDialog))
        return;
    // A dialog offers only its four entries; any other answer writes nothing.
    const SaveFormatEntry* entry = saveEntryForFilter(SavePictureDialog.FilterIndex);
    if (!entry)
        return;
    // The entry decides: a name with another extension (or none) gets the
    // entry's, and the dialog starts with the corrected name next time. A
    // matching extension keeps the letter case the user typed.
    if (lowerCase(extractFileExt(SavePictureDialog.FileName)) != entry->extension)
        SavePictureDialog.FileName = changeFileExt(SavePictureDialog.FileName, entry->extension);
    document_->SaveAs(SavePictureDialog.FileName, entry->format);
}

// ---------------------------------------------------------------------------
// Cut

void TMainForm::CutButtonClick(QObject*) { document_->Cut(); }

// ---------------------------------------------------------------------------
// Rotation

void TMainForm::Rotate90MenuItemClick(QObject* Sender)
{
    // The split button's main part is "Rotate -90 degrees".
    if (Sender == RotationButton)
        Sender = Rotate90MenuItem;
    auto* item = qobject_cast<QAction*>(Sender);
    if (!item)
        return;
    int tag = item->data().toInt();
    if (tag != 0) {
        document_->RotateImage(tag);
        return;
    }
    const char separator = localeDecimalSeparator();
    std::string text = "0";
    if (!dialogs_.inputQuery(this, kAngleCaption, kAnglePrompt, text, angleInputRule(separator)))
        return;
    std::optional<long double> angle = acceptedAngle(text, separator);
    if (!angle)
        return;
    document_->RotateImage(*angle);
}

} // namespace quill
