/*
 * Checks TBitmap, the pixel container the picture code works on: how sizing, resizing and format
 * changes keep or fill pixels, how Pixel, SetPixel and ScanLine address them and which indices
 * fail, and how indexed formats use their colour table. Copies share storage until one side
 * writes, moves hand the storage itself over, and storage that would exceed the memory budget, or
 * is simply huge, fails with EOutOfResources while the bitmap stays as it was.
 */
#include "pixel/Bitmap.h"
#include "pixel/Errors.h"
#include "pixel/MemoryBudget.h"

#include "support/Bitmaps.h"

#include <gtest/gtest.h>

using namespace quill;

namespace {

TBitmap sized(int w, int h, TPixelFormat format = pfDevice) { return test::sizedBitmap(w, h, format); }

} // namespace

TEST(BitmapTest, NewBitmapIsEmptyDeviceFormat)
{
    TBitmap b;
    EXPECT_EQ(b.Width(), 0);
    EXPECT_EQ(b.Height(), 0);
    EXPECT_EQ(b.PixelFormat(), pfDevice);
    EXPECT_EQ(b.AlphaFormat(), afIgnored);
    EXPECT_FALSE(b.Transparent());
    EXPECT_FALSE(b.HasPixels());
}

// Pixels exist only once both dimensions are non-zero, and new ones are white, 0x00FFFFFF.
TEST(BitmapTest, SizingHeightThenWidthGivesWhitePixels)
{
    TBitmap b;
    b.SetHeight(2);
    EXPECT_FALSE(b.HasPixels()) << "one dimension 0 means no pixels";
    b.SetWidth(3);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(b.Pixel(x, y), 0x00FFFFFF) << x << "," << y;
}

TEST(BitmapTest, ResizeKeepsTopLeftOverlap)
{
    const TColor A = rgb(1, 2, 3), B = rgb(4, 5, 6), C = rgb(7, 8, 9), D = rgb(10, 11, 12);
    for (TPixelFormat format : { pfDevice, pf15bit, pf24bit, pf32bit }) {
        SCOPED_TRACE(format);
        TBitmap b = sized(2, 2, format);
        b.SetPixel(0, 0, A);
        b.SetPixel(1, 0, B);
        b.SetPixel(0, 1, C);
        b.SetPixel(1, 1, D);
        // The colours are read back rather than compared with A to D because a format such as
        // pf15bit stores fewer bits per channel; only the stored values must survive the resize.
        TColor a = b.Pixel(0, 0), bb = b.Pixel(1, 0), c = b.Pixel(0, 1), d = b.Pixel(1, 1);
        b.SetSize(3, 3);
        EXPECT_EQ(b.Pixel(0, 0), a);
        EXPECT_EQ(b.Pixel(1, 0), bb);
        EXPECT_EQ(b.Pixel(0, 1), c);
        EXPECT_EQ(b.Pixel(1, 1), d);
        for (int i = 0; i < 3; ++i) {
            // Row and column 2 are the ones the 3x3 resize adds, and they come out white.
            EXPECT_EQ(b.Pixel(2, i), 0xFFFFFF);
            EXPECT_EQ(b.Pixel(i, 2), 0xFFFFFF);
        }
        b.SetSize(1, 1);
        EXPECT_EQ(b.Pixel(0, 0), a);
    }
}

TEST(BitmapTest, PixelsOutsideReadInvalidAndWritesAreIgnored)
{
    TBitmap b = sized(4, 3);
    // -1 is the invalid colour: reads outside the bitmap give it, and writes outside are dropped
    // without error.
    EXPECT_EQ(b.Pixel(-1, 0), -1);
    EXPECT_EQ(b.Pixel(4, 0), -1);
    EXPECT_EQ(b.Pixel(0, 3), -1);
    b.SetPixel(4, 0, 0);
    b.SetPixel(0, -1, 0);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(b.Pixel(x, y), 0xFFFFFF);
    b.SetPixel(1, 1, -1);
    EXPECT_EQ(b.Pixel(1, 1), 0) << "writing the invalid colour gives black";
    // System colours are looked up when written, so clWindow stores the colour set here; the
    // setting outlives this test, which is why it is set back to white.
    SetSystemColor(kColorWindow, rgb(12, 34, 56));
    b.SetPixel(2, 2, clWindow);
    EXPECT_EQ(b.Pixel(2, 2), rgb(12, 34, 56));
    SetSystemColor(kColorWindow, clWhite);
}

TEST(BitmapTest, TwentyFourToThirtyTwoBitKeepsColorAndZeroesFourthByte)
{
    TBitmap b = sized(1, 1, pf24bit);
    b.SetPixel(0, 0, rgb(10, 20, 30));
    b.SetPixelFormat(pf32bit);
    // Rows hold blue, green, red in that order: 30, 20, 10, while TColor keeps red in the low
    // byte, so rgb(10, 20, 30) reads back as 0x001E140A.
    const std::uint8_t* row = b.ScanLine(0);
    EXPECT_EQ(row[0], 30);
    EXPECT_EQ(row[1], 20);
    EXPECT_EQ(row[2], 10);
    EXPECT_EQ(row[3], 0);
    EXPECT_EQ(b.Pixel(0, 0), 0x001E140A);
}

