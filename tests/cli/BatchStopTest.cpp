// What no batch may do: block on a file that is no regular file, wait for a
// name list to end before starting, hold a list whole, take any --jobs as
// given, or hang on a worker that cannot be stopped.
#include "cli/Batch.h"

#include "codecs/MetadataTestSupport.h"
#include "codecs/PngWriter.h"
#include "codecs/SafeFile.h"
#include "pixel/Parallel.h"
#include "support/Bitmaps.h"
#include "support/BmpBuilder.h"
#include "support/ShellRun.h"
#include "support/ThreadStarts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace quill::test {
namespace {

    namespace fs = std::filesystem;
    using namespace quill::cli;
    using namespace std::chrono_literals;

    // Path of the built command-line binary that the end-to-end tests run through the shell.
    const std::string kCli = QUILL_BINARY_DIR "/quillmere-cli";

    std::string readAll(std::FILE* file)
    {
        std::string text;
        // Rewinds first because the batch has left the file position at the end of what it
        // reported; the file is then read to its end in 4096-byte chunks.
        std::rewind(file);
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
            text.append(buffer, n);
        return text;
    }

    // Waits until done() holds or the deadline passes; says which.
    template <typename Done> bool waitFor(const Done& done, std::chrono::seconds limit)
    {
        // Uses the steady clock so that a change of wall-clock time cannot stretch or cut the
        // wait; done() is polled every 5 ms.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    class BatchStopTest : public ::testing::Test {
    protected:
        // Each test gets a fresh folder, which is removed whole afterwards so that fifos and
        // outputs never carry over into another test.
        void SetUp() override { dir = freshTestFolder("quill-batchstop-"); }
        void TearDown() override { fs::remove_all(dir); }

        ShellRun shell(const std::string& command) const
        {
            // Changes into the test folder first, so the names in the command are relative and
            // match the names in the report lines.
            return runShell("cd " + shellQuote(dir.string()) + " && " + command, dir);
        }

        Plan plan(std::vector<std::string> extra) const
        {
            // The in-process plan mirrors a command line: the caller's arguments follow --out-dir.
            std::vector<std::string> args { "batch", "--out-dir", (dir / "out").string() };
            args.insert(args.end(), extra.begin(), extra.end());
            return parseArguments(args);
        }

        fs::path dir;
    };

    TEST_F(BatchStopTest, AFifoWhoseWriterNeverComesFailsAloneWithConvertsMessage)
    {
        // A fifo named like a PNG. Opening it for reading would wait for a writer, and no writer
        // ever comes here.
        ASSERT_EQ(::mkfifo((dir / "f.png").c_str(), 0600), 0);
        writeBmp(dir / "a.bmp", 8, 6);
        // timeout(1) ends a batch that hangs, so a failure is a failure, not a hang.
        ShellRun convert = shell("timeout 60 " + shellQuote(kCli) + " convert f.png x.jpg");
        // The single convert's error output is the exact message the batch must repeat for this
        // file.
        ASSERT_EQ(convert.status, 1) << convert.err;
        ShellRun batch = shell("timeout 60 " + shellQuote(kCli) + " batch --out-dir out --format jpg f.png a.bmp");
        EXPECT_EQ(batch.status, 1) << batch.err;
        // The fifo fails on its own, with convert's message, while a.bmp beside it still converts
        // and the summary counts both.
        EXPECT_NE(batch.err.find("FAIL f.png: " + convert.err), std::string::npos) << batch.err;
        EXPECT_NE(batch.err.find("OK a.bmp -> out/a.jpg\n"), std::string::npos) << batch.err;
        EXPECT_NE(batch.err.find("1 converted, 1 failed, 0 skipped\n"), std::string::npos) << batch.err;
    }

