/*
 * Checks the translation history: which entries record() accepts, merges or drops, and how the
 * list survives its TOML file. Two readers are compared. from_toml refuses a whole text for one
 * bad entry, while load keeps the entries it can read and yields an empty history when the file is
 * missing. Entries are stored newest first, and the expected lists rely on that order.
 */
#include "app/state/history.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/base/atomic_write.hpp"
#include "support/temp_dir.hpp"

namespace ovisto::desktop::history {
namespace {

using translate::Script;
using translate::ScriptLanguage;
using translate::Transliteration;

// The time is fixed at 1 for all entries made here, so the order the tests see comes from the
// order of record() calls and not from timestamps.
HistoryEntry entry(std::string input, std::string target = "kaa", std::string output = "out") {
    return HistoryEntry{Translate{"uzn_Latn", std::move(target)}, std::move(input), std::move(output), 1};
}

std::vector<std::string> inputs(const History& h) {
    std::vector<std::string> out;
    for (const auto& e : h.entries) out.push_back(e.input);
    return out;
}

TEST(History, RecordRules) {
    History h;
    // Typing on replaces the newest entry when one input is a prefix of the other and the
    // direction is the same, so "Salom", "Salom dun" and "Salom dunyo" leave one entry instead of
    // three.
    EXPECT_TRUE(h.record(entry("Salom")));
    EXPECT_TRUE(h.record(entry("Salom dun")));
    EXPECT_TRUE(h.record(entry("Salom dunyo")));
    EXPECT_EQ(inputs(h), std::vector<std::string>{"Salom dunyo"});
    EXPECT_TRUE(h.record(entry("Salom")));  // a shortened form replaces it
    EXPECT_EQ(inputs(h), std::vector<std::string>{"Salom"});
    EXPECT_TRUE(h.record(entry("Salom ")));
    // The trailing space is kept in the stored input; only the comparison decides that this is the
    // same text growing.
    EXPECT_EQ(inputs(h), std::vector<std::string>{"Salom "});

    History g;
    g.record(entry("kitob", "kaa"));
    // The same input with another target is an entry of its own, because the direction is part of
    // what makes two entries equal.
    g.record(entry("kitob", "rus_Cyrl"));
    g.record(entry("uy", "kaa"));
    EXPECT_EQ(g.entries.size(), 3u);
    // An exact repeat of an older input and direction moves to the front with its new output. The
    // old copy goes, so the count stays at 3 and the "kitob" left at the end is the Russian one.
    g.record(entry("kitob", "kaa", "new"));
    EXPECT_EQ(inputs(g), (std::vector<std::string>{"kitob", "uy", "kitob"}));
    EXPECT_EQ(g.entries[0].output, "new");
    // The newest entry here is "kitob" to kaa, so this Russian "kit" has nothing to merge with and
    // is added as the fourth.
    g.record(entry("kit", "rus_Cyrl"));  // a prefix of an older entry, not the newest
    EXPECT_EQ(g.entries.size(), 4u);

    History limits;
    // The limit is inclusive: 20000 characters are recorded and 20001 are refused, with record()
    // returning false.
    EXPECT_TRUE(limits.record(entry(std::string(20000, 'a'))));
    EXPECT_FALSE(limits.record(entry(std::string(20001, 'b'))));
    EXPECT_TRUE(limits.record(entry(std::string(20000, 'c') + "", "kaa", "\xD1\x8F")));
    // An input of spaces alone and an empty output are both refused, so neither can push a real
    // entry out of the list.
    EXPECT_FALSE(limits.record(entry("   ")));
    EXPECT_FALSE(limits.record(entry("x", "kaa", "")));
    std::string cyr;
    for (int i = 0; i < 20000; ++i) cyr += "\xD1\x8F";  // 20000 characters, 40000 bytes
    // Passes because the limit counts characters; counted in bytes this input would be twice over
    // it.
    EXPECT_TRUE(limits.record(entry(cyr, "rus_Cyrl")));

    History many;
    // The closing "x" stops "t1x" from being a prefix of "t10x", and the alternating target keeps
    // neighbours in different directions, so none of the 51 entries merge.
    for (int i = 0; i < 51; ++i)
        many.record(entry("t" + std::to_string(i) + "x", i % 2 ? "kaa" : "rus_Cyrl"));
    EXPECT_EQ(many.entries.size(), 50u);
    // The list is capped at 50: "t0x" was recorded first and is the one dropped, which leaves
    // "t1x" as the oldest.
    EXPECT_EQ(many.entries.back().input, "t1x");
}

TEST(History, ReaderCases) {
    // An unknown key beside the entry's own fields, here "extra", is ignored.
    const char* ok_entry = R"([[entries]]
input = "a"
output = "b"
at = 5
extra = true
[entries.direction.Translate]
source = "uzn_Latn"
target = "kaa"
)";
    EXPECT_EQ(History::from_toml(ok_entry)->entries.size(), 1u);
    // Each text is accepted or refused as a whole. "at" has to be present and a whole number of
    // zero or more, so -5, 1.5 and a date fail. Direction names are case-sensitive. An extra key
    // inside Translate is refused, while one inside Transliterate is let through. An entry may
    // also be a plain array in field order, but then all four values are needed. An empty input is
    // fine for the reader, though record() would refuse it.
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"other = 1", true},
        {"entries = []", true},
        {"entries = {}", false},
        {"[[entries]]\ninput = \"a\"\noutput = \"b\"\ndirection = { Translate = { source = \"x\", target = "
         "\"y\" } }",
         false},
        {"[[entries]]\ninput = \"a\"\noutput = \"b\"\nat = -5\ndirection = { Translate = { source = \"x\", "
         "target = \"y\" } }",
         false},
        {"[[entries]]\ninput = \"a\"\noutput = \"b\"\nat = 1.5\ndirection = { Translate = { source = \"x\", "
         "target = \"y\" } }",
         false},
        {"[[entries]]\ninput = \"a\"\noutput = \"b\"\nat = 1979-05-27\ndirection = { Translate = { source = "
         "\"x\", target = \"y\" } }",
         false},
        {"[[entries]]\ninput = \"\"\noutput = \"b\"\nat = 1\ndirection = \"Translate\"", false},
        {"[[entries]]\ninput = \"\"\noutput = \"b\"\nat = 1\ndirection = { translate = { source = \"x\", "
         "target = \"y\" } }",
         false},
        {"[[entries]]\ninput = \"\"\noutput = \"b\"\nat = 1\ndirection = { Translate = { source = \"x\", "
         "target = \"y\", z = 1 } }",
         false},
        {"[[entries]]\ninput = \"\"\noutput = \"b\"\nat = 1\ndirection = { Transliterate = { language = "
         "\"Uzbek\" } }",
         false},
        {"[[entries]]\ninput = \"\"\noutput = \"b\"\nat = 1\ndirection = { Transliterate = { language = "
         "\"Uzbek\", from = \"Latin\", z = 1 } }",
         true},
        {"entries = [[{ Translate = [\"x\", \"y\"] }, \"in\", \"out\", 3]]", true},
        {"entries = [[{ Translate = [\"x\", \"y\"] }, \"in\", \"out\"]]", false},
        {"entries = [\"x\"]", false},
    };
    for (const auto& [text, ok] : cases) EXPECT_EQ(History::from_toml(text).has_value(), ok) << text;
}

