// The command line of quillmere-cli, parsed into a plan before anything runs.
#pragma once

#include "codecs/SaveFormats.h"

#include <string>
#include <vector>

namespace quill::cli {

// The text --help prints and a usage error follows, its formats those of the
// format tables.
const std::string& usageText();

// "--quality is for JPEG outputs only": the formats that take a quality.
std::string qualityFormatsOnly();

// ".jpg, .jpeg, .gif, .png or .bmp": every extension that names a format written.
std::string everyExtension();

struct Step {
    enum Kind { Zoom, Width, Height, KeepRatio, Cut, Rotate, Undo, Redo };
    Kind kind = Zoom;
    // Zoom: {position}; Width, Height: {value}; KeepRatio: {0 or 1};
    // Cut: {left, top, width, height} in shown-picture pixels.
    std::vector<int> numbers;
    std::string text; // Rotate: the angle text as typed
};

struct Plan {
    enum Command { Help, Info, Convert, Batch };
    Command command = Help;
    std::string input;
    std::string output;
    SaveFormat format = SaveFormat::Jpeg;
    std::vector<Step> steps;

    // convert and batch
    int quality = 0; // --quality, 1..100; 0 when not given (the window's 90)
    bool keepMetadata = false;

    // batch
    std::string outDir;
    bool formatGiven = false; // --format: `format` for every file; else each input's own
    int jobs = 0; // --jobs; 0 when not given (one per core)
    bool overwrite = false;
    int fitWidth = 0; // --fit WxH; 0 when not given
    int fitHeight = 0;
    bool shrinkOnly = false;
    std::vector<std::string> files;
    bool filesFromStdin = false; // FILE is "-"
    bool nulSeparated = false; // -0
};

// Parses argv[1..]. Throws UsageError with a one-line reason on anything
// malformed: an unknown command, a missing or extra argument, an output
// extension that names no format written (SaveFormats.h; any letter case), an
// unknown step or option, a number that is not a whole 32-bit number or is out
// of its range, --quality for an output whose format takes none.
struct UsageError {
    std::string reason;
};
Plan parseArguments(const std::vector<std::string>& args);

} // namespace quill::cli
