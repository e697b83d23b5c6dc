// Replays the ODT reader fuzzer's corpus (seeds and every crash kept) through the same harness,
// so CI covers it without clang.
#include <gtest/gtest.h>

#include "support/fuzz_corpus.hpp"
#include "tests/fuzz/odt_fuzz.hpp"

namespace {

TEST(OdtFuzzCorpus, InputsReplayCleanly) {
    EXPECT_GT(ovisto::test::replay_corpus("odt", ovisto::fuzz::odt_one), 0);
}

}  // namespace
