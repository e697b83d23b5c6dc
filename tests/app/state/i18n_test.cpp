/*
 * Tests text lookup by locale, first on a small hand-made catalogue set and then on the catalogues
 * built into the program. A lookup tries the current locale, then English, then returns the key
 * itself; tf and plural build on that and fill in placeholders. The locale is a plain field, so
 * the tests switch language by assigning it. The later tests hold the shipped texts to shared
 * rules: the same keys and placeholders in all languages, parsing on first use, correct Uzbek
 * letters, and an entry for the keys found in the sources.
 */
#include "app/state/i18n.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "app/state/embedded.hpp"
#include "app/state/route.hpp"
#include "app/ui/start_marks.hpp"
#include "core/base/utf8.hpp"

namespace ovisto::desktop::i18n {
namespace {

// The gaps are deliberate. Karakalpak lacks "only.english" and the singular, so both have to come
// from English; Russian has no "meta.native_name"; Uzbek is absent altogether.
std::map<Locale, Catalog> sample() {
    return {
        {Locale::En,
         {{"panel.whats_new", "What’s new in {version}"},
          {"office.slides", "{count} slides"},
          {"office.slides_one", "{count} slide"},
          {"only.english", "English only"},
          {"plain.count", "{count} items"},
          {"chain.a", "{a}"},
          {"meta.native_name", "English"}}},
        {Locale::Kaa, {{"office.slides", "{count} slayd"}, {"meta.native_name", "Qaraqalpaqsha"}}},
        {Locale::Ru, {{"office.slides", "Слайдов: {count}"}}},
    };
}

TEST(I18n, ChoosesTheLocaleByExactCode) {
    const struct {
        const char* code;
        Locale locale;
    } cases[] = {{"uz", Locale::Uz},    {"kaa", Locale::Kaa}, {"ru", Locale::Ru}, {"en", Locale::En},
                 {"ru-RU", Locale::Uz}, {"RU", Locale::Uz},   {"", Locale::Uz},   {"kaa_UZ", Locale::Uz}};
    // Codes match exactly, with no trimming of regions and no case folding. Whatever doesn't
    // match, such as "ru-RU", "RU" or an empty code, gives Uzbek.
    for (const auto& c : cases) EXPECT_EQ(I18n(c.code).locale, c.locale) << c.code;
}

TEST(I18n, FallsBackToEnglishThenToTheKey) {
    I18n i18n(sample(), Locale::Kaa);
    EXPECT_EQ(i18n.t("office.slides"), "{count} slayd");
    EXPECT_EQ(i18n.t("only.english"), "English only");
    EXPECT_EQ(i18n.t("no.such.key"), "no.such.key");
    // t() hides a missing key by returning it, so get() with its null result is the way to tell
    // that a key doesn't exist.
    EXPECT_EQ(i18n.get("no.such.key"), nullptr);
    // A missing key built at run time stays valid after the caller's string is gone.
    std::string_view view;
    {
        std::string key = std::string("built.") + "at_run_time";
        view = i18n.t(key);
    }
    EXPECT_EQ(view, "built.at_run_time");
    // Russian is never consulted for Karakalpak.
    i18n.locale = Locale::Ru;
    EXPECT_EQ(i18n.t("office.slides"), "Слайдов: {count}");
}

TEST(I18n, FillsPlaceholdersPairByPair) {
    I18n i18n(sample(), Locale::En);
    EXPECT_EQ(i18n.tf("panel.whats_new", {{"version", "1.2"}}), "What’s new in 1.2");
    // A placeholder without a matching pair stays in the text as written, and a pair without a
    // placeholder is ignored.
    EXPECT_EQ(i18n.tf("panel.whats_new", {}), "What’s new in {version}");
    EXPECT_EQ(i18n.tf("panel.whats_new", {{"other", "x"}}), "What’s new in {version}");
    // The pairs are applied one after another to the growing text, so their order matters. Here
    // "{a}" becomes "{b}" and the next pair turns that into "x". With the pairs swapped, "b" finds
    // nothing to replace at first, and the "{b}" put in afterwards stays.
    EXPECT_EQ(i18n.tf("chain.a", {{"a", "{b}"}, {"b", "x"}}), "x");
    EXPECT_EQ(i18n.tf("chain.a", {{"b", "x"}, {"a", "{b}"}}), "{b}");
    EXPECT_EQ(i18n.tf("missing.key", {{"a", "b"}}), "missing.key");
    EXPECT_EQ(fill("{n}+{n}={m}", std::vector<Arg>{{"n", "1"}, {"m", "2"}}), "1+1=2");
}

TEST(I18n, PluralUsesTheSingularOnlyForOne) {
    I18n i18n(sample(), Locale::En);
    // Only exactly 1 selects the "_one" key. English grammar is the same for 21 and -1, so no rule
    // based on the last digit or the sign applies.
    for (std::int64_t n : {0, 2, 21, -1}) {
        const std::string count = std::to_string(n);
        // The number selects the form, and the text for {count} is passed as a pair of its own.
        EXPECT_EQ(i18n.plural("office.slides", n, {{"count", count}}), count + " slides");
    }
    EXPECT_EQ(i18n.plural("office.slides", 1, {{"count", "1"}}), "1 slide");
    // Without a "plain.count_one" key the plural text is used even for 1, instead of showing a raw
    // key.
    EXPECT_EQ(i18n.plural("plain.count", 1, {{"count", "1"}}), "1 items");
    // Karakalpak has no singular of its own: the English one is found by the lookup.
    i18n.locale = Locale::Kaa;
    EXPECT_EQ(i18n.plural("office.slides", 1, {{"count", "1"}}), "1 slide");
}

// Counts shown on the screens read right for one in every catalogue.
TEST(I18n, ShippedCountsHaveTheirSingular) {
    const struct {
        const char* key;
        const char* en_one;
        const char* en_two;
    } cases[] = {
        {"ai.template_fields", "1 field to fill in", "2 fields to fill in"},
    };
    for (const auto& c : cases) {
        for (Locale locale : kLocales) {
            I18n i18n(std::string(locale_code(locale)));
            SCOPED_TRACE(std::string(locale_code(locale)) + " " + c.key);
            const std::string one = i18n.plural(c.key, 1, {{"count", "1"}});
            const std::string two = i18n.plural(c.key, 2, {{"count", "2"}});
            // The two texts differ at least in their number, so a language that uses one form of
            // the noun for both counts passes as well.
            EXPECT_NE(one, two);
            EXPECT_NE(one.find('1'), std::string::npos);
            if (locale == Locale::En) {
                EXPECT_EQ(one, c.en_one);
                EXPECT_EQ(two, c.en_two);
            }
        }
    }
}

TEST(I18n, NativeNameComesFromTheLocaleItself) {
    I18n i18n(sample(), Locale::En);
    EXPECT_EQ(i18n.native_name(Locale::Kaa), "Qaraqalpaqsha");
    // A language without a name of its own shows its code. Falling back to English here would
    // label Russian as "English".
    EXPECT_EQ(i18n.native_name(Locale::Ru), "ru");
    I18n real("en");
    for (Locale l : {Locale::Uz, Locale::En, Locale::Kaa}) {
        real.locale = l;
        EXPECT_EQ(real.native_name(Locale::Ru), "Русский");
    }
    EXPECT_EQ(real.native_name(Locale::Uz), "O\u02BBzbekcha");
}

TEST(I18n, ParsesAndFlattensCatalogues) {
    // Nested tables become dotted keys, so y under [a.deep] is "a.deep.y". Numbers and booleans
    // are stored as their text.
    auto parsed = parse_catalog("[a]\nx = \"one\"\nn = 3\nb = true\n[a.deep]\ny = \"two\"\n");
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->at("a.x"), "one");
    EXPECT_EQ(parsed->at("a.n"), "3");
    EXPECT_EQ(parsed->at("a.b"), "true");
    EXPECT_EQ(parsed->at("a.deep.y"), "two");
    EXPECT_FALSE(parse_catalog("[a\nx = 1"));
}

// --- the shipped catalogues

std::set<std::string> keys_of(const Catalog& c) {
    std::set<std::string> out;
    for (const auto& [k, v] : c) out.insert(k);
    return out;
}

// Collects the names between braces, so "{count} of {count}" gives just "count". A name has to
// begin with a letter or an underscore; other text in braces is not treated as a placeholder.
std::set<std::string> placeholders(const std::string& text) {
    std::set<std::string> out;
    // Static, because building a std::regex is slow and this runs for each text of each catalogue.
    static const std::regex re(R"(\{([A-Za-z_][A-Za-z0-9_]*)\})");
    for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) out.insert((*it)[1]);
    return out;
}

