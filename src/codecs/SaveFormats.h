// Saving the resampled picture: the four designed formats, each with fixed
// settings, then WebP and AVIF (WebWriters.h).
//
// The target is a bitmap of 32-bit rows (blue, green, red, fourth byte); any other
// row format is converted to that first. The fourth byte is never written as
// stored: JPEG, PNG and GIF ignore it, BMP writes 0; WebP and AVIF write it as
// the alpha channel of a target that has opacity (WebWriters.h).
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
#include "WebWriters.h"
#include "pixel/Bitmap.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace quill {

enum class SaveFormat { Jpeg, Gif, Png, Bmp, Webp, Avif };

struct ImageMetadata;

struct SaveOptions {
    // JPEG only, 1 to 100: only the quantisation tables change.
    int jpegQuality = kJpegQuality;
    // WebP and AVIF, 0 to 100 on each library's own scale.
    int webpQuality = kWebpQuality;
    int avifQuality = kAvifQuality;
    // Written into JPEG, PNG, WebP and AVIF outputs for the size saved
    // (Metadata.h); GIF and BMP outputs get nothing. nullptr: none, as the
    // window saves.
    const ImageMetadata* metadata = nullptr;
    // Run before each block of bytes goes to the file: whatever it throws ends
    // the save, and the destination stays as it was.
    std::function<void()> beforeWrite;
};

// The one table of the formats written, in the save dialog's order: the
// format, the extension a saved file gets, the dialog's filter entry and the
// encoder.
struct SaveFormatEntry {
    SaveFormat format;
    const char* extension; // with the dot: ".jpg"
    const char* filterText; // "JPEG Image File (*.jpg)"
    const char* filterMask; // "*.jpg"
    void (*write)(const TBitmap& target, ByteSink& out, const SaveOptions& options);
};
std::span<const SaveFormatEntry> saveFormats();
// Whether --quality means something for a format (JPEG, WebP, AVIF), and
// whether its files carry an EXIF block and an ICC profile (JPEG, PNG, WebP,
// AVIF).
bool saveFormatTakesQuality(SaveFormat format);
bool saveFormatCarriesMetadata(SaveFormat format);
const SaveFormatEntry& saveFormatEntry(SaveFormat format);
// The format a file name's extension names, in any letter case: the table's
// extensions, and ".jpeg" for JPEG. nullptr for any other.
const SaveFormatEntry* saveFormatForFileName(const std::string& fileName);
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
