/*
 * Decodes a WebP file into a TWebPImage through libwebp. decode first bounds the data with
 * riffExtent and reads the frame header with WebPGetFeatures. It then takes decodeStill, or
 * decodeFirstFrame for an animation, which finds frame 1 with the demuxer and places it on its
 * canvas. Both paths gate the cost with checkSize before making the bitmap, decode straight into
 * it with decodeInto, and premultiply any alpha. The EXIF chunk's orientation then turns the
 * bitmap upright and the ICCP chunk is kept; every libwebp failure goes through fail, while
 * checkWebpHead and webpHeadSize look only at a file's head.
 */
#include "WebpCodec.h"

#include "ByteView.h"
#include "ColorProfile.h"
#include "DecodeLimits.h"
#include "ExifOrientation.h"

#include "pixel/MemoryBudget.h"
#include "pixel/RotateBitmap.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace quill {

namespace {

    // Gives the words put after "libwebp: " in the detail text; a value outside the listed codes
    // gets "unknown status".
    const char* statusName(VP8StatusCode status)
    {
        switch (status) {
        case VP8_STATUS_OK:
            return "ok";
        case VP8_STATUS_OUT_OF_MEMORY:
            return "out of memory";
        case VP8_STATUS_INVALID_PARAM:
            return "invalid parameter";
        case VP8_STATUS_BITSTREAM_ERROR:
            return "bitstream error";
        case VP8_STATUS_UNSUPPORTED_FEATURE:
            return "unsupported feature";
        case VP8_STATUS_SUSPENDED:
            return "suspended";
        case VP8_STATUS_USER_ABORT:
            return "aborted";
        case VP8_STATUS_NOT_ENOUGH_DATA:
            return "not enough data";
        }
        return "unknown status";
    }

    // libwebp's status codes, turned into the user's text once, here. A file
    // shorter than its RIFF header says is cut short, whatever libwebp found.
    [[noreturn]] void fail(VP8StatusCode status, bool cutShort)
    {
        const std::string detail = std::string("libwebp: ") + statusName(status);
        // Out of memory is tested first, so a cut-short file that also ran out of memory is
        // reported as EOutOfResources, not as a premature end.
        if (status == VP8_STATUS_OUT_OF_MEMORY)
            throw EOutOfResources(kOutOfSystemResources, detail);
        if (cutShort || status == VP8_STATUS_NOT_ENOUGH_DATA)
            throw EWebPError(kWebpPrematureEnd, detail);
        if (status == VP8_STATUS_UNSUPPORTED_FEATURE)
            throw EWebPError(kWebpUnsupported, detail);
        throw EWebPError(kWebpNotValid, detail);
    }

    // Deleter for the unique_ptr in decodeFirstFrame, so the demuxer is freed on every throw after
    // it is made.
    struct DemuxDelete {
        void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
    };

    // The bytes of the RIFF chunk (its header included), and whether the file
    // holds fewer than that.
    struct RiffExtent {
        std::size_t bytes = 0;
        bool cutShort = false;
    };

