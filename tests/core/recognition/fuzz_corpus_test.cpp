// Replays the provenance and model pack fuzzers' corpora (seeds and every crash kept)
// through the same harnesses, so CI covers them without clang.
#include <gtest/gtest.h>

#include "support/fuzz_corpus.hpp"
#include "tests/fuzz/model_pack_fuzz.hpp"
#include "tests/fuzz/provenance_fuzz.hpp"

namespace {

TEST(FuzzCorpus, ProvenanceInputsReplayCleanly) {
    EXPECT_GT(ovisto::test::replay_corpus("provenance", ovisto::fuzz::provenance_one), 0);
}

TEST(FuzzCorpus, ModelPackInputsReplayCleanly) {
    EXPECT_GT(ovisto::test::replay_corpus("model_pack", ovisto::fuzz::model_pack_one), 0);
}

}  // namespace
