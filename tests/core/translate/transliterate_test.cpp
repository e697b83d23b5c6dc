/*
 * Checks a converter between Latin and Cyrillic spellings: its embedded key tables, the route of
 * one or two tables between two named scripts, the converted text, and the setting that picks a
 * language and a source script. Most conversions go through one helper and are compared with
 * literal strings, so a changed table entry shows up as a named word that fails. The structural
 * checks on the tables stand apart from the word lists, since order and duplicate keys matter even
 * where no listed word meets them. The last test uses no expected text: it mixes fragments, some
 * of them broken UTF-8, and checks only that a result exists and that valid input stays valid.
 */
#include "core/translate/transliterate.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/translate/segment.hpp"
#include "core/translate/transliterate_toml.hpp"
#include "core/base/utf8.hpp"

namespace tl = ovisto::transliterate;
using namespace ovisto::translate;

namespace {

std::string conv(std::string_view text, std::string_view from, std::string_view to) {
    auto out = tl::transliterate(text, from, to);
    return out ? *out : std::string("<none>");
}

}  // namespace

TEST(Transliterate, EveryTableHasItsPairCountAndLongestKey) {
    struct Want {
        const char* from;
        const char* to;
        std::size_t pairs;
        // Counted in characters, not bytes: the Tajik Cyrillic table has 1 here although a
        // Cyrillic letter takes two bytes in UTF-8.
        std::size_t longest;
    };
    const std::vector<Want> want = {
        // 97, not 98: a key "V" -> "v" would lowercase every Latin V inside Cyrillic text.
        // 274, not 261: a small word-initial ў converts like the capital (" ў", " ўа"...).
        // 91, not 83: "tsh" is t + sh; l', p', v', j' are the soft sign of loanwords.
        {"uz_cyrillic", "uz_latin", 97, 2},    {"uz_latin", "uz_cyrillic", 91, 8},
        {"uz_latin", "uz_latin_new", 13, 3},   {"uz_latin_new", "uz_latin", 13, 2},
        {"kaa_cyrillic", "kaa_latin", 274, 3}, {"kaa_latin", "kaa_cyrillic", 316, 5},
        {"kz_cyrillic", "kz_latin", 108, 2},   {"kz_latin", "kz_cyrillic", 124, 4},
        {"az_cyrillic", "az_latin", 78, 2},    {"az_latin", "az_cyrillic", 166, 2},
        {"tm_cyrillic", "tm_latin", 70, 2},    {"tm_latin", "tm_cyrillic", 84, 3},
        {"tj_cyrillic", "tj_latin", 72, 1},    {"tj_latin", "tj_cyrillic", 140, 4},
        {"rs_cyrillic", "rs_latin", 64, 1},    {"rs_latin", "rs_cyrillic", 63, 2},
        {"mn_cyrillic", "mn_latin", 70, 1},    {"mn_latin", "mn_cyrillic", 158, 4},
    };
    // The loop below visits only the rows of want, so this count is what catches an embedded table
    // that has no row. Routes that need two tables, such as new Uzbek Latin to Cyrillic, are not
    // tables and get no row.
    ASSERT_EQ(tl::embedded_tables().size(), want.size());
    for (const auto& w : want) {
        const tl::SortedMapping* m = tl::table(w.from, w.to);
        // Has to be an ASSERT because m is dereferenced next. The checks after it are EXPECT, so
        // one wrong table does not hide the results of the others.
        ASSERT_NE(m, nullptr) << w.from << " " << w.to;
        EXPECT_EQ(m->size(), w.pairs) << w.from << " " << w.to;
        std::set<std::string> keys;
        std::size_t longest = 0;
        // Starting from the largest value lets the first key pass whatever its length. After that
        // a key may be as long as the one before it but not longer. A search that takes the first
        // matching key needs this order: with "s" ahead of "sh", the text "sh" would come out as
        // two letters.
        std::size_t prev = SIZE_MAX;
        for (const auto& [k, v] : m->pairs()) {
            EXPECT_TRUE(keys.insert(k).second) << "duplicate key " << k;
            const std::size_t n = char_len(k);
            EXPECT_LE(n, prev) << "not sorted longest first";
            prev = n;
            longest = std::max(longest, n);
        }
        EXPECT_EQ(longest, w.longest) << w.from << " " << w.to;
        EXPECT_TRUE(tl::supports(w.from, w.to));
    }
    EXPECT_EQ(tl::apostrophes().size(), 6u);
}

