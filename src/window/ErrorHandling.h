// The application's one error handler: every event handler started from Qt's
// event loop runs through runEventHandler, so no exception ever crosses the loop.
//
// An exception that leaves a handler (quill::Exception, std::exception or
// anything else) is passed, as its final text, to the installed reporter (the
// main window shows it in its error box); the program then goes on. Handlers
// that run nested inside another handler's code (change events raised by a
// program write) are called directly, so their exceptions travel outwards to the
// outermost handler as ordinary C++ exceptions.
#pragma once

#include "document/ErrorText.h"

#include <functional>
#include <string>

namespace quill {

using ExceptionReporter = std::function<void(const std::string& boxText)>;

// Installs the reporter (nullptr: report to stderr). Returns the previous one.
ExceptionReporter setExceptionReporter(ExceptionReporter reporter);

// Runs handler; an exception leaving it goes to the reporter with
// errorBoxText(message). Never throws.
void runEventHandler(const std::function<void()>& handler) noexcept;

} // namespace quill
