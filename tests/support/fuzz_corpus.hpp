// Replays a fuzzer's corpus (tests/fuzz/corpus/<name>: seeds and every crash kept) through the
// same harness the fuzzer drives, so CI covers it without clang.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace ovisto::test {

// Feeds each file of the corpus to `one(data, size)`; returns how many files it fed.
template <class Harness>
int replay_corpus(const std::string& name, Harness one) {
    const auto dir = std::filesystem::path(OVISTO_SOURCE_DIR) / "tests/fuzz/corpus" / name;
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        const std::string bytes = s.str();
        SCOPED_TRACE(entry.path().filename().string());
        one(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        ++n;
    }
    return n;
}

}  // namespace ovisto::test
