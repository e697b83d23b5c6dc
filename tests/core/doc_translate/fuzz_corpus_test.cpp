// Replays the document translator fuzzers' corpora (seeds and every crash kept) through the
// same harnesses, so CI covers them without clang.
#include <gtest/gtest.h>

#include "support/fuzz_corpus.hpp"
#include "tests/fuzz/doc_translate_fuzz.hpp"

namespace {

TEST(DocTranslateFuzzCorpus, PartInputsReplayCleanly) {
    EXPECT_GT(ovisto::test::replay_corpus("doc_translate_part", ovisto::fuzz::doc_translate_part_one), 0);
}

TEST(DocTranslateFuzzCorpus, PackageInputsReplayCleanly) {
    EXPECT_GT(ovisto::test::replay_corpus("doc_translate_package", ovisto::fuzz::doc_translate_package_one), 0);
}

}  // namespace
