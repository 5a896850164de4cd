/*
 * Runs numbered parts of a job on a bounded number of threads and keeps a process-wide count of
 * compute slots in use. A thread counts itself once through ComputeSlot, while ComputeHelpers
 * reserves extra slots for helper threads, only up to threadCap(). parallelParts reserves helpers
 * and starts them through startThread, which carries the caller's progress sink into each. The
 * helpers and the caller then pull part indices from one shared counter. Test hooks force the cap
 * and make thread starts fail after a set count.
 */
#include "Parallel.h"

#include "Progress.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <vector>

namespace quill {

namespace {
    // When not negative, the number of starts still allowed; each start takes one, and at 0
    // startThread throws.
    std::atomic<int> allowedStarts { -1 }; // negative: no test limit
    std::atomic<int> capForTesting { 0 }; // 0: none
    std::atomic<std::uint64_t> started { 0 };
    std::atomic<int> slotsHeld { 0 };
    std::atomic<int> slotsPeak { 0 };
    // Marks a thread already counted in slotsHeld, so nested work on it takes no second slot.
    thread_local bool holdsSlot = false;

    void notePeak(int held)
    {
        int peak = slotsPeak.load();
        // A failed compare_exchange_weak reloads peak, so the loop ends once the stored peak is at
        // least held.
        while (held > peak && !slotsPeak.compare_exchange_weak(peak, held)) { }
    }
}

ComputeSlot::ComputeSlot()
{
    // An outer ComputeSlot or a parallelParts helper already counts this thread; mine_ is left
    // unset so the destructor releases nothing.
    if (holdsSlot)
        return;
    holdsSlot = mine_ = true;
    notePeak(slotsHeld.fetch_add(1) + 1);
}

ComputeSlot::~ComputeSlot()
{
    if (!mine_)
        return;
    holdsSlot = false;
    slotsHeld.fetch_sub(1);
}

ComputeHelpers::ComputeHelpers(int wanted)
{
    int held = slotsHeld.load();
    for (;;) {
        // With cap 8, 3 held and 7 wanted, take is 5; with the cap reached or passed, or wanted 0
        // or below, take is 0 and slotsHeld is untouched.
        const int take = std::clamp(std::min(wanted, threadCap() - held), 0, std::max(wanted, 0));
        // A lost race reloads held and recomputes the share.
        if (take == 0 || slotsHeld.compare_exchange_weak(held, held + take)) {
            notePeak(held + take);
            granted_ = take;
            return;
        }
    }
}

ComputeHelpers::~ComputeHelpers() { slotsHeld.fetch_sub(granted_); }

int computeSlotsHeld() { return slotsHeld.load(); }

int takeComputeSlotsPeak() { return slotsPeak.exchange(slotsHeld.load()); }

int threadCapFor(const char* setting, unsigned cores)
{
    if (setting && *setting) {
        char* end = nullptr;
        errno = 0;
        const long long n = std::strtoll(setting, &end, 10);
        // Only a whole decimal string of at least 1 counts; an empty, partial or zero setting
        // falls back to the cores, and overflow or values above kMaxThreads give kMaxThreads.
        if (*end == '\0' && n >= 1)
            return errno == ERANGE || n > kMaxThreads ? kMaxThreads : int(n);
    }
    // hardware_concurrency gives 0 when unknown, which becomes 1.
    return int(std::clamp<unsigned>(cores, 1u, unsigned(kMaxThreads)));
}

int threadCap()
{
    if (int forced = capForTesting.load(std::memory_order_relaxed))
        return forced;
    // The environment is read once per process; later changes are not seen.
    static const int cap = threadCapFor(std::getenv("QUILL_THREADS"), std::thread::hardware_concurrency());
    return cap;
}

void setThreadCapForTesting(int cap) { capForTesting.store(cap <= 0 ? 0 : std::min(cap, kMaxThreads)); }

int partsForSize(double cost, double costPerPart, std::int64_t maxParts)
{
    double byCost = costPerPart > 0 ? cost / costPerPart : 1.0;
    // Truncates, so cost 10 at 3 per part gives 3; a non-positive costPerPart or maxParts below 1
    // gives 1.
    return int(std::min(double(std::max<std::int64_t>(maxParts, 1)), std::max(1.0, byCost)));
}

int partsForCost(double cost, double costPerPart, std::int64_t maxParts)
{
    return std::min(threadCap(), partsForSize(cost, costPerPart, maxParts));
}

bool pipelineWorthwhile(std::int64_t pixels) { return pixels >= kMinPipelinePixels && threadCap() > 1; }

std::thread startThread(std::function<void()> fn)
{
    int left = allowedStarts.load();
    while (left >= 0) {
        if (left == 0)
            throw std::system_error(EAGAIN, std::generic_category(), "thread start refused by test hook");
        if (allowedStarts.compare_exchange_weak(left, left - 1))
            break;
    }
    // The new thread reports to the sink of the work that starts it.
    std::thread t([progress = currentProgress(), fn = std::move(fn)] {
        ProgressScope scope(progress);
        fn();
    });
    started.fetch_add(1, std::memory_order_relaxed);
    return t;
}

std::uint64_t threadsStarted() { return started.load(std::memory_order_relaxed); }

void failThreadStartsAfter(int starts) { allowedStarts.store(starts < 0 ? -1 : starts); }

void parallelParts(int parts, const std::function<void(int)>& part)
{
    if (parts <= 0)
        return;
    std::vector<std::exception_ptr> errors(static_cast<std::size_t>(parts));
    std::atomic<int> next { 0 };
    std::atomic<bool> failed { false };
    // Each helper holds a slot of the budget; the calling thread its own.
    ComputeHelpers budget(std::min(parts, threadCap()) - 1);
    auto worker = [&] {
        // Parts are claimed one at a time, so faster threads take more; after a failure no new
        // part starts, but running ones finish.
        for (int i; !failed.load(std::memory_order_relaxed) && (i = next.fetch_add(1)) < parts;) {
            try {
                part(i);
            } catch (...) {
                errors[std::size_t(i)] = std::current_exception();
                failed.store(true);
            }
        }
    };

    // Joins every started helper on all paths, so no joinable thread is ever destroyed.
    struct Helpers {
        std::vector<std::thread> threads;
        ~Helpers()
        {
            for (std::thread& t : threads)
                t.join();
        }
    } helpers;
    const int wanted = budget.granted();
    // With room reserved, push_back cannot throw after a thread has started and leave a joinable
    // thread to be destroyed.
    helpers.threads.reserve(std::size_t(std::max(wanted, 0)));
    for (int t = 0; t < wanted; ++t) {
        try {
            helpers.threads.push_back(startThread([&] {
                // Its slot is counted in `budget`: work it nests takes no other.
                holdsSlot = true;
                worker();
            }));
        } catch (const std::system_error&) {
            break; // no more threads to be had: the started ones and this one share the rest
        }
    }
    worker();
    // Joining before the scan ensures no helper still writes errors.
    for (std::thread& t : helpers.threads)
        t.join();
    helpers.threads.clear();
    // Only the lowest-numbered part's exception is rethrown; the rest are dropped.
    for (std::exception_ptr& e : errors)
        if (e)
            std::rethrow_exception(e);
}

} // namespace quill
