// Replays the document translator fuzzers' corpora (seeds and every crash kept) through the
// same harnesses, so CI covers them without clang.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/core/document/office_fixtures.hpp"
#include "tests/fuzz/doc_translate_fuzz.hpp"

namespace {

template <class Harness>
int replay(const std::string& corpus, Harness one) {
    const auto dir = std::filesystem::path(OVISTO_SOURCE_DIR) / "tests/fuzz/corpus" / corpus;
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        const std::string bytes = ovisto::test::read_bytes(entry.path());
        SCOPED_TRACE(entry.path().filename().string());
        one(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        ++n;
    }
    return n;
}

TEST(DocTranslateFuzzCorpus, PartInputsReplayCleanly) {
    EXPECT_GT(replay("doc_translate_part", ovisto::fuzz::doc_translate_part_one), 0);
}

TEST(DocTranslateFuzzCorpus, PackageInputsReplayCleanly) {
    EXPECT_GT(replay("doc_translate_package", ovisto::fuzz::doc_translate_package_one), 0);
}

}  // namespace
