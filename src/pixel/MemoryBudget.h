// What memory the machine can give an operation, checked before large buffers
// are allocated, so that a picture too large for the machine fails at once with
// "Out of system resources" instead of driving the desktop into swap or being
// killed by the kernel.
#pragma once

#include <cstdint>
#include <string>

namespace quill {

// Bytes this process may still allocate: the least of
//   - MemAvailable from /proc/meminfo (page cache that can be dropped counts
//     as available);
//   - the room under RLIMIT_AS (the limit less the address space in use,
//     VmSize) and under RLIMIT_DATA (the limit less VmData);
//   - cgroupMemoryRoom("/").
// Each source that cannot be read places no limit; with none readable the
// result is UINT64_MAX.
std::uint64_t availableMemoryBytes();

// The least room under the memory limits of this process's cgroup and of every
// ancestor up to the root, on cgroup v2 and v1 alike. The files are read with
// `root` in front of every path ("/" for the running system; tests pass a
// folder holding a fake tree): proc/self/cgroup (which cgroup, per hierarchy),
// proc/self/mountinfo (where each hierarchy is mounted, and which of its
// cgroups the mount shows as its top; without it v2 is taken at sys/fs/cgroup
// and v1's memory controller at sys/fs/cgroup/memory), then each cgroup's own
// files under the mount point.
//
// A cgroup's room is its limit less the memory charged to it that cannot be
// reclaimed: its usage less its clean file pages, active or inactive (the
// kernel takes back page cache that is neither dirty nor under writeback
// before it kills anything), so a page cache just read, even twice, does not
// count as used. Where memory.stat gives no active, dirty or writeback count,
// the inactive file pages alone are taken (the working set that container
// runtimes report).
//   v2  limit: the lower of memory.max and memory.high (past memory.high the
//       kernel throttles the process to a crawl); usage: memory.current;
//       file pages: active_file + inactive_file - file_dirty - file_writeback
//       in memory.stat.
//   v1  limit: memory.limit_in_bytes; usage: memory.usage_in_bytes; file
//       pages: total_active_file + total_inactive_file - total_dirty -
//       total_writeback (else the same without total_) in memory.stat.
//       Where the mount shows a cgroup below the root as its top (a
//       container's view), the process's own cgroup's hierarchical_memory_limit
//       (memory.stat), the lowest limit on the way to the root, hidden
//       ancestors included, counts against that cgroup's working set.
// A cgroup whose files cannot be read places no limit; UINT64_MAX when none does.
std::uint64_t cgroupMemoryRoom(const std::string& root);

// Throws EOutOfResources "Out of system resources", with a detail naming the
// bytes asked and `what`, when bytes exceed availableMemoryBytes(). Allocations
// below kMemoryCheckThreshold are not checked (reading /proc costs more than
// they do).
void requireMemory(std::uint64_t bytes, const std::string& what);

// requireMemory's answer without the exception: false where it would throw.
bool memoryAvailable(std::uint64_t bytes);

inline constexpr std::uint64_t kMemoryCheckThreshold = std::uint64_t(64) << 20;

// Test hook: when limitBytes is non-zero, availableMemoryBytes() returns at most
// limitBytes, and requireMemory checks every size, small ones too; 0 removes it.
void setMemoryLimitForTesting(std::uint64_t limitBytes);

} // namespace quill
