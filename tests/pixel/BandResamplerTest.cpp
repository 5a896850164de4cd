// The band-wise resampler against the whole-picture one: the same bytes for
// every size and picture, with each source row pulled once, in order.
#include "pixel/BandResampler.h"
#include "pixel/ManipulateBitmaps.h"
#include "pixel/RotateBitmap.h"

#include "support/Bitmaps.h"
#include "support/EachKernelSet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace quill {
namespace {

    using test::makePicture;
    using test::Rgb;

    // Runs the band-wise resampler over `source`, a picture stored with the EXIF
    // `orientation`, pulling its rows as a decoder would hand them over (checking
    // the pulls on the way); the stored target turned upright must be the
    // upright picture resampled.
    ::testing::AssertionResult streamedMatchesWhole(const TBitmap& source, int tw, int th, int orientation = 1)
    {
        const std::string what = std::to_string(source.Width()) + "x" + std::to_string(source.Height())
            + " orientation " + std::to_string(orientation) + " -> " + std::to_string(tw) + "x" + std::to_string(th);
        BandResampler resampler(source.Width(), source.Height(), tw, th, orientation);
        if (!resampler.streams())
            return ::testing::AssertionFailure() << what << " does not stream";
        const int sw = resampler.storedTargetWidth(), sh = resampler.storedTargetHeight();
        if ((orientation >= 5 ? sh : sw) != tw || (orientation >= 5 ? sw : sh) != th)
            return ::testing::AssertionFailure() << what << ": a stored target of " << sw << "x" << sh;
        TBitmap stored = test::sizedBitmap(sw, sh, pf32bit);
        int pulled = 0, asked = 0;
        bool inOrder = true;
        resampler.run(
            [&](std::uint8_t* const* rows, int count) {
                for (int i = 0; i < count; ++i, ++pulled) {
                    std::memcpy(rows[i], source.ScanLineRead(pulled), 4 * std::size_t(source.Width()));
                    // A decoder's fourth byte is 255; the result must not see it.
                    for (int x = 0; x < source.Width(); ++x)
                        rows[i][4 * x + 3] = 0xFF;
                }
            },
            [&](int y) {
                inOrder = inOrder && y == asked;
                ++asked;
                return stored.ScanLine(y);
            });
        if (pulled != source.Height() || asked != sh || !inOrder)
            return ::testing::AssertionFailure()
                << what << ": pulled " << pulled << " rows, gave " << asked << " target rows, in order: " << inOrder;

        TBitmap upright = uprightBitmap(source, orientation);
        TBitmap whole = test::sizedBitmap(tw, th, pf32bit);
        ResampleBitmap(upright, whole);
        const TBitmap streamed = uprightBitmap(stored, orientation);
        for (int y = 0; y < th; ++y)
            if (std::memcmp(whole.ScanLineRead(y), streamed.ScanLineRead(y), 4 * std::size_t(tw)) != 0)
                return ::testing::AssertionFailure() << what << ": target row " << y << " differs";
        return ::testing::AssertionSuccess();
    }

} // namespace

TEST(BandResamplerTest, SameBytesAsTheWholePictureResampler)
{
    // Random sizes of every kind (shrinking, enlarging, mixed, integer ratios,
    // lines) over random and two-level pixels: the two-level ones put many
    // means on or beside a half, where the exact ties and the defining
    // procedure over the band's rows decide.
    std::mt19937 rng(32);
    auto size = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    test::withEachKernelSet([&] {
        for (int round = 0; round < 400; ++round) {
            int sw = size(1, 48), sh = size(1, 48), tw = 0, th = 0;
            switch (round % 5) {
            case 0:
                tw = size(1, sw), th = size(1, sh);
                break;
            case 1:
                tw = size(sw, 3 * sw + 2), th = size(sh, 3 * sh + 2);
                break;
            case 2:
                tw = size(sw, 2 * sw + 3), th = size(1, sh);
                break;
            case 3:
                tw = std::max(1, sw / size(1, 4)), th = std::max(1, sh / size(1, 4));
                sw = tw * size(1, 4), sh = th * size(1, 4);
                break;
            default:
                sw = size(1, 2) == 1 ? 1 : size(1, 90);
                sh = sw == 1 ? size(1, 90) : size(1, 2);
                tw = size(1, 60), th = size(1, 60);
                break;
            }
            const int low = size(0, 254);
            const bool twoLevels = round % 2 == 0;
            std::uniform_int_distribution<int> byte(0, 255);
            std::bernoulli_distribution coin(0.5);
            const bool swapped = (1 + round / 5 % 8) >= 5;
            TBitmap source = makePicture(swapped ? sh : sw, swapped ? sw : sh, [&](int, int) {
                if (twoLevels)
                    return Rgb { low + coin(rng), low + coin(rng), low + coin(rng) };
                return Rgb { byte(rng), byte(rng), byte(rng) };
            });
            ASSERT_TRUE(streamedMatchesWhole(source, tw, th, 1 + round / 5 % 8));
        }
    });
}

