/*
 * Runs parse_tsv over small hand-written inputs and compares the complete word list each time, so
 * a row that should have been dropped fails the test just as a wrong value does. The fields of a
 * row are level, page, block, paragraph, line, word, left, top, width, height, confidence and
 * text.
 */
#include "core/ocr/words.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ovisto::ocr {
namespace {

struct TsvCase {
    const char* name;
    std::string tsv;
    std::vector<OcrWord> words;
};

// The three layout numbers default to 1, so a case spells them out only where they differ.
OcrWord word(std::string text, float l, float t, float w, float h, float conf, std::uint32_t b = 1,
             std::uint32_t p = 1, std::uint32_t line = 1) {
    return OcrWord{std::move(text), l, t, w, h, conf, b, p, line};
}

TEST(ParseTsv, RowsToWords) {
    const std::vector<TsvCase> cases = {
        {"a word row", "5\t1\t1\t1\t1\t1\t10\t20\t30\t40\t96.5\tHello\n", {word("Hello", 10, 20, 30, 40, 96.5f)}},
        {"layout rows give no word",
         "1\t1\t0\t0\t0\t0\t0\t0\t2480\t3508\t-1\t\n2\t1\t1\t0\t0\t0\t1\t2\t3\t4\t95\tX\n"
         "3\t1\t1\t1\t0\t0\t1\t2\t3\t4\t95\tX\n4\t1\t1\t1\t1\t0\t1\t2\t3\t4\t95\tX\n",
         {}},
        {"confidence -1 skipped, 0 kept",
         "5\t1\t1\t1\t1\t1\t1\t2\t3\t4\t-1\tgone\n5\t1\t1\t1\t1\t2\t1\t2\t3\t4\t0\tkept\n",
         {word("kept", 1, 2, 3, 4, 0)}},
        {"empty and blank text skipped", "5\t1\t1\t1\t1\t1\t1\t2\t3\t4\t90\t\n5\t1\t1\t1\t1\t1\t1\t2\t3\t4\t90\t   \n",
         {}},
        {"a tab inside the text", "5\t1\t1\t1\t1\t1\t1\t2\t3\t4\t90\ta\tb\n", {word("a\tb", 1, 2, 3, 4, 90)}},
        {"eleven fields skipped", "5\t1\t1\t1\t1\t1\t1\t2\t3\t4\t90\n", {}},
        {"left not a number", "5\t1\t1\t1\t1\t1\tx\t2\t3\t4\t90\tw\n", {}},
        {"confidence not a number", "5\t1\t1\t1\t1\t1\t1\t2\t3\t4\tabc\tw\n", {}},
        {"layout numbers truncate and saturate", "5\t1\t2.7\t-3\t5e10\t1\t1\t2\t3\t4\t90\tw\n",
         {word("w", 1, 2, 3, 4, 90, 2, 0, 4294967295u)}},
        {"block not a number", "5\t1\tb\t1\t1\t1\t1\t2\t3\t4\t90\tw\n", {}},
        {"level must be exactly 5", " 5\t1\t1\t1\t1\t1\t1\t2\t3\t4\t90\tw\n5.0\t1\t1\t1\t1\t1\t1\t2\t3\t4\t90\tw\n", {}},
        {"white space around fields and text", "5\t1\t 3 \t1\t1\t1\t 1.5 \t2\t3\t4\t 88 \t  Wort \u00a0\n",
         {word("Wort", 1.5f, 2, 3, 4, 88, 3)}},
        {"empty input", "", {}},
        {"CRLF lines and a last line without newline",
         "5\t1\t1\t1\t1\t1\t1\t2\t3\t4\t90\tone\r\n5\t1\t1\t1\t2\t1\t5\t6\t7\t8\t80\ttwo",
         {word("one", 1, 2, 3, 4, 90), word("two", 5, 6, 7, 8, 80, 1, 1, 2)}},
    };
    for (const TsvCase& c : cases) {
        EXPECT_EQ(parse_tsv(c.tsv), c.words) << c.name;
    }
}

}  // namespace
}  // namespace ovisto::ocr