// A direct table gives a route of one step, and Uzbek Cyrillic and new Latin meet at uz_latin in
// two. A script paired with itself has no route, which is a refusal and not a copy of the input,
// and neither does a pair that crosses languages.
TEST(Transliterate, Chains) {
    EXPECT_FALSE(tl::steps("uz_latin", "uz_latin"));
    EXPECT_FALSE(tl::supports("uz_latin", "uz_latin"));
    EXPECT_EQ(conv("x", "uz_latin", "uz_latin"), "<none>");
    EXPECT_FALSE(tl::supports("kaa_latin", "uz_cyrillic"));
    // These are language codes of the kind script_language_of_code reads, not script names, so
    // they must not resolve to a table.
    EXPECT_FALSE(tl::supports("uzn_Latn", "kaa"));
    const auto chain = tl::steps("uz_latin_new", "uz_cyrillic");
    ASSERT_TRUE(chain);
    // Order is part of the check, as the output of one step is the input of the next. The
    // parentheses around the braced list are required: the preprocessor would otherwise split the
    // macro arguments at its commas.
    EXPECT_EQ(*chain, (std::vector<tl::Step>{{"uz_latin_new", "uz_latin"}, {"uz_latin", "uz_cyrillic"}}));
    const auto back = tl::steps("uz_cyrillic", "uz_latin_new");
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, (std::vector<tl::Step>{{"uz_cyrillic", "uz_latin"}, {"uz_latin", "uz_latin_new"}}));
    EXPECT_EQ(tl::steps("kz_latin", "kz_cyrillic")->size(), 1u);
}