TEST(Catalogues, AllFourParseWithTheSameKeysAndPlaceholders) {
    const I18n i18n("en");
    const Catalog& en = i18n.catalog(Locale::En);
    // Stops the test here, since two empty catalogues would have equal keys and the comparisons
    // below would pass without checking a thing.
    ASSERT_FALSE(en.empty()) << "the English catalogue did not parse";
    for (Locale l : kLocales) {
        const Catalog& c = i18n.catalog(l);
        EXPECT_EQ(keys_of(c), keys_of(en)) << locale_code(l);
        for (const auto& [key, text] : c) {
            EXPECT_FALSE(text.empty()) << locale_code(l) << " " << key;
            // at() throws for a key that English lacks; by then the key comparison above has
            // already reported the difference.
            EXPECT_EQ(placeholders(text), placeholders(en.at(key))) << locale_code(l) << " " << key;
        }
    }
    for (Locale l : kLocales) EXPECT_EQ(i18n.catalog(l).at("app.title"), "Ovisto Desktop");
}

// The catalogues are parsed on first use: at start only the interface language's. A language
// picked later is parsed when its first text is asked for, and gives every key as a catalogue
// parsed up front does.
std::size_t parses() {
    // Counts the marks left by catalogue parsing. Other tests in the same process may have left
    // some too, so callers take the count first and compare against it.
    std::size_t n = 0;
    for (const ui::StartMark& m : ui::start_marks())
        if (m.begin >= 0 && std::string_view(m.name) == "catalogue parsed") ++n;
    return n;
}