TEST(History, SaveAndLoad) {
    test::TempDir dir;
    History h;
    h.record(
        HistoryEntry{Transliteration{ScriptLanguage::Karakalpak, Script::Cyrillic}, "Сәлем", "Sálem", 7});
    // The line break and the quotes have to be escaped in TOML, so this entry shows that the
    // writer and reader agree on escaping.
    h.record(entry("Yaxshi kun\n\"tirnoq\"", "rus_Cyrl", "Добрый день"));
    ASSERT_TRUE(h.save(dir.path()));
    // Compares whole entries in order, so direction and time have to survive the trip as well as
    // the texts.
    EXPECT_EQ(History::load(dir.path()).entries, h.entries);
    // This entry lacks output, at and direction. load() skips it and returns an empty history
    // rather than an error.
    std::ofstream(dir / "translate_history.toml", std::ios::trunc) << "[[entries]]\ninput = \"a\"\n";
    EXPECT_TRUE(History::load(dir.path()).entries.empty());
    EXPECT_TRUE(History::load(dir / "missing").entries.empty());
    ASSERT_TRUE(History{}.save(dir.path()));
    EXPECT_TRUE(History::load(dir.path()).entries.empty());
}

// One entry this version cannot read (a direction of a newer version, a negative time) must not
// cost the others: they load, and the first save keeps the original file aside once.
TEST(History, UnreadableEntriesAreSkippedAndTheFileKeptAsideOnce) {
    test::TempDir dir;
    const std::string original = R"([[entries]]
input = "birinchi"
output = "first"
at = 3
direction = { Translate = { source = "uzn_Latn", target = "eng_Latn" } }

[[entries]]
input = "kelajak"
output = "future"
at = 2
direction = { Summarize = { length = "short" } }

[[entries]]
input = "manfiy"
output = "negative"
at = -1
direction = { Translate = { source = "uzn_Latn", target = "rus_Cyrl" } }

[[entries]]
input = "oxirgi"
output = "last"
at = 1
direction = { Translate = { source = "uzn_Latn", target = "kaa" } }
)";
    std::ofstream(dir / "translate_history.toml") << original;
    History h = History::load(dir.path());
    // "kelajak" has a direction this code doesn't know and "manfiy" has a negative time; the two
    // around them keep their order.
    EXPECT_EQ(inputs(h), (std::vector<std::string>{"birinchi", "oxirgi"}));

    ASSERT_TRUE(h.record(entry("yangi")));
    ASSERT_TRUE(h.save(dir.path()));
    // The copy is compared with the original text byte for byte, so the skipped entries can still
    // be recovered from it.
    EXPECT_EQ(*read_file(dir / "translate_history.toml.invalid"), original);
    EXPECT_EQ(inputs(History::load(dir.path())), (std::vector<std::string>{"yangi", "birinchi", "oxirgi"}));
    // The strict reader accepts the new file, which proves that save() wrote just the entries that
    // had been read and nothing of the skipped ones.
    ASSERT_TRUE(History::from_toml(*read_file(dir / "translate_history.toml")).has_value());

    // The file now reads whole: later saves leave the kept copy alone.
    std::ofstream(dir / "translate_history.toml.invalid", std::ios::trunc) << "kept";
    // "yana" and "yangi" share a beginning, but neither is a prefix of the other, so this adds an
    // entry.
    ASSERT_TRUE(h.record(entry("yana")));
    ASSERT_TRUE(h.save(dir.path()));
    // "kept" is a marker written over the copy; a save that set the file aside again would have
    // replaced it.
    EXPECT_EQ(*read_file(dir / "translate_history.toml.invalid"), "kept");
}

}  // namespace
}  // namespace ovisto::desktop::history
