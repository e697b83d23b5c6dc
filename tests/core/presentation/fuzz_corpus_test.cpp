// Replays the deck fuzzer's corpus (seeds and every crash kept) through the same harness, so CI
// covers it without clang.
#include <gtest/gtest.h>

#include "support/fuzz_corpus.hpp"
#include "tests/fuzz/pptx_fuzz.hpp"

namespace {

TEST(FuzzCorpus, PptxInputsReplayCleanly) {
    EXPECT_GT(ovisto::test::replay_corpus("pptx", ovisto::fuzz::pptx_one), 0);
}

}  // namespace
