// Icon reading: the directory, which image is shown, masks and alpha, PNG
// images, the refused conversion, damaged files, and a sweep over the icon
// fixtures compared with ImageMagick and the reference rendering.
#include "codecs/IcoCodec.h"
#include "codecs/Loaders.h"
#include "pixel/Bitmap.h"
#include "pixel/Errors.h"
#include "support/ByteWriters.h"
#include "support/Fixtures.h"
#include "support/ImageMagick.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace quill;
namespace fs = std::filesystem;

namespace {

using test::Bytes;
using test::put16;
using test::put32;

// One directory entry and the image bytes it points to; the dir fields go into the directory
// verbatim, so a test can make them disagree with the image itself.
struct IconImage {
    int dirWidth = 0; // as stored: 0 means 256
    int dirHeight = 0;
    int dirBitCount = 0;
    Bytes data;
};

// Builds the file as a 6-byte header, one 16-byte entry per image, then the images in order. With
// one image the header and directory take 22 bytes, so the image starts at 22, which is why the
// damaged-file cases patch offsets such as 22 + 14.
Bytes makeIcon(const std::vector<IconImage>& images)
{
    Bytes b(6 + 16 * images.size(), 0);
    // Offset 0 stays zero (reserved) and type 1 marks an icon; the damaged-file test sets these to
    // 1 and 2 to get refusals.
    put16(b, 2, 1);
    put16(b, 4, std::uint32_t(images.size()));
    for (std::size_t i = 0; i < images.size(); ++i) {
        std::size_t e = 6 + 16 * i;
        // The one-byte cast turns a width or height of 256 into 0.
        b[e] = std::uint8_t(images[i].dirWidth);
        b[e + 1] = std::uint8_t(images[i].dirHeight);
        put16(b, e + 4, 1);
        put16(b, e + 6, std::uint32_t(images[i].dirBitCount));
        put32(b, e + 8, std::uint32_t(images[i].data.size()));
        // The offset is the file size before this image is appended, so each image lands right
        // after the previous one.
        put32(b, e + 12, std::uint32_t(b.size()));
        b.insert(b.end(), images[i].data.begin(), images[i].data.end());
    }
    return b;
}

// DIB rows are padded to a multiple of 4 bytes: 3 pixels at 24 bits is (72 + 31) / 32 * 4 = 12
// bytes, and 2 pixels at 1 bit is (2 + 31) / 32 * 4 = 4 bytes.
std::size_t rowBytes(int width, int bits) { return (std::size_t(width) * std::size_t(bits) + 31) / 32 * 4; }

// An icon DIB: header with doubled height, colour table, colour rows and mask
// rows as given (both bottom-up, rows padded by the caller).
Bytes makeDib(
    int width, int height, int bits, const std::vector<TRGBQuad>& table, const Bytes& colorRows, const Bytes& maskRows)
{
    // A 40-byte info header; compression and the fields after it stay zero.
    Bytes b(40, 0);
    put32(b, 0, 40);
    put32(b, 4, std::uint32_t(width));
    // The stored height is doubled because the colour rows are followed by the same number of mask
    // rows.
    put32(b, 8, std::uint32_t(2 * height));
    put16(b, 12, 1);
    put16(b, 14, std::uint32_t(bits));
    for (const TRGBQuad& q : table)
        b.insert(b.end(), { q.blue, q.green, q.red, 0 });
    b.insert(b.end(), colorRows.begin(), colorRows.end());
    b.insert(b.end(), maskRows.begin(), maskRows.end());
    return b;
}

// A size x size DIB of one colour (opaque, empty mask) at the given bit count.
Bytes solidDib(int size, int bits, TRGBQuad color)
{
    std::vector<TRGBQuad> table;
    Bytes pixels(rowBytes(size, bits) * std::size_t(size), 0);
    if (bits <= 8) {
        // The table has 2^bits entries with the colour at index 0; all pixel bytes are zero, so
        // every pixel indexes that colour.
        table.assign(std::size_t(1) << bits, TRGBQuad {});
        table[0] = color;
    } else {
        // Bytes per pixel: 3 at 24 bits, 4 at 32 bits; only the first three are written.
        std::size_t step = std::size_t(bits / 8);
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                std::uint8_t* p = pixels.data() + std::size_t(y) * rowBytes(size, bits) + step * std::size_t(x);
                p[0] = color.blue;
                p[1] = color.green;
                p[2] = color.red;
            }
    }
    // An all-zero AND mask hides no pixel.
    return makeDib(size, size, bits, table, pixels, Bytes(rowBytes(size, 1) * std::size_t(size), 0));
}

