// The one way the pixel core and the codecs use more than one thread.
//
// Policy, the same for every caller:
//   - at most kMaxThreads threads (the caller's own among them), never more than
//     the machine has cores;
//   - a thread that cannot be started is no failure: its share is done by the
//     threads that did start, at least by the calling thread;
//   - the first exception a part throws (lowest part index) is rethrown to the
//     caller once every part has stopped; parts not yet begun are skipped.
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

// Threads that work may use at once: min(cores, kMaxThreads), at least 1.
int threadCap();

// How many parts a job of the given cost is worth: one per costPerPart units,
// at least 1, at most maxParts and threadCap().
int partsForCost(double cost, double costPerPart, std::int64_t maxParts);

// Starts fn on a new thread. Throws std::system_error when no thread can be had
// (and when a test has made starting fail, below).
std::thread startThread(std::function<void()> fn);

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
    parallelParts(parts, [&](int p) {
        band(int(std::int64_t(rows) * p / parts), int(std::int64_t(rows) * (p + 1) / parts));
    });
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
