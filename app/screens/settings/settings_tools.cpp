// The Tools card (where the office suite is) and the Default app card (claiming the office
// file types for our desktop entry), each backed by one job.
#include <imgui.h>

#include "app/screens/settings/settings.hpp"
#include "app/context/context.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/widgets.hpp"
#include "app/widgets/basic.hpp"
#include "core/base/utf8.hpp"

namespace ovisto::desktop::screens::settings {
namespace {

constexpr char32_t kMagnifier = 0xE30C;
constexpr char32_t kFolderOpen = 0xE256;
constexpr char32_t kCheckCircle = 0xE184;
constexpr float kPathFieldWidth = 360.0f;

// The separator goes before each item once there is text: {"a", "b"} gives "a, b", and an empty
// list gives an empty string.
std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += ", ";
        out += item;
    }
    return out;
}

}  // namespace

void write_soffice_path(config::ToolSettings& tools, const std::string& edit) {
    if (trim(edit).empty()) {
        tools.soffice_path.reset();
    } else {
        tools.soffice_path = edit;
    }
}

OutcomeToast outcome_toast(const I18n& i18n, const default_apps::Outcome& outcome) {
    using K = default_apps::Outcome::Kind;
    switch (outcome.kind) {
        case K::Applied:
            return {std::string(i18n.t("default_apps.applied")), static_cast<std::uint8_t>(Toast::Kind::Success)};
        case K::Partial:
            return {i18n.tf("default_apps.partial", {{"types", joined(outcome.extensions)}}),
                    static_cast<std::uint8_t>(Toast::Kind::Info)};
        case K::Unavailable:
            return {std::string(i18n.t("default_apps.unavailable")), static_cast<std::uint8_t>(Toast::Kind::Error)};
        case K::Failed:
            // Failed shares the return after the switch, so a kind that matches no case also ends
            // as an error toast carrying the outcome's error text.
            break;
    }
    return {i18n.tf("default_apps.failed", {{"error", outcome.error}}), static_cast<std::uint8_t>(Toast::Kind::Error)};
}

// Finished jobs write into `edit`, the caller's working copy of the path, and not into the
// settings. The search is handled first, so if both jobs finish in the same frame the path picked
// by hand wins.
void SettingsScreen::poll_office(AppCtx& ctx, std::string& edit) {
    if (office_job) {
        office_job->poll();
        if (office_job->completed) {
            auto outcome = office_job->take_result();
            office_job.reset();
            // The layers are, from the outside in: whether the job left a result, whether that is
            // an error, and whether a path was found. Finding no office suite is a success without
            // a path and gets a notice of its own.
            if (outcome && *outcome) {
                if (**outcome) {
                    edit = (**outcome)->string();
                } else {
                    ctx.notify(Toast::Kind::Info, "settings.soffice_not_found");
                }
            } else if (outcome) {
                ctx.report(outcome->error());
            }
        }
    }
    if (browse_job) {
        browse_job->poll();
        if (browse_job->completed) {
            auto outcome = browse_job->take_result();
            browse_job.reset();
            // A cancelled chooser matches neither branch, so the field keeps its text and no
            // message appears.
            if (outcome && *outcome && **outcome) {
                edit = (**outcome)->string();
            } else if (outcome && !*outcome) {
                ctx.report(outcome->error());
            }
        }
    }
}

void SettingsScreen::detect_office() {
    if (env_.find_office) office_job.emplace(env_.find_office());
}

void SettingsScreen::make_default() {
    if (env_.make_default && !default_app_job) default_app_job.emplace(env_.make_default());
}

void SettingsScreen::tools(AppCtx& ctx) {
    card(ctx.i18n.t("settings.tools"), [&] {
        widgets::plain_label(ctx.i18n.t("settings.soffice"));
        // A fresh copy of the setting on each frame, with an absent path shown as an empty field.
        std::string edit = ctx.settings.tools.soffice_path.value_or(std::string());
        string_field("soffice-path", edit, kPathFieldWidth);
        ImGui::SameLine();
        if (ImGui::Button(ui::label_id(ui::icon_caption(kMagnifier, ctx.i18n.t("settings.detect")), "detect").c_str()))
            detect_office();
        ImGui::SameLine();
        // One chooser at a time: the button stays disabled until poll_office has dropped the
        // finished handle.
        ImGui::BeginDisabled(browse_job.has_value());
        const bool browse =
            ImGui::Button(ui::label_id(ui::icon_caption(kFolderOpen, ctx.i18n.t("files.browse")), "browse").c_str());
        ImGui::EndDisabled();
        if (browse && env_.choose_file) browse_job.emplace(env_.choose_file());
        // Has to stand between the field and the write-back: a path found by a job replaces the
        // typed text in `edit` and reaches the setting in this same frame. The field shows it from
        // the next frame on.
        poll_office(ctx, edit);
        widgets::hint(ctx.i18n.t("settings.soffice_hint"));
        write_soffice_path(ctx.settings.tools, edit);
    });
}

void SettingsScreen::poll_default_app(AppCtx& ctx) {
    if (entry_job) {
        entry_job->poll();
        if (entry_job->completed) {
            auto outcome = entry_job->take_result();
            entry_job.reset();
            // A check that failed or left no result counts as no entry, so the card then reports
            // the feature as unavailable.
            desktop_entry = outcome && *outcome && **outcome;
        }
    }
    if (!default_app_job) return;
    default_app_job->poll();
    if (!default_app_job->completed) return;
    auto outcome = default_app_job->take_result();
    // Dropping the handle enables the button again, also when the run failed.
    default_app_job.reset();
    if (!outcome) return;
    if (!*outcome) {
        ctx.report(outcome->error());
        return;
    }
    OutcomeToast toast = outcome_toast(ctx.i18n, **outcome);
    ctx.toast(std::move(toast.text), static_cast<Toast::Kind>(toast.kind));
}

void SettingsScreen::default_apps(AppCtx& ctx) {
    card(ctx.i18n.t("default_apps.title"), [&] {
        widgets::hint(ctx.i18n.t("default_apps.hint"));
        // Without our desktop entry there is nothing to assign the types to.
        const bool available = desktop_entry.value_or(true);
        if (!available) ui::text_weak(ctx.i18n.t("default_apps.unavailable"));
        // While the check is unfinished the button is disabled without any explanation; an entry
        // known to be missing adds the text above. With an entry present, only a run in progress
        // disables the button.
        ImGui::BeginDisabled(default_app_job.has_value() || !desktop_entry.has_value() || !available);
        const bool clicked = ImGui::Button(
            ui::label_id(ui::icon_caption(kCheckCircle, ctx.i18n.t("default_apps.make_default")), "make-default")
                .c_str());
        ImGui::EndDisabled();
        if (clicked) make_default();
    });
    // Polled after the card is drawn, so a result that arrives now changes the card on the next
    // frame. It runs on each frame, since the entry check started at first show also ends here.
    poll_default_app(ctx);
}

}  // namespace ovisto::desktop::screens::settings
