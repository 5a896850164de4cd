#include "ErrorHandling.h"

#include <cstdio>
#include <exception>
#include <new>

namespace quill {

namespace {

ExceptionReporter& reporter()
{
    static ExceptionReporter instance;
    return instance;
}

} // namespace

std::string errorBoxText(std::string_view message)
{
    std::string text(message);
    // Compared as an unsigned code, so a UTF-8 letter at the end counts as above '.'.
    if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.'))
        text += '.';
    return text;
}

std::string currentExceptionMessage()
{
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return "Out of memory";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

ExceptionReporter setExceptionReporter(ExceptionReporter newReporter)
{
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
