#include "pixel/Bitmap.h"
#include "pixel/Errors.h"
#include "pixel/ManipulateBitmaps.h"

#include "ResampleReference.h"

#include "support/Bitmaps.h"
#include "support/EachKernelSet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace quill;

namespace {

TBitmap sized(int w, int h, TPixelFormat format = pf32bit) { return test::sizedBitmap(w, h, format); }

// A pf32bit bitmap whose bytes come from fill(x, y, channel) (channel 3 is the
// fourth byte).
template <typename Fill> TBitmap picture(int w, int h, Fill fill)
{
    TBitmap b = sized(w, h);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c)
                row[4 * x + c] = std::uint8_t(fill(x, y, c));
    }
    return b;
}

std::vector<std::uint8_t> bytesOf(const TBitmap& b)
{
    std::vector<std::uint8_t> out;
    for (int y = 0; y < b.Height(); ++y) {
        const std::uint8_t* row = b.ScanLineRead(y);
        out.insert(out.end(), row, row + 4 * std::size_t(b.Width()));
    }
    return out;
}

TBitmap resampled(TBitmap source, int tw, int th)
{
    TBitmap target = sized(tw, th);
    ResampleBitmap(source, target);
    return target;
}

// Compares ResampleBitmap, and ResampleBitmapAsStored reading the source's own
// rows, with the literal procedure on the source's colours; reports the first
// differing byte.
::testing::AssertionResult matchesReference(const TBitmap& source, int tw, int th, reference::Stats* stats = nullptr)
{
    TBitmap wide = source;
    wide.SetPixelFormat(pf32bit);
    std::vector<std::uint8_t> want = reference::resample(wide, tw, th, stats);
    TBitmap asStored = sized(tw, th);
    ResampleBitmapAsStored(source, asStored);
    const std::pair<const char*, std::vector<std::uint8_t>> results[]
        = { { "ResampleBitmap", bytesOf(resampled(source, tw, th)) }, { "ResampleBitmapAsStored", bytesOf(asStored) } };
    for (const auto& [name, got] : results) {
        for (std::size_t i = 0; i < want.size(); ++i) {
            if (got[i] != want[i]) {
                std::size_t pixel = i / 4;
                return ::testing::AssertionFailure()
                    << name << ", " << source.Width() << "x" << source.Height() << " -> " << tw << "x" << th
                    << ": pixel (" << pixel % std::size_t(tw) << ", " << pixel / std::size_t(tw) << ") channel "
                    << i % 4 << " is " << int(got[i]) << ", the procedure gives " << int(want[i]);
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// The resampler's SSE2 set is its portable loops: each distinct set once.
template <typename Check> void withEachKernelSet(Check check)
{
    test::withEachKernelSet(check, { KernelSet::Portable, KernelSet::Avx2 });
}

} // namespace

// ---------------------------------------------------------------------------
// Spans

TEST(ResampleSpanTest, WorkedExamples)
{
    struct Row {
        int target, source, index, start, end;
        double startWeight, endWeight;
    };
    const Row rows[] = {
        { 2, 3, 0, 0, 1, 1.0, 0.5 }, // 3 -> 2
        { 2, 3, 1, 1, 2, 0.5, 1.0 }, { 4, 3, 0, 0, 0, 0.75, 0.75 }, // 3 -> 4: inside one source pixel
        { 4, 3, 1, 0, 1, 0.25, 0.5 }, { 4, 3, 2, 1, 2, 0.5, 0.25 }, { 4, 3, 3, 2, 2, 0.75, 0.75 },
        { 1, 5, 0, 0, 4, 1.0, 1.0 }, // one target pixel spans all
        { 22, 22, 14, 14, 14, 1.0, 1.0 }, // q = 15 must come out whole
        { 3, 0, 1, 0, -1, 1.0, 1.0 }, // empty source: ends before it starts
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(
            std::to_string(r.source) + " -> " + std::to_string(r.target) + " index " + std::to_string(r.index));
        int start = -9, end = -9;
        double sw = -9, ew = -9;
        CalcSourceSpan(r.target, r.source, r.index, start, end, sw, ew);
        EXPECT_EQ(start, r.start);
        EXPECT_EQ(end, r.end);
        EXPECT_EQ(sw, r.startWeight);
        EXPECT_EQ(ew, r.endWeight);
    }
}

TEST(ResampleSpanTest, EqualSizesGiveSinglePixelsWithWeightOne)
{
    for (int size : { 1, 7, 22, 49, 98, 1000 }) {
        for (int i = 0; i < size; ++i) {
            int start, end;
            double sw, ew;
            CalcSourceSpan(size, size, i, start, end, sw, ew);
            ASSERT_TRUE(start == i && end == i && sw == 1.0 && ew == 1.0) << size << " index " << i;
        }
    }
}

TEST(ResampleSpanTest, IndicesAreThoseOfExactArithmeticAndSpansTile)
{
    for (int s = 1; s <= 160; ++s) {
        for (int t = 1; t <= 160; ++t) {
            int previousEnd = -1;
            for (int i = 0; i < t; ++i) {
                int start, end;
                double sw, ew;
                CalcSourceSpan(t, s, i, start, end, sw, ew);
                ASSERT_EQ(start, i * s / t) << s << " -> " << t << " index " << i;
                ASSERT_EQ(end, ((i + 1) * s + t - 1) / t - 1) << s << " -> " << t << " index " << i;
                // Neighbours meet without gap or overlap: they share a source
                // pixel exactly when the border between them falls inside it.
                ASSERT_EQ(start, (i * s) % t == 0 ? previousEnd + 1 : previousEnd)
                    << s << " -> " << t << " index " << i;
                ASSERT_TRUE(sw > 0 && sw <= 1 && ew > 0 && ew <= 1) << s << " -> " << t << " index " << i;
                previousEnd = end;
            }
            ASSERT_EQ(previousEnd, s - 1) << s << " -> " << t;
        }
    }
}

// ---------------------------------------------------------------------------
// Worked examples and edge cases

TEST(ResampleBitmapTest, OneDimensionalExamplesAlongBothAxes)
{
    struct Row {
        const char* name;
        std::vector<int> source;
        std::vector<int> want;
    };
    const Row rows[] = {
        { "3 -> 2", { 10, 20, 40 }, { 13, 33 } },
        { "3 -> 4", { 10, 20, 40 }, { 10, 17, 27, 40 } },
        { "halves to even, down", { 10, 11 }, { 10 } },
        { "halves to even, up", { 11, 12 }, { 12 } },
        { "3 -> 1", { 10, 20, 40 }, { 23 } },
        { "width 1 averages all with weight 1", { 0, 255, 255, 255, 0 }, { 153 } },
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const int s = int(r.source.size()), t = int(r.want.size());
        // Blue carries the values, green and red constants, the fourth byte junk.
        auto fill = [&](int i, int c) { return c == 0 ? r.source[i] : c == 1 ? 77 : c == 2 ? 3 : 200; };
        TBitmap across = resampled(picture(s, 3, [&](int x, int, int c) { return fill(x, c); }), t, 3);
        TBitmap down = resampled(picture(3, s, [&](int, int y, int c) { return fill(y, c); }), 3, t);
        for (int i = 0; i < t; ++i) {
            for (int k = 0; k < 3; ++k) {
                const std::uint8_t* a = across.ScanLineRead(k) + 4 * i;
                const std::uint8_t* d = down.ScanLineRead(i) + 4 * k;
                for (const std::uint8_t* p : { a, d }) {
                    EXPECT_EQ(p[0], r.want[i]) << "target " << i;
                    EXPECT_EQ(p[1], 77) << "target " << i;
                    EXPECT_EQ(p[2], 3) << "target " << i;
                    EXPECT_EQ(p[3], 0) << "target " << i;
                }
            }
        }
    }
}

TEST(ResampleBitmapTest, FourByFourToTwoByTwoAveragesBlocks)
{
    // Red of the top-left block 0, 100 / 50, 60: mean 52.5 rounds to 52.
    const int red[4][4] = { { 0, 100, 7, 7 }, { 50, 60, 7, 8 }, { 1, 2, 200, 201 }, { 3, 4, 202, 203 } };
    TBitmap target = resampled(picture(4, 4, [&](int x, int y, int c) { return c == 2 ? red[y][x] : 9; }), 2, 2);
    EXPECT_EQ(target.Pixel(0, 0), TColor(52 | 9 << 8 | 9 << 16));
    EXPECT_EQ(target.Pixel(1, 0), TColor(7 | 9 << 8 | 9 << 16)); // 7.25
    EXPECT_EQ(target.Pixel(0, 1), TColor(2 | 9 << 8 | 9 << 16)); // 2.5 to even
    EXPECT_EQ(target.Pixel(1, 1), TColor(202 | 9 << 8 | 9 << 16)); // 201.5 to even
}

TEST(ResampleBitmapTest, HalvingRoundsEveryQuarterCorrectly)
{
    // 2x2 blocks whose means end in .0, .25, .5 and .75 with odd and even
    // integer parts; repeated across a wide row so the vector loop sees them.
    struct Block {
        int a, b, c, d, want;
    };
    const Block blocks[] = {
        { 0, 0, 0, 1, 0 },
        { 0, 0, 1, 1, 0 },
        { 0, 1, 1, 1, 1 },
        { 1, 1, 1, 2, 1 },
        { 1, 1, 2, 2, 2 },
        { 1, 2, 2, 2, 2 },
        { 2, 2, 3, 3, 2 },
        { 3, 3, 4, 4, 4 },
        { 254, 255, 255, 255, 255 },
        { 255, 255, 254, 254, 254 },
        { 253, 254, 253, 254, 254 },
        { 255, 255, 255, 255, 255 },
        { 0, 255, 0, 255, 128 },
        { 0, 255, 255, 0, 128 },
        { 1, 0, 0, 0, 0 },
        { 100, 101, 100, 101, 100 },
    };
    const int n = int(std::size(blocks));
    const int tw = 3 * n + 5; // several vector blocks plus a scalar tail
    auto value = [&](int x, int y, int c) {
        const Block& b = blocks[((x / 2) + c * 5) % n];
        int v[2][2] = { { b.a, b.b }, { b.c, b.d } };
        return c == 3 ? 99 : v[y % 2][x % 2];
    };
    withEachKernelSet([&] {
        TBitmap target = resampled(picture(2 * tw, 4, value), tw, 2);
        for (int y = 0; y < 2; ++y) {
            const std::uint8_t* row = target.ScanLineRead(y);
            for (int x = 0; x < tw; ++x)
                for (int c = 0; c < 4; ++c)
                    ASSERT_EQ(row[4 * x + c], c == 3 ? 0 : blocks[(x + c * 5) % n].want)
                        << "pixel " << x << ", " << y << " channel " << c;
        }
    });
}

TEST(ResampleBitmapTest, SameSizeCopiesColorsAndClearsFourthByte)
{
    TBitmap source = picture(37, 23, [](int x, int y, int c) { return (x * 7 + y * 13 + c * 61) & 255; });
    TBitmap target = resampled(source, 37, 23);
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x)
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(target.ScanLineRead(y)[4 * x + c], c == 3 ? 0 : source.ScanLineRead(y)[4 * x + c]);
}

TEST(ResampleBitmapTest, EmptySourceFailsBeforeWritingAnyPixel)
{
    const int sizes[][2] = { { 0, 3 }, { 3, 0 }, { 0, 0 } };
    for (auto& s : sizes) {
        SCOPED_TRACE(std::to_string(s[0]) + "x" + std::to_string(s[1]));
        TBitmap source = sized(s[0], s[1], pf24bit);
        TBitmap target = sized(2, 2, pf24bit);
        target.SetPixel(1, 1, 0x123456);
        try {
            ResampleBitmap(source, target);
            FAIL() << "no exception";
        } catch (const EInvalidOp& e) {
            EXPECT_STREQ(e.what(), "Invalid floating point operation");
        }
        EXPECT_EQ(source.PixelFormat(), pf32bit);
        EXPECT_EQ(target.PixelFormat(), pf32bit);
        EXPECT_EQ(target.Pixel(0, 0), 0x00FFFFFF);
        EXPECT_EQ(target.Pixel(1, 1), 0x123456);
    }
}

TEST(ResampleBitmapTest, EmptyTargetOnlyChangesFormats)
{
    const int sizes[][2] = { { 0, 4 }, { 4, 0 }, { 0, 0 } };
    for (auto& s : sizes) {
        SCOPED_TRACE(std::to_string(s[0]) + "x" + std::to_string(s[1]));
        for (int sourceWidth : { 0, 3 }) {
            TBitmap source = sized(sourceWidth, 3, pf24bit);
            TBitmap target = sized(s[0], s[1], pf8bit);
            EXPECT_NO_THROW(ResampleBitmap(source, target));
            EXPECT_EQ(source.PixelFormat(), pf32bit);
            EXPECT_EQ(target.PixelFormat(), pf32bit);
            EXPECT_EQ(target.Width(), s[0]);
            EXPECT_EQ(target.Height(), s[1]);
        }
    }
}

TEST(ResampleBitmapTest, ConvertsSourceAndLeavesSharersAlone)
{
    // A 24-bit source is converted in place; colours survive the conversion.
    TBitmap wide = sized(2, 1, pf24bit);
    wide.SetPixel(0, 0, 0x0A141E);
    wide.SetPixel(1, 0, 0x0A141E);
    TBitmap one = sized(1, 1);
    ResampleBitmap(wide, one);
    EXPECT_EQ(wide.PixelFormat(), pf32bit);
    EXPECT_EQ(one.Pixel(0, 0), 0x0A141E);

    // A 32-bit source shared with another bitmap is only read: no private copy.
    TBitmap original = picture(8, 8, [](int x, int y, int c) { return x * 30 + y + c; });
    TBitmap source = original;
    TBitmap target = sized(3, 5);
    TBitmap targetSharer = target;
    ResampleBitmap(source, target);
    EXPECT_TRUE(source.SharesStorageWith(original));
    // The target's sharer keeps its white pixels.
    EXPECT_FALSE(target.SharesStorageWith(targetSharer));
    EXPECT_EQ(targetSharer.Pixel(2, 4), 0x00FFFFFF);
    EXPECT_NE(target.Pixel(2, 4), 0x00FFFFFF);
}

TEST(ResampleBitmapTest, AsStoredLeavesTheSourceAsItIs)
{
    for (TPixelFormat format : { pf8bit, pf24bit, pf32bit }) {
        SCOPED_TRACE(format);
        TBitmap original = sized(5, 3, format);
        original.SetPixel(1, 1, 0x0A141E);
        TBitmap source = original;
        TBitmap target = sized(2, 2, pf24bit);
        ResampleBitmapAsStored(source, target);
        EXPECT_EQ(source.PixelFormat(), format);
        EXPECT_TRUE(source.SharesStorageWith(original)) << "read, never copied";
        EXPECT_EQ(target.PixelFormat(), pf32bit);
    }
    // At the same size, 32-bit rows with clear fourth bytes are the result
    // itself: shared, not copied; any other fourth byte makes a copy.
    TBitmap clear = picture(6, 4, [](int x, int y, int c) { return c == 3 ? 0 : x * 40 + y + c; });
    TBitmap same = sized(6, 4);
    ResampleBitmapAsStored(clear, same);
    EXPECT_TRUE(same.SharesStorageWith(clear));
    EXPECT_EQ(bytesOf(same), bytesOf(clear));
    TBitmap marked = picture(6, 4, [](int x, int y, int c) { return c == 3 ? 1 : x * 40 + y + c; });
    ResampleBitmapAsStored(marked, same);
    EXPECT_FALSE(same.SharesStorageWith(marked));
    EXPECT_EQ(bytesOf(same), bytesOf(clear));
}

TEST(ResampleBitmapTest, ConstantPicturesStayConstant)
{
    const int pairs[][4] = { { 6000, 3, 1237, 2 }, { 17, 13, 5, 29 }, { 640, 480, 33, 17 }, { 3, 2, 1000, 7 } };
    for (auto& p : pairs) {
        SCOPED_TRACE(std::to_string(p[0]) + "x" + std::to_string(p[1]) + " -> " + std::to_string(p[2]) + "x"
            + std::to_string(p[3]));
        TBitmap target = resampled(picture(p[0], p[1], [](int, int, int c) { return 13 + 90 * c; }), p[2], p[3]);
        for (int y = 0; y < p[3]; ++y)
            for (int x = 0; x < p[2]; ++x)
                ASSERT_EQ(target.Pixel(x, y), TColor(13 << 16 | 103 << 8 | 193)) << x << ", " << y;
    }
}

// ---------------------------------------------------------------------------
// Bit-exactness against the literal procedure

TEST(ResampleExactnessTest, RandomSizesAndPixelsMatchTheProcedure)
{
    std::mt19937 rng(20261214);
    auto size = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    withEachKernelSet([&] {
        for (int round = 0; round < 1500; ++round) {
            int sw = size(1, 40), sh = size(1, 40);
            int tw, th;
            switch (round % 5) {
            case 0: // shrinking
                tw = size(1, sw), th = size(1, sh);
                break;
            case 1: // enlarging
                tw = size(sw, 3 * sw + 2), th = size(sh, 3 * sh + 2);
                break;
            case 2: // one axis up, the other down
                tw = size(sw, 2 * sw + 3), th = size(1, sh);
                break;
            case 3: // integer ratios
                tw = std::max(1, sw / size(1, 4)), th = std::max(1, sh / size(1, 4));
                sw = tw * size(1, 4), sh = th * size(1, 4);
                break;
            default: // thin pictures and lines
                sw = size(1, 2) == 1 ? 1 : size(1, 90);
                sh = sw == 1 ? size(1, 90) : size(1, 2);
                tw = size(1, 60), th = size(1, 60);
                break;
            }
            std::uniform_int_distribution<int> byte(0, 255);
            TBitmap source = picture(sw, sh, [&](int, int, int) { return byte(rng); });
            ASSERT_TRUE(matchesReference(source, tw, th));
        }
    });
}

TEST(ResampleOpacityTest, PremultipliedPicturesAverageTheOpacityLikeTheColours)
{
    // Random premultiplied pictures (colour <= opacity, a third of the pixels
    // fully transparent) at every kind of ratio: the opacity is averaged with
    // the same weights and rounding as the colours, the target has opacity,
    // and no colour byte exceeds its opacity.
    std::mt19937 rng(29);
    auto size = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    withEachKernelSet([&] {
        for (int round = 0; round < 400; ++round) {
            const int sw = size(1, 30), sh = size(1, 30);
            const int tw = round % 4 == 0 ? std::max(1, sw / 2) : size(1, 2 * sw + 1);
            const int th = round % 4 == 0 ? std::max(1, sh / 2) : size(1, 2 * sh + 1);
            std::vector<int> opacity(std::size_t(sw) * std::size_t(sh));
            for (int& a : opacity)
                a = size(0, 2) == 0 ? 0 : size(1, 255);
            TBitmap source = picture(sw, sh, [&](int x, int y, int c) {
                const int a = opacity[std::size_t(y) * std::size_t(sw) + std::size_t(x)];
                return c == 3 ? a : size(0, a);
            });
            source.SetAlphaFormat(afDefined);
            ASSERT_TRUE(matchesReference(source, tw, th)) << "round " << round;
            const TBitmap t = resampled(source, tw, th);
            ASSERT_TRUE(t.HasOpacity());
            for (int y = 0; y < th; ++y)
                for (int x = 0; x < tw; ++x) {
                    const std::uint8_t* p = t.ScanLineRead(y) + 4 * x;
                    ASSERT_LE(std::max({ p[0], p[1], p[2] }), p[3]);
                }
        }
    });
}

TEST(ResampleOpacityTest, TransparentRowBesideAnOpaqueRowLeavesNoDarkFringe)
{
    // Red opaque rows over fully transparent ones, squeezed 4 -> 3 rows: the
    // straddling target row is red at part opacity, never a darker red.
    TBitmap source = picture(4, 4, [](int, int y, int c) {
        if (y >= 2)
            return 0;
        return c == 2 || c == 3 ? 255 : 0;
    });
    source.SetAlphaFormat(afDefined);
    withEachKernelSet([&] {
        for (auto [tw, th] : { std::pair { 3, 3 }, std::pair { 2, 2 }, std::pair { 4, 3 } }) {
            SCOPED_TRACE(std::to_string(tw) + "x" + std::to_string(th));
            ASSERT_TRUE(matchesReference(source, tw, th));
            const TBitmap t = resampled(source, tw, th);
            for (int y = 0; y < th; ++y) {
                const std::uint8_t* p = t.ScanLineRead(y);
                EXPECT_EQ(p[2], p[3]) << "row " << y << ": red equals its opacity, so un-premultiplied it is 255";
                EXPECT_EQ(p[0] + p[1], 0);
            }
            EXPECT_EQ(t.ScanLineRead(0)[3], 255);
            EXPECT_EQ(t.ScanLineRead(th - 1)[3], 0);
        }
        // 4 x 4 -> 3 x 3: the middle row covers 2/3 of row 1 (opaque) and 2/3 of
        // row 2 (transparent): opacity 127.5, to the even 128.
        EXPECT_EQ(resampled(source, 3, 3).ScanLineRead(1)[3], 128);
    });
    // An opaque picture's fourth byte stays 0, whatever the source holds there.
    TBitmap opaque = source;
    opaque.SetAlphaFormat(afIgnored);
    const TBitmap t = resampled(opaque, 3, 3);
    EXPECT_FALSE(t.HasOpacity());
    EXPECT_EQ(t.ScanLineRead(0)[3], 0);
}

TEST(ResampleExactnessTest, AdversarialPixelsMatchTheProcedure)
{
    // Two-level patterns put many means on or next to a half; constant colours
    // put them on whole numbers, which the weight errors must not disturb.
    std::mt19937 rng(7);
    auto size = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    reference::Stats stats;
    withEachKernelSet([&] {
        for (int round = 0; round < 1500; ++round) {
            int sw = size(1, 48), sh = size(1, 48), tw = size(1, 64), th = size(1, 64);
            int low = size(0, 254);
            std::bernoulli_distribution coin(0.5);
            int kind = round % 4;
            TBitmap source = picture(sw, sh, [&](int x, int y, int c) {
                switch (kind) {
                case 0: // random two levels per channel
                    return low + (coin(rng) ? 1 : 0) + c;
                case 1: // checkerboard of two levels
                    return ((x + y) & 1) ? low + 1 : low;
                case 2: // constant colour
                    return c == 0 ? low : c == 1 ? 255 : 0;
                default: // stripes of black and white
                    return (x / 2 + y) & 1 ? 255 : 0;
                }
            });
            ASSERT_TRUE(matchesReference(source, tw, th, &stats));
        }
    });
    // The data must really have exercised the tie-breaking.
    EXPECT_GT(stats.exactHalfLanes, 1000);
}

TEST(ResampleExactnessTest, EveryStoredDepthMatchesTheProcedure)
{
    // Sources kept in each row format are read through their own rows (and
    // tables); the colours a format can hold are what gets averaged.
    std::mt19937 rng(1214);
    auto size = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::uniform_int_distribution<int> byte(0, 255);
    for (TPixelFormat format : { pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pfDevice }) {
        SCOPED_TRACE(format);
        withEachKernelSet([&] {
            for (int round = 0; round < 60; ++round) {
                const int sw = size(1, 40), sh = size(1, 40);
                const int tw = round % 3 == 0 ? std::max(1, sw / 2) : size(1, 60);
                const int th = round % 3 == 0 ? std::max(1, sh / 2) : size(1, 60);
                TBitmap source = picture(sw, sh, [&](int, int, int) { return byte(rng); });
                source.SetPixelFormat(format);
                ASSERT_TRUE(matchesReference(source, tw, th));
            }
        });
    }
}

TEST(ResampleExactnessTest, ExactHalvesUnderInexactWeights)
{
    // Weights of thirds and sevenths are not exact in binary; these rows make
    // the exact mean of a target pixel exactly .5, or 1/D next to it, so the
    // result must come from the extended-precision procedure itself.
    struct Row {
        int source, target;
    };
    const Row rows[] = { { 10, 3 }, { 14, 3 }, { 20, 7 }, { 22, 7 }, { 26, 3 }, { 6, 7 }, { 10, 7 }, { 50, 21 } };
    reference::Stats stats;
    withEachKernelSet([&] {
        for (const Row& r : rows) {
            // Every single-pixel change of a zero row moves a target mean by
            // weight/total; scanning values and positions hits the halves.
            for (int position = 0; position < r.source; ++position) {
                for (int value = 1; value <= 255; value += 2) {
                    TBitmap source = picture(r.source, 2, [&](int x, int y, int c) {
                        return x == position ? value + c - y : c == 2 ? 128 : 0;
                    });
                    ASSERT_TRUE(matchesReference(source, r.target, 1, &stats));
                    ASSERT_TRUE(matchesReference(source, r.target, 3, &stats));
                }
            }
        }
    });
    EXPECT_GT(stats.exactHalfLanes, 0);
}

TEST(ResampleExactnessTest, LongAxesNearTwoToTheSixteenth)
{
    struct Row {
        int sw, sh, tw, th;
    };
    const Row rows[] = {
        { 65535, 1, 3, 1 },
        { 65536, 1, 65535, 1 },
        { 65537, 2, 1000, 3 },
        { 1, 65535, 1, 65536 },
        { 2, 65536, 3, 21845 },
        { 65535, 1, 131071, 2 },
        { 3, 65533, 2, 7 },
        { 65536, 2, 32768, 1 },
    };
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> byte(0, 255);
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.sw) + "x" + std::to_string(r.sh));
        TBitmap random = picture(r.sw, r.sh, [&](int, int, int) { return byte(rng); });
        EXPECT_TRUE(matchesReference(random, r.tw, r.th));
        TBitmap levels = picture(r.sw, r.sh, [&](int x, int y, int) { return 100 + ((x * 7 + y) % 3 == 0); });
        EXPECT_TRUE(matchesReference(levels, r.tw, r.th));
    }
}

TEST(ResampleExactnessTest, LargePicturesSplitAcrossThreadsMatchTheProcedure)
{
    // Large enough for the work to be shared between threads; covers the
    // halving, an integer ratio, an odd ratio and an enlargement.
    const int pairs[][4] = { { 640, 400, 320, 200 }, { 600, 300, 200, 100 }, { 603, 409, 127, 83 },
        { 150, 100, 300, 200 }, { 150, 100, 331, 217 } };
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> byte(0, 255);
    for (auto& p : pairs) {
        SCOPED_TRACE(std::to_string(p[0]) + "x" + std::to_string(p[1]) + " -> " + std::to_string(p[2]) + "x"
            + std::to_string(p[3]));
        TBitmap source = picture(p[0], p[1], [&](int x, int y, int c) { return c == 2 ? byte(rng) : (x ^ y) & 255; });
        withEachKernelSet([&] { EXPECT_TRUE(matchesReference(source, p[2], p[3])); });
    }
}
