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

    void saveWebp(const TBitmap& target, ByteSink& out, const SaveOptions& options)
    {
        if (!options.metadata) {
            writeWebp(target, out, options.webpQuality);
            return;
        }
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

    const SaveFormatEntry kSaveFormats[] = {
        { SaveFormat::Jpeg, ".jpg", "JPEG Image File (*.jpg)", "*.jpg", saveJpeg },
        { SaveFormat::Gif, ".gif", "GIF Image (*.gif)", "*.gif", saveGif },
        { SaveFormat::Png, ".png", "Portable Network Graphics (*.png)", "*.png", savePng },
        { SaveFormat::Bmp, ".bmp", "Bitmaps (*.bmp)", "*.bmp", saveBmp },
        { SaveFormat::Webp, ".webp", "WebP Image (*.webp)", "*.webp", saveWebp },
        { SaveFormat::Avif, ".avif", "AVIF Image (*.avif)", "*.avif", saveAvif },
    };

    // Runs a check before passing each block on.
    class CheckedSink : public ByteSink {
    public:
        CheckedSink(ByteSink& out, const std::function<void()>& check)
            : out_(out)
            , check_(check)
        {
        }
        void write(const void* data, std::size_t size) override
        {
            check_();
            out_.write(data, size);
        }

    private:
        ByteSink& out_;
        const std::function<void()>& check_;
    };

} // namespace

std::span<const SaveFormatEntry> saveFormats() { return kSaveFormats; }

bool saveFormatTakesQuality(SaveFormat format)
{
    return format == SaveFormat::Jpeg || format == SaveFormat::Webp || format == SaveFormat::Avif;
}

bool saveFormatCarriesMetadata(SaveFormat format) { return format != SaveFormat::Gif && format != SaveFormat::Bmp; }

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

void writeBitmap(const TBitmap& target, ByteSink& out, SaveFormat format, const SaveOptions& options)
{
    saveFormatEntry(format).write(target, out, options);
}

void saveBitmapFile(const TBitmap& target, const std::string& path, SaveFormat format, const SaveOptions& options)
{
    writeFileSafely(path, [&](ByteSink& out) {
        if (!options.beforeWrite) {
            writeBitmap(target, out, format, options);
            return;
        }
        CheckedSink checked(out, options.beforeWrite);
        writeBitmap(target, checked, format, options);
    });
}

} // namespace quill
