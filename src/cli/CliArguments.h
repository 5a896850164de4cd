// The command line of quillmere-cli, parsed into a plan before anything runs.
#pragma once

#include "codecs/SaveFormats.h"

#include <string>
#include <vector>

namespace quill::cli {

// The text --help prints and a usage error follows.
extern const char* const kUsage;

struct Step {
    enum Kind { Zoom, Width, Height, KeepRatio, Cut, Rotate, Undo, Redo };
    Kind kind = Zoom;
    // Zoom: {position}; Width, Height: {value}; KeepRatio: {0 or 1};
    // Cut: {left, top, width, height} in shown-picture pixels.
    std::vector<int> numbers;
    std::string text; // Rotate: the angle text as typed
};

struct Plan {
    enum Command { Help, Info, Convert };
    Command command = Help;
    std::string input;
    std::string output;
    SaveFormat format = SaveFormat::Jpeg;
    std::vector<Step> steps;
};

// Parses argv[1..]. Throws UsageError with a one-line reason on anything
// malformed: an unknown command, a missing or extra argument, an output
// extension other than .jpg/.jpeg/.gif/.png/.bmp (any letter case), an unknown
// step, a number that is not a whole 32-bit number or is out of its range.
struct UsageError {
    std::string reason;
};
Plan parseArguments(const std::vector<std::string>& args);

} // namespace quill::cli