TEST(Transliterate, EdgeCases) {
    struct Case {
        const char* text;
        const char* from;
        const char* to;
        const char* want;
    };
    const std::vector<Case> cases = {
        // Apostrophe-like characters convert like the ASCII apostrophe.
        {"O\u2018zbek", "uz_latin", "uz_cyrillic", "\u040e\u0437\u0431\u0435\u043a"},
        {"O'zbek", "uz_latin", "uz_cyrillic", "\u040e\u0437\u0431\u0435\u043a"},
        {"O\u02bbzbek o\u2019g\u02bbil", "uz_latin", "uz_cyrillic", "Ўзбек ўғил"},
        {"o 'g'il", "uz_latin", "uz_cyrillic", "ўғил"},
        // A word start is the start of the text, white space, or an opening bracket or quote.
        {"Eski eshik", "uz_latin", "uz_cyrillic", "Эски эшик"},
        {"salom\nekin (ertaga) \u00abeshik\u00bb", "uz_latin", "uz_cyrillic", "салом\nэкин (эртага) «эшик»"},
        {"telefon", "uz_latin", "uz_cyrillic", "телефон"},
        {"Ер ер", "uz_cyrillic", "uz_latin", "Yer yer"},
        {"\u0415\u0440", "uz_cyrillic", "uz_latin", "Yer"},
        // Digraph case follows the word.
        {"ШАҲАР", "uz_cyrillic", "uz_latin", "SHAHAR"},
        {"Шаҳар", "uz_cyrillic", "uz_latin", "Shahar"},
        {"Ш", "uz_cyrillic", "uz_latin", "Sh"},
        {"ТОШ ЧОЙ ЮЛДУЗ", "uz_cyrillic", "uz_latin", "TOSH CHOY YULDUZ"},
        {"ЦЕХ", "uz_cyrillic", "uz_latin", "TSEX"},
        {"ЯНГИ ЙЎЛ", "uz_cyrillic", "uz_latin", "YANGI YO'L"},
        {"ЧЎЛ", "uz_cyrillic", "uz_latin", "CHO'L"},
        // Latin capitals inside Cyrillic text stay as they are.
        {"VPN орқали USB", "uz_cyrillic", "uz_latin", "VPN orqali USB"},
        // Digraph separations.
        {"СҲ Сҳ сҳ", "uz_cyrillic", "uz_latin", "S'H S'h s'h"},
        {"S'H is'hoq", "uz_latin", "uz_cyrillic", "СҲ исҳоқ"},
        {"https://", "uz_latin", "uz_cyrillic", "https://"},
        {"http:// va", "uz_latin", "uz_cyrillic", "http:// ва"},
        // The new Latin orthography goes through the old one.
        {"Ş", "uz_latin_new", "uz_cyrillic", "Ш"},
        {"Şahar çöl Ğ", "uz_latin_new", "uz_cyrillic", "Шаҳар чўл Ғ"},
        {"Шаҳар чўл", "uz_cyrillic", "uz_latin_new", "Şahar çöl"},
        {"Shahar o'g'il", "uz_latin", "uz_latin_new", "Şahar öğil"},
        {"S'H", "uz_latin", "uz_latin_new", "SH"},
        // Karakalpak gets no digraph repair; a word in capitals still comes out in capitals.
        {"ШАР", "kaa_cyrillic", "kaa_latin", "SHAR"},
        {"Шар", "kaa_cyrillic", "kaa_latin", "Shar"},
        {" ЎА ЕЧКИ аў ие -Ўа -Ўя ў ", "kaa_cyrillic", "kaa_latin", " WA ECHKI aw ie -Wa -Woya w "},
        {"Ўақыт ўақыт Ўзбек", "kaa_cyrillic", "kaa_latin", "Waqıt waqıt Ozbek"},
        {"ӘЯ ҮЎ", "kaa_cyrillic", "kaa_latin", "ÁYA ÚW"},
        {"A'G'N'O'U'I'", "kaa_latin", "kaa_cyrillic", "ӘҒҢӨҮЫ"},
        {"AYO YOSH aw Wa", "kaa_latin", "kaa_cyrillic", "АЁ ЁШ аў Ўа"},
        {"ÀÄĀ ÖØŐ ÜŰ Ğ ı", "kaa_latin", "kaa_cyrillic", "ӘӘӘ ӨӨӨ ҮҮ Ғ ы"},
        // Other languages' telling pairs.
        {"ДЖ Бя", "kz_cyrillic", "kz_latin", "J Bä"},
        {"Schä", "kz_latin", "kz_cyrillic", "Щя"},
        {"Дж шч", "az_cyrillic", "az_latin", "C şç"},
        {"AC", "az_latin", "az_cyrillic", "АДЖ"},
        {"ай", "tm_cyrillic", "tm_latin", "aý"},
        {"Shch Kh Zh", "tj_latin", "tj_cyrillic", "Щ Х Ж"},
        {"DŽ Lj Nj", "rs_latin", "rs_cyrillic", "Џ Љ Њ"},
        {"Љубљана", "rs_cyrillic", "rs_latin", "Ljubljana"},
        {"xyz", "mn_latin", "mn_cyrillic", "хыз"},
        {"a y b", "mn_latin", "mn_cyrillic", "а й б"},
        {"Shch", "mn_latin", "mn_cyrillic", "Щ"},
        // Text that no key matches passes through unchanged.
        {"123 !? \u6f22\u5b57 \U0001F600 \xff", "uz_latin", "uz_cyrillic",
         "123 !? \u6f22\u5b57 \U0001F600 \xff"},
        {"", "uz_cyrillic", "uz_latin", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(conv(c.text, c.from, c.to), c.want) << c.text << " " << c.from;
}

// A capitalised digraph gets a capital second letter when the character right before or right
// after it is a capital. One such neighbour is enough: "AShb" becomes "ASHb" although a small
// letter follows. A space or the end of the text does not count, so "Sh" and "Ts Ya" keep their
// form, and accented capitals such as É count like ASCII ones.
TEST(Transliterate, DigraphRepair) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Sh", "Sh"},
        {"ShA", "SHA"},
        {"Sha", "Sha"},
        {"ASh", "ASH"},
        {"aSh", "aSh"},
        {"AShb", "ASHb"},
        {"aShB", "aSHB"},
        {"aShÉ", "aSHÉ"},
        {"aShé", "aShé"},
        {"AShé", "ASHé"},
        {"ÉSh", "ÉSH"},
        {"ÉSh ", "ÉSH "},
        {"Ts Ya Ye Yo Yu", "Ts Ya Ye Yo Yu"},
        {"ATsA YaYa", "ATSA YAYa"},
        {"ChOY", "CHOY"},
        {"sh", "sh"},
        {"", ""},
    };
    // "ATsA YaYa" shows that neighbours are judged by the input, not by the repaired output. The
    // first Ya stands before a capital Y and becomes YA. The second follows what was a small a in
    // the input, so it stays Ya even though that letter is now a capital.
    for (const auto& [in, want] : cases) EXPECT_EQ(tl::repair_digraph_case(in), want) << in;
}

