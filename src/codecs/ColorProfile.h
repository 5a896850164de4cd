// Colour profiles: what a picture's embedded ICC profile (or a HEIF/AVIF nclx
// colour description) says about its numbers, and their conversion to sRGB
// when a picture is opened. Profiles are read with lcms2 (2.14).
//
// The conversion is relative colorimetric with black-point compensation, from
// an RGB or grey profile to lcms2's built-in sRGB, 8 bits a sample. It runs
// only when it would change something: an sRGB profile (recognised by its
// colourants and tone curves, not its name or description) converts nothing,
// so a picture tagged sRGB gives the same bytes as an untagged one.
//
// An RGB profile of three tone curves and three colourants (Display P3, Adobe
// RGB, most cameras' and phones' profiles) with black at zero is converted
// directly, by the rule in MatrixShaper.h: within a thousandth of a level of
// the exact conversion, which is what lcms2 computes in floating point. Other
// RGB profiles (lookup tables) go through lcms2's own 8-bit transform, and
// grey ones through a table of lcms2's sRGB for each of the 256 levels.
//
// A profile that is damaged, inconsistent (iccProfileFault), that lcms2 cannot
// open, or whose colour space does not fit the pixels (a CMYK profile, a grey
// profile on colour pixels) is ignored: the picture is read as sRGB, never an
// error.
//
// Bitmaps are converted in place (convertBitmapToSrgb), in row bands on up to
// threadCap() threads; the result never depends on the number of threads.
//   pf24bit                    blue, green, red
//   pf32bit, AlphaFormat set   premultiplied blue, green, red and the opacity;
//                              the colour is converted and stays premultiplied
//                              (never above its opacity), the opacity is kept
//   pf32bit, afIgnored         blue, green, red, fourth byte kept as it is
//   pf1bit .. pf8bit           the colour table is converted, the indices kept
// Other buffers go through SrgbTransform.
#pragma once

#include "pixel/Bitmap.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quill {

// The largest ICC profile kept or used: real profiles hold a few kilobytes, a
// camera's or a printer's with large tables some hundreds.
inline constexpr std::size_t kMaxIccProfileBytes = std::size_t(4) << 20;

// Why a profile cannot be used or kept, or nothing when it can: larger than
// kMaxIccProfileBytes; shorter than its header and tag count; a declared size
// other than its length; no 'acsp' signature; a tag table that does not fit in
// the profile or a tag that lies (in part) outside it; or lcms2 cannot open it.
// The text is for a note ("larger than 4 MB", "its tag table is damaged" ...).
std::optional<std::string> iccProfileFault(std::span<const std::uint8_t> icc);

// The colour space a profile describes, from its header ("RGB ", "GRAY",
// "CMYK" ...); empty when the profile is too short to say.
std::string iccColorSpace(std::span<const std::uint8_t> icc);

// Whether a sound RGB profile is sRGB: its red, green and blue colourants
// within 0.002 (XYZ, D50) of sRGB's and each tone curve within 1/512 of the
// sRGB curve at every one of 256 levels. False for anything else.
bool isSrgbProfile(std::span<const std::uint8_t> icc);

// An ICC profile for an nclx (ITU-T H.273) colour description: its colour
// primaries and transfer characteristics code points. Empty when the
// description is sRGB (primaries 1 or 2, transfer 13 or 2: nothing to
// convert) or one this reader does not convert (PQ, HLG, logarithmic and
// unknown code points: read as sRGB). Primaries 1, 4-9, 11, 12 and 22;
// transfer 1, 4-8 and 13-15.
std::vector<std::uint8_t> profileFromNclx(int primaries, int transfer);

// How the samples of a buffer SrgbTransform converts are laid out, 8 bits each.
enum class SampleLayout {
    Bgr, // 3 bytes a pixel
    Bgra, // 4 bytes, the fourth (opacity or anything) copied unchanged
    BgraPremultiplied, // 4 bytes, colour premultiplied by the fourth
    Rgb, // 3 bytes, red first
    Rgba, // 4 bytes, red first, the fourth copied unchanged
    RgbaPremultiplied,
};

// A prepared conversion of one profile's colours to sRGB for one layout.
// Samples from a grey profile are read from the first colour byte of each
// pixel (grey pixels stored as equal red, green and blue) and written as
// sRGB red, green and blue. Thread-safe: several threads may convert
// different rows at once.
class SrgbTransform {
public:
    // Nothing (no conversion needed or possible) when the profile is sRGB,
    // faulty, not RGB or grey, or grey while `grayPixels` is false.
    static std::optional<SrgbTransform> make(
        std::span<const std::uint8_t> icc, SampleLayout layout, bool grayPixels = false);

    // Converts `pixels` pixels from `in` to `out` (the same buffer or apart).
    void convert(const std::uint8_t* in, std::uint8_t* out, std::size_t pixels) const;
    // Converts rows of `width` pixels in place, in bands on up to threadCap()
    // threads.
    void convertRows(std::uint8_t* firstRow, std::size_t strideBytes, int width, int height) const;

private:
    struct State;
    explicit SrgbTransform(std::shared_ptr<const State> state);
    std::shared_ptr<const State> state_;
};

// Converts a decoded bitmap's colours to sRGB in place, as the header says.
// `grayPixels`: the picture's source samples were grey (so a grey profile
// applies). Returns whether anything was converted.
bool convertBitmapToSrgb(TBitmap& bitmap, std::span<const std::uint8_t> icc, bool grayPixels = false);

} // namespace quill
