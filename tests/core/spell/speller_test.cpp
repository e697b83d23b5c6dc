/*
 * Checks the speller on a three-word dictionary held in memory, then on full Debian dictionaries
 * compared with the hunspell command. The first group fixes the small rules: how the SET line
 * picks an encoding, which pairs are refused, how ranges, ignored words and user-word files
 * behave, and what calls from several threads may see. The second group builds a text of about a
 * megabyte from a dictionary's own words, gives it to both the speller and the command, and
 * compares unknown words and suggestions. Loaded dictionaries and texts are cached by file stem
 * and handed out as const, since several tests share them.
 */
#include "core/spell/speller.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "core/base/limits.hpp"
#include "core/translate/transliterate.hpp"
#include "support/spell_corpus.hpp"
#include "support/temp_dir.hpp"

namespace ovisto::spell {
namespace {

namespace fs = std::filesystem;
using test::hunspell_dir;
using test::read_all_bytes;

// hunspell ends its slower suggestion passes at a limit of processor time. Under the sanitizer
// every allocation costs several times more, so a list can end early there: what it holds is
// then the start of the full list, in the same order. Elsewhere the lists are equal.
void expect_same_suggestions(const std::vector<std::string>& a, const std::vector<std::string>& b,
                             const std::string& word) {
#if OVISTO_SANITIZED
    // Just the common length is compared: {"hello"} against {"hello", "held"} passes, while
    // {"held"} against the same list fails. An empty list passes against any other.
    const auto& shorter = a.size() <= b.size() ? a : b;
    const auto& longer = a.size() <= b.size() ? b : a;
    EXPECT_TRUE(std::equal(shorter.begin(), shorter.end(), longer.begin()))
        << word << ": " << testing::PrintToString(a) << " against " << testing::PrintToString(b);
#else
    EXPECT_EQ(a, b) << word;
#endif
}

constexpr std::string_view kTinyAff = "SET UTF-8\nTRY loehwrdf\n";
// "Foo" is listed with a capital, so the lower-case "foo" counts as unknown in the tests below.
constexpr std::string_view kTinyDic = "3\nhello\nworld\nFoo\n";

Speller tiny(Apostrophes rule = Apostrophes::Plain) {
    auto s = Speller::from_bytes("xx", rule, kTinyAff, kTinyDic);
    EXPECT_TRUE(s) << (s ? "" : s.error().display());
    return std::move(*s);
}

// Ranges count code points and exclude their end, so the text is turned into UTF-32 before it is
// cut. In "hello wrold" the range {6, 11} gives "wrold". Byte offsets would drift after the first
// non-ASCII letter.
std::vector<std::string> words_at(std::string_view text, const std::vector<std::pair<std::size_t, std::size_t>>& ranges) {
    const std::u32string chars = to_u32(text);
    std::vector<std::string> out;
    for (auto [a, b] : ranges) out.push_back(to_utf8(std::u32string_view(chars).substr(a, b - a)));
    return out;
}

// Makes no folders, so a caller must create the parent first. Binary mode keeps line ends and
// invalid bytes exactly as given.
void write(const fs::path& p, std::string_view bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

TEST(Speller, EncodingOfTheSetLine) {
    // The name after SET matches in any letter case, but the keyword itself must be in capitals. A
    // missing or unsupported name falls back to UTF-8, and a bare SET does not end the search. A
    // byte order mark, tabs, spaces and a carriage return around the line are ignored.
    const std::pair<const char*, const char*> rows[] = {
        {"SET UTF-8\n", "UTF-8"},
        {"SET ISO8859-1\n", "windows-1252"},
        {"SET microsoft-cp1251\n", "windows-1251"},
        {"SET Microsoft-CP1251\n", "windows-1251"},
        {"SET KOI8-R\n", "KOI8-R"},
        {"TRY abc\n", "UTF-8"},
        {"SET ISCII-DEVANAGARI\n", "UTF-8"},
        {"SET\nTRY x\nSET KOI8-R\n", "KOI8-R"},
        {"\xEF\xBB\xBFSET KOI8-R\r\n", "KOI8-R"},
        {"  SET\tcp1251  \n", "windows-1251"},
        {"set KOI8-R\nSET UTF-8", "UTF-8"},
        // A line that is not UTF-8 is passed over.
        {"SET \xFF\nSET KOI8-R\n", "KOI8-R"},
    };
    for (auto [aff, want] : rows) EXPECT_EQ(aff_encoding(aff), want) << aff;
}

// A dic must open with a count above zero: a first line without digits, an empty file and a count
// of 0 are each refused. In the lenient case the byte order mark is a separate literal, because
// the hex escape would otherwise swallow the digit 2 after it.
TEST(Speller, RefusedPairNamesTheCode) {
    auto s = Speller::from_bytes("ab", Apostrophes::Plain, kTinyAff, "hello\nworld\n");
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().display().starts_with("configuration error: invalid ab dictionary: ")) << s.error().display();
    EXPECT_FALSE(Speller::from_bytes("ab", Apostrophes::Plain, kTinyAff, ""));
    EXPECT_FALSE(Speller::from_bytes("ab", Apostrophes::Plain, kTinyAff, "0\nhello\n"));
    // Hunspell reads the count's leading digits; what follows them on the line is no fault.
    auto lenient = Speller::from_bytes("ab", Apostrophes::Plain, kTinyAff, "\xEF\xBB\xBF" "2 words\r\nhello\r\nworld\r\n");
    ASSERT_TRUE(lenient);
    EXPECT_TRUE(lenient->misspelled("hello world").empty());
}

TEST(Speller, UnknownWordsAndIgnoredWords) {
    Speller s = tiny();
    EXPECT_TRUE(s.misspelled("").empty());
    EXPECT_TRUE(s.misspelled("hello world").empty());
    const std::string text = "hello wrold, Foo foo  helo";
    // The comma is not part of the reported word, and the double space yields no empty one.
    EXPECT_EQ(words_at(text, s.misspelled(text)), (std::vector<std::string>{"wrold", "foo", "helo"}));
    // The spaces around the word are trimmed before it is stored, so the plain "wrold" in the text
    // is hidden.
    s.ignore("  wrold ");
    s.ignore("Helo");
    // Exact text only: "Helo" does not hide "helo".
    EXPECT_EQ(words_at(text, s.misspelled(text)), (std::vector<std::string>{"foo", "helo"}));
    EXPECT_TRUE(s.is_known("wrold"));
    EXPECT_FALSE(s.is_known("helo"));
    // A word far longer than any dictionary's is simply unknown.
    const std::string huge(200'000, 'a');
    // The whole word comes back as one range; it is neither split nor cut to a shorter length.
    EXPECT_EQ(s.misspelled(huge), (std::vector<std::pair<std::size_t, std::size_t>>{{0, 200'000}}));
    EXPECT_LE(s.suggest(huge).size(), 8u);
}

TEST(Speller, UserWordsFileIsReadAndAppended) {
    test::TempDir dir;
    const fs::path file = dir / "user" / "xx.txt";
    fs::create_directories(file.parent_path());
    // Covers CRLF, a blank line, padding, two lines that are not single plain words, and a last
    // line without a newline.
    write(file, "alpha\r\n\r\n  beta  \nbad/flag\ntwo words\ngamma");
    auto s = tiny().with_user_words(file);
    ASSERT_TRUE(s) << s.error().display();
    EXPECT_EQ(s->user_words(), file);
    // "flag" and "two" stay unknown, so "bad/flag" and "two words" were skipped without failing
    // the load. "gamma" is known although no newline ends it.
    EXPECT_EQ(words_at("alpha beta gamma flag two", s->misspelled("alpha beta gamma flag two")),
              (std::vector<std::string>{"flag", "two"}));

    ASSERT_TRUE(s->add_to_user("  delta "));
    ASSERT_TRUE(s->add_to_user("delta"));
    EXPECT_TRUE(s->misspelled("delta").empty());
    // The old content stays byte for byte. A newline goes in before the first "delta", which would
    // otherwise join up as "gammadelta". The second add is written again, as duplicates are not
    // filtered.
    EXPECT_EQ(read_all_bytes(file), "alpha\r\n\r\n  beta  \nbad/flag\ntwo words\ngamma\ndelta\ndelta\n");

    auto bad = s->add_to_user("two words");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().display(), "configuration error: 'two words' cannot be added");
    EXPECT_FALSE(s->add_to_user(" "));
    // The two refused words must not reach the file, so its size is the same as before them.
    EXPECT_EQ(read_all_bytes(file).size(), std::string("alpha\r\n\r\n  beta  \nbad/flag\ntwo words\ngamma\ndelta\ndelta\n").size());
}

TEST(Speller, MissingUserFileIsCreatedWithItsFolder) {
    test::TempDir dir;
    const fs::path file = dir / "spelling" / "user" / "xx.txt";
    // A list that does not exist yet is no error; it counts as empty. Two folder levels are
    // missing here, and both must exist once the word is written.
    auto s = tiny().with_user_words(file);
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->add_to_user("zeta"));
    EXPECT_EQ(read_all_bytes(file), "zeta\n");
    // Without a file the word lives in memory only.
    Speller mem = tiny();
    ASSERT_TRUE(mem.add_to_user("zeta"));
    EXPECT_TRUE(mem.misspelled("zeta").empty());
}

TEST(Speller, UserWordsFileThatIsNotTextFails) {
    test::TempDir dir;
    // The first line is valid, yet the invalid bytes after it fail the whole file.
    write(dir / "xx.txt", "ok\n\xFF\xFE\n");
    auto s = tiny().with_user_words(dir / "xx.txt");
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().display().starts_with("io error at ")) << s.error().display();
}

// A user-words file far larger than typing could make is refused whole and left as it is,
// never read into memory; the sparse file costs no disk.
TEST(Speller, OversizedUserWordsFileIsRefusedAndKept) {
    test::TempDir dir;
    const fs::path file = dir / "xx.txt";
    write(file, "alpha\n");
    // Growing the file to one byte over the limit fills it with zeros, and the size check must
    // stop it before its content matters.
    fs::resize_file(file, limits::kSpellUserWordsMaxBytes + 1);
    auto s = tiny().with_user_words(file);
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().display().find("too large"), std::string::npos) << s.error().display();
    EXPECT_EQ(fs::file_size(file), limits::kSpellUserWordsMaxBytes + 1);
}

TEST(Speller, SuggestKeepsAtMostEight) {
    Speller s = tiny();
    EXPECT_LE(s.suggest("helo").size(), 8u);
    // The padding is trimmed before the lookup, so the suggestions are those for "helo".
    EXPECT_EQ(s.suggest("  helo ").at(0), "hello");
    EXPECT_EQ(s.suggest("hello"), s.suggest("hello"));
}

// Checks from several threads while others add and ignore words: one lock serialises the
// dictionary, so every check sees a consistent dictionary and nothing tears.
TEST(Speller, ConcurrentChecksAndAdditions) {
    Speller s = tiny();
    std::string text;
    // Each of the 200 repeats holds one misspelling, so a full check gives 200 ranges. A partial
    // count, such as 137, would mean that a check ran on a dictionary in the middle of a change.
    for (int i = 0; i < 200; ++i) text += "hello wrold world ";
    std::vector<std::thread> threads;
    // Four threads may raise this counter at once, so it has to be atomic.
    std::atomic<int> bad{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                auto r = s.misspelled(text);
                if (r.size() != 200 && !r.empty()) ++bad;
                (void)s.suggest("wrlod");
            }
        });
    threads.emplace_back([&] {
        for (int i = 0; i < 200; ++i) {
            (void)s.add_to_user("word" + std::string(1, static_cast<char>('a' + i % 26)) + std::to_string(i));
            s.ignore("ign" + std::to_string(i));
        }
    });
    // The threads hold references to s, text and bad, so they must end before these are read or go
    // out of scope.
    for (auto& th : threads) th.join();
    EXPECT_EQ(bad.load(), 0);
    // "ign7" came in through ignore and "wordh7" through add_to_user: for i = 7 the letter is 'a'
    // + 7, which is 'h'.
    EXPECT_TRUE(s.misspelled("ign7 wordh7").empty());
}

// --- Debian's dictionaries against the hunspell command

struct Language {
    const char* name;  // file stem in the hunspell folder
    std::string text;  // about 1 MB of the list's own words, some misspelt
};

const Speller& debian(const std::string& stem) {
    // Loading a full dictionary is slow, so each stem is loaded once. Map nodes do not move, so
    // references handed out earlier stay valid when another stem is added.
    static std::map<std::string, Speller> cache;
    auto it = cache.find(stem);
    if (it == cache.end()) {
        const std::string aff = read_all_bytes(hunspell_dir() / (stem + ".aff"));
        const std::string dic = read_all_bytes(hunspell_dir() / (stem + ".dic"));
        auto s = Speller::from_bytes(stem, Apostrophes::Plain, aff, dic);
        if (!s) ADD_FAILURE() << s.error().display();
        it = cache.emplace(stem, std::move(*s)).first;
    }
    return it->second;
}

const std::string& corpus(const std::string& stem) {
    static std::map<std::string, std::string> cache;
    auto it = cache.find(stem);
    if (it == cache.end())
        it = cache.emplace(stem, test::make_text(test::dictionary_words(hunspell_dir() / (stem + ".dic")), 1'000'000)).first;
    return it->second;
}

std::vector<std::string> hunspell_list(const std::string& dict, const std::string& text, const test::TempDir& dir) {
    write(dir / "in.txt", text);
    bool ok = false;
    // With -l hunspell prints just the misspelt words, one per line and in text order, repeats
    // included, which is the shape words_at gives. The -d path has no extension; hunspell adds
    // .aff and .dic itself.
    std::string out = test::run_with_input({"hunspell", "-i", "UTF-8", "-l", "-d", dict}, dir / "in.txt", dir / "out.txt", ok);
    EXPECT_TRUE(ok) << "the hunspell command failed: run scripts/deps.sh (hunspell)";
    return test::lines_of(out);
}

// The suggestions `hunspell -a` prints for each word, one word per line.
std::vector<std::vector<std::string>> hunspell_suggestions(const std::string& dict, const std::vector<std::string>& words,
                                                           const test::TempDir& dir) {
    std::string input;
    // In pipe mode some leading characters are commands. The "^" makes hunspell check the rest of
    // the line as text whatever it starts with.
    for (const std::string& w : words) input += "^" + w + "\n";
    write(dir / "a.txt", input);
    bool ok = false;
    std::string out = test::run_with_input({"hunspell", "-i", "UTF-8", "-a", "-d", dict}, dir / "a.txt", dir / "a.out", ok);
    EXPECT_TRUE(ok);
    std::vector<std::vector<std::string>> all;
    // One list is added per answer, so list i belongs to word i. The banner and the blank lines
    // match no branch and are skipped.
    for (const std::string& line : test::lines_of(out)) {
        if (line.starts_with("& ")) {
            std::vector<std::string> list;
            // A line such as "& helo 2 1: hello, help" has its suggestions after the first ": ",
            // separated by ", ".
            std::string rest = line.substr(line.find(": ") + 2);
            std::size_t pos = 0;
            for (;;) {
                std::size_t comma = rest.find(", ", pos);
                // For the last item comma is npos, and the huge length that results is clamped by
                // substr to the end of the line.
                list.push_back(rest.substr(pos, comma - pos));
                if (comma == std::string::npos) break;
                pos = comma + 2;
            }
            all.push_back(std::move(list));
        } else if (line.starts_with("# ")) {
            // A misspelling without suggestions still needs its empty list, or the later lists
            // would shift by one word.
            all.emplace_back();
        } else if (line == "*" || line.starts_with("+ ") || line.starts_with("- ")) {
            // The word was accepted. The marker keeps the position and cannot equal a real
            // suggestion, so the comparison fails visibly.
            all.emplace_back(std::vector<std::string>{"<correct>"});
        }
    }
    return all;
}

void expect_same_as_command(const std::string& stem, const Speller& s) {
    test::TempDir dir;
    const std::string& text = corpus(stem);
    ASSERT_GT(text.size(), 900'000u);
    const auto ranges = s.misspelled(text);
    const std::vector<std::string> ours = words_at(text, ranges);
    const std::vector<std::string> theirs = hunspell_list((hunspell_dir() / stem).string(), text, dir);
    // Guards against a hollow pass in which both sides found next to nothing.
    ASSERT_GT(theirs.size(), 1000u) << stem;
    EXPECT_EQ(ours.size(), theirs.size()) << stem;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both long lists.
    EXPECT_TRUE(ours == theirs) << stem;
    // Ranges lie on word boundaries of the caller's text.
    const std::u32string chars = to_u32(text);
    for (auto [a, b] : ranges) {
        ASSERT_LT(a, b);
        ASSERT_LE(b, chars.size());
        EXPECT_TRUE(a == 0 || is_whitespace(chars[a - 1]));
        EXPECT_TRUE(b == chars.size() || is_whitespace(chars[b]));
    }

    // Suggestions: the first eight of the command's, for the first distinct misspellings.
    std::vector<std::string> sample;
    std::set<std::string> seen;
    // insert reports true for a word not seen before, so repeats are passed over and the sample
    // holds up to 12 different words.
    for (const std::string& w : ours)
        if (sample.size() < 12 && seen.insert(w).second) sample.push_back(w);
    const auto lists = hunspell_suggestions((hunspell_dir() / stem).string(), sample, dir);
    // Must be fatal, since the loop below indexes lists by the sample's positions.
    ASSERT_EQ(lists.size(), sample.size());
    for (std::size_t i = 0; i < sample.size(); ++i) {
        std::vector<std::string> want = lists[i];
        if (want.size() > 8) want.resize(8);
        expect_same_suggestions(s.suggest(sample[i]), want, sample[i]);
    }
}

TEST(SpellerDebian, EnglishMatchesTheCommand) { expect_same_as_command("en_US", debian("en_US")); }
TEST(SpellerDebian, RussianMatchesTheCommand) { expect_same_as_command("ru_RU", debian("ru_RU")); }
TEST(SpellerDebian, UzbekCyrillicMatchesTheCommand) { expect_same_as_command("uz_UZ", debian("uz_UZ")); }

// The Russian pair in two legacy code pages (SET line changed) reads like the UTF-8 one.
TEST(SpellerDebian, LegacyCodePagesReadLikeUtf8) {
    test::TempDir dir;
    const Speller& utf8 = debian("ru_RU");
    const std::string text = corpus("ru_RU").substr(0, 200'000);
    // The cut at 200,000 bytes can fall inside a two-byte Cyrillic letter, so the text is
    // shortened to the last space and ends on a whole word.
    const std::string cut = text.substr(0, text.rfind(' '));
    const auto want = utf8.misspelled(cut);
    ASSERT_FALSE(want.empty());
    for (auto [iconv_name, set_label] : {std::pair{"KOI8-R", "KOI8-R"}, std::pair{"CP1251", "microsoft-cp1251"}}) {
        for (const char* ext : {"aff", "dic"}) {
            bool ok = false;
            test::run_with_input({"iconv", "-f", "UTF-8", "-t", iconv_name}, hunspell_dir() / (std::string("ru_RU.") + ext),
                                 dir / (std::string("ru.") + ext), ok);
            ASSERT_TRUE(ok) << iconv_name << " " << ext;
        }
        std::string aff = read_all_bytes(dir / "ru.aff");
        ASSERT_TRUE(aff.starts_with("SET UTF-8\n"));
        // Replaces the nine characters of "SET UTF-8" and leaves the newline. The bytes are
        // already converted, so the label has to change with them.
        aff.replace(0, 9, std::string("SET ") + set_label);
        EXPECT_EQ(aff_encoding(aff), iconv_name == std::string("KOI8-R") ? "KOI8-R" : "windows-1251");
        auto legacy = Speller::from_bytes("ru", Apostrophes::Plain, aff, read_all_bytes(dir / "ru.dic"));
        ASSERT_TRUE(legacy) << legacy.error().display();
        // Ranges count characters of the UTF-8 text, so they must be equal whatever encoding the
        // dictionary had.
        EXPECT_TRUE(legacy->misspelled(cut) == want) << iconv_name;
        const auto words = words_at(cut, want);
        for (std::size_t i = 0; i < 5 && i < words.size(); ++i)
            expect_same_suggestions(legacy->suggest(words[i]), utf8.suggest(words[i]), words[i]);
    }
}

// A Latin Uzbek pair made from Debian's Cyrillic list with the script converter: all the
// apostrophe spellings of oʻ are one word under the "uzbek" rule.
TEST(SpellerDebian, UzbekLatinAcceptsEveryApostrophe) {
    std::ifstream in(hunspell_dir() / "uz_UZ.dic");
    ASSERT_TRUE(in) << "the Uzbek hunspell dictionary is missing: run scripts/deps.sh (hunspell-uz)";
    std::string line, dic;
    // The old count is dropped, because words that fail to convert are left out and the number has
    // to be taken again.
    std::getline(in, line);
    std::size_t count = 0;
    while (std::getline(in, line)) {
        // Affix flags after the slash are removed, since the aff used below defines no rules for
        // them. Without a slash the whole line is the word.
        const std::string word = line.substr(0, line.find('/'));
        auto latin = transliterate::transliterate(word, "uz_cyrillic", "uz_latin");
        if (!latin) continue;
        std::u32string chars = to_u32(*latin);
        // The entries are stored in the same apostrophe form that the speller gives to the words
        // it looks up.
        normalize(Apostrophes::Uzbek, chars);
        dic += to_utf8(chars) + "\n";
        ++count;
    }
    dic.insert(0, std::to_string(count) + "\n");
    auto s = Speller::from_bytes("uz", Apostrophes::Uzbek, "SET UTF-8\n", dic);
    ASSERT_TRUE(s) << s.error().display();
    const std::string text = "o'zbek o\u2018zbek o\u02BBzbek O'zbekiston g'alaba ma'no";
    EXPECT_TRUE(s->misspelled(text).empty()) << words_at(text, s->misspelled(text)).at(0);
    // The range refers to the caller's text, so the word comes back with the apostrophe that was
    // typed.
    EXPECT_EQ(words_at("o'zbke", s->misspelled("o'zbke")), std::vector<std::string>{"o'zbke"});
    // Ignoring one spelling hides them all; suggestions come back in the rule's form.
    s->ignore("o'zbke");
    EXPECT_TRUE(s->misspelled("o\u2019zbke o`zbke").empty());
    const auto sugg = s->suggest("o'zbk");
    // The query used a plain apostrophe, and the suggestion carries U+02BB.
    EXPECT_NE(std::find(sugg.begin(), sugg.end(), "o\u02BBzbek"), sugg.end());
}

}  // namespace
}  // namespace ovisto::spell
