// Replays the workbook fuzzers' corpora (seeds and every crash kept) through their harnesses,
// so CI covers them without clang.
#include <gtest/gtest.h>

#include "support/fuzz_corpus.hpp"
#include "tests/fuzz/xlsx_fuzz.hpp"

namespace {

TEST(FuzzCorpus, WorkbookPartsReplayCleanly) {
    EXPECT_GT(ovisto::test::replay_corpus("xlsx_part", [](const std::uint8_t* data, std::size_t size) {
                  ovisto::fuzz::xlsx_part_one(std::string_view(reinterpret_cast<const char*>(data), size));
              }),
              0);
}

TEST(FuzzCorpus, WorkbookPackagesReplayCleanly) {
    EXPECT_GT(ovisto::test::replay_corpus("xlsx_package", ovisto::fuzz::xlsx_package_one), 0);
}

TEST(FuzzCorpus, WholeWorkbooksReplayCleanly) {
    EXPECT_GT(ovisto::test::replay_corpus("xlsx_workbook", ovisto::fuzz::xlsx_workbook_one), 0);
}

}  // namespace
