// Replays the formula fuzzer's corpus (seeds and every crash kept) through its harness, so CI
// covers it without clang.
#include <gtest/gtest.h>

#include "support/fuzz_corpus.hpp"
#include "tests/fuzz/formula_fuzz.hpp"

namespace {

TEST(FuzzCorpus, FormulaInputsReplayCleanly) {
    EXPECT_GT(ovisto::test::replay_corpus("formula", ovisto::fuzz::formula_one), 0);
}

}  // namespace
