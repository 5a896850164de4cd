/*
 * Checks CopyRegion, which fills a region bitmap from a display at a left and top offset and keeps
 * the region's size. Region pixels over the display take the display's colour. Those beyond any
 * edge come out black, or fully transparent when the display has opacity. Each display pixel's
 * colour encodes its own coordinates, so a pixel taken from the wrong place fails its comparison.
 * Further cases cover stored display formats, a 32-bit fourth byte that must not be carried over,
 * a display that keeps sharing its storage, and premultiplied opacity.
 */
#include "pixel/CopyRegion.h"

#include "support/Bitmaps.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using namespace quill;

namespace {

// Each display pixel's colour names its coordinates.
TColor colorAt(int x, int y) { return rgb(x, y, 0x40); }

// Paints in the device format and converts only afterwards, so a converted display holds whatever
// colours its format keeps; the format test therefore compares against the display's own pixels
// rather than colorAt.
TBitmap display(int w, int h, TPixelFormat format = pfDevice)
{
    TBitmap b;
    b.SetHeight(h);
    b.SetWidth(w);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.SetPixel(x, y, colorAt(x, y));
    if (format != pfDevice)
        b.SetPixelFormat(format);
    return b;
}

TBitmap region(int w, int h, TPixelFormat format = pfDevice) { return test::sizedBitmap(w, h, format); }

} // namespace

TEST(CopyRegionTest, CopiesTheRegionAndBlackOutsideTheDisplay)
{
    struct Case {
        const char* what;
        int left, top, width, height;
    };
    // Past the right and bottom edges the region covers columns 75..84 and rows 35..44, so region
    // columns and rows 5..9 fall beyond the 80x40 display and must be black; the wholly outside
    // case is black everywhere.
    const Case cases[] = {
        { "frame 12x7 at (30, 20): 10x5 inside", 30, 20, 10, 5 },
        { "frame dragged left of the picture: 28x3 at (-20, 5)", -20, 5, 28, 3 },
        { "above the picture", 3, -4, 5, 6 },
        { "past the right and bottom edges", 75, 35, 10, 10 },
        { "wholly outside", -50, -50, 4, 4 },
        { "whole picture", 0, 0, 80, 40 },
    };
    const TBitmap source = display(80, 40);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TBitmap r = region(c.width, c.height);
        CopyRegion(source, c.left, c.top, r);
        ASSERT_EQ(r.Width(), c.width);
        ASSERT_EQ(r.Height(), c.height);
        for (int j = 0; j < c.height; ++j)
            for (int i = 0; i < c.width; ++i) {
                // Region pixel (i, j) lies over display pixel (left + i, top + j); any negative or
                // too large coordinate is outside.
                const int x = c.left + i, y = c.top + j;
                const bool inside = x >= 0 && x < 80 && y >= 0 && y < 40;
                ASSERT_EQ(r.Pixel(i, j), inside ? colorAt(x, y) : clBlack) << i << "," << j;
            }
    }
}

TEST(CopyRegionTest, LeftOfThePictureColumnsAreBlack)
{
    // The worked case by hand: columns 0..19 black, 20..27 picture columns 0..7.
    const TBitmap source = display(80, 40);
    TBitmap r = region(28, 3);
    CopyRegion(source, -20, 5, r);
    for (int j = 0; j < 3; ++j) {
        EXPECT_EQ(r.Pixel(0, j), clBlack);
        EXPECT_EQ(r.Pixel(19, j), clBlack);
        EXPECT_EQ(r.Pixel(20, j), colorAt(0, 5 + j));
        EXPECT_EQ(r.Pixel(27, j), colorAt(7, 5 + j));
    }
}

TEST(CopyRegionTest, AnyDisplayFormatAndRegionFormat)
{
    // Indexed displays are read through their colour table; a 32-bit display's
    // fourth byte is not carried over; a region of another format gets the
    // nearest colours it can hold.
    for (TPixelFormat format : { pf8bit, pf24bit, pf32bit }) {
        SCOPED_TRACE(format);
        TBitmap source = display(16, 12, format);
        // Marks every fourth byte 0x7F, so the zero checked in the region shows it was not copied.
        if (format == pf32bit)
            for (int y = 0; y < 12; ++y)
                for (int x = 0; x < 16; ++x)
                    source.ScanLine(y)[4 * x + 3] = 0x7F;
        const TBitmap before = source;
        TBitmap r = region(5, 4);
        CopyRegion(source, 3, 2, r);
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 5; ++i) {
                EXPECT_EQ(r.Pixel(i, j), source.Pixel(3 + i, 2 + j));
                EXPECT_EQ(r.ScanLineRead(j)[4 * i + 3], 0);
            }
        EXPECT_EQ(source.PixelFormat(), format);
        EXPECT_TRUE(source.SharesStorageWith(before)) << "the display is not changed";
    }
    // Offset -1 shifts by one column: region column 0 is left of the display and black, column 1
    // shows display column 0 and column 3 display column 2, read back from a 24-bit region.
    TBitmap r24 = region(4, 3, pf24bit);
    CopyRegion(display(10, 10), -1, 0, r24);
    EXPECT_EQ(r24.Pixel(0, 0), clBlack);
    EXPECT_EQ(r24.Pixel(1, 2), colorAt(0, 2));
    EXPECT_EQ(r24.Pixel(3, 1), colorAt(2, 1));
}

TEST(CopyRegionTest, OpacityIsKeptAndOutsideIsTransparent)
{
    // A display with opacity: each pixel's premultiplied bytes and opacity
    // travel into the region, which has opacity itself; outside the display
    // the region is (0, 0, 0, 0). An opaque display still gives a zero fourth
    // byte and no opacity.
    TBitmap source;
    source.SetPixelFormat(pf32bit);
    source.SetSize(6, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
            std::uint8_t* p = source.ScanLine(y) + 4 * x;
            // Opacity 40x + y peaks at 203 for x 5, y 3 and fits a byte; the colour bytes are a
            // half, a third and the whole of it, so none exceeds the opacity, as premultiplied
            // data requires.
            p[3] = std::uint8_t(40 * x + y);
            p[0] = std::uint8_t(p[3] / 2);
            p[1] = std::uint8_t(p[3] / 3);
            p[2] = std::uint8_t(p[3]);
        }
    source.SetAlphaFormat(afDefined);
    for (bool opacity : { true, false }) {
        SCOPED_TRACE(opacity);
        TBitmap shown = source;
        shown.SetAlphaFormat(opacity ? afDefined : afIgnored);
        TBitmap r = region(4, 3);
        CopyRegion(shown, -1, 2, r);
        EXPECT_EQ(r.HasOpacity(), opacity);
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 4; ++i) {
                // With offset (-1, 2), column 0 sits left of the display and region row 2 maps to
                // display row 4, below its last row 3; no other edge can be crossed, so the inside
                // test checks only these two.
                const int x = i - 1, y = j + 2;
                const bool inside = x >= 0 && y < 4;
                const std::uint8_t* got = r.ScanLineRead(j) + 4 * i;
                for (int k = 0; k < 4; ++k) {
                    const int want = !inside || (k == 3 && !opacity) ? 0 : source.ScanLineRead(y)[4 * x + k];
                    ASSERT_EQ(got[k], want) << i << "," << j << " byte " << k;
                }
            }
    }
}
