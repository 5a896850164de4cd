// Ctrl+C and SIGTERM for the command line: handlers that only count, read by
// the work's stop (Conversion.h) from any thread.
//   convert  the first Ctrl+C or SIGTERM stops the conversion;
//   batch    the first Ctrl+C stops starting files, a second one or SIGTERM
//            stops the running ones.
// After the second Ctrl+C the next one ends the process at once.
#pragma once

#include <atomic>

namespace quill::cli {

struct Interrupts {
    std::atomic<int> presses { 0 }; // Ctrl+C so far
    std::atomic<bool> terminated { false }; // SIGTERM seen
};

// The process's counts, and the handlers that keep them (installed once).
Interrupts& processInterrupts();
void installInterruptHandlers();

// 130 after Ctrl+C, 143 after SIGTERM, 0 without either.
int interruptedStatus(const Interrupts& interrupts);

} // namespace quill::cli