    RiffExtent riffExtent(const std::uint8_t* data, std::size_t size)
    {
        if (size < 12)
            throw EWebPError(kWebpPrematureEnd, "shorter than a RIFF header");
        if (std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WEBP", 4) != 0)
            throw EWebPError(kWebpNotValid, "no RIFF WEBP header");
        // The RIFF size field counts from byte 8, so the chunk's whole length is the field plus 8:
        // a field of 1000 gives 1008 bytes, and a 900-byte file then yields {900, true}.
        const std::uint64_t declared = std::uint64_t(ByteView(data, size).u32(4)) + 8;
        // Below 12 the chunk could not hold even its "WEBP" tag, which is the case for a field
        // under 4.
        if (declared < 12)
            throw EWebPError(kWebpNotValid, "RIFF size below its header");
        if (declared > size)
            return { size, true };
        return { std::size_t(declared), false };
    }

    // (c * a) div 255 for each colour byte of BGRA rows; true when some a < 255.
    bool premultiply(TBitmap& bitmap)
    {
        // Truncating division: c = 200, a = 128 gives 25600 / 255 = 100. Opaque pixels are
        // skipped, so their colour bytes stay as decoded.
        bool translucent = false;
        for (int y = 0; y < bitmap.Height(); ++y) {
            std::uint8_t* p = bitmap.ScanLine(y);
            for (int x = 0; x < bitmap.Width(); ++x, p += 4) {
                const unsigned a = p[3];
                if (a == 255)
                    continue;
                translucent = true;
                p[0] = std::uint8_t(p[0] * a / 255);
                p[1] = std::uint8_t(p[1] * a / 255);
                p[2] = std::uint8_t(p[2] * a / 255);
            }
        }
        return translucent;
    }

    // Decodes a frame (a whole file, or an animation frame's ALPH/VP8/VP8L
    // chunks) into rows of `bitmap`, which is sized already.
    void decodeInto(const std::uint8_t* data, std::size_t size, TBitmap& bitmap, int left, int top, int width,
        int height, bool cutShort)
    {
        // The config must be initialised before any field is set; a false return means the header
        // and the library disagree on their layout.
        WebPDecoderConfig config;
        if (!WebPInitDecoderConfig(&config))
            throw EWebPError(kWebpUnsupported, "libwebp version mismatch");
        // The bitmap's pixel format, chosen by the caller, decides whether libwebp writes BGRA or
        // BGR, so the bytes per pixel match the bitmap's rows.
        const bool alpha = bitmap.PixelFormat() == pf32bit;
        const std::size_t pixelBytes = alpha ? 4 : 3;
        const std::size_t stride = bitmap.RowBytes();
        config.output.colorspace = alpha ? MODE_BGRA : MODE_BGR;
        // With external memory libwebp writes into the bitmap's own rows, and WebPFreeDecBuffer
        // leaves that memory to the bitmap.
        config.output.is_external_memory = 1;
        // The output starts at the frame's top-left pixel inside the canvas, and the next rows are
        // reached by the bitmap's stride, so an animation frame lands at its offset.
        config.output.u.RGBA.rgba = bitmap.ScanLine(0) + std::size_t(top) * stride + std::size_t(left) * pixelBytes;
        config.output.u.RGBA.stride = int(stride);
        // Whole strides for every row but the last, then only the frame's width of it: a 3-pixel
        // BGRA frame of 2 rows in 40-byte rows gets 40 + 12 = 52 bytes.
        config.output.u.RGBA.size = stride * std::size_t(height - 1) + std::size_t(width) * pixelBytes;
        const VP8StatusCode status = WebPDecode(data, size, &config);
        // Freed before the status is checked, because fail throws and would skip the release.
        WebPFreeDecBuffer(&config.output);
        if (status != VP8_STATUS_OK)
            fail(status, cutShort);
    }

    // EXIF chunk data may start straight at the TIFF structure; exifOrientation is given it behind
    // the six-byte "Exif" prefix a JPEG APP1 segment has, unless the chunk already begins with
    // that prefix. A missing chunk means orientation 1.
    int orientationOf(std::span<const std::uint8_t> exif)
    {
        if (exif.empty())
            return 1;
        static const std::uint8_t kExifHeader[6] = { 'E', 'x', 'i', 'f', 0, 0 };
        if (exif.size() >= 6 && std::memcmp(exif.data(), kExifHeader, 6) == 0)
            return exifOrientation(exif.data(), exif.size());
        std::vector<std::uint8_t> app1(kExifHeader, kExifHeader + 6);
        app1.insert(app1.end(), exif.begin(), exif.end());
        return exifOrientation(app1.data(), app1.size());
    }

} // namespace

std::span<const std::uint8_t> webpChunk(std::span<const std::uint8_t> file, const char* fourcc)
{
    // The walk starts after the 12-byte RIFF header and stops at the RIFF size or the file's end,
    // whichever comes first.
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WEBP", 4) != 0)
        return {};
    const ByteView bytes(file.data(), file.size());
    const std::size_t end = std::size_t(std::min<std::uint64_t>(file.size(), std::uint64_t(bytes.u32(4)) + 8));
    for (std::size_t at = 12; at + 8 <= end;) {
        const std::uint64_t length = bytes.u32(at + 4);
        const std::size_t data = at + 8;
        // A chunk whose length runs past that end stops the walk, and nothing after it is looked
        // at.
        if (length > end - data)
            break;
        if (std::memcmp(file.data() + at, fourcc, 4) == 0)
            return file.subspan(data, std::size_t(length));
        // Odd lengths are padded to even: a 5-byte chunk at 12 moves the walk to 12 + 8 + 5 + 1 =
        // 26.
        at = data + std::size_t(length) + (length & 1);
    }
    return {};
}

struct WebpDecoder {
    static std::unique_ptr<TWebPImage> decode(const FileBytes& file)
    {
        // Only the bytes the RIFF header counts go to libwebp, and cutShort travels with them, so
        // any later failure of a short file is reported as a premature end.
        const RiffExtent extent = riffExtent(file.data(), file.size());
        const std::uint8_t* data = file.data();
        WebPBitstreamFeatures features;
        const VP8StatusCode status = WebPGetFeatures(data, extent.bytes, &features);
        if (status != VP8_STATUS_OK)
            fail(status, extent.cutShort);

        auto picture = std::unique_ptr<TWebPImage>(new TWebPImage());
        const std::span<const std::uint8_t> riff(data, extent.bytes);
        if (features.has_animation)
            decodeFirstFrame(*picture, riff, extent.cutShort);
        else
            decodeStill(*picture, riff, features, extent.cutShort);

        // HasAlpha is read before uprightBitmap replaces the bitmap, and afDefined is set again on
        // the result, so a transparent picture keeps its alpha format after it is turned.
        picture->orientation_ = orientationOf(webpChunk(riff, "EXIF"));
        if (picture->orientation_ != 1) {
            const bool alpha = picture->HasAlpha();
            picture->bitmap_ = uprightBitmap(picture->bitmap_, picture->orientation_);
            if (alpha)
                picture->bitmap_.SetAlphaFormat(afDefined);
        }
        const auto icc = webpChunk(riff, "ICCP");
        picture->icc_.assign(icc.begin(), icc.end());
        return picture;
    }

