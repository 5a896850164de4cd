// The WebP, HEIF and AVIF readers against the reference tools of the same
// libraries: every decoded pixel equals what dwebp and heif-convert give for
// files the test makes with libwebp and libheif, reduced to 8 bits by the
// rounding rule and premultiplied as the readers keep alpha.
#include "codecs/HeifCodec.h"
#include "codecs/Picture.h"
#include "codecs/WebpCodec.h"
#include "pixel/Bitmap.h"

#include "codecs/ExifBuilder.h"
#include "support/Fixtures.h"
#include "support/WebFormatFiles.h"

#include <gtest/gtest.h>

#include <functional>

using namespace quill;
using namespace quill::test;
namespace fs = std::filesystem;

namespace {

// Selects the command that makes the reference. DwebpFirstFrame first pulls frame 1 out with
// webpmux, then decodes that frame with dwebp.
enum class Tool { Dwebp, DwebpFirstFrame, HeifConvert };

// EXIF orientation 6 (turned a quarter clockwise to be seen upright).
Bytes exifOrientation6()
{
    // An EXIF block holding only the orientation tag.
    ExifBuilder exif;
    exif.ifd0.push_back(exif.shortField(0x0112, { 6 }));
    return exif.build();
}

// One file to check. make produces its bytes and tool produces its reference. bits gives the
// sample depth used to scale the reference down to 8 bits. alpha selects a 32-bit, defined-alpha
// bitmap compared in four bytes rather than three.
struct ConformanceCase {
    const char* name;
    const char* extension;
    std::function<Bytes()> make;
    Tool tool;
    int bits = 8; // of the stored samples
    bool alpha = false;
    // Where the reader's upright pixel (x, y) lies in the reference, whose
    // width and height are given; nullptr: the same place.
    std::function<std::pair<int, int>(int x, int y, int refWidth, int refHeight)> fromReference;
};

using FromReference = std::function<std::pair<int, int>(int x, int y, int refWidth, int refHeight)>;

// Builds a case from positional arguments, so the trailing fields can be left at their defaults.
ConformanceCase entry(const char* name, const char* extension, std::function<Bytes()> make, Tool tool, int bits = 8,
    bool alpha = false, FromReference fromReference = nullptr)
{
    return { name, extension, std::move(make), tool, bits, alpha, std::move(fromReference) };
}

// Built once, on first use, by the static initializer. The file bytes themselves are only made
// when each test calls make.
const std::vector<ConformanceCase>& cases()
{
    static const std::vector<ConformanceCase> list = [] {
        const Rgba opaque = testPattern(37, 23, false);
        const Rgba translucent = testPattern(37, 23, true);
        std::vector<ConformanceCase> l;
        l.push_back(entry(
            "webp-lossy", ".webp", [=] { return webpEncode(opaque, false, false); }, Tool::Dwebp));
        l.push_back(entry(
            "webp-lossless", ".webp", [=] { return webpEncode(opaque, true, false); }, Tool::Dwebp));
        l.push_back(entry(
            "webp-lossy-alpha", ".webp", [=] { return webpEncode(translucent, false, true); }, Tool::Dwebp, 8, true));
        l.push_back(entry(
            "webp-lossless-alpha", ".webp", [=] { return webpEncode(translucent, true, true); }, Tool::Dwebp, 8, true));
        // dwebp ignores EXIF: the upright pixel (x, y) is the stored (y, H - 1 - x).
        l.push_back(entry(
            "webp-exif-rotated", ".webp",
            [=] {
                return webpWithChunks(webpEncode(opaque, true, false), { { "EXIF", exifOrientation6() } });
            },
            Tool::Dwebp, 8, false,
            [](int x, int y, int, int refHeight) {
                // The stored reference is 37 wide and 23 tall, so the upright bitmap is 23 x 37.
                // For example, upright (0, 0) reads reference (0, 22).
                return std::pair { y, refHeight - 1 - x };
            }));
        l.push_back(entry(
            "webp-animated", ".webp",
            [=] {
                return webpAnimation({ opaque, testPattern(37, 23, false, 200) });
            },
            Tool::DwebpFirstFrame));
        l.push_back(entry(
            "heic-lossy", ".heic", [=] { return heifEncode(opaque, {}); }, Tool::HeifConvert));
        l.push_back(entry(
            "heic-alpha", ".heic",
            [=] {
                HeifOptions o;
                o.alpha = true;
                return heifEncode(translucent, o);
            },
            Tool::HeifConvert, 8, true));
        // Deeper samples are compared after the same rescaling as 8-bit ones, with most = 1023 or
        // 4095.
        for (int bits : { 10, 12 })
            l.push_back(entry(
                bits == 10 ? "heic-10bit" : "heic-12bit", ".heic",
                [=] {
                    HeifOptions o;
                    o.bitDepth = bits;
                    return heifEncode(testPattern(37, 23, false, 65535), o);
                },
                Tool::HeifConvert, bits));
        for (auto [name, orientation] : { std::pair { "heic-rotated", heif_orientation_rotate_90_cw },
                 std::pair { "heic-mirrored", heif_orientation_flip_horizontally },
                 std::pair { "heic-rotated-mirrored", heif_orientation_rotate_90_cw_then_flip_horizontally } })
            l.push_back(entry(
                name, ".heic",
                [=] {
                    HeifOptions o;
                    o.orientation = orientation;
                    return heifEncode(opaque, o);
                },
                Tool::HeifConvert));
        l.push_back(entry(
            "avif-lossy", ".avif",
            [=] {
                HeifOptions o;
                o.codec = heif_compression_AV1;
                return heifEncode(opaque, o);
            },
            Tool::HeifConvert));
        l.push_back(entry(
            "avif-alpha", ".avif",
            [=] {
                HeifOptions o;
                o.codec = heif_compression_AV1;
                o.alpha = true;
                return heifEncode(translucent, o);
            },
            Tool::HeifConvert, 8, true));
        return l;
    }();
    return list;
}

class WebFormatsConformance : public testing::TestWithParam<ConformanceCase> { };

TEST_P(WebFormatsConformance, PixelsEqualTheReferenceTool)
{
    const ConformanceCase& c = GetParam();
    // If any needed tool is missing there is nothing to compare with, so the test is skipped
    // rather than failed.
    const char* tool = c.tool == Tool::HeifConvert ? "heif-convert" : "dwebp";
    if (!haveTool(tool) || !haveTool("convert") || (c.tool == Tool::DwebpFirstFrame && !haveTool("webpmux")))
        GTEST_SKIP() << tool << ", webpmux or ImageMagick's convert is missing: no reference to compare with";

    const fs::path dir = freshTestFolder("quill-webformats-");
    const fs::path file = dir / (std::string("picture") + c.extension);
    writeBytes(file, c.make());
    // dwebp is asked for PAM output and heif-convert for PNG.
    fs::path reference = dir / (c.tool == Tool::HeifConvert ? "reference.png" : "reference.pam");
    std::string command;
    switch (c.tool) {
    case Tool::Dwebp:
        command = "dwebp -pam " + shellQuote(file.string()) + " -o " + shellQuote(reference.string());
        break;
    case Tool::DwebpFirstFrame:
        // The && makes a failed frame extraction fail the whole command, so the status check below
        // catches it.
        command = "webpmux -get frame 1 " + shellQuote(file.string()) + " -o " + shellQuote((dir / "f1.webp").string())
            + " && dwebp -pam " + shellQuote((dir / "f1.webp").string()) + " -o " + shellQuote(reference.string());
        break;
    case Tool::HeifConvert:
        command = "heif-convert " + shellQuote(file.string()) + " " + shellQuote(reference.string());
        break;
    }
    // The tools run inside the test folder; a non-zero status fails the case and shows the
    // command.
    ASSERT_EQ(runShell(command, dir).status, 0) << command;
    const Rgba ref = magickRgba16(reference, dir);
    ASSERT_GT(ref.width, 0);

    auto picture = loadPictureFile(file.string());
    TBitmap bitmap;
    bitmap.Assign(picture.get());
    // A probe on a 2 x 2 reference: a mapping that moves (0, 0) swaps the sides. The exif-rotated
    // mapping gives (0, 1), so the bitmap's width is checked against the reference's height.
    const bool swapped = bool(c.fromReference) && c.fromReference(0, 0, 2, 2) != std::pair { 0, 0 };
    ASSERT_EQ(bitmap.Width(), swapped ? ref.height : ref.width);
    ASSERT_EQ(bitmap.Height(), swapped ? ref.width : ref.height);
    ASSERT_EQ(bitmap.PixelFormat(), c.alpha ? pf32bit : pf24bit);
    EXPECT_EQ(bitmap.AlphaFormat(), c.alpha ? afDefined : afIgnored);

    // For 8 bits, most = 255 and (s * 255 + 127) / 255 returns s unchanged.
    const unsigned most = (1u << c.bits) - 1;
    int mismatches = 0;
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x) {
            auto [rx, ry] = c.fromReference ? c.fromReference(x, y, ref.width, ref.height) : std::pair { x, y };
            const std::uint16_t* s = ref.at(rx, ry);
            unsigned v[4];
            for (int i = 0; i < 4; ++i) {
                // The reference samples are 16-bit, and shifting keeps the stored top bits. At 10
                // bits, 0x8000 becomes 512, and (512 * 255 + 511) / 1023 gives 128.
                const unsigned stored = unsigned(s[i]) >> (16 - c.bits);
                v[i] = (stored * 255 + most / 2) / most;
            }
            const std::uint8_t* p = bitmap.ScanLineRead(y) + x * (c.alpha ? 4 : 3);
            const unsigned a = c.alpha ? v[3] : 255;
            // The bitmap holds blue, green, red and then alpha, with colour premultiplied by
            // truncating v * a / 255. For example, 200 at opacity 128 becomes 100. With opaque
            // pixels a is 255 and the colour is left unchanged.
            const unsigned expected[4] = { v[2] * a / 255, v[1] * a / 255, v[0] * a / 255, a };
            // Only the first five mismatches are reported in detail, but every mismatch is
            // counted.
            for (int i = 0; i < (c.alpha ? 4 : 3); ++i)
                if (p[i] != expected[i] && ++mismatches <= 5)
                    ADD_FAILURE() << c.name << " at (" << x << ", " << y << ") byte " << i << ": " << int(p[i])
                                  << ", the reference gives " << expected[i];
        }
    EXPECT_EQ(mismatches, 0);
}

// Each case's name becomes the test name. Dashes are turned into underscores because gtest accepts
// only letters, digits and underscores in parameter names.
INSTANTIATE_TEST_SUITE_P(
    Files, WebFormatsConformance, testing::ValuesIn(cases()), [](const testing::TestParamInfo<ConformanceCase>& param) {
        std::string name = param.param.name;
        for (char& ch : name)
            if (ch == '-')
                ch = '_';
        return name;
    });

} // namespace
