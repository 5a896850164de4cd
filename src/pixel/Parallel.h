// The one way the pixel core and the codecs use more than one thread.
//
// Policy, the same for every caller:
//   - at most threadCap() threads compute at once in the whole process, whoever
//     starts them: the machine's cores, or what QUILL_THREADS says, never more
//     than kMaxThreads. A thread that computes holds a slot of one
//     process-wide budget (ComputeSlot); parallelParts and the two-stage
//     pipelines take helpers only from the slots left free, so work started
//     side by side (a batch's files) never adds up to more than the cap;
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
// `pixels` pixels: at least kMinPipelinePixels and threadCap() above 1. The
// second thread still needs its slot (ComputeHelpers) before it starts.
bool pipelineWorthwhile(std::int64_t pixels);

// The calling thread's slot of the budget, held for the object's life: a
// thread that computes and is not a helper of parallelParts (a batch's worker,
// the window's work thread) holds one, so that helpers see it. A thread that
// holds one already holds nothing more. A slot is taken even beyond the cap:
// the thread runs anyway, and helpers then find none free.
class ComputeSlot {
public:
    ComputeSlot();
    ~ComputeSlot();
    ComputeSlot(const ComputeSlot&) = delete;
    ComputeSlot& operator=(const ComputeSlot&) = delete;

private:
    bool mine_ = false;
};

// Up to `wanted` helper slots, as many as are free now (none waits), given
// back when the object ends. The calling thread's own slot is taken first
// (ComputeSlot) when it holds none.
class ComputeHelpers {
public:
    explicit ComputeHelpers(int wanted);
    ~ComputeHelpers();
    ComputeHelpers(const ComputeHelpers&) = delete;
    ComputeHelpers& operator=(const ComputeHelpers&) = delete;
    int granted() const { return granted_; }

private:
    ComputeSlot own_;
    int granted_ = 0;
};

// Slots held now in the process (threads computing).
int computeSlotsHeld();
// The most slots held at once since the last call (or the start), and a new
// count from those held now.
int takeComputeSlotsPeak();

// Starts fn on a new thread, which reports to the caller's progress sink
// (Progress.h); parallelParts' helpers likewise. Throws std::system_error when no thread can be had
// (and when a test has made starting fail, below).
std::thread startThread(std::function<void()> fn);

// Threads startThread has started in this process so far.
std::uint64_t threadsStarted();

// Test hook: after the next allowedStarts successful starts, every start throws
// std::system_error(EAGAIN) until the hook is reset with a negative count.
void failThreadStartsAfter(int allowedStarts);

// Runs part(i) for every i in [0, parts) on the calling thread and as many
// helpers as the budget has free (at most threadCap() - 1), and waits.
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
