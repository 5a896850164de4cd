// The text a failure is reported with, the same for the window's error box and
// the command line's stderr.
#pragma once

#include <string>
#include <string_view>

namespace quill {

// The text the error box shows: the message, with a full stop added when its
// last character's code is greater than that of '.' ("... (.tif)" stays as it
// is, "... not valid" gets one). An empty message stays empty.
std::string errorBoxText(std::string_view message);

// The message of the exception being handled: what() of a std::exception (a
// quill::Exception's what() is the user's text), "Out of memory" for
// std::bad_alloc, "Unknown error" for anything else. Call only inside a catch.
std::string currentExceptionMessage();

// Call only inside a catch, for a failure to open fileName: rethrows it with
// the file named, `Cannot open "NAME": ` before its text (NAME without the
// folder), unless the text names the file already. A quill::Exception keeps
// its class; running out of memory stays EOutOfResources; a stop
// (WorkCancelled) passes as it is.
[[noreturn]] void rethrowNamingFile(const std::string& fileName);

} // namespace quill
