// Replays the XML, package and DOCX fuzzers' corpora (seeds and every crash kept) through the same
// harnesses, so CI covers them without clang.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/fuzz/docx_fuzz.hpp"
#include "tests/fuzz/package_fuzz.hpp"
#include "tests/fuzz/xml_fuzz.hpp"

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

TEST(FuzzCorpus, XmlInputsReplayCleanly) { EXPECT_GT(replay("xml", ovisto::fuzz::xml_one), 0); }

TEST(FuzzCorpus, PackageInputsReplayCleanly) { EXPECT_GT(replay("package", ovisto::fuzz::package_one), 0); }

TEST(FuzzCorpus, DocxInputsReplayCleanly) { EXPECT_GT(replay("docx", ovisto::fuzz::docx_one), 0); }

}  // namespace