TEST(BitmapTest, IndexedFormatsLookUpTheirTable)
{
    TBitmap b = sized(9, 2, pf1bit);
    // Table entries are blue, green, red, reserved, as the expected colours show: entry 0 is red
    // and entry 1 green.
    b.SetColorTable({ TRGBQuad { 0, 0, 255, 0 }, TRGBQuad { 0, 255, 0, 0 } });
    std::uint8_t* row = b.ScanLine(1);
    // In pf1bit the top bit is the leftmost pixel, so 0x80 makes pixel 0 use entry 1 and leaves
    // pixels 1 to 7 on entry 0; the second byte's 0x80 is pixel 8.
    row[0] = 0x80;
    row[1] = 0x80;
    EXPECT_EQ(b.Pixel(0, 1), rgb(0, 255, 0));
    EXPECT_EQ(b.Pixel(1, 1), rgb(255, 0, 0));
    EXPECT_EQ(b.Pixel(8, 1), rgb(0, 255, 0));
    b.SetPixelFormat(pf32bit);
    EXPECT_EQ(b.Pixel(8, 1), rgb(0, 255, 0));
    EXPECT_EQ(b.ScanLine(1)[3], 0);
}

TEST(BitmapTest, ScanLineIsTopRowFirstAndRangeChecked)
{
    TBitmap b = sized(2, 3, pf32bit);
    b.SetPixel(0, 0, rgb(1, 2, 3));
    EXPECT_EQ(b.ScanLine(0)[2], 1);
    // Two pixels of 4 bytes each give 8 bytes a row; ScanLine accepts only 0 to Height() - 1.
    EXPECT_EQ(b.RowBytes(), 8u);
    try {
        b.ScanLine(3);
        FAIL() << "no exception";
    } catch (const EInvalidGraphicOperation& e) {
        EXPECT_STREQ(e.what(), "Scan line index out of range");
    }
    EXPECT_THROW(b.ScanLine(-1), EInvalidGraphicOperation);
}

// pfCustom is refused with EInvalidGraphic, and the format and size stay as they were.
TEST(BitmapTest, CustomFormatIsRefusedAndBitmapUnchanged)
{
    TBitmap b = sized(2, 2, pf24bit);
    try {
        b.SetPixelFormat(pfCustom);
        FAIL();
    } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), "Invalid pixel format");
    }
    EXPECT_EQ(b.PixelFormat(), pf24bit);
    EXPECT_EQ(b.Width(), 2);
}

// Each kind of change must give b its own copy first, so a keeps its pixel and its width.
TEST(BitmapTest, AssignSharesUntilEitherChanges)
{
    TBitmap a = sized(2, 2, pf32bit);
    a.SetPixel(0, 0, rgb(9, 9, 9));
    struct Change {
        const char* name;
        void (*apply)(TBitmap&);
    };
    const Change changes[] = {
        { "pixel write", [](TBitmap& b) { b.SetPixel(0, 0, 0); } },
        { "scan line write", [](TBitmap& b) { b.ScanLine(0)[0] = 0; } },
        { "format change",
            [](TBitmap& b) {
                b.SetPixelFormat(pf15bit);
                b.SetPixel(0, 0, 0);
            } },
        { "resize",
            [](TBitmap& b) {
                b.SetSize(1, 1);
                b.SetPixel(0, 0, 0);
            } },
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        TBitmap b;
        b.Assign(&a);
        EXPECT_TRUE(b.SharesStorageWith(a));
        change.apply(b);
        EXPECT_EQ(a.Pixel(0, 0), rgb(9, 9, 9));
        EXPECT_EQ(a.Width(), 2);
    }
    TBitmap c;
    c.Assign(&a);
    // Assigning nullptr empties the bitmap.
    c.Assign(nullptr);
    EXPECT_EQ(c.Width(), 0);
    EXPECT_FALSE(c.HasPixels());
}

