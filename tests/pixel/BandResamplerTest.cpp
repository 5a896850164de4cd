// The band-wise resampler against the whole-picture one: the same bytes for
// every size and picture, with each source row pulled once, in order.
#include "pixel/BandResampler.h"
#include "pixel/ManipulateBitmaps.h"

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

    // Runs the band-wise resampler over `source`, pulling its rows as a decoder
    // would hand them over; checks the pulls on the way.
    ::testing::AssertionResult streamedMatchesWhole(const TBitmap& source, int tw, int th)
    {
        const std::string what = std::to_string(source.Width()) + "x" + std::to_string(source.Height()) + " -> "
            + std::to_string(tw) + "x" + std::to_string(th);
        BandResampler resampler(source.Width(), source.Height(), tw, th);
        if (!resampler.streams())
            return ::testing::AssertionFailure() << what << " does not stream";
        std::vector<std::uint8_t> target(4 * std::size_t(tw) * std::size_t(th), 0xEE);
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
                return target.data() + 4 * std::size_t(y) * std::size_t(tw);
            });
        if (pulled != source.Height() || asked != th || !inOrder)
            return ::testing::AssertionFailure()
                << what << ": pulled " << pulled << " rows, gave " << asked << " target rows, in order: " << inOrder;

        TBitmap copy(source);
        TBitmap whole;
        whole.SetPixelFormat(pf32bit);
        whole.SetSize(tw, th);
        ResampleBitmap(copy, whole);
        for (int y = 0; y < th; ++y)
            if (std::memcmp(
                    whole.ScanLineRead(y), target.data() + 4 * std::size_t(y) * std::size_t(tw), 4 * std::size_t(tw))
                != 0)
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
            TBitmap source = makePicture(sw, sh, [&](int, int) {
                if (twoLevels)
                    return Rgb { low + coin(rng), low + coin(rng), low + coin(rng) };
                return Rgb { byte(rng), byte(rng), byte(rng) };
            });
            ASSERT_TRUE(streamedMatchesWhole(source, tw, th));
        }
    });
}

TEST(BandResamplerTest, PhotoSizesAndInexactTies)
{
    // A photo fitted to 1600 (2.5 : 1, exact weights), odd sizes whose weights
    // are thirds and sevenths (inexact: near halves go the defining way over the
    // band's rows), halving, same size and enlarging.
    struct Case {
        int sw, sh, tw, th;
    };
    const Case cases[] = { { 400, 300, 160, 120 }, { 401, 299, 160, 119 }, { 50, 21, 7, 3 }, { 22, 14, 3, 3 },
        { 64, 48, 32, 24 }, { 33, 17, 33, 17 }, { 7, 5, 19, 23 }, { 1, 1, 5, 3 } };
    for (const Case& c : cases) {
        TBitmap stripes = makePicture(c.sw, c.sh, [](int x, int y) {
            const int v = (x / 2 + y) & 1 ? 255 : 0;
            return Rgb { v, 255 - v, (x * 7 + y) & 1 ? 101 : 100 };
        });
        EXPECT_TRUE(streamedMatchesWhole(stripes, c.tw, c.th));
        EXPECT_TRUE(streamedMatchesWhole(test::noisyPicture(c.sw, c.sh), c.tw, c.th));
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
