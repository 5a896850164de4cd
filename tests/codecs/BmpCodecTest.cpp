// BMP reading: every header and pixel kind, colour tables, run-length data, the
// pixel formats the bitmaps come in, damaged files, and a sweep over the BMP
// conformance suite compared with ImageMagick's decoding when it is installed.
#include "codecs/BmpCodec.h"
#include "codecs/Loaders.h"
#include "pixel/Bitmap.h"
#include "pixel/Errors.h"
#include "support/BmpBuilder.h"
#include "support/Fixtures.h"
#include "support/ImageMagick.h"

#include <gtest/gtest.h>

#include <array>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace quill;
namespace fs = std::filesystem;

namespace {

using test::BmpSpec;
using test::Bytes;
using test::makeBmp;
using test::put16;
using test::put32;

// Rows in file order, each padded to a multiple of 4 bytes.
Bytes rows(std::initializer_list<Bytes> list)
{
    Bytes out;
    for (const Bytes& r : list) {
        out.insert(out.end(), r.begin(), r.end());
        // Rounding the running total up to a multiple of 4 pads the row just added, because every
        // earlier row already ends on a boundary: a 6-byte row grows to 8, a 1-byte row to 4.
        out.resize((out.size() + 3) / 4 * 4, 0);
    }
    return out;
}

// Decodes straight to a TBitmap, while loadBitmapFile in the tests below gives a pointer to a
// picture.
TBitmap load(const Bytes& b) { return decodeBitmapFile(b.data(), b.size()); }

// Packs red in the low byte, green in the next and blue in the third, so rgbColor(10, 20, 30) is
// 0x1E140A.
TColor rgbColor(int r, int g, int b) { return r | (g << 8) | (b << 16); }

// The table entries hold blue, green, red, then a zero byte: kGray { 30, 20, 10 } is expected to
// show as cGray, which is rgbColor(10, 20, 30).
const TRGBQuad kRed { 0, 0, 255, 0 }, kGreen { 0, 255, 0, 0 }, kBlue { 255, 0, 0, 0 }, kGray { 30, 20, 10, 0 };
const TColor cRed = rgbColor(255, 0, 0), cGreen = rgbColor(0, 255, 0), cBlue = rgbColor(0, 0, 255),
             cWhite = rgbColor(255, 255, 255), cGray = rgbColor(10, 20, 30), cBlack = 0;

} // namespace

TEST(BmpCodecTest, DamagedFilesGiveTheBitmapMessage)
{
    // Starts from the default spec with two 6-byte rows, so each case differs from a loadable file
    // in the one field its lambda sets.
    auto with = [](auto change) {
        BmpSpec s;
        s.pixels = rows({ Bytes(6, 1), Bytes(6, 2) });
        change(s);
        return makeBmp(s);
    };
    // Overwrites one 32-bit field of a finished file; at offset 10 that is the pixel data offset.
    auto patched = [](Bytes b, std::size_t at, std::uint32_t v) {
        put32(b, at, v);
        return b;
    };
    // The unchanged file that the cut and patched cases are made from.
    Bytes good = with([](BmpSpec&) {});
    struct Case {
        const char* name;
        Bytes bytes;
    } cases[] = {
        { "empty file", {} },
        { "text file", Bytes { 'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n' } },
        { "bitmap array signature",
            [&] {
                Bytes b = good;
                // Changes the second signature byte.
                b[1] = 'A';
                return b;
            }() },
        { "file header only", Bytes(good.begin(), good.begin() + 14) },
        { "info header cut short", Bytes(good.begin(), good.begin() + 30) },
        { "header size 66", with([](BmpSpec& s) { s.headerSize = 66; }) },
        { "bit count 30000", with([](BmpSpec& s) { s.bitCount = 30000; }) },
        { "bit count 0", with([](BmpSpec& s) { s.bitCount = 0; }) },
        { "two planes", with([](BmpSpec& s) { s.planes = 2; }) },
        { "width 0", with([](BmpSpec& s) { s.width = 0; }) },
        { "negative width", with([](BmpSpec& s) { s.width = -2; }) },
        { "height 0", with([](BmpSpec& s) { s.height = 0; }) },
        { "pixels cut short", Bytes(good.begin(), good.end() - 3) },
        { "pixel offset past the end", patched(good, 10, 4000) },
        { "pixel offset inside the header", patched(good, 10, 20) },
        { "unknown compression", with([](BmpSpec& s) { s.compression = 9; }) },
        { "embedded JPEG", with([](BmpSpec& s) { s.compression = 4; }) },
        { "embedded PNG", with([](BmpSpec& s) { s.compression = 5; }) },
        { "RLE8 at 24 bits", with([](BmpSpec& s) { s.compression = 1; }) },
        { "top-down RLE8", with([](BmpSpec& s) {
             // A negative height marks the rows as top-down, here together with run-length data.
             s.bitCount = 8;
             s.compression = 1;
             s.height = -2;
             s.table = { kRed };
         }) },
        { "OS/2 2.x Huffman", with([](BmpSpec& s) {
             // A 64-byte header with compression 3 at 1 bit.
             s.headerSize = 64;
             s.bitCount = 1;
             s.compression = 3;
         }) },
        { "bit fields without their masks",
            [&] {
                // Keeps only the 14-byte file header and the 40-byte info header, then sets bit
                // count (info offset 14) to 16 and compression (info offset 16) to 3, so the masks
                // that compression asks for lie past the end of the file.
                Bytes b(good.begin(), good.begin() + 14 + 40);
                put16(b, 14 + 14, 16);
                put32(b, 14 + 16, 3);
                return b;
            }() },
        // 3000000 x 2000000 at 24 bits in a few bytes: refused before any storage is made.
        { "huge size in a small file", with([](BmpSpec& s) {
             s.width = 3000000;
             s.height = 2000000;
         }) },
    };
    // Each case must raise EInvalidGraphic with the fixed message and a non-empty detail; a
    // successful load is a failure, and any other exception escapes and fails the test.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            (void)loadBitmapFile(c.bytes);
            ADD_FAILURE() << "loaded";
        } catch (const EInvalidGraphic& e) {
            EXPECT_STREQ(e.what(), "Bitmap image is not valid");
            EXPECT_FALSE(e.detail().empty());
        }
    }
}

