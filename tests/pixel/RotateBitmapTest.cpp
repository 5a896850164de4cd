#include "pixel/RotateBitmap.h"
#include "pixel/Errors.h"
#include "pixel/MemoryBudget.h"
#include "pixel/RotateKernels.h"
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

// A w x h picture with opacity: random premultiplied bytes (colour <= opacity),
// a quarter of its pixels fully transparent.
TBitmap randomTransparentPicture(int w, int h, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    TBitmap b;
    b.SetPixelFormat(pf32bit);
    b.SetSize(w, h);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            const int a = rng() % 4 == 0 ? 0 : int(rng() % 256);
            row[4 * x + 3] = std::uint8_t(a);
            for (int k = 0; k < 3; ++k)
                row[4 * x + k] = std::uint8_t(a ? rng() % (a + 1) : 0);
        }
    }
    b.SetAlphaFormat(afDefined);
    return b;
}

// All four bytes of every pixel equal (both 32-bit rows of the same size).
::testing::AssertionResult sameBytes(const TBitmap& actual, const TBitmap& expected)
{
    if (actual.Width() != expected.Width() || actual.Height() != expected.Height())
        return ::testing::AssertionFailure() << "size " << actual.Width() << "x" << actual.Height() << ", expected "
                                             << expected.Width() << "x" << expected.Height();
    for (int y = 0; y < actual.Height(); ++y)
        for (int x = 0; x < actual.Width(); ++x)
            if (std::memcmp(actual.ScanLineRead(y) + 4 * x, expected.ScanLineRead(y) + 4 * x, 4) != 0) {
                std::uint32_t a, e;
                std::memcpy(&a, actual.ScanLineRead(y) + 4 * x, 4);
                std::memcpy(&e, expected.ScanLineRead(y) + 4 * x, 4);
                return ::testing::AssertionFailure()
                    << "first difference at (" << x << ", " << y << "): " << std::hex << a << " != " << e;
            }
    return ::testing::AssertionSuccess();
}

TBitmap referenceFor(const TBitmap& source, long double angle)
{
    const RotationSize size = rotationTargetSize(source.Width(), source.Height(), angle);
    return reference::referenceTurn(source, angle, size.width, size.height);
}

using test::withEachKernelSet;

} // namespace

