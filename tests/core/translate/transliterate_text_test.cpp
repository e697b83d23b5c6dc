// Script conversion over real text: sentences as users paste them (news, addresses, signs,
// titles, headings in capitals, quoted titles, brand names), and a round trip over the
// Uzbek word list Debian ships for hunspell.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/translate/transliterate.hpp"
#include "core/translate/transliterate_scan.hpp"

namespace tl = ovisto::transliterate;

namespace {

std::string conv(std::string_view text, std::string_view from, std::string_view to) {
    auto out = tl::transliterate(text, from, to);
    return out ? *out : std::string("<none>");
}

struct Case {
    const char* text;
    const char* want;
};

void expect_all(const std::vector<Case>& cases, std::string_view from, std::string_view to) {
    for (const auto& c : cases) EXPECT_EQ(conv(c.text, from, to), c.want) << c.text;
}

}  // namespace

TEST(TransliterateText, UzbekLatinToCyrillic) {
    expect_all(
        {
            // Addresses stay as they are, whatever letters they hold.
            {"Sayt: https://kun.uz/news/2024 ni oching", "Сайт: https://kun.uz/news/2024 ни очинг"},
            {"www.gov.uz saytida", "www.gov.uz сайтида"},
            {"Murojaat uchun: info@mail.uz yoki (www.my.gov.uz).",
             "Мурожаат учун: info@mail.uz ёки (www.my.gov.uz)."},
            {"Yangiliklar: t.me/kunuz va daryo.uz, Toshkent.",
             "Янгиликлар: t.me/kunuz ва daryo.uz, Тошкент."},
            {"Manzil: https://uz.wikipedia.org/wiki/Toshkent_(shahar), ko'ring",
             "Манзил: https://uz.wikipedia.org/wiki/Toshkent_(shahar), кўринг"},
            {"Yozing: mailto:bosh.muharrir@gazeta.uz", "Ёзинг: mailto:bosh.muharrir@gazeta.uz"},
            // Straight and curly quotes around titles are quotation marks, not the tutuq belgisi.
            {"kino 'Otamdan' va 'kitob'", "кино 'Отамдан' ва 'китоб'"},
            {"\u2018Kino\u2019 filmi", "\u2018Кино\u2019 филми"},
            {"\u201cO\u2018tkan kunlar\u201d romani", "\u201cЎткан кунлар\u201d романи"},
            {"Bog' va tog' oralig'ida", "Боғ ва тоғ оралиғида"},
            {"ma\u02bcno va san\u2019at", "маъно ва санъат"},
            // The soft sign of loanwords and a doubled apostrophe, as converted Cyrillic writes them.
            {"komp'yuter, fil'm va qal'a", "компьютер, фильм ва қалъа"},
            {"Bryussel' va mebel', mo''jiza", "Брюссель ва мебель, мўъжиза"},
            {"ADABIYOTSHUNOS", "АДАБИЁТШУНОС"},
            // Headings in capitals.
            {"YO'L HARAKATI QOIDALARI", "ЙЎЛ ҲАРАКАТИ ҚОИДАЛАРИ"},
            {"O'ZBEKISTON RESPUBLIKASI PREZIDENTI", "ЎЗБЕКИСТОН РЕСПУБЛИКАСИ ПРЕЗИДЕНТИ"},
            {"SHAHAR MARKAZI, CHO\u02bbL", "ШАҲАР МАРКАЗИ, ЧЎЛ"},
            {"1-BOB. UMUMIY QOIDALAR", "1-БОБ. УМУМИЙ ҚОИДАЛАР"},
            {"KIRISH \u2014 CHIQISH", "КИРИШ \u2014 ЧИҚИШ"},
            {"YETTI YOSHLI", "ЕТТИ ЁШЛИ"},
            // Capitalised words.
            {"Yetti Yer Yevropa", "Етти Ер Европа"},
            {"Yekaterinburg va Yerevan", "Екатеринбург ва Ереван"},
            {"Tsirk va Yo'lchi", "Цирк ва Йўлчи"},
            // A word starts after a digit and a hyphen.
            {"5-eshik, 2-etaj", "5-эшик, 2-этаж"},
            // Letters outside the Uzbek Latin alphabet keep their word as it is.
            {"Škoda zavodi va Müller", "Škoda заводи ва Müller"},
            {"Moskva (Москва) shahri", "Москва (Москва) шаҳри"},
            // Signs and news.
            {"Toshkent shahridagi bog'da yangi kutubxona ochildi.",
             "Тошкент шаҳридаги боғда янги кутубхона очилди."},
            {"Diqqat! Ertaga soat 9:00 da yig'ilish.", "Диққат! Эртага соат 9:00 да йиғилиш."},
        },
        "uz_latin", "uz_cyrillic");
}

