#include "Progress.h"

#include <algorithm>

namespace quill {

namespace {
    thread_local Progress* current = nullptr;
}

void Progress::beginStage(std::int64_t total)
{
    // The counts go down before the new total goes up, so a watcher never sees
    // more done than the total.
    done_.store(0, std::memory_order_relaxed);
    total_.store(std::max<std::int64_t>(total, 0), std::memory_order_relaxed);
    stages_.fetch_add(1, std::memory_order_relaxed);
    reported();
    checkCancelled();
}

void Progress::advance(std::int64_t units)
{
    count(units);
    checkCancelled();
}

void Progress::count(std::int64_t units)
{
    const std::int64_t total = total_.load(std::memory_order_relaxed);
    std::int64_t done = done_.load(std::memory_order_relaxed);
    while (!done_.compare_exchange_weak(
        done, std::min(total, done + std::max<std::int64_t>(units, 0)), std::memory_order_relaxed)) { }
    reported();
}

Progress* currentProgress() noexcept { return current; }

ProgressScope::ProgressScope(Progress* progress) noexcept
    : previous_(current)
{
    current = progress;
}

ProgressScope::~ProgressScope() { current = previous_; }

} // namespace quill
