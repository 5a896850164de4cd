/*
 * Runs a batch conversion. Worker threads take file names one at a time from a shared
 * FileNameSource, plan each through a BatchPlanner under a lock, reserve memory from a MemoryGate
 * before and during the conversion, and report each result to a BatchReporter. All this state sits
 * in one Run, and each worker's lambda keeps a shared_ptr to it, so it lives as long as the last
 * worker. The calling thread waits for the workers, redraws progress, and after a cancel leaves
 * behind any worker still running after kAbandonAfter. After the wait, a recorded usage error is
 * rethrown; otherwise the summary's counts and the exit status are returned.
 */
#include "Batch.h"

#include "BatchPlan.h"
#include "BatchReporter.h"
#include "Conversion.h"
#include "Interrupts.h"
#include "MemoryEstimates.h"
#include "MemoryGate.h"
#include "ScriptHost.h"

#include "codecs/DecodeLimits.h"
#include "document/ErrorText.h"
#include "pixel/Errors.h"
#include "pixel/MemoryBudget.h"
#include "pixel/Parallel.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <unistd.h>

namespace quill::cli {

namespace fs = std::filesystem;

namespace {

    constexpr int kExitFailure = 1;

    // A file's work needs more memory than the gate gives now: it gives back
    // what it holds and queues again for this much.
    struct NeedsMore {
        // Never more than the gate's budget, since capped() produces it.
        std::uint64_t bytes;
    };

    // What the workers share. Held by each worker as well as by the batch, so a
    // worker left behind (blocked in the kernel) never outlives it.
    struct Run {
        Run(const Plan& p, const BatchSettings& s, std::shared_ptr<FileNameSource> n,
            const std::vector<std::string>& known, std::uint64_t budget)
            : plan(p)
            , settings(s)
            , names(std::move(n))
            , planner(plan, known)
            , gate(budget)
            , reporter(s.report, s.terminal)
        {
        }

        // True after the first Ctrl+C, during a cancel, or once the name list ended on an error.
        // Workers then take no new name, and a file still waiting in the gate's admit is not
        // started.
        bool stopStarting() const
        {
            return (settings.interrupts && settings.interrupts->load() >= 1) || cancelling() || listEnded.load();
        }
        // A second Ctrl+C or SIGTERM. Running conversions hear it through
        // FileWatch::stopRequested. Either pointer may be null, and then that source never
        // cancels.
        bool cancelling() const
        {
            return (settings.interrupts && settings.interrupts->load() >= 2)
                || (settings.terminated && settings.terminated->load());
        }

        const Plan plan;
        const BatchSettings settings;
        const std::shared_ptr<FileNameSource> names;
        bool namesKnown = false; // every name is known from the start

        std::mutex planMutex;
        BatchPlanner planner;
        std::size_t taken = 0; // names taken so far (under planMutex)

        MemoryGate gate;
        BatchReporter reporter;

        std::mutex mutex;
        std::condition_variable finished;
        // Counts workers started and not yet ended. It changes only under mutex, and the wait loop
        // in runWorkers sleeps on finished until it reaches zero.
        int running = 0;
        std::optional<UsageError> usage; // a name that is no name: ends the batch
        // The read error of a streamed name list. It is printed after the summary and makes the
        // exit status 1.
        std::optional<std::string> listError;
        std::atomic<bool> listEnded { false }; // by a usage or read error
    };

    // An estimate is generous: one beyond the budget only runs alone, and the
    // allocations themselves decide whether the picture fits.
    std::uint64_t capped(const MemoryGate& gate, long double bytes)
    {
        // Example: with a 4 GiB budget, an estimate of 6 GiB becomes 4 GiB, which can fit only
        // when nothing else holds memory.
        return std::min(saturatedBytes(bytes), gate.budget());
    }

    // What a batch file's conversion hears: the gate for its memory, the
    // batch's stop, the reporter for its notes.
    class FileWatch : public ConversionWatch {
    public:
        FileWatch(Run& run, Reservation& reservation, const std::string& input)
            : run_(run)
            , reservation_(reservation)
            , input_(input)
        {
        }
        // Called before each allocating step with that step's estimate. A reservation that is
        // already large enough is kept. Otherwise it grows in place if the gate has room; if not,
        // NeedsMore unwinds the conversion so convertOne can release everything and wait for the
        // larger amount.
        void needs(long double bytes) override
        {
            const std::uint64_t asked = capped(run_.gate, bytes);
            if (asked > reservation_.bytes() && !run_.gate.grow(reservation_.holding(), asked))
                throw NeedsMore { asked };
        }
        // Notes go through the reporter, so they print above the progress line and stop once the
        // summary is out.
        void note(const std::string& text) override { run_.reporter.say("note: " + input_ + ": " + text); }
        // Only a cancel stops a running file; after the first Ctrl+C it finishes.
        bool stopRequested() const override { return run_.cancelling(); }

