/*
 * These encoders write WebP and AVIF. Each reads the target through PixelRows, turns the
 * premultiplied BGRA rows into straight colour with straightRow, and hands them to libwebp or
 * libheif. The output is gathered in memory and passed to the ByteSink only after the library
 * returns, so no exception is thrown through C code. Before encoding, each asks requireMemory for
 * its estimated memory and opens one progress stage. Cancellation is checked only once the library
 * has returned. EXIF and ICC data are added through the WebP muxer or through libheif calls on the
 * encoded image.
 */
#include "WebWriters.h"

#include "HeifLibrary.h"
#include "SaveFormats.h"

#include "pixel/Errors.h"
#include "pixel/MemoryBudget.h"
#include "pixel/Parallel.h"
#include "pixel/Progress.h"

#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace quill {

bool targetHasOpacity(const TBitmap& target)
{
    // Only rows of 32 bits whose alpha format is not afIgnored count as carrying opacity.
    return target.AlphaFormat() != afIgnored && (target.PixelFormat() == pf32bit || target.PixelFormat() == pfDevice);
}

namespace {

    // One row of premultiplied BGRA as straight RGB(A) or BGR(A) (channel order
    // by `rgb`), 3 or 4 bytes a pixel.
    void straightRow(const std::uint8_t* src, int width, bool alpha, bool rgb, std::uint8_t* dst)
    {
        // With rgb true, red goes to byte 0, the order libheif's interleaved planes take. With rgb
        // false, blue goes first, matching WebPPictureImportBGR(A).
        const int r = rgb ? 0 : 2, b = rgb ? 2 : 0;
        for (int x = 0; x < width; ++x, src += 4) {
            if (!alpha) {
                dst[r] = src[2];
                dst[1] = src[1];
                dst[b] = src[0];
                dst += 3;
                continue;
            }
            const unsigned a = src[3];
            // A fully transparent pixel becomes all zero, which also avoids dividing by zero.
            if (a == 0) {
                std::memset(dst, 0, 4);
            } else {
                // The colour is rounded back to straight form: c = 64 at a = 128 gives (64 * 255 +
                // 64) / 128 = 128. The min keeps a colour greater than its opacity within 255.
                auto straight = [a](unsigned c) { return std::uint8_t(std::min(255u, (c * 255 + a / 2) / a)); };
                dst[r] = straight(src[2]);
                dst[1] = straight(src[1]);
                dst[b] = straight(src[0]);
                dst[3] = std::uint8_t(a);
            }
            dst += 4;
        }
    }

    int clampQuality(int quality) { return std::clamp(quality, 0, 100); }

    // ---- WebP

    struct PictureFree {
        void operator()(WebPPicture* p) const { WebPPictureFree(p); }
    };
    struct MemoryWriterClear {
        void operator()(WebPMemoryWriter* w) const { WebPMemoryWriterClear(w); }
    };
    struct MuxDelete {
        void operator()(WebPMux* m) const { WebPMuxDelete(m); }
    };

    const char* webpErrorText(WebPEncodingError error)
    {
        switch (error) {
        case VP8_ENC_ERROR_OUT_OF_MEMORY:
        case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
            return "out of memory";
        case VP8_ENC_ERROR_BAD_DIMENSION:
            return "the picture is wider or higher than 16383 pixels";
        case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
        case VP8_ENC_ERROR_PARTITION_OVERFLOW:
            return "a partition is too large";
        case VP8_ENC_ERROR_FILE_TOO_BIG:
            return "the file would exceed 4 GiB";
        default:
            return "libwebp error";
        }
    }

    // Memory failures become EOutOfResources. Every other code becomes EWriteError with the text
    // above.
    [[noreturn]] void webpFailed(WebPEncodingError error)
    {
        if (error == VP8_ENC_ERROR_OUT_OF_MEMORY || error == VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY)
            throw EOutOfResources(kOutOfSystemResources, "WebP encoder");
        throw EWriteError("WebP encoding failed", webpErrorText(error));
    }

