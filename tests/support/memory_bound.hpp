// The peak-memory bound of a check that a hostile file costs little. A sanitized build starts
// every child from the sanitizer's own shadow and quarantine, a few hundred megabytes a release
// build never has: there the bound is four times the release one plus that floor, which a file
// read whole, or a count from a file that sized an allocation, still exceeds by far.
#pragma once

namespace ovisto::test {

constexpr long memory_bound(long release_bytes) {
    return OVISTO_SANITIZED ? 4 * release_bytes + (256L << 20) : release_bytes;
}

}  // namespace ovisto::test
