// The command line of the window program: `quillmere [FILE]`.
//
// Qt's own options (-platform, -style, ...) are not taken: nothing the user
// passes is read by Qt, so a FILE can never be mistaken for one. The platform
// and style come from Qt's environment variables instead (QT_QPA_PLATFORM, ...).
#pragma once

#include <string>
#include <vector>

namespace quill {

// The text --help prints and a usage error follows.
extern const char* const kStartUsage;

// "quillmere VERSION", the line --version prints (without the newline).
std::string startVersionLine();

struct StartArguments {
    enum Action { Run, Help, Version, UsageError };
    Action action = Run;
    // Run: the picture to open once the window is up; empty for none.
    std::string file;
    // Run: the hidden --screenshot-open FILE of the screenshot script, which
    // answers the open dialog instead of skipping it.
    std::string screenshotFile;
    // UsageError: one line naming what is wrong.
    std::string reason;
};

// Reads argv[1..]. --help and --version win wherever they stand (the first of
// them given); "--" ends the options, so a FILE may begin with '-'; "-" alone
// is a FILE. Any other argument beginning with '-' is an unknown option, and a
// second FILE is one too many: both are usage errors.
StartArguments parseStartArguments(const std::vector<std::string>& args);

} // namespace quill
