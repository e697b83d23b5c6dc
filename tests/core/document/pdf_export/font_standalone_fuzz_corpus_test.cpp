// Replays the collection cutter fuzzer's corpus (seeds and every crash kept) through the same
// harness, so every build covers it without clang.
#include <gtest/gtest.h>

#include "support/fuzz_corpus.hpp"
#include "tests/fuzz/font_standalone_fuzz.hpp"

namespace {

TEST(FuzzCorpus, FontCollectionInputsReplayCleanly) {
    EXPECT_GT(ovisto::test::replay_corpus("font_standalone", ovisto::fuzz::font_standalone_one), 0);
}

}  // namespace
