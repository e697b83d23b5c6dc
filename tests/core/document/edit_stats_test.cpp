/*
 * Checks text statistics, word lookup, and the walk that reads and replaces run texts across
 * blocks. Positions and counts are in characters, not bytes, which the Uzbek and Russian samples
 * would expose.
 */
#include "core/document/edit_stats.hpp"

#include <gtest/gtest.h>

namespace ovisto::document::edit {
namespace {

using DRun = ovisto::document::Run;

TEST(EditStats, Counts) {
    struct Case {
        std::string text;
        // Order: words, characters, characters without spaces, paragraphs with visible text. Line
        // feeds and object characters are not counted: "Hello, world!" plus a dash gives 13 + 1 =
        // 14.
        TextStats expected;
    } cases[] = {
        {"Hello, world!\n\u2014", {2, 14, 13, 2}},
        {"", {0, 0, 0, 0}},
        {"\n\n", {0, 0, 0, 0}},
        {"a  b", {2, 4, 2, 1}},
        {"3.14 o\u02BBzbek don't", {3, 17, 15, 1}},
        {"x\xEF\xBF\xBC y\n   \n\xEF\xBF\xBC", {2, 6, 2, 1}},
        {"Привет\u00A0мир", {2, 10, 9, 1}},
        {"-- !!", {0, 5, 4, 1}},
    };
    for (const auto& c : cases) EXPECT_EQ(stats(c.text), c.expected) << c.text;
}

TEST(EditWordAt, Words) {
    struct Case {
        std::string text;
        std::size_t position;
        // A position at a word's end still belongs to that word, one between two spaces gives an
        // empty range, and one past the end is clamped.
        Range expected;
    } cases[] = {
        {"good morning", 2, {0, 4}},
        {"good morning", 4, {0, 4}},
        {"good morning", 5, {5, 12}},
        {"good morning", 99, {5, 12}},
        {"a  b", 2, {2, 2}},
        {"o\u02BBg", 1, {0, 3}},
        {"", 0, {0, 0}},
        {"ўзбек, тил", 3, {0, 5}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(word_at(c.text, c.position), c.expected) << c.text << " @" << c.position;
}

std::vector<Block> body() {
    Paragraph p;
    p.runs = {DRun::from_text("A"), DRun::image_run(0), DRun::from_text("B")};
    Table t = Table::grid(1, 1);
    t.rows[0].cells[0].paragraphs = {Paragraph::plain("C")};
    return {p, PageBreak{}, t};
}

TEST(EditRunTexts, WalkAndReplace) {
    std::vector<Block> blocks = body();
    EXPECT_EQ(run_texts(blocks), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(paragraphs_mut(blocks).size(), 2u);
    // Texts are handed out in walk order, so two of them replace "A" and "B", skip the image, and
    // leave the table cell's "C" alone.
    std::vector<std::string> two{"X", "Y"};
    set_run_texts(blocks, two);
    EXPECT_EQ(run_texts(blocks), (std::vector<std::string>{"X", "Y", "C"}));
    std::vector<std::string> many{"1", "", "3", "surplus"};
    set_run_texts(blocks, many);
    EXPECT_EQ(run_texts(blocks), (std::vector<std::string>{"1", "", "3"}));
    EXPECT_EQ(as_paragraph(blocks[0])->runs.size(), 3u);  // the empty run stays
}

}  // namespace
}  // namespace ovisto::document::edit