TEST(BmpCodecTest, RunLengthPictureTooLargeForStorageIsRefused)
{
    // 60000 x 60000 is 3.6 billion pixels at one byte each, with a stream that ends the bitmap at
    // once; this is expected as EOutOfResources, not as the EInvalidGraphic a short stream gets in
    // the next test.
    BmpSpec s;
    s.width = 60000;
    s.height = 60000;
    s.bitCount = 8;
    s.compression = 1;
    s.table = { kRed };
    s.pixels = { 0, 1 };
    Bytes b = makeBmp(s);
    EXPECT_THROW(load(b), EOutOfResources);
}

// A run-length stream writes at most 255 pixels for two bytes; pictures above
// 4096 x 4096 must have data enough to write themselves, smaller ones may leave
// everything to the first colour. The first row is the kilobyte that claimed
// 23000 x 23000 and took seconds and gigabytes to fill.
TEST(BmpCodecTest, LargeRunLengthPicturesNeedDataEnoughToWriteThem)
{
    struct Case {
        const char* name;
        std::int32_t width, height;
        std::size_t runPairs; // pairs "255 pixels of index 1", then end of bitmap
        bool loads;
        bool endOfBitmap = true;
        std::size_t zerosAfter = 0; // bytes of 0 after the stream
    };
    // Worked numbers: 4097 x 4096 is 16,781,312 pixels, and a 128th of that is 131,104 bytes.
    // 65,551 pairs plus the 2-byte end make exactly 131,104 and load; 65,550 pairs make 131,102
    // and are refused. The first case is 511 pairs plus the end, 1024 bytes, for 529,000,000
    // pixels.
    const Case cases[] = {
        { "a kilobyte claiming 23000 x 23000", 23000, 23000, 511, false },
        { "end of bitmap alone at 4096 x 4096", 4096, 4096, 0, true },
        { "end of bitmap alone just above 4096 x 4096", 4097, 4096, 0, false },
        { "one pair short of 128 pixels a byte", 4097, 4096, (4097 * 4096 / 128 - 4) / 2, false },
        { "128 pixels a byte", 4097, 4096, (4097 * 4096 / 128 - 1) / 2, true },
        // Bytes the decoder never reads write nothing: those after the end of
        // the bitmap, and those after the last row (pairs of 0 end one row each).
        { "end of bitmap, then a megabyte", 4097, 4096, 0, false, true, std::size_t(1) << 20 },
        { "no end, a megabyte of row ends", 4097, 4096, 0, false, false, std::size_t(1) << 20 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BmpSpec s;
        s.width = c.width;
        s.height = c.height;
        s.bitCount = 8;
        s.compression = 1;
        s.table = { kGray, kRed };
        // Each pair is a run of 255 pixels of index 1, red.
        for (std::size_t i = 0; i < c.runPairs; ++i)
            s.pixels.insert(s.pixels.end(), { 255, 1 });
        // The pair 0, 1 ends the bitmap.
        if (c.endOfBitmap)
            s.pixels.insert(s.pixels.end(), { 0, 1 });
        s.pixels.resize(s.pixels.size() + c.zerosAfter, 0);
        Bytes b = makeBmp(s);
        // Refused pictures must raise EInvalidGraphic with kBitmapNotValid, never another error.
        if (!c.loads) {
            try {
                load(b);
                ADD_FAILURE() << "loaded";
            } catch (const EInvalidGraphic& e) {
                EXPECT_STREQ(e.what(), kBitmapNotValid);
            }
            continue;
        }
        TBitmap bmp = load(b);
        EXPECT_EQ(bmp.Width(), c.width);
        EXPECT_EQ(bmp.Height(), c.height);
        // Runs fill from the bottom-left, and even the largest loading case writes only 65,551 x
        // 255 = 16,715,505 of the 16,781,312 pixels, so the last pixel of the top row stays
        // unwritten.
        EXPECT_EQ(bmp.Pixel(c.width - 1, 0), cGray) << "unwritten pixels take the first colour";
        // Rows are stored bottom-up, so (0, height - 1) is the first pixel the stream writes.
        EXPECT_EQ(bmp.Pixel(0, c.height - 1), c.runPairs ? cRed : cGray);
    }
}

// Each kind of pixel data as a 2 x 2 picture stored bottom-up: the format it
// loads in and the colours of its top row (y 0) and bottom row (y 1).
TEST(BmpCodecTest, EachPixelKindLoadsInItsFormatWithItsColors)
{
    // Two 16-bit values in little-endian order, one row of two pixels.
    auto le16x2 = [](std::uint32_t a, std::uint32_t b) {
        Bytes r;
        test::append16(r, a);
        test::append16(r, b);
        return r;
    };
    // Two 32-bit values in little-endian order, one row of two pixels.
    auto le32x2 = [](std::uint32_t a, std::uint32_t b) {
        Bytes r;
        test::append32(r, a);
        test::append32(r, b);
        return r;
    };
    struct Case {
        const char* name;
        BmpSpec desc;
        TPixelFormat format;
        TColor top[2], bottom[2];
    };
    std::vector<Case> cases;
    // The four colours are top-left, top-right, bottom-left, bottom-right; rows() takes rows in
    // file order, so its first row is the bottom one.
    auto add = [&](const char* name, auto fill, TPixelFormat format, std::array<TColor, 4> colors) {
        Case c { name, BmpSpec {}, format, { colors[0], colors[1] }, { colors[2], colors[3] } };
        fill(c.desc);
        cases.push_back(c);
    };
    add("1 bit",
        [](BmpSpec& s) {
            s.bitCount = 1;
            s.table = { kGray, kBlue };
            // The highest bit is the left pixel: bottom 0x40 gives indices 0, 1 (gray, blue), top
            // 0x80 gives 1, 0.
            s.pixels = rows({ { 0x40 }, { 0x80 } });
        },
        pf1bit, { cBlue, cGray, cGray, cBlue });
    add("2 bits widen to 4",
        [](BmpSpec& s) {
            s.bitCount = 2;
            s.table = { kGray, kRed, kGreen, kBlue };
            // Bottom 0x1B starts with indices 0 and 1 (gray, red); top 0xE4 starts with 3 and 2
            // (blue, green).
            s.pixels = rows({ { 0x1B }, { 0xE4 } });
        },
        pf4bit, { cBlue, cGreen, cGray, cRed });
    add("4 bits, index past a short table is black",
        [](BmpSpec& s) {
            s.bitCount = 4;
            s.table = { kGray, kRed, kGreen };
            s.colorsUsed = 3;
            // Bottom 0x95 gives indices 9 and 5, both past the three entries, so both are black;
            // top 0x12 gives red and green.
            s.pixels = rows({ { 0x95 }, { 0x12 } });
        },
        pf4bit, { cRed, cGreen, cBlack, cBlack });
    add("8 bits",
        [](BmpSpec& s) {
            s.bitCount = 8;
            s.table = { kGray, kRed, kGreen, kBlue };
            s.colorsUsed = 4;
            s.pixels = rows({ { 3, 0 }, { 1, 2 } });
        },
        pf8bit, { cRed, cGreen, cBlue, cGray });
    add("16 bits 5-5-5, top bit ignored",
        [&](BmpSpec& s) {
            s.bitCount = 16;
            // Blue is the low 5 bits and red bits 10 to 14: top 0x801F is blue and 0xFC00 is red
            // despite bit 15 being set.
            s.pixels = rows({ le16x2(0x7FFF, 0x0000), le16x2(0x801F, 0xFC00) });
        },
        pf15bit, { cBlue, cRed, cWhite, cBlack });
    add("16 bits 5-5-5 by masks",
        [&](BmpSpec& s) {
            s.bitCount = 16;
            s.compression = 3;
            s.masks = { 0x7C00, 0x03E0, 0x001F };
            // The same 5-5-5 layout as the uncompressed case, this time given through masks, still
            // loads as pf15bit.
            s.pixels = rows({ le16x2(0x03E0, 0x7C00), le16x2(0x001F, 0x7FFF) });
        },
        pf15bit, { cBlue, cWhite, cGreen, cRed });
    add("16 bits 5-6-5",
        [&](BmpSpec& s) {
            s.bitCount = 16;
            s.compression = 3;
            s.masks = { 0xF800, 0x07E0, 0x001F };
            // A 6-bit green mask 0x07E0 makes the picture pf16bit.
            s.pixels = rows({ le16x2(0x07E0, 0xF800), le16x2(0x001F, 0xFFFF) });
        },
        pf16bit, { cBlue, cWhite, cGreen, cRed });
    add("16 bits 4-4-4 scaled to 24 bits",
        [&](BmpSpec& s) {
            s.bitCount = 16;
            s.compression = 3;
            s.masks = { 0x0F00, 0x00F0, 0x000F };
            // Bottom-left 0x0800 is red 8 out of 15, scaled to 8 * 255 / 15 = 136.
            s.pixels = rows({ le16x2(0x0800, 0x00F0), le16x2(0x000F, 0x0FFF) });
        },
        pf24bit, { cBlue, cWhite, rgbColor(136, 0, 0), cGreen });
    add("16 bits with an alpha mask go to 32 bits",
        [&](BmpSpec& s) {
            s.headerSize = 124;
            s.bitCount = 16;
            s.compression = 3;
            s.masks = { 0x0F00, 0x00F0, 0x000F, 0xF000 };
            // The bottom-left red carries alpha 1 and still reads as cRed, so Pixel here reports
            // colour only.
            s.pixels = rows({ le16x2(0x1F00, 0xF0F0), le16x2(0x000F, 0x0FFF) });
        },
        pf32bit, { cBlue, cWhite, cRed, cGreen });
    add("24 bits",
        [](BmpSpec& s) {
            // Bytes are stored blue, green, red: the bottom-left bytes 30, 20, 10 give
            // rgbColor(10, 20, 30).
            s.pixels = rows({ { 30, 20, 10, 255, 0, 0 }, { 0, 0, 255, 0, 255, 0 } });
        },
        pf24bit, { cRed, cGreen, cGray, cBlue });
    add("32 bits",
        [&](BmpSpec& s) {
            s.bitCount = 32;
            // The fourth bytes 0x7F, 0xFF, 0x00 and 0x01 differ, yet each pixel reads as its plain
            // colour.
            s.pixels = rows({ le32x2(0x7F0A141E, 0xFF0000FF), le32x2(0x00FF0000, 0x0100FF00) });
        },
        pf32bit, { cRed, cGreen, cGray, cBlue });
    add("32 bits, standard masks",
        [&](BmpSpec& s) {
            s.bitCount = 32;
            s.compression = 3;
            s.masks = { 0xFF0000, 0xFF00, 0xFF };
            // These masks select the same bytes as the uncompressed layout and give the same
            // colours.
            s.pixels = rows({ le32x2(0x0A141E, 0xFF), le32x2(0xFF0000, 0xFF00) });
        },
        pf32bit, { cRed, cGreen, cGray, cBlue });
    add("32 bits, channels reversed",
        [&](BmpSpec& s) {
            s.bitCount = 32;
            s.compression = 3;
            s.masks = { 0xFF, 0xFF00, 0xFF0000 };
            // With red in the low byte, 0x1E140A has red 0x0A, green 0x14 and blue 0x1E, which is
            // gray again.
            s.pixels = rows({ le32x2(0x1E140A, 0xFF0000), le32x2(0xFF, 0xFF00) });
        },
        pf32bit, { cRed, cGreen, cGray, cBlue });
    add("32 bits 10-10-10 scaled",
        [&](BmpSpec& s) {
            s.headerSize = 56;
            s.bitCount = 32;
            s.compression = 3;
            // Bottom-left 0x200 is blue 512 out of 1023, which scales to 512 * 255 / 1023 = 127.6
            // and is expected as 128.
            s.masks = { 0x3FF00000, 0x000FFC00, 0x000003FF, 0 };
            s.pixels = rows({ le32x2(0x200, 0x3FFFFFFF), le32x2(0x3FF00000, 0x000FFC00) });
        },
        pf32bit, { cRed, cGreen, rgbColor(0, 0, 128), cWhite });
    add("OS/2 core header, 3-byte table",
        [](BmpSpec& s) {
            s.headerSize = 12;
            s.bitCount = 8;
            // The core header's table has 3-byte entries; all 256 are filled so that indices 255
            // and 7 can be checked.
            s.table = std::vector<TRGBQuad>(256, kGreen);
            s.table[0] = kGray;
            s.table[255] = kRed;
            s.pixels = rows({ { 255, 0 }, { 0, 7 } });
        },
        pf8bit, { cGray, cGreen, cRed, cGray });
    add("run-length 8 bits",
        [](BmpSpec& s) {
            s.bitCount = 8;
            s.compression = 1;
            s.table = { kGray, kRed, kGreen };
            // The runs are: one red, then one green on the bottom row; end of line; two green on
            // the top row; end of bitmap. The picture loads as pfDevice.
            s.pixels = { 1, 1, 1, 2, 0, 0, 2, 2, 0, 1 };
        },
        pfDevice, { cGreen, cGreen, cRed, cGreen });

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TBitmap bmp;
        // A throwing case stops at the ASSERT, and the pixels are then checked at their screen
        // positions, with y 0 at the top.
        ASSERT_NO_THROW(bmp = load(makeBmp(c.desc)));
        EXPECT_EQ(bmp.PixelFormat(), c.format);
        ASSERT_EQ(bmp.Width(), 2);
        ASSERT_EQ(bmp.Height(), 2);
        EXPECT_EQ(bmp.Pixel(0, 0), c.top[0]);
        EXPECT_EQ(bmp.Pixel(1, 0), c.top[1]);
        EXPECT_EQ(bmp.Pixel(0, 1), c.bottom[0]);
        EXPECT_EQ(bmp.Pixel(1, 1), c.bottom[1]);
    }
}

