// Admission of a batch's files by the memory their work needs, so that files
// converted at once never together ask for more than the budget.
//
// Each running file holds a reservation: what its picture needs at the most
// (estimated before each step that allocates). A file is admitted, first come
// first served, when its reservation fits beside those held; a reservation
// that exceeds the whole budget can never fit and fails at once with
// EOutOfResources "Out of system resources". A running file that needs more
// than it holds grows its reservation at once when that fits; when it does not,
// it must give back what it holds and queue again (grow() says so), so two
// files each waiting for the other's memory cannot happen.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace quill::cli {

class MemoryGate {
public:
    explicit MemoryGate(std::uint64_t budgetBytes);
    MemoryGate(const MemoryGate&) = delete;
    MemoryGate& operator=(const MemoryGate&) = delete;

    std::uint64_t budget() const { return budget_; }

    // What one file holds; give it back with release() (Reservation does).
    struct Holding {
        std::uint64_t bytes = 0;
        bool admitted = false;
    };

    // Waits until bytes fit beside what the others hold and no file admitted
    // earlier is still waiting, then holds them. Throws EOutOfResources when
    // bytes exceed the budget. Returns false, holding nothing, when stop()
    // becomes true while waiting (asked every 100 ms).
    bool admit(Holding& holding, std::uint64_t bytes, const std::function<bool()>& stop);
    // Raises what a running file holds to bytes, when that fits now; false when
    // it does not (nothing changes). Throws EOutOfResources when bytes exceed
    // the budget. Never waits.
    bool grow(Holding& holding, std::uint64_t bytes);
    void release(Holding& holding);

    // Files holding memory now.
    int holdersNow() const;
    // The most held at once, and the most files holding at once.
    std::uint64_t peakHeldBytes() const;
    int peakHolders() const;

private:
    void throwIfBeyondBudget(std::uint64_t bytes) const;

    const std::uint64_t budget_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<const Holding*> waiting_;
    std::uint64_t held_ = 0;
    int holders_ = 0;
    std::uint64_t peakHeld_ = 0;
    int peakHolders_ = 0;
};

// Holds a file's reservation for a scope.
class Reservation {
public:
    explicit Reservation(MemoryGate& gate)
        : gate_(gate)
    {
    }
    ~Reservation() { gate_.release(holding_); }
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;

    MemoryGate::Holding& holding() { return holding_; }
    std::uint64_t bytes() const { return holding_.bytes; }

private:
    MemoryGate& gate_;
    MemoryGate::Holding holding_;
};

} // namespace quill::cli
