/*
 * Each output format is one row of a table that pairs its file names and dialog text with an
 * encoder function. The lookups search that table by format, extension or bare word, writeBitmap
 * calls the row's write function, and saveBitmapFile runs that inside writeFileSafely, so the file
 * is put in place only when the encoder returns. saveJpegRowsFile feeds rows from a callback to
 * the JPEG encoder and holds any exception from the callback until the encoder is done.
 * flattenOpacity composites premultiplied pixels onto a background colour for JPEG and BMP, which
 * cannot store opacity.
 */
#include "SaveFormats.h"

#include "BmpWriter.h"
#include "FileNames.h"
#include "GifWriter.h"
#include "JpegWriter.h"
#include "Metadata.h"
#include "PngWriter.h"

#include <algorithm>
#include <exception>
#include <vector>

namespace quill {

// Width and height are read before any conversion. A bitmap without pixels reports 0 x 0, so a
// writer's row loop runs no times.
PixelRows::PixelRows(const TBitmap& target)
    : bitmap_(target)
    , width_(target.Width())
    , height_(target.Height())
{
    // pfDevice is stored as 32-bit rows already; anything else is converted in the
    // private copy, leaving the caller's bitmap alone.
    if (bitmap_.PixelFormat() != pf32bit && bitmap_.PixelFormat() != pfDevice)
        bitmap_.SetPixelFormat(pf32bit);
    if (!bitmap_.HasPixels())
        width_ = height_ = 0;
}

// bitmap_ stays empty here: every row comes from source, and sequential() is true.
PixelRows::PixelRows(int width, int height, RowSource source)
    : source_(std::move(source))
    , width_(width)
    , height_(height)
{
}

TBitmap flattenOpacity(const TBitmap& premultiplied, TColor background)
{
    if (!premultiplied.HasOpacity())
        return premultiplied;
    const int w = premultiplied.Width(), h = premultiplied.Height();
    TBitmap flat;
    flat.SetPixelFormat(pf32bit);
    // No clearing is needed: the loop below writes every byte of every row.
    flat.SetSizeForOverwrite(w, h);
    // The channels are listed as blue, green, red to match the byte order of the rows, so k
    // indexes both the row and the table.
    const int channel[3] = { blueOf(background), greenOf(background), redOf(background) };
    // (255 - a) * b / 255 rounded, for every opacity a, per channel.
    std::uint8_t under[3][256];
    // There are 3 x 256 entries, so the per-pixel work is one lookup and one add. Over white (b =
    // 255): a = 0 gives 255, a = 128 gives (127 * 255 + 127) / 255 = 127, and a = 255 gives 0.
    for (int k = 0; k < 3; ++k)
        for (int a = 0; a < 256; ++a)
            under[k][a] = std::uint8_t(((255 - a) * channel[k] + 127) / 255);
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* in = premultiplied.ScanLineRead(y);
        std::uint8_t* out = flat.ScanLine(y);
        for (int x = 0; x < w; ++x, in += 4, out += 4) {
            const int a = in[3];
            for (int k = 0; k < 3; ++k)
                out[k] = std::uint8_t(std::min(255, in[k] + under[k][a]));
            out[3] = 0;
        }
    }
    return flat;
}

namespace {

    // The metadata segments are made for the size being saved, which the caller passes in.
    JpegWriteOptions jpegOptions(const SaveOptions& options, int width, int height)
    {
        JpegWriteOptions jpeg;
        jpeg.quality = options.jpegQuality;
        if (options.metadata)
            jpeg.segments = jpegMetadataSegments(*options.metadata, width, height);
        return jpeg;
    }

    // JPEG has no opacity, so the picture is flattened onto the background first. An opaque target
    // passes through unchanged.
    void saveJpeg(const TBitmap& target, ByteSink& out, const SaveOptions& options)
    {
        writeJpeg(
            flattenOpacity(target, options.background), out, jpegOptions(options, target.Width(), target.Height()));
    }

    void saveGif(const TBitmap& target, ByteSink& out, const SaveOptions&) { writeGif(target, out); }