TEST(BmpCodecTest, AssignedBitmapSharesThePicturesPixelsAndColorTable)
{
    BmpSpec s;
    s.bitCount = 8;
    s.table = { kGray, kRed };
    s.pixels = rows({ { 1, 0 }, { 0, 1 } });
    // The bytes make a 2 x 2, 8-bit picture with index 1 (red) at the top-right and bottom-left
    // and index 0 (gray) elsewhere.
    auto picture = loadBitmapFile(makeBmp(s));
    EXPECT_STREQ(picture->ClassName(), "TBitmap");
    TBitmap copy;
    copy.Assign(picture.get());
    const auto& loaded = static_cast<const TBitmap&>(*picture);
    // Assign must share the decoded storage instead of copying it, and it keeps the pf8bit format
    // and the colour table.
    EXPECT_TRUE(copy.SharesStorageWith(loaded));
    EXPECT_EQ(copy.PixelFormat(), pf8bit);
    EXPECT_EQ(copy.ColorTable(), loaded.ColorTable());
    copy.SetPixel(0, 0, cBlue);
    // Writing to the copy leaves the loaded picture's top-left gray.
    EXPECT_EQ(loaded.Pixel(0, 0), cGray);
}

TEST(BmpCodecTest, ThirtyTwoBitPixelsKeepTheirFourthByte)
{
    BmpSpec s;
    s.width = 2;
    s.height = 1;
    s.bitCount = 32;
    s.pixels = { 1, 2, 3, 0x7F, 4, 5, 6, 0xFF };
    TBitmap plain = load(makeBmp(s));
    const std::uint8_t* row = plain.ScanLineRead(0);
    // Without masks the row is kept byte for byte, including the fourth bytes 0x7F and 0xFF.
    EXPECT_EQ(Bytes(row, row + 8), s.pixels);

    // Channels that must be moved give an alpha channel, or 0 without one.
    s.compression = 3;
    s.headerSize = 108;
    // The masks put red in the low byte, so the decoder swaps bytes 0 and 2 into its blue, green,
    // red order; the alpha mask keeps 0x7F and 0xFF.
    s.masks = { 0xFF, 0xFF00, 0xFF0000, 0xFF000000 };
    TBitmap moved = load(makeBmp(s));
    row = moved.ScanLineRead(0);
    EXPECT_EQ(Bytes(row, row + 8), (Bytes { 3, 2, 1, 0x7F, 6, 5, 4, 0xFF }));
    // With no alpha mask the fourth byte is written as 0 instead of copied.
    s.masks[3] = 0;
    TBitmap noAlpha = load(makeBmp(s));
    row = noAlpha.ScanLineRead(0);
    EXPECT_EQ(Bytes(row, row + 8), (Bytes { 3, 2, 1, 0, 6, 5, 4, 0 }));
}