TEST(BandResamplerTest, PhotoSizesAndInexactTiesInEveryOrientation)
{
    // A photo fitted to 1600 (2.5 : 1, exact weights), odd sizes whose weights
    // are thirds and sevenths (inexact: near halves go the defining way over the
    // band's rows, read where the turn stores them), halving, same size and
    // enlarging; each stored in the eight EXIF orientations.
    struct Case {
        int sw, sh, tw, th;
    };
    const Case cases[] = { { 400, 300, 160, 120 }, { 401, 299, 160, 119 }, { 50, 21, 7, 3 }, { 22, 14, 3, 3 },
        { 64, 48, 32, 24 }, { 33, 17, 33, 17 }, { 7, 5, 19, 23 }, { 1, 1, 5, 3 } };
    for (const Case& c : cases) {
        for (int orientation = 1; orientation <= 8; ++orientation) {
            // Stored turned, the picture is the one whose upright form has the case's size.
            const bool swapped = orientation >= 5;
            const int w = swapped ? c.sh : c.sw, h = swapped ? c.sw : c.sh;
            TBitmap stripes = makePicture(w, h, [](int x, int y) {
                const int v = (x / 2 + y) & 1 ? 255 : 0;
                return Rgb { v, 255 - v, (x * 7 + y) & 1 ? 101 : 100 };
            });
            EXPECT_TRUE(streamedMatchesWhole(stripes, c.tw, c.th, orientation));
            EXPECT_TRUE(streamedMatchesWhole(test::noisyPicture(w, h), c.tw, c.th, orientation));
        }
    }
}

TEST(BandResamplerTest, TwoPartsGiveTheWholeRun)
{
    // A top part and a bottom part, each pulling its own rows from the first
    // one under its first target row (as a second decoder skipped there),
    // write the rows one run writes.
    struct Case {
        int sw, sh, tw, th, orientation;
    };
    const Case cases[] = { { 100, 75, 40, 30, 1 }, { 64, 48, 32, 24, 1 }, { 50, 21, 7, 9, 3 }, { 30, 45, 12, 20, 6 },
        { 11, 7, 30, 19, 8 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(
            std::to_string(c.sw) + "x" + std::to_string(c.sh) + " orientation " + std::to_string(c.orientation));
        const TBitmap source = test::noisyPicture(c.sw, c.sh, 11);
        BandResampler resampler(c.sw, c.sh, c.tw, c.th, c.orientation);
        ASSERT_TRUE(resampler.streams());
        const int w = resampler.storedTargetWidth(), h = resampler.storedTargetHeight();
        auto pullFrom = [&](int first, int& next) {
            next = first;
            return [&](std::uint8_t* const* rows, int count) {
                for (int i = 0; i < count; ++i, ++next)
                    std::memcpy(rows[i], source.ScanLineRead(next), 4 * std::size_t(c.sw));
            };
        };
        TBitmap whole = test::sizedBitmap(w, h, pf32bit);
        int next = 0;
        resampler.run(pullFrom(0, next), [&](int y) { return whole.ScanLine(y); });
        for (int split : { 1, h / 3, h / 2, h - 1 }) {
            TBitmap parts = test::sizedBitmap(w, h, pf32bit);
            int topNext = 0, bottomNext = 0;
            resampler.runPart(
                pullFrom(0, topNext), [&](int y) { return parts.ScanLine(y); }, 0, split);
            resampler.runPart(
                pullFrom(resampler.firstSourceRow(split), bottomNext), [&](int y) { return parts.ScanLine(y); }, split,
                h);
            EXPECT_EQ(bottomNext, c.sh);
            EXPECT_LE(topNext, c.sh);
            for (int y = 0; y < h; ++y)
                ASSERT_EQ(std::memcmp(whole.ScanLineRead(y), parts.ScanLineRead(y), 4 * std::size_t(w)), 0)
                    << "split at " << split << ", row " << y;
        }
    }
}

TEST(BandResamplerTest, HoldsABandNotThePicture)
{
    struct Case {
        int sw, sh, tw, th, mostRows;
    };
    const Case cases[] = {
        { 4000, 3000, 1600, 1200, 3 }, // exact weights: one row at a time
        { 4000, 3000, 2000, 1500, 2 }, // halving: the two rows of a target row
        { 3000, 2000, 700, 700, 4 }, // 2000 / 700: up to 4 rows a span, inexact weights: the longest span
        { 300, 200, 900, 600, 3 },
    };
    for (const Case& c : cases) {
        BandResampler resampler(c.sw, c.sh, c.tw, c.th);
        ASSERT_TRUE(resampler.streams());
        EXPECT_GE(resampler.bandRows(), 1);
        EXPECT_LE(resampler.bandRows(), c.mostRows) << c.sw << "x" << c.sh << " -> " << c.tw << "x" << c.th;
    }
}

} // namespace quill
