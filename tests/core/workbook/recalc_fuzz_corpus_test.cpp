// Replays the recalculation fuzzer's corpus (seeds and every crash kept) through its harness,
// so CI covers it without clang.
#include <gtest/gtest.h>

#include "support/fuzz_corpus.hpp"
#include "tests/fuzz/recalc_fuzz.hpp"

namespace {

TEST(FuzzCorpus, RecalcInputsReplayCleanly) {
    EXPECT_GT(ovisto::test::replay_corpus("recalc", ovisto::fuzz::recalc_one), 0);
}

}  // namespace
