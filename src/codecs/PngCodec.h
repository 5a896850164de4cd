// TPngImage: a PNG file decoded with libpng.
//
// Loading (loadPngFile in Loaders.h) decodes the whole picture at once. Every
// colour type and bit depth is read, interlaced files included. 16-bit channels
// are reduced to 8 bits with rounding (png_set_scale_16: v * 255 / 65535 rounded),
// not by dropping the low byte. Gamma, chromaticity, sRGB and significant-bit
// chunks are ignored; an iCCP profile converts the colours as decode() says.
//
// The decoded picture is kept in one of two forms, by its transparency:
//
//   opaque        no tRNS chunk, a palette whose tRNS entries are all 255, or a
//                 grey key outside the bit depth's range (it matches no pixel).
//                 Kept as the bitmap AssignTo gives (below); AssignTo shares it.
//   alpha         every other file: grey+alpha, RGB+alpha, a palette with a tRNS
//                 entry below 255, grey or RGB with a tRNS colour key. Kept as
//                 straight (unpremultiplied) 32-bit blue, green, red, alpha, a
//                 keyed pixel with alpha 0 and every other one 255; AssignTo
//                 builds a new bitmap from it.
//
// AssignTo, by form:
//   opaque:     bit depth 1 -> pf1bit; 2 and 4 -> pf4bit; palette of depth 8 ->
//               pf8bit; grey or RGB of depth 8 or 16 -> pf24bit. Palette files
//               carry their palette (padded with black). Grey of depth 1 has the
//               table black, white; depth 4 the 16 levels v * 17; depth 2 keeps
//               its sample values 0..3 as indices into a pf4bit table whose first
//               four entries are the levels 0, 85, 170, 255 and the rest black.
//   alpha:      pf32bit, AlphaFormat afDefined (HasOpacity), fourth byte the
//               opacity a, each colour byte (c * a) div 255, where c is the
//               channel for RGB+alpha and colour keys and, for grey+alpha and
//               palettes, the value blended over white twice:
//                          c1 = (v*a + 255*(255-a) + 255) div 256,
//                          c  = (v*a + c1*(255-a) + 255) div 256
//               (a = 255 leaves v as it is; a = 0 gives (0, 0, 0, 0)).
//
// ViewPixels: the bitmap AssignTo gives, with its opacity.
//
// Failures (EPNGError, what() the user's text; detail() libpng's own words, or
// the reason our own IHDR check found). The text is chosen by where the reading
// was, never by libpng's wording: IHDR is checked by us before libpng runs; then
// the chunk libpng was reading when it stopped (and whether that chunk's CRC is
// bad) decides, before the image data (PLTE: palette; IEND: missing image data;
// an unknown critical chunk) and inside it (IDAT: compressed data; the chunk
// after the last IDAT: missing image data). The messages:
// wrong signature, unexpected end of file, CRC error in a critical chunk, bad
// IHDR, missing image data, undecodable compressed data, unknown critical chunk,
// invalid palette, and pictures too large: width or height over maxPngSide
// (65535), or more pixels than maxPictureBytes allows at 4 bytes each (what the
// view needs). A header claiming more raw data than deflate could unpack from
// the file's IDAT chunks (chunks after IEND and other chunks count for nothing)
// is a file cut short. (Limits of kDecodeLimits, DecodeLimits.h.) The head check
// (Loaders.h) is the signature and IHDR.
// A damaged ancillary chunk (bad CRC or contents) is skipped with libpng's
// warning, as libpng does by default. Chunks after the image data are not read:
// a file whose pixels are complete opens even when its IEND chunk is missing.
#pragma once

#include "Loaders.h"
#include "pixel/Bitmap.h"

#include <cstdint>
#include <span>
#include <vector>

namespace quill {

// The user's texts for PNG failures.
inline constexpr const char* kPngInvalidHeader
    = "The file being readed is not a valid \"Portable Network Graphics\" image because it contains an invalid "
      "header. This file may be corruped, try obtaining it again.";
inline constexpr const char* kPngUnexpectedEnd
    = "This \"Portable Network Graphics\" image is invalid because the decoder found an unexpected end of the file.";
inline constexpr const char* kPngCrcError
    = "This \"Portable Network Graphics\" image is not valid because it contains invalid pieces of data (crc error).";
inline constexpr const char* kPngInvalidIhdr = "The \"Portable Network Graphics\" image could not be loaded because "
                                               "one of its main piece of data (ihdr) might be corrupted.";
inline constexpr const char* kPngMissingImageData
    = "This \"Portable Network Graphics\" image is invalid because it has missing image parts (idat).";
inline constexpr const char* kPngInvalidCompressedData = "This \"Portable Network Graphics\" image is not valid "
                                                         "because its image data could not be decompressed (zlib).";
inline constexpr const char* kPngUnknownCriticalChunk = "This \"Portable Network Graphics\" image contains an unknown "
                                                        "critical part which could not be decoded.";
inline constexpr const char* kPngInvalidPalette
    = "This \"Portable Network Graphics\" image is not valid because it contains an invalid palette (plte).";
inline constexpr const char* kPngSizeExceeded = "This \"Portable Network Graphics\" image is not supported because "
                                                "either its width or height exceeds the maximum size, which is 65535 "
                                                "pixels length.";
inline constexpr const char* kPngTooLarge = "This \"Portable Network Graphics\" image is not supported because it "
                                            "has more pixels than a picture may hold in memory.";
inline constexpr const char* kPngInvalidData
    = "This \"Portable Network Graphics\" image is not valid because it contains invalid pieces of data.";

class TPngImage : public TGraphic {
public:
    enum class Form { Opaque, Alpha };

    // Decodes a whole PNG file. Throws EPNGError as described above. With
    // convertToSrgb, the colours of a picture whose iCCP chunk holds an RGB
    // profile (or a grey one, for grey pixels) other than sRGB are converted
    // to sRGB (ColorProfile.h).
    static std::unique_ptr<TPngImage> decode(const FileBytes& bytes, bool convertToSrgb = true);

    const char* ClassName() const override { return "TPngImage"; }
    int Width() const override { return bitmap_.Width(); }
    int Height() const override { return bitmap_.Height(); }
    void AssignTo(TBitmap& target) const override;
    ViewRaster ViewPixels() const override;

    Form form() const { return form_; }

private:
    friend struct PngDecoder;
    TPngImage() = default;
    void convertColors(std::span<const std::uint8_t> icc, bool grayPixels);

    Form form_ = Form::Opaque;
    // Opaque: the bitmap AssignTo shares. Alpha: straight BGRA.
    TBitmap bitmap_;
    // Alpha form: colours are blended over white before premultiplying.
    bool blendOverWhite_ = false;
    // Indexed bitmaps: the view colour (premultiplied 0xAARRGGBB) of each index.
    std::vector<std::uint32_t> viewColors_;
};

} // namespace quill