    private:
        Run& run_;
        Reservation& reservation_;
        const std::string& input_;
    };

    // Returns the file's result and leaves any text to print in message. Each pass of the loop
    // takes a fresh Reservation that is released when the pass ends, so a retry never waits while
    // holding memory.
    FileResult convertOne(Run& run, const FileJob& job, std::string& message)
    {
        // A planning failure fails the file before any memory is asked for.
        if (!job.failure.empty()) {
            message = job.failure;
            return FileResult::Failed;
        }
        ConversionRequest request = ConversionRequest::fromPlan(run.plan, job.input, job.output, job.format);
        request.replaceExisting = run.plan.overwrite;
        std::error_code ec;
        // The first reservation covers only reading, estimated from the file's size; later steps
        // ask for more through FileWatch::needs. If the size cannot be read, the fixed work
        // overhead is asked for instead.
        std::uint64_t known = capped(run.gate, MemoryEstimates(fs::file_size(job.input, ec), nullptr).reading());
        if (ec)
            known = capped(run.gate, kWorkOverheadBytes);
        bool alone = false;
        for (;;) {
            Reservation reservation(run.gate);
            try {
                // Waits until the gate can give this much or stopStarting turns true; a file not
                // admitted when the batch stops counts as not converted. Running alone asks for
                // the whole budget, so nothing else can hold memory beside it.
                if (!run.gate.admit(reservation.holding(), alone ? run.gate.budget() : known,
                        [&run] { return run.stopStarting(); }))
                    return FileResult::NotConverted;
                FileWatch watch(run, reservation, job.input);
                if (convertFile(request, watch) == ConversionResult::Skipped) {
                    message = existsMessage(job.output);
                    return FileResult::Skipped;
                }
                return FileResult::Converted;
            } catch (const NeedsMore& more) {
                // The next pass waits for the amount the failed step wanted and then converts the
                // file again from its start. For example, after 100 MB held for reading, a decode
                // asking 900 MB waits until 900 MB are free.
                known = more.bytes;
            } catch (const WorkCancelled&) {
                // Thrown when a cancel reaches the running conversion; the file is counted with
                // those never started.
                return FileResult::NotConverted;
            } catch (const EOutOfResources& error) {
                // Others may have held what this file lacked: once more, alone.
                if (alone || run.gate.holdersNow() <= 1) {
                    message = errorBoxText(error.what());
                    return FileResult::Failed;
                }
                alone = true;
            } catch (const UsageError& error) {
                message = error.reason;
                return FileResult::Failed;
            } catch (const MessageFailure& failure) {
                message = failure.text;
                return FileResult::Failed;
            } catch (...) {
                message = errorBoxText(currentExceptionMessage());
                return FileResult::Failed;
            }
        }
    }

    // One worker's loop: take a name, plan it, convert it and report it, until stopStarting turns
    // true or the names run out.
    void work(Run& run)
    {
        // This worker computes: a file's helpers take only the slots left.
        ComputeSlot slot;
        for (;;) {
            if (run.stopStarting())
                return;
            std::optional<std::string> name;
            try {
                // The stop predicate lets a worker waiting on a silent stdin return when the batch
                // stops.
                name = run.names->next([&run] { return run.stopStarting(); });
            } catch (const UsageError& error) {
                // A usage error ends the list for every worker, and runWorkers rethrows it once
                // the wait is over.
                std::lock_guard lock(run.mutex);
                run.usage = error;
                run.listEnded = true;
                return;
            } catch (const NameListError& error) {
                std::lock_guard lock(run.mutex);
                run.listError = error.reason;
                run.listEnded = true;
                return;
            }
            FileJob job;
            {
                // The planner's maps and the taken count are shared by all workers, so planning
                // and counting happen under one lock.
                std::lock_guard lock(run.planMutex);
                if (!name) {
                    // With streamed names the total becomes final only here. It is not marked
                    // final after a stop, because unread names may remain.
                    if (!run.namesKnown && !run.stopStarting())
                        run.reporter.filesKnown(run.taken, true);
                    return;
                }
                job = run.planner.plan(*name);
                ++run.taken;
                // Until the list ends, the progress line shows the count so far with no total.
                if (!run.namesKnown)
                    run.reporter.filesKnown(run.taken, false);
            }
            // For streamed names, --quality is checked here for each file and fails just that
            // file; given names were all checked in runBatch before the batch started.
            if (run.plan.quality && job.failure.empty())
                job.failure = qualityMismatch(job);
            std::string message;
            const FileResult result = convertOne(run, job, message);
            run.reporter.fileDone(result, job, message);
        }
    }

