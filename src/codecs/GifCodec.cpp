/*
 * Decodes the first frame of a GIF held in memory with giflib into a TGIFImage, then draws it onto
 * the logical screen as a bitmap or as view pixels. GifDecoder feeds giflib through readData,
 * which notes any read that ran past the data so a later failure reports a cut file. run reads the
 * screen, passes over extensions but keeps a transparent index, and stops after the first image.
 * Before any pixel memory is taken, the screen size, the frame's cover of the screen and the
 * frame's data are checked against the decode limits. Only the on-screen part of the frame is
 * stored, as 8-bit indices.
 */
#include "GifCodec.h"

#include "DecodeLimits.h"

#include "pixel/Errors.h"
#include "pixel/MemoryBudget.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace quill {

namespace {

    // giflib's input cursor: the file's bytes, the next byte to hand out, and whether any read
    // asked for more than remained.
    struct ReadState {
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
        std::size_t pos = 0;
        bool hitEnd = false;
    };

    // giflib's read callback copies up to length bytes and returns how many it gave; a short read
    // sets hitEnd, so any later failure is reported as a premature end, whatever code giflib
    // gives.
    int readData(GifFileType* gif, GifByteType* out, int length)
    {
        auto* state = static_cast<ReadState*>(gif->UserData);
        if (length <= 0)
            return 0;
        std::size_t wanted = std::size_t(length);
        std::size_t n = std::min(wanted, state->size - state->pos);
        if (n < wanted)
            state->hitEnd = true;
        std::memcpy(out, state->data + state->pos, n);
        state->pos += n;
        return int(n);
    }

    // giflib's error codes -> the user's message. A read failure at the end of
    // the data is a cut file; elsewhere giflib uses the same code for bad
    // values (an LZW code size above 8), which is damage.
    const char* messageFor(int code, bool hitEnd)
    {
        if (hitEnd)
            return kGifPrematureEnd;
        switch (code) {
        case D_GIF_ERR_NOT_GIF_FILE:
            return kGifInvalidSignature;
        case D_GIF_ERR_EOF_TOO_SOON:
            return kGifPrematureEnd;
        case D_GIF_ERR_NO_SCRN_DSCR:
            return kGifInvalidScreenDescriptor;
        case D_GIF_ERR_NO_IMAG_DSCR:
            return kGifInvalidImageDescriptor;
        case D_GIF_ERR_NO_COLOR_MAP:
            return kGifInvalidColorTable;
        case D_GIF_ERR_WRONG_RECORD:
            return kGifUnknownBlock;
        case D_GIF_ERR_READ_FAILED:
        case D_GIF_ERR_DATA_TOO_BIG:
        case D_GIF_ERR_IMAGE_DEFECT:
            return kGifCorruptImageData;
        default:
            return kGifReadError;
        }
    }

    // Closes the giflib handle when the decoder goes, also when fail throws partway through a
    // decode.
    struct GifCloser {
        GifFileType* gif = nullptr;
        ~GifCloser()
        {
            int error = 0;
            if (gif)
                DGifCloseFile(gif, &error);
        }
    };

    // Rows of an interlaced frame in the order the file stores them.
    std::vector<int> interlacedRowOrder(int height)
    {
        // The four interlace passes are rows 0, 8, 16 ...; then 4, 12 ...; then 2, 6 ...; then the
        // odd rows. For height 5 the order is 0, 4, 2, 1, 3.
        static constexpr int kStart[] = { 0, 4, 2, 1 };
        static constexpr int kStep[] = { 8, 8, 4, 2 };
        std::vector<int> order;
        order.reserve(std::size_t(height));
        for (int pass = 0; pass < 4; ++pass)
            for (int y = kStart[pass]; y < height; y += kStep[pass])
                order.push_back(y);
        return order;
    }

    // Gives blue, green, red quads with a zero fourth byte; empty when there is no map, which lets
    // callers fall back to another table.
    std::vector<TRGBQuad> tableOf(const ColorMapObject* map)
    {
        std::vector<TRGBQuad> table;
        if (!map || !map->Colors)
            return table;
        for (int i = 0; i < map->ColorCount; ++i) {
            const GifColorType& c = map->Colors[i];
            table.push_back(TRGBQuad { c.Blue, c.Green, c.Red, 0 });
        }
        return table;
    }

} // namespace

