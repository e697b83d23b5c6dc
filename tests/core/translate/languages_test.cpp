/*
 * Checks the built-in language catalogue, the lookups that turn a language code into a base code
 * or a display name, and the readers that parse the underlying TOML text. The catalogue is parsed
 * lazily and once per process, and a counter exposes how often that happened. This makes test
 * order matter: the first test needs a process in which nothing has asked for the catalogue, while
 * the later ones work on the instance it leaves behind.
 */
#include "core/translate/languages.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

using namespace ovisto::translate;

TEST(LanguageCatalog, FirstUseFromTwoThreadsParsesOnce) {
    // Must run first in this process: nothing has touched the catalogue yet.
    ASSERT_EQ(language_catalog_parse_count(), 0u);
    // Each thread writes its own slot and the slots are read after both joins, so the test itself
    // has no data race. Equal addresses show that both callers got the same instance.
    const std::vector<Language>* seen[2] = {nullptr, nullptr};
    std::thread a([&] { seen[0] = &language_catalog(); });
    std::thread b([&] { seen[1] = &language_catalog(); });
    a.join();
    b.join();
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(language_catalog_parse_count(), 1u);
}

TEST(LanguageCatalog, OrderCountAndTellingRows) {
    const auto& cat = language_catalog();
    ASSERT_EQ(cat.size(), 205u);
    // insert reports false in second when the code was already present, which is how a duplicate
    // shows up.
    std::set<std::string> codes;
    for (const auto& l : cat) {
        EXPECT_TRUE(codes.insert(l.code).second) << "duplicate " << l.code;
        EXPECT_FALSE(l.name.empty()) << l.code;
    }
    // Positions count from 1, so {4, "kaa"} is checked against cat[3]. The rows pin the order as
    // well as the names.
    const std::vector<std::tuple<int, const char*, const char*>> rows = {
        {1, "eng_Latn", "English"},
        {2, "rus_Cyrl", "Russian"},
        {3, "uzn_Latn", "Uzbek"},
        {4, "kaa", "Karakalpak"},
        {5, "ace_Arab", "Acehnese (Arabic script)"},
        {6, "ace_Latn", "Acehnese (Latin script)"},
        {8, "acq_Arab", "Ta\u2019izzi-Adeni Arabic"},
        {15, "arb_Arab", "Modern Standard Arabic"},
        {16, "arb_Latn", "Modern Standard Arabic (Romanized)"},
        {33, "bjn_Arab", "Banjar (Arabic script)"},
        {34, "bjn_Latn", "Banjar (Latin script)"},
        {47, "deu_Latn", "German"},
        {87, "kas_Arab", "Kashmiri (Arabic script)"},
        {88, "kas_Deva", "Kashmiri (Devanagari script)"},
        {90, "knc_Arab", "Central Kanuri (Arabic script)"},
        {91, "knc_Latn", "Central Kanuri (Latin script)"},
        {93, "kbp_Latn", "Kabiy\u00e8"},
        {120, "min_Arab", "Minangkabau (Arabic script)"},
        {121, "min_Latn", "Minangkabau (Latin script)"},
        {125, "mni_Beng", "Meitei (Bengali script)"},
        {126, "khk_Cyrl", "Halh Mongolian"},
        {132, "nob_Latn", "Norwegian Bokm\u00e5l"},
        {180, "taq_Latn", "Tamasheq (Latin script)"},
        {181, "taq_Tfng", "Tamasheq (Tifinagh script)"},
        {201, "yue_Hant", "Yue Chinese"},
        {202, "zho_Hans", "Chinese (Simplified)"},
        {203, "zho_Hant", "Chinese (Traditional)"},
        {205, "zul_Latn", "Zulu"},
    };
    for (const auto& [pos, code, name] : rows) {
        EXPECT_EQ(cat[pos - 1].code, code) << pos;
        EXPECT_EQ(cat[pos - 1].name, name) << pos;
    }
}

TEST(LanguageCatalog, BaseLanguage) {
    // The code is cut at its first underscore, so "a_b_c" gives "a" and "_Latn" gives an empty
    // string. Known bases are then shortened, uzn to uz, with case respected: UZN stays as it is.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"uzn_Latn", "uz"},  {"uzb_Cyrl", "uz"}, {"rus_Cyrl", "ru"},  {"eng_Latn", "en"},
        {"kaa_Cyrl", "kaa"}, {"kaa", "kaa"},     {"deu_Latn", "deu"}, {"uz", "uz"},
        {"UZN_Latn", "UZN"}, {"", ""},           {"_Latn", ""},       {"a_b_c", "a"},
    };
    for (const auto& [code, want] : cases) EXPECT_EQ(base_language(code), want) << code;
}

TEST(LanguageCatalog, NamesOfCodes) {
    struct Case {
        const char* code;
        std::optional<std::string_view> native;
        std::optional<std::string_view> english;
    };
    // The two lookups can differ: ita_Latn has an English name but no native one. The script part
    // does not choose the name, so zho_Hant gets "Chinese (Simplified)" and arb_Latn loses its
    // "(Romanized)".
    const std::vector<Case> cases = {
        {"uzn_Latn", "O\u02bbzbekcha", "Uzbek"},
        {"uz", "O\u02bbzbekcha", "Uzbek"},
        {"uzn", "O\u02bbzbekcha", "Uzbek"},
        {"uzb_Cyrl", "O\u02bbzbekcha", "Uzbek"},
        {"UZN_Latn", std::nullopt, std::nullopt},
        {"kaa", "Qaraqalpaqsha", "Karakalpak"},
        {"KAA", "Qaraqalpaqsha", "Karakalpak"},
        {"kaa_Latn", "Qaraqalpaqsha", "Karakalpak"},
        {"eng_Latn", "English", "English"},
        {"EN", "English", "English"},
        {"en", "English", "English"},
        {"zho_Hant", "\u4e2d\u6587", "Chinese (Simplified)"},
        {"arb_Latn", std::nullopt, "Modern Standard Arabic"},
        {"ita_Latn", std::nullopt, "Italian"},
        {"tgk_Cyrl", "\u0422\u043e\u04b7\u0438\u043a\u04e3", "Tajik"},
        {"xyz", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(native_name(c.code), c.native) << c.code;
        EXPECT_EQ(base_language_name(c.code), c.english) << c.code;
    }
}

TEST(LanguageCatalog, ReadersRejectBadFiles) {
    // In turn: a row without a name, a value that is no array of tables, broken TOML, a missing
    // names table, and a name that is no string.
    EXPECT_FALSE(parse_language_catalog("[[languages]]\ncode = \"x\"\n"));
    EXPECT_FALSE(parse_language_catalog("languages = 3\n"));
    EXPECT_FALSE(parse_language_catalog("not toml ["));
    EXPECT_FALSE(parse_endonyms("x = 1\n"));
    EXPECT_FALSE(parse_endonyms("[names]\nuz = 3\n"));
    // An unknown key beside code and name is ignored.
    auto ok = parse_language_catalog("[[languages]]\ncode = \"x\"\nname = \"X\"\nextra = 1\n");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->languages, (std::vector<Language>{{"x", "X"}}));
}
