// TWebPImage: a WebP file (lossy VP8, lossless VP8L, with or without alpha)
// decoded with libwebp. Of an animation only the first frame is read.
//
// Opening decodes the whole picture at once; the file's bytes are not kept.
//   extent    only the bytes the RIFF header counts are read: anything after
//             the RIFF chunk (padding, a second file) is never looked at
//   opaque    pf24bit (blue, green, red), decoded straight into the bitmap
//   alpha     a picture with an alpha channel (or an animation's first frame
//             that leaves part of its canvas uncovered): pf32bit, AlphaFormat
//             afDefined, fourth byte the opacity a, each colour byte
//             (c * a) div 255; ViewPixels shows it with its transparency
//   animated  the first frame on a transparent canvas of the VP8X size, at
//             its offset (what a player shows first)
//   upright   by the EXIF chunk's orientation, read and applied as the JPEG
//             reader does (ExifOrientation.h): a missing or damaged tag is 1
//
// What a file may cost, checked before any pixel buffer is made: the size of
// its frame header (still pictures, whose VP8X canvas libwebp requires to be
// the frame's size) or its VP8X canvas (animations) must pass pictureFits at
// 4 bytes a pixel; an animation's canvas above webpCanvasPixelsAllowance must
// be covered by its first frame to 1 / webpCanvasPixelsPerFramePixel; above
// webpPixelsAllowance pixels the RIFF chunk must pay for them at
// webpPixelsPerByte (DecodeLimits.h); then the bitmap must be had
// (MemoryBudget.h).
//
// Failures: EWebPError with one of the texts below, detail() libwebp's status.
#pragma once

#include "Loaders.h"
#include "pixel/Bitmap.h"
#include "pixel/Errors.h"

#include <cstdint>
#include <span>
#include <vector>

namespace quill {

class EWebPError : public Exception {
public:
    using Exception::Exception;
    const char* className() const noexcept override { return "EWebPError"; }
};

inline constexpr const char* kWebpNotValid = "WebP image is not valid";
inline constexpr const char* kWebpPrematureEnd = "Premature end of WebP data";
inline constexpr const char* kWebpUnsupported = "WebP image uses a feature that cannot be decoded";
inline constexpr const char* kWebpTooLarge = "WebP image has more pixels than a picture may hold in memory";
inline constexpr const char* kWebpTooLittleData = "WebP image claims more pixels than its file holds";
inline constexpr const char* kWebpCanvasTooLarge = "WebP image claims a canvas far larger than its first frame";

class TWebPImage : public TGraphic {
public:
    // Decodes a whole WebP file. Throws EWebPError as above, EOutOfResources
    // when the machine cannot give the memory.
    static std::unique_ptr<TWebPImage> decode(const FileBytes& bytes);

    const char* ClassName() const override { return "TWebPImage"; }
    int Width() const override { return bitmap_.Width(); }
    int Height() const override { return bitmap_.Height(); }
    void AssignTo(TBitmap& target) const override { bitmap_.AssignTo(target); }
    ViewRaster ViewPixels() const override;

    bool HasAlpha() const { return bitmap_.AlphaFormat() == afDefined; }
    bool Animated() const { return animated_; }
    // The EXIF orientation applied, 1 to 8.
    int Orientation() const { return orientation_; }
    const std::vector<std::uint8_t>& IccProfile() const { return icc_; }
    // Converts the colours to sRGB in place when the ICCP profile says they
    // are not sRGB (ColorProfile.h). Returns whether anything was converted.
    bool ConvertToSrgb();

private:
    friend struct WebpDecoder;
    TWebPImage() = default;

    TBitmap bitmap_;
    bool animated_ = false;
    int orientation_ = 1;
    std::vector<std::uint8_t> icc_;
};

// The data of a WebP file's first chunk of the given four-character type
// (walked within the RIFF chunk); empty when there is none.
std::span<const std::uint8_t> webpChunk(std::span<const std::uint8_t> file, const char* fourcc);

} // namespace quill