TEST(Transliterate, SettingTypes) {
    // Result cases have their own spellings, matched exactly and with case: "cyrill" is accepted,
    // while "cyrillic" and "Latin" are not.
    EXPECT_EQ(script_from_result_case("latin"), Script::Latin);
    EXPECT_EQ(script_from_result_case("cyrill"), Script::Cyrillic);
    EXPECT_EQ(script_from_result_case("cyrillic"), std::nullopt);
    EXPECT_EQ(script_from_result_case("Latin"), std::nullopt);
    EXPECT_EQ(script_language_of_code("uzn_Latn"), ScriptLanguage::Uzbek);
    EXPECT_EQ(script_language_of_code("uzb_Cyrl"), ScriptLanguage::Uzbek);
    EXPECT_EQ(script_language_of_code("kaa_Cyrl"), ScriptLanguage::Karakalpak);
    // Codes are matched whole, not assembled from a language and a script: uzn goes with Latn and
    // uzb with Cyrl, so this mixture has no language.
    EXPECT_EQ(script_language_of_code("uzn_Cyrl"), std::nullopt);
    EXPECT_EQ(translit_code(ScriptLanguage::Karakalpak, Script::Cyrillic), "kaa_cyrillic");
    // The script in the setting is the source, so it comes first in the pair and the other script
    // of the same language is the target.
    EXPECT_EQ((Transliteration{ScriptLanguage::Karakalpak, Script::Latin}.codes()),
              (std::pair<std::string, std::string>{"kaa_latin", "kaa_cyrillic"}));
    EXPECT_EQ((Transliteration{ScriptLanguage::Uzbek, Script::Cyrillic}.codes()),
              (std::pair<std::string, std::string>{"uz_cyrillic", "uz_latin"}));
    EXPECT_EQ(parse_script(script_name(Script::Cyrillic)), Script::Cyrillic);
    EXPECT_EQ(parse_script_language(script_language_name(ScriptLanguage::Karakalpak)),
              ScriptLanguage::Karakalpak);
    // parse_script reads the names that script_name writes, so the lower-case form that
    // script_from_result_case accepts is refused here.
    EXPECT_EQ(parse_script("latin"), std::nullopt);
}

