// THEIFImage and TAVIFImage: the primary image of a HEIF (.heic, .heif) or AVIF
// (.avif) file, decoded with libheif (HEVC through libde265, AV1 through dav1d).
//
// Opening decodes the whole picture at once; the file's bytes are not kept.
//   upright   the container's own transformations (irot, imir, clap) are
//             applied by libheif; an EXIF orientation is never applied again
//   depth     10- and 12-bit samples become 8 bits rounded to nearest:
//             (v * 255 + max / 2) div max, max = 2^bits - 1
//   opaque    pf24bit (blue, green, red)
//   alpha     a picture with an alpha plane: pf32bit, AlphaFormat afDefined,
//             fourth byte the opacity a, each colour byte (c * a) div 255 (a
//             file whose colour is stored premultiplied keeps it as stored);
//             ViewPixels shows it with its transparency
//   sequence  an AVIF image sequence opens with its primary (still) image
//   colour    the colr box's ICC profile and its nclx description are kept
//             beside the pixels (IccProfile, Nclx); the samples are as stored
//
// What a file may cost, checked before any pixel buffer is made:
//   - the bytes handed to libheif are the file's top-level boxes, from ftyp to
//     the last whole box: anything after them (padding, a second file) is
//     never read;
//   - libheif's security limits (a side at most maxHeifSide, its own caps on
//     boxes, items and references) and its parse of the file;
//   - the primary image's declared size (ispe, after the turn) must pass
//     pictureFits at 4 bytes a pixel, and above heifPixelsAllowance pixels the
//     file's own boxes must pay for them at heifPixelsPerByte;
//   - the decode's buffers and the bitmap must be had (MemoryBudget.h).
//
// Failures: EHEIFError, what() one of the texts below (HEIF or AVIF by the
// class), detail() libheif's own words.
#pragma once

#include "Loaders.h"
#include "pixel/Bitmap.h"
#include "pixel/Errors.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quill {

class EHEIFError : public Exception {
public:
    using Exception::Exception;
    const char* className() const noexcept override { return "EHEIFError"; }
};

// The user's texts; %s is "HEIF" or "AVIF".
inline constexpr const char* kHeifNotValid = "%s image is not valid";
inline constexpr const char* kHeifPrematureEnd = "Premature end of %s data";
inline constexpr const char* kHeifNoPrimaryImage = "%s file has no primary image";
inline constexpr const char* kHeifUnsupported = "%s image is stored in a form that cannot be decoded";
inline constexpr const char* kHeifTooLarge = "%s image has more pixels than a picture may hold in memory";
inline constexpr const char* kHeifTooLittleData = "%s image claims more pixels than its file holds";

// A colr box's nclx description (ITU-T H.273 code points).
struct NclxColour {
    int primaries = 2; // 1: BT.709 / sRGB; 12: Display P3; 9: BT.2020; 2: unspecified
    int transfer = 2; // 13: sRGB; 1: BT.709; 16: PQ; 18: HLG
    int matrix = 2;
    bool fullRange = true;
};

class THEIFImage : public TGraphic {
public:
    enum class Kind { Heif, Avif };

    // Decodes the primary image of a whole file. Throws EHEIFError as above,
    // EOutOfResources when the machine cannot give the memory.
    static std::unique_ptr<THEIFImage> decode(const FileBytes& bytes, Kind kind);

    const char* ClassName() const override { return kind_ == Kind::Avif ? "TAVIFImage" : "THEIFImage"; }
    int Width() const override { return bitmap_.Width(); }
    int Height() const override { return bitmap_.Height(); }
    void AssignTo(TBitmap& target) const override { bitmap_.AssignTo(target); }
    ViewRaster ViewPixels() const override;

    // The bit depth of the stored luma (8, 10 or 12).
    int BitDepth() const { return bitDepth_; }
    bool HasAlpha() const { return bitmap_.AlphaFormat() == afDefined; }
    const std::vector<std::uint8_t>& IccProfile() const { return icc_; }
    const std::optional<NclxColour>& Nclx() const { return nclx_; }
    // Converts the colours to sRGB in place when the colr profile, or else the
    // nclx description, says they are not sRGB (ColorProfile.h). Returns
    // whether anything was converted.
    bool ConvertToSrgb();

protected:
    explicit THEIFImage(Kind kind)
        : kind_(kind)
    {
    }

private:
    friend struct HeifDecoder;
    Kind kind_;
    TBitmap bitmap_;
    int bitDepth_ = 8;
    std::vector<std::uint8_t> icc_;
    std::optional<NclxColour> nclx_;
};

// The length of the leading top-level ISO-BMFF boxes of a file that starts
// with an ftyp box: the bytes a HEIF reader may look at. A box whose header is
// no box (a type of other than printable characters) ends the file there; a
// box that runs past the end takes the rest (libheif then finds it short).
// 0 when the file does not start with ftyp.
std::size_t heifBoxesLength(const std::uint8_t* file, std::size_t size);

// A HEIF/AVIF file's Exif item (the TIFF structure, without its offset word
// or "Exif\0\0") and colr ICC profile; empty parts when missing or unreadable.
// Never throws.
void readHeifMetadata(
    const std::uint8_t* file, std::size_t size, std::vector<std::uint8_t>& exif, std::vector<std::uint8_t>& icc);

} // namespace quill