    TEST_F(BatchStopTest, NamesReadFromAListStillBeingWrittenStartAtOnce)
    {
        writeBmp(dir / "first.bmp", 40, 30);
        writeBmp(dir / "second.bmp", 30, 40);
        int ends[2];
        // ends[0] feeds the batch's name source and ends[1] is written by the test; the batch sees
        // the end of the list only when ends[1] is closed.
        ASSERT_EQ(::pipe(ends), 0);
        std::FILE* report = std::tmpfile();
        BatchSettings settings;
        settings.report = report;
        BatchOutcome outcome;
        // The batch runs on its own thread because runBatch returns only after the list has ended,
        // and the test must write to the pipe meanwhile.
        std::thread batch([&] {
            outcome
                = runBatch(plan({ "--format", "png", "-" }), std::make_shared<StreamedNames>(ends[0], false), settings);
        });
        const std::string first = (dir / "first.bmp").string() + "\n";
        ASSERT_EQ(::write(ends[1], first.data(), first.size()), ssize_t(first.size()));
        // The list is still open: the first file must be converted all the same.
        const bool early = waitFor([&] { return fs::exists(dir / "out" / "first.png"); }, 60s);
        const std::string second = (dir / "second.bmp").string(); // the last name without its newline
        // The final name goes without a newline, so it must still be taken when the pipe closes.
        ASSERT_EQ(::write(ends[1], second.data(), second.size()), ssize_t(second.size()));
        ::close(ends[1]);
        batch.join();
        ::close(ends[0]);
        // Checked only after join, so the thread is always joined, even when the first output
        // never appeared.
        EXPECT_TRUE(early) << "the first file waited for the list to end";
        EXPECT_EQ(outcome.converted, 2);
        EXPECT_EQ(outcome.exitStatus, 0);
        EXPECT_NE(readAll(report).find("2 converted, 0 failed, 0 skipped\n"), std::string::npos);
        std::fclose(report);
    }

    TEST_F(BatchStopTest, ANameLongerThanPathMaxIsAUsageError)
    {
        // Runs once with newline-separated names and once with -0 for NUL-separated ones, each fed
        // 100000 bytes.
        for (const char* separator : { "", "-0" }) {
            SCOPED_TRACE(separator);
            // /dev/zero gives NULs: empty names to -0, one endless name to a line list.
            const std::string list = *separator ? "head -c 100000 /dev/zero" : "head -c 100000 /dev/zero | tr '\\0' a";
            ShellRun r = shell(list + " | timeout 60 " + shellQuote(kCli) + " batch --out-dir out " + separator + " -");
            if (*separator) {
                // Only empty names: nothing to do, and nothing held.
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_NE(r.err.find("0 converted, 0 failed, 0 skipped"), std::string::npos) << r.err;
            } else {
                // Status 2 is a usage error. rfind at position 0 checks that the message begins
                // the error output.
                EXPECT_EQ(r.status, 2) << r.err;
                EXPECT_EQ(r.err.rfind("quillmere-cli: a file name read from stdin is longer than "
                                  + std::to_string(PATH_MAX) + " bytes\n",
                              0),
                    0u)
                    << r.err;
            }
        }
    }

    TEST_F(BatchStopTest, JobsAreLoweredToFourACoreAndTheLimitsTable)
    {
        // asked is the --jobs value, cores the machine's core count, workers the expected result,
        // and lowered whether the user must be told.
        struct Case {
            int asked;
            unsigned cores;
            int workers;
            bool lowered;
        };
        // From the table: 8 asked on 2 cores stays 8; 9 or 1000 on 2 cores give 8 and are lowered;
        // 1000 on 64 cores gives 64 and is lowered; 64 on 64 stays.
        for (Case c : { Case { 1, 1, 1, false }, Case { 8, 2, 8, false }, Case { 9, 2, 8, true },
                 Case { 1000, 2, 8, true }, Case { 1000, 64, 64, true }, Case { 64, 64, 64, false } }) {
            SCOPED_TRACE(std::to_string(c.asked) + " on " + std::to_string(c.cores));
            // Starts opposite to the expected answer, so a batchWorkers that never sets the flag
            // fails the check.
            bool lowered = !c.lowered;
            EXPECT_EQ(batchWorkers(c.asked, c.cores, lowered), c.workers);
            EXPECT_EQ(lowered, c.lowered);
        }
        writeBmp(dir / "a.bmp", 8, 6);
        ShellRun r = shell(shellQuote(kCli) + " batch --out-dir out --jobs 1000 a.bmp");
        EXPECT_EQ(r.status, 0) << r.err;
        // The same lowering reaches the user as a note at the start of the error output, while the
        // batch still succeeds.
        EXPECT_EQ(r.err.rfind("quillmere-cli: note: --jobs 1000 lowered to ", 0), 0u) << r.err;
    }