    struct WebpProgress {
        Progress* progress;
        int percent;
    };

    // libwebp calls this with its running percentage. Only increases are counted, by their
    // difference. Returning 0 when a stop is requested makes libwebp abandon the encode.
    int webpProgressHook(int percent, const WebPPicture* picture)
    {
        auto* hook = static_cast<WebpProgress*>(picture->user_data);
        if (!hook->progress)
            return 1;
        if (percent > hook->percent) {
            hook->progress->count(percent - hook->percent);
            hook->percent = percent;
        }
        return hook->progress->cancelRequested() ? 0 : 1;
    }

    // ---- AVIF

    struct ContextFree {
        void operator()(heif_context* c) const { QUILL_HEIF(heif_context_free)(c); }
    };
    struct EncoderRelease {
        void operator()(heif_encoder* e) const { QUILL_HEIF(heif_encoder_release)(e); }
    };
    struct ImageRelease {
        void operator()(heif_image* i) const { QUILL_HEIF(heif_image_release)(i); }
    };
    struct HandleRelease {
        void operator()(heif_image_handle* h) const { QUILL_HEIF(heif_image_handle_release)(h); }
    };
    struct OptionsFree {
        void operator()(heif_encoding_options* o) const { QUILL_HEIF(heif_encoding_options_free)(o); }
    };

    // libheif's message is used when there is one. Allocation failures are told apart from other
    // failures, as in webpFailed.
    void avifCheck(const heif_error& error)
    {
        if (error.code == heif_error_Ok)
            return;
        if (error.code == heif_error_Memory_allocation_error)
            throw EOutOfResources(kOutOfSystemResources, error.message ? error.message : "AVIF encoder");
        throw EWriteError("AVIF encoding failed", error.message ? error.message : "");
    }

    // Collects libheif's output, which is handed to the sink only after
    // libheif has returned: nothing thrown crosses its C code.
    heif_error collect(heif_context*, const void* data, std::size_t size, void* userdata)
    {
        // A failed vector insert is turned into an allocation error that libheif returns, instead
        // of an exception thrown through it.
        auto* bytes = static_cast<std::vector<std::uint8_t>*>(userdata);
        const auto* p = static_cast<const std::uint8_t*>(data);
        try {
            bytes->insert(bytes->end(), p, p + size);
        } catch (...) {
            return { heif_error_Memory_allocation_error, heif_suberror_Unspecified, "out of memory" };
        }
        return { heif_error_Ok, heif_suberror_Unspecified, "" };
    }

} // namespace

