// quillmere-cli batch: many files converted as `convert` converts one
// (Conversion.h), several at once, each by its own document on its own worker
// thread. This file holds the runner; planning is BatchPlan.h, the names
// BatchNames.h, the reports BatchReporter.h, the memory MemoryEstimates.h and
// MemoryGate.h.
//
// Workers: --jobs of them (default threadCap()), at most 4 a core and never
// more than the limits table's maxBatchJobs; a larger number is lowered with a
// note. Each worker holds a slot of the process's thread budget (Parallel.h),
// so a file's own helpers take only the cores the other workers leave.
//
// Memory: every file reserves what its picture's work needs before each part
// that allocates (read, decode, cut, rotate, save), from the sizes known at that
// point. The budget is the memory available when the batch starts
// (availableMemoryBytes). A file that cannot fit beside the running ones waits
// for them; one whose estimate exceeds the whole budget runs alone. A file
// whose allocation fails for want of memory while others run is tried again
// alone, and only then fails with "Out of system resources."
//
// Interruption: the first Ctrl+C stops starting files, and the running ones
// finish; a second one, or SIGTERM, stops them within a band of rows of their
// work (their progress sinks ask), leaving nothing behind (SafeFile.h). A
// worker that does not return within kAbandonAfter (blocked in the kernel) is
// left behind: the summary is printed all the same, and the command then ends
// the process.
#pragma once

#include "BatchNames.h"
#include "CliArguments.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace quill::cli {

struct BatchSettings {
    std::FILE* report = stderr;
    // One progress line redrawn in place, failures and skips above it;
    // otherwise one line per file.
    bool terminal = false;
    // 0: availableMemoryBytes() when the batch starts.
    std::uint64_t memoryBudgetBytes = 0;
    // Ctrl+C presses and SIGTERM so far, as the signal handlers count them.
    // They must outlive the batch (a worker left behind may still read them).
    const std::atomic<int>* interrupts = nullptr;
    const std::atomic<bool>* terminated = nullptr;
};

struct BatchOutcome {
    int converted = 0;
    int failed = 0;
    int skipped = 0;
    int notConverted = 0; // not started or stopped after an interruption
    int exitStatus = 0; // 0, 1, 130 after Ctrl+C, 143 after SIGTERM
    std::uint64_t peakHeldBytes = 0; // the most memory reserved at once
    int peakRunning = 0; // the most files holding memory at once
    int workers = 0; // worker threads run
    int abandoned = 0; // workers still blocked when the batch ended
};

// How long stopped workers are waited for before they are left behind.
inline constexpr std::chrono::milliseconds kAbandonAfter { 2000 };

// Runs the batch of plan over the FILE arguments. Throws UsageError for
// --quality when a file's output would take no quality.
BatchOutcome runBatch(const Plan& plan, const std::vector<std::string>& files, const BatchSettings& settings);
// The same over names that come as they are read. Throws UsageError for a name
// longer than PATH_MAX (after the running files end).
BatchOutcome runBatch(const Plan& plan, std::shared_ptr<FileNameSource> names, const BatchSettings& settings);

// The workers a batch runs for --jobs `asked` (0: not given) on `cores`
// cores; `lowered` tells whether a number given was too large.
int batchWorkers(int asked, unsigned cores, bool& lowered);

// The command: names from stdin for "-", the signal handlers, reports on
// stderr (a terminal or not). Returns the exit status.
int runBatchCommand(const Plan& plan);

} // namespace quill::cli
