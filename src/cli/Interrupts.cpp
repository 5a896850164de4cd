/*
 * Counts Ctrl+C presses and notes SIGTERM in one static Interrupts that the handlers update and
 * processInterrupts hands out; interruptedStatus maps it to an exit status.
 */
#include "Interrupts.h"

#include <csignal>

namespace quill::cli {

namespace {
    Interrupts counts;

    void onInterrupt(int)
    {
        // fetch_add returns the earlier count; from the second press on, SIGINT falls back to its
        // default action, so the next press ends the process.
        if (counts.presses.fetch_add(1) + 1 >= 2) {
            struct sigaction dflt { };
            dflt.sa_handler = SIG_DFL;
            ::sigaction(SIGINT, &dflt, nullptr);
        }
    }

    void onTerminate(int) { counts.terminated.store(true); }
}

Interrupts& processInterrupts() { return counts; }

void installInterruptHandlers()
{
    struct sigaction interrupt { };
    interrupt.sa_handler = onInterrupt;
    interrupt.sa_flags = SA_RESTART;
    sigemptyset(&interrupt.sa_mask);
    struct sigaction terminate = interrupt;
    terminate.sa_handler = onTerminate;
    ::sigaction(SIGINT, &interrupt, nullptr);
    ::sigaction(SIGTERM, &terminate, nullptr);
}

int interruptedStatus(const Interrupts& interrupts)
{
    return interrupts.terminated.load() ? 143 : interrupts.presses.load() > 0 ? 130 : 0;
}

} // namespace quill::cli