TEST(Transliterate, TableReader) {
    // The reader refuses a top level that is not an object, a value that is not a string, and text
    // that breaks off early.
    EXPECT_FALSE(tl::parse_table("[1,2]"));
    EXPECT_FALSE(tl::parse_table("{\"a\": 1}"));
    EXPECT_FALSE(tl::parse_table("{"));
    // "a" is written before "ab" so that the check on the front key proves the reader sorts. The
    // white space after the closing brace must be accepted.
    auto m = tl::parse_table("{\"a\": \"1\", \"ab\": \"2\", \"\": \"x\"}\n  \n");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->pairs().front().first, "ab");
    // At the first a, "ab" does not match, so "a" gives 1. At the second a, "ab" is tried first
    // and gives 2, and " b" has no key and is copied. Trying "a" first would give "11b b".
    EXPECT_EQ(m->apply("aab b"), "12 b");  // the empty key never matches
}

// Hard words as a careful writer spells them: the tsе/цэ pairs, e/э at word start, yo/ё,
// the apostrophe letters and the tutuq belgisi, and capitals. `latin_back` is what the
// Cyrillic form converts back to when it differs from the Latin input (ASCII apostrophes).
TEST(Transliterate, HardWordsBothWays) {
    struct Word {
        const char* lang;
        const char* latin;
        const char* cyrillic;
        // Null means the Latin input itself is expected back. It is set for the words typed with a
        // curly or turned mark, because Cyrillic ў and ғ do not record which mark was used and
        // return with the ASCII one.
        const char* latin_back = nullptr;
    };
    // Near pairs pin down rules that are easy to upset together. Uzbek yer gives ер but ertalab
    // gives эрталаб, while Karakalpak Erkin keeps Е. The apostrophe is part of the letter in qo'l,
    // becomes ъ in ma'no, and only separates s from h in is'hoq.
    const std::vector<Word> words = {
        {"uz", "O\u2018zbekiston", "Ўзбекистон", "O'zbekiston"},
        {"uz", "O\u02bbzbekiston", "Ўзбекистон", "O'zbekiston"},
        {"uz", "g\u2018isht", "ғишт", "g'isht"},
        {"uz", "kontsert", "концерт"},
        {"uz", "tsirk", "цирк"},
        {"uz", "sentyabr", "сентябр"},
        {"uz", "Oktyabr", "Октябр"},
        {"uz", "yo'l", "йўл"},
        {"uz", "Yo'lchi", "Йўлчи"},
        {"uz", "Yangiyo'l", "Янгийўл"},
        {"uz", "yoz", "ёз"},
        {"uz", "Yoshlik", "Ёшлик"},
        {"uz", "oyoq", "оёқ"},
        {"uz", "hayot", "ҳаёт"},
        {"uz", "Eshik", "Эшик"},
        {"uz", "ertalab", "эрталаб"},
        {"uz", "e'lon", "эълон"},
        {"uz", "yer", "ер"},
        {"uz", "yetti", "етти"},
        {"uz", "ma'no", "маъно"},
        {"uz", "san'at", "санъат"},
        {"uz", "mas'uliyat", "масъулият"},
        {"uz", "is'hoq", "исҳоқ"},
        {"uz", "mashhur", "машҳур"},
        {"uz", "qo'l", "қўл"},
        {"uz", "G'afur", "Ғафур"},
        {"uz", "bog'", "боғ"},
        {"uz", "o'quvchi", "ўқувчи"},
        {"uz", "Shahar", "Шаҳар"},
        {"uz", "TOSHKENT", "ТОШКЕНТ"},
        {"uz", "CHORSU", "ЧОРСУ"},
        {"uz", "MASHINA", "МАШИНА"},
        {"uz", "YULDUZ", "ЮЛДУЗ"},
        {"uz", "O'G'IL", "ЎҒИЛ"},
        {"uz", "Chiroyli", "Чиройли"},
        {"kaa", "Qaraqalpaqstan", "Қарақалпақстан"},
        {"kaa", "Nókis", "Нөкис"},
        {"kaa", "ǵárezsizlik", "ғәрезсизлик"},
        {"kaa", "Húkimet", "Ҳүкимет"},
        {"kaa", "mádeniyat", "мәденият"},
        {"kaa", "waqıt", "ўақыт"},
        {"kaa", "awıl", "аўыл"},
        {"kaa", "Awıl", "Аўыл"},
        {"kaa", "oqıwshı", "оқыўшы"},
        {"kaa", "shańaraq", "шаңарақ"},
        {"kaa", "Shımbay", "Шымбай"},
        {"kaa", "JAŃA", "ЖАҢА"},
        {"kaa", "TASHKENT", "ТАШКЕНТ"},
        {"kaa", "Erkin", "Еркин"},
        {"kaa", "Ájiniyaz", "Әжинияз"},
        {"kaa", "hám", "ҳәм"},
        {"kaa", "Berdaq", "Бердақ"},
        {"kaa", "Yamǵır", "Ямғыр"},
        {"kaa", "YUNESKO", "ЮНЕСКО"},
    };
    for (const auto& w : words) {
        const std::string lang = w.lang;
        const std::string lat = lang + "_latin";
        const std::string cyr = lang + "_cyrillic";
        // Alone, and inside a sentence after a space.
        EXPECT_EQ(conv(w.latin, lat, cyr), w.cyrillic) << w.latin;
        EXPECT_EQ(conv(w.cyrillic, cyr, lat), w.latin_back ? w.latin_back : w.latin) << w.cyrillic;
        // The dash and space move the word away from the start of the text, so rules for word
        // starts must also work after a space, and the full stop ends the word without a space.
        // Only the direction into Cyrillic is repeated this way.
        EXPECT_EQ(conv(std::string("- ") + w.latin + ".", lat, cyr), std::string("- ") + w.cyrillic + ".")
            << w.latin;
    }
}

