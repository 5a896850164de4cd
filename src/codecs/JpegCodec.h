// TJPEGImage: a JPEG picture, decoded with libjpeg on first use.
//
// Opening keeps the whole file and reads only its header (size and colour
// space); a header libjpeg rejects throws EJPEG "JPEG error #<number>" with
// libjpeg's message number (53 for a file that does not start with the
// start-of-image marker). The pixels are decoded the first time they are needed
// (ViewPixels, AssignTo) and cached in a bitmap that AssignTo shares with its
// target (copy on write), so a picture is decoded at most once.
//
// The decoded bitmap, at full size:
//   colour (YCbCr, RGB)   pf24bit
//   CMYK, YCCK            pf24bit, converted to RGB; with an Adobe marker the
//                         samples are taken as stored inverted (Adobe's habit)
//   grey (one component)  pf8bit, reduced to 236 evenly spaced grey levels with
//                         Floyd-Steinberg error diffusion (libjpeg's one-pass
//                         quantiser); the colour table holds those levels
// Everything else uses libjpeg's default settings (accurate integer inverse
// transform, smooth chroma upsampling, block smoothing).
//
// Decoding failures:
//   damaged or truncated scan data: libjpeg warns and fills in what is missing;
//     the picture keeps what was decoded, no error
//   data libjpeg gives up on: EJPEG "JPEG error #<number>"
//   a bitmap above kMaxBitmapBytes: EOutOfResources "Out of system resources",
//     before any decoding work
//   libjpeg working memory above kMaxJpegWorkBytes (progressive files buffer
//     every coefficient) or more than kMaxJpegScans scans: EJPEG
// A failed decode caches nothing; the next use tries again.
#pragma once

#include "Loaders.h"

#include "pixel/Bitmap.h"

#include <cstddef>

namespace quill {

// Bound on libjpeg's own working memory for one decode.
inline constexpr std::size_t kMaxJpegWorkBytes = std::size_t(1) << 30;
// Scans beyond this many make the decode fail: each scan of a progressive file
// walks the whole coefficient buffer, so a file of tiny scans is a slow bomb.
inline constexpr int kMaxJpegScans = 500;

class TJPEGImage : public TGraphic {
public:
    // Reads the header of a whole JPEG file. Throws EJPEG.
    explicit TJPEGImage(FileBytes bytes);

    const char* ClassName() const override { return "TJPEGImage"; }
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    // One component: the picture decodes to grey levels in pf8bit.
    bool Grayscale() const { return components_ == 1; }

    // The decoded bitmap, shared with target.
    void AssignTo(TBitmap& target) const override;
    // The decoded pixels, opaque.
    ViewRaster ViewPixels() const override;

private:
    const TBitmap& decoded() const;

    FileBytes bytes_;
    int width_ = 0;
    int height_ = 0;
    int components_ = 0;
    mutable TBitmap bitmap_;
    mutable bool decoded_ = false;
};

} // namespace quill
