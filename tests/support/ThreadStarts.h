// Making thread starts fail, for tests of the work done when no thread can be had.
#pragma once

#include "pixel/Parallel.h"

namespace quill::test {

// While alive, only the first `allowedStarts` thread starts succeed; every later
// one fails as when the system has no thread to give. Negative: no limit.
struct ThreadStartLimit {
    explicit ThreadStartLimit(int allowedStarts) { failThreadStartsAfter(allowedStarts); }
    ~ThreadStartLimit() { failThreadStartsAfter(-1); }
    ThreadStartLimit(const ThreadStartLimit&) = delete;
    ThreadStartLimit& operator=(const ThreadStartLimit&) = delete;
};

} // namespace quill::test