    // Three gates in order: pictureFits at 4 bytes a pixel; then, above webpPixelsAllowance,
    // pixels divided by webpPixelsPerByte must not exceed the RIFF bytes; then requireMemory must
    // grant the 32-bit bitmap.
    static void checkSize(std::uint64_t width, std::uint64_t height, std::size_t fileBytes)
    {
        if (!pictureFits(width, height, 32))
            throw EWebPError(kWebpTooLarge, std::to_string(width) + " x " + std::to_string(height) + " pixels");
        const std::uint64_t pixels = width * height;
        if (pixels > kDecodeLimits.webpPixelsAllowance && pixels / kDecodeLimits.webpPixelsPerByte > fileBytes)
            throw EWebPError(
                kWebpTooLittleData, std::to_string(pixels) + " pixels in " + std::to_string(fileBytes) + " bytes");
        requireMemory(pictureBytes(width, height, 32), "WebP decode");
    }

    static void decodeStill(
        TWebPImage& picture, std::span<const std::uint8_t> riff, const WebPBitstreamFeatures& features, bool cutShort)
    {
        checkSize(std::uint64_t(features.width), std::uint64_t(features.height), riff.size());
        TBitmap& bitmap = picture.bitmap_;
        // Alpha chooses pf32bit, which decodeInto reads to pick BGRA output.
        bitmap.SetPixelFormat(features.has_alpha ? pf32bit : pf24bit);
        bitmap.SetSizeForOverwrite(features.width, features.height);
        decodeInto(riff.data(), riff.size(), bitmap, 0, 0, features.width, features.height, cutShort);
        if (features.has_alpha) {
            premultiply(bitmap);
            bitmap.SetAlphaFormat(afDefined);
        }
    }

    static void decodeFirstFrame(TWebPImage& picture, std::span<const std::uint8_t> riff, bool cutShort)
    {
        picture.animated_ = true;
        const WebPData whole = { riff.data(), riff.size() };
        std::unique_ptr<WebPDemuxer, DemuxDelete> demux(WebPDemux(&whole));
        if (!demux)
            fail(VP8_STATUS_BITSTREAM_ERROR, cutShort);
        // The canvas is the VP8X size; the first frame may cover only part of it.
        const std::uint64_t canvasWidth = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH);
        const std::uint64_t canvasHeight = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT);
        WebPIterator frame;
        // Frame numbers start at 1; a file without a first frame is reported as not enough data.
        if (!WebPDemuxGetFrame(demux.get(), 1, &frame))
            fail(VP8_STATUS_NOT_ENOUGH_DATA, cutShort);
        // Releases the iterator on every exit from here on, the throws below included.
        struct IteratorRelease {
            WebPIterator* it;
            ~IteratorRelease() { WebPDemuxReleaseIterator(it); }
        } release { &frame };

