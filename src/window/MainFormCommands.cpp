// Save As, Cut and Rotation of the main window.
//
// Each command owns its working bitmaps for its own run only; guards put the
// cursor, Busy and the image control's auto-size back on every exit, so an
// exception can leave any step and reach the event loop's error box.
#include "MainFormCommands.h"

#include "MainForms.h"
#include "WindowGuard.h"

#include "codecs/FileNames.h"
#include "pixel/AngleText.h"
#include "pixel/CopyRegion.h"
#include "pixel/ManipulateBitmaps.h"
#include "pixel/RotateBitmap.h"

#include <QAction>
#include <QCheckBox>
#include <QLocale>

#include <cmath>
#include <filesystem>

namespace quill {

namespace {

inline constexpr const char* kOverwriteQuestion = "The filename file already exists. Do you want to overwrite it?";
inline constexpr const char* kOverwriteCaption = "Save As";
inline constexpr const char* kCutRefusal = "Please use the mouse to choose a region from the picture.";
inline constexpr const char* kAngleCaption = "Angle";
inline constexpr const char* kAnglePrompt = "Angle (degrees): ";

// A file that a save would replace (a folder is no file: writing to it fails).
bool fileExists(const std::string& path)
{
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    return !ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

// The user's decimal separator. A separator that is not one ASCII character
// cannot be typed into the angle reader's grammar; '.' stands in for it.
char localeDecimalSeparator()
{
    QString point = QLocale().decimalPoint();
    if (point.size() == 1 && point[0].unicode() > ' ' && point[0].unicode() < 0x7F)
        return static_cast<char>(point[0].unicode());
    return '.';
}

} // namespace

std::optional<SaveEntry> saveEntryForFilter(int filterIndex)
{
    switch (filterIndex) {
    case 1: return SaveEntry { SaveFormat::Jpeg, ".jpg" };
    case 2: return SaveEntry { SaveFormat::Gif, ".gif" };
    case 3: return SaveEntry { SaveFormat::Png, ".png" };
    case 4: return SaveEntry { SaveFormat::Bmp, ".bmp" };
    default: return std::nullopt;
    }
}

void savePictureAs(TMainForm& form, const std::string& fileName, SaveFormat format)
{
    TImage& image = *form.Image;
    if (image.AutoSize() || !image.HasPicture())
        return;
    if (fileExists(fileName)
        && form.Dialogs().messageBox(
               &form, kOverwriteQuestion, kOverwriteCaption, MessageButtons::YesNo, MessageIcon::Question)
            != MessageResult::Yes)
        return;

    // From the resampling to the file's last byte: encoding and writing a big
    // picture take as long as resampling it.
    WindowGuard guard;
    guard.holdBusyCursor(form.Dialogs());
    TBitmap target;
    form.resampleShownPicture(target);
    saveBitmapFile(target, fileName, format);
}

void TMainForm::resampleShownPicture(TBitmap& target)
{
    TBitmap source;
    // The resampling writes every target pixel (or shares the picture's rows
    // when nothing changes): no white fill first.
    target.SetPixelFormat(pf32bit);
    target.SetSizeForOverwrite(Image->Width(), Image->Height());
    source.Assign(Image->Graphic());
    ResampleBitmapAsStored(source, target);
}

// ---------------------------------------------------------------------------
// Save As

void TMainForm::SaveButtonClick(QObject*)
{
    if (Image->AutoSize() || !Image->HasPicture())
        return;
    if (!dialogs_.executeSave(this, SavePictureDialog))
        return;
    // A dialog offers only its four entries; any other answer writes nothing.
    std::optional<SaveEntry> entry = saveEntryForFilter(SavePictureDialog.FilterIndex);
    if (!entry)
        return;
    // The entry decides: a name with another extension (or none) gets the
    // entry's, and the dialog starts with the corrected name next time. A
    // matching extension keeps the letter case the user typed.
    if (lowerCase(extractFileExt(SavePictureDialog.FileName)) != entry->extension)
        SavePictureDialog.FileName = changeFileExt(SavePictureDialog.FileName, entry->extension);
    savePictureAs(*this, SavePictureDialog.FileName, entry->format);
}

// ---------------------------------------------------------------------------
// Cut

void TMainForm::CutButtonClick(QObject*)
{
    if (!SelectBevel->Visible() || SelectBevel->Width() <= 2 || SelectBevel->Height() <= 2) {
        dialogs_.showMessage(this, kCutRefusal);
        return;
    }
    CutSelection();
    // Also after a guard stopped the cut; not after a failure, which leaves
    // the frame where it was.
    ClearSelection();
}

void TMainForm::CutSelection()
{
    if (Image->AutoSize() || !Image->HasPicture() || Busy || !SelectBevel->Visible() || SelectBevel->Width() <= 2
        || SelectBevel->Height() <= 2)
        return;

    TBitmap display;
    TBitmap region;
    WindowGuard guard;
    guard.holdBusy(Busy);
    guard.holdBusyCursor(dialogs_);

    // The region is taken from the picture as shown: resampled to the image
    // control's size first, so the cut also applies the zoom.
    resampleShownPicture(display);

    region.SetWidth(SelectBevel->Width() - 2);
    region.SetHeight(SelectBevel->Height() - 2);
    // Picture coordinates do not depend on the scroll position: the frame and
    // the image control move together.
    int left = SelectBevel->Left() - Image->Left();
    int top = SelectBevel->Top() - Image->Top();
    // Only the far edges are cut back; a frame reaching left of or above the
    // picture keeps its size there and those pixels come out black.
    if (static_cast<long long>(top) + region.Height() > display.Height())
        region.SetHeight(display.Height() - top);
    if (static_cast<long long>(left) + region.Width() > display.Width())
        region.SetWidth(display.Width() - left);
    CopyRegion(display, left, top, region);

    adoptPicture(PictureSource::Cut, [&] { Image->AssignPicture(&region); });
}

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
        RotateImage(tag);
        return;
    }
    std::string text = "0";
    if (!dialogs_.inputQuery(this, kAngleCaption, kAnglePrompt, text))
        return;
    std::optional<long double> angle = acceptedAngle(text, localeDecimalSeparator());
    if (!angle)
        return;
    RotateImage(*angle);
}

void TMainForm::RotateImage(long double Angle)
{
    if (Image->AutoSize() || !Image->HasPicture() || Busy || Angle == 0)
        return;
    {
        TBitmap source;
        TBitmap target;
        WindowGuard guard;
        guard.holdBusy(Busy);
        guard.holdBusyCursor(dialogs_);

        source.Assign(Image->Graphic());
        RotateBitmap(source, Angle, target);
        adoptPicture(PictureSource::Rotated, [&] { Image->AssignPicture(&target); });
    }
    // Only after a rotation that succeeded: the slider's zoom is applied to
    // the new natural size (which also drops any selection).
    FocusZoomTrackBar();
    ZoomTrackBarChange(this);
}

} // namespace quill
