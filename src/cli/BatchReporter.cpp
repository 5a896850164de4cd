/*
 * Prints a batch's results to one stream, from many threads, under one mutex. Each finished file
 * adds to the counts and may print a line, notes print the same way, and a periodic tick redraws
 * the progress line. finish prints the summary and makes every later call silent. On a terminal
 * one progress line is redrawn below the printed lines; otherwise only per-file lines appear.
 */
#include "BatchReporter.h"

namespace quill::cli {

namespace {
    std::string clock(long long seconds)
    {
        char text[32];
        if (seconds >= 3600)
            std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
        else
            std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
        return text;
    }
}

BatchReporter::BatchReporter(std::FILE* out, bool terminal)
    : out_(out)
    , terminal_(terminal)
    , line_(out)
    , start_(std::chrono::steady_clock::now())
{
}

void BatchReporter::filesKnown(std::size_t count, bool all)
{
    std::lock_guard lock(mutex_);
    known_ = count;
    allKnown_ = all;
}

void BatchReporter::fileDone(FileResult result, const FileJob& job, const std::string& message)
{
    std::lock_guard lock(mutex_);
    // After finish the summary is out, and a worker left behind prints nothing more.
    if (finished_)
        return;
    std::string text;
    switch (result) {
    case FileResult::Converted:
        ++counts_.converted;
        // On a terminal the progress line already counts successes, so only failures and skips get
        // a line.
        if (!terminal_)
            text = "OK " + job.input + " -> " + job.output;
        break;
    case FileResult::Failed:
        ++counts_.failed;
        text = "FAIL " + job.input + ": " + message;
        break;
    case FileResult::Skipped:
        ++counts_.skipped;
        text = "SKIP " + job.input + ": " + message;
        break;
    case FileResult::NotConverted:
        ++counts_.notConverted;
        break;
    }
    if (!text.empty()) {
        // Clears the progress line first so the text lands above it; draw() then puts the line
        // back below.
        line_.clear();
        std::fprintf(out_, "%s\n", text.c_str());
        std::fflush(out_);
    }
    draw();
}

void BatchReporter::say(const std::string& text)
{
    std::lock_guard lock(mutex_);
    if (finished_)
        return;
    line_.clear();
    std::fprintf(out_, "%s\n", text.c_str());
    std::fflush(out_);
    draw();
}

void BatchReporter::tick(bool stopping)
{
    std::lock_guard lock(mutex_);
    if (finished_)
        return;
    // Sets the stopping notice shown by draw and refreshes the elapsed time.
    stopping_ = stopping;
    draw();
}

BatchCounts BatchReporter::finish(bool interrupted)
{
    std::lock_guard lock(mutex_);
    line_.clear();
    finished_ = true;
    BatchCounts counts = counts_;
    // Every file not ended counts as not converted, whatever NotConverted results arrived: 10
    // known, 4 converted and 1 failed gives 5. With streamed names, only the names taken so far
    // are known.
    counts.notConverted = int(known_) - counts.converted - counts.failed - counts.skipped;
    if (interrupted)
        std::fprintf(out_, "quillmere-cli: interrupted; %d not converted\n", counts.notConverted);
    std::fprintf(out_, "%d converted, %d failed, %d skipped\n", counts.converted, counts.failed, counts.skipped);
    std::fflush(out_);
    return counts;
}

void BatchReporter::draw()
{
    if (!terminal_)
        return;
    const long long elapsed
        = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_).count();
    const std::size_t done = std::size_t(counts_.converted + counts_.failed + counts_.skipped);
    std::string text = std::to_string(done) + (allKnown_ ? " of " + std::to_string(known_) : std::string()) + " done, "
        + std::to_string(counts_.failed) + " failed, " + clock(elapsed) + " elapsed";
    if (stopping_)
        text += ", stopping after the running files (Ctrl+C again cancels them)";
    else if (allKnown_ && done > 0 && done < known_)
        text += ", about "
            + clock((elapsed * static_cast<long long>(known_ - done) + static_cast<long long>(done) / 2)
                / static_cast<long long>(done))
            + " left";
    line_.draw(text);
}

} // namespace quill::cli
