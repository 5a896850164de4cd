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

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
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

// ---------------------------------------------------------------------------
// One budget of threads for the whole process

namespace quill {
namespace {

    // The most parts running at once in a parallelParts of `parts` parts.
    int mostAtOnce(int parts)
    {
        std::atomic<int> now { 0 }, most { 0 };
        parallelParts(parts, [&](int) {
            const int running = ++now;
            for (int seen = most.load(); running > seen && !most.compare_exchange_weak(seen, running);) { }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            --now;
        });
        return most.load();
    }

    TEST(ThreadBudget, HelpersTakeOnlyTheSlotsOtherComputingThreadsLeave)
    {
        using namespace quill::test;
        ThreadCapSetting three(3);
        ASSERT_EQ(computeSlotsHeld(), 0);
        // Alone: the calling thread and two helpers.
        EXPECT_EQ(mostAtOnce(8), 3);
        EXPECT_EQ(computeSlotsHeld(), 0);

        // Another thread computing: one helper is left.
        std::atomic<bool> holding { false }, release { false };
        std::thread other([&] {
            ComputeSlot slot;
            holding = true;
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!holding && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(holding) << "the other thread never took its slot";
        EXPECT_EQ(computeSlotsHeld(), 1);
        {
            ComputeSlot mine; // this thread's own slot, held once however nested
            ComputeSlot again;
            EXPECT_EQ(computeSlotsHeld(), 2);
            const std::uint64_t before = threadsStarted();
            EXPECT_EQ(mostAtOnce(8), 2);
            EXPECT_EQ(threadsStarted() - before, 1u);
            // A budget in use: pipelines get no second thread either.
            ComputeHelpers helpers(1);
            EXPECT_EQ(helpers.granted(), 1);
            ComputeHelpers none(1);
            EXPECT_EQ(none.granted(), 0);
        }
        release = true;
        other.join();
        EXPECT_EQ(computeSlotsHeld(), 0);
    }

} // namespace
} // namespace quill
