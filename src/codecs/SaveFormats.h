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
#pragma once

#include "SafeFile.h"
#include "pixel/Bitmap.h"

#include <cstdint>
#include <string>

namespace quill {

enum class SaveFormat { Jpeg, Gif, Png, Bmp };

void saveBitmapFile(const TBitmap& target, const std::string& path, SaveFormat format);

// Encodes target in format into out (no file involved).
void writeBitmap(const TBitmap& target, ByteSink& out, SaveFormat format);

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
