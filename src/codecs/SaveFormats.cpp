#include "SaveFormats.h"

#include "BmpWriter.h"
#include "FileNames.h"
#include "GifWriter.h"
#include "JpegWriter.h"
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

const SaveFormatEntry kSaveFormats[] = {
    { SaveFormat::Jpeg, ".jpg", "JPEG Image File (*.jpg)", "*.jpg", writeJpeg },
    { SaveFormat::Gif, ".gif", "GIF Image (*.gif)", "*.gif", writeGif },
    { SaveFormat::Png, ".png", "Portable Network Graphics (*.png)", "*.png", writePng },
    { SaveFormat::Bmp, ".bmp", "Bitmaps (*.bmp)", "*.bmp", writeBmp },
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
    if (extension == ".jpeg")
        return &saveFormatEntry(SaveFormat::Jpeg);
    for (const SaveFormatEntry& entry : kSaveFormats)
        if (extension == entry.extension)
            return &entry;
    return nullptr;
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

void writeBitmap(const TBitmap& target, ByteSink& out, SaveFormat format)
{
    saveFormatEntry(format).write(target, out);
}

void saveBitmapFile(const TBitmap& target, const std::string& path, SaveFormat format)
{
    writeFileSafely(path, [&](ByteSink& out) { writeBitmap(target, out, format); });
}

} // namespace quill
