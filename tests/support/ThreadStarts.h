// Making thread starts fail, for tests of the work done when no thread can be had,
// and setting the thread cap as QUILL_THREADS does.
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

// While alive, threadCap() is `cap`, as QUILL_THREADS=cap makes it.
struct ThreadCapSetting {
    explicit ThreadCapSetting(int cap) { setThreadCapForTesting(cap); }
    ~ThreadCapSetting() { setThreadCapForTesting(0); }
    ThreadCapSetting(const ThreadCapSetting&) = delete;
    ThreadCapSetting& operator=(const ThreadCapSetting&) = delete;
};

} // namespace quill::test
