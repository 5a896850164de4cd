// Saving the resampled picture: the four designed formats, each with fixed
// settings, then WebP and AVIF (WebWriters.h).
//
// The target is a bitmap of 32-bit rows (blue, green, red, fourth byte); any other
// row format is converted to that first. For an opaque target the fourth byte is
// never written as stored: JPEG, PNG and GIF ignore it, BMP writes 0.
//
// A target with opacity (TBitmap::HasOpacity: premultiplied colour, opacity in
// the fourth byte) keeps it where the format can carry it: PNG as RGBA
// (PngWriter.h), GIF89a with a transparent index (GifWriter.h). JPEG and BMP
// cannot: the picture is flattened first onto SaveOptions::background
// (flattenOpacity). A writer of another format asks target.HasOpacity() and
// reads the premultiplied rows with ScanLineRead (or PixelRows::opacity/row):
// WebP and AVIF write it as their alpha channel (WebWriters.h).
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
    // What a picture with opacity is flattened onto for JPEG and BMP (an RGB
    // colour, 0x00BBGGRR). White, as the window saves.
    TColor background = clWhite;
};

// The picture with opacity `premultiplied` laid over `background` (0x00BBGGRR):
// an opaque pf32bit bitmap whose every colour byte is
//     c + ((255 - a) * b + 127) div 255
// for premultiplied colour c, opacity a and the background's channel b: over
// white exactly c + (255 - a), over black c. The fourth byte is 0. A bitmap
// without opacity is given back as it is (sharing its storage).
TBitmap flattenOpacity(const TBitmap& premultiplied, TColor background);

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
    bool takesQuality; // the format's quality in SaveOptions changes the file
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
// pfDevice pixels (other formats are converted into a private copy); or rows
// made on request by a source, for a writer that takes them as they come.
class PixelRows {
public:
    // Row y's address, as saveJpegRowsFile's makeRow gives it. Must not
    // throw: it may run inside an encoder.
    using RowSource = std::function<const std::uint8_t*(int y)>;

    explicit PixelRows(const TBitmap& target);
    PixelRows(int width, int height, RowSource source);
    int width() const { return width_; }
    int height() const { return height_; }
    // Whether the rows are premultiplied colour with the opacity in the fourth
    // byte (TBitmap::HasOpacity); otherwise the fourth byte means nothing.
    bool opacity() const { return bitmap_.HasOpacity(); }
    // Whether the rows come from a source: read them in order, once.
    bool sequential() const { return bool(source_); }
    const std::uint8_t* row(int y) const { return source_ ? source_(y) : bitmap_.ScanLineRead(y); }

private:
    TBitmap bitmap_;
    RowSource source_;
    int width_ = 0;
    int height_ = 0;
};

// A JPEG file at `path` of width x height rows made on request by makeRow, as
// saveBitmapFile writes a JPEG of the same pixels, byte for byte. makeRow(y)
// gives row y's address (4 * width bytes of blue, green, red and a byte that
// means nothing); it is asked for rows top to bottom, a row again at most
// kMcuRows rows after it was first asked for, and each address must stay valid
// until 16 rows further down have been asked for. What makeRow throws ends the
// save: it is not asked again, the destination stays as it was, and the
// exception is thrown on (the encoder that asks may be inside libjpeg, where
// nothing may be thrown, so it is kept until the encoder is out).
void saveJpegRowsFile(int width, int height, const std::function<const std::uint8_t*(int y)>& makeRow,
    const std::string& path, const SaveOptions& options = {});

} // namespace quill