// One decode's state: the read cursor, the handle's closer and the image whose fields run and
// readFrame fill in.
struct GifDecoder {
    ReadState io;
    GifCloser closer;
    TGIFImage& image;

    TColor windowColor;

    GifDecoder(const FileBytes& bytes, TGIFImage& target, TColor window)
        : image(target)
        , windowColor(window)
    {
        io.data = bytes.data();
        io.size = bytes.size();
    }

    // The message comes from the code, or is a premature end when a read came short; giflib's own
    // text is added, or "?" when it has none.
    [[noreturn]] void fail(int code) const
    {
        throw EGIFError(
            messageFor(code, io.hitEnd), std::string("giflib: ") + (GifErrorString(code) ? GifErrorString(code) : "?"));
    }

    void run()
    {
        int error = 0;
        closer.gif = DGifOpen(&io, readData, &error);
        if (!closer.gif)
            fail(error);
        GifFileType* gif = closer.gif;
        // Negative sizes become 0, and the screen is checked at 32 bits a pixel before anything is
        // allocated for it.
        image.screenWidth_ = std::max(0, int(gif->SWidth));
        image.screenHeight_ = std::max(0, int(gif->SHeight));
        if (!pictureFits(std::uint64_t(image.screenWidth_), std::uint64_t(image.screenHeight_), 32))
            throw EOutOfResources(kOutOfSystemResources,
                "GIF screen " + std::to_string(image.screenWidth_) + " x " + std::to_string(image.screenHeight_));

        std::vector<TRGBQuad> global = tableOf(gif->SColorMap);
        // Without a global table the background is the window colour's low 24 bits. Otherwise it
        // is the colour at the background index, or at index 0 when that index is past the table's
        // end.
        if (global.empty())
            image.backgroundColor_ = windowColor & 0xFFFFFF;
        else {
            const TRGBQuad& q = global[std::size_t(gif->SBackGroundColor) < global.size() ? gif->SBackGroundColor : 0];
            image.backgroundColor_ = rgb(q.red, q.green, q.blue);
        }

        // Every step consumes input or fails, so this ends with the data.
        for (;;) {
            GifRecordType type = UNDEFINED_RECORD_TYPE;
            if (DGifGetRecordType(gif, &type) == GIF_ERROR)
                fail(gif->Error);
            // A file that ends before any image has no frame, so its screen must lie within the
            // allowance: nothing covers it.
            if (type == TERMINATE_RECORD_TYPE) {
                checkScreenCovered(0);
                return; // no frame
            }
            if (type == EXTENSION_RECORD_TYPE) {
                readExtension(gif);
                continue;
            }
            if (type != IMAGE_DESC_RECORD_TYPE)
                fail(D_GIF_ERR_WRONG_RECORD);
            if (DGifGetImageDesc(gif) == GIF_ERROR)
                fail(gif->Error);
            // The frame's local table comes first, then the global one. With neither, the indices
            // show as a grey ramp in which index i is (i, i, i).
            image.colorTable_ = tableOf(gif->Image.ColorMap);
            if (image.colorTable_.empty())
                image.colorTable_ = global;
            if (image.colorTable_.empty())
                for (int i = 0; i < 256; ++i)
                    image.colorTable_.push_back(TRGBQuad { std::uint8_t(i), std::uint8_t(i), std::uint8_t(i), 0 });
            // Only the first image is read: run returns after it, and later frames and extensions
            // are never reached.
            readFrame(gif);
            return;
        }
    }

    // A screen beyond its allowance must be mostly covered by the frame (see
    // the header): the rest would be background that no byte pays for.
    void checkScreenCovered(std::uint64_t framePixelsOnScreen) const
    {
        // Example: an 8192 x 8192 screen (67,108,864 pixels) is over the 16,777,216 allowance, so
        // the frame must keep at least 4,194,304 pixels (a sixteenth). A 2048 x 2048 frame passes;
        // any smaller one fails.
        const std::uint64_t screen = std::uint64_t(image.screenWidth_) * std::uint64_t(image.screenHeight_);
        if (screen > kDecodeLimits.gifScreenPixelsAllowance
            && screen > kDecodeLimits.gifScreenPixelsPerFramePixel * framePixelsOnScreen)
            throw EGIFError(kGifInvalidScreenDescriptor,
                "logical screen " + std::to_string(image.screenWidth_) + " x " + std::to_string(image.screenHeight_)
                    + " with " + std::to_string(framePixelsOnScreen) + " frame pixels on it");
    }

