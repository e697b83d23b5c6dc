// Replays the ODT reader fuzzer's corpus (seeds and every crash kept) through the same harness,
// so CI covers it without clang.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/fuzz/odt_fuzz.hpp"

namespace {

TEST(OdtFuzzCorpus, InputsReplayCleanly) {
    const std::filesystem::path dir = std::filesystem::path(OVISTO_SOURCE_DIR) / "tests/fuzz/corpus/odt";
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        const std::string bytes = s.str();
        SCOPED_TRACE(entry.path().filename().string());
        ovisto::fuzz::odt_one(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        ++n;
    }
    EXPECT_GT(n, 0);
}

}  // namespace