TEST(BitmapTest, MovingHandsOverPixelsAndPropertiesAndEmptiesTheSource)
{
    TBitmap a = sized(3, 2, pf8bit);
    a.SetPixel(1, 1, rgb(255, 0, 0));
    a.SetTransparent(true);
    a.SetTransparentColor(rgb(255, 0, 0));
    const std::uint8_t* pixels = a.ScanLineRead(0);

    TBitmap b(std::move(a));
    EXPECT_EQ(b.ScanLineRead(0), pixels) << "the storage itself moves, nothing is copied";
    EXPECT_EQ(b.Width(), 3);
    EXPECT_EQ(b.PixelFormat(), pf8bit);
    // pf8bit carries a 256-entry colour table, and it moves along with the pixels.
    EXPECT_EQ(b.ColorTable().size(), 256u);
    EXPECT_EQ(b.Pixel(1, 1), rgb(255, 0, 0));
    EXPECT_TRUE(b.Transparent());
    EXPECT_EQ(b.TransparentColor(), rgb(255, 0, 0));
    EXPECT_EQ(a.Width(), 0); // NOLINT(bugprone-use-after-move): the moved-from state is defined
    EXPECT_FALSE(a.HasPixels());

    TBitmap c = sized(1, 1);
    c = std::move(b);
    EXPECT_EQ(c.ScanLineRead(0), pixels);
    EXPECT_EQ(c.Height(), 2);
    EXPECT_FALSE(b.HasPixels()); // NOLINT(bugprone-use-after-move)
}

// With a budget of 100000 bytes, 200x200 or 400x100 at 3 bytes a pixel needs 120000 bytes; 160x160
// needs 76800 bytes at 24 bits and fits, but 102400 bytes at 32 bits does not, so the third step
// fails on the format change.
TEST(BitmapTest, StorageBeyondTheMemoryBudgetFailsAtOnceAndKeepsBitmap)
{
    TBitmap b = sized(3, 3, pf24bit);
    b.SetPixel(1, 1, rgb(5, 6, 7));
    TBitmap shared = b;
    setMemoryLimitForTesting(100000);
    struct Step {
        const char* name;
        void (*apply)(TBitmap&);
    };
    const Step steps[] = {
        { "resize", [](TBitmap& x) { x.SetSize(200, 200); } },
        { "resize for overwrite", [](TBitmap& x) { x.SetSizeForOverwrite(400, 100); } },
        { "format change",
            [](TBitmap& x) {
                x.SetSize(160, 160);
                x.SetPixelFormat(pf32bit);
            } },
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        TBitmap x = b;
        try {
            step.apply(x);
            ADD_FAILURE() << "no failure";
        } catch (const EOutOfResources& e) {
            EXPECT_STREQ(e.what(), "Out of system resources");
            EXPECT_NE(e.detail().find(" bytes asked"), std::string::npos) << e.detail();
        }
        // After a failure the copy keeps its old pixels and format; in the third step that is the
        // 160x160 resize that succeeded.
        EXPECT_EQ(x.Pixel(1, 1), rgb(5, 6, 7));
        EXPECT_EQ(x.PixelFormat(), pf24bit);
    }
    // Within the budget, and copying a shared bitmap on write, still work.
    shared.SetPixel(0, 0, clBlack);
    // 100x100 at 24 bits is 30000 bytes, within the budget, and the 3x3 copy made by writing to
    // the shared bitmap is small enough too.
    b.SetSize(100, 100);
    setMemoryLimitForTesting(0);
    EXPECT_EQ(b.Pixel(1, 1), rgb(5, 6, 7));
    EXPECT_EQ(shared.Pixel(1, 1), rgb(5, 6, 7));
}

TEST(BitmapTest, HugeSizeRaisesOutOfResourcesAndKeepsBitmap)
{
    TBitmap b = sized(3, 3, pf32bit);
    b.SetPixel(1, 1, rgb(5, 6, 7));
    try {
        // 100000x100000 at 4 bytes a pixel is 4e10 bytes, refused without any budget being set.
        b.SetSize(100000, 100000);
        FAIL();
    } catch (const EOutOfResources& e) {
        EXPECT_STREQ(e.what(), "Out of system resources");
    }
    EXPECT_EQ(b.Width(), 3);
    EXPECT_EQ(b.Pixel(1, 1), rgb(5, 6, 7));
}

TEST(BitmapTest, SizeForOverwriteKeepsFormatTableAndZeroesRowPadding)
{
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetSize(2, 2);
    b.SetSizeForOverwrite(3, 2);
    EXPECT_EQ(b.Width(), 3);
    EXPECT_EQ(b.PixelFormat(), pf24bit);
    // Three 24-bit pixels fill 9 bytes, and rows are padded to 12; only those padding bytes 9 to
    // 11 are promised to be zero.
    ASSERT_EQ(b.RowBytes(), 12u);
    for (int y = 0; y < 2; ++y)
        for (int i = 9; i < 12; ++i)
            EXPECT_EQ(b.ScanLine(y)[i], 0) << "padding of row " << y;

    TBitmap indexed;
    indexed.SetPixelFormat(pf8bit);
    indexed.SetSizeForOverwrite(5, 1);
    EXPECT_EQ(indexed.ColorTable().size(), 256u);
    // A width of 0 leaves no pixels, whatever the height.
    indexed.SetSizeForOverwrite(0, 1);
    EXPECT_FALSE(indexed.HasPixels());
}
