#include "MemoryBudget.h"

#include "Errors.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include <cerrno>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quill {

namespace {
    constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();
    std::atomic<std::uint64_t> testLimit { 0 };

    std::uint64_t roomUnder(std::uint64_t limit, std::uint64_t used) { return limit > used ? limit - used : 0; }

    // The text of a small kernel file (proc, cgroup), opened without blocking
    // and read only when it is a regular file, as every file the program reads;
    // nothing when it cannot be read.
    constexpr std::size_t kMaxTextBytes = std::size_t(4) << 20;
    std::optional<std::string> textOf(const std::string& path)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            return std::nullopt;
        struct stat info { };
        std::optional<std::string> text;
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
            text.emplace();
            char buffer[16384];
            while (text->size() < kMaxTextBytes) {
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    if (n < 0)
                        text.reset();
                    break;
                }
                text->append(buffer, std::size_t(n));
            }
        }
        ::close(fd);
        return text;
    }

    std::istringstream streamOf(const std::string& path) { return std::istringstream(textOf(path).value_or("")); }

    // The number after `key` (the line's first word, matched whole) in a
    // "key value [kB]" file such as /proc/meminfo or memory.stat, times unit.
    std::optional<std::uint64_t> fieldOf(const std::string& path, std::string_view key, std::uint64_t unit = 1)
    {
        std::istringstream in = streamOf(path);
        std::string line;
        while (std::getline(in, line)) {
            if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0
                || (line[key.size()] != ' ' && line[key.size()] != '\t'))
                continue;
            std::istringstream words(line.substr(key.size()));
            std::uint64_t value = 0;
            if (!(words >> value))
                return std::nullopt;
            return value > kUnlimited / unit ? kUnlimited : value * unit;
        }
        return std::nullopt;
    }

    // A file holding one number, or "max" (no limit).
    std::optional<std::uint64_t> numberIn(const std::string& path)
    {
        std::istringstream in = streamOf(path);
        std::string word;
        if (!(in >> word))
            return std::nullopt;
        if (word == "max")
            return kUnlimited;
        try {
            std::size_t used = 0;
            std::uint64_t value = std::stoull(word, &used);
            if (used == word.size())
                return value;
        } catch (...) {
        }
        return std::nullopt;
    }

    // One line of /proc/self/cgroup: "0::/path" (v2) or "N:controllers:/path" (v1).
    struct Membership {
        std::string controllers; // empty for v2
        std::string path;
    };

    std::vector<Membership> memberships(const std::string& root)
    {
        std::vector<Membership> found;
        std::istringstream in = streamOf(root + "/proc/self/cgroup");
        std::string line;
        while (std::getline(in, line)) {
            const std::size_t first = line.find(':'), second = line.find(':', first + 1);
            if (first == std::string::npos || second == std::string::npos)
                continue;
            found.push_back({ line.substr(first + 1, second - first - 1), line.substr(second + 1) });
        }
        return found;
    }

    bool hasWord(const std::string& list, std::string_view word)
    {
        std::size_t at = 0;
        while (at <= list.size()) {
            std::size_t end = list.find(',', at);
            if (end == std::string::npos)
                end = list.size();
            if (std::string_view(list).substr(at, end - at) == word)
                return true;
            at = end + 1;
        }
        return false;
    }

    // Mount points in /proc/self/mountinfo escape blanks and backslashes as \ooo.
    std::string unescaped(const std::string& s)
    {
        std::string out;
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3') {
                out += char((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
                i += 3;
            } else {
                out += s[i];
            }
        }
        return out;
    }

    // A mounted cgroup hierarchy: where it is mounted, and the cgroup it shows there.
    struct Mount {
        std::string point;
        std::string top;
    };

    // The mount of the v2 hierarchy (v1 = false) or of v1's memory controller.
    std::optional<Mount> cgroupMount(const std::string& root, bool v1)
    {
        const std::optional<std::string> text = textOf(root + "/proc/self/mountinfo");
        if (!text)
            return v1 ? Mount { "/sys/fs/cgroup/memory", "/" } : Mount { "/sys/fs/cgroup", "/" };
        std::istringstream in(*text);
        std::string line;
        while (std::getline(in, line)) {
            // ID PARENT MAJOR:MINOR TOP POINT OPTIONS [OPTIONAL ...] - TYPE SOURCE SUPER-OPTIONS
            std::istringstream fields(line);
            std::string id, parent, device, top, point, word;
            if (!(fields >> id >> parent >> device >> top >> point))
                continue;
            while (fields >> word && word != "-") { }
            std::string type, source, superOptions;
            if (!(fields >> type >> source >> superOptions))
                continue;
            if (v1 ? (type == "cgroup" && hasWord(superOptions, "memory")) : type == "cgroup2")
                return Mount { unescaped(point), unescaped(top) };
        }
        return std::nullopt;
    }

    // v1 writes "no limit" as the largest page count in bytes (2^63 less a
    // page); anything from 2^62 up limits nothing a process could reach.
    constexpr std::uint64_t kNoLimitFrom = std::uint64_t(1) << 62;

    // The numbers of a memory.stat file that the budget uses, read in one pass.
    // v1 names the counts of a cgroup with those below it total_...; v2's
    // counts always include them.
    struct FilePages {
        std::optional<std::uint64_t> active, inactive, dirty, writeback;
    };
    struct MemoryStat {
        FilePages own, total;
        std::optional<std::uint64_t> hierarchicalLimit;

        // The file pages the kernel can take back without writing anything:
        // active and inactive file pages less those dirty or under writeback.
        // Where the kernel gives no active count or no dirty and writeback
        // counts, the inactive file pages alone.
        std::uint64_t reclaimable(bool v1) const
        {
            const FilePages& pages = v1 && total.inactive ? total : own;
            if (pages.active && pages.dirty && pages.writeback && pages.inactive) {
                const std::uint64_t file = *pages.active + *pages.inactive;
                return file - std::min(file, *pages.dirty + *pages.writeback);
            }
            return pages.inactive.value_or(0);
        }
    };

    MemoryStat statOf(const std::string& dir)
    {
        MemoryStat stat;
        std::istringstream in = streamOf(dir + "/memory.stat");
        std::string key;
        std::uint64_t value = 0;
        while (in >> key >> value) {
            const bool total = key.compare(0, 6, "total_") == 0;
            FilePages& pages = total ? stat.total : stat.own;
            const std::string_view name = std::string_view(key).substr(total ? 6 : 0);
            if (name == "active_file")
                pages.active = value;
            else if (name == "inactive_file")
                pages.inactive = value;
            else if (name == "file_dirty" || name == "dirty")
                pages.dirty = value;
            else if (name == "file_writeback" || name == "writeback")
                pages.writeback = value;
            else if (key == "hierarchical_memory_limit")
                stat.hierarchicalLimit = value;
        }
        return stat;
    }

    std::uint64_t limitOf(const std::string& dir, bool v1)
    {
        std::uint64_t limit = v1 ? numberIn(dir + "/memory.limit_in_bytes").value_or(kUnlimited)
                                 : std::min(numberIn(dir + "/memory.max").value_or(kUnlimited),
                                     numberIn(dir + "/memory.high").value_or(kUnlimited));
        return limit >= kNoLimitFrom ? kUnlimited : limit;
    }

    // The least room from the process's cgroup `path` up to the mount's top.
    // Files are read only where a limit is set: a stat file costs the kernel a
    // walk over the cgroups below it.
    std::uint64_t roomOnTheWayUp(const std::string& root, const Mount& mount, const std::string& path, bool v1)
    {
        // The part of the path below the cgroup the mount shows; a cgroup
        // outside it (a namespace's view) is taken as the mount's top.
        std::string below;
        if (mount.top == "/")
            below = path;
        else if (path.compare(0, mount.top.size(), mount.top) == 0
            && (path.size() == mount.top.size() || path[mount.top.size()] == '/'))
            below = path.substr(mount.top.size());
        if (below.find("/..") != std::string::npos)
            below.clear();
        while (!below.empty() && below.back() == '/')
            below.pop_back();

        std::uint64_t room = kUnlimited;
        const std::string base = root + mount.point;
        bool own = true;
        for (;;) {
            const std::string dir = base + below;
            const std::uint64_t limit = limitOf(dir, v1);
            // v1 also names, for the process's own cgroup, the lowest limit on
            // the way to the root: of use where the mount hides ancestors.
            std::optional<MemoryStat> stat;
            std::uint64_t above = kUnlimited;
            if (v1 && own && mount.top != "/") {
                stat = statOf(dir);
                above = stat->hierarchicalLimit.value_or(kUnlimited);
                if (above >= kNoLimitFrom)
                    above = kUnlimited;
            }
            const std::uint64_t tightest = std::min(limit, above);
            if (tightest != kUnlimited) {
                if (const auto usage = numberIn(dir + (v1 ? "/memory.usage_in_bytes" : "/memory.current"))) {
                    if (!stat)
                        stat = statOf(dir);
                    // What cannot be reclaimed: the usage less the clean file
                    // pages (v1's total_ counts the cgroups below, as its usage does).
                    const std::uint64_t workingSet = *usage - std::min(*usage, stat->reclaimable(v1));
                    room = std::min(room, roomUnder(tightest, workingSet));
                } else {
                    room = std::min(room, tightest); // usage unknown: the limit alone
                }
            }
            own = false;
            if (below.empty())
                break;
            below.erase(below.rfind('/'));
        }
        return room;
    }

    // Room left under an rlimit: the limit less what the process uses of it.
    std::uint64_t rlimitRoom(int resource, const char* statusField)
    {
        rlimit limit {};
        if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
            return kUnlimited;
        const std::uint64_t used = fieldOf("/proc/self/status", statusField, 1024).value_or(0);
        return roomUnder(limit.rlim_cur, used);
    }
}

