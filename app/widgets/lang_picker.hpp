// Language lists and pickers: the list a screen offers and the searchable combo box that
// picks one language (recent languages first). The marks they draw with and the action a
// pick leaves for the application are the context's (app/context/languages.hpp).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/context/languages.hpp"
#include "app/state/i18n.hpp"
#include "core/translate/hybrid.hpp"
#include "core/jobs/jobs.hpp"
#include "core/translate/languages.hpp"

namespace ovisto::desktop::widgets {

using desktop::ComboAction;
using desktop::emit;
using desktop::Language;
using desktop::LanguageLoader;
using desktop::OfflineMarks;
using desktop::take_combo_action;

// The "recent_languages" rule for a picked code: moved to the front, at most 10 kept.
inline constexpr std::size_t kMaxRecentLanguages = 10;
void push_recent(std::vector<std::string>& recent, std::string_view code);

// Search over the shown name, the code, the English name and the endonym: trimmed,
// lower-cased, substring.
bool matches(const Language& language, std::string_view search);
// The language's own name when it differs from the shown one.
std::optional<std::string> endonym_beside(const Language& language);
// At most five recently used languages that pass the search, then the rest in list order.
std::vector<const Language*> ordered(const std::vector<Language>& languages,
                                     const std::vector<std::string>& recent, std::string_view search);
// The name with the laptop mark or the "internet needed" suffix.
std::string marked_name(const I18n& i18n, const OfflineMarks& marks, const Language& language);
// Lower-cases a UTF-8 text by code point (full Unicode simple case mapping).
std::string lower(std::string_view text);

// The picker. `selection` is replaced by the first language when it names a code the
// list lacks (cleared over an empty list); a pick writes the code there at once, clears
// `search` and emits Select. Returns true when the selection changed in this frame.
bool language_combo(const I18n& i18n, std::string_view id_salt, const std::vector<Language>& languages,
                    const OfflineMarks& marks, std::string& selection, std::string& search,
                    float width = 220.0f);

// --- language list

// The names a picker shows: the interface language's name of a language, except where
// several codes share its base language (scripts, variants: "ace_Arab", "ace_Latn"), which
// keep their own catalogue names so no two rows read alike.
std::vector<Language> picker_names(const I18n& i18n, std::vector<Language> languages);

// A screen's language list: loaded in a job once per engine key, narrowed by the caller.
struct LanguageList {
    std::optional<JobHandle<std::vector<Language>>> job;
    std::vector<Language> languages;
    std::vector<Language> shown;
    std::optional<std::string> engine_key;
    std::optional<JobError> error;     // a model-kind failure, kept until the key changes
    std::optional<std::string> flash;  // another failure, shown in the frame it arrived

    // Cheap when the key is unchanged: starts a load when empty or the key moved.
    void load(const std::optional<std::string>& key, const LanguageLoader& loader);
    // Polls the job; draws the loading or error line and returns nothing until a list is there.
    const std::vector<Language>* ready(const I18n& i18n,
                                       const std::function<std::string(const JobError&)>& error_text);

private:
    bool loaded_key_ = false;
};

}  // namespace ovisto::desktop::widgets
