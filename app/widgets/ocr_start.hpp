// The recognition language step: the widget in which the user says which languages a
// document is written in (chips for the six main languages, a searchable list of the others),
// tunes the model variant and resolution, and asks to start. Its hosts draw it inside their
// own panels each frame and read `choice` when it returns true; the step itself saves nothing
// and downloads nothing (a missing model is marked and installed by the recognition job).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/widgets/ocr_options.hpp"
#include "app/state/i18n.hpp"
#include "app/state/kit.hpp"
#include "core/base/error.hpp"
#include "core/jobs/jobs.hpp"

namespace ovisto::desktop {
class AppCtx;
}

namespace ovisto::desktop::screens::ocr_start {

using ocr_options::LanguageOption;
using ocr_options::Options;

struct PrimaryLanguage {
    std::string_view code;  // compared byte for byte: "kaa_Latn" has a capital L
    std::string_view key;   // the catalogue key of its label
};

// The languages that always have a chip, in chip order.
inline constexpr std::array<PrimaryLanguage, 6> PRIMARY_LANGUAGES = {{
    {"kaa_Latn", "ocr_start.kaa_latn"},
    {"kaa_cyrl", "ocr_start.kaa_cyrl"},
    {"uzb", "ocr_start.uzb"},
    {"uzb_cyrl", "ocr_start.uzb_cyrl"},
    {"rus", "ocr_start.rus"},
    {"eng", "ocr_start.eng"},
}};

bool is_primary(std::string_view code);
// The label of a main language from the catalogue; any other code as it is.
std::string language_label(const I18n& i18n, std::string_view code);

// The catalogue job's body: every catalogue code but "osd" and "equ", joined with the
// installed models by `ocr_options::language_options`.
Result<Options> catalog_options(const Kit& kit);

// What the host draws between the "More options" section and the start button.
using Extra = std::function<void()>;

// What a chip did in this frame.
struct ChipResponse {
    bool clicked = false;
    bool double_clicked = false;  // the second press of a double click
    bool hovered = false;
};

class LanguageStep {
public:
    std::optional<JobHandle<Options>> catalog_job;  // the running catalogue job
    std::string search;                             // the other-languages list's search text
    Options options;                                // catalogue and installed languages, by code; empty until loaded
    std::optional<OcrChoice> choice;                // none until first drawn or set by the host
    bool others_open = false;
    // After a failed or empty catalogue load: the download queue's completion count it waits
    // to move past before loading again.
    std::optional<std::uint64_t> retry_at;
    std::uint64_t catalog_started_at = 0;
    // The languages the choice took from the application's first-run default, while the user
    // has not changed them: a loaded list narrows them to what is installed.
    std::optional<std::vector<std::string>> defaulted;

    // One frame of the step. Without `start_label` there is no start button and Enter is not
    // watched. True when the user asked to start and the choice holds a language.
    bool ui(AppCtx& ctx, std::optional<std::string_view> start_label);
    // The same with the host's `extra` drawn after "More options", before the start button.
    bool ui_with(AppCtx& ctx, std::optional<std::string_view> start_label, const Extra& extra);

    // A main language's label, else the loaded option's label, else the code.
    std::string label(const I18n& i18n, std::string_view code) const;
    // Removes the first entry equal to `code`, or appends it; nothing without a choice.
    void toggle(std::string_view code);
    // The choice becomes exactly [code]; nothing without a choice.
    void select_only(std::string_view code);
    // What a host does when it gets a new document: the application's choice again, an empty
    // search and the other languages closed.
    void reset(AppCtx& ctx);

    // Starts the catalogue job when there is no job and no list yet.
    void load_catalog(AppCtx& ctx);
    // A finished job's list replaces `options` and tells the application what is installed;
    // a failure empties it; the job goes either way.
    void poll_catalog(AppCtx& ctx);
    // Takes the application's choice, remembering it as a default when nothing was chosen yet.
    void take_default(AppCtx& ctx);
    // The recommended languages a default left out because they are not installed.
    std::vector<std::string> left_out(const AppCtx& ctx) const;
    ChipResponse chip(AppCtx& ctx, std::string_view label, std::string_view code);
    // The search field and the ticked list of the options it matches.
    void others(AppCtx& ctx);
    // The options the search text lists, in option order.
    std::vector<const LanguageOption*> listed(const I18n& i18n) const;
    // Whether an option of this code is known and not installed (its chip gets the download mark).
    bool needs_download(std::string_view code) const;
    // The chosen languages without installed data, in choice order, once the list has loaded:
    // listed and not installed, or not listed at all.
    std::vector<std::string> missing_chosen() const;
    // What the step says before a run with missing data: what is missing, that it downloads
    // as the run starts, and what a run without a connection reads with; empty when nothing is.
    std::string missing_text(const I18n& i18n) const;
    // Drops the missing languages from the choice, when any chosen one is installed.
    void use_installed();
};

// What is said before a run whose `chosen` languages hold `missing` ones without installed
// data: what is missing, that it downloads as the run starts, and what a run without a
// connection reads with (how to recognise offline when nothing chosen is installed); empty
// when nothing is missing. `name` gives a code's label.
std::string missing_languages_text(const I18n& i18n, const std::vector<std::string>& chosen,
                                   const std::vector<std::string>& missing,
                                   const std::function<std::string(std::string_view)>& name);
// The languages of `choice` whose data is not installed, in choice order (as a run finds them).
std::vector<std::string> missing_installed(const AppCtx& ctx, const OcrChoice& choice);
// For a run that starts without the language step: a notice of what the step would have said,
// when the choice holds languages without data; true when one was shown.
bool warn_missing_data(AppCtx& ctx, const OcrChoice& choice);
// The same for reading a document's text, which only pictures and PDFs may need recognition for.
bool warn_missing_data(AppCtx& ctx, const OcrChoice& choice, const std::filesystem::path& document);

// The recognition screen's notice about pages whose text comes from the PDF itself, with the
// checkbox to recognise them again; `found` pages already have text, `mismatched` of them do
// not fit the chosen languages. Draws nothing when `found` is 0. True when the user changed
// `redo_text_layer`.
bool text_layer_notice(const I18n& i18n, std::size_t found, std::size_t mismatched, std::size_t total,
                       std::optional<bool>& redo_text_layer);
// The notice's text alone (the catalogue text already filled).
std::string text_layer_text(const I18n& i18n, std::size_t found, std::size_t mismatched, std::size_t total,
                            const std::optional<bool>& redo_text_layer);

}  // namespace ovisto::desktop::screens::ocr_start