// Encodes straight RGBA (width * height * 4 bytes, rows packed) with libpng's simplified API. The
// first call with a null buffer only reports the size; the second writes into a buffer of that
// size.
Bytes makePng(int width, int height, const Bytes& rgba)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr));
    Bytes out(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr));
    // The second call stores the size actually written.
    out.resize(size);
    return out;
}

// Decodes from memory into a TIcon value; loadIconFile, used elsewhere, returns a pointer to the
// graphic instead.
TIcon load(const Bytes& b) { return decodeIconFile(b.data(), b.size()); }

// Packs into 0xAARRGGBB, the layout the view raster's pixels are compared in.
std::uint32_t argb(unsigned a, unsigned r, unsigned g, unsigned b) { return (a << 24) | (r << 16) | (g << 8) | b; }

// Fields run blue, green, red, reserved, so kRed has red 255.
const TRGBQuad kRed { 0, 0, 255, 0 }, kGreen { 0, 255, 0, 0 }, kBlue { 255, 0, 0, 0 };

} // namespace

TEST(IcoCodecTest, DamagedFilesGiveTheIconMessage)
{
    // The DIB starts at offset 22: a 40-byte header, two 8-byte colour rows (6 bytes padded to 8),
    // then two 4-byte mask rows.
    Bytes good = makeIcon({ { 2, 2, 24, solidDib(2, 24, kRed) } });
    // A copy of the good file with one 16-bit value, or a 32-bit one when wide is set, written at
    // the given offset.
    auto patched = [&](std::size_t at, std::uint32_t v, bool wide = false) {
        Bytes b = good;
        wide ? put32(b, at, v) : put16(b, at, v);
        return b;
    };
    Bytes rle = good;
    // Offset 22 + 16 is the DIB's compression field; the bit count is set to 8 along with it.
    put32(rle, 22 + 16, 1);
    put16(rle, 22 + 14, 8);
    Bytes hugePng = makePng(1, 1, Bytes(4, 0));
    // Byte 16 is the top byte of the big-endian IHDR width (8 signature bytes, then 4 of length
    // and 4 of type); 0x10 there turns width 1 into 0x10000001.
    hugePng[16] = 0x10; // width 2^28 + 1 in a few dozen bytes
    // A text chunk claiming 2 GB right after the header.
    Bytes longChunk = makePng(1, 1, Bytes(4, 0));
    // 33 bytes keep the signature and the whole IHDR chunk (4 length, 4 type, 13 data, 4 CRC); the
    // next chunk declares a length of 0x77000000 but has only three bytes.
    longChunk.resize(33);
    longChunk.insert(longChunk.end(), { 0x77, 0x00, 0x00, 0x00, 't', 'E', 'X', 't', 'a', '=', 'b' });
    struct Case {
        const char* name;
        Bytes bytes;
    } cases[] = {
        { "empty file", {} },
        { "header cut short", Bytes(good.begin(), good.begin() + 5) },
        { "reserved field set", patched(0, 1) },
        { "cursor type", patched(2, 2) },
        { "no images", patched(4, 0) },
        { "directory cut short", Bytes(good.begin(), good.begin() + 20) },
        { "image offset past the end", patched(6 + 12, 5000, true) },
        { "colour rows cut short", Bytes(good.begin(), good.begin() + 22 + 40 + 10) },
        { "bit count 30000", patched(22 + 14, 30000) },
        { "unknown header size", patched(22, 66, true) },
        { "run-length image", rle },
        { "a BMP file", Bytes { 'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 } },
        { "corrupt PNG image",
            makeIcon({ { 1, 1, 32, Bytes { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 1, 2, 3 } } }) },
        { "PNG claiming a huge size", makeIcon({ { 1, 1, 32, hugePng } }) },
        { "PNG chunk longer than the image", makeIcon({ { 1, 1, 32, longChunk } }) },
    };
    // A case that loads is a failure. A refusal must be EInvalidGraphic with the shared message
    // and a non-empty detail; any other exception type escapes and fails the test.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            (void)loadIconFile(c.bytes);
            ADD_FAILURE() << "loaded";
        } catch (const EInvalidGraphic& e) {
            EXPECT_STREQ(e.what(), "Icon image is not valid");
            EXPECT_FALSE(e.detail().empty());
        }
    }
}

