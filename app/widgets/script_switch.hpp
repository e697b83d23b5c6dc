// Latin <-> Cyrillic conversion choices of Uzbek and Karakalpak: the menu order that
// fits the recognition languages, the labels, and the background conversion of texts.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "app/state/i18n.hpp"
#include "core/settings/config.hpp"
#include "core/jobs/jobs.hpp"
#include "core/translate/transliterate.hpp"

namespace ovisto::desktop::widgets {

using translate::Transliteration;

// All four choices, each once; those matching the recognition codes (exact) first.
std::vector<Transliteration> transliteration_choices(std::span<const std::string> recognition_codes);
// "Uzbek: Latin → Cyrillic" in the interface language, with the arrow icon.
std::string direction_label(const I18n& i18n, const Transliteration& choice);
// "script.latin" or "script.cyrillic".
std::string script_label(const I18n& i18n, translate::Script script);
// One converted text per input, in order; runs inside a job, needs no network or model.
Result<std::vector<std::string>> transliterate_texts(const config::TranslateSettings& settings,
                                                     const JobContext& ctx, std::vector<std::string> texts,
                                                     const Transliteration& choice);

}  // namespace ovisto::desktop::widgets
