// The memory a process may still take, from what Linux tells it.
#include "core/workbook/memory_room.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <string>

namespace ovisto::workbook {

namespace {

// The value after `key` in a "key: value kB" file, in bytes.
std::uint64_t field_kb(const char* path, const std::string& key) {
    std::ifstream in(path);
    std::string name;
    std::uint64_t value = 0;
    std::string unit;
    while (in >> name) {
        if (name == key) {
            in >> value;
            return value * 1024;
        }
        in.ignore(1 << 20, '\n');
    }
    return UINT64_MAX;
}

std::uint64_t number_in(const char* path) {
    std::ifstream in(path);
    std::string text;
    if (!(in >> text) || text == "max") return UINT64_MAX;
    try {
        return std::stoull(text);
    } catch (...) {
        return UINT64_MAX;
    }
}

}  // namespace

std::uint64_t memory_room() {
    std::uint64_t room = field_kb("/proc/meminfo", "MemAvailable:");
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        const std::uint64_t used = field_kb("/proc/self/status", "VmSize:");
        const std::uint64_t cap = limit.rlim_cur;
        room = std::min(room, used == UINT64_MAX || used >= cap ? 0 : cap - used);
    }
    // cgroup v2, where the process's group is the root of its namespace's view.
    const std::uint64_t group_max = number_in("/sys/fs/cgroup/memory.max");
    if (group_max != UINT64_MAX) {
        const std::uint64_t current = number_in("/sys/fs/cgroup/memory.current");
        room = std::min(room, current == UINT64_MAX || current >= group_max ? 0 : group_max - current);
    }
    return room;
}

}  // namespace ovisto::workbook
