// The fuzz targets' entry points, linked into one program outside the fuzz build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ovisto::fuzz {

struct Entry {
    const char* target;
    const char* corpus;
    int (*one)(const std::uint8_t* data, std::size_t size);
};

// One row per line of the fuzz table, in its order.
const std::vector<Entry>& entries();

}  // namespace ovisto::fuzz
