// What the context holds for the language pickers: the marks of offline translation and
// recent use they draw with, the loader of a screen's language list, and the action a
// picker leaves for the application after the frame.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/jobs/jobs.hpp"
#include "core/translate/hybrid.hpp"
#include "core/translate/languages.hpp"

namespace ovisto::desktop {

using translate::Language;

// What the pickers need to know about offline translation and recent use.
struct OfflineMarks {
    hybrid::OfflineLanguages offline;  // empty: offline off or no model installed
    std::vector<std::string> recent;   // most recent first
    std::vector<std::pair<std::string, std::uint64_t>>
        packs;  // downloadable packs; empty while a model job runs
    bool online = true;

    // Size of the first downloadable pack of the code's base language.
    std::optional<std::uint64_t> download_size(std::string_view code) const;
};

// What a picker asks the application to do after the frame.
struct ComboAction {
    enum class Kind : std::uint8_t { Select, AddLanguage, ManageLanguages };
    Kind kind = Kind::Select;
    std::string code;
    bool operator==(const ComboAction&) const = default;
};

// Leaves the action for the application, replacing any earlier one of this frame.
void emit(ComboAction action);
// Takes the action left this frame; none when nothing was asked.
std::optional<ComboAction> take_combo_action();

// Builds the engine of the current settings and lists its languages; runs off the UI thread.
using LanguageLoader = std::function<JobHandle<std::vector<Language>>()>;

}  // namespace ovisto::desktop