        if (!pictureFits(canvasWidth, canvasHeight, 32))
            throw EWebPError(
                kWebpTooLarge, std::to_string(canvasWidth) + " x " + std::to_string(canvasHeight) + " pixels");
        const std::uint64_t canvasPixels = canvasWidth * canvasHeight;
        const std::uint64_t framePixels = std::uint64_t(frame.width) * std::uint64_t(frame.height);
        // A canvas above the allowance must be paid for by its first frame: framePixels times
        // webpCanvasPixelsPerFramePixel must reach canvasPixels.
        if (canvasPixels > kDecodeLimits.webpCanvasPixelsAllowance
            && framePixels * kDecodeLimits.webpCanvasPixelsPerFramePixel < canvasPixels)
            throw EWebPError(kWebpCanvasTooLarge,
                std::to_string(canvasWidth) + " x " + std::to_string(canvasHeight) + " canvas, first frame "
                    + std::to_string(frame.width) + " x " + std::to_string(frame.height));
        // decodeInto writes at the frame's offset without checking it, so the frame must lie
        // wholly inside the canvas before the bitmap is made.
        if (frame.width <= 0 || frame.height <= 0
            || std::uint64_t(frame.x_offset) + std::uint64_t(frame.width) > canvasWidth
            || std::uint64_t(frame.y_offset) + std::uint64_t(frame.height) > canvasHeight)
            throw EWebPError(kWebpNotValid, "first frame outside its canvas");
        checkSize(canvasWidth, canvasHeight, riff.size());

        const bool covers = frame.x_offset == 0 && frame.y_offset == 0 && std::uint64_t(frame.width) == canvasWidth
            && std::uint64_t(frame.height) == canvasHeight;
        // An uncovered canvas needs an alpha channel for its transparent rest, even when the frame
        // itself is opaque.
        const bool alpha = frame.has_alpha || !covers;
        TBitmap& bitmap = picture.bitmap_;
        bitmap.SetPixelFormat(alpha ? pf32bit : pf24bit);
        if (covers)
            bitmap.SetSizeForOverwrite(int(canvasWidth), int(canvasHeight));
        else {
            bitmap.SetSizeForOverwrite(int(canvasWidth), int(canvasHeight));
            // Every byte of the canvas is zeroed, which is transparent black in premultiplied form
            // too; a covering frame overwrites every pixel, so it needs no clearing.
            std::memset(bitmap.ScanLine(0), 0, bitmap.RowBytes() * std::size_t(canvasHeight));
        }
        decodeInto(frame.fragment.bytes, frame.fragment.size, bitmap, frame.x_offset, frame.y_offset, frame.width,
            frame.height, cutShort || !frame.complete);
        if (alpha) {
            premultiply(bitmap);
            bitmap.SetAlphaFormat(afDefined);
        }
    }
};

std::unique_ptr<TWebPImage> TWebPImage::decode(const FileBytes& bytes) { return WebpDecoder::decode(bytes); }

// Without an ICCP profile nothing is converted and false is returned at once.
bool TWebPImage::ConvertToSrgb() { return !icc_.empty() && convertBitmapToSrgb(bitmap_, icc_, false); }

// A picture with alpha keeps premultiplied blue, green, red and opacity,
// which are the view's words as they stand.
ViewRaster TWebPImage::ViewPixels() const { return bitmap_.ViewPixels(); }

std::unique_ptr<TGraphic> loadWebpFile(FileBytes bytes) { return TWebPImage::decode(bytes); }

void checkWebpHead(const std::uint8_t* head, std::size_t headBytes, std::uint64_t fileBytes)
{
    // The RIFF header and, when the head holds them, the frame header or VP8X
    // canvas: a file claiming too large a picture fails without being read.
    const RiffExtent extent = riffExtent(head, headBytes);
    WebPBitstreamFeatures features;
    // A head too short for libwebp to parse passes; only a parsed size that fails pictureFits
    // throws here.
    if (WebPGetFeatures(head, extent.bytes, &features) == VP8_STATUS_OK
        && !pictureFits(std::uint64_t(features.width), std::uint64_t(features.height), 32))
        throw EWebPError(kWebpTooLarge, std::to_string(features.width) + " x " + std::to_string(features.height));
    (void)fileBytes;
}

} // namespace quill

namespace quill {

std::optional<PictureSize> webpHeadSize(const std::uint8_t* head, std::size_t headBytes)
{
    // An animation's canvas is its VP8X's size; WebPGetFeatures reports it so.
    WebPBitstreamFeatures features;
    // A head that is shorter than 12 bytes, does not begin with "RIFF" or is not understood by
    // libwebp gives no size.
    if (headBytes < 12 || std::memcmp(head, "RIFF", 4) != 0
        || WebPGetFeatures(head, headBytes, &features) != VP8_STATUS_OK)
        return std::nullopt;
    return PictureSize { features.width, features.height };
}

} // namespace quill