TEST(Transliterate, TomlTable) {
    const Transliteration choice{ScriptLanguage::Karakalpak, Script::Cyrillic};
    const toml::table t = transliteration_table(choice);
    EXPECT_EQ(t["language"].value<std::string>(), "Karakalpak");
    EXPECT_EQ(t["from"].value<std::string>(), "Cyrillic");
    // Writing and then reading must give back an equal setting, so the names written to the table
    // have to be the ones the reader accepts.
    EXPECT_EQ(read_transliteration(t), choice);

    struct Case {
        const char* toml;
        const char* error;  // empty: reads as Uzbek from Latin
    };
    // An unknown key is ignored, but both fields are required and variant names are
    // case-sensitive. The full message is compared, so rewording an error in the reader means
    // updating its row here.
    const std::vector<Case> cases = {
        {"v = { language = \"Uzbek\", from = \"Latin\", extra = 1 }", ""},
        {"v = { from = \"Latin\" }", "configuration error: missing field `language`"},
        {"v = { language = \"Uzbek\" }", "configuration error: missing field `from`"},
        {"v = { language = \"uzbek\", from = \"Latin\" }",
         "configuration error: unknown variant `uzbek`, expected `Uzbek` or `Karakalpak`"},
        {"v = { language = \"Uzbek\", from = 3 }",
         "configuration error: invalid type: integer `3`, expected enum for `from`"},
        {"v = 3", "configuration error: invalid type: integer `3`, expected struct Transliteration"},
    };
    for (const auto& c : cases) {
        // A TOML document is a table at its root, so the value under test sits under v. That also
        // allows a bare integer to be handed to the reader in the last row.
        const toml::table doc = toml::parse(c.toml);
        auto r = read_transliteration(*doc.get("v"));
        // Tests the first character of the string: an empty message marks a row that must be read
        // successfully.
        if (*c.error == 0) {
            ASSERT_TRUE(r) << c.toml;
            EXPECT_EQ(*r, (Transliteration{ScriptLanguage::Uzbek, Script::Latin}));
        } else {
            ASSERT_FALSE(r) << c.toml;
            EXPECT_EQ(r.error().display(), c.error);
        }
    }
}

