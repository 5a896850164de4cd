// The memory budget: every memory limit on the way from this process's cgroup to
// the root (v1 and v2), with reclaimable page cache not counted as used, read
// from fake cgroup trees; and the process's own rlimits.
#include "pixel/MemoryBudget.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace quill;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMB = std::uint64_t(1) << 20;
// The room expected when no limit is found on any level.
constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

std::string mb(std::uint64_t n) { return std::to_string(n * kMB); }

// A stat file holding the given inactive file pages among other counters.
std::string statWith(const std::string& key, std::uint64_t megabytes)
{
    // The wanted counter sits between others, so it must be found by name; its value is in bytes.
    return "anon 1234\nactive_file 4096\n" + key + " " + mb(megabytes) + "\nfile_dirty 0\n";
}

// A stat file with every file-page count the kernel gives, in megabytes;
// prefix "total_" for v1's hierarchical counts.
std::string filePages(const std::string& prefix, std::uint64_t active, std::uint64_t inactive, std::uint64_t dirty,
    std::uint64_t writeback)
{
    // A prefix marks v1, whose dirty and writeback counters lack the file_ prefix that v2 uses.
    const bool v1 = !prefix.empty();
    return "anon 1234\n" + prefix + "active_file " + mb(active) + "\n" + prefix + "inactive_file " + mb(inactive) + "\n"
        + prefix + (v1 ? "dirty " : "file_dirty ") + mb(dirty) + "\n" + prefix + (v1 ? "writeback " : "file_writeback ")
        + mb(writeback) + "\n";
}

// The filesystem type follows the " - " separator; the unified hierarchy is mounted at
// /sys/fs/cgroup.
const std::string kV2Mounts = "24 1 0:22 / / rw - ext4 /dev/vda rw\n"
                              "35 24 0:30 / /sys/fs/cgroup rw,nosuid shared:9 - cgroup2 cgroup2 rw,nsdelegate\n";
// A hybrid layout: v1 controllers under a tmpfs, the memory controller at /sys/fs/cgroup/memory,
// and a cgroup2 mount under unified.
const std::string kV1Mounts = "24 1 0:22 / / rw - ext4 /dev/vda rw\n"
                              "31 24 0:28 / /sys/fs/cgroup rw - tmpfs tmpfs rw,mode=755\n"
                              "33 31 0:30 / /sys/fs/cgroup/cpu,cpuacct rw - cgroup cgroup rw,cpu,cpuacct\n"
                              "35 31 0:32 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"
                              "41 31 0:38 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n";

// The name is both the trace label and the subdirectory the tree is written into; room is the
// expected result.
struct Tree {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files; // path under the root, contents
    std::uint64_t room;
};

class CgroupTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp rewrites the XXXXXX in place, so it needs the string's own writable buffer;
        // root_ is set only after it succeeds.
        std::string pattern = (fs::temp_directory_path() / "quill-cgroups-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }

    // Writes the tree under its own subdirectory so trees never see each other's files, then
    // passes that subdirectory to cgroupMemoryRoom as the root under which proc/self and
    // sys/fs/cgroup are read.
    std::uint64_t roomIn(const Tree& tree)
    {
        const fs::path root = root_ / tree.name;
        for (const auto& [path, contents] : tree.files) {
            fs::path file = root / path;
            fs::create_directories(file.parent_path());
            std::ofstream(file) << contents;
        }
        return cgroupMemoryRoom(root.string());
    }

    fs::path root_;
};

} // namespace