std::uint64_t cgroupMemoryRoom(const std::string& root)
{
    const std::string prefix = root == "/" ? std::string() : root;
    std::uint64_t room = kUnlimited;
    for (const Membership& m : memberships(prefix)) {
        const bool v1 = !m.controllers.empty();
        if (v1 && !hasWord(m.controllers, "memory"))
            continue;
        // The running system's mounts are read once: they do not move while
        // a desktop program runs, and every large allocation asks this.
        static const std::optional<Mount> systemMounts[2] = { cgroupMount("", false), cgroupMount("", true) };
        const std::optional<Mount> mount = prefix.empty() ? systemMounts[v1] : cgroupMount(prefix, v1);
        if (mount)
            room = std::min(room, roomOnTheWayUp(prefix, *mount, m.path, v1));
    }
    return room;
}

std::uint64_t availableMemoryBytes()
{
    std::uint64_t room = fieldOf("/proc/meminfo", "MemAvailable:", 1024).value_or(kUnlimited);
    room = std::min(room, rlimitRoom(RLIMIT_AS, "VmSize:"));
    room = std::min(room, rlimitRoom(RLIMIT_DATA, "VmData:"));
    room = std::min(room, cgroupMemoryRoom("/"));
    if (std::uint64_t limit = testLimit.load())
        room = std::min(room, limit);
    return room;
}

bool memoryAvailable(std::uint64_t bytes)
{
    if (bytes < kMemoryCheckThreshold && testLimit.load() == 0)
        return true;
    return bytes <= availableMemoryBytes();
}

void requireMemory(std::uint64_t bytes, const std::string& what)
{
    if (bytes < kMemoryCheckThreshold && testLimit.load() == 0)
        return;
    const std::uint64_t room = availableMemoryBytes();
    if (bytes > room)
        throw EOutOfResources(kOutOfSystemResources,
            what + ": " + std::to_string(bytes) + " bytes asked, " + std::to_string(room) + " available");
}

void setMemoryLimitForTesting(std::uint64_t limitBytes) { testLimit.store(limitBytes); }

} // namespace quill
