/*
 * Builds the list of recognition languages on a job thread and draws it as checkboxes, together
 * with the model variant and resolution controls. LanguagePicker::ui runs once per frame: refresh
 * starts or polls the job and takes over a finished list, then the rows are drawn from it, and
 * newly ticked languages without a model go to the shared download queue. The queue's completion
 * count ties the two together, because a changed count makes refresh load the list again. The
 * chosen codes, variant and resolution belong to the caller and are edited in place.
 */
#include "app/widgets/ocr_options.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include <fmt/format.h>
#include <imgui.h>

#include "app/context/context.hpp"
#include "app/state/theme.hpp"
#include "app/ui/controls.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/layout.hpp"
#include "app/ui/widgets.hpp"
#include "app/widgets/basic.hpp"
#include "app/widgets/job_view.hpp"
#include "app/widgets/ocr_start.hpp"
#include "core/ocr/recommend.hpp"

namespace ovisto::desktop::screens::ocr_options {

namespace {

constexpr char32_t kIconPlus = 0xE3D4;
constexpr char32_t kIconDownload = 0xE20C;
constexpr char32_t kIconWarning = 0xE4E2;
constexpr ui::Rgba kFailureRed = ui::rgb(220, 38, 38);

bool contains(const std::vector<std::string>& list, std::string_view code) {
    return std::find(list.begin(), list.end(), code) != list.end();
}

// A main language by its name in the interface language (the catalogue of models names it in
// English); any other as the catalogue of models does.
std::string shown_label(const I18n& t, const LanguageOption& option) {
    return ocr_start::is_primary(option.code) ? ocr_start::language_label(t, option.code) : option.label;
}

downloads::ModelRequest request_of(const I18n& t, const LanguageOption& option, const std::string& variant) {
    return downloads::ModelRequest{option.code, shown_label(t, option), variant, downloads::RequestMode::Ensure};
}

// The mark after a language whose model is missing: running, waiting, failed, or will download.
void missing_mark(AppCtx& ctx, const LanguageOption& option, const std::string& variant) {
    const I18n& t = ctx.i18n;
    const downloads::ModelDownloads& queue = ctx.model_downloads;
    ImGui::SameLine();
    // The order of the tests decides the mark: a running job wins over a queued one, and a
    // recorded failure shows only when neither applies. A job that has not reported progress yet
    // shows the language name instead.
    if (const auto* running = queue.job(option.code, variant)) {
        ui::spinner();
        ImGui::SameLine();
        ui::text_weak(running->progress ? widgets::job_view::progress_text(t, *running->progress)
                                        : t.tf("job.downloading_model", {{"name", shown_label(t, option)}}));
    } else if (queue.is_queued(option.code, variant)) {
        ui::text_weak(t.t("models.queued"));
    } else if (queue.failure(option.code, variant)) {
        ui::text_colored(ui::utf8(kIconWarning), kFailureRed);
    } else {
        ui::text_weak(ui::utf8(kIconDownload));
        ui::hover_text(t.t("ocr.will_download"));
    }
}

void request_all(AppCtx& ctx, const std::vector<const LanguageOption*>& wanted, const std::string& variant) {
    if (wanted.empty()) return;
    // All requests enter the queue before the single pump. Without a job runner they are still
    // recorded, but nothing is pumped.
    for (const LanguageOption* option : wanted) ctx.model_downloads.request(request_of(ctx.i18n, *option, variant));
    if (ctx.jobs) ctx.model_downloads.pump(ctx.kit(), *ctx.jobs);
}

}  // namespace

bool is_hidden_code(std::string_view code) { return code == "osd" || code == "equ"; }

std::string recognition_error_text(const AppCtx& ctx, const JobError& error) {
    std::string text = ctx.error_text(error);
    if (error.no_connection()) text += " " + std::string(ctx.i18n.t("doc_screens.ocr_offline_import"));
    return text;
}

// Joins by code, in sets, so duplicates in either input collapse. With eng and osd installed, eng,
// rus and xyz wanted, and a catalogue that knows eng and rus, the result is eng (installed) and
// rus (not installed): osd is hidden, and xyz is neither installed nor in the catalogue.
Result<Options> language_options(const Kit& kit, const std::vector<std::string>& wanted) {
    const models::ModelManager manager = kit.models();
    // A catalogue that cannot be read names nothing; the installed models still list.
    std::map<std::string, std::string, std::less<>> names;
    if (auto catalog = manager.catalog()) {
        for (const models::CatalogEntry& entry : *catalog) names[entry.code] = entry.name;
    }
    auto installed = manager.installed();
    if (!installed) return Unexpected(std::move(installed).error());
    std::set<std::string> have;
    for (const models::InstalledModel& model : *installed)
        if (!is_hidden_code(model.code)) have.insert(model.code);
    std::set<std::string> codes = have;
    for (const std::string& code : wanted)
        if (!is_hidden_code(code) && names.contains(code)) codes.insert(code);
    Options out;
    out.reserve(codes.size());
    // std::set of std::string orders by bytes: "kaa_Latn" before "kaa_cyrl".
    for (const std::string& code : codes) {
        auto name = names.find(code);
        // An installed model that the catalogue does not name is still listed, under its code.
        out.push_back({code, name != names.end() ? name->second : code, have.contains(code)});
    }
    return out;
}

// --- the picker

std::vector<std::string> LanguagePicker::wanted_codes(const AppCtx& ctx) {
    std::vector<std::string> wanted = ctx.recommended_ocr;
    const std::vector<std::string> configured = ctx.settings.ocr.languages.empty()
                                                    ? ocr::recommended_ocr({ctx.settings.ui_language})
                                                    : ctx.settings.ocr.languages;
    // A code may occur in both lists; language_options removes the duplicates.
    wanted.insert(wanted.end(), configured.begin(), configured.end());
    return wanted;
}

void LanguagePicker::load(AppCtx& ctx) {
    // Recorded before the job starts, so a download that finishes while the job is running changes
    // the count and makes refresh load once more.
    loaded_at = ctx.model_downloads.completed;
    if (!ctx.jobs) return;
    job.emplace(ctx.jobs->spawn(
        [kit = ctx.kit(), wanted = wanted_codes(ctx)](JobContext&) { return language_options(kit, wanted); }));
}

void LanguagePicker::refresh(AppCtx& ctx) {
    if (!job || loaded_at != ctx.model_downloads.completed) load(ctx);
    if (!job) return;
    job->poll();
    // The finished job is kept, so this is reached in every later frame; the comparison stops the
    // list and ctx.installed_ocr from being rewritten each time. While a reload runs, or if it
    // fails, the previous list stays on screen.
    if (job->completed && job->result && job->result->has_value() && options != **job->result) {
        options = **job->result;
        // What is installed decides the defaults a run uses; the card shows the same.
        std::vector<std::string> installed;
        for (const LanguageOption& option : options)
            if (option.installed) installed.push_back(option.code);
        ctx.installed_ocr = std::move(installed);
    }
}

bool LanguagePicker::ui(AppCtx& ctx, std::vector<std::string>& chosen, const std::string& variant) {
    const I18n& t = ctx.i18n;
    refresh(ctx);
    if (options.empty()) {
        if (job) widgets::job_view::inline_status(ctx, *job);
        return false;
    }
    ImGui::PushID("ocr_languages");
    bool changed = false;
    // Holds pointers into options. They remain valid through this frame because options is
    // replaced only in refresh, which has already run.
    std::vector<const LanguageOption*> to_download;
    {
        ui::WrapRow row("options");
        for (const LanguageOption& option : options) {
            row.next();
            // The code, not the label, scopes the row's ids, since codes are unique in the list
            // while two labels may be equal.
            ImGui::PushID(option.code.c_str());
            ImGui::BeginGroup();
            bool ticked = contains(chosen, option.code);
            const bool flipped = ui::checkbox(ui::label_id(shown_label(t, option), "tick").c_str(), &ticked);
            ui::hover_text(option.code);
            if (!option.installed) missing_mark(ctx, option, variant);
            ImGui::EndGroup();
            ImGui::PopID();
            if (!flipped) continue;
            changed = true;
            if (ticked) {
                if (!contains(chosen, option.code)) chosen.push_back(option.code);
                if (!option.installed) to_download.push_back(&option);
            } else {
                std::erase(chosen, option.code);
            }
        }
    }
    request_all(ctx, to_download, variant);

    // The first recorded failure of a ticked missing language, with one retry for all of them.
    std::vector<const LanguageOption*> failed;
    std::optional<JobError> first;
    for (const LanguageOption& option : options) {
        // An unticked language keeps its failure out of this message. If two ticked languages have
        // failed, the text is that of the first in list order, and the retry requests both.
        if (option.installed || !contains(chosen, option.code)) continue;
        auto failure = ctx.model_downloads.failure(option.code, variant);
        if (!failure) continue;
        if (!first) first = std::move(failure);
        failed.push_back(&option);
    }
    if (first) {
        ImGui::PushTextWrapPos(0.0f);
        ui::text_colored(recognition_error_text(ctx, *first), kFailureRed);
        ImGui::PopTextWrapPos();
        if (widgets::job_view::retry_button(ctx, *first)) request_all(ctx, failed, variant);
    }

    widgets::hint(t.t("ocr.languages_hint"));
    if (widgets::link(ui::icon_caption(kIconPlus, t.t("ocr.more_languages")), "more_languages"))
        ctx.navigate(Route::Models, {});
    ImGui::Dummy(ImVec2(0, 3.0f));
    ImGui::PopID();
    return changed;
}

// --- quality

bool quality(AppCtx& ctx, std::string& variant, std::uint32_t& dpi) {
    const I18n& t = ctx.i18n;
    bool changed = false;
    ImGui::PushID("ocr_quality");
    ImGui::AlignTextToFramePadding();
    ui::text(t.t("ocr.variant"));
    ImGui::SameLine();
    // The second test keeps a click on the option already selected from counting as a change. A
    // variant that is neither of the two values leaves both buttons off.
    if (ui::radio_button(ui::label_id(t.t("ocr.variant_best"), "variant_best").c_str(), variant == "best") &&
        variant != "best") {
        variant = "best";
        changed = true;
    }
    ImGui::SameLine();
    if (ui::radio_button(ui::label_id(t.t("ocr.variant_fast"), "variant_fast").c_str(), variant == "fast") &&
        variant != "fast") {
        variant = "fast";
        changed = true;
    }

    ImGui::AlignTextToFramePadding();
    ui::text(t.t("ocr.dpi"));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(120.0f);
    // The box shows the current value even if it is not among the choices: 250 would be shown with
    // no entry marked, and stays until the user picks one.
    const std::string shown = fmt::format("{}", dpi);
    if (ui::begin_combo("##ocr-dpi", shown.c_str())) {
        for (std::uint32_t value : kDpiChoices) {
            const std::string entry = fmt::format("{}", value);
            if (ImGui::Selectable(entry.c_str(), value == dpi) && value != dpi) {
                dpi = value;
                changed = true;
            }
        }
        ImGui::EndCombo();
    }
    widgets::hint(t.t("ocr.dpi_hint"));
    ImGui::PopID();
    return changed;
}

}  // namespace ovisto::desktop::screens::ocr_options