// With no mountinfo the usual /sys/fs/cgroup is read, 800 - 200 = 600. When the mount's root is
// /kubepods/pod7/c1 and /proc/self/cgroup says /, the files at the mount's top apply, 256 - 56 =
// 200.
TEST_F(CgroupTree, LeastRoomOnTheWayToTheRoot)
{
    // Plain v2 cases: a parent with 600 MB max and 100 MB current leaves 500 while its child says
    // max, so 500. Levels leaving 300 and 400 give the lesser 300. Usage of 120 against a limit of
    // 100 gives 0.
    const std::string v2 = "sys/fs/cgroup/";
    // Page cache cases: 1300 MB current less 1228 inactive counts 72 as used. Active 500 plus
    // inactive 300, less dirty 100 and writeback 50, leaves 650 reclaimable of 1000, so 1200 - 350
    // = 850. Without dirty and writeback counts only inactive 100 is subtracted, giving 1000 - 600
    // = 400.
    const std::string v1 = "sys/fs/cgroup/memory/";
    // v1 cases: total_ counts give 300 + 100 - 20 - 30 = 350 reclaimable, so 800 - (600 - 350) =
    // 550. In the hybrid tree the parent leaves 800 - (300 - 100) = 600 while the child's
    // hierarchical limit of 800 against 150 used leaves 650, so 600 wins. The container's
    // hierarchical 700 less 200 used gives 500.
    const Tree trees[] = {
        { "v2, a limit on the parent only: the process's own cgroup has none",
            { { "proc/self/cgroup", "0::/user.slice/app.scope\n" }, { "proc/self/mountinfo", kV2Mounts },
                { v2 + "user.slice/memory.max", mb(600) }, { v2 + "user.slice/memory.current", mb(100) },
                { v2 + "user.slice/memory.stat", statWith("inactive_file", 0) },
                { v2 + "user.slice/app.scope/memory.max", "max\n" },
                { v2 + "user.slice/app.scope/memory.current", mb(90) } },
            500 * kMB },
        { "v2, the tighter of two levels",
            { { "proc/self/cgroup", "0::/a/b\n" }, { "proc/self/mountinfo", kV2Mounts },
                { v2 + "a/memory.max", mb(1000) }, { v2 + "a/memory.current", mb(700) },
                { v2 + "a/b/memory.max", mb(500) }, { v2 + "a/b/memory.current", mb(100) } },
            300 * kMB },
        { "v2, page cache the kernel can drop is not used memory",
            { { "proc/self/cgroup", "0::/job\n" }, { "proc/self/mountinfo", kV2Mounts },
                { v2 + "job/memory.max", mb(1536) }, { v2 + "job/memory.current", mb(1300) },
                { v2 + "job/memory.stat", statWith("inactive_file", 1228) } },
            (1536 - 72) * kMB },
        { "v2, active page cache just read twice is reclaimable too",
            { { "proc/self/cgroup", "0::/job\n" }, { "proc/self/mountinfo", kV2Mounts },
                { v2 + "job/memory.max", mb(1536) }, { v2 + "job/memory.current", mb(1400) },
                { v2 + "job/memory.stat", filePages("", 1228, 0, 0, 0) } },
            (1536 - 172) * kMB },
        { "v2, dirty pages and pages under writeback are not reclaimable",
            { { "proc/self/cgroup", "0::/job\n" }, { "proc/self/mountinfo", kV2Mounts },
                { v2 + "job/memory.max", mb(1200) }, { v2 + "job/memory.current", mb(1000) },
                { v2 + "job/memory.stat", filePages("", 500, 300, 100, 50) } },
            (1200 - 350) * kMB },
        { "v2 without dirty and writeback counts: the inactive file pages alone",
            { { "proc/self/cgroup", "0::/job\n" }, { "proc/self/mountinfo", kV2Mounts },
                { v2 + "job/memory.max", mb(1000) }, { v2 + "job/memory.current", mb(700) },
                { v2 + "job/memory.stat", "active_file " + mb(500) + "\ninactive_file " + mb(100) + "\n" } },
            400 * kMB },
        { "v1, the hierarchical counts of clean file pages",
            { { "proc/self/cgroup", "4:memory:/job\n" }, { "proc/self/mountinfo", kV1Mounts },
                { v1 + "job/memory.limit_in_bytes", mb(800) }, { v1 + "job/memory.usage_in_bytes", mb(600) },
                { v1 + "job/memory.stat", filePages("", 1, 1, 0, 0) + filePages("total_", 300, 100, 20, 30) } },
            550 * kMB },
        { "v2, memory.high below memory.max",
            { { "proc/self/cgroup", "0::/job\n" }, { "proc/self/mountinfo", kV2Mounts },
                { v2 + "job/memory.max", mb(1000) }, { v2 + "job/memory.high", mb(400) },
                { v2 + "job/memory.current", mb(100) } },
            300 * kMB },
        { "v2, usage above the limit",
            { { "proc/self/cgroup", "0::/job\n" }, { "proc/self/mountinfo", kV2Mounts },
                { v2 + "job/memory.max", mb(100) }, { v2 + "job/memory.current", mb(120) } },
            0 },
        { "v2 without mountinfo: the usual mount point",
            { { "proc/self/cgroup", "0::/job\n" }, { v2 + "job/memory.max", mb(800) },
                { v2 + "job/memory.current", mb(200) } },
            600 * kMB },
        { "v2 seen from a namespace: the mount shows the container's cgroup as its top",
            { { "proc/self/cgroup", "0::/\n" },
                { "proc/self/mountinfo", "35 24 0:30 /kubepods/pod7/c1 /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n" },
                { v2 + "memory.max", mb(256) }, { v2 + "memory.current", mb(56) } },
            200 * kMB },
        { "v1 memory controller, limit on the parent, hybrid v2 without one",
            { { "proc/self/cgroup", "9:name=systemd:/\n4:memory:/process_api/c3\n3:cpu,cpuacct:/\n0::/\n" },
                { "proc/self/mountinfo", kV1Mounts }, { v1 + "memory.limit_in_bytes", "9223372036854771712\n" },
                { v1 + "process_api/memory.limit_in_bytes", mb(800) },
                { v1 + "process_api/memory.usage_in_bytes", mb(300) },
                { v1 + "process_api/memory.stat", statWith("total_inactive_file", 100) },
                { v1 + "process_api/c3/memory.limit_in_bytes", "9223372036854771712\n" },
                { v1 + "process_api/c3/memory.usage_in_bytes", mb(200) },
                { v1 + "process_api/c3/memory.stat",
                    statWith("total_inactive_file", 50) + "hierarchical_memory_limit " + mb(800) + "\n" },
                { "sys/fs/cgroup/unified/cgroup.procs", "1\n" } },
            600 * kMB },
        { "v1 in a container: limits above the mount's top through hierarchical_memory_limit",
            { { "proc/self/cgroup", "4:memory:/docker/x\n" },
                { "proc/self/mountinfo", "35 31 0:32 /docker/x /sys/fs/cgroup/memory ro - cgroup cgroup rw,memory\n" },
                { v1 + "memory.limit_in_bytes", "9223372036854771712\n" }, { v1 + "memory.usage_in_bytes", mb(200) },
                { v1 + "memory.stat",
                    statWith("total_inactive_file", 0) + "hierarchical_memory_limit " + mb(700) + "\n" } },
            500 * kMB },
        { "unlimited everywhere",
            { { "proc/self/cgroup", "0::/job\n" }, { "proc/self/mountinfo", kV2Mounts },
                { v2 + "job/memory.max", "max\n" }, { v2 + "job/memory.current", mb(100) } },
            kNoLimit },
        { "nothing to read", {}, kNoLimit },
    };
    for (const Tree& tree : trees) {
        SCOPED_TRACE(tree.name);
        EXPECT_EQ(roomIn(tree), tree.room);
    }
}

