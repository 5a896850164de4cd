#include "SaveFormats.h"

#include "BmpWriter.h"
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

void writeBitmap(const TBitmap& target, ByteSink& out, SaveFormat format)
{
    switch (format) {
    case SaveFormat::Jpeg:
        writeJpeg(target, out);
        return;
    case SaveFormat::Gif:
        writeGif(target, out);
        return;
    case SaveFormat::Png:
        writePng(target, out);
        return;
    case SaveFormat::Bmp:
        writeBmp(target, out);
        return;
    }
}

void saveBitmapFile(const TBitmap& target, const std::string& path, SaveFormat format)
{
    writeFileSafely(path, [&](ByteSink& out) { writeBitmap(target, out, format); });
}

} // namespace quill
