#include "pixel/RotateBitmap.h"
#include "pixel/Errors.h"
#include "pixel/MemoryBudget.h"
#include "pixel/RotateReference.h"
#include "support/EachKernelSet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace quill;

namespace {

// Distinct, easily told apart colours for pictures written as letter grids.
TColor letterColor(char c) { return rgb(c, 0x80 ^ c, (c * 7) & 0xFF); }

// "abcd/efgh" -> a 4 x 2 device bitmap, one letter per pixel, rows split by '/'.
TBitmap fromGrid(const std::string& grid)
{
    std::vector<std::string> rows(1);
    for (char c : grid) {
        if (c == '/')
            rows.emplace_back();
        else
            rows.back() += c;
    }
    TBitmap b;
    b.SetHeight(int(rows.size()));
    b.SetWidth(int(rows[0].size()));
    for (std::size_t y = 0; y < rows.size(); ++y)
        for (std::size_t x = 0; x < rows[y].size(); ++x)
            b.SetPixel(int(x), int(y), letterColor(rows[y][x]));
    return b;
}

// The bitmap back as a letter grid ('?' for a colour that is no letter).
std::string toGrid(const TBitmap& b)
{
    std::string out;
    for (int y = 0; y < b.Height(); ++y) {
        if (y)
            out += '/';
        for (int x = 0; x < b.Width(); ++x) {
            char found = '?';
            for (int c = 'a'; c <= 'z'; ++c)
                if (b.Pixel(x, y) == letterColor(char(c)))
                    found = char(c);
            out += found;
        }
    }
    return out;
}

// A w x h picture of random colours, none of them white, with a random fourth byte.
TBitmap randomPicture(int w, int h, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    TBitmap b;
    b.SetPixelFormat(pf32bit);
    b.SetHeight(h);
    b.SetWidth(w);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(b.ScanLine(y));
        for (int x = 0; x < w; ++x)
            row[x] = (rng() & 0xFF7FFFFFu);
    }
    return b;
}

// Number of pixels where the two bitmaps' colours differ (sizes must match).
::testing::AssertionResult samePixels(const TBitmap& actual, const TBitmap& expected)
{
    if (actual.Width() != expected.Width() || actual.Height() != expected.Height())
        return ::testing::AssertionFailure() << "size " << actual.Width() << "x" << actual.Height() << ", expected "
                                             << expected.Width() << "x" << expected.Height();
    int differing = 0;
    std::string first;
    for (int y = 0; y < actual.Height(); ++y)
        for (int x = 0; x < actual.Width(); ++x)
            if (actual.Pixel(x, y) != expected.Pixel(x, y) && differing++ == 0)
                first = "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
    if (differing)
        return ::testing::AssertionFailure() << differing << " differing pixels, first at " << first;
    return ::testing::AssertionSuccess();
}

TBitmap rotated(const TBitmap& source, long double angle)
{
    TBitmap target;
    RotateBitmap(source, angle, target);
    return target;
}

using test::withEachKernelSet;

} // namespace