// A few words of each other language, both ways.
TEST(Transliterate, OtherLanguagesBothWays) {
    struct Word {
        const char* lang;
        const char* cyrillic;
        const char* latin;
    };
    // Each word must survive both directions unchanged, so the list holds only spellings with one
    // counterpart. Џеп and Džep show a single Cyrillic letter that has to be rebuilt from two
    // Latin ones.
    const std::vector<Word> words = {
        {"rs", "Београд", "Beograd"},
        {"rs", "Ђорђе", "Đorđe"},
        {"rs", "ћевапи", "ćevapi"},
        {"rs", "Џеп", "Džep"},
        {"rs", "љубав и њива", "ljubav i njiva"},
        {"kz", "Қазақстан", "Qazaqstan"},
        {"kz", "Әлем", "Älem"},
        {"kz", "Шымкент", "Shımkent"},
        {"kz", "Жаңа Ұлы іс", "Jaña Ūlı is"},
        {"az", "Азәрбајҹан", "Azərbaycan"},
        {"az", "Бакы шәһәри", "Bakı şəhəri"},
        {"tm", "Түркменистан", "Türkmenistan"},
        {"tm", "Ашгабат", "Aşgabat"},
        {"tj", "Тоҷикистон", "Tojikiston"},
        {"tj", "Душанбе", "Dushanbe"},
        {"tj", "хона ва ғалла", "khona va ghalla"},
        {"mn", "Улаанбаатар", "Ulaanbaatar"},
        {"mn", "Хөх Монгол", "Khökh Mongol"},
    };
    for (const auto& w : words) {
        const std::string lat = std::string(w.lang) + "_latin";
        const std::string cyr = std::string(w.lang) + "_cyrillic";
        EXPECT_EQ(conv(w.cyrillic, cyr, lat), w.latin) << w.cyrillic;
        EXPECT_EQ(conv(w.latin, lat, cyr), w.cyrillic) << w.latin;
    }
}

// Valid UTF-8 in gives valid UTF-8 out through every chain, and damaged input does not
// upset the converter.
TEST(Transliterate, AnyInputIsSafe) {
    // A fixed seed makes a failure repeatable. The output of mt19937 is set by the C++ standard,
    // while that of the standard distributions is not, so the plain remainder below keeps the
    // choices the same across standard libraries.
    std::mt19937 rng(42);
    const std::vector<std::string> pieces = {"a", "Sh",     "O'",         "\u2018", " ",    "\n",  "Ш",
                                             "ў", "Ё",      "ç",          "\u02bb", "Y",    "e",   "E",
                                             "(", "\u00ab", "\U0001F600", "\xff",   "\xd0", "\x80"};
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& e : tl::embedded_tables()) pairs.emplace_back(e.from, e.to);
    // The embedded tables cover single steps only, so the two Uzbek routes that run through
    // uz_latin are added by hand.
    pairs.emplace_back("uz_latin_new", "uz_cyrillic");
    pairs.emplace_back("uz_cyrillic", "uz_latin_new");
    for (int round = 0; round < 400; ++round) {
        std::string valid, damaged;
        for (int i = 0; i < 40; ++i) {
            const std::string& p = pieces[rng() % pieces.size()];
            damaged += p;
            // Pieces are tested one at a time, and joining valid pieces keeps the text valid. The
            // damaged text takes them all: \xd0 is the first half of a two-byte character, so
            // before "a" it is a cut-off letter, while before \x80 it happens to complete one.
            if (ovisto::is_valid_utf8(p)) valid += p;
        }
        for (const auto& [from, to] : pairs) {
            const auto out = tl::transliterate(valid, from, to);
            ASSERT_TRUE(out);
            ASSERT_TRUE(ovisto::is_valid_utf8(*out)) << from << " " << to << ": " << valid;
            // For damaged input only the presence of a result is required. Its bytes are not
            // checked, since broken input may come out still broken.
            ASSERT_TRUE(tl::transliterate(damaged, from, to));
        }
    }
}
