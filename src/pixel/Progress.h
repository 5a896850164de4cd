// How long work tells how far it has come, and how it is asked to stop.
//
// A Progress is a sink shared by the work and whoever watches it. The work is
// made of stages (decoding, resampling, encoding, turning), each a count of
// units, rows as a rule: a stage begins with its total and advances as bands of
// rows are done, from any of the threads that work on it. The watcher reads the
// counts from its own thread and may ask for a stop; the work then throws
// WorkCancelled at its next report, which unwinds it like any failure (every
// buffer freed, a file being written removed).
//
// The work does not take the sink as an argument: the thread that runs it holds
// it (ProgressScope), and the thread helpers of Parallel.h hand it on to the
// threads they start. The row loops report through progressStage and
// progressAdvance, which cost one thread-local read when nobody watches. They
// report per band of rows, never per pixel.
#pragma once

#include <atomic>
#include <cstdint>

namespace quill {

// Thrown by work that was asked to stop. Not a failure: no message goes with it,
// and it derives from no std::exception, so no handler reports it as an error.
struct WorkCancelled { };

class Progress {
public:
    Progress() = default;
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    virtual ~Progress() = default;

    // A new stage of `total` units, none done yet.
    void beginStage(std::int64_t total);
    // `units` more of the stage are done. Any thread. Throws WorkCancelled once
    // a stop was asked.
    void advance(std::int64_t units);
    // The same count without looking at the stop: for reports from inside a
    // library's callback, through which nothing may be thrown. The work looks
    // at the stop (checkCancelled) once it is out of the library.
    void count(std::int64_t units);
    // Throws WorkCancelled once a stop was asked; for work between its reports.
    void checkCancelled() const
    {
        if (cancelRequested())
            throw WorkCancelled {};
    }

    // Asks the work to stop at its next report. Any thread.
    void cancel() { cancelled_.store(true, std::memory_order_relaxed); }
    bool cancelRequested() const { return cancelled_.load(std::memory_order_relaxed); }

    // What a watcher reads, from any thread: stages begun so far (0 before the
    // first), the current stage's total, and how much of it is done (never
    // above the total).
    int stages() const { return stages_.load(std::memory_order_relaxed); }
    std::int64_t total() const { return total_.load(std::memory_order_relaxed); }
    std::int64_t done() const { return done_.load(std::memory_order_relaxed); }

protected:
    // Called on the working thread after each beginStage and advance, before
    // the stop is checked. Several work threads may call it at once.
    virtual void reported() { }

private:
    std::atomic<int> stages_ { 0 };
    std::atomic<std::int64_t> total_ { 0 };
    std::atomic<std::int64_t> done_ { 0 };
    std::atomic<bool> cancelled_ { false };
};

// The sink of the work running on this thread; nullptr when nobody watches.
Progress* currentProgress() noexcept;

// Makes `progress` this thread's sink for its lifetime, then puts the one
// before it back.
class ProgressScope {
public:
    explicit ProgressScope(Progress* progress) noexcept;
    ~ProgressScope();
    ProgressScope(const ProgressScope&) = delete;
    ProgressScope& operator=(const ProgressScope&) = delete;

private:
    Progress* previous_;
};

// Rows a loop does between two reports: a few milliseconds of work on a row of
// a big picture, and few enough reports to cost nothing.
inline constexpr int kRowsPerReport = 64;

// The row loops' reports to this thread's sink, if any.
inline void progressStage(std::int64_t total)
{
    if (Progress* progress = currentProgress())
        progress->beginStage(total);
}

inline void progressAdvance(std::int64_t units)
{
    if (Progress* progress = currentProgress())
        progress->advance(units);
}

// Runs band(first, end) over [first, end) in bands of rowsPerReport rows,
// reporting each band done. Without a sink the rows go in one band, so that a
// caller that keeps state across rows loses nothing.
template <typename Band> void reportedBands(int first, int end, int rowsPerReport, const Band& band)
{
    Progress* progress = currentProgress();
    if (!progress) {
        band(first, end);
        return;
    }
    for (int y = first; y < end;) {
        const int next = end - y > rowsPerReport ? y + rowsPerReport : end;
        band(y, next);
        progress->advance(next - y);
        y = next;
    }
}

// Counts the rows of one loop on one thread and reports them in bands of
// kRowsPerReport; flush() reports the rest once the loop is over.
class RowReport {
public:
    RowReport() noexcept
        : progress_(currentProgress())
    {
    }
    void row()
    {
        if (progress_ && ++pending_ == kRowsPerReport)
            flush();
    }
    void flush()
    {
        if (progress_ && pending_ > 0) {
            const int rows = pending_;
            pending_ = 0;
            progress_->advance(rows);
        }
    }

private:
    Progress* progress_;
    int pending_ = 0;
};

} // namespace quill
