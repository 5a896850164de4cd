// The command line's one line of progress on a terminal, for `convert` and
// `batch` alike: each text written over the last from the line's start, and
// wiped before anything else is printed and when the work ends.
#pragma once

#include "document/DocumentHost.h"

#include <cstdio>
#include <string>

namespace quill::cli {

class ProgressLine {
public:
    explicit ProgressLine(std::FILE* out)
        : out_(out)
    {
    }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // The text for a step at the counts of progress: "Saving big.png... 42%".
    static std::string text(const WorkLabel& label, const Progress& progress);
    // Writes the text over the line shown (if any); spaces cover what a longer
    // text before left at the end.
    void draw(const std::string& text);
    // Wipes the line, if one was drawn, and leaves the cursor at its start.
    void clear();

private:
    std::FILE* out_;
    std::size_t shown_ = 0; // characters on the line now
};

} // namespace quill::cli
