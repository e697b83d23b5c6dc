// One input of the provenance record fuzzer, shared by the libFuzzer target and the corpus
// replay test. Besides not crashing, a record that reads must write back to bytes that read
// as the same record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/recognition/provenance.hpp"

namespace ovisto::fuzz {

inline void provenance_one(const std::uint8_t* data, std::size_t size) {
    using ovisto::provenance::Provenance;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto record = Provenance::parse(bytes);
    if (!record) return;
    auto text = record->to_json();
    if (!text) __builtin_trap();  // what was read as UTF-8 writes as UTF-8
    auto again = Provenance::parse(*text);
    if (!again || !(*again == *record)) __builtin_trap();
}

}  // namespace ovisto::fuzz
