// The thread setting (QUILL_THREADS) reaches every pixel operation that can use
// a second thread: each gives the same bytes on one thread as on two, and on one
// it starts no thread at all. The encoders' twin is in the codecs' tests.
#include "pixel/Bitmap.h"
#include "pixel/ManipulateBitmaps.h"
#include "pixel/Parallel.h"
#include "pixel/RotateBitmap.h"
#include "support/Bitmaps.h"
#include "support/ThreadStarts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quill {
namespace {
    using namespace quill::test;

    std::vector<std::uint8_t> pixelBytes(const TBitmap& b)
    {
        std::vector<std::uint8_t> out;
        for (int y = 0; y < b.Height(); ++y)
            out.insert(out.end(), b.ScanLineRead(y), b.ScanLineRead(y) + b.RowBytes());
        return out;
    }

    TEST(ThreadCap, OneThreadGivesTheSameBytesAndStartsNoThread)
    {
        // Large enough for resample and rotation bands.
        const TBitmap picture = smoothPicture(1700, 1700);
        struct Step {
            std::string name;
            std::function<std::vector<std::uint8_t>()> run;
        };
        const Step steps[] = {
            { "resample",
                [&] {
                    TBitmap source(picture), target;
                    target.SetHeight(1100);
                    target.SetWidth(900);
                    ResampleBitmap(source, target);
                    return pixelBytes(target);
                } },
            { "rotate",
                [&] {
                    TBitmap target;
                    RotateBitmap(picture, 30, target);
                    return pixelBytes(target);
                } },
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            std::vector<std::uint8_t> onTwo, onOne;
            {
                ThreadCapSetting two(2);
                const std::uint64_t before = threadsStarted();
                onTwo = step.run();
                EXPECT_GT(threadsStarted(), before) << "two threads allowed, none used";
            }
            {
                ThreadCapSetting one(1);
                const std::uint64_t before = threadsStarted();
                onOne = step.run();
                EXPECT_EQ(threadsStarted(), before) << "a thread started on QUILL_THREADS=1";
            }
            ASSERT_GT(onTwo.size(), 1000u);
            EXPECT_TRUE(onOne == onTwo);
        }
    }

} // namespace
} // namespace quill
