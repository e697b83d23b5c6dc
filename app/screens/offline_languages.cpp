/*
 * Draws the page of translation language packs: the core model with its install or update button,
 * then a searchable list of packs. Each frame show() refreshes the cached free disk space when it
 * is stale and calls page(), which builds rows from the model state through pack_entries() and
 * row_rules(), draws them and returns at most one ModelAction. show() hands that action to the
 * shell only after page() has returned, so a click does not change the model state halfway through
 * drawing.
 */
#include "app/screens/offline_languages.hpp"

#include <imgui.h>

#include "app/context/context.hpp"
#include "app/state/files.hpp"
#include "app/state/theme.hpp"
#include "app/ui/controls.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/widgets.hpp"
#include "app/widgets/lang_picker.hpp"
#include "app/widgets/model_card.hpp"
#include "core/base/utf8.hpp"
#include "core/translate/languages.hpp"

namespace ovisto::desktop::screens::languages {
namespace {

using language_rows::LanguageRow;
// These code points lie in Unicode's private use area, so they show as icons only in a font that
// has glyphs there.
constexpr char32_t kTranslate = 0xE4A2;
constexpr char32_t kSearch = 0xE30C;
constexpr char32_t kCpu = 0xE610;
constexpr char32_t kRetry = 0xE036;

}  // namespace

std::vector<language_rows::PackEntry> pack_entries(const I18n& i18n,
                                                   const offline_models::OfflineModels& models) {
    std::vector<language_rows::PackEntry> out;
    // The local status wins even when a manifest is loaded too, because only it tells installed
    // packs from available ones. With neither source the list is empty.
    if (models.status) {
        for (const auto& p : models.status->installed)
            out.push_back({p.code, offline_models::language_label(i18n, p.code), p.size, true});
        for (const auto& p : models.status->available)
            out.push_back({p.code, offline_models::language_label(i18n, p.code), p.size, false});
    } else if (models.remote) {
        for (const auto& f : models.remote->manifest.files) {
            if (f.is_core()) continue;
            if (auto code = f.code())
                out.push_back({*code, offline_models::language_label(i18n, *code), f.size, false});
        }
    }
    return out;
}

language_rows::RowRules row_rules(const offline_models::OfflineModels& models,
                                  std::vector<std::string> recent) {
    language_rows::RowRules rules{std::move(recent), std::nullopt};
    // Only a job that adds a language marks a row as busy; a Sync job shows its progress under the
    // core model instead.
    if (models.job_running() && models.job->second.kind == offline_models::ModelTask::Kind::AddLanguage) {
        std::optional<float> fraction;
        // The total must be above zero before dividing. With 30 of 120 done the fraction is 0.25;
        // without a usable total it stays unset and the row shows 0%.
        if (const auto& p = models.job->first.progress; p && p->total > 0)
            fraction = float(p->done) / float(p->total);
        rules.busy.emplace(models.job->second.code, fraction);
    }
    return rules;
}

void LanguagesScreen::show(AppCtx& ctx) {
    if (!env_.models) return;
    const auto now = std::chrono::steady_clock::now();
    // The outer optional says whether a measurement was made, the inner one whether it gave a
    // number, so an unknown result is also kept for five seconds. Both fields are set together,
    // which is what makes reading measured_at valid here.
    if (!free_space || now - *measured_at >= std::chrono::seconds(5)) {
        free_space = env_.free_space ? env_.free_space() : std::nullopt;
        measured_at = now;
    }
    if (auto action = page(ctx.i18n, env_.models(), ctx.ui.recent_languages, ctx.ui.dark_mode);
        action && env_.apply)
        env_.apply(std::move(*action));
}

std::optional<ModelAction> LanguagesScreen::page(const I18n& i18n,
                                                 const offline_models::OfflineModels& models,
                                                 const std::vector<std::string>& recent, bool dark) {
    std::optional<ModelAction> action;
    const ui::Rgba accent = theme::palette(dark).accent;
    const bool idle = !models.job_running();
    ImGui::Dummy(ImVec2(0, 24));
    {
        ui::FontScope big(ui::Family::Strong, 22.0f);
        ui::text(ui::icon_caption(kTranslate, i18n.t("nav.languages")));
    }
    ui::text_weak(i18n.t("nav.languages_hint"));

    const auto list = language_rows::rows(pack_entries(i18n, models), row_rules(models, recent));
    // Counts only rows in the Installed state, so a pack still being added is left out of the
    // total.
    std::uint64_t installed = 0;
    for (const auto& r : list)
        if (r.state == LanguageRow::State::Installed) installed += r.size;
    std::string summary =
        i18n.tf("languages.installed_total", {{"size", files::human_size(i18n, installed)}});
    if (free_space && *free_space)
        summary +=
            " \u00b7 " + i18n.tf("languages.disk_free", {{"size", files::human_size(i18n, **free_space)}});
    ui::text_weak(summary);
    ImGui::Dummy(ImVec2(0, 12));

    // The core model.
    bool core = models.status.has_value();
    std::optional<std::uint64_t> core_size;
    if (core) {
        // The installed model's own size comes first; the manifest's core file stands in only when
        // nothing is installed.
        core_size = models.status->core_size;
    } else if (models.remote) {
        for (const auto& f : models.remote->manifest.files)
            if (f.is_core()) core_size = f.size;
    }
    if (!core_size) {
        // The spinner also covers the time before a first check has started. The error text needs
        // both a stored error and no check in progress, so a retry brings the spinner back.
        if (models.check_running() || !models.error) {
            ui::spinner(7.0f);
            ImGui::SameLine();
            ui::text_weak(i18n.t("languages.no_manifest"));
        } else {
            // The request failed: say so and offer another try instead of loading forever.
            ui::text_colored(i18n.t("languages.list_failed"), theme::error_text());
            ImGui::SameLine();
            if (ImGui::SmallButton(ui::label_id(ui::icon_caption(kRetry, i18n.t("languages.retry")), "retry").c_str()))
                action = ModelAction{ModelAction::Kind::Check, {}};
        }
    } else {
        // The id scope keeps this "download" button distinct from the buttons with the same id in
        // the rows below.
        ImGui::PushID("core");
        ui::text(ui::utf8(kCpu));
        ImGui::SameLine();
        ImGui::BeginGroup();
        ui::text(i18n.tf("languages.core", {{"size", files::human_size(i18n, *core_size)}}));
        ui::text_weak(i18n.t("languages.core_hint"));
        ImGui::EndGroup();
        // Starts the button column 160 units before the right edge, so at x = 640 when the content
        // ends at 800; the max keeps it from going left of the cursor in a narrow window.
        ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetContentRegionMax().x - 160));
        // The order matters: the first two tests guard the optionals read after them. A manifest
        // that needs a newer app offers no update, and the model is then shown as installed.
        const bool update = core && models.remote &&
                            models.status->core_id != models.remote->manifest.core_id &&
                            !models.remote->manifest.requires_newer_app(offline_models::kAppVersion);
        if (update) {
            if (ui::primary_button(i18n.t("languages.update"), "update", idle))
                action = ModelAction{ModelAction::Kind::Download, {}};
        } else if (core) {
            ui::text_colored(i18n.t("languages.installed"), theme::kSuccessText);
        } else if (ui::primary_button(i18n.t("languages.download_core"), "download", idle)) {
            action = ModelAction{ModelAction::Kind::Download, {}};
        }
        // A whole-model run (install or update) shows its progress and can be cancelled here.
        if (!idle && models.job && models.job->second.kind == offline_models::ModelTask::Kind::Sync) {
            ImGui::Dummy(ImVec2(0, 6));
            ImGui::PushItemWidth(420);
            ImGui::BeginGroup();
            if (auto cancel = widgets::offline_model::progress(i18n, models, dark)) action = cancel;
            ImGui::EndGroup();
            ImGui::PopItemWidth();
        }
        ImGui::PopID();
    }
    ImGui::Dummy(ImVec2(0, 12));

    // Search and rows.
    char buffer[256] = {};
    // string::copy writes no terminator, so the zeroed buffer and the byte held back provide it.
    // At most 255 bytes of the query reach the field.
    query.copy(buffer, sizeof buffer - 1);
    ImGui::SetNextItemWidth(280);
    const std::string hint = ui::icon_caption(kSearch, i18n.t("common.search"));
    if (ui::outlined(
            [&] { return ImGui::InputTextWithHint("##query", hint.c_str(), buffer, sizeof buffer); }))
        query = buffer;
    ImGui::Dummy(ImVec2(0, 6));
    // The query is trimmed and lowered only for matching; the field keeps what was typed.
    const auto shown = language_rows::search(list, widgets::lower(trim(query)));
    for (const auto& r : shown) {
        ImGui::PushID(r.code.c_str());
        ImGui::AlignTextToFramePadding();  // the texts sit level with the row's button
        {
            ui::FontScope strong(ui::Family::Strong, 15.0f);
            ui::text(r.name);
        }
        ui::hover_text(r.code);
        // Skipped when it equals the name already shown, which would otherwise appear twice on the
        // row.
        if (auto native = translate::native_name(r.code); native && *native != r.name) {
            ImGui::SameLine();
            ui::text_weak(*native);
        }
        ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetContentRegionMax().x - 320));
        switch (r.state) {
            case LanguageRow::State::Installed:
                ui::text_colored(i18n.t("languages.installed"), theme::kSuccessText);
                ImGui::SameLine();
                if (ImGui::Button(ui::label_id(i18n.t("languages.remove"), "remove").c_str()))
                    action = ModelAction{ModelAction::Kind::RemoveLanguage, r.code};
                break;
            case LanguageRow::State::Working: {
                const float f = r.fraction.value_or(0.0f);
                ImGui::PushStyleColor(ImGuiCol_PlotHistogram, ui::to_vec4(accent));
                ImGui::ProgressBar(f, ImVec2(140, 0), "");
                ImGui::PopStyleColor();
                ImGui::SameLine();
                // Adding 0.5 before the cast rounds to the nearest percent: 0.256 becomes 26.1 and
                // shows 26%, while 0.254 becomes 25.9 and shows 25%.
                ui::text_weak(std::to_string(int(f * 100.0f + 0.5f)) + "%");
                ImGui::SameLine();
                // Once cancelling was requested the button stays disabled until the job ends, so
                // the request is not sent again.
                const bool asked = models.job && models.job->first.token.is_cancelled();
                ImGui::BeginDisabled(asked);
                if (ImGui::Button(ui::label_id(i18n.t("job.cancel"), "cancel").c_str()))
                    action = ModelAction{ModelAction::Kind::Cancel, {}};
                ImGui::EndDisabled();
                break;
            }
            case LanguageRow::State::Available:
                // A pack can be added only on top of an installed core model and while no other
                // job runs.
                ImGui::BeginDisabled(!(core && idle));
                if (ImGui::Button(ui::label_id(i18n.tf("languages.download",
                                                       {{"size", files::human_size(i18n, r.size)}}),
                                               "download")
                                      .c_str()))
                    action = ModelAction{ModelAction::Kind::AddLanguage, r.code};
                ImGui::EndDisabled();
                break;
        }
        ImGui::PopID();
        ImGui::Separator();
    }
    ImGui::Dummy(ImVec2(0, 24));
    return action;
}

}  // namespace ovisto::desktop::screens::languages
