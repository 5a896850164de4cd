#include "Parallel.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <system_error>
#include <vector>

namespace quill {

namespace {
    std::atomic<int> allowedStarts { -1 }; // negative: no test limit
}

int threadCap()
{
    unsigned cores = std::thread::hardware_concurrency();
    return int(std::clamp<unsigned>(cores, 1u, unsigned(kMaxThreads)));
}

int partsForCost(double cost, double costPerPart, std::int64_t maxParts)
{
    double byCost = costPerPart > 0 ? cost / costPerPart : 1.0;
    double parts = std::min({ double(threadCap()), double(std::max<std::int64_t>(maxParts, 1)), std::max(1.0, byCost) });
    return int(parts);
}

std::thread startThread(std::function<void()> fn)
{
    int left = allowedStarts.load();
    while (left >= 0) {
        if (left == 0)
            throw std::system_error(EAGAIN, std::generic_category(), "thread start refused by test hook");
        if (allowedStarts.compare_exchange_weak(left, left - 1))
            break;
    }
    return std::thread(std::move(fn));
}

void failThreadStartsAfter(int starts) { allowedStarts.store(starts < 0 ? -1 : starts); }

void parallelParts(int parts, const std::function<void(int)>& part)
{
    if (parts <= 0)
        return;
    std::vector<std::exception_ptr> errors(static_cast<std::size_t>(parts));
    std::atomic<int> next { 0 };
    std::atomic<bool> failed { false };
    auto worker = [&] {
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
    int wanted = std::min(parts, threadCap()) - 1;
    helpers.threads.reserve(std::size_t(std::max(wanted, 0)));
    for (int t = 0; t < wanted; ++t) {
        try {
            helpers.threads.push_back(startThread(worker));
        } catch (const std::system_error&) {
            break; // no more threads to be had: the started ones and this one share the rest
        }
    }
    worker();
    for (std::thread& t : helpers.threads)
        t.join();
    helpers.threads.clear();
    for (std::exception_ptr& e : errors)
        if (e)
            std::rethrow_exception(e);
}

} // namespace quill
