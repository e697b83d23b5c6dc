// Replays the XML, package, DOCX and metafile fuzzers' corpora (seeds and every crash kept) through
// the same harnesses, so CI covers them without clang.
#include <gtest/gtest.h>

#include "support/fuzz_corpus.hpp"
#include "tests/core/fonts/font_files.hpp"
#include "tests/fuzz/docx_fuzz.hpp"
#include "tests/fuzz/metafile_fuzz.hpp"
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

TEST(FuzzCorpus, MetafileInputsReplayCleanly) {
    ovisto::test::use_builtin_fonts();  // so that the text records are drawn too
    EXPECT_GT(ovisto::test::replay_corpus("metafile", ovisto::fuzz::metafile_one), 0);
    // Mended inputs that run to the decoder's work limit: replayed here, but no seeds of the
    // fuzzer, which under its sanitizers would spend its whole run on them.
    EXPECT_GT(ovisto::test::replay_corpus("metafile_slow", ovisto::fuzz::metafile_one), 0);
}

}  // namespace
