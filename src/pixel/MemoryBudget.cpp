#include "MemoryBudget.h"

#include "Errors.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <sys/resource.h>

namespace quill {

namespace {
    constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();
    std::atomic<std::uint64_t> testLimit { 0 };

    // The first number after `key` in a "key value [kB]" file such as /proc/meminfo.
    std::uint64_t fieldOf(const char* path, const std::string& key, std::uint64_t unit)
    {
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            if (line.compare(0, key.size(), key) != 0)
                continue;
            std::istringstream words(line.substr(key.size()));
            std::uint64_t value = 0;
            if (words >> value)
                return value > kUnlimited / unit ? kUnlimited : value * unit;
        }
        return kUnlimited;
    }

    // A file holding one number, or "max".
    std::uint64_t numberIn(const std::string& path)
    {
        std::ifstream in(path);
        std::string word;
        if (!(in >> word) || word == "max")
            return kUnlimited;
        try {
            return std::stoull(word);
        } catch (...) {
            return kUnlimited;
        }
    }

    // The cgroup this process belongs to: "0::/path" (v2) or "N:memory:/path" (v1).
    std::uint64_t cgroupRoom()
    {
        std::ifstream in("/proc/self/cgroup");
        std::string line;
        std::uint64_t room = kUnlimited;
        while (std::getline(in, line)) {
            std::size_t first = line.find(':'), second = line.find(':', first + 1);
            if (first == std::string::npos || second == std::string::npos)
                continue;
            std::string controllers = line.substr(first + 1, second - first - 1);
            std::string path = line.substr(second + 1);
            if (path.find("..") != std::string::npos)
                continue;
            std::uint64_t limit = kUnlimited, usage = 0;
            if (controllers.empty()) {
                limit = numberIn("/sys/fs/cgroup" + path + "/memory.max");
                usage = numberIn("/sys/fs/cgroup" + path + "/memory.current");
            } else if (controllers.find("memory") != std::string::npos) {
                limit = numberIn("/sys/fs/cgroup/memory" + path + "/memory.limit_in_bytes");
                usage = numberIn("/sys/fs/cgroup/memory" + path + "/memory.usage_in_bytes");
            }
            if (limit == kUnlimited)
                continue;
            if (usage == kUnlimited)
                usage = 0;
            room = std::min(room, limit > usage ? limit - usage : 0);
        }
        return room;
    }

    // Room left under RLIMIT_AS: the limit minus the address space in use now.
    std::uint64_t addressSpaceRoom()
    {
        rlimit limit {};
        if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
            return kUnlimited;
        std::uint64_t used = fieldOf("/proc/self/status", "VmSize:", 1024);
        if (used == kUnlimited)
            used = 0;
        return limit.rlim_cur > used ? limit.rlim_cur - used : 0;
    }
}

std::uint64_t availableMemoryBytes()
{
    std::uint64_t room = fieldOf("/proc/meminfo", "MemAvailable:", 1024);
    room = std::min(room, addressSpaceRoom());
    room = std::min(room, cgroupRoom());
    if (std::uint64_t limit = testLimit.load())
        room = std::min(room, limit);
    return room;
}

void requireMemory(std::uint64_t bytes, const std::string& what)
{
    if (bytes < kMemoryCheckThreshold && testLimit.load() == 0)
        return;
    std::uint64_t room = availableMemoryBytes();
    if (bytes > room)
        throw EOutOfResources(kOutOfSystemResources,
            what + ": " + std::to_string(bytes) + " bytes asked, " + std::to_string(room) + " available");
}

void setMemoryLimitForTesting(std::uint64_t limitBytes) { testLimit.store(limitBytes); }

} // namespace quill