namespace {

// Runs `probe` in a child process under a soft limit of `resource` set to what
// the child uses now (the status field) plus `headroom`; returns what it reports.
std::uint64_t inChildUnderRlimit(int resource, const char* statusField, std::uint64_t headroom)
{
    // Limiting and measuring happen in a forked child so the test process keeps its own limits;
    // the child reports through a pipe, and a failed pipe gives 0.
    int ends[2];
    if (::pipe(ends) != 0)
        return 0;
    pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        std::uint64_t usedKb = 0;
        std::ifstream status("/proc/self/status");
        std::string line;
        // Status lines carry the size in kB after the field name; stoull skips the blanks and
        // stops at the unit.
        while (std::getline(status, line))
            if (line.rfind(statusField, 0) == 0)
                usedKb = std::stoull(line.substr(std::string(statusField).size()));
        rlimit limit {};
        ::getrlimit(resource, &limit);
        // Only the soft limit moves, to current use plus headroom, so the budget should see about
        // the headroom; the hard limit read back is kept, and a soft limit above it makes
        // setrlimit fail.
        limit.rlim_cur = rlim_t(usedKb * 1024 + headroom);
        // Stays 0 if the field was missing or the limit was refused; the child leaves through
        // _exit so its forked copy of the test framework runs no exit handlers.
        std::uint64_t room = 0;
        if (usedKb > 0 && ::setrlimit(resource, &limit) == 0)
            room = availableMemoryBytes();
        (void)!::write(ends[1], &room, sizeof room);
        ::_exit(0);
    }
    ::close(ends[1]);
    std::uint64_t room = 0;
    // A short or failed read, as when the child died before writing, counts as 0.
    if (::read(ends[0], &room, sizeof room) != ssize_t(sizeof room))
        room = 0;
    ::close(ends[0]);
    ::waitpid(child, nullptr, 0);
    return room;
}

} // namespace

// The process's own limits (prlimit --as, --data) bound the budget too.
TEST(MemoryBudgetTest, AddressSpaceAndDataLimitsBoundTheBudget)
{
    struct Case {
        const char* name;
        int resource;
        const char* statusField;
    };
    // VmSize is the address space that RLIMIT_AS bounds and VmData the data size that RLIMIT_DATA
    // bounds, so each limit sits 64 MB above current use.
    const Case cases[] = {
        { "RLIMIT_AS", RLIMIT_AS, "VmSize:" },
        { "RLIMIT_DATA", RLIMIT_DATA, "VmData:" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t room = inChildUnderRlimit(c.resource, c.statusField, 64 * kMB);
        // The budget must stay within the 64 MB the limit leaves yet keep more than half of it; a
        // 0 from a failed child fails this bound.
        EXPECT_GT(room, 32 * kMB) << "what the limit leaves";
        EXPECT_LE(room, 64 * kMB);
    }
}