    // The frame pixels kept must be ones the frame's data could fill: LZW
    // gives at most kLzwMaxPixelsPerByte pixels a byte (a full table of 12-bit
    // codes, each the longest string), and data that could not fill
    // minFilledShare of the frame is cut off or lies about its size.
    void checkFrameFillable(std::uint64_t keptPixels) const
    {
        // Example: 1,000 bytes of data fill at most 2,728,000 pixels, and at the 1/8 share that
        // backs up to 21,824,000 kept pixels. A frame within the 1,048,576-pixel allowance needs
        // no check.
        const std::uint64_t data = frameDataBytes();
        if (keptPixels > kDecodeLimits.gifFramePixelsAllowance && !dataCanFill(kLzwMaxPixelsPerByte * data, keptPixels))
            throw EGIFError(kGifPrematureEnd,
                std::to_string(data) + " bytes of pixel data cannot fill a frame of " + std::to_string(keptPixels)
                    + " pixels");
    }

    // The frame's data as stored, from where giflib stands (the first data
    // sub-block) to the end of its terminating empty sub-block, or to the end of
    // the file. What follows the terminator fills no pixel of this frame.
    std::uint64_t frameDataBytes() const
    {
        // Each sub-block is a length byte followed by that many bytes. The zero-length terminator
        // counts its one byte, and a length that runs past the end stops at io.size. For bytes 3,
        // a, b, c, 0 the result is 5.
        std::size_t at = io.pos;
        while (at < io.size) {
            const std::size_t length = io.data[at];
            at += 1 + length;
            if (length == 0)
                break;
        }
        return std::min(at, io.size) - io.pos;
    }

    void readExtension(GifFileType* gif)
    {
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif, &code, &block) == GIF_ERROR)
            fail(gif->Error);
        // block[0] is the sub-block's length; a graphic control block holds
        // flags, delay (2 bytes) and the transparent index.
        if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4)
            image.transparentIndex_ = (block[1] & 1) ? block[4] : -1;
        // The remaining sub-blocks are read and dropped so giflib stands at the next record. A
        // later graphic control block replaces an earlier one's index, and a clear transparency
        // flag sets it to -1.
        while (block) {
            if (DGifGetExtensionNext(gif, &block) == GIF_ERROR)
                fail(gif->Error);
        }
    }

    void readFrame(GifFileType* gif)
    {
        const GifImageDesc& desc = gif->Image;
        image.hasFrame_ = true;
        image.frameLeft_ = desc.Left;
        image.frameTop_ = desc.Top;
        image.frameWidth_ = std::max(0, desc.Width);
        image.frameHeight_ = std::max(0, desc.Height);
        int w = image.frameWidth_, h = image.frameHeight_;
        // A frame exactly the screen's size is kept whole even when its offset is not zero; any
        // other frame is clipped to the screen by its offset.
        bool screenSized = w == image.screenWidth_ && h == image.screenHeight_;
        if (screenSized) {
            image.keptX_ = image.keptY_ = 0;
            image.keptWidth_ = w;
            image.keptHeight_ = h;
        } else {
            // Frame columns whose screen position lies in 0 .. screen width.
            auto clip = [](int offset, int length, int screen, int& first, int& count) {
                // Example: offset -3, length 10 and screen 5 give lo 3 and hi 8, so columns 3 to 7
                // are kept (first 3, count 5). A frame wholly off the screen gets count 0.
                long lo = std::max(0L, -long(offset));
                long hi = std::min(long(length), long(screen) - long(offset));
                first = int(lo);
                count = hi > lo ? int(hi - lo) : 0;
            };
            clip(image.frameLeft_, w, image.screenWidth_, image.keptX_, image.keptWidth_);
            clip(image.frameTop_, h, image.screenHeight_, image.keptY_, image.keptHeight_);
        }
        // The limits and the memory request apply to the kept pixels, not the whole frame, and
        // both run before indices_ is sized.
        const std::uint64_t kept = std::uint64_t(image.keptWidth_) * std::uint64_t(image.keptHeight_);
        checkScreenCovered(kept);
        checkFrameFillable(kept);
        requireMemory(kept, "GIF frame");
        image.indices_.assign(std::size_t(kept), 0);
        if (kept == 0)
            return;

        std::vector<int> order;
        if (desc.Interlace)
            order = interlacedRowOrder(h);
        // Rows after the last kept one are never decoded: a tall frame on a
        // short screen costs the screen's rows, not the frame's.
        int lastNeeded = image.keptY_ + image.keptHeight_ - 1;
        // In an interlaced frame the kept rows are spread over the passes, so lastNeeded becomes a
        // position in the stored order. Example: height 5, kept rows 0 and 1, order 0, 4, 2, 1, 3
        // gives 3.
        if (desc.Interlace)
            for (int i = 0; i < h; ++i)
                if (order[std::size_t(i)] >= image.keptY_ && order[std::size_t(i)] < image.keptY_ + image.keptHeight_)
                    lastNeeded = i;
        std::vector<GifPixelType> line(static_cast<std::size_t>(w));
        for (int i = 0; i <= lastNeeded; ++i) {
            // Zeroing first makes pixels that giflib leaves unwritten on a failing line read as
            // index 0.
            std::fill(line.begin(), line.end(), GifPixelType(0));
            bool ok = DGifGetLine(gif, line.data(), w) == GIF_OK;
            int y = desc.Interlace ? order[std::size_t(i)] : i;
            // A failing line keeps what was decoded of it; the frame ends there.
            if (y >= image.keptY_ && y < image.keptY_ + image.keptHeight_ && image.keptWidth_ > 0)
                std::memcpy(image.indices_.data() + std::size_t(y - image.keptY_) * std::size_t(image.keptWidth_),
                    line.data() + image.keptX_, std::size_t(image.keptWidth_));
            if (!ok)
                return;
        }
    }
};

