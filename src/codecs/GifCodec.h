// TGIFImage: the first frame of a GIF file, read with giflib.
//
// Loading (loadGifFile in Loaders.h) reads records only up to the first image,
// decodes that one frame and stops: an animation of thousands of frames costs
// one frame. The graphic control extensions before the frame give its
// transparent colour (the last one wins). Width and Height are the logical
// screen's size.
//
// The frame's colour table is its local table, else the global table; a frame
// with neither gets a grey ramp (index i is grey level i). Indices past the end
// of the table are black. Interlaced frames are put back in row order. Frames
// reaching beyond the logical screen are clipped to it; only the pixels on the
// screen are kept, except when the frame has the screen's size (AssignTo then
// gives exactly the frame's pixels, as below).
//
// A file cut short, or whose compressed pixels turn bad, inside the first frame's
// pixel data gives the decoded part: pixels not decoded are index 0. Damage before
// the pixel data fails with EGIFError and one of the messages below; a file not
// beginning with "GIF" fails with EGIFError "Invalid GIF signature". A logical
// screen with more pixels than maxPictureBytes allows at 4 bytes each fails
// with EOutOfResources. The head check (Loaders.h) is the signature.
//
// Work and memory follow the data, not the declared sizes (limits of
// kDecodeLimits, DecodeLimits.h):
//   - frame rows below the screen are never decoded (a 65535-row frame on a
//     one-row screen decodes one row);
//   - a frame keeping more than gifFramePixelsAllowance pixels on the screen
//     must be fillable by its data sub-blocks (up to their terminator; bytes
//     after it count for nothing): at most kLzwMaxPixelsPerByte per byte, so
//     data less than minFilledShare (1/8) of what the frame needs at best fails
//     with "Premature end of GIF data" (a download cut short still opens, its
//     missing rows index 0, unless almost nothing came);
//   - a logical screen over gifScreenPixelsAllowance must have at least
//     1 / gifScreenPixelsPerFramePixel of it covered by the first frame (none
//     when there is no frame); else "Invalid GIF screen descriptor". Such a
//     screen would be a huge empty background bought with a few bytes, which
//     no encoder writes.
//
// AssignTo:
//   - no frame: an empty bitmap (0 x 0);
//   - a frame of the screen's width and height without transparent colour:
//     exactly its pixels, pf8bit, with the frame's colour table;
//   - a frame with a transparent colour: pf32bit with opacity (HasOpacity) of
//     the screen's size, (0, 0, 0, 0) outside the frame and at its transparent
//     pixels, every other pixel its table colour with opacity 255;
//   - otherwise a new bitmap (device format) of the screen's size, white, with
//     the frame drawn at its offset.
// ViewPixels: the bitmap AssignTo gives, transparent pixels transparent.
#pragma once

#include "Loaders.h"
#include "pixel/Bitmap.h"

#include <cstdint>
#include <vector>

namespace quill {

inline constexpr const char* kGifInvalidSignature = "Invalid GIF signature";
inline constexpr const char* kGifPrematureEnd = "Premature end of GIF data";
inline constexpr const char* kGifInvalidScreenDescriptor = "Invalid GIF screen descriptor";
inline constexpr const char* kGifInvalidImageDescriptor = "Invalid GIF image descriptor";
inline constexpr const char* kGifInvalidColorTable = "Invalid GIF color table";
inline constexpr const char* kGifUnknownBlock = "Unknown GIF block type";
inline constexpr const char* kGifCorruptImageData = "Corrupt GIF image data";
inline constexpr const char* kGifReadError = "GIF image could not be read";

class TGIFImage : public TGraphic {
public:
    // Decodes the first frame of a GIF file. windowColor stands for the
    // background of a file without a global colour table (the colour of the
    // window the picture is shown in). Throws as described above.
    static std::unique_ptr<TGIFImage> decode(const FileBytes& bytes, TColor windowColor = kDefaultWindowColor);

    const char* ClassName() const override { return "TGIFImage"; }
    int Width() const override { return screenWidth_; }
    int Height() const override { return screenHeight_; }
    void AssignTo(TBitmap& target) const override;
    ViewRaster ViewPixels() const override;

    bool hasFrame() const { return hasFrame_; }
    int transparentIndex() const { return transparentIndex_; }
    // The logical screen's background colour (the global table's entry at the
    // background index, its first entry past the table, the window colour
    // without a table). Nothing is drawn with it: transparent pixels stay
    // transparent, as viewers show them.
    TColor backgroundColor() const { return backgroundColor_; }

private:
    friend struct GifDecoder;
    TGIFImage() = default;
    // Calls draw(x, y, index) for every kept frame pixel on the screen.
    template <typename Draw> void forEachScreenPixel(Draw draw) const;

    int screenWidth_ = 0;
    int screenHeight_ = 0;
    bool hasFrame_ = false;
    int frameLeft_ = 0;
    int frameTop_ = 0;
    int frameWidth_ = 0;
    int frameHeight_ = 0;
    // Kept pixels: frame columns [keptX_, keptX_ + keptWidth_) and rows
    // [keptY_, keptY_ + keptHeight_), row after row, one index a byte.
    int keptX_ = 0;
    int keptY_ = 0;
    int keptWidth_ = 0;
    int keptHeight_ = 0;
    std::vector<std::uint8_t> indices_;
    std::vector<TRGBQuad> colorTable_; // as long as the file's table (256 for the ramp)
    int transparentIndex_ = -1;
    TColor backgroundColor_ = clWhite; // resolved RGB
};

} // namespace quill
