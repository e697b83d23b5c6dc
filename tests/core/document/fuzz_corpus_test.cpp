// Replays the XML, package and DOCX fuzzers' corpora (seeds and every crash kept) through the same
// harnesses, so CI covers them without clang.
#include <gtest/gtest.h>

#include "support/fuzz_corpus.hpp"
#include "tests/fuzz/docx_fuzz.hpp"
#include "tests/fuzz/package_fuzz.hpp"
#include "tests/fuzz/xml_fuzz.hpp"

namespace {

TEST(FuzzCorpus, XmlInputsReplayCleanly) {
    EXPECT_GT(ovisto::test::replay_corpus("xml", ovisto::fuzz::xml_one), 0);
}

TEST(FuzzCorpus, PackageInputsReplayCleanly) {
    EXPECT_GT(ovisto::test::replay_corpus("package", ovisto::fuzz::package_one), 0);
}

TEST(FuzzCorpus, DocxInputsReplayCleanly) {
    EXPECT_GT(ovisto::test::replay_corpus("docx", ovisto::fuzz::docx_one), 0);
}

}  // namespace
