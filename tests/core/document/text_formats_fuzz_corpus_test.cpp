// Replays the text decoding, HTML, Markdown and RTF reader fuzzers' corpora (seeds and every crash kept)
// through the same harnesses, so every build covers them without clang.
#include <gtest/gtest.h>

#include "support/fuzz_corpus.hpp"
#include "tests/fuzz/html_fuzz.hpp"
#include "tests/fuzz/markdown_fuzz.hpp"
#include "tests/fuzz/rtf_fuzz.hpp"
#include "tests/fuzz/text_fuzz.hpp"

namespace {

TEST(FuzzCorpus, TextInputsReplayCleanly) {
    EXPECT_GT(ovisto::test::replay_corpus("text", ovisto::fuzz::text_one), 0);
}

TEST(FuzzCorpus, HtmlInputsReplayCleanly) {
    EXPECT_GT(ovisto::test::replay_corpus("html", ovisto::fuzz::html_one), 0);
}

TEST(FuzzCorpus, MarkdownInputsReplayCleanly) {
    EXPECT_GT(ovisto::test::replay_corpus("markdown", ovisto::fuzz::markdown_one), 0);
}

TEST(FuzzCorpus, RtfInputsReplayCleanly) {
    EXPECT_GT(ovisto::test::replay_corpus("rtf", ovisto::fuzz::rtf_one), 0);
}

}  // namespace