TEST(Catalogues, OnlyTheLanguageShownIsParsedAndASwitchGivesEveryKey) {
    // A reference parsed directly from the embedded texts, against which the lazily parsed
    // catalogues are compared.
    std::map<Locale, Catalog> whole;
    for (Locale l : kLocales) {
        auto parsed = parse_catalog(embedded_text(catalog_resource(l)));
        ASSERT_TRUE(parsed) << locale_code(l);
        whole[l] = std::move(*parsed);
    }
    // Taken after the direct parses above, so the expected numbers hold whether or not those leave
    // marks.
    const std::size_t before = parses();
    I18n i18n("ru");
    EXPECT_EQ(parses(), before) << "nothing is parsed before the first text";
    EXPECT_EQ(i18n.t("app.title"), "Ovisto Desktop");
    EXPECT_EQ(parses(), before + 1) << "the interface language alone";
    EXPECT_EQ(i18n.t("meta.native_name"), "Русский");
    EXPECT_EQ(parses(), before + 1) << "once";
    std::size_t expected = before + 1;
    // Russian comes last because it was parsed above, so returning to it must not add a parse.
    // Uzbek comes before English, so a key missing from Uzbek would need English for its fallback
    // and raise the count too early.
    for (Locale l : {Locale::Uz, Locale::En, Locale::Kaa, Locale::Ru}) {
        SCOPED_TRACE(std::string(locale_code(l)));
        i18n.locale = l;
        for (const auto& [key, text] : whole.at(Locale::En)) {
            const auto own = whole.at(l).find(key);
            // The expected text follows the lookup rule: the language's own text if it has the
            // key, otherwise the English one.
            EXPECT_EQ(i18n.t(key), own != whole.at(l).end() ? own->second : text) << key;
        }
        if (l != Locale::Ru) ++expected;
        EXPECT_EQ(parses(), expected);
        EXPECT_EQ(i18n.catalog(l), whole.at(l));
    }
    // The language picker names every language in its own, whichever is shown.
    i18n.locale = Locale::En;
    for (Locale l : kLocales) EXPECT_EQ(i18n.native_name(l), whole.at(l).at("meta.native_name"));
}

// The fonts bake the glyphs of this text: it holds every character of every catalogue's texts
// without parsing one.
TEST(Catalogues, GlyphTextHoldsEveryCharacterOfEveryText) {
    const std::size_t before = parses();
    const std::string text = I18n("uz").glyph_text();
    EXPECT_EQ(parses(), before);
    // Compared by code point and not by byte, because a Cyrillic letter is two bytes in UTF-8 and
    // a glyph stands for the whole letter.
    std::set<char32_t> have;
    for (char32_t c : code_points(text)) have.insert(c);
    const I18n parsed("uz");
    for (Locale l : kLocales) {
        // An empty catalogue would make the loop below pass without looking at a single character.
        ASSERT_FALSE(parsed.catalog(l).empty());
        for (const auto& [key, value] : parsed.catalog(l)) {
            for (char32_t c : code_points(value))
                EXPECT_TRUE(have.count(c)) << locale_code(l) << " " << key << " U+" << std::hex << unsigned(c);
        }
    }
    // Given catalogues give their texts.
    const I18n given(sample(), Locale::En);
    EXPECT_NE(given.glyph_text().find("Слайдов: {count}"), std::string::npos);
}

