// What a batch tells on stderr. On a terminal: one progress line (ProgressLine)
// redrawn in place, "N of M done, F failed, 0:12 elapsed, about 0:30 left",
// with failures and skips printed above it. Elsewhere: one line per file,
// "OK FILE -> OUTPUT", "FAIL FILE: message" or "SKIP FILE: message". Always a
// last line "N converted, M failed, K skipped", after "quillmere-cli:
// interrupted; K not converted" when the batch was stopped.
#pragma once

#include "BatchPlan.h"
#include "ProgressLine.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

namespace quill::cli {

enum class FileResult { Converted, Failed, Skipped, NotConverted };

struct BatchCounts {
    int converted = 0;
    int failed = 0;
    int skipped = 0;
    int notConverted = 0;
};

class BatchReporter {
public:
    BatchReporter(std::FILE* out, bool terminal);

    // Files known so far: all of them for names given, those read so far for a
    // streamed list (the total shown only once the list has ended).
    void filesKnown(std::size_t count, bool all);
    void fileDone(FileResult result, const FileJob& job, const std::string& message);
    // A line of its own above the progress line ("note: ...").
    void say(const std::string& line);
    void tick(bool stopping);
    // Wipes the line and prints the summary; every report after it is dropped.
    BatchCounts finish(bool interrupted);

private:
    void draw();

    std::mutex mutex_;
    std::FILE* out_;
    const bool terminal_;
    ProgressLine line_;
    const std::chrono::steady_clock::time_point start_;
    std::size_t known_ = 0;
    bool allKnown_ = false;
    BatchCounts counts_;
    bool stopping_ = false;
    bool finished_ = false;
};

} // namespace quill::cli
