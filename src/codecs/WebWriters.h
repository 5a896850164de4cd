// The WebP and AVIF encoders of Save As (SaveFormats.h): the web's formats.
//
// Both take the target's 32-bit rows. A target whose fourth byte is its
// opacity (AlphaFormat afDefined or afPremultiplied: premultiplied colour) is
// written with an alpha channel, its colour un-premultiplied by
// c = min(255, (c * 255 + a div 2) div a), a fully transparent pixel (0, 0, 0, 0);
// any other target is written opaque.
//
// WebP: lossy (VP8) at `quality` (libwebp's 0 to 100 scale, default 90), libwebp's
// default method 4; with an alpha channel the alpha plane is lossless. Metadata
// (an ICC profile, an EXIF block) makes it an extended file: VP8X with the ICCP
// and EXIF chunks, assembled by libwebp's muxer.
// AVIF: one AV1 still picture by libheif and aom, 4:4:4, at `quality` (libheif's
// 0 to 100 scale), an sRGB nclx colr box unless an ICC profile is given (then a
// prof colr box), the EXIF block as an Exif item of the picture.
//
// Both report to the thread's progress sink (Progress.h): the rows copied,
// then libwebp's percentage or aom's encode as one unit; a stop asked is
// honoured between rows, inside libwebp, and after aom's encode.
//
// Failures: EWriteError "WebP encoding failed" / "AVIF encoding failed" (detail:
// the library's words) for a picture the encoder refuses (WebP: a side above
// 16383 pixels); EOutOfResources when the memory cannot be had.
#pragma once

#include "SafeFile.h"
#include "pixel/Bitmap.h"

#include <cstdint>
#include <span>

namespace quill {

inline constexpr int kWebpQuality = 90;
// Chosen so that the AVIF of the benchmark photo has at least the PSNR of its
// JPEG at quality 90 in a smaller file, with a margin for real photos: on the
// 1500 x 1000 crop 38.9 dB in 30 KB against 37.1 dB in 240 KB (quality 40
// would just pass, at 37.9 dB); bench/README.md has the 24 MP figures.
inline constexpr int kAvifQuality = 50;

inline constexpr int kWebpMaxSide = 16383;

struct EncoderMetadata {
    std::span<const std::uint8_t> exif; // a TIFF structure, or empty
    std::span<const std::uint8_t> icc; // a whole ICC profile, or empty
};

void writeWebp(const TBitmap& target, ByteSink& out, int quality, const EncoderMetadata& metadata = {});
void writeAvif(const TBitmap& target, ByteSink& out, int quality, const EncoderMetadata& metadata = {});

// Whether a target is written with an alpha channel (above).
bool targetHasOpacity(const TBitmap& target);

} // namespace quill