// Refuses data that does not start with "GIF"; the version and everything after it are left to
// giflib.
void checkGifHead(const std::uint8_t* head, std::size_t headBytes, std::uint64_t)
{
    if (headBytes < 3 || std::memcmp(head, "GIF", 3) != 0)
        throw EGIFError(kGifInvalidSignature);
}

std::unique_ptr<TGIFImage> TGIFImage::decode(const FileBytes& bytes, TColor windowColor)
{
    checkGifHead(bytes.data(), bytes.size(), bytes.size());
    // When run throws, the unique_ptr frees the partly filled image.
    std::unique_ptr<TGIFImage> image(new TGIFImage);
    GifDecoder decoder(bytes, *image, windowColor);
    decoder.run();
    return image;
}

// Screen position is the frame offset plus the clip start plus the column. Positions off the
// screen are skipped, which is where a screen-sized frame with an offset loses its overhang.
template <typename Draw> void TGIFImage::forEachScreenPixel(Draw draw) const
{
    for (int ky = 0; ky < keptHeight_; ++ky) {
        int y = frameTop_ + keptY_ + ky;
        if (y < 0 || y >= screenHeight_)
            continue;
        const std::uint8_t* row = indices_.data() + std::size_t(ky) * std::size_t(keptWidth_);
        for (int kx = 0; kx < keptWidth_; ++kx) {
            int x = frameLeft_ + keptX_ + kx;
            if (x >= 0 && x < screenWidth_)
                draw(x, y, row[kx]);
        }
    }
}