TEST(RotateBitmapTest, TargetSizeRule)
{
    struct Case {
        long double angle;
        RotationSize expected;
    };
    const Case cases[] = {
        { 90, { 200, 300 } },
        { -90, { 200, 300 } },
        { 270, { 200, 300 } },
        { -270, { 200, 300 } },
        { 180, { 300, 200 } },
        { -180, { 300, 200 } },
        { 360, { 300, 200 } },
        { -360, { 300, 200 } },
        { 45, { 300, 300 } },
        { 90.5L, { 300, 300 } },
        { -30, { 300, 300 } },
        { 100, { 300, 300 } },
        { 0.001L, { 300, 300 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(double(c.angle));
        EXPECT_EQ(rotationTargetSize(300, 200, c.angle), c.expected);
    }
    EXPECT_EQ(rotationTargetSize(200, 300, 45), (RotationSize { 300, 300 })) << "square of the longer side";
}

TEST(RotateBitmapTest, QuarterTurnsAreExactTurns)
{
    struct Case {
        const char* source;
        long double angle;
        const char* expected;
    };
    const Case cases[] = {
        // 4 x 2: counter-clockwise, clockwise, half turn, full turn.
        { "abcd/efgh", 90, "dh/cg/bf/ae" },
        { "abcd/efgh", -270, "dh/cg/bf/ae" },
        { "abcd/efgh", -90, "ea/fb/gc/hd" },
        { "abcd/efgh", 270, "ea/fb/gc/hd" },
        { "abcd/efgh", 180, "hgfe/dcba" },
        { "abcd/efgh", -180, "hgfe/dcba" },
        { "abcd/efgh", 360, "abcd/efgh" },
        { "abcd/efgh", -360, "abcd/efgh" },
        // 5 x 3 (odd sides) and 2 x 4 (taller than wide).
        { "abcde/fghij/klmno", -90, "kfa/lgb/mhc/nid/oje" },
        { "abcde/fghij/klmno", 90, "ejo/din/chm/bgl/afk" },
        { "abcde/fghij/klmno", 180, "onmlk/jihgf/edcba" },
        { "ab/cd/ef/gh", 90, "bdfh/aceg" },
        { "ab/cd/ef/gh", -90, "geca/hfdb" },
        { "a", 90, "a" },
        { "a", 180, "a" },
        { "a", -360, "a" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " by " + std::to_string(double(c.angle)));
        TBitmap target = rotated(fromGrid(c.source), c.angle);
        EXPECT_EQ(target.PixelFormat(), pfDevice);
        EXPECT_EQ(toGrid(target), c.expected);
    }
}

TEST(RotateBitmapTest, RepeatedTurnsGiveThePictureBack)
{
    // Large enough for several tiles and for the work to be split between threads.
    for (auto [w, h] : { std::pair { 7, 5 }, std::pair { 6, 4 }, std::pair { 1, 9 }, std::pair { 333, 250 } }) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const TBitmap source = randomPicture(w, h, 7u * w + h);
        TBitmap t = source;
        for (int k = 0; k < 4; ++k)
            t = rotated(t, 90);
        EXPECT_TRUE(samePixels(t, source)) << "four turns by 90";
        t = source;
        for (int k = 0; k < 4; ++k)
            t = rotated(t, -90);
        EXPECT_TRUE(samePixels(t, source)) << "four turns by -90";
        EXPECT_TRUE(samePixels(rotated(rotated(source, 180), 180), source)) << "two half turns";
        EXPECT_TRUE(samePixels(rotated(rotated(source, 90), -90), source)) << "there and back";
    }
}

TEST(RotateBitmapTest, QuarterTurnsOfLargePicturesAreExactInEveryStoredFormat)
{
    // Sizes around the transposed blocks (8) and tiles (64), 32- and 24-bit rows
    // (the ones with block kernels) and an indexed one, under each kernel set;
    // a target of 16 MB or more is written past the caches where rows start on
    // cache lines (2048 wide) and not where they do not (2100 wide).
    withEachKernelSet([] {
        for (auto [w, h] : { std::pair { 137, 70 }, std::pair { 64, 128 }, std::pair { 9, 200 }, std::pair { 203, 7 },
                 std::pair { 2100, 2048 }, std::pair { 2048, 2100 } }) {
            for (TPixelFormat format : { pf32bit, pf24bit, pf8bit }) {
                if (w > 1000 && format == pf8bit)
                    continue;
                TBitmap source = randomPicture(w, h, std::uint32_t(w * 7 + h));
                source.SetPixelFormat(format);
                for (long double angle : { 90.0L, -90.0L }) {
                    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " format " + std::to_string(format)
                        + " by " + std::to_string(double(angle)));
                    const TBitmap t = rotated(source, angle);
                    ASSERT_EQ(t.Width(), h);
                    ASSERT_EQ(t.Height(), w);
                    int wrong = 0;
                    for (int y = 0; y < w; ++y)
                        for (int x = 0; x < h; ++x) {
                            const TColor expected = angle > 0 ? source.Pixel(w - 1 - y, x) : source.Pixel(y, h - 1 - x);
                            wrong += t.Pixel(x, y) != expected;
                        }
                    EXPECT_EQ(wrong, 0);
                }
            }
        }
    });
}

TEST(RotateBitmapTest, AnyAngleMatchesTheExtendedPrecisionFormula)
{
    withEachKernelSet([] {
        std::vector<std::pair<int, int>> sizes = { { 1, 1 }, { 1, 2 }, { 2, 1 }, { 1, 9 }, { 8, 1 }, { 2, 2 }, { 3, 3 },
            { 4, 2 }, { 5, 3 }, { 2, 7 }, { 10, 10 }, { 11, 11 }, { 12, 7 }, { 9, 14 }, { 31, 17 } };
        std::vector<long double> angles = { 45, -45, -30, 30, 60, 120, -150, 90.5L, 1E2L, 0.001L, -0.001L, 359.9999L,
            -359.9999L, 360 - 1e-12L, 1e-15L, 12.5L, 135, 225 };
        std::mt19937 rng(2024);
        std::uniform_real_distribution<double> anyAngle(-360.0, 360.0);
        std::uniform_int_distribution<int> anySide(1, 24);
        for (int k = 0; k < 8; ++k)
            angles.push_back(anyAngle(rng));
        for (int k = 0; k < 12; ++k)
            sizes.emplace_back(anySide(rng), anySide(rng));
        for (auto [w, h] : sizes) {
            const TBitmap source = randomPicture(w, h, std::uint32_t(w * 131 + h));
            for (long double angle : angles) {
                SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " by " + std::to_string(double(angle)));
                EXPECT_TRUE(samePixels(rotated(source, angle), reference::referenceRotateSquare(source, angle)));
            }
        }
    });
}

