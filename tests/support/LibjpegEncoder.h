// libjpeg called directly: the one independent JPEG encoder of the tests and
// the benchmarks, for the files the reader is tried on and the bytes the writer
// is compared with.
#pragma once

#include "codecs/JpegError.h"
#include "pixel/Bitmap.h"

#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace quill::test {

struct LibjpegSettings {
    int quality = 90;
    bool subsample = true; // libjpeg's 4:2:0 for colour; false: 4:4:4
    bool progressive = false;
    J_DCT_METHOD dct = JDCT_ISLOW;
    bool adobe = true; // CMYK: write the Adobe marker (samples stored inverted)
    bool ycck = false; // CMYK: store as YCCK
    int restartRows = 0; // a restart marker every this many MCU rows
};

// Samples per pixel of the input colour spaces the tests use.
inline int libjpegComponents(J_COLOR_SPACE inColor)
{
    switch (inColor) {
    case JCS_GRAYSCALE:
        return 1;
    case JCS_CMYK:
    case JCS_EXT_BGRX:
        return 4;
    default:
        return 3;
    }
}

namespace detail {
    // Every libjpeg call, where its error exit may longjmp back: no object with a
    // destructor lives in this frame.
    inline bool libjpegCompress(jpeg_compress_struct& c, jpeg::ErrorManager& err, int width, int height,
        J_COLOR_SPACE inColor, const std::function<const std::uint8_t*(int)>& row, const LibjpegSettings& s,
        unsigned char** out, unsigned long* outSize)
    {
        if (setjmp(err.jump))
            return false;
        jpeg_mem_dest(&c, out, outSize);
        c.image_width = JDIMENSION(width);
        c.image_height = JDIMENSION(height);
        c.input_components = libjpegComponents(inColor);
        c.in_color_space = inColor;
        jpeg_set_defaults(&c);
        jpeg_set_quality(&c, s.quality, TRUE);
        c.dct_method = s.dct;
        if (inColor == JCS_CMYK) {
            if (s.ycck)
                jpeg_set_colorspace(&c, JCS_YCCK);
            c.write_Adobe_marker = s.adobe ? TRUE : FALSE;
        }
        if (!s.subsample)
            for (int i = 0; i < c.num_components; ++i)
                c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
        if (s.progressive)
            jpeg_simple_progression(&c);
        c.restart_in_rows = s.restartRows;
        jpeg_start_compress(&c, TRUE);
        while (c.next_scanline < c.image_height) {
            JSAMPROW r = const_cast<JSAMPROW>(row(int(c.next_scanline)));
            jpeg_write_scanlines(&c, &r, 1);
        }
        jpeg_finish_compress(&c);
        return true;
    }
}

// A JPEG file of `height` rows of `width` pixels; row(y) gives row y's samples,
// libjpegComponents(inColor) bytes a pixel in inColor's order. Throws
// std::runtime_error with libjpeg's message when libjpeg fails.
inline std::vector<std::uint8_t> libjpegEncode(int width, int height, J_COLOR_SPACE inColor,
    const std::function<const std::uint8_t*(int)>& row, const LibjpegSettings& settings = {})
{
    jpeg_compress_struct c {};
    jpeg::ErrorManager err;
    c.err = jpeg::attachErrorManager(err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    const bool done = detail::libjpegCompress(c, err, width, height, inColor, row, settings, &out, &outSize);
    jpeg_destroy_compress(&c);
    // After a failure `out` may point to a buffer libjpeg has already replaced:
    // it is left alone rather than freed twice.
    if (!done)
        throw std::runtime_error(std::string("libjpeg could not encode: ") + err.text);
    std::vector<std::uint8_t> file(out, out + outSize);
    std::free(out);
    return file;
}

// Interleaved samples, row after row without padding.
inline std::vector<std::uint8_t> libjpegEncode(int width, int height, J_COLOR_SPACE inColor,
    const std::vector<std::uint8_t>& samples, const LibjpegSettings& settings = {})
{
    const std::size_t rowBytes = std::size_t(width) * std::size_t(libjpegComponents(inColor));
    return libjpegEncode(
        width, height, inColor, [&](int y) { return samples.data() + std::size_t(y) * rowBytes; }, settings);
}

// A pf32bit bitmap, its rows as they are stored (blue, green, red, fourth byte).
inline std::vector<std::uint8_t> libjpegEncode(const TBitmap& picture, const LibjpegSettings& settings = {})
{
    if (picture.PixelFormat() != pf32bit)
        throw std::invalid_argument("libjpegEncode takes pf32bit bitmaps");
    return libjpegEncode(
        picture.Width(), picture.Height(), JCS_EXT_BGRX, [&](int y) { return picture.ScanLineRead(y); }, settings);
}

} // namespace quill::test
