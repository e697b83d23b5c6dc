// Replays the provenance and model pack fuzzers' corpora (seeds and every crash kept)
// through the same harnesses, so CI covers them without clang.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/fuzz/model_pack_fuzz.hpp"
#include "tests/fuzz/provenance_fuzz.hpp"

namespace {

template <class Harness>
int replay(const std::string& corpus, Harness one) {
    const std::filesystem::path dir = std::filesystem::path(OVISTO_SOURCE_DIR) / "tests/fuzz/corpus" / corpus;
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

TEST(FuzzCorpus, ProvenanceInputsReplayCleanly) {
    EXPECT_GT(replay("provenance", ovisto::fuzz::provenance_one), 0);
}

TEST(FuzzCorpus, ModelPackInputsReplayCleanly) {
    EXPECT_GT(replay("model_pack", ovisto::fuzz::model_pack_one), 0);
}

}  // namespace