TEST(RotateBitmapTest, TargetSizeRule)
{
    // Whole multiples of 90 degrees keep or swap the sides.
    for (long double angle : { 90.0L, -90.0L, 270.0L, -270.0L })
        EXPECT_EQ(rotationTargetSize(300, 200, angle), (RotationSize { 200, 300 })) << double(angle);
    for (long double angle : { 180.0L, -180.0L, 360.0L, -360.0L })
        EXPECT_EQ(rotationTargetSize(300, 200, angle), (RotationSize { 300, 200 })) << double(angle);

    // Any other angle: the canvas that holds the whole turned picture,
    // ceil(|W cos| + |H sin| - 1/1024) x ceil(|W sin| + |H cos| - 1/1024),
    // worked out with 40 decimal digits.
    struct Case {
        long double angle;
        RotationSize large, single, small; // 800 x 600, 1 x 1, 7 x 3
    };
    const Case cases[] = {
        { 1, { 811, 614 }, { 2, 2 }, { 8, 4 } },
        { 33, { 998, 939 }, { 2, 2 }, { 8, 7 } },
        { 45, { 990, 990 }, { 2, 2 }, { 8, 8 } },
        { 89.5L, { 607, 806 }, { 2, 2 }, { 4, 8 } },
        { 90.5L, { 607, 806 }, { 2, 2 }, { 4, 8 } },
        { 135, { 990, 990 }, { 2, 2 }, { 8, 8 } },
        { -200, { 957, 838 }, { 2, 2 }, { 8, 6 } },
        { 359.9L, { 802, 602 }, { 2, 2 }, { 8, 4 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(double(c.angle));
        EXPECT_EQ(rotationTargetSize(800, 600, c.angle), c.large);
        EXPECT_EQ(rotationTargetSize(1, 1, c.angle), c.single);
        EXPECT_EQ(rotationTargetSize(7, 3, c.angle), c.small);
        EXPECT_EQ(rotated(fromGrid("abcdefg/hijklmn/opqrstu"), c.angle).Width(), c.small.width);
    }
    // The 1/1024 keeps rounding noise from adding a line.
    EXPECT_EQ(rotationTargetSize(800, 600, 1e-9L), (RotationSize { 800, 600 }));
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

TEST(RotateBitmapTest, AnyAngleMatchesThePlainFixedPointRule)
{
    const auto check = [] {
        std::vector<std::pair<int, int>> sizes = { { 1, 1 }, { 1, 2 }, { 2, 1 }, { 1, 9 }, { 8, 1 }, { 2, 2 }, { 3, 3 },
            { 4, 2 }, { 5, 3 }, { 2, 7 }, { 10, 10 }, { 11, 11 }, { 12, 7 }, { 9, 14 }, { 31, 17 } };
        std::vector<long double> angles = { 45, -45, -30, 30, 60, 120, -150, 90.5L, 1E2L, 0.001L, -0.001L, 359.9999L,
            -359.9999L, 1e-15L, 12.5L, 135, 225, 33 };
        std::mt19937 rng(2024);
        std::uniform_real_distribution<double> anyAngle(-360.0, 360.0);
        std::uniform_int_distribution<int> anySide(1, 24);
        for (int k = 0; k < 8; ++k)
            angles.push_back(anyAngle(rng));
        for (int k = 0; k < 12; ++k)
            sizes.emplace_back(anySide(rng), anySide(rng));
        for (auto [w, h] : sizes) {
            const std::uint32_t seed = std::uint32_t(w * 131 + h);
            const TBitmap opaque = randomPicture(w, h, seed);
            const TBitmap transparent = randomTransparentPicture(w, h, seed);
            for (long double angle : angles) {
                SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " by " + std::to_string(double(angle)));
                const TBitmap t = rotated(opaque, angle);
                EXPECT_TRUE(t.HasOpacity()) << "the corners are transparent";
                EXPECT_TRUE(sameBytes(t, referenceFor(opaque, angle)));
                EXPECT_TRUE(sameBytes(rotated(transparent, angle), referenceFor(transparent, angle)));
            }
        }
        // Big enough to be split into bands between threads, with opacity, and
        // opaque in 32 and 24 bits (rows of 3 * 301 + 1 and 3 * 302 bytes: one
        // byte of padding, and none).
        const TBitmap transparent = randomTransparentPicture(301, 206, 99);
        TBitmap wide = randomPicture(301, 206, 98), narrow = wide, exact = randomPicture(302, 205, 97);
        narrow.SetPixelFormat(pf24bit);
        exact.SetPixelFormat(pf24bit);
        for (const TBitmap* large : std::initializer_list<const TBitmap*> { &transparent, &wide, &narrow, &exact })
            for (long double angle : { 60.0L, -37.25L, 89.99999L, -90.0001L, 179.9999L, 0.00003L }) {
                SCOPED_TRACE(std::to_string(large->PixelFormat()) + " by " + std::to_string(double(angle)));
                EXPECT_TRUE(sameBytes(rotated(*large, angle), referenceFor(*large, angle)));
            }
    };
    withEachKernelSet(check);
    // Where the AVX2 set turns sixteen pixels at a time with AVX-512, its
    // eight-pixel kernel (the AVX-512 one's last pixels) is checked alone too.
    if (rotate::hasWiderKernels()) {
        SCOPED_TRACE("AVX2 kernels without AVX-512");
        rotate::allowWiderKernels(false);
        withEachKernelSet(check, { KernelSet::Avx2 });
        rotate::allowWiderKernels(true);
    }
}

TEST(RotateBitmapTest, TurnedCornersAreTransparentAndColourNeverExceedsOpacity)
{
    // An opaque 30 x 20 picture turned by 33 degrees: a 37 x 34 canvas whose
    // corners lie outside the turned picture, whose middle is opaque and whose
    // edges fade over one pixel, every colour byte at most its opacity.
    TBitmap source;
    source.SetPixelFormat(pf24bit);
    source.SetSize(30, 20);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x)
            source.SetPixel(x, y, rgb(200, 10 * y, 8 * x));
    const TBitmap t = rotated(source, 33);
    ASSERT_EQ(t.Width(), 37);
    ASSERT_EQ(t.Height(), 34);
    ASSERT_EQ(t.PixelFormat(), pf32bit);
    ASSERT_TRUE(t.HasOpacity());
    auto at = [&t](int x, int y) {
        std::uint32_t v;
        std::memcpy(&v, t.ScanLineRead(y) + 4 * x, 4);
        return v;
    };
    for (auto [x, y] : { std::pair { 0, 0 }, std::pair { 36, 0 }, std::pair { 0, 33 }, std::pair { 36, 33 } })
        EXPECT_EQ(at(x, y), 0u) << x << "," << y;
    EXPECT_EQ(at(18, 17) >> 24, 255u) << "the middle is opaque";
    int partial = 0;
    for (int y = 0; y < t.Height(); ++y)
        for (int x = 0; x < t.Width(); ++x) {
            const std::uint8_t* p = t.ScanLineRead(y) + 4 * x;
            ASSERT_LE(std::max({ p[0], p[1], p[2] }), p[3]) << x << "," << y;
            partial += p[3] > 0 && p[3] < 255;
        }
    EXPECT_GT(partial, 40) << "smooth edges";
    // A single pixel becomes a 2 x 2 canvas of four equal, partly transparent
    // pixels: each centre lands 0.71 pixel from the source pixel's, so each
    // takes 1 - 0.71 of it.
    const TBitmap one = rotated(fromGrid("a"), 45);
    ASSERT_EQ(one.Width(), 2);
    ASSERT_EQ(one.Height(), 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            EXPECT_NEAR(one.ScanLineRead(y)[4 * x + 3], 0.2929 * 255, 1.5) << x << "," << y;
}

TEST(RotateBitmapTest, TurningBackGivesTheSourceWithinAFewLevels)
{
    // A smooth opaque picture (at most 11 levels from one pixel to the next)
    // turned by a and back by -a: the middle of the result, cut to the
    // source's rectangle, is the source within 8 levels per byte away from the
    // edges. Two bilinear passes blur a little, and where the sides' parities
    // differ the rectangle sits half a pixel off the back turn's grid, which
    // is half a pixel's change; the faded edges are left out. A wrong centre,
    // direction or scale misses by far more.
    TBitmap source;
    source.SetPixelFormat(pf32bit);
    source.SetSize(64, 48);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            std::uint8_t* p = source.ScanLine(y) + 4 * x;
            p[0] = std::uint8_t(128 + 100 * std::sin(x / 9.0));
            p[1] = std::uint8_t(128 + 100 * std::cos(y / 7.0));
            p[2] = std::uint8_t(2 * x + y);
            p[3] = 0;
        }
    for (long double angle : { 33.0L, -12.5L, 75.0L, 161.0L }) {
        SCOPED_TRACE(double(angle));
        const TBitmap back = rotated(rotated(source, angle), -angle);
        ASSERT_GE(back.Width(), 64);
        ASSERT_GE(back.Height(), 48);
        // The source's rectangle lies at the middle; an odd difference of sides
        // puts it half a pixel off, which the error bound covers.
        const int left = (back.Width() - 64) / 2, top = (back.Height() - 48) / 2;
        int worst = 0;
        for (int y = 3; y < 45; ++y)
            for (int x = 3; x < 61; ++x)
                for (int k = 0; k < 3; ++k)
                    worst = std::max(worst,
                        std::abs(
                            int(back.ScanLineRead(top + y)[4 * (left + x) + k]) - source.ScanLineRead(y)[4 * x + k]));
        EXPECT_LE(worst, 8);
        EXPECT_EQ(back.ScanLineRead(top + 24)[4 * (left + 32) + 3], 255);
    }
}

TEST(RotateBitmapTest, WholeTurnsCarryOpacityAndOpaquePicturesKeepAZeroFourthByte)
{
    // Large enough for the transposed blocks of the quarter turns.
    TBitmap opaque = randomPicture(21, 17, 3);
    for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 21; ++x)
            opaque.ScanLine(y)[4 * x + 3] = 0xAB;
    const TBitmap transparent = randomTransparentPicture(21, 17, 4);
    withEachKernelSet([&] {
        for (long double angle : { 90.0L, -90.0L, 180.0L, 360.0L }) {
            SCOPED_TRACE(double(angle));
            const TBitmap t = rotated(opaque, angle);
            EXPECT_FALSE(t.HasOpacity());
            for (int y = 0; y < t.Height(); ++y)
                for (int x = 0; x < t.Width(); ++x)
                    EXPECT_EQ(t.ScanLineRead(y)[4 * x + 3], 0) << x << "," << y;
            const TBitmap u = rotated(transparent, angle);
            ASSERT_TRUE(u.HasOpacity());
            for (int y = 0; y < u.Height(); ++y)
                for (int x = 0; x < u.Width(); ++x) {
                    int sx = x, sy = y;
                    if (angle == 90)
                        sx = 20 - y, sy = x;
                    else if (angle == -90)
                        sx = y, sy = 16 - x;
                    else if (angle == 180)
                        sx = 20 - x, sy = 16 - y;
                    ASSERT_EQ(std::memcmp(u.ScanLineRead(y) + 4 * x, transparent.ScanLineRead(sy) + 4 * sx, 4), 0)
                        << x << "," << y;
                }
        }
    });
}

TEST(RotateBitmapTest, IndexedAndPackedSourcesAreReadByTheirColors)
{
    withEachKernelSet([] {
        // Sources in every row format: quarter turns must carry each pixel's
        // looked-up colour, other angles must match the rule read through Pixel.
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
            EXPECT_TRUE(sameBytes(rotated(source, 33.3L), referenceFor(source, 33.3L)));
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
    // By 30 degrees: 134 x 112 (120 cos 30 + 60 sin 30 = 133.9, 120 sin 30 + 60 cos 30 = 111.96).
    setMemoryLimitForTesting(134 * 112 * 4 - 1);
    EXPECT_THROW(RotateBitmap(source, 30, target), EOutOfResources);
    EXPECT_EQ(toGrid(target), "ab/cd");
    EXPECT_FALSE(target.HasOpacity());
    setMemoryLimitForTesting(134 * 112 * 4);
    EXPECT_NO_THROW(RotateBitmap(source, 30, target));
    setMemoryLimitForTesting(0);
    EXPECT_EQ(target.Width(), 134);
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
