/*
 * Checks the order in which script conversions are offered for a list of recognition codes, the
 * text of their labels, and the conversion of a list of texts.
 */
#include "app/widgets/script_switch.hpp"

#include <gtest/gtest.h>

namespace ovisto::desktop::widgets {
namespace {

using translate::Script;
using translate::ScriptLanguage;

TEST(ScriptChoices, RecognitionLanguagesFirstEachOnce) {
    const Transliteration uz_l{ScriptLanguage::Uzbek, Script::Latin},
        uz_c{ScriptLanguage::Uzbek, Script::Cyrillic};
    const Transliteration kaa_l{ScriptLanguage::Karakalpak, Script::Latin},
        kaa_c{ScriptLanguage::Karakalpak, Script::Cyrillic};
    // The order when no code names a script. A code such as "kaa_Latn" moves its choice to the
    // front and the rest keep this order; a bare "uzb" moves nothing, so {"uzb", "uzb",
    // "kaa_Latn"} starts with kaa_l.
    const std::vector<Transliteration> fixed = {uz_l, uz_c, kaa_l, kaa_c};
    struct Case {
        std::vector<std::string> codes;
        std::vector<Transliteration> want;
    } cases[] = {
        {{"uzb", "rus"}, fixed},
        {{"kaa_cyrl", "uzb_cyrl"}, {kaa_c, uz_c, uz_l, kaa_l}},
        {{}, fixed},
        {{"uzb", "uzb", "kaa_Latn"}, {kaa_l, uz_l, uz_c, kaa_c}},
        {{"UZB", "kaa_latn"}, fixed},  // exact comparison
    };
    for (const auto& c : cases) EXPECT_EQ(transliteration_choices(c.codes), c.want);
}

TEST(ScriptChoices, LabelsAndConversion) {
    const I18n i18n({{i18n::Locale::En,
                      {{"script.language_uz", "Uzbek"},
                       {"script.language_kaa", "Karakalpak"},
                       {"script.latin", "Latin"},
                       {"script.cyrillic", "Cyrillic"}}}},
                    i18n::Locale::En);
    // The script passed in is the one converted from, so Cyrillic stands first and Latin is the
    // target.
    EXPECT_EQ(direction_label(i18n, {ScriptLanguage::Karakalpak, Script::Cyrillic}),
              "Karakalpak: Cyrillic \xEE\x81\xAC Latin");
    EXPECT_EQ(direction_label(i18n, {ScriptLanguage::Uzbek, Script::Latin}),
              "Uzbek: Latin \xEE\x81\xAC Cyrillic");

    const config::TranslateSettings settings;
    const auto ctx = JobContext::silent();
    auto empty = transliterate_texts(settings, ctx, {}, {ScriptLanguage::Uzbek, Script::Latin});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    // The empty text stays in the result as an empty text, so each output still has the index of
    // its input.
    auto out =
        transliterate_texts(settings, ctx, {"salom", "", "dunyo"}, {ScriptLanguage::Uzbek, Script::Latin});
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_EQ(*out, (std::vector<std::string>{"салом", "", "дунё"}));
}

}  // namespace
}  // namespace ovisto::desktop::widgets