// A PNG image's size is paid for by its IDAT chunks alone: zeros after its end,
// inside the directory's size for it, buy nothing.
TEST(IcoCodecTest, PngImageClaimsAreMeasuredAgainstItsImageData)
{
    Bytes png = makePng(1, 1, Bytes(4, 0));
    // Offsets 16 and 20 hold the big-endian IHDR width and height; their top two bytes are already
    // zero for a 1 x 1 image. 4000 x 4000 x 4 bytes is the 64 MB the test comment mentions.
    for (std::size_t at : { 16, 20 }) { // IHDR: 4000 x 4000 RGBA, 64 MB of raw data
        png[at + 2] = 4000 >> 8;
        png[at + 3] = 4000 & 0xFF;
    }
    // The 100 KiB of zeros are counted in the directory's size for the image, since makeIcon
    // stores data.size().
    png.resize(png.size() + 100 * 1024, 0);
    try {
        (void)loadIconFile(makeIcon({ { 1, 1, 32, png } }));
        ADD_FAILURE() << "loaded";
    } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), "Icon image is not valid");
        // rfind with position 0 only matches at the start, so this checks that the detail begins
        // with the prefix.
        EXPECT_EQ(e.detail().rfind("PNG image claims 4000 x 4000", 0), 0u) << e.detail();
    }
}

TEST(IcoCodecTest, ShowsTheLargestImageThenTheDeepestThenTheFirst)
{
    struct Image {
        int size;
        int bits;
        int dirSize; // -1: the image's own size
        int dirBits; // -1: the image's own bit count
    };
    struct Case {
        const char* name;
        std::vector<Image> images;
        int shown;
        int shownSize;
    } cases[] = {
        { "larger beats deeper", { { 16, 8, -1, -1 }, { 32, 4, -1, -1 } }, 1, 32 },
        { "deeper among equals", { { 32, 4, -1, -1 }, { 32, 8, -1, -1 } }, 1, 32 },
        { "first among equals", { { 32, 8, -1, -1 }, { 32, 8, -1, -1 } }, 0, 32 },
        { "directory size 0 means 256", { { 48, 32, -1, -1 }, { 256, 1, 0, -1 } }, 1, 256 },
        { "bit count read from the image", { { 32, 4, -1, 24 }, { 32, 8, -1, 0 } }, 1, 32 },
    };
    const TRGBQuad colors[] = { kRed, kGreen };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<IconImage> images;
        for (std::size_t i = 0; i < c.images.size(); ++i) {
            const Image& im = c.images[i];
            int dirSize = im.dirSize < 0 ? im.size : im.dirSize;
            images.push_back(
                { dirSize, dirSize, im.dirBits < 0 ? im.bits : im.dirBits, solidDib(im.size, im.bits, colors[i]) });
        }
        TIcon icon = load(makeIcon(images));
        EXPECT_EQ(icon.ShownEntry(), c.shown);
        EXPECT_EQ(icon.Width(), c.shownSize);
        EXPECT_EQ(icon.Height(), c.shownSize);
        const TRGBQuad& q = colors[c.shown];
        // Solid DIBs have an empty mask, so the chosen colour comes out fully opaque.
        EXPECT_EQ(icon.ViewPixels().pixels.at(0), argb(255, q.red, q.green, q.blue));
    }
}

