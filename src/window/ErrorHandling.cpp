/*
 * Routes exceptions from event handlers to one replaceable reporter, or to stderr when none is
 * installed, so they never escape into the event loop.
 */
#include "ErrorHandling.h"

#include <cstdio>

namespace quill {

namespace {

    ExceptionReporter& reporter()
    {
        static ExceptionReporter instance;
        return instance;
    }

} // namespace

ExceptionReporter setExceptionReporter(ExceptionReporter newReporter)
{
    // The previous reporter is moved out before the new one is installed, so the caller gets it
    // back intact.
    ExceptionReporter old = std::move(reporter());
    reporter() = std::move(newReporter);
    return old;
}

void runEventHandler(const std::function<void()>& handler) noexcept
{
    try {
        handler();
    } catch (...) {
        std::string text = errorBoxText(currentExceptionMessage());
        // A reporter that throws falls back to stderr.
        try {
            if (reporter())
                reporter()(text);
            else
                std::fprintf(stderr, "Quillmere: %s\n", text.c_str());
        } catch (...) {
            // A reporter that fails has nowhere left to report to.
            std::fprintf(stderr, "Quillmere: %s\n", text.c_str());
        }
    }
}

} // namespace quill