TEST(BmpCodecTest, EveryHeaderSizeReadsTheSamePicture)
{
    for (std::uint32_t size : { 12u, 16u, 40u, 52u, 56u, 64u, 108u, 124u }) {
        SCOPED_TRACE(size);
        BmpSpec s;
        s.headerSize = size;
        s.width = 3;
        // Three 24-bit pixels with the default height of two rows: the top-left is the second
        // stored row's bytes 10, 11, 12, which read as rgbColor(12, 11, 10).
        s.pixels = rows({ { 1, 2, 3, 4, 5, 6, 7, 8, 9 }, { 10, 11, 12, 13, 14, 15, 16, 17, 18 } });
        TBitmap bmp = load(makeBmp(s));
        EXPECT_EQ(bmp.PixelFormat(), pf24bit);
        EXPECT_EQ(bmp.Pixel(0, 0), rgbColor(12, 11, 10));
        EXPECT_EQ(bmp.Pixel(2, 1), rgbColor(9, 8, 7));
    }
}

TEST(BmpCodecTest, RowsAreReadBottomUpOrTopDownWithTheirPadding)
{
    // 3 pixels at 24 bits: 9 bytes and 3 of padding per row; at 8 bits 3 and 1.
    for (int bits : { 8, 24 }) {
        for (bool topDown : { false, true }) {
            SCOPED_TRACE(std::to_string(bits) + (topDown ? " top-down" : " bottom-up"));
            BmpSpec s;
            s.width = 3;
            s.height = topDown ? -3 : 3;
            s.bitCount = std::uint16_t(bits);
            // Bytes per pixel: 1 or 3.
            int bytes = bits / 8;
            // At 8 bits a gray ramp makes index v show as gray v, so both depths expect
            // rgbColor(v, v, v).
            if (bits == 8)
                for (int i = 0; i < 256; ++i)
                    s.table.push_back(TRGBQuad { std::uint8_t(i), std::uint8_t(i), std::uint8_t(i), 0 });
            // Stored row r holds value 10 * r + x in every byte.
            std::vector<Bytes> stored;
            for (int r = 0; r < 3; ++r) {
                Bytes row;
                for (int x = 0; x < 3; ++x)
                    row.insert(row.end(), std::size_t(bytes), std::uint8_t(10 * r + x));
                stored.push_back(row);
            }
            s.pixels = rows({ stored[0], stored[1], stored[2] });
            // The last stored row may lack its padding.
            s.pixels.resize(s.pixels.size() - (bits == 8 ? 1 : 3));
            TBitmap bmp = load(makeBmp(s));
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 3; ++x) {
                    // Bottom-up files store the bottom row first, so screen row y comes from
                    // stored row 2 - y.
                    int r = topDown ? y : 2 - y;
                    int v = 10 * r + x;
                    EXPECT_EQ(bmp.Pixel(x, y), rgbColor(v, v, v)) << x << "," << y;
                }
        }
    }
}

