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

    // "1,000" where the comma may group thousands: one to three digits after
    // an optional sign, then groups of three.
    bool readsAsThousands(const std::string& text, char group)
    {
        std::size_t i = text.find_first_not_of(" \t");
        if (i != std::string::npos && (text[i] == '+' || text[i] == '-'))
            ++i;
        std::size_t end = text.find_last_not_of(" \t");
        if (i == std::string::npos || end == std::string::npos)
            return false;
        std::string body = text.substr(i, end + 1 - i);
        std::size_t first = body.find(group);
        if (first == 0 || first == std::string::npos || first > 3)
            return false;
        for (std::size_t at = first; at < body.size(); at += 4) {
            if (body[at] != group || at + 4 > body.size())
                return false;
            for (std::size_t d = at + 1; d < at + 4; ++d)
                if (body[d] < '0' || body[d] > '9')
                    return false;
        }
        return body.find_first_not_of("0123456789") == first;
    }

} // namespace

std::optional<long double> dialogAngle(const std::string& text, char separator)
{
    if (std::optional<long double> angle = acceptedAngle(text, separator))
        return angle;
    // The other usual separator, where the text has no other reading: not the
    // locale's separator anywhere, and no thousands grouping.
    const char other = separator == '.' ? ',' : separator == ',' ? '.' : '\0';
    if (other == '\0' || text.find(other) == std::string::npos || readsAsThousands(text, other))
        return std::nullopt;
    return acceptedAngle(text, other);
}

std::string angleHint(char separator)
{
    std::string hint = kAngleHint;
    hint += " The decimal separator is ";
    hint += separator == '.' ? "the point" : separator == ',' ? "the comma" : std::string(1, separator);
    hint += '.';
    return hint;
}

namespace {

    // OK takes exactly the texts the turn uses. Both usual separators may be
    // typed: the other one is taken where the text has no other reading, and
    // the hint names the locale's.
    InputRule angleInputRule(char separator)
    {
        InputRule rule;
        rule.accepts = [separator](const std::string& text) { return dialogAngle(text, separator).has_value(); };
        rule.characters = "0123456789+-eE.,";
        if (rule.characters.find(separator) == std::string::npos)
            rule.characters += separator;
        rule.hint = angleHint(separator);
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

void TMainForm::StartSaveDialogAtPicture()
{
    const std::string& picture = document_->FileName();
    if (picture.empty())
        return;
    // The picture's own format where it is one written, else the first entry
    // (JPEG), with the extension a save in that entry writes.
    const SaveFormatEntry* entry = saveFormatForFileName(picture);
    std::span<const SaveFormatEntry> formats = saveFormats();
    if (!entry)
        entry = &formats.front();
    SavePictureDialog.FilterIndex = int(entry - formats.data()) + 1;
    // The name the save would write ("holiday.jpeg" is written as ".jpg").
    SavePictureDialog.FileName
        = lowerCase(extractFileExt(picture)) == entry->extension ? picture : changeFileExt(picture, entry->extension);
}

void TMainForm::SaveButtonClick(QObject*)
{
    if (document_->AutoSize() || !document_->HasPicture())
        return;
    StartSaveDialogAtPicture();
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
    std::optional<long double> angle = dialogAngle(text, separator);
    if (!angle)
        return;
    document_->RotateImage(*angle);
}

} // namespace quill