TEST(TransliterateText, UzbekCyrillicToLatin) {
    expect_all(
        {
            {"Сайт: https://kun.uz/ru/новости ва www.gov.uz",
             "Sayt: https://kun.uz/ru/новости va www.gov.uz"},
            {"Почта: info@mail.uz.", "Pochta: info@mail.uz."},
            // Latin brand names inside Cyrillic text.
            {"Škoda ва Nokia, Ýoutube", "Škoda va Nokia, Ýoutube"},
            {"VPN ва USB орқали iPhone’да", "VPN va USB orqali iPhone'da"},
            {"Müller билан", "Müller bilan"},
            // Headings in capitals.
            {"ЙЎЛ ҲАРАКАТИ ҚОИДАЛАРИ", "YO'L HARAKATI QOIDALARI"},
            {"ЎЗБЕКИСТОН РЕСПУБЛИКАСИ", "O'ZBEKISTON RESPUBLIKASI"},
            {"ЁШ ШАҲАР, ЧЎЛ", "YOSH SHAHAR, CHO'L"},
            {"ЦЕНТР", "TSENTR"},
            {"ЮШ", "YUSH"},
            // Capitalised words and single letters keep "Sh", "Ye".
            {"Етти Ер Европа", "Yetti Yer Yevropa"},
            {"Ш. Рашидов", "Sh. Rashidov"},
            // Quoted titles.
            {"«Ўтган кунлар» романи", "«O'tgan kunlar» romani"},
            {"‘Отамдан’ фильми", "‘Otamdan’ fil'mi"},
            // Addresses of people and places.
            {"Тошкент шаҳри, Чилонзор тумани, 5-уй", "Toshkent shahri, Chilonzor tumani, 5-uy"},
            {"5-эшик", "5-eshik"},
            // Decomposed input is read as NFC ("и" + breve is "й").
            {"И\u0306ўл", "Yo'l"},
        },
        "uz_cyrillic", "uz_latin");
}

TEST(TransliterateText, NewUzbekLatin) {
    // Decomposed letters ("S" + cedilla, "O" + diaeresis) match the tables' precomposed keys.
    EXPECT_EQ(conv("S\u0327ahar", "uz_latin_new", "uz_cyrillic"), "Шаҳар");
    EXPECT_EQ(conv("C\u0327O\u0308L", "uz_latin_new", "uz_cyrillic"), "ЧЎЛ");
    EXPECT_EQ(conv("ŞAHAR, www.kun.uz", "uz_latin_new", "uz_cyrillic"), "ШАҲАР, www.kun.uz");
    EXPECT_EQ(conv("ШАҲАР ЧЎЛ, kun.uz", "uz_cyrillic", "uz_latin_new"), "ŞAHAR ÇÖL, kun.uz");
    EXPECT_EQ(conv("Shahar o'g'il", "uz_latin", "uz_latin_new"), "Şahar öğil");
}

TEST(TransliterateText, KarakalpakCyrillicToLatin) {
    expect_all(
        {
            // Ў before a consonant at a word's start reads as "o" in both cases.
            {"ЎЗБЕКСТАН, Ўзбек, ўзбек", "OZBEKSTAN, Ozbek, ozbek"},
            {"Ўақыт ўақыт", "Waqıt waqıt"},
            {"ҚАРАҚАЛПАҚСТАН РЕСПУБЛИКАСЫ", "QARAQALPAQSTAN RESPUBLIKASÍ"},
            {"ШЫМБАЙ ҚАЛАСЫ", "SHÍMBAY QALASÍ"},
            {"ЖАҢА ЖЫЛ", "JAŃA JÍL"},
            {"Шар", "Shar"},
            {"Нөкис қаласы, www.karakalpakstan.uz", "Nókis qalası, www.karakalpakstan.uz"},
            {"Samsung ҳәм Nokia", "Samsung hám Nokia"},
            {"«Қырқ қыз» дәстаны", "«Qırq qız» dástanı"},
        },
        "kaa_cyrillic", "kaa_latin");
}

TEST(TransliterateText, KarakalpakLatinToCyrillic) {
    expect_all(
        {
            {"Qaraqalpaqstan Respublikası, Nókis qalası", "Қарақалпақстан Республикасы, Нөкис қаласы"},
            {"JAŃA JÍL", "ЖАҢА ЖЫЛ"},
            {"SHÍMBAY QALASÍ", "ШЫМБАЙ ҚАЛАСЫ"},
            {"kitap 'Qırq qız'", "китап 'Қырқ қыз'"},
            {"Sayt: https://karakalpakstan.uz/news", "Сайт: https://karakalpakstan.uz/news"},
            {"Yerevan hám 5-klass", "Ереван ҳәм 5-класс"},
            {"Москва qalası", "Москва қаласы"},
        },
        "kaa_latin", "kaa_cyrillic");
}