TEST(IcoCodecTest, AndMaskMakesPixelsTransparentAtEveryBitCount)
{
    // 2 x 2, stored bottom-up: the mask hides the bottom-left and top-right pixels.
    const Bytes mask = { 0x80, 0, 0, 0, 0x40, 0, 0, 0 };
    for (int bits : { 1, 4, 8, 24, 32 }) {
        SCOPED_TRACE(bits);
        Bytes dib = solidDib(2, bits, kBlue);
        // The last 8 bytes of solidDib are the two mask rows. 0x80 hides the left pixel of the
        // first stored (bottom) row and 0x40 the right pixel of the top row. Top-down output is
        // therefore blue, 0, 0, blue.
        std::copy(mask.begin(), mask.end(), dib.end() - 8);
        TIcon icon = load(makeIcon({ { 2, 2, bits, dib } }));
        const std::uint32_t blue = argb(255, 0, 0, 255);
        EXPECT_EQ(icon.ViewPixels().pixels, (std::vector<std::uint32_t> { blue, 0, 0, blue }));
    }
}

// Three 32-bit pixels fill exactly one 12-byte row. Pixel 0 has opacity 128 and stays visible
// although the mask hides it; premultiplied, red 200 * 128 / 255 gives 100, green 50 and blue 25.
// Pixel 1 has opacity 0 and comes out 0 although its mask bit is clear.
TEST(IcoCodecTest, ThirtyTwoBitOpacityWinsOverTheMaskAndIsPremultiplied)
{
    // Blue, green, red, opacity; the mask hides the first pixel and shows the second.
    Bytes color = { 50, 100, 200, 128, 10, 20, 30, 0, 255, 255, 255, 255 };
    Bytes mask = { 0x80, 0, 0, 0 };
    TIcon icon = load(makeIcon({ { 3, 1, 32, makeDib(3, 1, 32, {}, color, mask) } }));
    EXPECT_EQ(icon.ViewPixels().pixels, (std::vector<std::uint32_t> { argb(128, 100, 50, 25), 0, 0xFFFFFFFFu }));
}

TEST(IcoCodecTest, MaskRowsMissingFromACutFileCountAsOpaque)
{
    // Two 24-bit rows of 6 bytes, each padded to 8, stored bottom-up, so the top output row comes
    // from the second 8 bytes (7..12). Only the bottom row's 4 mask bytes are supplied, and 0xC0
    // hides both of its pixels.
    Bytes color = { 1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0 };
    TIcon icon = load(makeIcon({ { 2, 2, 24, makeDib(2, 2, 24, {}, color, { 0xC0, 0, 0, 0 }) } }));
    // The bottom row's mask is there (both hidden), the top row's is not.
    EXPECT_EQ(
        icon.ViewPixels().pixels, (std::vector<std::uint32_t> { argb(255, 9, 8, 7), argb(255, 12, 11, 10), 0, 0 }));
}

TEST(IcoCodecTest, PngImagesDecodeWithTheirOwnTransparency)
{
    // Opaque white, except pixel 0 (200, 100, 50 at opacity 128, which premultiplies to 100, 50,
    // 25) and pixel 1 (opacity 0).
    Bytes rgba(20 * 20 * 4, 255);
    const Bytes firstTwo = { 200, 100, 50, 128, 1, 2, 3, 0 };
    std::copy(firstTwo.begin(), firstTwo.end(), rgba.begin());
    // A smaller DIB image first: the larger PNG is shown.
    TIcon icon = load(makeIcon({ { 16, 16, 32, solidDib(16, 32, kRed) }, { 20, 20, 32, makePng(20, 20, rgba) } }));
    EXPECT_EQ(icon.ShownEntry(), 1);
    EXPECT_EQ(icon.Width(), 20);
    EXPECT_EQ(icon.Height(), 20);
    ViewRaster view = icon.ViewPixels();
    EXPECT_EQ(view.pixels.at(0), argb(128, 100, 50, 25));
    EXPECT_EQ(view.pixels.at(1), 0u);
    EXPECT_EQ(view.pixels.at(2), 0xFFFFFFFFu);
}

