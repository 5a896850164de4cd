// quillmere-cli batch: many files converted as `convert` converts one, several
// at once, each by its own document on its own thread.
//
// Before anything is written every file gets its output name and format, and
// these fail the file at once: no format to write (--format not given and the
// input is no JPEG, PNG, GIF or BMP), an output that is an input of the batch
// (the same file, by device and inode), an output that an earlier file of the
// batch already writes. When a file's turn comes an existing output is skipped
// unless --overwrite.
//
// Memory: every file reserves what its picture's work needs (MemoryGate.h)
// before opening it and before each step that allocates pixels (cut, rotate,
// save), from the sizes known at that point: the file's size, the picture's
// size read from its header (PNG, GIF, BMP, ICO, which decode as they open)
// or known once open, and the size shown. The budget is the memory available
// when the batch starts (availableMemoryBytes). A file that cannot fit beside
// the running ones waits for them; one whose estimate exceeds the whole budget
// runs alone. The allocations themselves have the last word (MemoryBudget.h):
// a file whose allocation fails for want of memory while others run is tried
// again alone, and only then fails with "Out of system resources."
//
// Interruption: the first Ctrl+C stops starting files, and the running ones
// finish; a second one, or SIGTERM, cancels them at their next step or block
// of output written. A cancelled save leaves nothing behind (SafeFile.h).
#pragma once

#include "CliArguments.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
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
    const std::atomic<int>* interrupts = nullptr;
    const std::atomic<bool>* terminated = nullptr;
};

struct BatchOutcome {
    int converted = 0;
    int failed = 0;
    int skipped = 0;
    int notConverted = 0; // not started or cancelled after an interruption
    int exitStatus = 0; // 0, 1, 130 after Ctrl+C, 143 after SIGTERM
    std::uint64_t peakHeldBytes = 0; // the most memory reserved at once
    int peakRunning = 0; // the most files holding memory at once
};

// Runs the batch of plan over files (the FILE arguments or the names read
// from stdin). Throws UsageError for --quality when a file's output would not
// be JPEG.
BatchOutcome runBatch(const Plan& plan, const std::vector<std::string>& files, const BatchSettings& settings);

// The command: the names from stdin for "-", the signal handlers, reports on
// stderr (a terminal or not). Returns the exit status.
int runBatchCommand(const Plan& plan);

// File names one a line (a final line without its newline too) or separated
// by NUL bytes; empty names are left out.
std::vector<std::string> splitFileNames(const std::string& text, bool nulSeparated);

} // namespace quill::cli
