// ResampleBitmap on small pictures whose sizes and pixels come from the input.
//
// Input: bytes 0-7 are four 16-bit little-endian sizes (source width, source
// height, target width, target height), each cut to 0..kMaxSide; byte 8
// chooses the picture's kind; the rest fills the source pixels (repeated as
// needed). Checks: no crash, fourth bytes 0, a one-colour source gives a
// one-colour target, an empty source with a non-empty target throws EInvalidOp.
#include "codecs/ByteView.h"
#include "pixel/Bitmap.h"
#include "pixel/Errors.h"
#include "pixel/ManipulateBitmaps.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kMaxSide = 300;
constexpr long kMaxTargetPixels = 40000;

int side(const quill::ByteView& input, std::size_t at) { return input.u16(at) % (kMaxSide + 1); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quill;
    if (size < 9)
        return 0;
    const ByteView input(data, size);
    const int sw = side(input, 0), sh = side(input, 2), tw = side(input, 4), th = side(input, 6);
    if (long(tw) * th > kMaxTargetPixels)
        return 0;
    const bool constant = data[8] & 1;
    const std::uint8_t* fill = data + 9;
    const std::size_t fillSize = size - 9;

    TBitmap source;
    source.SetPixelFormat(pf32bit);
    source.SetHeight(sh);
    source.SetWidth(sw);
    std::size_t k = 0;
    auto next = [&]() -> std::uint8_t { return fillSize ? fill[k++ % fillSize] : 0; };
    const std::uint8_t color[4] = { next(), next(), next(), next() };
    for (int y = 0; y < (sw > 0 ? sh : 0); ++y) {
        std::uint8_t* row = source.ScanLine(y);
        for (int x = 0; x < sw; ++x)
            for (int c = 0; c < 4; ++c)
                row[4 * x + c] = constant ? (c == 3 ? next() : color[c]) : next();
    }

    TBitmap target;
    target.SetHeight(th);
    target.SetWidth(tw);
    try {
        ResampleBitmap(source, target);
    } catch (const EInvalidOp&) {
        if ((sw > 0 && sh > 0) || tw == 0 || th == 0)
            std::abort(); // only an empty source into a non-empty target may fail
        return 0;
    }
    if (target.PixelFormat() != pf32bit || source.PixelFormat() != pf32bit)
        std::abort();
    if ((sw == 0 || sh == 0) && tw > 0 && th > 0)
        std::abort(); // an empty source must have failed
    for (int y = 0; y < (tw > 0 ? th : 0); ++y) {
        const std::uint8_t* row = target.ScanLineRead(y);
        for (int x = 0; x < tw; ++x) {
            if (row[4 * x + 3] != 0)
                std::abort();
            if (constant && std::memcmp(row + 4 * x, color, 3) != 0)
                std::abort();
        }
    }
    return 0;
}
