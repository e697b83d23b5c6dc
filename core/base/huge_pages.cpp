/*
 * Shrinks a buffer inward to 2 MB boundaries and gives madvise only that range.
 */
#include "core/base/huge_pages.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace ovisto {

void prefer_huge_pages(void* data, std::size_t size) {
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    if (!data || size < 2 * kHuge) return;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    // A start at 1 MB with size 5 MB gives first 2 MB and last 6 MB.
    const std::uintptr_t first = (start + kHuge - 1) / kHuge * kHuge;
    const std::uintptr_t last = (start + size) / kHuge * kHuge;
    if (last <= first) return;
    ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace ovisto