TEST(BmpCodecTest, ColorTablesAreCutToTheirDataAndPaddedWithBlack)
{
    BmpSpec s;
    s.width = 4;
    s.height = 1;
    s.bitCount = 8;
    s.pixels = { 0, 1, 2, 3 };

    // The header claims 256 entries but the pixels start after two: the
    // pixel bytes are not read as colours, the rest of the table is black.
    s.table = { kRed, kGreen };
    // 14 + 40 + 8 = 62 puts the pixels right after two 4-byte entries.
    s.offBits = 14 + 40 + 8;
    TBitmap cut = load(makeBmp(s));
    EXPECT_EQ(cut.ColorTable().size(), 256u);
    EXPECT_EQ(cut.ColorTable()[1], kGreen);
    // The table stays 256 long, and every entry past the two read is zero.
    EXPECT_EQ(cut.ColorTable()[2], TRGBQuad {});
    EXPECT_EQ(cut.Pixel(0, 0), cRed);
    EXPECT_EQ(cut.Pixel(3, 0), cBlack);

    // 300 entries claimed: 256 are read, and the pixels are where the file says.
    s.table = std::vector<TRGBQuad>(300, kBlue);
    s.table[3] = kGreen;
    s.colorsUsed = 300;
    // 14 + 40 + 1200 + 6 = 1260 puts the pixels six bytes past all 300 entries; top-left blue and
    // index 3 green show that entries come from the file's table and the pixels from this offset.
    s.offBits = 14 + 40 + 4 * 300 + 6;
    TBitmap large = load(makeBmp(s));
    EXPECT_EQ(large.Pixel(0, 0), cBlue);
    EXPECT_EQ(large.Pixel(3, 0), cGreen);
}

