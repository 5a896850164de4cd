// What memory the machine can give an operation, checked before large buffers
// are allocated, so that a picture too large for the machine fails at once with
// "Out of system resources" instead of driving the desktop into swap.
#pragma once

#include <cstdint>
#include <string>

namespace quill {

// Bytes this process may still allocate: the least of MemAvailable from
// /proc/meminfo, the room left under RLIMIT_AS, and the room left under the
// cgroup's memory limit (v2 memory.max or v1 limit_in_bytes). Each source that
// cannot be read places no limit; with none readable the result is UINT64_MAX.
std::uint64_t availableMemoryBytes();

// Throws EOutOfResources "Out of system resources", with a detail naming the
// bytes asked and `what`, when bytes exceed availableMemoryBytes(). Allocations
// below kMemoryCheckThreshold are not checked (reading /proc costs more than
// they do).
void requireMemory(std::uint64_t bytes, const std::string& what);

inline constexpr std::uint64_t kMemoryCheckThreshold = std::uint64_t(64) << 20;

// Test hook: when limitBytes is non-zero, availableMemoryBytes() returns at most
// limitBytes, and requireMemory checks every size, small ones too; 0 removes it.
void setMemoryLimitForTesting(std::uint64_t limitBytes);

} // namespace quill
