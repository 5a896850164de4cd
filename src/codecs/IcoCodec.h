// TIcon: a Windows icon file (.ico) and the one image of it the view shows.
//
// An icon file is a 6-byte header (reserved 0, type 1, entry count >= 1), one
// 16-byte directory entry per image (width and height bytes, 0 meaning 256; bit
// count; data size and offset), and the images: each either a DIB whose height
// counts the colour rows and the AND-mask rows together (1, 2, 4, 8, 16, 24 or
// 32 bits, uncompressed or bit fields), or a complete PNG file.
//
// The shown image is the largest by the directory's width x height; among equal
// sizes the deepest (bit count read from the image itself: the DIB header, or
// the PNG's bit depth x channels; the directory's when the image is too short to
// say), and among those the first. Entries whose data starts past the end of
// the file are passed over. An entry's data is its directory size, cut to the
// end of the file.
//
// What the view shows (premultiplied 0xAARRGGBB, natural size = the decoded
// image's own size):
//   - DIB images below 32 bits: the colours where the AND mask is 0, fully
//     transparent where it is 1 (the screen-inverting colours of a set mask bit
//     are not drawn). Mask rows missing from a cut file count as opaque.
//   - 32-bit DIB images: the fourth byte is the opacity when any pixel has a
//     non-zero one; otherwise the AND mask decides as above.
//   - PNG images: decoded by libpng with their own transparency.
//
// Failures: EInvalidGraphic "Icon image is not valid" (detail says why) for a
// damaged directory, no usable entry, or a shown image that does not decode
// (no fallback to another entry), and for a PNG image whose header claims more
// raw data than its IDAT chunks can unpack to (DecodeLimits.h, deflateCanHold);
// EOutOfResources when the image would need more than maxPictureBytes, or more
// than the machine can give. AssignTo refuses: EConvertError "Cannot assign a
// TIcon to a TBitmap". The head check (Loaders.h) is the directory's header.
#pragma once

#include "Loaders.h"
#include "pixel/Graphic.h"

#include <cstddef>
#include <cstdint>
#include <utility>

namespace quill {

inline constexpr const char* kIconNotValid = "Icon image is not valid";

class TIcon : public TGraphic {
public:
    TIcon() = default;
    TIcon(ViewRaster shown, int shownEntry)
        : shown_(std::move(shown))
        , shownEntry_(shownEntry)
    {
    }

    const char* ClassName() const override { return "TIcon"; }
    int Width() const override { return shown_.width; }
    int Height() const override { return shown_.height; }
    ViewRaster ViewPixels() const override { return shown_; }
    // Directory index of the shown image, or -1 for an empty icon.
    int ShownEntry() const { return shownEntry_; }

private:
    ViewRaster shown_;
    int shownEntry_ = -1;
};

// Decodes an icon file's bytes; throws as described above.
TIcon decodeIconFile(const std::uint8_t* data, std::size_t size);

} // namespace quill
