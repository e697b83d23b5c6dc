/*
 * Draws the offline model card and turns clicks into a ModelAction. panel() writes the installed
 * state and the hint, then either the progress of a running job alone, or the download or check
 * button, the check's outcome and the language packs. hint, download_label, progress_text and
 * pack_label only produce wording and draw nothing. hint and download_button both rest on
 * other_build and newer_app, so the text and the button agree on whether a newer program is
 * needed.
 */
#include "app/widgets/model_card.hpp"

#include <imgui.h>

#include "app/state/files.hpp"
#include "app/state/theme.hpp"
#include "app/ui/controls.hpp"
#include "app/ui/widgets.hpp"

namespace ovisto::desktop::widgets::offline_model {
namespace {

// Without a remote manifest there is no requirement to compare, so no newer program is asked for.
std::optional<std::string> newer_app(const OfflineModels& m) {
    if (!m.remote) return std::nullopt;
    return m.remote->manifest.requires_newer_app(offline_models::kAppVersion);
}

// True also when nothing is installed, but only once a remote manifest is known; without one it is
// false whatever is installed.
bool other_build(const OfflineModels& m) {
    return m.remote && (!m.status || m.status->core_id != m.remote->manifest.core_id);
}

}  // namespace

// The order decides: a required program update comes before the update offer, since
// download_button then offers UpdateApp instead of a download. An installed build equal to the
// remote one counts as current without newer_app being asked.
Hint hint(const OfflineModels& m) {
    if (other_build(m))
        if (auto v = newer_app(m)) return {"offline_model.app_required", *v};
    if (m.status && m.remote && m.status->core_id == m.remote->manifest.core_id)
        return {"offline_model.current", {}};
    if (m.update_offered()) return {"offline_model.update_available", {}};
    return {};
}

std::string download_label(const I18n& i18n, const OfflineModels& m, std::optional<std::uint64_t> size) {
    const bool update = m.update_offered();
    if (size)
        return i18n.tf(update ? "offline_model.update_sized" : "offline_model.download_sized",
                       {{"size", files::human_size(i18n, *size)}});
    return std::string(i18n.t(update ? "offline_model.update" : "offline_model.download"));
}

std::pair<std::string, float> progress_text(const I18n& i18n, const OfflineModels& m) {
    std::pair<std::string, float> out{std::string(i18n.t("offline_model.preparing")), 0.0f};
    if (!m.job) return out;
    // A total of 0 would divide by zero, so the preparing text and fraction 0 stay. With 50 of 200
    // done the fraction is 0.25.
    if (const auto& p = m.job->first.progress; p && p->total > 0) {
        out.first = i18n.tf("offline_model.progress", {{"done", files::human_size(i18n, p->done)},
                                                       {"total", files::human_size(i18n, p->total)}});
        out.second = float(p->done) / float(p->total);
    }
    // Comes last to replace the progress text but leave the fraction, so the bar keeps its place
    // while the job stops. A job that completed despite the request keeps its progress text.
    if (m.job->first.token.is_cancelled() && !m.job->first.completed)
        out.first = std::string(i18n.t("job.cancelling"));
    return out;
}

std::string pack_label(const I18n& i18n, const model_store::Pack& pack) {
    return i18n.tf("offline_model.pack", {{"name", offline_models::pack_name(pack.code)},
                                          {"size", files::human_size(i18n, pack.size)}});
}

std::optional<ModelAction> download_button(const I18n& i18n, const OfflineModels& m,
                                           const offline_models::ModelJobs& jobs) {
    if (other_build(m) && newer_app(m)) {
        if (ui::primary_button(i18n.t("offline_model.update_app"), "update-app"))
            return ModelAction{ModelAction::Kind::UpdateApp, {}};
        return std::nullopt;
    }
    if (ui::primary_button(download_label(i18n, m, m.download_size(jobs)), "download"))
        return ModelAction{ModelAction::Kind::Download, {}};
    return std::nullopt;
}

std::optional<ModelAction> progress(const I18n& i18n, const OfflineModels& m, bool dark) {
    const auto [text, fraction] = progress_text(i18n, m);
    ui::text(text);
    const ui::Rgba fill = theme::palette(dark).accent;
    ImGui::PushStyleColor(ImGuiCol_PlotHistogram, ui::to_vec4(fill));
    // The empty overlay suppresses the percentage ImGui writes by default; the text above already
    // gives the amounts.
    ImGui::ProgressBar(fraction, ImVec2(-1, 10), "");
    ImGui::PopStyleColor();
    // The exact comparison holds because 0 is either the initial value or 0 divided by the total.
    // The spinner shows life while the bar is still empty.
    if (fraction == 0.0f) ui::spinner();
    ImGui::Dummy(ImVec2(0, 6));
    const bool cancelling = m.job && m.job->first.token.is_cancelled() && !m.job->first.completed;
    // Disabled once cancelling, so Cancel is not sent twice. It is called with false too, which
    // keeps it paired with EndDisabled.
    ImGui::BeginDisabled(cancelling);
    const bool clicked = ImGui::Button(ui::label_id(i18n.t("job.cancel"), "cancel-model").c_str());
    ImGui::EndDisabled();
    if (clicked) return ModelAction{ModelAction::Kind::Cancel, {}};
    return std::nullopt;
}

std::optional<ModelAction> check_state(const I18n& i18n, const OfflineModels& m,
                                       const std::function<std::string(const JobError&)>& error_text) {
    // A running check hides the error of an earlier one, and with it the retry button.
    if (m.check_running()) {
        ui::spinner();
        ImGui::SameLine();
        ui::text(i18n.t("offline_model.checking"));
        return std::nullopt;
    }
    if (m.error) {
        // Calling an empty std::function throws, so without a formatter the error's own text is
        // shown.
        ui::text_colored(error_text ? error_text(*m.error) : m.error->text, theme::error_text());
        ImGui::SameLine();
        if (ImGui::SmallButton(ui::label_id(i18n.t("common.retry"), "retry-check").c_str()))
            return ModelAction{ModelAction::Kind::Check, {}};
    }
    return std::nullopt;
}

std::optional<ModelAction> panel(const I18n& i18n, const OfflineModels& m,
                                 const offline_models::ModelJobs& jobs, bool dark,
                                 const std::function<std::string(const JobError&)>& error_text) {
    ImGui::PushID("offline-model-card");
    std::optional<ModelAction> action;
    if (m.status)
        ui::text(i18n.tf("offline_model.installed", {{"size", files::human_size(i18n, m.status->size())}}));
    else
        ui::text(i18n.t("offline_model.not_installed"));
    if (const Hint h = hint(m); !h.key.empty()) ui::text_weak(i18n.tf(h.key, {{"version", h.version}}));

    // Nothing below is drawn during a job, so Cancel is the only action then. This early return
    // needs its own PopID to balance the PushID above.
    if (m.job_running()) {
        action = progress(i18n, m, dark);
        ImGui::PopID();
        return action;
    }
    // The check button is left for an installed build that matches the remote one or has no remote
    // to compare with.
    if (!m.status || other_build(m)) {
        action = download_button(i18n, m, jobs);
    } else if (!m.check_running()) {
        if (ImGui::SmallButton(ui::label_id(i18n.t("offline_model.check"), "check").c_str()))
            action = ModelAction{ModelAction::Kind::Check, {}};
    }
    // check_state is called even when an action is already set, because it also draws; its own
    // action counts only if there is none yet.
    if (auto checked = check_state(i18n, m, error_text); !action) action = checked;

    std::optional<ModelAction> picked;
    if (m.status) {
        if (!m.status->installed.empty()) {
            ui::text(i18n.t("offline_model.languages"));
            for (const auto& p : m.status->installed) ui::text_weak(pack_label(i18n, p));
        }
        if (!m.status->available.empty()) {
            ImGui::Dummy(ImVec2(0, 6));
            ImGui::SetNextItemWidth(240);
            // Applies to the next window begun, here the combo's popup, so it has to precede
            // begin_combo. A long list scrolls beyond 320 points.
            ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(FLT_MAX, 320));
            const std::string closed(i18n.t("offline_model.add_language"));
            if (ui::begin_combo("##offline-add-language", closed.c_str())) {
                for (const auto& p : m.status->available) {
                    // The code as ID keeps entries apart even if their labels are equal.
                    ImGui::PushID(p.code.c_str());
                    if (ImGui::Selectable(pack_label(i18n, p).c_str()))
                        picked = ModelAction{ModelAction::Kind::AddLanguage, p.code};
                    ImGui::PopID();
                }
                ImGui::EndCombo();
            }
            ui::text_weak(i18n.t("offline_model.add_hint"));
        }
    }
    ImGui::PopID();
    // At most one action leaves the card; a button's action wins over a picked language.
    return action ? action : picked;
}

}  // namespace ovisto::desktop::widgets::offline_model
