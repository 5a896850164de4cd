#include "SaveFormats.h"

#include "BmpWriter.h"
#include "FileNames.h"
#include "GifWriter.h"
#include "JpegWriter.h"
#include "Metadata.h"
#include "PngWriter.h"

namespace quill {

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

namespace {

    void saveJpeg(const TBitmap& target, ByteSink& out, const SaveOptions& options)
    {
        JpegWriteOptions jpeg;
        jpeg.quality = options.jpegQuality;
        if (options.metadata)
            jpeg.segments = jpegMetadataSegments(*options.metadata, target.Width(), target.Height());
        writeJpeg(target, out, jpeg);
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

    void saveBmp(const TBitmap& target, ByteSink& out, const SaveOptions&) { writeBmp(target, out); }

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
    };

} // namespace

std::span<const SaveFormatEntry> saveFormats() { return kSaveFormats; }

const SaveFormatEntry& saveFormatEntry(SaveFormat format)
{
    for (const SaveFormatEntry& entry : kSaveFormats)
        if (entry.format == format)
            return entry;
    return kSaveFormats[0];
}

const SaveFormatEntry* saveFormatForFileName(const std::string& fileName)
{
    std::string extension = lowerCase(extractFileExt(fileName));
    for (const SaveFormatEntry& entry : kSaveFormats)
        if (extension == entry.extension || (entry.otherExtension && extension == entry.otherExtension))
            return &entry;
    return nullptr;
}

const SaveFormatEntry* saveFormatForWord(const std::string& word)
{
    if (word.empty() || word.find_first_of("./") != std::string::npos)
        return nullptr;
    return saveFormatForFileName("." + word);
}

std::string saveFormatWord(SaveFormat format) { return saveFormatEntry(format).extension + 1; }

std::string saveFormatWords(const std::string& last, const std::string& separator)
{
    std::string words;
    for (std::size_t i = 0; i < std::size(kSaveFormats); ++i) {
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
    writeFileSafely(path, [&](ByteSink& out) { writeBitmap(target, out, format, options); });
}

} // namespace quill