// The refused Assign must leave the target's size and pixel unchanged.
TEST(IcoCodecTest, IconRefusesToBecomeABitmap)
{
    auto icon = loadIconFile(makeIcon({ { 2, 2, 24, solidDib(2, 24, kRed) } }));
    EXPECT_STREQ(icon->ClassName(), "TIcon");
    TBitmap target;
    target.SetSize(1, 1);
    target.SetPixel(0, 0, 0x123456);
    try {
        target.Assign(icon.get());
        ADD_FAILURE() << "assigned";
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "Cannot assign a TIcon to a TBitmap");
    }
    EXPECT_EQ(target.Width(), 1);
    EXPECT_EQ(target.Pixel(0, 0), 0x123456);
}

// ---------------------------------------------------------------------------
// Sweep over the icon fixtures.

namespace {

using test::fixtureFolder;

Bytes readFile(const fs::path& path) { return quill::test::readFileBytes(path); }

// ImageMagick's RGBA decoding of one image of an icon, or nothing without it.
std::optional<Bytes> imageMagickRgba(const fs::path& path, int index)
{
    // The bracketed index asks ImageMagick for that one image of the icon.
    return test::imageMagickPixels(path.string() + "[" + std::to_string(index) + "]", "rgba");
}

// Compares a view raster with straight RGBA bytes, premultiplying those.
int countMismatches(const ViewRaster& view, const Bytes& rgba, int tolerance)
{
    // Each reference channel is premultiplied with rounding: opacity 128 and red 200 give (25600 +
    // 127) / 255 = 100. A pixel counts once as soon as any byte differs by more than the
    // tolerance, and only the first three mismatches are reported. The caller must supply at least
    // four bytes per view pixel.
    int mismatches = 0;
    for (std::size_t i = 0; i < view.pixels.size(); ++i) {
        const std::uint8_t* p = rgba.data() + 4 * i;
        unsigned a = p[3];
        std::uint32_t want = argb(a, (p[0] * a + 127) / 255, (p[1] * a + 127) / 255, (p[2] * a + 127) / 255);
        for (int shift = 0; shift < 32; shift += 8) {
            int d = int((view.pixels[i] >> shift) & 0xFF) - int((want >> shift) & 0xFF);
            if (std::abs(d) > tolerance) {
                if (mismatches++ < 3)
                    ADD_FAILURE() << "pixel " << i << ": " << std::hex << view.pixels[i] << " vs " << want;
                break;
            }
        }
    }
    return mismatches;
}

} // namespace

