#include "pixel/Parallel.h"
#include "pixel/Errors.h"
#include "pixel/MemoryBudget.h"
#include "support/ThreadStarts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quill {
namespace {

    using test::ThreadCapSetting;
    using test::ThreadStartLimit;

    // QUILL_THREADS: a whole number from 1 up sets the cap (at most kMaxThreads,
    // more than the cores allowed); anything else leaves the core count.
    TEST(ThreadCap, FollowsTheSettingElseTheCores)
    {
        struct Case {
            const char* setting;
            unsigned cores;
            int cap;
        } cases[] = { { nullptr, 4, 4 }, { nullptr, 0, 1 }, { nullptr, 64, kMaxThreads }, { "", 4, 4 }, { "1", 8, 1 },
            { "3", 2, 3 }, { "16", 2, 16 }, { "17", 2, kMaxThreads }, { "99999999999999999999", 2, kMaxThreads },
            { "0", 2, 2 }, { "-2", 2, 2 }, { "two", 2, 2 }, { "2x", 8, 8 }, { " 2", 8, 2 } };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.setting ? c.setting : "(unset)") + ", cores " + std::to_string(c.cores));
            EXPECT_EQ(threadCapFor(c.setting, c.cores), c.cap);
        }
    }

    // The cap bounds both the parts run at once and the threads parallelParts
    // starts; on one thread the caller does every part and no thread starts.
    TEST(ThreadCap, BoundsTheThreadsStarted)
    {
        for (int cap : { 1, 2, 3 }) {
            SCOPED_TRACE(cap);
            ThreadCapSetting setting(cap);
            EXPECT_EQ(threadCap(), cap);
            EXPECT_EQ(partsForCost(1e9, 1, 100), cap);
            const std::uint64_t before = threadsStarted();
            std::vector<std::atomic<int>> runs(8);
            std::atomic<bool> onCaller { true };
            const std::thread::id caller = std::this_thread::get_id();
            parallelParts(8, [&](int p) {
                runs[std::size_t(p)]++;
                if (std::this_thread::get_id() != caller)
                    onCaller = false;
            });
            EXPECT_EQ(threadsStarted() - before, std::uint64_t(cap - 1));
            if (cap == 1) {
                EXPECT_TRUE(onCaller.load());
            }
            for (auto& r : runs)
                EXPECT_EQ(r.load(), 1);
        }
    }

    // Parts that shape a result are counted by size alone, whatever the cap.
    TEST(ThreadCap, PartsForSizeIgnoreTheCap)
    {
        ThreadCapSetting setting(1);
        EXPECT_EQ(partsForSize(10.0, 4.0, 16), 2);
        EXPECT_EQ(partsForSize(1e9, 1.0, 16), 16);
        EXPECT_EQ(partsForSize(0.0, 4.0, 16), 1);
        EXPECT_EQ(partsForSize(100.0, 4.0, 0), 1);
        EXPECT_EQ(partsForCost(1e9, 1.0, 16), 1);
    }

    // Every part runs exactly once whatever number of threads could be started:
    // none, one, or as many as wanted.
    TEST(ParallelParts, EveryPartRunsOnceWhateverThreadsStart)
    {
        for (int allowed : { -1, 0, 1, 3 }) {
            SCOPED_TRACE(allowed);
            ThreadStartLimit limit(allowed);
            std::vector<std::atomic<int>> runs(37);
            parallelParts(37, [&](int p) { runs[std::size_t(p)]++; });
            for (auto& r : runs)
                EXPECT_EQ(r.load(), 1);
        }
    }

    TEST(ParallelRows, BandsCoverTheRowsWithoutOverlap)
    {
        for (int parts : { 1, 2, 7, 100 }) {
            SCOPED_TRACE(parts);
            std::vector<std::atomic<int>> hits(13);
            parallelRows(13, parts, [&](int first, int end) {
                for (int y = first; y < end; ++y)
                    hits[std::size_t(y)]++;
            });
            for (auto& h : hits)
                EXPECT_EQ(h.load(), 1);
        }
    }

    // The first failing part's exception reaches the caller, after the helpers
    // stopped, also when the second thread could not be started.
    TEST(ParallelParts, FirstExceptionReachesTheCaller)
    {
        for (int allowed : { -1, 1 }) {
            SCOPED_TRACE(allowed);
            ThreadStartLimit limit(allowed);
            std::atomic<int> running { 0 };
            try {
                parallelParts(8, [&](int p) {
                    // Counts the part as running until it returns or throws.
                    running++;
                    struct Running {
                        std::atomic<int>& count;
                        ~Running() { count--; }
                    } scope { running };
                    if (p >= 2)
                        throw std::runtime_error("part " + std::to_string(p));
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                });
                FAIL() << "no exception";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "part 2");
                EXPECT_EQ(running.load(), 0) << "rethrown while parts still ran";
            }
        }
    }

    TEST(StartThread, TestHookRefusesAfterTheAllowedStarts)
    {
        ThreadStartLimit limit(1);
        std::thread first = startThread([] {});
        first.join();
        EXPECT_THROW(startThread([] {}), std::system_error);
    }

    TEST(BoundedQueue, HandsItemsOverInOrderAndEndsOnClose)
    {
        BoundedQueue<int> queue(2);
        std::vector<int> received;
        std::thread consumer([&] {
            while (auto item = queue.pop())
                received.push_back(*item);
        });
        for (int i = 0; i < 100; ++i)
            ASSERT_TRUE(queue.push(i));
        queue.close();
        consumer.join();
        ASSERT_EQ(received.size(), 100u);
        for (int i = 0; i < 100; ++i)
            EXPECT_EQ(received[std::size_t(i)], i);
        EXPECT_FALSE(queue.push(1));
    }

    TEST(MemoryBudget, RefusesWhatTheLimitCannotHold)
    {
        EXPECT_GT(availableMemoryBytes(), 0u);
        setMemoryLimitForTesting(1000);
        EXPECT_NO_THROW(requireMemory(1000, "test buffer"));
        try {
            requireMemory(1001, "test buffer");
            ADD_FAILURE() << "no exception";
        } catch (const EOutOfResources& e) {
            EXPECT_STREQ(e.what(), kOutOfSystemResources);
            EXPECT_NE(e.detail().find("1001 bytes"), std::string::npos) << e.detail();
        }
        setMemoryLimitForTesting(0);
        EXPECT_NO_THROW(requireMemory(1001, "test buffer"));
    }

} // namespace
} // namespace quill
