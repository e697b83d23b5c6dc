// What the settings screen's recognition card and the recognition language step share: one
// recognition language as the lists show it, the rule that joins the model catalogue with
// the installed models, the ticked list of languages that queues a missing model as soon as
// it is ticked, and the model variant and resolution controls.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/state/kit.hpp"
#include "core/base/error.hpp"
#include "core/jobs/jobs.hpp"

namespace ovisto::desktop {
class AppCtx;
}

namespace ovisto::desktop::screens::ocr_options {

struct LanguageOption {
    std::string code;   // tesseract code as the catalogue writes it ("uzb_cyrl", "kaa_Latn", "script/Latin")
    std::string label;  // the catalogue's name, else the code
    bool installed = false;
    bool operator==(const LanguageOption&) const = default;
};

using Options = std::vector<LanguageOption>;

// Orientation detection and the equation model are never offered as document languages.
bool is_hidden_code(std::string_view code);

// Every installed model plus each wanted code the catalogue knows, in byte order of the codes,
// named by the catalogue. An unreadable catalogue counts as empty; unreadable installed models
// are the error. Blocks: run it on a job thread.
Result<Options> language_options(const Kit& kit, const std::vector<std::string>& wanted);

// A recognition failure as the user reads it: without internet it also names the way to
// recognise offline (importing the language's data file).
std::string recognition_error_text(const AppCtx& ctx, const JobError& error);

// The resolutions the DPI box offers, in this order.
inline constexpr std::array<std::uint32_t, 4> kDpiChoices = {200, 300, 400, 600};

// The recognition-languages setting: the installed and configured languages as a ticked list.
// It stores nothing; the caller keeps the chosen codes and decides what to save.
class LanguagePicker {
public:
    std::optional<JobHandle<Options>> job;  // the latest options job; kept once finished
    Options options;                        // the last list that loaded
    std::uint64_t loaded_at = 0;            // the download queue's completion count at the last load

    // The codes a load asks for: the recommended languages, then the configured ones (the
    // recommendation for the interface language when none are configured).
    static std::vector<std::string> wanted_codes(const AppCtx& ctx);
    // Starts a new options job, replacing the old one.
    void load(AppCtx& ctx);
    // Loads again when there is no job or a download finished since; takes a finished list.
    void refresh(AppCtx& ctx);
    // One frame of the list. Ticking a missing language queues its download in `variant`;
    // unticking never cancels one. True when `chosen` changed in this frame.
    bool ui(AppCtx& ctx, std::vector<std::string>& chosen, const std::string& variant);
};

// The model variant radio buttons and the DPI box. True when either value changed.
bool quality(AppCtx& ctx, std::string& variant, std::uint32_t& dpi);

}  // namespace ovisto::desktop::screens::ocr_options
