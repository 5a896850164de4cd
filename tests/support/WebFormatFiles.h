// Small WebP, HEIF and AVIF files made in the tests with libwebp and libheif
// themselves (not with our writers), and the reference tools' pixels:
// dwebp's PAM output and heif-convert's PNG output through ImageMagick.
#pragma once

#include "ShellRun.h"

#include <libheif/heif.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quill::test {

using Bytes = std::vector<std::uint8_t>;

// Straight RGBA (or 16-bit samples in `deep`) of width x height pixels.
struct Rgba {
    // Width and height are in pixels; a default Rgba (0 by 0, no samples) is what magickRgba16
    // returns on failure.
    int width = 0;
    int height = 0;
    std::vector<std::uint16_t> samples; // 4 a pixel: r, g, b, a
    // The top of the sample scale: 255 for 8-bit pictures, 1023 or 4095 for deeper test patterns,
    // 65535 for ImageMagick's readings.
    int maxValue = 255;
    const std::uint16_t* at(int x, int y) const
    {
        // Samples run row after row, four a pixel: in a 3-pixel-wide picture, x 2 and y 1 start at
        // (1 * 3 + 2) * 4 = 20.
        return &samples[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
    }
};

// A test picture: colours that change in every direction, opacity that
// changes across it when `alpha`, at maxValue's scale.
inline Rgba testPattern(int width, int height, bool alpha, int maxValue = 255)
{
    // The samples start zeroed and sized for every pixel before the loops fill each one.
    Rgba p { width, height, std::vector<std::uint16_t>(std::size_t(width) * std::size_t(height) * 4), maxValue };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint16_t* s = &p.samples[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
            // Red rises left to right from 0 to maxValue; max(1, width - 1) keeps a one-pixel-wide
            // picture from dividing by zero. With width 5 and maxValue 255, x 4 gives 255 * 4 / 4
            // = 255.
            s[0] = std::uint16_t(maxValue * x / std::max(1, width - 1));
            s[1] = std::uint16_t(maxValue * y / std::max(1, height - 1));
            // Blue cycles through 32 levels along a diagonal: x 1, y 1 gives (7 + 13) % 32 = 20,
            // so 255 * 20 / 31 = 164.
            s[2] = std::uint16_t(maxValue * ((x * 7 + y * 13) % 32) / 31);
            // Opacity cycles through 9 levels: x 1, y 1 gives 3, so 255 * 3 / 8 = 95; without
            // alpha every pixel is fully opaque.
            s[3] = std::uint16_t(alpha ? maxValue * ((x + 2 * y) % 9) / 8 : maxValue);
        }
    return p;
}

inline Bytes eightBitRgba(const Rgba& p)
{
    Bytes out(p.samples.size());
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = std::uint8_t(p.samples[i] * 255 / p.maxValue);
    return out;
}

// ---- WebP

inline Bytes webpEncode(const Rgba& p, bool lossless, bool alpha, int quality = 80)
{
    const Bytes rgba = eightBitRgba(p);
    // A copy without the fourth byte, for the encoders that take RGB.
    Bytes rgb;
    for (std::size_t i = 0; i < rgba.size(); i += 4)
        rgb.insert(rgb.end(), { rgba[i], rgba[i + 1], rgba[i + 2] });
    std::uint8_t* out = nullptr;
    std::size_t size = 0;
    // Lossless and alpha pick one of libwebp's four simple encoders; the stride is width * 4 for
    // RGBA input and width * 3 for RGB.
    if (lossless)
        size = alpha ? WebPEncodeLosslessRGBA(rgba.data(), p.width, p.height, p.width * 4, &out)
                     : WebPEncodeLosslessRGB(rgb.data(), p.width, p.height, p.width * 3, &out);
    else
        size = alpha ? WebPEncodeRGBA(rgba.data(), p.width, p.height, p.width * 4, float(quality), &out)
                     : WebPEncodeRGB(rgb.data(), p.width, p.height, p.width * 3, float(quality), &out);
    // A failed encode reports size 0, so the copy is empty and the check below throws.
    Bytes file(out, out + size);
    WebPFree(out);
    if (file.empty())
        throw std::runtime_error("libwebp encoding failed");
    return file;
}

// The file with chunks added by libwebp's muxer (making it an extended file).
inline Bytes webpWithChunks(const Bytes& webp, const std::vector<std::pair<const char*, Bytes>>& chunks)
{
    WebPMux* mux = WebPMuxNew();
    const WebPData image { webp.data(), webp.size() };
    // Copy flag 1 makes the muxer keep its own copies of the image and each chunk, so the caller's
    // buffers may go away.
    WebPMuxSetImage(mux, &image, 1);
    for (const auto& [fourcc, data] : chunks) {
        const WebPData d { data.data(), data.size() };
        WebPMuxSetChunk(mux, fourcc, &d, 1);
    }
    WebPData assembled { nullptr, 0 };
    // The result is read before the muxer is deleted; the assembled bytes are owned by `assembled`
    // and freed by WebPDataClear below.
    const bool ok = WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK;
    WebPMuxDelete(mux);
    Bytes file(assembled.bytes, assembled.bytes + assembled.size);
    WebPDataClear(&assembled);
    if (!ok)
        throw std::runtime_error("libwebp muxer failed");
    return file;
}

// An animation of the given frames (each covering the canvas), lossless.
inline Bytes webpAnimation(const std::vector<Rgba>& frames)
{
    WebPAnimEncoderOptions options;
    WebPAnimEncoderOptionsInit(&options);
    // The canvas takes the first frame's size, so `frames` must not be empty.
    WebPAnimEncoder* encoder = WebPAnimEncoderNew(frames[0].width, frames[0].height, &options);
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = 1;
    int timestamp = 0;
    for (const Rgba& f : frames) {
        WebPPicture picture;
        WebPPictureInit(&picture);
        picture.width = f.width;
        picture.height = f.height;
        // ARGB input is what the lossless encoding set in `config` works from.
        picture.use_argb = 1;
        const Bytes rgba = eightBitRgba(f);
        WebPPictureImportRGBA(&picture, rgba.data(), f.width * 4);
        WebPAnimEncoderAdd(encoder, &picture, timestamp, &config);
        WebPPictureFree(&picture);
        // Each frame lasts 100 ms: frames start at 0, 100, 200 and so on.
        timestamp += 100;
    }
    // A null frame ends the animation, giving the last frame its duration up to `timestamp`.
    WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
    WebPData data { nullptr, 0 };
    const bool ok = WebPAnimEncoderAssemble(encoder, &data) != 0;
    WebPAnimEncoderDelete(encoder);
    Bytes file(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    if (!ok)
        throw std::runtime_error("libwebp animation encoder failed");
    return file;
}

// ---- HEIF and AVIF

struct HeifOptions {
    heif_compression_format codec = heif_compression_HEVC;
    // Above 8 the samples are written as two little-endian bytes each.
    int bitDepth = 8; // 8, 10 or 12
    bool alpha = false;
    int quality = 80;
    heif_orientation orientation = heif_orientation_normal;
    Bytes exif; // a TIFF structure
    Bytes icc;
};

// libheif's writer callback: it appends each block to the Bytes passed as userdata and reports
// success.
inline heif_error heifCollect(heif_context*, const void* data, std::size_t size, void* userdata)
{
    auto* out = static_cast<Bytes*>(userdata);
    out->insert(out->end(), static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
    return { heif_error_Ok, heif_suberror_Unspecified, "" };
}

inline void heifCheck(const heif_error& e)
{
    if (e.code != heif_error_Ok)
        throw std::runtime_error(std::string("libheif: ") + e.message);
}

inline Bytes heifEncode(const Rgba& p, const HeifOptions& o)
{
    heif_context* ctx = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heifCheck(heif_context_get_encoder_for_format(ctx, o.codec, &encoder));
    heif_encoder_set_lossy_quality(encoder, o.quality);
    // Deep samples take 16-bit interleaved layouts, with or without alpha as `o.alpha` says.
    const bool deep = o.bitDepth > 8;
    const heif_chroma chroma = deep
        ? (o.alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
        : (o.alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    heif_image* image = nullptr;
    heifCheck(heif_image_create(p.width, p.height, heif_colorspace_RGB, chroma, &image));
    heifCheck(heif_image_add_plane(image, heif_channel_interleaved, p.width, p.height, o.bitDepth));
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    const int channels = o.alpha ? 4 : 3;
    // The largest sample at the chosen depth: 255, 1023 or 4095.
    const int most = (1 << o.bitDepth) - 1;
    for (int y = 0; y < p.height; ++y) {
        // Rows start at libheif's stride, which may be wider than the pixels need.
        std::uint8_t* row = plane + std::size_t(y) * std::size_t(stride);
        for (int x = 0; x < p.width; ++x)
            for (int c = 0; c < channels; ++c) {
                // Rescales from maxValue to the chosen depth: at 10 bits, 8-bit 255 becomes 1023
                // and 128 becomes 128 * 1023 / 255 = 513.
                const unsigned v = unsigned(p.at(x, y)[c]) * unsigned(most) / unsigned(p.maxValue);
                if (deep) {
                    // Low byte first, as the _LE chroma layouts expect.
                    row[(x * channels + c) * 2] = std::uint8_t(v & 255);
                    row[(x * channels + c) * 2 + 1] = std::uint8_t(v >> 8);
                } else {
                    row[x * channels + c] = std::uint8_t(v);
                }
            }
    }
    if (!o.icc.empty())
        heifCheck(heif_image_set_raw_color_profile(image, "prof", o.icc.data(), o.icc.size()));
    heif_encoding_options* options = heif_encoding_options_alloc();
    options->image_orientation = o.orientation;
    options->macOS_compatibility_workaround = 0; // the picture itself as the primary item, no grid
    heif_image_handle* handle = nullptr;
    heifCheck(heif_context_encode_image(ctx, image, encoder, options, &handle));
    // Exif metadata hangs on the encoded image's handle, so it can only be added after encoding.
    if (!o.exif.empty())
        heifCheck(heif_context_add_exif_metadata(ctx, handle, o.exif.data(), int(o.exif.size())));
    Bytes file;
    // Writer version 1 with heifCollect; `&file` reaches it as userdata.
    heif_writer writer { 1, heifCollect };
    heifCheck(heif_context_write(ctx, &writer, &file));
    heif_image_handle_release(handle);
    heif_encoding_options_free(options);
    heif_image_release(image);
    heif_encoder_release(encoder);
    heif_context_free(ctx);
    return file;
}

// ---- Files and reference tools

inline void writeBytes(const std::filesystem::path& path, const Bytes& bytes)
{
    // A temporary stream: the file is written and closed at the end of this statement, and write
    // errors go unreported.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline bool haveTool(const char* name)
{
    // True when the shell finds the named command on the PATH.
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// ImageMagick's reading of a picture file as 16-bit RGBA, samples as stored
// (an 8-bit file's v as v * 257). Empty on failure.
inline Rgba magickRgba16(const std::filesystem::path& picture, const std::filesystem::path& dir)
{
    const std::filesystem::path raw = dir / "reference.rgba";
    // identify prints "width height"; runShell captures the output through files in `dir`.
    const std::string size = runShell("identify -format '%w %h' " + shellQuote(picture.string()), dir).out;
    Rgba out;
    // Both numbers are needed; otherwise an empty Rgba (0 by 0) comes back.
    if (std::sscanf(size.c_str(), "%d %d", &out.width, &out.height) != 2)
        return {};
    // -depth 16 with -endian LSB writes two bytes a sample, low byte first, raw RGBA with no
    // header.
    if (runShell(
            "convert " + shellQuote(picture.string()) + " -depth 16 -endian LSB rgba:" + shellQuote(raw.string()), dir)
            .status
        != 0)
        return {};
    std::ifstream in(raw, std::ios::binary);
    out.samples.resize(std::size_t(out.width) * std::size_t(out.height) * 4);
    // The bytes are read straight into the 16-bit samples, width * height * 4 of them.
    in.read(reinterpret_cast<char*>(out.samples.data()), std::streamsize(out.samples.size() * 2));
    // A file shorter than the reported size gives an empty result.
    if (!in)
        return {};
    // ImageMagick's 16-bit output: an 8-bit file's 255 reads as 65535.
    out.maxValue = 65535;
    return out;
}

} // namespace quill::test