    void savePng(const TBitmap& target, ByteSink& out, const SaveOptions& options)
    {
        if (!options.metadata) {
            writePng(target, out);
            return;
        }
        writePngWithChunks(target, out, pngMetadataChunks(*options.metadata, target.Width(), target.Height()));
    }

    // BMP is flattened the same way, and it takes no quality or metadata.
    void saveBmp(const TBitmap& target, ByteSink& out, const SaveOptions& options)
    {
        writeBmp(flattenOpacity(target, options.background), out);
    }

    void saveWebp(const TBitmap& target, ByteSink& out, const SaveOptions& options)
    {
        if (!options.metadata) {
            writeWebp(target, out, options.webpQuality);
            return;
        }
        // The EXIF is rebuilt for the output size. The ICC profile is passed on as it is.
        const std::vector<std::uint8_t> exif = exifForOutput(options.metadata->exif, target.Width(), target.Height());
        writeWebp(target, out, options.webpQuality, { exif, options.metadata->icc });
    }

    void saveAvif(const TBitmap& target, ByteSink& out, const SaveOptions& options)
    {
        if (!options.metadata) {
            writeAvif(target, out, options.avifQuality);
            return;
        }
        const std::vector<std::uint8_t> exif = exifForOutput(options.metadata->exif, target.Width(), target.Height());
        writeAvif(target, out, options.avifQuality, { exif, options.metadata->icc });
    }

    // The table's order is the save dialog's order and the order of saveFormatWords. The first row
    // is also saveFormatEntry's fallback. WebP's 6 and AVIF's 12 are the 10 and 16 bytes a pixel
    // their encoders require, less the target's own 4.
    const SaveFormatEntry kSaveFormats[] = {
        { .format = SaveFormat::Jpeg,
            .extension = ".jpg",
            .otherExtension = ".jpeg",
            .name = "JPEG",
            .filterText = "JPEG Image File (*.jpg)",
            .filterMask = "*.jpg",
            .takesQuality = true,
            .carriesMetadata = true,
            .encoderBytesPerPixel = 0,
            .write = saveJpeg },
        { .format = SaveFormat::Gif,
            .extension = ".gif",
            .otherExtension = nullptr,
            .name = "GIF",
            .filterText = "GIF Image (*.gif)",
            .filterMask = "*.gif",
            .takesQuality = false,
            .carriesMetadata = false,
            .encoderBytesPerPixel = 4,
            .write = saveGif },
        { .format = SaveFormat::Png,
            .extension = ".png",
            .otherExtension = nullptr,
            .name = "PNG",
            .filterText = "Portable Network Graphics (*.png)",
            .filterMask = "*.png",
            .takesQuality = false,
            .carriesMetadata = true,
            .encoderBytesPerPixel = 4,
            .write = savePng },
        { .format = SaveFormat::Bmp,
            .extension = ".bmp",
            .otherExtension = nullptr,
            .name = "BMP",
            .filterText = "Bitmaps (*.bmp)",
            .filterMask = "*.bmp",
            .takesQuality = false,
            .carriesMetadata = false,
            .encoderBytesPerPixel = 0,
            .write = saveBmp },
        // WebP and AVIF hold their own copies of the picture while encoding:
        // WebWriters.cpp asks 10 and 16 bytes a pixel, the target's 4 among them.
        { .format = SaveFormat::Webp,
            .extension = ".webp",
            .otherExtension = nullptr,
            .name = "WebP",
            .filterText = "WebP Image (*.webp)",
            .filterMask = "*.webp",
            .takesQuality = true,
            .carriesMetadata = true,
            .encoderBytesPerPixel = 6,
            .write = saveWebp },
        { .format = SaveFormat::Avif,
            .extension = ".avif",
            .otherExtension = nullptr,
            .name = "AVIF",
            .filterText = "AVIF Image (*.avif)",
            .filterMask = "*.avif",
            .takesQuality = true,
            .carriesMetadata = true,
            .encoderBytesPerPixel = 12,
            .write = saveAvif },
    };

} // namespace

