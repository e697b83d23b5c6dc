/*
 * Tests searching, replacement expansion and whole-document replacement over a document held as a
 * list of paragraphs made of styled runs. Positions are character offsets into the flattened text,
 * where a newline between paragraphs counts as one character, so a match can span or remove a
 * paragraph break. The table-driven cases pin exact ranges and strings. The last test compares
 * replace_all_with against a slower step-by-step reference on random documents, checking styles
 * and run layout as well as text.
 */
#include "core/document/edit_find.hpp"

#include <gtest/gtest.h>

#include <random>

#include "core/document/edit_style.hpp"

namespace ovisto::document::edit {
namespace {

using DRun = ovisto::document::Run;
using Ranges = std::vector<Range>;

// Default options search for plain text, ignore case and accept matches inside words.
SearchOptions literal() { return {}; }
// The flags are, in order, case sensitivity, whole word and regular expression. Patterns built
// with this still ignore case, which is why "[É]T." finds "été" below.
SearchOptions regex() { return {false, false, true}; }

// Expected ranges are half-open and count characters, not bytes: in "l'été ÉTÉ" the first match is
// {2, 5} although each é takes two bytes. Empty matches are dropped, so "x*" on "abc" gives
// nothing, and matches don't overlap, so "aa" in "aaa" gives only {0, 2}. Anchors work per line.
// In whole-word mode an apostrophe joins a word, so "o'cat" doesn't yield "cat".
TEST(Find, Matches) {
    struct Case {
        std::string text, pattern;
        SearchOptions options;
        Ranges expected;
    } cases[] = {
        {"a.b axb", "a.b", literal(), {{0, 3}}},
        {"a.b axb", "a.b", regex(), {{0, 3}, {4, 7}}},
        {"l'été ÉTÉ", "ÉTÉ", literal(), {{2, 5}, {6, 9}}},
        {"l'été", "ÉTÉ", {true, false, false}, {}},
        {"été", "[É]T.", regex(), {{0, 3}}},
        {"cats o'cat cat, (cat) cat", "cat", {false, true, false}, {{11, 14}, {17, 20}, {22, 25}}},
        {"o\u02BBcat ucat", "cat", {false, true, false}, {}},
        {"abc", "", literal(), {}},
        {"abc", "x*", regex(), {}},
        {"a\nb", "^b", regex(), {{2, 3}}},
        {"a\nb", "a$", regex(), {{0, 1}}},
        {"ab\ncd", "b\nc", literal(), {{1, 4}}},
        {"aaa", "aa", literal(), {{0, 2}}},
        {"x\xEF\xBF\xBCy", "\xEF\xBF\xBC", literal(), {{1, 2}}},
        {"abc", "(", regex(), {}},
        {"(a)", "(", literal(), {{0, 1}}},
        {"Ab ab", "ab", {true, false, false}, {{3, 5}}},
        // Word, digit and space classes are Unicode-aware.
        {"ключ: v", "\\w+", regex(), {{0, 4}, {6, 7}}},
        {"o\u02BBzbek-tili", "[\\w-]+", regex(), {{0, 11}}},
        {"x \u0663\u0664 7", "\\d+", regex(), {{2, 4}, {5, 6}}},
        {"a\u00A0b", "a\\sb", regex(), {{0, 3}}},
        {"да, нет", "[^\\w ]", regex(), {{2, 3}}},
        {"ёж!", "\\W", regex(), {{2, 3}}},
        {"a\\w", "\\\\w", regex(), {{1, 3}}},
        {"\\w w", "\\Q\\w\\E", regex(), {{0, 2}}},
        {"]a", "[]a]+", regex(), {{0, 2}}},
        {"ab1", "[[:alpha:]]+", regex(), {{0, 2}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(find_with(c.text, c.pattern, c.options), c.expected) << c.pattern << " in " << c.text;
}

// Any text is valid as a literal; only regular expressions can be rejected.
TEST(Find, ValidPatterns) {
    EXPECT_TRUE(is_valid_pattern("(", literal()));
    EXPECT_FALSE(is_valid_pattern("(", regex()));
    EXPECT_TRUE(is_valid_pattern("(?P<key>\\w+):", regex()));
    // A pattern whose program would pass the size limit is refused, not run.
    EXPECT_FALSE(is_valid_pattern("\\pL{200}", regex()));
    EXPECT_FALSE(is_valid_pattern("\\pL{1000}", regex()));
    // These 300 letters would satisfy the pattern if it ran, so the empty result shows that a
    // refused pattern finds nothing.
    EXPECT_TRUE(find_with(std::string(300, 'a'), "\\pL{200}", regex()).empty());
    // The limit concerns the size of the compiled program, not the repeat count: the large \pL
    // class is accepted 20 times but not 200, while the small [a-z] class passes at 1000.
    EXPECT_TRUE(is_valid_pattern("\\pL{20}", regex()));
    EXPECT_TRUE(is_valid_pattern("[a-z]{1000}", regex()));
}

// Backtracking engines take exponential time here; the search must stay linear.
TEST(Find, PathologicalPatternOnAMegabyte) {
    std::string text(1 << 20, 'a');
    // The trailing "!" keeps the run of a's from touching the end of the text, so "(a+)+$" must
    // fail after trying every start.
    text += "!";
    EXPECT_TRUE(find_with(text, "(a+)+$", regex()).empty());
    EXPECT_TRUE(find_with(text, "(a|aa)*b", regex()).empty());
    // The nested star can match empty, yet the result must be one match over the whole text. The
    // text is ASCII, so its byte size equals its character count.
    auto all = find_with(text, "(?:a*)*!", regex());
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0], (Range{0, text.size()}));
}

// Converts byte ranges to character ranges. The characters take 1, 2, 3, 4 and 1 bytes, so bytes
// {6, 10} become character {3, 4}.
TEST(Find, CharRanges) {
    std::string text = "aé€😀b";
    Range bytes[] = {{0, 1}, {1, 3}, {3, 6}, {6, 10}, {10, 11}};
    EXPECT_EQ(char_ranges(text, bytes), (Ranges{{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}));
}

// A reference takes the longest name it can: "$1a" asks for a group called "1a" and expands to
// nothing, while "${1}a" gives "keya". Missing or unmatched groups, even with a number too big for
// an integer, expand to nothing. Malformed references stay as typed, and literal mode copies the
// replacement unchanged.
TEST(Replace, Expansion) {
    struct Case {
        std::string text, pattern, replacement;
        SearchOptions options;
        std::string expected;
    } cases[] = {
        {"key: v", "(\\w+):", "[$1]", regex(), "[key]"},
        {"ключ: v", "(\\w+):", "[$1]", regex(), "[ключ]"},
        {"key: v", "(\\w+):", "$$", regex(), "$"},
        {"key: v", "(\\w+):", "<${2}>", regex(), "<>"},
        {"key: v", "(\\w+):", "${1}a|$1a|$0", regex(), "keya||key:"},
        {"key: v", "(?P<name>\\w+):", "${name}=$name", regex(), "key=key"},
        {"key: v", "(\\w+):", "$ ${1 $", regex(), "$ ${1 $"},
        {"key: v", "(\\w+):", "$1", literal(), "$1"},
        {"ab", "(x)?b", "[$1]", regex(), "[]"},
        {"ab", "(x)?b", "[$99999999999999999999999]", regex(), "[]"},
    };
    for (const auto& c : cases) {
        auto matches = find_with(c.text, c.pattern, c.options);
        // The literal case finds no match for its pattern, so it expands over an empty range.
        Range m = matches.empty() ? Range{0, 0} : matches[0];
        EXPECT_EQ(expand_replacement(c.text, m, c.pattern, c.replacement, c.options), c.expected)
            << c.replacement;
    }
    // Anchors see the matched text alone.
    EXPECT_EQ(expand_replacement("xab", {1, 3}, "^(a)b", "$1", regex()), "a");
}

RunStyle bold() {
    RunStyle s;
    s.bold = true;
    return s;
}

// The two matches differ in style, so a single style applied to all replacements would fail here.
TEST(Replace, AllKeepsEachMatchStyle) {
    RunStyle italic;
    italic.italic = true;
    Paragraph p;
    p.runs = {DRun::from_text("a", bold()), DRun::from_text("X"), DRun::from_text("a", italic)};
    Flow flow{p};
    EXPECT_EQ(replace_all_with(flow, "a", "b", literal()), 2u);
    ASSERT_EQ(flow[0].runs.size(), 3u);
    EXPECT_EQ(flow[0].text(), "bXb");
    EXPECT_TRUE(flow[0].runs[0].style.bold);
    EXPECT_TRUE(flow[0].runs[2].style.italic);
}

TEST(Replace, AllAcrossParagraphs) {
    Flow flow{Paragraph::plain("ab"), Paragraph::plain("cd")};
    // Matching the newline merges both paragraphs into one; the next replacement contains a
    // newline and splits it again.
    EXPECT_EQ(replace_all_with(flow, "b\\nc", "-", regex()), 1u);
    ASSERT_EQ(flow.size(), 1u);
    EXPECT_EQ(flow[0].text(), "a-d");
    EXPECT_EQ(replace_all_with(flow, "-", "1\n2", literal()), 1u);
    ASSERT_EQ(flow.size(), 2u);
    EXPECT_EQ(flow_text(flow), "a1\n2d");

    Flow before = flow;
    // Without a match the document must stay equal to its copy, not merely have the same text.
    EXPECT_EQ(replace_all_with(flow, "zzz", "q", literal()), 0u);
    EXPECT_EQ(flow, before);

    Flow keys{Paragraph::plain("a: 1, bb: 2")};
    EXPECT_EQ(replace_all_with(keys, "(\\w+):", "[$1]", regex()), 2u);
    EXPECT_EQ(keys[0].text(), "[a] 1, [bb] 2");
}

// A selection kept over Replace All keeps covering its own text: "Target" stays selected
// when shorter or longer words before it are replaced.
TEST(Replace, SelectionFollowsTheText) {
    // Replacing "xy" with "Three" adds 3 characters, so a later selection {8, 14} becomes {11,
    // 17}. A caret at the end of a match moves past the new text, and one at its start stays. A
    // selection edge strictly inside a match collapses the selection to a caret at that match's
    // start: "one T" at {3, 8} turns {4, 13} into {3, 3}.
    struct Case {
        const char* name;
        std::string text, pattern, replacement;
        Range selection, expected;
    } cases[] = {
        {"before it grows", "xy one. Target word here.", "xy", "Three", {8, 14}, {11, 17}},
        {"before it shrinks", "xy one. Target word here.", "one", "1", {8, 14}, {6, 12}},
        {"after it, untouched", "Target xy xy", "xy", "Three", {0, 6}, {0, 6}},
        {"inside it", "a Target xy word b", "xy", "Three", {2, 16}, {2, 19}},
        {"the selection itself", "xy Target", "Target", "Goal", {3, 9}, {3, 7}},
        {"caret right after a match", "xy z", "xy", "Three", {2, 2}, {5, 5}},
        {"caret right before a match", "a xy", "xy", "Three", {2, 2}, {2, 2}},
        {"a start cut into a match", "xy one Target", "one T", "1", {4, 13}, {3, 3}},
        {"an end cut into a match", "Targ xy", "g x", "-", {0, 5}, {3, 3}},
        {"across paragraphs", "xy\nTarget", "xy", "Three", {3, 9}, {6, 12}},
        {"a newline replaced", "a\nb Target", "\n", "", {4, 10}, {3, 9}},
    };
    for (const Case& c : cases) {
        Flow flow;
        std::string text = c.text;
        std::size_t from = 0;
        // Splits the text at newlines into paragraphs; the piece after the last newline is added
        // below, so the flow has at least one paragraph.
        for (std::size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
            flow.push_back(Paragraph::plain(text.substr(from, nl - from)));
        flow.push_back(Paragraph::plain(text.substr(from)));
        const std::string before = flow_text(flow);
        std::vector<Replaced> replaced;
        ASSERT_GT(replace_all_with(flow, c.pattern, c.replacement, literal(), &replaced), 0u) << c.name;
        const Range got = follow_replacements(c.selection, replaced);
        EXPECT_EQ(got, c.expected) << c.name;
        // Where the selection kept whole text, it covers the same characters as before.
        if (c.expected.start < c.expected.end && c.selection.end - c.selection.start == c.expected.end - c.expected.start) {
            // Equal lengths alone qualify, so cases where the selection contains a resized match
            // are left out.
            const std::string after = flow_text(flow);
            EXPECT_EQ(after.substr(got.start, got.end - got.start),
                      before.substr(c.selection.start, c.selection.end - c.selection.start))
                << c.name;
        }
    }
}

// Each entry pairs a range in the text before any replacement with the length of its new text. The
// second range stays {6, 9} although the first replacement grew the text by one.
TEST(Replace, AllTellsWhatItReplaced) {
    Flow flow{Paragraph::plain("a: 1, bb: 2")};
    std::vector<Replaced> replaced;
    EXPECT_EQ(replace_all_with(flow, "(\\w+):", "[$1]", regex(), &replaced), 2u);
    EXPECT_EQ(replaced, (std::vector<Replaced>{{{0, 2}, 3}, {{6, 9}, 4}}));
}

// replace_all_with locates matches from a table of paragraph starts; it must do what
// the plain per-match steps do.
std::size_t reference_replace_all(Flow& flow, std::string_view pattern, std::string_view replacement,
                                  const SearchOptions& options) {
    std::string text = flow_text(flow);
    auto matches = find_with(text, pattern, options);
    // Going from last to first keeps the offsets of the remaining matches valid while the flow
    // changes length.
    for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
        // The style must be read before the deletion removes the matched runs. The new text is
        // expanded from the earlier snapshot, not from the changing flow.
        RunStyle style = style_at(flow, it->start + 1);
        std::string fresh = expand_replacement(text, *it, pattern, replacement, options);
        delete_range(flow, it->start, it->end);
        insert(flow, it->start, fresh, style);
    }
    return matches.size();
}

TEST(Replace, AllAgreesWithPerMatchSteps) {
    // The fixed seed makes a failing round reproducible.
    std::mt19937 rng(13);
    const char* words[] = {"a", "ba", "\u00E9a", "x", " ", "aa"};
    struct Pattern {
        const char* pattern;
        const char* replacement;
        SearchOptions options;
    } patterns[] = {{"a", "b", literal()},     {"a\n", "", literal()}, {"(\\w+)", "<$1>", regex()},
                    {"a\\s*x", "\n", regex()}, {"\n", "", literal()},  {"aa", "a\nz", literal()}};
    for (int round = 0; round < 1500; ++round) {
        Flow flow;
        int paragraphs = 1 + static_cast<int>(rng() % 4);
        for (int i = 0; i < paragraphs; ++i) {
            Paragraph p;
            // Zero runs gives an empty paragraph, and neighbouring runs may share a style, so run
            // boundaries vary too.
            int runs = static_cast<int>(rng() % 4);
            for (int k = 0; k < runs; ++k) {
                RunStyle style;
                style.bold = rng() % 2;
                // The modulus must equal the number of words; the same holds for the pattern table
                // below.
                p.runs.push_back(rng() % 7 == 0 ? DRun::note_run(0)
                                                : DRun::from_text(words[rng() % 6], style));
            }
            flow.push_back(p);
        }
        const auto& pat = patterns[rng() % 6];
        // Both implementations need the same starting document, so the copy is taken before either
        // changes it.
        Flow want = flow;
        std::size_t n = reference_replace_all(want, pat.pattern, pat.replacement, pat.options);
        ASSERT_EQ(replace_all_with(flow, pat.pattern, pat.replacement, pat.options), n);
        ASSERT_EQ(flow_text(flow), flow_text(want)) << round << " " << pat.pattern;
        // Stricter than the text check above: it also fails when the characters agree but the
        // styles or runs differ.
        ASSERT_EQ(flow, want) << round << " " << pat.pattern;
    }
}

}  // namespace
}  // namespace ovisto::document::edit