// The result is an empty bitmap without a frame, and 8-bit indices with the table when an
// untransparent frame fills the screen. In every other case the frame is drawn at its offset on a
// screen-sized picture.
void TGIFImage::AssignTo(TBitmap& target) const
{
    TBitmap result;
    if (!hasFrame_) {
        target.Assign(&result);
        return;
    }
    if (frameWidth_ == screenWidth_ && frameHeight_ == screenHeight_ && transparentIndex_ < 0) {
        result.SetPixelFormat(pf8bit);
        result.SetColorTable(colorTable_);
        result.SetSize(frameWidth_, frameHeight_);
        for (int y = 0; y < frameHeight_; ++y)
            std::memcpy(result.ScanLine(y), indices_.data() + std::size_t(y) * std::size_t(frameWidth_),
                std::size_t(frameWidth_));
        target.Assign(&result);
        return;
    }
    const bool keyed = transparentIndex_ >= 0;
    if (keyed) {
        // Opacity: the transparent index and the screen outside the frame are
        // (0, 0, 0, 0); every other pixel is its colour with opacity 255.
        result.SetPixelFormat(pf32bit);
        result.SetAlphaFormat(afDefined);
        result.SetSizeForOverwrite(screenWidth_, screenHeight_);
    } else {
        result.SetSize(screenWidth_, screenHeight_);
    }
    std::vector<std::uint8_t*> rows(static_cast<std::size_t>(screenHeight_));
    for (int y = 0; y < screenHeight_; ++y)
        rows[std::size_t(y)] = result.ScanLine(y);
    // The fourth byte is 255 only in keyed pictures; unkeyed ones get 0 there.
    const std::uint8_t opacity = keyed ? 255 : 0;
    auto put = [&rows, opacity](int x, int y, TColor c) {
        std::uint8_t* p = rows[std::size_t(y)] + 4 * std::size_t(x);
        p[0] = std::uint8_t(blueOf(c));
        p[1] = std::uint8_t(greenOf(c));
        p[2] = std::uint8_t(redOf(c));
        p[3] = opacity;
    };
    if (keyed)
        for (int y = 0; y < screenHeight_; ++y)
            std::memset(rows[std::size_t(y)], 0, 4 * std::size_t(screenWidth_));
    forEachScreenPixel([&](int x, int y, int index) {
        if (index == transparentIndex_)
            return;
        // An index past the colour table draws as black, from the zeroed quad.
        const TRGBQuad q = std::size_t(index) < colorTable_.size() ? colorTable_[std::size_t(index)] : TRGBQuad {};
        put(x, y, rgb(q.red, q.green, q.blue));
    });
    target.Assign(&result);
}

// Screen pixels as opaque 0xAARRGGBB words. A keyed frame goes through AssignTo and the bitmap's
// own view. Otherwise the screen starts white and indices are looked up in a 256-entry table,
// where entries past the colour table are opaque black.
ViewRaster TGIFImage::ViewPixels() const
{
    ViewRaster out;
    if (screenWidth_ <= 0 || screenHeight_ <= 0)
        return out;
    if (hasFrame_ && transparentIndex_ >= 0) {
        TBitmap shown;
        AssignTo(shown);
        return shown.ViewPixels();
    }
    out.width = screenWidth_;
    out.height = screenHeight_;
    const TColor base = clWhite;
    auto argb = [](int r, int g, int b) {
        return 0xFF000000u | (std::uint32_t(r) << 16) | (std::uint32_t(g) << 8) | std::uint32_t(b);
    };
    out.pixels.assign(
        std::size_t(screenWidth_) * std::size_t(screenHeight_), argb(redOf(base), greenOf(base), blueOf(base)));
    if (!hasFrame_)
        return out;
    std::vector<std::uint32_t> lut(256, 0xFF000000u);
    for (std::size_t i = 0; i < colorTable_.size() && i < lut.size(); ++i)
        lut[i] = argb(colorTable_[i].red, colorTable_[i].green, colorTable_[i].blue);
    bool exact = frameWidth_ == screenWidth_ && frameHeight_ == screenHeight_;
    if (exact) {
        // A screen-sized frame's indices are laid out row by row like the screen, so they copy
        // straight across without using the frame's offset.
        for (std::size_t i = 0; i < out.pixels.size() && i < indices_.size(); ++i)
            out.pixels[i] = lut[indices_[i]];
        return out;
    }
    forEachScreenPixel([&](int x, int y, int index) {
        out.pixels[std::size_t(y) * std::size_t(screenWidth_) + std::size_t(x)] = lut[std::size_t(index)];
    });
    return out;
}

// The window colour becomes the background only when the file has no global table.
std::unique_ptr<TGraphic> loadGifFile(FileBytes bytes, TColor windowColor)
{
    return TGIFImage::decode(bytes, windowColor);
}

} // namespace quill