TEST(TransliterateText, AddressSpans) {
    struct SpanCase {
        const char* text;
        std::vector<std::string> want;
    };
    const std::vector<SpanCase> cases = {
        {"see https://kun.uz/a?b=1#c, then", {"https://kun.uz/a?b=1#c"}},
        {"(http://x.org/wiki/A_(b))", {"http://x.org/wiki/A_(b)"}},
        {"\u00abwww.gov.uz\u00bb", {"www.gov.uz"}},
        {"info@mail.uz; a.b-c@x.co.uk.", {"info@mail.uz", "a.b-c@x.co.uk"}},
        {"daryo.uz/news:8080 kun.uz:443/x", {"daryo.uz/news:8080", "kun.uz:443/x"}},
        // Not addresses: unknown endings, mixed case, numbers, initials, glued words.
        {"v2.0 3.14 A.Qodiriy ekan.Bu fayl.txt sayt.Uz", {}},
        {"@kunuz user@ @mail.uz", {}},
        {"ftp:// http://", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (const auto& s : tl::address_spans(c.text))
            got.emplace_back(std::string_view(c.text).substr(s.begin, s.end - s.begin));
        EXPECT_EQ(got, c.want) << c.text;
    }
    // Long runs of address-like characters stay linear and find nothing.
    const std::string dots(200000, '.');
    const std::string ats(200000, '@');
    std::string labels;
    for (int i = 0; i < 50000; ++i) labels += "ab.";
    EXPECT_TRUE(tl::address_spans(dots).empty());
    EXPECT_TRUE(tl::address_spans(ats).empty());
    EXPECT_EQ(tl::address_spans(labels + "uz").size(), 1u);
    for (const char* tld : {"UZ", "ae", "com", "me", "net", "news", "online", "org", "ru", "xyz"})
        EXPECT_TRUE(tl::known_top_level_domain(tld)) << tld;
    EXPECT_FALSE(tl::known_top_level_domain("txt"));
}

TEST(TransliterateText, Nfc) {
    std::string scratch;
    const std::string plain = "Salom, Ўзбекистон \u2018kino\u2019 \U0001F600";
    const std::string_view same = tl::to_nfc(plain, scratch);
    EXPECT_EQ(same.data(), plain.data());  // nothing to do: no copy
    EXPECT_EQ(tl::to_nfc("S\u0327ahar O\u0308", scratch), "Şahar Ö");
    EXPECT_EQ(tl::to_nfc("a\u0323\u0307 \u212b", scratch), "\u1ea1\u0307 \u00c5");
    // Bytes that are not UTF-8 stay; the text around them is normalised.
    EXPECT_EQ(tl::to_nfc("\xff"
                         "e\u0301\xfe",
                         scratch),
              "\xff\u00e9\xfe");
    EXPECT_EQ(tl::to_nfc("\u0301x", scratch), "\u0301x");
}

// Every Cyrillic word form of the Uzbek hunspell dictionary, to Latin and back. What does
// not come back is mostly loanwords whose ь, ъ, ц/тс or э inside a word Latin writes alike.
TEST(TransliterateText, HunspellWordListRoundTrip) {
    // Where Debian's hunspell-uz puts it, unless OVISTO_HUNSPELL_DIR names another folder.
    const char* dir = std::getenv("OVISTO_HUNSPELL_DIR");
    std::ifstream dic(std::string(dir && *dir ? dir : "/usr/share/hunspell") + "/uz_UZ.dic");
    ASSERT_TRUE(dic) << "the Uzbek hunspell dictionary is missing: run scripts/deps.sh (hunspell-uz)";
    std::string line;
    std::getline(dic, line);  // the word count
    std::size_t total = 0, same = 0;
    std::map<std::pair<std::string, std::string>, std::size_t> differences;
    std::map<std::pair<std::string, std::string>, std::string> example;
    while (std::getline(dic, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string word = line.substr(0, line.find('/'));
        if (word.empty()) continue;
        ++total;
        const std::string latin = conv(word, "uz_cyrillic", "uz_latin");
        const std::string back = conv(latin, "uz_latin", "uz_cyrillic");
        if (back == word) {
            ++same;
            continue;
        }
        // The differing middle, widened to whole characters.
        std::size_t p = 0;
        while (p < word.size() && p < back.size() && word[p] == back[p]) ++p;
        while (p > 0 && (static_cast<unsigned char>(word[p]) & 0xC0) == 0x80) --p;
        std::size_t s = 0;
        while (s < word.size() - p && s < back.size() - p &&
               word[word.size() - 1 - s] == back[back.size() - 1 - s])
            ++s;
        while (s > 0 && (static_cast<unsigned char>(word[word.size() - s]) & 0xC0) == 0x80) --s;
        const auto key = std::pair{word.substr(p, word.size() - p - s), back.substr(p, back.size() - p - s)};
        if (differences[key]++ == 0) example[key] = word + " -> " + latin + " -> " + back;
    }
    ASSERT_GT(total, 90000u);
    const double share = 100.0 * static_cast<double>(same) / static_cast<double>(total);
    std::vector<std::pair<std::size_t, std::pair<std::string, std::string>>> common;
    for (const auto& [k, n] : differences) common.push_back({n, k});
    std::sort(common.begin(), common.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::printf("round trip: %zu of %zu word forms come back identical (%.2f%%)\n", same, total, share);
    for (std::size_t i = 0; i < std::min<std::size_t>(10, common.size()); ++i) {
        const auto& [n, k] = common[i];
        std::printf("  %5zu  \"%s\" comes back as \"%s\", e.g. %s\n", n, k.first.c_str(), k.second.c_str(),
                    example[k].c_str());
    }
    RecordProperty("round_trip_percent", std::to_string(share));
    EXPECT_GE(share, 98.5);
}