TEST(BmpCodecTest, RunLength8RunsDeltasAndEndsLeaveUnwrittenPixelsInTheFirstColor)
{
    BmpSpec s;
    s.width = 4;
    s.height = 3;
    s.bitCount = 8;
    s.compression = 1;
    s.table = { kGray, kRed, kGreen, kBlue };
    s.pixels = {
        2, 1, // bottom row: two red
        0, 3, 2, 3, 1, 0, // absolute: green, blue, then red clipped past the row's end
        0, 0, // end of line
        0, 2, 1, 1, // delta: right 1, up 1, to the top row
        1, 3, // one blue
        0, 1, // end of bitmap
        1, 1, // after the end: ignored
    };
    // Stored bottom-up, the stream writes y 2 first. The delta moves from the start of the middle
    // row to x 1 on the top row, which gives the single blue at (1, 0) and leaves the middle row
    // untouched.
    TBitmap bmp = load(makeBmp(s));
    EXPECT_EQ(bmp.PixelFormat(), pfDevice);
    const TColor expected[3][4] = {
        { cGray, cBlue, cGray, cGray },
        { cGray, cGray, cGray, cGray },
        { cRed, cRed, cGreen, cBlue },
    };
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(bmp.Pixel(x, y), expected[y][x]) << x << "," << y;

    // A stream cut inside an absolute run keeps what it has.
    s.pixels = { 0, 5, 1, 2 };
    TBitmap cut = load(makeBmp(s));
    EXPECT_EQ(cut.Pixel(0, 2), cRed);
    EXPECT_EQ(cut.Pixel(1, 2), cGreen);
    // Pixels past the data read keep the first colour, gray.
    EXPECT_EQ(cut.Pixel(2, 2), cGray);
}