void writeWebp(const TBitmap& target, ByteSink& out, int quality, const EncoderMetadata& metadata)
{
    const PixelRows rows(target);
    const int width = rows.width(), height = rows.height();
    // Pictures over the limit are refused before any memory is asked for, with the same text
    // libwebp's own error would give.
    if (width > kWebpMaxSide || height > kWebpMaxSide)
        webpFailed(VP8_ENC_ERROR_BAD_DIMENSION);
    const bool alpha = targetHasOpacity(target);
    // The straight copy, libwebp's ARGB or YUV picture, its output.
    requireMemory(std::uint64_t(width) * std::uint64_t(height) * 10, "WebP encode");

    WebPConfig config;
    if (!WebPConfigInit(&config))
        throw EWriteError("WebP encoding failed", "libwebp version mismatch");
    config.quality = float(clampQuality(quality));
    // libwebp uses its extra thread only when more than one thread is allowed.
    config.thread_level = threadCap() > 1 ? 1 : 0;

    // One stage: the rows copied, then libwebp's own percentage.
    progressStage(std::int64_t(height) + 100);
    WebPPicture picture;
    if (!WebPPictureInit(&picture))
        throw EWriteError("WebP encoding failed", "libwebp version mismatch");
    // The guard frees the picture's buffers on every exit. The struct itself lives on the stack.
    std::unique_ptr<WebPPicture, PictureFree> pictureGuard(&picture);
    picture.width = width;
    picture.height = height;
    {
        const int pixelBytes = alpha ? 4 : 3;
        // The straight copy lives only inside this block. The import copies it into the picture,
        // so it is freed before the encode starts.
        std::vector<std::uint8_t> straight(std::size_t(width) * std::size_t(height) * std::size_t(pixelBytes));
        RowReport report;
        for (int y = 0; y < height; ++y, report.row())
            straightRow(rows.row(y), width, alpha, false,
                straight.data() + std::size_t(y) * std::size_t(width) * std::size_t(pixelBytes));
        report.flush();
        // The rows are packed with no padding, so the stride is width times 3 or 4 bytes.
        const int ok = alpha ? WebPPictureImportBGRA(&picture, straight.data(), width * 4)
                             : WebPPictureImportBGR(&picture, straight.data(), width * 3);
        if (!ok)
            webpFailed(picture.error_code);
    }

    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    // The memory writer holds the encoded bitstream until it is written out or the muxer has
    // assembled from it.
    std::unique_ptr<WebPMemoryWriter, MemoryWriterClear> writerGuard(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    // libwebp's percentage is counted from inside its callback, where nothing
    // may be thrown; a stop asked meanwhile makes libwebp give up, and is
    // thrown once out of it.
    WebpProgress hook { currentProgress(), 0 };
    picture.progress_hook = webpProgressHook;
    picture.user_data = &hook;
    const bool encoded = WebPEncode(&config, &picture) != 0;
    // The cancellation check comes before the failure check, so a stop that made libwebp give up
    // is thrown as a cancellation, not as an encoding error.
    if (hook.progress)
        hook.progress->checkCancelled();
    if (!encoded)
        webpFailed(picture.error_code);

    // With no metadata, the bitstream goes out just as libwebp produced it.
    if (metadata.exif.empty() && metadata.icc.empty()) {
        out.write(writer.mem, writer.size);
        return;
    }
    std::unique_ptr<WebPMux, MuxDelete> mux(WebPMuxNew());
    if (!mux)
        throw EOutOfResources(kOutOfSystemResources, "WebP muxer");
    const WebPData image = { writer.mem, writer.size };
    // The 0 means the muxer refers to writer.mem without copying it. writerGuard keeps that memory
    // alive until this function returns.
    bool ok = WebPMuxSetImage(mux.get(), &image, 0) == WEBP_MUX_OK;
    if (ok && !metadata.icc.empty()) {
        const WebPData icc = { metadata.icc.data(), metadata.icc.size() };
        ok = WebPMuxSetChunk(mux.get(), "ICCP", &icc, 0) == WEBP_MUX_OK;
    }
    if (ok && !metadata.exif.empty()) {
        const WebPData exif = { metadata.exif.data(), metadata.exif.size() };
        ok = WebPMuxSetChunk(mux.get(), "EXIF", &exif, 0) == WEBP_MUX_OK;
    }
    WebPData assembled = { nullptr, 0 };
    if (!ok || WebPMuxAssemble(mux.get(), &assembled) != WEBP_MUX_OK) {
        WebPDataClear(&assembled);
        throw EWriteError("WebP encoding failed", "the muxer refused the metadata");
    }
    // The assembled buffer is freed even if out.write throws.
    struct DataClear {
        WebPData* data;
        ~DataClear() { WebPDataClear(data); }
    } clear { &assembled };
    out.write(assembled.bytes, assembled.size);
}

void writeAvif(const TBitmap& target, ByteSink& out, int quality, const EncoderMetadata& metadata)
{
    const PixelRows rows(target);
    const int width = rows.width(), height = rows.height();
    // An empty picture is refused before libheif allocates anything.
    if (width <= 0 || height <= 0)
        throw EWriteError("AVIF encoding failed", "an empty picture");
    const bool alpha = targetHasOpacity(target);
    // libheif's RGB copy, its YUV planes, aom's frame buffers (several frames
    // of 4:2:0), the output.
    requireMemory(std::uint64_t(width) * std::uint64_t(height) * 16, "AVIF encode");

    std::unique_ptr<heif_context, ContextFree> context(QUILL_HEIF(heif_context_alloc)());
    if (!context)
        throw EOutOfResources(kOutOfSystemResources, "AVIF encoder");
    heif_encoder* rawEncoder = nullptr;
    avifCheck(QUILL_HEIF(heif_context_get_encoder_for_format)(context.get(), heif_compression_AV1, &rawEncoder));
    std::unique_ptr<heif_encoder, EncoderRelease> encoder(rawEncoder);
    avifCheck(QUILL_HEIF(heif_encoder_set_lossy_quality)(encoder.get(), clampQuality(quality)));
    // Full-resolution chroma: libheif reduces 4:2:0 chroma by taking samples,
    // not by averaging them, which caps a photo's PSNR below that of our JPEG
    // at 90 whatever the quality; 4:4:4 passes it in a fraction of the bytes.
    avifCheck(QUILL_HEIF(heif_encoder_set_parameter_string)(encoder.get(), "chroma", "444"));
    // aom's own threads. Its one-thread path codes differently from its
    // threaded one (which gives the same bytes on any number of threads), so
    // aom runs at least two threads whatever the thread setting: the file
    // never depends on it.
    (void)QUILL_HEIF(heif_encoder_set_parameter_integer)(encoder.get(), "threads", std::max(2, threadCap()));

    heif_image* rawImage = nullptr;
    // One interleaved plane of 8 bits per channel: RGBA when the target has opacity, RGB
    // otherwise.
    avifCheck(QUILL_HEIF(heif_image_create)(width, height, heif_colorspace_RGB,
        alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &rawImage));
    std::unique_ptr<heif_image, ImageRelease> image(rawImage);
    avifCheck(QUILL_HEIF(heif_image_add_plane)(image.get(), heif_channel_interleaved, width, height, 8));
    int stride = 0;
    // The stride may be longer than a packed row, so rows are placed by stride, not by width.
    std::uint8_t* plane = QUILL_HEIF(heif_image_get_plane)(image.get(), heif_channel_interleaved, &stride);
    if (!plane)
        throw EOutOfResources(kOutOfSystemResources, "AVIF encoder");
    // One stage: the rows copied, then aom's encode as one unit (libheif
    // reports nothing while it runs), and the stop looked at after it.
    progressStage(std::int64_t(height) + 1);
    RowReport report;
    for (int y = 0; y < height; ++y, report.row())
        straightRow(rows.row(y), width, alpha, true, plane + std::size_t(y) * std::size_t(stride));
    report.flush();
    // The ICC profile is attached to the image before encoding, as a raw "prof" profile.
    if (!metadata.icc.empty())
        avifCheck(QUILL_HEIF(heif_image_set_raw_color_profile)(
            image.get(), "prof", metadata.icc.data(), metadata.icc.size()));

    std::unique_ptr<heif_encoding_options, OptionsFree> options(QUILL_HEIF(heif_encoding_options_alloc)());
    heif_image_handle* rawHandle = nullptr;
    // The image handle returned here is needed to attach the EXIF below.
    avifCheck(
        QUILL_HEIF(heif_context_encode_image)(context.get(), image.get(), encoder.get(), options.get(), &rawHandle));
    std::unique_ptr<heif_image_handle, HandleRelease> handle(rawHandle);
    if (!metadata.exif.empty())
        avifCheck(QUILL_HEIF(heif_context_add_exif_metadata)(
            context.get(), handle.get(), metadata.exif.data(), int(metadata.exif.size())));

    progressAdvance(1);
    std::vector<std::uint8_t> bytes;
    // libheif hands its output to collect into bytes. The sink gets those bytes only after
    // heif_context_write has returned.
    heif_writer writer { 1, collect };
    avifCheck(QUILL_HEIF(heif_context_write)(context.get(), &writer, &bytes));
    out.write(bytes.data(), bytes.size());
}

} // namespace quill
