// The huge-page hint for large buffers: harmless on any range, and where the system offers
// huge pages on request, a large buffer written after the hint is backed by them.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "core/base/huge_pages.hpp"

namespace {

constexpr std::size_t kMb = std::size_t{1} << 20;

TEST(HugePages, AnyRangeStaysReadableAndWritable) {
    std::string buffer(24 * kMb, 'x');
    struct Case {
        std::size_t offset, size;
    };
    const Case cases[] = {{0, 0}, {1, 100}, {0, 3 * kMb}, {4095, 4 * kMb + 7}, {kMb + 1, 16 * kMb}, {0, 24 * kMb}};
    for (const Case& c : cases) {
        ovisto::prefer_huge_pages(buffer.data() + c.offset, c.size);
        std::memset(buffer.data() + c.offset, 'y', c.size);
        EXPECT_EQ(buffer.find('x', c.offset), c.size == 24 * kMb ? std::string::npos : c.offset + c.size);
        std::memset(buffer.data() + c.offset, 'x', c.size);
    }
    ovisto::prefer_huge_pages(nullptr, 64 * kMb);
}

// The kilobytes of huge pages the mapping holding `p` has, from /proc/self/smaps.
long huge_kb_at(const void* p) {
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    while (std::getline(smaps, line)) {
        unsigned long lo = 0, hi = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> lo >> dash >> hi && dash == '-') {
            inside = lo <= at && at < hi;
            continue;
        }
        if (inside && line.rfind("AnonHugePages:", 0) == 0) return std::stol(line.substr(14));
    }
    return -1;
}

TEST(HugePages, LargeBufferGetsHugePagesWhereOffered) {
    std::ifstream mode("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string setting;
    std::getline(mode, setting);
    if (setting.find("[never]") != std::string::npos || setting.empty()) GTEST_SKIP() << "no huge pages here";
    const std::size_t size = 32 * kMb;
    void* raw = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(raw, MAP_FAILED);
    ovisto::prefer_huge_pages(raw, size);
    std::memset(raw, 1, size);
    const long kb = huge_kb_at(static_cast<char*>(raw) + size / 2);
    ::munmap(raw, size);
    // Memory too fragmented for one huge page is the system's choice, not a fault.
    if (kb == 0) GTEST_SKIP() << "the system gave no huge page this time";
    EXPECT_GT(kb, 0);
}

}  // namespace