    // Files that need helpers of their own (resample and encode bands) run by
    // two workers on two allowed threads: never more than two compute at once
    // (a helper may start only once a worker has ended).
    TEST_F(BatchStopTest, WorkersAndTheirFilesHelpersShareOneThreadBudget)
    {
        std::vector<std::string> files;
        for (int i = 0; i < 4; ++i) {
            VectorSink png;
            writePng(smoothPicture(1500, 1200), png);
            files.push_back((dir / ("p" + std::to_string(i) + ".png")).string());
            writeBytes(files.back(), png.bytes());
        }
        std::FILE* report = std::tmpfile();
        BatchSettings settings;
        settings.report = report;
        ThreadCapSetting two(2);
        const std::uint64_t before = threadsStarted();
        // Called before the run so that the peak read afterwards covers only this batch.
        takeComputeSlotsPeak();
        BatchOutcome outcome
            = runBatch(plan({ "--jobs", "2", "--zoom", "30", "--format", "jpg", "-" }), files, settings);
        EXPECT_EQ(outcome.converted, 4) << readAll(report);
        EXPECT_EQ(outcome.workers, 2);
        EXPECT_GE(threadsStarted() - before, 2u);
        EXPECT_EQ(takeComputeSlotsPeak(), 2) << "helpers computed beside the two workers";
        // No compute slot may still be held once runBatch has returned.
        EXPECT_EQ(computeSlotsHeld(), 0);
        std::fclose(report);
    }

    // A name list that blocks where no stop reaches it stands for a worker
    // blocked in the kernel.
    class StuckNames : public FileNameSource {
    public:
        // The first name is handed out once; every later call blocks.
        explicit StuckNames(std::string first)
            : first_(std::move(first))
        {
        }
        // Ignores the stop predicate it is given, so no stop request can wake it; only release()
        // does.
        std::optional<std::string> next(const std::function<bool()>&) override
        {
            std::unique_lock lock(mutex_);
            // std::exchange returns the name and leaves first_ empty, so the next call goes on to
            // block.
            if (!first_.empty())
                return std::exchange(first_, std::string());
            // Set before waiting, so the test can see that the worker has reached the block.
            stuck_ = true;
            // The predicate guards against spurious wake-ups; once released, the list ends with
            // nullopt.
            wake_.wait(lock, [&] { return released_; });
            return std::nullopt;
        }
        bool stuck()
        {
            std::lock_guard lock(mutex_);
            return stuck_;
        }
        void release()
        {
            std::lock_guard lock(mutex_);
            released_ = true;
            wake_.notify_all();
        }

    private:
        std::mutex mutex_;
        std::condition_variable wake_;
        std::string first_;
        bool stuck_ = false;
        bool released_ = false;
    };

    TEST_F(BatchStopTest, SigtermEndsTheBatchWithItsSummaryWhileAWorkerIsStuck)
    {
        writeBmp(dir / "a.bmp", 8, 6);
        auto names = std::make_shared<StuckNames>((dir / "a.bmp").string());
        // The counts outlive the batch: the stuck worker reads them when released.
        static std::atomic<int> presses { 0 };
        static std::atomic<bool> terminated { false };
        // Reset because the static outlives earlier runs of this test in the same process.
        terminated = false;
        std::FILE* report = std::tmpfile();
        BatchSettings settings;
        settings.report = report;
        settings.interrupts = &presses;
        settings.terminated = &terminated;
        // Set by the batch thread once runBatch returns, and polled by the test.
        std::atomic<bool> over { false };
        BatchOutcome outcome;
        std::thread batch([&] {
            outcome = runBatch(plan({ "--jobs", "1", "--format", "png", "-" }), names, settings);
            over = true;
        });
        // Termination is requested only once the worker is blocked in next, so the stop meets a
        // worker it cannot reach.
        ASSERT_TRUE(waitFor([&] { return names->stuck(); }, 60s));
        // Stands in for SIGTERM through the flag the batch watches.
        terminated = true;
        const bool ended = waitFor([&] { return over.load(); }, 60s);
        // Released only after the wait, so runBatch had to return while the worker was still
        // blocked; the release then lets the thread be joined.
        names->release();
        batch.join();
        EXPECT_TRUE(ended);
        // The blocked worker is abandoned, the file it had already taken counts as converted, and
        // 143 is 128 plus SIGTERM's 15.
        EXPECT_EQ(outcome.abandoned, 1);
        EXPECT_EQ(outcome.converted, 1);
        EXPECT_EQ(outcome.exitStatus, 143);
        EXPECT_NE(readAll(report).find("1 converted, 0 failed, 0 skipped\n"), std::string::npos);
        std::fclose(report);
        // Cleared again so that the living static cannot stop a batch run later in the process.
        terminated = false;
    }

} // namespace
} // namespace quill::test