std::span<const SaveFormatEntry> saveFormats() { return kSaveFormats; }

// A format not found in the table gets the first row (JPEG).
const SaveFormatEntry& saveFormatEntry(SaveFormat format)
{
    for (const SaveFormatEntry& entry : kSaveFormats)
        if (entry.format == format)
            return entry;
    return kSaveFormats[0];
}

const SaveFormatEntry* saveFormatForFileName(const std::string& fileName)
{
    // The extension, lowercased, is compared with the dotted extensions: a name ending in ".JPEG"
    // matches JPEG's other extension.
    std::string extension = lowerCase(extractFileExt(fileName));
    for (const SaveFormatEntry& entry : kSaveFormats)
        if (extension == entry.extension || (entry.otherExtension && extension == entry.otherExtension))
            return &entry;
    return nullptr;
}

const SaveFormatEntry* saveFormatForWord(const std::string& word)
{
    // A word containing a dot or slash is refused, so "a.png" cannot pass as ".a.png" and match by
    // its last extension. "PNG" becomes ".PNG" and finds PNG.
    if (word.empty() || word.find_first_of("./") != std::string::npos)
        return nullptr;
    return saveFormatForFileName("." + word);
}

// Adding 1 to the const char* steps past the dot.
std::string saveFormatWord(SaveFormat format) { return saveFormatEntry(format).extension + 1; }

std::string saveFormatWords(const std::string& last, const std::string& separator)
{
    std::string words;
    for (std::size_t i = 0; i < std::size(kSaveFormats); ++i) {
        // For the six rows, entries 1 to 4 are preceded by separator and entry 5 by last: "jpg,
        // gif, png, bmp, webp or avif".
        if (i > 0)
            words += i + 1 == std::size(kSaveFormats) ? last : separator;
        words += kSaveFormats[i].extension + 1;
    }
    return words;
}

std::string saveDialogFilter()
{
    std::string filter;
    for (const SaveFormatEntry& entry : kSaveFormats) {
        if (!filter.empty())
            filter += '|';
        // Each row adds a text and mask pair, such as "GIF Image (*.gif)|*.gif".
        filter += std::string(entry.filterText) + '|' + entry.filterMask;
    }
    return filter;
}

void writeBitmap(const TBitmap& target, ByteSink& out, SaveFormat format, const SaveOptions& options)
{
    saveFormatEntry(format).write(target, out, options);
}

void saveBitmapFile(const TBitmap& target, const std::string& path, SaveFormat format, const SaveOptions& options)
{
    // writeFileSafely commits only if this lambda returns, so any exception from the encoder
    // leaves the destination untouched.
    writeFileSafely(path, [&](ByteSink& out) { writeBitmap(target, out, format, options); });
}

void saveJpegRowsFile(int width, int height, const std::function<const std::uint8_t*(int y)>& makeRow,
    const std::string& path, const SaveOptions& options)
{
    std::exception_ptr failure;
    // The row handed to the encoder after a failure: 4 * width zero bytes. The max keeps a
    // negative width from becoming a huge size.
    const std::vector<std::uint8_t> blank(4 * std::size_t(std::max(width, 0)));
    // After the first exception, makeRow is not called again. The encoder gets blank rows until it
    // finishes, and nothing is thrown through it.
    const PixelRows rows(width, height, [&](int y) -> const std::uint8_t* {
        if (failure)
            return blank.data();
        try {
            return makeRow(y);
        } catch (...) {
            failure = std::current_exception();
            return blank.data();
        }
    });
    const auto rethrowKept = [&] {
        if (failure)
            std::rethrow_exception(failure);
    };
    try {
        writeFileSafely(path, [&](ByteSink& out) {
            writeJpeg(rows, out, jpegOptions(options, width, height));
            // Throwing here, inside the lambda, stops writeFileSafely from committing the file.
            rethrowKept(); // before the file is put in place
        });
    } catch (...) {
        // A kept failure came first: what the encoder threw after it follows from it.
        rethrowKept();
        throw;
    }
}

} // namespace quill
