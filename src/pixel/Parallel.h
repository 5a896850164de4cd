// The one way the pixel core and the codecs use more than one thread.
//
// Policy, the same for every caller:
//   - at most threadCap() threads at once, the caller's own among them: the
//     machine's cores, or what QUILL_THREADS says, never more than kMaxThreads;
//   - a thread that cannot be started is no failure: its share is done by the
//     threads that did start, at least by the calling thread;
//   - the first exception a part throws (lowest part index) is rethrown to the
//     caller once every part has stopped; parts not yet begun are skipped;
//   - no result depends on the number of threads: how a job is cut into parts
//     that shape the output (PNG's deflate slices) never depends on threadCap().
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace quill {

inline constexpr int kMaxThreads = 16;

// Threads that work may use at once, at least 1 and at most kMaxThreads. The
// environment variable QUILL_THREADS, when it holds a whole number from 1 up,
// sets it (numbers above kMaxThreads count as kMaxThreads); otherwise it is the
// machine's core count. Read at the first call.
int threadCap();

// The rule threadCap() applies to a QUILL_THREADS value (null when unset) on a
// machine with `cores` cores.
int threadCapFor(const char* setting, unsigned cores);

// Test hook: threadCap() gives `cap` (clamped to 1..kMaxThreads) until the hook
// is reset with 0.
void setThreadCapForTesting(int cap);

// How many parts a job of the given cost is cut into: one per costPerPart
// units, at least 1, at most maxParts; the same on every machine.
int partsForSize(double cost, double costPerPart, std::int64_t maxParts);

// How many parts a job of the given cost is worth running at once:
// partsForSize(), at most threadCap().
int partsForCost(double cost, double costPerPart, std::int64_t maxParts);

// Two-stage pipelines (a producer and a consumer on two threads, as the GIF and
// JPEG writers run) pay for their second thread from this many pixels on.
inline constexpr std::int64_t kMinPipelinePixels = 360 * 360;

// Whether a two-stage pipeline is worth its second thread for a picture of
// `pixels` pixels: at least kMinPipelinePixels and threadCap() above 1.
bool pipelineWorthwhile(std::int64_t pixels);

// Starts fn on a new thread, which reports to the caller's progress sink
// (Progress.h); parallelParts' helpers likewise. Throws std::system_error when no thread can be had
// (and when a test has made starting fail, below).
std::thread startThread(std::function<void()> fn);

// Threads startThread has started in this process so far.
std::uint64_t threadsStarted();

// Test hook: after the next allowedStarts successful starts, every start throws
// std::system_error(EAGAIN) until the hook is reset with a negative count.
void failThreadStartsAfter(int allowedStarts);

// Runs part(i) for every i in [0, parts) on up to threadCap() threads and waits.
// Threads take the next part in order. Exceptions: see the policy above.
void parallelParts(int parts, const std::function<void(int part)>& part);

// Splits [0, rows) into `parts` contiguous bands and runs band(first, end) on
// each through parallelParts.
template <typename Band> void parallelRows(int rows, int parts, const Band& band)
{
    if (rows <= 0)
        return;
    parts = parts < 1 ? 1 : (parts > rows ? rows : parts);
    parallelParts(
        parts, [&](int p) { band(int(std::int64_t(rows) * p / parts), int(std::int64_t(rows) * (p + 1) / parts)); });
}

// A bounded first-in-first-out queue between one producer and one consumer
// thread. push waits while the queue is full, pop while it is empty; close()
// wakes both: pop then returns what is left and afterwards nothing, push
// returns false and drops its item.
template <typename T> class BoundedQueue {
public:
    explicit BoundedQueue(std::size_t capacity)
        : capacity_(capacity < 1 ? 1 : capacity)
    {
    }

    bool push(T item)
    {
        std::unique_lock lock(mutex_);
        notFull_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
        if (closed_)
            return false;
        items_.push_back(std::move(item));
        notEmpty_.notify_one();
        return true;
    }

    std::optional<T> pop()
    {
        std::unique_lock lock(mutex_);
        notEmpty_.wait(lock, [&] { return closed_ || !items_.empty(); });
        if (items_.empty())
            return std::nullopt;
        T item = std::move(items_.front());
        items_.pop_front();
        notFull_.notify_one();
        return item;
    }

    void close()
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        notEmpty_.notify_all();
        notFull_.notify_all();
    }

private:
    std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable notEmpty_, notFull_;
    std::deque<T> items_;
    bool closed_ = false;
};

} // namespace quill
