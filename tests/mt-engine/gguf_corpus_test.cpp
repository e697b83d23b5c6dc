// Replays the GGUF fuzz corpus (seeds and every kept crash) through the fuzz
// harness, so each build checks what the fuzzer once found.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/fuzz/gguf_fuzz.hpp"

namespace {

TEST(GgufCorpus, EveryCorpusFileIsHandled) {
    const std::filesystem::path dir = std::filesystem::path(OVISTO_SOURCE_DIR) / "tests/fuzz/corpus/gguf";
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        mt::fuzz::gguf_one(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        ++files;
    }
    EXPECT_GE(files, 5);
}

}  // namespace