TEST(IcoCodecTest, GoodFixturesShowTheirBestImageAsOtherDecodersDo)
{
    auto folder = fixtureFolder("ico");
    if (!folder)
        GTEST_SKIP() << "icon fixtures not found (set QUILL_FIXTURES)";
    // Every file in the good folder must be listed here and the file count must match, so a new
    // fixture needs an entry.
    const std::map<std::string, std::pair<int, int>> sizes = {
        { "black_and_white.ico", { 16, 16 } },
        { "bmp-24bpp-mask.ico", { 32, 32 } },
        { "bmp-32bpp-alpha.ico", { 32, 32 } },
        { "hippopotamus.regular.ico", { 36, 28 } },
        { "hopper.ico", { 16, 16 } },
        { "hopper_256x256.ico", { 256, 256 } },
        { "hopper_draw.ico", { 16, 16 } },
        { "hopper_mask.ico", { 16, 16 } },
        { "multiple_entries_with_different_bit_depth.ico", { 48, 48 } },
        { "pillow.ico", { 256, 256 } },
        { "png-32bpp-alpha.ico", { 32, 32 } },
        { "png_l8.ico", { 32, 32 } },
        { "png_rgb8.ico", { 32, 32 } },
        { "smile.ico", { 32, 32 } },
        { "two-entry-order-test.ico", { 48, 48 } },
    };
    int files = 0, compared = 0;
    for (const auto& file : fs::directory_iterator(*folder / "good")) {
        std::string name = file.path().filename().string();
        SCOPED_TRACE(name);
        ++files;
        TIcon icon;
        // An ASSERT inside the loop ends the whole test at the first file that fails.
        ASSERT_NO_THROW(icon = load(readFile(file.path())));
        ASSERT_TRUE(sizes.count(name)) << "no expected size listed";
        EXPECT_EQ(icon.Width(), sizes.at(name).first);
        EXPECT_EQ(icon.Height(), sizes.at(name).second);
        ViewRaster view = icon.ViewPixels();
        ASSERT_EQ(view.pixels.size(), std::size_t(icon.Width()) * std::size_t(icon.Height()));
        // The comparison uses the same entry index the icon shows, with one level of tolerance per
        // channel.
        if (auto reference = imageMagickRgba(file.path(), icon.ShownEntry())) {
            ASSERT_EQ(reference->size(), view.pixels.size() * 4);
            EXPECT_EQ(countMismatches(view, *reference, 1), 0);
            ++compared;
        }
    }
    EXPECT_EQ(files, int(sizes.size()));
    if (compared == 0)
        std::printf("[ INFO     ] ImageMagick not found: good icons were only opened, not compared\n");

    // The reference rendering of the 1-bit icon with its mask.
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    fs::path png = *folder / "reference" / "hopper_mask.png";
    // The simplified read takes the header first; setting the format before the finish call yields
    // 8-bit RGBA of PNG_IMAGE_SIZE bytes.
    ASSERT_TRUE(png_image_begin_read_from_file(&image, png.c_str())) << image.message;
    image.format = PNG_FORMAT_RGBA;
    Bytes rgba(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) << image.message;
    TIcon icon = load(readFile(*folder / "good" / "hopper_mask.ico"));
    ASSERT_EQ(icon.Width(), int(image.width));
    ASSERT_EQ(icon.Height(), int(image.height));
    // Tolerance 0: the 1-bit icon with its mask must match the reference exactly.
    EXPECT_EQ(countMismatches(icon.ViewPixels(), rgba, 0), 0);
}

// Each file must either load with a raster of Width() * Height() pixels or throw EInvalidGraphic
// with the shared message; any other exception fails the test.
TEST(IcoCodecTest, DamagedAndOddFixturesNeverCrash)
{
    auto folder = fixtureFolder("ico");
    if (!folder)
        GTEST_SKIP() << "icon fixtures not found (set QUILL_FIXTURES)";
    for (const char* sub : { "bad", "questionable" })
        for (const auto& file : fs::directory_iterator(*folder / sub)) {
            SCOPED_TRACE(file.path().string());
            try {
                auto graphic = loadIconFile(readFile(file.path()));
                ViewRaster view = graphic->ViewPixels();
                EXPECT_EQ(view.pixels.size(), std::size_t(graphic->Width()) * std::size_t(graphic->Height()));
            } catch (const EInvalidGraphic& e) {
                EXPECT_STREQ(e.what(), "Icon image is not valid");
            }
        }
    // Sizes far beyond their data fail before memory is spent on them.
    for (const char* name : { "decompression_bomb.ico", "oom-0d0085eb7f66ea55d9119206235cd29e089b9140.ico" }) {
        SCOPED_TRACE(name);
        EXPECT_THROW(loadIconFile(readFile(*folder / "bad" / name)), EInvalidGraphic);
    }
    // Recoverable oddities open.
    for (const char* name : { "hopper_unexpected.ico", "lenient-bpp.ico", "truncated_mask_32bpp.ico",
             "bmp-32bpp-conflicting-and-mask.ico" }) {
        SCOPED_TRACE(name);
        EXPECT_NO_THROW(loadIconFile(readFile(*folder / "questionable" / name)));
    }
}