    // Makes the output folder, picks the worker count and memory budget, builds the shared Run,
    // starts the workers, waits for them, and turns the reporter's counts into a BatchOutcome.
    BatchOutcome runWorkers(const Plan& plan, std::shared_ptr<FileNameSource> names,
        const std::vector<std::string>& known, bool namesKnown, const BatchSettings& settings)
    {
        BatchOutcome outcome;
        std::error_code ec;
        fs::create_directories(plan.outDir, ec);
        // Without the folder nothing is started, and every known name counts as failed. With
        // streamed names none is known, so the count is 0 but the status is still 1.
        if (ec || !fs::is_directory(plan.outDir)) {
            const std::string reason = ec ? ec.message() : "not a folder";
            std::fprintf(
                settings.report, "quillmere-cli: cannot make the folder %s: %s\n", plan.outDir.c_str(), reason.c_str());
            std::fprintf(settings.report, "0 converted, %zu failed, 0 skipped\n", known.size());
            outcome.failed = int(known.size());
            outcome.exitStatus = kExitFailure;
            return outcome;
        }

        bool lowered = false;
        // hardware_concurrency may return 0; batchWorkers then counts one core.
        int wanted = batchWorkers(plan.jobs, std::thread::hardware_concurrency(), lowered);
        if (lowered)
            std::fprintf(settings.report, "quillmere-cli: note: --jobs %d lowered to %d (at most %d at once here)\n",
                plan.jobs, wanted, wanted);
        // No more workers than known files, but at least one. With 8 wanted, 3 files start 3
        // workers; 0 files start 1, which finds no name and ends.
        if (namesKnown)
            wanted = int(std::min<std::size_t>(std::size_t(wanted), std::max<std::size_t>(known.size(), 1)));

        // The budget is fixed here, once; memory that other processes free or take later does not
        // change it.
        const std::uint64_t budget = settings.memoryBudgetBytes ? settings.memoryBudgetBytes : availableMemoryBytes();
        // Shared so each worker's lambda holds it: a worker left behind after detach still finds
        // the Run alive.
        auto run = std::make_shared<Run>(plan, settings, std::move(names), known, budget);
        run->namesKnown = namesKnown;
        if (namesKnown)
            run->reporter.filesKnown(known.size(), true);

        std::vector<std::thread> workers;
        for (int i = 0; i < wanted; ++i) {
            try {
                {
                    std::lock_guard lock(run->mutex);
                    ++run->running;
                }
                workers.push_back(startThread([run] {
                    work(*run);
                    std::lock_guard lock(run->mutex);
                    --run->running;
                    run->finished.notify_all();
                }));
            } catch (const std::system_error&) {
                std::lock_guard lock(run->mutex);
                --run->running;
                break;
            }
        }
        outcome.workers = int(workers.size());
        // With no thread started, the caller does the work itself, with no progress ticks and no
        // abandoning.
        if (workers.empty()) {
            work(*run);
        } else {
            std::unique_lock lock(run->mutex);
            std::optional<std::chrono::steady_clock::time_point> stopAsked;
            while (run->running > 0) {
                // Wakes when a worker ends or every 250 ms, which is also the rate of progress
                // redraws.
                run->finished.wait_for(lock, std::chrono::milliseconds(250));
                if (run->running == 0)
                    break;
                // The abandon clock starts at the first cancel seen, not at the first Ctrl+C,
                // because a first Ctrl+C lets running files finish however long they take.
                if (run->cancelling() && !stopAsked)
                    stopAsked = std::chrono::steady_clock::now();
                // Stopped workers end within a band of rows; one that does not
                // is blocked where no stop reaches it, and is left behind.
                if (stopAsked && std::chrono::steady_clock::now() - *stopAsked > kAbandonAfter) {
                    // Workers still running are counted and later detached; the Run stays alive
                    // through their shared_ptrs.
                    outcome.abandoned = run->running;
                    break;
                }
                // The reporter's lock is taken without holding run->mutex, so a worker ending
                // meanwhile can still take run->mutex to decrement running.
                lock.unlock();
                run->reporter.tick(run->stopStarting());
                lock.lock();
            }
        }
        for (std::thread& worker : workers) {
            // Joining a blocked worker would hang, so once any is left behind, none is joined.
            if (outcome.abandoned > 0)
                worker.detach(); // the ended ones too: detaching costs them nothing
            else
                worker.join();
        }

        {
            std::lock_guard lock(run->mutex);
            // Rethrown only after the wait, so the files already running had their chance to
            // finish first.
            if (run->usage)
                throw *run->usage;
        }
        const bool terminated = settings.terminated && settings.terminated->load();
        const bool interrupted = settings.interrupts && settings.interrupts->load() > 0;
        // Prints the interrupted line before the counts; files not finished count as not
        // converted.
        const BatchCounts counts = run->reporter.finish(terminated || interrupted);
        outcome.converted = counts.converted;
        outcome.failed = counts.failed;
        outcome.skipped = counts.skipped;
        outcome.notConverted = counts.notConverted;
        outcome.peakHeldBytes = run->gate.peakHeldBytes();
        outcome.peakRunning = run->gate.peakHolders();
        std::optional<std::string> listError;
        {
            std::lock_guard lock(run->mutex);
            listError = run->listError;
        }
        if (listError)
            std::fprintf(
                settings.report, "quillmere-cli: cannot read the file names from stdin: %s\n", listError->c_str());
        // SIGTERM wins over Ctrl+C, and either wins over failures; 143 and 130 are 128 plus the
        // signal numbers of SIGTERM (15) and SIGINT (2).
        outcome.exitStatus = terminated ? 143 : interrupted ? 130 : outcome.failed > 0 || listError ? kExitFailure : 0;
        return outcome;
    }

} // namespace

// Example: 8 cores allow up to 32 workers if maxBatchJobs is no lower, and --jobs 50 then gives 32
// with lowered set. Zero cores are taken as one. Without --jobs (0 or less), threadCap() is capped
// the same way but never reported as lowered.
int batchWorkers(int asked, unsigned cores, bool& lowered)
{
    const int most = std::min(4 * int(std::max(cores, 1u)), kDecodeLimits.maxBatchJobs);
    lowered = asked > most;
    if (asked <= 0)
        return std::min(threadCap(), most);
    return std::min(asked, most);
}

BatchOutcome runBatch(const Plan& plan, const std::vector<std::string>& files, const BatchSettings& settings)
{
    // With --quality, every given file is checked by a planner of its own before any work starts,
    // and the first mismatch ends the command as a usage error. Files that already fail for
    // another reason are left to fail in the batch.
    if (plan.quality) {
        BatchPlanner planner(plan, files);
        for (const std::string& file : files)
            if (std::string mismatch = qualityMismatch(planner.plan(file)); !mismatch.empty())
                throw UsageError { mismatch };
    }
    return runWorkers(plan, std::make_shared<GivenNames>(files), files, true, settings);
}

BatchOutcome runBatch(const Plan& plan, std::shared_ptr<FileNameSource> names, const BatchSettings& settings)
{
    // No name is known beforehand, so the worker count is not cut to a file count, and progress
    // shows no total until the list ends.
    return runWorkers(plan, std::move(names), {}, false, settings);
}

int runBatchCommand(const Plan& plan)
{
    // Installed before the batch, so every press during it is counted in the atomics the settings
    // point to.
    installInterruptHandlers();
    Interrupts& interrupts = processInterrupts();
    BatchSettings settings;
    settings.report = stderr;
    settings.terminal = ::isatty(STDERR_FILENO) == 1;
    settings.interrupts = &interrupts.presses;
    settings.terminated = &interrupts.terminated;
    const BatchOutcome outcome = plan.filesFromStdin
        ? runBatch(plan, std::make_shared<StreamedNames>(STDIN_FILENO, plan.nulSeparated), settings)
        : runBatch(plan, plan.files, settings);
    if (outcome.abandoned > 0) {
        // A worker blocked in the kernel would hold the process at its exit.
        std::fflush(nullptr);
        // std::_Exit runs no static destructors or atexit handlers, which a detached worker could
        // still be using. It also flushes no streams, so fflush comes first.
        std::_Exit(outcome.exitStatus);
    }
    return outcome.exitStatus;
}

} // namespace quill::cli