TEST(BmpCodecTest, RunLength4AlternatesItsTwoIndices)
{
    BmpSpec s;
    s.width = 5;
    s.height = 2;
    s.bitCount = 4;
    s.compression = 2;
    s.table = { kGray, kRed, kGreen, kBlue };
    // No end-of-bitmap pair is given, and the picture still loads.
    s.pixels = {
        3, 0x12, // red, green, red
        0, 3, 0x31, 0x20, // absolute: blue, red, and a clipped green
        0, 0, //
        7, 0x33, // top row: seven blue, five of them in the row
    };
    TBitmap bmp = load(makeBmp(s));
    // The bottom row is built from 1, 2, 1 and then the absolute 3, 1; the fifth pixel fills the
    // 5-pixel row, so the absolute run's third index is dropped.
    const TColor bottom[5] = { cRed, cGreen, cRed, cBlue, cRed };
    for (int x = 0; x < 5; ++x) {
        EXPECT_EQ(bmp.Pixel(x, 1), bottom[x]) << x;
        EXPECT_EQ(bmp.Pixel(x, 0), cBlue) << x;
    }
}

TEST(BmpCodecTest, DecodedDibServesIconsWithHalfItsHeight)
{
    // An icon DIB: 2 x 1 picture, height 2 in the header, mask row after it.
    Bytes dib(40, 0);
    // Info header at offset 0: header size, width 2, height 2 (twice the picture's height), planes
    // 1 at 12, and 24 bits at 14.
    put32(dib, 0, 40);
    put32(dib, 4, 2);
    put32(dib, 8, 2);
    put16(dib, 12, 1);
    put16(dib, 14, 24);
    // One 6-byte colour row padded to 8, then a 1-bit mask row padded to 4: 52 bytes in all.
    Bytes pixels = rows({ { 1, 2, 3, 4, 5, 6 }, { 0x40 } });
    dib.insert(dib.end(), pixels.begin(), pixels.end());
    TBitmap bmp;
    DibOptions options;
    options.iconImage = true;
    // With iconImage the decoder halves the header's height and reads only the colour rows.
    DibLayout layout = decodeDib(dib.data(), dib.size(), options, bmp);
    EXPECT_EQ(bmp.Width(), 2);
    EXPECT_EQ(bmp.Height(), 1);
    // 40 header bytes plus 8 bytes of colour pixels: bitsEnd is where the mask row starts.
    EXPECT_EQ(layout.bitsEnd, 48u);
    // The right pixel's bytes 4, 5, 6 read as blue, green, red.
    EXPECT_EQ(bmp.Pixel(1, 0), rgbColor(6, 5, 4));
}

// ---------------------------------------------------------------------------
// Conformance sweep over the BMP suite.