TEST(Catalogues, UzbekWritesTheModifierLetterNotAQuote) {
    // oʻ and gʻ take U+02BB and the tutuq belgisi U+02BC; quotes or an ASCII apostrophe are
    // typos, the interface's own name "Oʻzbekcha" included.
    const I18n i18n("uz");
    for (const auto& [key, text] : i18n.catalog(Locale::Uz)) {
        // The ASCII apostrophe and the backtick are searched for after o and g alone, so one
        // elsewhere in a text doesn't fail. The curly quotes U+2018 and U+2019 are rejected
        // wherever they stand.
        for (const char* bad : {"o'", "g'", "O'", "G'", "o`", "g`", "\u2018", "\u2019"}) {
            EXPECT_EQ(text.find(bad), std::string::npos) << key << ": " << text;
        }
    }
    EXPECT_EQ(i18n.catalog(Locale::Uz).at("meta.native_name"), "O\u02BBzbekcha");
    // Karakalpak Latin has no oʻ/gʻ: a modifier letter or a turned quote there is a slip from Uzbek.
    for (const auto& [key, text] : i18n.catalog(Locale::Kaa)) {
        for (const char* bad : {"\u02BB", "\u2018"}) EXPECT_EQ(text.find(bad), std::string::npos) << key;
    }
}

// Every key the code names literally, and every key it builds from routes and sections;
// the core names the keys of the failures it words for the user (`keyed`).
TEST(Catalogues, HoldEveryKeyTheCodeUses) {
    const I18n i18n("en");
    const Catalog& en = i18n.catalog(Locale::En);
    std::set<std::string> used;
    // Finds a string literal given as the first argument of a lookup call, as in t("app.title").
    // The literal needs at least one dot, and \s* lets it start on the next line. A key put
    // together at run time is not seen here, which is why the route keys are added separately
    // below.
    static const std::regex call(
        R"re(\b(?:t|tf|plural|get|error_text_key)\(\s*"([a-z0-9_]+\.[a-z0-9_.]+)")re");
    static const std::regex keyed(R"re(\bkeyed\(\s*"([a-z0-9_]+\.[a-z0-9_.]+)")re");
    // Catches both arms of a choice such as one ? "a.x" : "a.y", where the literals don't follow
    // the call directly. It matches keys with exactly one dot.
    static const std::regex ternary(
        R"re(\?\s*"([a-z0-9_]+\.[a-z0-9_]+)"\s*:\s*"([a-z0-9_]+\.[a-z0-9_]+)")re");
    std::size_t files = 0;
    // In the core only keyed("...") is searched for, so its other dotted strings aren't taken for
    // catalogue keys.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(std::string(OVISTO_SOURCE_DIR) + "/core")) {
        const auto ext = entry.path().extension();
        if (ext != ".cpp" && ext != ".hpp") continue;
        std::ifstream in(entry.path());
        std::stringstream buffer;
        buffer << in.rdbuf();
        const std::string source = buffer.str();
        for (std::sregex_iterator it(source.begin(), source.end(), keyed), end; it != end; ++it)
            used.insert((*it)[1]);
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(std::string(OVISTO_SOURCE_DIR) + "/app")) {
        const auto ext = entry.path().extension();
        if (ext != ".cpp" && ext != ".hpp") continue;
        ++files;
        std::ifstream in(entry.path());
        std::stringstream buffer;
        buffer << in.rdbuf();
        const std::string source = buffer.str();
        for (std::sregex_iterator it(source.begin(), source.end(), call), end; it != end; ++it)
            used.insert((*it)[1]);
        for (std::sregex_iterator it(source.begin(), source.end(), ternary), end; it != end; ++it) {
            used.insert((*it)[1]);
            used.insert((*it)[2]);
        }
    }
    // Guards against a wrong source path or an empty walk, which would leave few keys to check and
    // let the test pass. The two contains() checks do the same for the patterns.
    ASSERT_GT(files, 10u);
    EXPECT_TRUE(used.contains("app.title"));
    EXPECT_TRUE(used.contains("job.pdf_damaged")) << "the core's keys are looked for too";
    for (Route r : route::all_routes()) {
        used.insert(route::nav_key(r));
        // Home is left out because no tab key is expected for it.
        if (r != Route::Home) used.insert(route::tab_key(r));
    }
    for (Section s : route::all_sections()) used.insert(route::label_key(s));
    // Checking English is enough, because another test requires all catalogues to have the same
    // keys.
    for (const std::string& key : used)
        EXPECT_TRUE(en.contains(key)) << "missing from the catalogues: " << key;
}

}  // namespace
}  // namespace ovisto::desktop::i18n
