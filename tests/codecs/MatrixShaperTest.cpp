// The direct conversion of matrix-shaper profiles to sRGB: the sRGB encoding
// rule against its exact formula, and every kernel against the portable loop.
// Whole profiles are checked against lcms2 with the other colour tests.
#include "codecs/MatrixShaper.h"

#include "support/EachKernelSet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace quill {
namespace {

    using Bytes = std::vector<std::uint8_t>;

    double exactEncoding(double linear)
    {
        const double x = std::clamp(linear, 0.0, 1.0);
        return 255 * (x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1 / 2.4) - 0.055);
    }

    TEST(MatrixShaperTest, EncodingIsTheSrgbCurveRoundedWithinAThousandthOfALevel)
    {
        // Every float from below 0 to above 1 in fine steps, and the ends.
        std::vector<float> samples { -1.0f, -0.0f, 0.0f, 0x1.9a5c38p-9f, 0x1.9a5c3ap-9f, 1.0f, 1.5f, 100.0f };
        for (int i = -1000; i <= 1'001'000; ++i)
            samples.push_back(float(i) / 1e6f);
        int nearHalf = 0;
        for (float x : samples) {
            const double exact = exactEncoding(x);
            const int got = encodeSrgbSample(x);
            const double fromHalf = std::fabs(exact - std::floor(exact) - 0.5);
            if (fromHalf < 0.001) {
                ++nearHalf;
                EXPECT_LE(std::fabs(got - exact), 0.5 + 0.001) << x;
            } else {
                EXPECT_EQ(got, int(std::lround(exact))) << x;
            }
        }
        EXPECT_LT(nearHalf, 5000);
    }

    MatrixShaper someShaper()
    {
        MatrixShaper s {};
        for (int k = 0; k < 3; ++k)
            for (int v = 0; v < 256; ++v)
                s.curves[k][v] = std::pow(float(v) / 255, 2.2f + 0.1f * float(k));
        // Display P3 to sRGB, rounded: negative and above-one mixes included.
        const float m[3][3]
            = { { 1.2249f, -0.2247f, 0.0f }, { -0.0420f, 1.0419f, 0.0f }, { -0.0197f, -0.0786f, 1.0979f } };
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                s.matrix[j][k] = m[j][k];
        s.fillCurveBytes();
        return s;
    }

    TEST(MatrixShaperTest, EveryKernelGivesThePortableBytesInPlaceOrApart)
    {
        const MatrixShaper shaper = someShaper();
        std::mt19937 random(7);
        Bytes input(4 * 300);
        for (auto& b : input)
            b = std::uint8_t(random());
        const ShaperLayout layouts[] = { { 3, false }, { 3, true }, { 4, false }, { 4, true } };
        for (const ShaperLayout layout : layouts)
            // Shorter than one step, whole steps, and steps with a tail.
            for (std::size_t pixels : { 0, 1, 63, 64, 65, 128, 200, 300 }) {
                SCOPED_TRACE(testing::Message()
                    << layout.bytesPerPixel << " bytes, red first " << layout.redFirst << ", " << pixels << " pixels");
                const std::size_t bytes = pixels * std::size_t(layout.bytesPerPixel);
                Bytes portable(bytes);
                forceKernelSet(KernelSet::Portable);
                convertMatrixShaper(shaper, layout, input.data(), portable.data(), pixels);
                test::withEachKernelSet(
                    [&] {
                        Bytes apart(bytes + 1, 0xA5);
                        convertMatrixShaper(shaper, layout, input.data(), apart.data(), pixels);
                        EXPECT_EQ(Bytes(apart.begin(), apart.end() - 1), portable);
                        EXPECT_EQ(apart.back(), 0xA5) << "written past the end";
                        Bytes inPlace(input.begin(), input.begin() + std::ptrdiff_t(bytes));
                        convertMatrixShaper(shaper, layout, inPlace.data(), inPlace.data(), pixels);
                        EXPECT_EQ(inPlace, portable);
                    },
                    { KernelSet::Portable, KernelSet::Avx2 });
                // A fourth byte is copied unchanged.
                for (std::size_t i = 0; layout.bytesPerPixel == 4 && i < pixels; ++i)
                    ASSERT_EQ(portable[4 * i + 3], input[4 * i + 3]);
            }
    }

} // namespace
} // namespace quill
