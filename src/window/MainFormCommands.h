// The shared tail of Save As, usable without the save dialog.
//
// SaveButtonClick runs the dialog, takes the format from the chosen filter entry
// and fixes the file name's extension; everything after that is
// savePictureAs. The command-line companion calls savePictureAs directly when
// it must keep a name the extension fix-up would change ("x.jpeg"), so both
// write through the very same steps.
#pragma once

#include "codecs/SaveFormats.h"

#include <optional>
#include <string>

namespace quill {

class TMainForm;

// The format of a save dialog filter entry (counted from 1) and the extension
// it gives the file: 1 JPEG ".jpg", 2 GIF ".gif", 3 PNG ".png", 4 BMP ".bmp".
// std::nullopt for any other entry.
struct SaveEntry {
    SaveFormat format;
    const char* extension;
};
std::optional<SaveEntry> saveEntryForFilter(int filterIndex);

// Writes the form's picture, resampled to the image control's size, to fileName
// in format. When the file exists, asks "The filename file already exists. Do
// you want to overwrite it?" (caption "Save As", Yes/No, question icon) and
// stops unless the answer is Yes. After the answer the hourglass shows until
// the file is written or the save fails.
// The file is replaced safely: on any failure an existing file keeps its
// contents. Throws what the conversion, the resampler or the encoder throws.
// Does nothing while the image control is in auto-size mode or holds no picture.
void savePictureAs(TMainForm& form, const std::string& fileName, SaveFormat format);

} // namespace quill