TEST(RotateBitmapTest, LargeTurnsSplitBetweenThreadsMatchTheFormula)
{
    withEachKernelSet([] {
        // Big enough to be split into bands; 60 degrees puts many samples exactly
        // between two pixels (cos 60 = 1/2), where only the extended formula decides.
        const TBitmap source = randomPicture(301, 206, 99);
        for (long double angle : { 60.0L, -37.25L, 45.0L, 89.99999L, -90.0001L, 179.9999L, 270.00001L, 0.00003L }) {
            SCOPED_TRACE(double(angle));
            EXPECT_TRUE(samePixels(rotated(source, angle), reference::referenceRotateSquare(source, angle)));
        }
    });
}

TEST(RotateBitmapTest, EveryTargetPixelIsSampledAndCornersAreBlack)
{
    withEachKernelSet([] {
        // 45 degrees on a picture without white: no pixel of the square is left
        // white (first and last rows and columns included), the corners outside the
        // turned picture are black, the centre is the source's centre pixel.
        for (auto [w, h] : { std::pair { 30, 20 }, std::pair { 31, 21 } }) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
            const TBitmap source = randomPicture(w, h, 5);
            const TBitmap t = rotated(source, 45);
            ASSERT_EQ(t.Width(), w);
            ASSERT_EQ(t.Height(), w);
            for (int y = 0; y < t.Height(); ++y)
                for (int x = 0; x < t.Width(); ++x)
                    ASSERT_NE(t.Pixel(x, y), clWhite) << x << "," << y;
            const int last = w - 1;
            for (auto [x, y] :
                { std::pair { 0, 0 }, std::pair { last, 0 }, std::pair { 0, last }, std::pair { last, last } })
                EXPECT_EQ(t.Pixel(x, y), clBlack) << x << "," << y;
            EXPECT_EQ(t.Pixel(w / 2, w / 2), source.Pixel(w / 2, h / 2));
        }
        // A single pixel stays itself at any angle.
        const TBitmap one = fromGrid("a");
        for (long double angle : { 45.0L, -30.0L, 90.5L, 0.001L, 359.9999L })
            EXPECT_EQ(toGrid(rotated(one, angle)), "a") << double(angle);
    });
}

TEST(RotateBitmapTest, TargetRowsHoldColorsAndAZeroFourthByte)
{
    // Large enough for the transposed blocks of the quarter turns.
    TBitmap source = randomPicture(21, 17, 3);
    for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 21; ++x)
            source.ScanLine(y)[4 * x + 3] = 0xAB;
    withEachKernelSet([&] {
        for (long double angle : { 90.0L, -90.0L, 180.0L, 360.0L, 45.0L }) {
            SCOPED_TRACE(double(angle));
            const TBitmap t = rotated(source, angle);
            for (int y = 0; y < t.Height(); ++y)
                for (int x = 0; x < t.Width(); ++x)
                    EXPECT_EQ(t.ScanLineRead(y)[4 * x + 3], 0) << x << "," << y;
        }
    });
}

TEST(RotateBitmapTest, IndexedAndPackedSourcesAreReadByTheirColors)
{
    withEachKernelSet([] {
        // Sources in every row format: quarter turns must carry each pixel's
        // looked-up colour, other angles must match the formula read through Pixel.
        const TBitmap base = randomPicture(9, 6, 11);
        for (TPixelFormat format : { pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit }) {
            SCOPED_TRACE(format);
            TBitmap source = base;
            source.SetPixelFormat(format);
            const TBitmap before = source;
            const TBitmap t = rotated(source, 90);
            ASSERT_EQ(t.Width(), 6);
            ASSERT_EQ(t.Height(), 9);
            for (int y = 0; y < 9; ++y)
                for (int x = 0; x < 6; ++x)
                    ASSERT_EQ(t.Pixel(x, y), source.Pixel(8 - y, x)) << x << "," << y;
            EXPECT_TRUE(samePixels(rotated(source, 33.3L), reference::referenceRotateSquare(source, 33.3L)));
            EXPECT_EQ(source.PixelFormat(), format) << "the caller's bitmap keeps its format";
            EXPECT_TRUE(samePixels(source, before));
        }
    });
}

