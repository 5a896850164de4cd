/*
 * Parses the window program's arguments in one pass and decides the action afterwards. The loop
 * sorts each argument into the files, the help or version action, the hidden screenshot file, or
 * the first unknown option. The checks after the loop let --help and --version win over any usage
 * error, and they report an unknown option before too many files.
 */
#include "StartArguments.h"

#ifndef QUILL_VERSION
// Fallback for a build that defines no QUILL_VERSION, so startVersionLine still compiles.
#define QUILL_VERSION "unknown"
#endif

namespace quill {

const char* const kStartUsage = R"(Usage: quillmere [FILE]
Opens the Quillmere window, and FILE in it when one is given, as Open Image would
(BMP, ICO, WMF, EMF, JPEG, PNG or GIF, chosen by the name's extension).

  --help       print this help and exit
  --version    print the version and exit
  --           end of options: a FILE beginning with '-' may follow

Qt's own command-line options are not taken; use Qt's environment variables
(QT_QPA_PLATFORM, QT_SCALE_FACTOR, ...) instead.
)";

std::string startVersionLine() { return std::string("quillmere ") + QUILL_VERSION; }

StartArguments parseStartArguments(const std::vector<std::string>& args)
{
    StartArguments result;
    std::string unknown;
    std::vector<std::string> files;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // An empty argument and a lone "-" count as files, and so does every argument after "--",
        // even "--help".
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            files.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help" || arg == "--version") {
            // Only the first of the two is kept: "--version --help" gives Version.
            if (result.action == StartArguments::Run)
                result.action = arg == "--help" ? StartArguments::Help : StartArguments::Version;
        } else if (arg == "--screenshot-open" && i + 1 < args.size()) {
            result.screenshotFile = args[++i];
        } else if (unknown.empty()) {
            unknown = arg;
        }
    }
    if (result.action != StartArguments::Run)
        return result;
    if (!unknown.empty()) {
        result.action = StartArguments::UsageError;
        result.reason = "unknown option \"" + unknown + "\"";
    } else if (files.size() > 1) {
        result.action = StartArguments::UsageError;
        result.reason = "only one FILE can be opened, not \"" + files[0] + "\" and \"" + files[1] + "\"";
    } else if (!files.empty()) {
        // An empty string given as the only FILE is refused, because an empty file already means
        // that no file is opened.
        if (files[0].empty()) {
            result.action = StartArguments::UsageError;
            result.reason = "FILE is empty";
        } else {
            result.file = files[0];
        }
    }
    return result;
}

} // namespace quill
