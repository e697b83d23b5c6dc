// One input of the model pack fuzzer, shared by the libFuzzer target and the corpus replay
// test: the bytes as an archive of recognition models (every entry's name and inflated data,
// capped) and as the head of a traineddata file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/base/archive.hpp"
#include "core/recognition/model_manager.hpp"

namespace ovisto::fuzz {

inline void model_pack_one(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)ovisto::models::traineddata_problem(bytes.substr(0, 516), size);
    auto reader = ovisto::archive::Reader::open_memory(bytes);
    if (!reader) return;
    for (int i = 0; i < 1000; ++i) {
        auto entry = reader->next();
        if (!entry || !*entry) return;
        if (auto rel = ovisto::archive::relative_name((*entry)->name)) {
            // A name we accept never climbs out and is never absolute.
            for (const auto& part : *rel)
                if (part == "..") __builtin_trap();
            if (rel->is_absolute()) __builtin_trap();
        }
        auto n = reader->skip_data(1 << 20);
        if (n && *n > (1u << 20)) __builtin_trap();
    }
}

}  // namespace ovisto::fuzz