namespace {

using test::fixtureFolder;

Bytes readFile(const fs::path& path) { return quill::test::readFileBytes(path); }

// ImageMagick's decoding as 8-bit RGB bytes, or nothing when it is missing.
std::optional<Bytes> imageMagickRgb(const fs::path& path) { return test::imageMagickPixels(path.string(), "rgb"); }

} // namespace

TEST(BmpCodecTest, ConformanceSuiteGoodFilesMatchAnIndependentDecoder)
{
    auto folder = fixtureFolder("bmp");
    if (!folder)
        GTEST_SKIP() << "BMP fixtures not found (set QUILL_FIXTURES)";
    // Files not listed are expected at 127 x 64.
    const std::map<std::string, std::pair<int, int>> sizes = {
        { "pal8w126.bmp", { 126, 63 } },
        { "pal8w125.bmp", { 125, 62 } },
        { "pal8w124.bmp", { 124, 61 } },
        { "pal8nonsquare.bmp", { 127, 32 } },
    };
    int compared = 0, files = 0;
    for (const auto& file : fs::directory_iterator(*folder / "good")) {
        SCOPED_TRACE(file.path().filename().string());
        ++files;
        TBitmap bmp;
        // Each good file must load, and a failure stops this test at that file.
        ASSERT_NO_THROW(bmp = load(readFile(file.path())));
        auto it = sizes.find(file.path().filename().string());
        auto [w, h] = it == sizes.end() ? std::pair { 127, 64 } : it->second;
        ASSERT_EQ(bmp.Width(), w);
        ASSERT_EQ(bmp.Height(), h);
        auto reference = imageMagickRgb(file.path());
        if (!reference)
            continue;
        // The reference is tightly packed 8-bit RGB, three bytes per pixel.
        ASSERT_EQ(reference->size(), std::size_t(w) * std::size_t(h) * 3);
        // 5- and 6-bit channels may be widened with a different rounding.
        int tolerance = bmp.PixelFormat() == pf15bit || bmp.PixelFormat() == pf16bit ? 1 : 0;
        int mismatches = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                TColor c = bmp.Pixel(x, y);
                // The reference runs top-down in x-then-y order, the same order as the Pixel(x, y)
                // calls.
                const std::uint8_t* p = reference->data() + (std::size_t(y) * std::size_t(w) + std::size_t(x)) * 3;
                // Unpacks red, green and blue from the low three bytes, the reference's channel
                // order.
                int got[3] = { c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF };
                // Every channel that differs is counted, but only the first three raise a message,
                // because the post-increment runs only for a difference.
                for (int k = 0; k < 3; ++k)
                    if (std::abs(got[k] - p[k]) > tolerance && mismatches++ < 3)
                        ADD_FAILURE() << "pixel " << x << "," << y << " channel " << k << ": " << got[k] << " vs "
                                      << int(p[k]);
            }
        EXPECT_EQ(mismatches, 0);
        ++compared;
    }
    EXPECT_GT(files, 0);
    // No file was compared, which happens when ImageMagick gives no reference.
    if (compared == 0)
        std::printf("[ INFO     ] ImageMagick not found: good BMP files were only opened, not compared\n");
}

TEST(BmpCodecTest, ConformanceSuiteDamagedAndOddFilesNeverCrash)
{
    auto folder = fixtureFolder("bmp");
    if (!folder)
        GTEST_SKIP() << "BMP fixtures not found (set QUILL_FIXTURES)";
    int opened = 0, refused = 0;
    // Every file must open or be refused with EInvalidGraphic or EOutOfResources; any other
    // exception fails the test.
    for (const char* sub : { "bad", "questionable", "extra" })
        for (const auto& file : fs::directory_iterator(*folder / sub)) {
            SCOPED_TRACE(file.path().string());
            try {
                auto graphic = loadBitmapFile(readFile(file.path()));
                (void)graphic->ViewPixels();
                ++opened;
            } catch (const EInvalidGraphic& e) {
                EXPECT_STREQ(e.what(), "Bitmap image is not valid");
                ++refused;
            } catch (const EOutOfResources&) {
                ++refused;
            }
        }
    // Files that name an impossible size or an overrunning header must not open.
    for (const char* name : { "badbitcount.bmp", "badheadersize.bmp", "badplanes.bmp", "badwidth.bmp", "reallybig.bmp",
             "rletopdown.bmp" }) {
        SCOPED_TRACE(name);
        EXPECT_THROW(loadBitmapFile(readFile(*folder / "bad" / name)), EInvalidGraphic);
    }
    // Both counts must be positive, so the folders hold files of each outcome.
    EXPECT_GT(opened, 0);
    EXPECT_GT(refused, 0);
}
