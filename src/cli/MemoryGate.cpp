/*
 * Admits files in arrival order: admit queues a holding and waits until it is first and fits, grow
 * raises an admitted holding without waiting, and release gives it back and wakes the waiters.
 */
#include "MemoryGate.h"

#include "pixel/Errors.h"

#include <algorithm>
#include <chrono>
#include <string>

namespace quill::cli {

MemoryGate::MemoryGate(std::uint64_t budgetBytes)
    : budget_(budgetBytes)
{
}

void MemoryGate::throwIfBeyondBudget(std::uint64_t bytes) const
{
    if (bytes > budget_)
        throw EOutOfResources(kOutOfSystemResources,
            "a picture's work: " + std::to_string(bytes) + " bytes asked, " + std::to_string(budget_)
                + " in the budget");
}

bool MemoryGate::admit(Holding& holding, std::uint64_t bytes, const std::function<bool()>& stop)
{
    // Checked before queueing, so a request larger than the whole budget fails at once instead of
    // waiting forever.
    throwIfBeyondBudget(bytes);
    std::unique_lock lock(mutex_);
    waiting_.push_back(&holding);
    for (;;) {
        // Only the queue's front may pass, so a small later request cannot overtake a large
        // earlier one.
        if (waiting_.front() == &holding && held_ + bytes <= budget_)
            break;
        if (stop && stop()) {
            waiting_.erase(std::find(waiting_.begin(), waiting_.end(), &holding));
            changed_.notify_all();
            return false;
        }
        // A timed wait, so stop() is asked at least every 100 ms even when no notification comes.
        changed_.wait_for(lock, std::chrono::milliseconds(100));
    }
    waiting_.pop_front();
    holding.bytes = bytes;
    holding.admitted = true;
    held_ += bytes;
    ++holders_;
    peakHeld_ = std::max(peakHeld_, held_);
    peakHolders_ = std::max(peakHolders_, holders_);
    changed_.notify_all();
    return true;
}

bool MemoryGate::grow(Holding& holding, std::uint64_t bytes)
{
    throwIfBeyondBudget(bytes);
    std::lock_guard lock(mutex_);
    if (bytes <= holding.bytes)
        return true;
    // Only the increase counts: holding 300 of a 1000 budget with 500 held in all, growing to 600
    // needs 500 - 300 + 600 = 800, which fits.
    if (held_ - holding.bytes + bytes > budget_)
        return false;
    held_ += bytes - holding.bytes;
    holding.bytes = bytes;
    peakHeld_ = std::max(peakHeld_, held_);
    return true;
}

void MemoryGate::release(Holding& holding)
{
    std::lock_guard lock(mutex_);
    if (!holding.admitted)
        return;
    held_ -= holding.bytes;
    holding.bytes = 0;
    holding.admitted = false;
    --holders_;
    changed_.notify_all();
}

int MemoryGate::holdersNow() const
{
    std::lock_guard lock(mutex_);
    return holders_;
}

std::uint64_t MemoryGate::peakHeldBytes() const
{
    std::lock_guard lock(mutex_);
    return peakHeld_;
}

int MemoryGate::peakHolders() const
{
    std::lock_guard lock(mutex_);
    return peakHolders_;
}

} // namespace quill::cli
