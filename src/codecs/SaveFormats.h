// Saving the resampled picture: the four formats written, each with fixed settings.
//
// The target is a bitmap of 32-bit rows (blue, green, red, fourth byte); any other
// row format is converted to that first. The fourth byte is never written as
// stored: JPEG, PNG and GIF ignore it, BMP writes 0.
//
// saveBitmapFile writes through SafeFileWriter (SafeFile.h): the file appears whole
// or not at all, and an existing file keeps its contents when anything fails.
// Failures: the writer's EFCreateError / EWriteError, and each encoder's own
// errors (JpegWriter.h, PngWriter.h, GifWriter.h).
//
// SaveOptions asks more of a save than the fixed settings: the default options
// are the window's saves, byte for byte.
#pragma once

#include "JpegWriter.h"
#include "SafeFile.h"
#include "pixel/Bitmap.h"

#include <cstdint>
#include <span>
#include <string>

namespace quill {

enum class SaveFormat { Jpeg, Gif, Png, Bmp };

struct ImageMetadata;

struct SaveOptions {
    // JPEG only, 1 to 100: only the quantisation tables change.
    int jpegQuality = kJpegQuality;
    // Written into JPEG and PNG outputs for the size saved (Metadata.h); GIF
    // and BMP outputs get nothing. nullptr: none, as the window saves.
    const ImageMetadata* metadata = nullptr;
};

// The one table of the formats written, in the save dialog's order. Everything
// a caller asks about a format written is a column here: adding a format is
// adding one entry.
struct SaveFormatEntry {
    SaveFormat format;
    const char* extension; // the one a saved file gets, with the dot: ".jpg"
    const char* otherExtension; // another that names the format (".jpeg"), or nullptr
    const char* name; // as a person names it: "JPEG"
    const char* filterText; // the save dialog's entry: "JPEG Image File (*.jpg)"
    const char* filterMask; // "*.jpg"
    bool takesQuality; // SaveOptions::jpegQuality changes the file
    bool carriesMetadata; // SaveOptions::metadata is written into the file
    // What the encoder holds beside the target while it writes, in bytes per
    // pixel of the target: 0 for one that streams the rows (JPEG, BMP); PNG its
    // deflated slices, GIF its colour indices and error rows.
    int encoderBytesPerPixel;
    void (*write)(const TBitmap& target, ByteSink& out, const SaveOptions& options);
};
std::span<const SaveFormatEntry> saveFormats();
const SaveFormatEntry& saveFormatEntry(SaveFormat format);
// The format a file name's extension names, in any letter case: each entry's
// extension and other extension. nullptr for any other.
const SaveFormatEntry* saveFormatForFileName(const std::string& fileName);
// The format a word names ("jpg", "JPEG", "png"): an extension without its dot,
// in any letter case. nullptr for any other word, also one with a dot or slash.
const SaveFormatEntry* saveFormatForWord(const std::string& word);
// The word for a format: its extension without the dot ("jpg").
std::string saveFormatWord(SaveFormat format);
// Every format's word in table order, joined by `separator` and `last` before
// the final one: saveFormatWords(" or ") gives "jpg, gif, png or bmp".
std::string saveFormatWords(const std::string& last, const std::string& separator = ", ");
// The save dialog's filter: "Text|mask" of every entry, joined by '|'.
std::string saveDialogFilter();

void saveBitmapFile(const TBitmap& target, const std::string& path, SaveFormat format, const SaveOptions& options = {});

// Encodes target in format into out (no file involved).
void writeBitmap(const TBitmap& target, ByteSink& out, SaveFormat format, const SaveOptions& options = {});

// Read-only 32-bit rows of a target, top row first, without copying pf32bit and
// pfDevice pixels (other formats are converted into a private copy).
class PixelRows {
public:
    explicit PixelRows(const TBitmap& target);
    int width() const { return width_; }
    int height() const { return height_; }
    const std::uint8_t* row(int y) const { return bitmap_.ScanLineRead(y); }

private:
    TBitmap bitmap_;
    int width_ = 0;
    int height_ = 0;
};

} // namespace quill
