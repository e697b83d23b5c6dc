/*
 * Checks which OCR language codes are proposed for a list of locales, and which are selected when
 * only some are installed. Lists are compared whole, so order counts as much as content: codes
 * follow the order of the locales, and eng closes the recommendation. The last test holds the
 * table text itself to a fixed layout.
 */
#include "core/ocr/recommend.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ovisto::ocr {
namespace {

using Codes = std::vector<std::string>;

TEST(RecommendedOcr, LocalesThenEveryoneEachOnce) {
    // Locales match exactly: uz yields two codes, while uz-UZ, UZ and uz_Latn yield none and leave
    // eng alone. Both tk and tr lead to tur, which is listed once.
    const std::vector<std::pair<Codes, Codes>> cases = {
        {{"uz"}, {"uzb", "uzb_cyrl", "eng"}},
        {{"en"}, {"eng"}},
        {{"ru", "uz"}, {"rus", "uzb", "uzb_cyrl", "eng"}},
        {{"uz", "uz"}, {"uzb", "uzb_cyrl", "eng"}},
        {{"tk", "tr"}, {"tur", "eng"}},
        {{"", "kaa"}, {"kaa_Latn", "kaa_cyrl", "eng"}},
        {{}, {"eng"}},
        {{"uz-UZ", "UZ", "uz_Latn"}, {"eng"}},
        {{"zh", "ja", "ko", "hi"}, {"chi_sim", "jpn", "kor", "hin", "eng"}},
    };
    for (const auto& [locales, want] : cases) {
        EXPECT_EQ(recommended_ocr(locales), want) << ::testing::PrintToString(locales);
    }
}

TEST(RecommendedOcr, AFirstRunPreselectsOnlyWhatIsInstalled) {
    struct Case {
        Codes locales, installed, want;
    };
    // The result keeps the order of the recommendation, not of the installed list: eng, uzb
    // installed gives uzb, eng.
    const Case cases[] = {
        // Karakalpak with only Uzbek and English data: those, not the missing Karakalpak ones.
        {{"kaa"}, {"eng", "uzb"}, {"uzb", "eng"}},
        {{"kaa"}, {"eng", "kaa_cyrl", "uzb"}, {"kaa_cyrl", "eng"}},
        {{"uz"}, {"eng", "uzb", "uzb_cyrl", "rus"}, {"uzb", "uzb_cyrl", "eng"}},
        {{"ru"}, {"uzb_cyrl"}, {"uzb_cyrl"}},
        {{"en"}, {"eng", "rus"}, {"eng"}},
        {{"en"}, {"rus"}, {"eng"}},
        // Nothing that fits is installed: the recommendation, to be downloaded.
        {{"kaa"}, {}, {"kaa_Latn", "kaa_cyrl", "eng"}},
        {{"kaa"}, {"deu"}, {"kaa_Latn", "kaa_cyrl", "eng"}},
        // Codes are compared byte for byte.
        {{"kaa"}, {"kaa_latn", "ENG"}, {"kaa_Latn", "kaa_cyrl", "eng"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(preselected_ocr(c.locales, c.installed), c.want)
            << ::testing::PrintToString(c.locales) << " " << ::testing::PrintToString(c.installed);
}

TEST(RecommendedOcr, TableTextLaidOutAsWritten) {
    const std::string table = kRecommendedOcrTable;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(table.rfind("always = [\"eng\"]\n\n[locales]\nuz = [\"uzb\", \"uzb_cyrl\"]\n", 0), 0u);
    EXPECT_NE(table.find("\ntk = [\"tur\"]\ntr = [\"tur\"]\n"), std::string::npos);
    EXPECT_TRUE(table.ends_with("hi = [\"hin\"]\n"));
}

}  // namespace
}  // namespace ovisto::ocr