TEST(RotateBitmapTest, TargetMayBeTheSourceOrAReusedBitmap)
{
    const TBitmap original = fromGrid("abcd/efgh");
    TBitmap b = original;
    RotateBitmap(b, 180, b);
    EXPECT_EQ(toGrid(b), "hgfe/dcba");
    EXPECT_EQ(toGrid(original), "abcd/efgh") << "a bitmap sharing the storage keeps its pixels";
    RotateBitmap(b, 90, b);
    EXPECT_EQ(toGrid(b), "ea/fb/gc/hd");

    // A target of another format and size is replaced by a device bitmap.
    TBitmap target;
    target.SetPixelFormat(pf8bit);
    target.SetSize(3, 3);
    RotateBitmap(original, -90, target);
    EXPECT_EQ(target.PixelFormat(), pfDevice);
    EXPECT_EQ(toGrid(target), "ea/fb/gc/hd");
}

TEST(RotateBitmapTest, NonFiniteAngleIsAnInvalidOperation)
{
    const TBitmap source = fromGrid("ab/cd");
    for (long double angle : { HUGE_VALL, -HUGE_VALL, std::nanl("") }) {
        TBitmap target;
        EXPECT_THROW(RotateBitmap(source, angle, target), EInvalidOp);
    }
}

TEST(RotateBitmapTest, TargetBeyondTheMemoryBudgetFailsBeforeAnyChange)
{
    const TBitmap source = randomPicture(120, 60, 4);
    TBitmap target = fromGrid("ab/cd");
    setMemoryLimitForTesting(120 * 120 * 4 - 1); // the 120 x 120 square does not fit
    EXPECT_THROW(RotateBitmap(source, 30, target), EOutOfResources);
    EXPECT_EQ(toGrid(target), "ab/cd");
    setMemoryLimitForTesting(120 * 120 * 4);
    EXPECT_NO_THROW(RotateBitmap(source, 30, target));
    setMemoryLimitForTesting(0);
    EXPECT_EQ(target.Width(), 120);
}

TEST(RotateBitmapTest, UprightTurnsUndoEveryExifOrientationInTheStoredFormat)
{
    // Upright (x, y) is stored (sx, sy) for a w x h stored picture.
    struct Case {
        int orientation;
        std::pair<int, int> (*stored)(int x, int y, int w, int h);
    };
    const Case cases[] = {
        { 2,
            [](int x, int y, int w, int) {
                return std::pair { w - 1 - x, y };
            } },
        { 3,
            [](int x, int y, int w, int h) {
                return std::pair { w - 1 - x, h - 1 - y };
            } },
        { 4,
            [](int x, int y, int, int h) {
                return std::pair { x, h - 1 - y };
            } },
        { 5,
            [](int x, int y, int, int) {
                return std::pair { y, x };
            } },
        { 6,
            [](int x, int y, int, int h) {
                return std::pair { y, h - 1 - x };
            } },
        { 7,
            [](int x, int y, int w, int h) {
                return std::pair { w - 1 - y, h - 1 - x };
            } },
        { 8,
            [](int x, int y, int w, int) {
                return std::pair { w - 1 - y, x };
            } },
    };
    // Several tiles and both threads for the larger one.
    for (auto [w, h] : { std::pair { 5, 3 }, std::pair { 401, 287 } }) {
        for (TPixelFormat format : { pf8bit, pf16bit, pf24bit, pf32bit }) {
            TBitmap stored = randomPicture(w, h, std::uint32_t(w + h));
            stored.SetPixelFormat(format);
            for (const Case& c : cases) {
                SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " format " + std::to_string(format)
                    + " orientation " + std::to_string(c.orientation));
                const TBitmap upright = uprightBitmap(stored, c.orientation);
                EXPECT_EQ(upright.PixelFormat(), format);
                EXPECT_TRUE(upright.ColorTable() == stored.ColorTable());
                const bool swapped = c.orientation >= 5;
                ASSERT_EQ(upright.Width(), swapped ? h : w);
                ASSERT_EQ(upright.Height(), swapped ? w : h);
                int wrong = 0;
                const int bytes = bitsPerPixel(format) / 8;
                for (int y = 0; y < upright.Height(); ++y)
                    for (int x = 0; x < upright.Width(); ++x) {
                        const auto [sx, sy] = c.stored(x, y, w, h);
                        // Whole stored pixels move, the fourth byte of 32-bit ones included.
                        wrong += std::memcmp(upright.ScanLineRead(y) + bytes * x, stored.ScanLineRead(sy) + bytes * sx,
                                     std::size_t(bytes))
                            != 0;
                    }
                EXPECT_EQ(wrong, 0);
            }
        }
    }
    const TBitmap one = fromGrid("ab/cd");
    EXPECT_TRUE(uprightBitmap(one, 1).SharesStorageWith(one)) << "orientation 1 is no pass over the pixels";
    TBitmap packed = one;
    packed.SetPixelFormat(pf4bit);
    EXPECT_THROW(uprightBitmap(packed, 6), EInvalidGraphic);
}
