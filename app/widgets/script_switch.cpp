/*
 * Orders the Latin and Cyrillic conversion choices for a menu, words their labels and runs the
 * chosen conversion. The order comes from two tables: one ties recognition codes to choices, the
 * other supplies whatever the codes did not bring up. A choice names its language and source
 * script; the target is the other script.
 */
#include "app/widgets/script_switch.hpp"

#include <algorithm>

#include "app/ui/fonts.hpp"
#include "core/translate/translate.hpp"

namespace ovisto::desktop::widgets {
namespace {

using translate::Script;
using translate::ScriptLanguage;

struct RecognitionRow {
    const char* code;
    Transliteration choice;
};

// Row order decides which match leads the menu, whatever order the caller's codes come in. The
// codes are compared exactly, capital letters included.
const RecognitionRow kRecognition[] = {
    {"kaa_cyrl", {ScriptLanguage::Karakalpak, Script::Cyrillic}},
    {"kaa_Latn", {ScriptLanguage::Karakalpak, Script::Latin}},
    {"uzb_cyrl", {ScriptLanguage::Uzbek, Script::Cyrillic}},
    {"uzb", {ScriptLanguage::Uzbek, Script::Latin}},
};

const Transliteration kFixedOrder[] = {
    {ScriptLanguage::Uzbek, Script::Latin},
    {ScriptLanguage::Uzbek, Script::Cyrillic},
    {ScriptLanguage::Karakalpak, Script::Latin},
    {ScriptLanguage::Karakalpak, Script::Cyrillic},
};

}  // namespace

// For "uzb" and "kaa_cyrl" the result is Karakalpak Cyrillic, Uzbek Latin, Uzbek Cyrillic,
// Karakalpak Latin: two matches in table order, then the remaining two in fixed order. Without a
// known code it is the fixed order alone.
std::vector<Transliteration> transliteration_choices(std::span<const std::string> recognition_codes) {
    std::vector<Transliteration> result;
    auto add = [&](const Transliteration& t) {
        // The fixed table repeats choices that a code may already have added; this check keeps the
        // earlier, higher place.
        if (std::find(result.begin(), result.end(), t) == result.end()) result.push_back(t);
    };
    for (const RecognitionRow& row : kRecognition)
        if (std::find(recognition_codes.begin(), recognition_codes.end(), row.code) !=
            recognition_codes.end())
            add(row.choice);
    for (const Transliteration& t : kFixedOrder) add(t);
    return result;
}

std::string script_label(const I18n& i18n, Script script) {
    return std::string(i18n.t(script == Script::Latin ? "script.latin" : "script.cyrillic"));
}

std::string direction_label(const I18n& i18n, const Transliteration& choice) {
    const std::string language(
        i18n.t(choice.language == ScriptLanguage::Uzbek ? "script.language_uz" : "script.language_kaa"));
    const Script to = choice.from == Script::Latin ? Script::Cyrillic : Script::Latin;
    return language + ": " + script_label(i18n, choice.from) + " " + ui::utf8(0xE06C) + " " +
           script_label(i18n, to);
}

Result<std::vector<std::string>> transliterate_texts(const config::TranslateSettings& settings,
                                                     const JobContext& ctx, std::vector<std::string> texts,
                                                     const Transliteration& choice) {
    // The choice supplies both language codes, so source and target cannot come from different
    // languages here.
    const auto [from, to] = choice.codes();
    const auto client = translate::TranslateClient::script_only(settings);
    return client.translate_many(texts, from, to, ctx);
}

}  // namespace ovisto::desktop::widgets
