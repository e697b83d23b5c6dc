/*
 * Draws the settings page anew each frame and lets its cards edit the context's settings tree in
 * place. The first frame starts the loads the cards depend on, and later frames poll the job
 * handles kept on the screen object and move finished results into its fields. Slow work reaches
 * the cards through a table of callbacks that spawn jobs, and an entry may be empty, so it is
 * tested before it is called. Some controls store their change at once, while the rest wait for
 * the save button, which checks the service addresses before anything is written.
 */
#include "app/screens/settings/settings.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <imgui.h>

#include "app/context/context.hpp"
#include "app/screens/screen_jobs.hpp"
#include "app/state/theme.hpp"
#include "app/ui/controls.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/widgets.hpp"
#include "app/widgets/basic.hpp"
#include "app/widgets/file_picker.hpp"
#include "app/widgets/model_card.hpp"
#include "core/base/version.hpp"
#include "core/convert/convert_office.hpp"

namespace ovisto::desktop::screens::settings {
namespace {

constexpr char32_t kGear = 0xE270;
constexpr char32_t kFloppy = 0xE248;
constexpr char32_t kArrowRight = 0xE06C;

}  // namespace

// --- drawing pieces

CardFrame::CardFrame(std::string_view title)
    : frame_(18.0f, 10.0f, theme::current().window_fill, theme::current().border, 1.0f) {
    // The font scope ends with the constructor, so the title alone is drawn in it, while frame_
    // stays open until the CardFrame is destroyed and so encloses the content drawn after it.
    ui::FontScope strong(ui::Family::Strong, 18.0f);
    ui::text(title);
    ImGui::Dummy(ImVec2(0, 6.0f));
}

void card_gap() { ImGui::Dummy(ImVec2(0, 12.0f)); }

bool string_field(std::string_view id, std::string& text, float width, std::string_view placeholder,
                  bool password) {
    // ImGui hides a label that starts with "##" but still derives the widget's identity from it,
    // so two fields in the same ID scope need different ids.
    const std::string label = "##" + std::string(id);
    const std::string hint(placeholder);
    ImGui::SetNextItemWidth(width > 0 ? width : ImGui::GetContentRegionAvail().x);
    // Reserving changes the capacity and leaves the text as it is.
    if (text.capacity() < 64) text.reserve(64);
    return ui::input_string(label.c_str(), hint.c_str(), text, password ? ImGuiInputTextFlags_Password : 0);
}

bool labeled_text(std::string_view caption, std::string_view id, std::string& text) {
    widgets::plain_label(caption);
    return string_field(id, text, 0.0f);
}

// An empty result means the address is accepted, so a caller that tests the result for a value is
// asking whether the address is refused.
std::optional<std::string> address_refusal(const I18n& i18n, std::string_view url) {
    if (config::acceptable_service_url(url)) return std::nullopt;
    return std::string(i18n.t("settings.address_refused"));
}

// The result tells whether the text changed, not whether it is acceptable: a refused address is
// already in `url` when this returns. The reason is worked out again from the current text on each
// frame, so it disappears as soon as the address is corrected.
bool address_field(const AppCtx& ctx, std::string_view caption, std::string_view id, std::string& url) {
    const bool changed = labeled_text(caption, id, url);
    if (const std::optional<std::string> why = address_refusal(ctx.i18n, url))
        ui::text_colored(*why, theme::error_text());
    return changed;
}

// The check stops at the first refused address, so several bad ones still give one toast, and the
// edits stay in memory for the user to correct. A new service address is checked here only if it
// is added to the list below.
void save_checked(AppCtx& ctx) {
    const config::Settings& s = ctx.settings;
    for (const std::string* url : {&s.ai.base_url, &s.translate.base_url, &s.account.api_base_url,
                                   &s.updates.manifest_url, &s.offline.models_url}) {
        if (address_refusal(ctx.i18n, *url)) {
            ctx.notify(Toast::Kind::Error, "settings.address_refused");
            return;
        }
    }
    ctx.save_settings();
}

// --- environment

SettingsEnv environment(AppCtx& ctx) {
    SettingsEnv env;
    auto translate = screen_jobs::translate_jobs(ctx);
    env.languages = std::move(translate.languages);
    env.engine_key = std::move(translate.engine_key);
    // Without a job system the entries below stay empty. The screen tests each of them before a
    // call, so the matching buttons then do nothing and the matching loads are not started.
    if (!ctx.jobs) return env;
    // The callbacks keep this pointer, so the context must outlive the returned table and the
    // screen that holds it. The job bodies themselves capture nothing of the context.
    AppCtx* c = &ctx;
    env.find_office = [c] {
        return c->jobs->spawn([](JobContext&) -> Result<std::optional<std::filesystem::path>> {
            return convert::find_soffice(std::nullopt);
        });
    };
    env.make_default = [c] {
        return c->jobs->spawn(
            [](JobContext&) -> Result<desktop::default_apps::Outcome> { return desktop::default_apps::make_default(); });
    };
    env.find_entry = [c] {
        return c->jobs->spawn([](JobContext&) -> Result<bool> {
            const auto dirs = desktop::default_apps::application_dirs();
            return desktop::default_apps::find_desktop_file(dirs, desktop::default_apps::desktop_file_name())
                .has_value();
        });
    };
    // Cancelling is a success that carries no path, which lets the card tell it from a chooser
    // that failed. The Failed case leaves the switch and becomes the error below it.
    env.choose_file = [c] {
        return c->jobs->spawn([](JobContext&) -> Result<std::optional<std::filesystem::path>> {
            const platform::ChooserResult chosen = widgets::choose(platform::FileDialog{});
            switch (chosen.outcome) {
                case platform::ChooserResult::Outcome::Chosen:
                    return std::optional<std::filesystem::path>(chosen.path);
                case platform::ChooserResult::Outcome::Cancelled:
                    return std::optional<std::filesystem::path>();
                case platform::ChooserResult::Outcome::Failed:
                    break;
            }
            return Unexpected(CoreError::config(chosen.detail));
        });
    };
    env.read_notices = [c] {
        // The path is built before the job is spawned and copied into it, so the job thread does
        // not read the context.
        const std::filesystem::path file = c->paths.resources / std::string(kNoticesFile);
        return c->jobs->spawn([file](JobContext&) -> Result<std::string> {
            std::ifstream in(file, std::ios::binary);
            // Whatever kept the file from opening, the error carries the code for a missing file.
            if (!in) return Unexpected(CoreError::io(file, std::make_error_code(std::errc::no_such_file_or_directory)));
            std::ostringstream text;
            // An empty file inserts nothing and sets the fail bit on `text`, but str() still
            // returns an empty string, so the job succeeds with empty notices.
            text << in.rdbuf();
            return text.str();
        });
    };
    return env;
}

// --- the screen

void SettingsScreen::first_show(AppCtx& ctx) {
    // Set before the loads start, so they are not started again on the next frame even if one of
    // them fails. The translation card drawn later in this same frame also sees it as true.
    loaded = true;
    language_picker.load(ctx);
    if (env_.languages) languages.load(env_.engine_key ? env_.engine_key() : std::nullopt, env_.languages);
    check_key(ctx);
    if (env_.read_notices) notices_job.emplace(env_.read_notices());
    if (env_.find_entry) entry_job.emplace(env_.find_entry());
}

// The cards are drawn before the save button, so a press saves edits made earlier in the same
// frame.
void SettingsScreen::show(AppCtx& ctx) {
    if (!loaded) first_show(ctx);
    widgets::page("settings-page", [&] {
        widgets::heading(ui::utf8(kGear), ctx.i18n.t("nav.settings"), ctx.i18n.t("nav.settings_hint"));
        interface(ctx);
        ocr(ctx);
        offline(ctx);
        translation(ctx);
        ai(ctx);
        tools(ctx);
        default_apps(ctx);
        privacy(ctx);
        about(ctx);
        if (ui::primary_button(ui::icon_caption(kFloppy, ctx.i18n.t("settings.save")), "save-settings"))
            save_checked(ctx);
    });
}

void SettingsScreen::interface(AppCtx& ctx) {
    card(ctx.i18n.t("settings.interface"), [&] {
        widgets::plain_label(ctx.i18n.t("settings.language"));
        const ImGuiStyle& style = ImGui::GetStyle();
        // The card's right edge in screen coordinates, taken before the first button moves the
        // cursor. With the edge at 600, a last button ending at 520 and a spacing of 8, a button
        // 66 wide ends at 594 and stays on the row, while one 76 wide would end at 604 and starts
        // a new row.
        const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
        bool first = true;
        for (i18n::Locale locale : i18n::kLocales) {
            const std::string name(ctx.i18n.native_name(locale));
            // The text width plus the padding on both sides and 8 more: a name 50 wide with a
            // padding of 4 gives 66.
            const ImVec2 size(ImGui::CalcTextSize(name.c_str()).x + 2 * style.FramePadding.x + 8.0f,
                              ImGui::GetFrameHeight());
            // A row that wraps when the next button would pass the card's edge.
            if (!first && ImGui::GetItemRectMax().x + style.ItemSpacing.x + size.x <= right) ImGui::SameLine();
            first = false;
            const std::string_view code = i18n::locale_code(locale);
            const bool selected = ctx.i18n.locale == locale;
            if (ImGui::Selectable(ui::label_id(name, "ui-language-" + std::string(code)).c_str(), selected, 0,
                                  size)) {
                // Text drawn after this point in the frame already uses the new language, while
                // the page heading above changes on the next frame. The code goes into the
                // settings before they are written, and that write also carries other edits not
                // yet saved.
                ctx.i18n.locale = locale;
                ctx.settings.ui_language = std::string(code);
                ctx.persist_settings();
            }
        }
        ImGui::Dummy(ImVec2(0, 6.0f));
        // The checkbox works on a copy, so the theme is applied and the state stored only on a
        // frame where the user toggles it.
        bool dark = ctx.ui.dark_mode;
        if (ui::checkbox(ui::label_id(ctx.i18n.t("settings.dark_mode"), "dark-mode").c_str(), &dark)) {
            ctx.ui.dark_mode = dark;
            theme::apply(dark);
            ctx.persist_ui();
        }
    });
}

void SettingsScreen::offline(AppCtx& ctx) {
    // The panel's request is carried out of the card and applied once the card is closed, so
    // nothing it changes can affect a panel that is still being drawn.
    std::optional<offline_models::ModelAction> action;
    card(ctx.i18n.t("offline_model.title"), [&] {
        widgets::hint(ctx.i18n.t("offline_model.hint"));
        // A click changes this copy at once, so the second checkbox appears or goes in the same
        // frame. On the next frame the copy follows the setting again, whatever became of the
        // request.
        bool on = ctx.settings.offline.enabled;
        if (ui::checkbox(ui::label_id(ctx.i18n.t("offline_model.enable"), "offline-enable").c_str(), &on))
            ctx.request_offline(on);
        if (on) {
            bool force = ctx.settings.offline.force;
            if (ui::checkbox(ui::label_id(ctx.i18n.t("offline_model.force"), "offline-force").c_str(),
                             &force)) {
                ctx.settings.offline.force = force;
                ctx.persist_settings();
            }
        }
        widgets::hint(ctx.i18n.t("offline_model.hybrid_hint"));
        ImGui::Dummy(ImVec2(0, 4.0f));
        action = widgets::offline_model::panel(ctx.i18n, ctx.offline, ctx.model_jobs(), ctx.ui.dark_mode,
                                               [&](const JobError& e) { return ctx.error_text(e); });
    });
    if (action) ctx.apply_model_action(*action);
}

void SettingsScreen::default_language(AppCtx& ctx, std::string_view id, const std::vector<widgets::Language>& list,
                                      const widgets::OfflineMarks& marks, std::string& setting,
                                      std::string& filter) {
    // The drop-down shows the first language in place of a code the list lacks; that stand-in
    // must not reach the file, so the setting changes only when the user picks a language.
    std::string shown = setting;
    // Taking out the pending action first means that whatever is pending after the drop-down is
    // drawn came from this one. It is then put back, or the earlier one is if this drop-down
    // produced none, so other readers of the action still find it.
    const std::optional<widgets::ComboAction> earlier = widgets::take_combo_action();
    widgets::language_combo(ctx.i18n, id, list, marks, shown, filter);
    const std::optional<widgets::ComboAction> mine = widgets::take_combo_action();
    if (mine) {
        widgets::emit(*mine);
    } else if (earlier) {
        widgets::emit(*earlier);
    }
    // Say the setting is "xx", the list lacks it and the drop-down puts "en" into `shown`: without
    // a Select action the setting remains "xx". Other kinds of action leave it alone too.
    if (mine && mine->kind == widgets::ComboAction::Kind::Select) setting = mine->code;
}

void SettingsScreen::translation(AppCtx& ctx) {
    // A switch of engine (offline on or off, another model) reloads the list.
    if (loaded && env_.languages) languages.load(env_.engine_key ? env_.engine_key() : std::nullopt, env_.languages);
    card(ctx.i18n.t("settings.translation"), [&] {
        address_field(ctx, ctx.i18n.t("settings.translate_url"), "translate-url", ctx.settings.translate.base_url);
        widgets::section_title(ctx.i18n.t("settings.default_languages"));
        const widgets::OfflineMarks marks = ctx.offline_marks();
        const auto* list = languages.ready(ctx.i18n, [&](const JobError& e) { return ctx.error_text(e); });
        // Until the list is ready this leaves the card's content early: the address field is still
        // drawn, the two drop-downs are not, and the default languages keep their values.
        if (!list) return;
        default_language(ctx, "default-source", *list, marks, ctx.settings.translate.default_source,
                         source_filter);
        ImGui::SameLine();
        ImGui::AlignTextToFramePadding();
        ui::text(ui::utf8(kArrowRight));
        ImGui::SameLine();
        default_language(ctx, "default-target", *list, marks, ctx.settings.translate.default_target,
                         target_filter);
    });
}

void SettingsScreen::privacy(AppCtx& ctx) {
    card(ctx.i18n.t("settings.privacy"), [&] {
        bool report = ctx.settings.crash.report;
        if (ui::checkbox(ui::label_id(ctx.i18n.t("settings.crash_report"), "crash-report").c_str(),
                         &report)) {
            ctx.settings.crash.report = report;
            ctx.persist_settings();
        }
        widgets::hint(ctx.i18n.tf("settings.crash_report_hint", {{"company", ctx.i18n.t("about.company")}}));
    });
}

void SettingsScreen::about(AppCtx& ctx) {
    if (notices_job) {
        notices_job->poll();
        if (notices_job->completed) {
            // The outer test asks whether the job left a result at all, the inner one whether that
            // result is a text rather than an error. A failure raises no toast and leaves
            // `notices` empty.
            if (auto outcome = notices_job->take_result(); outcome && *outcome) notices = std::move(**outcome);
            notices_job.reset();
        }
    }
    card(ctx.i18n.t("about.title"), [&] {
        {
            ui::FontScope strong(ui::Family::Strong, 15.0f);
            ui::text(std::string(ctx.i18n.t("app.title")) + " " + std::string(kAppVersion));
        }
        ui::text(ctx.i18n.t("about.company"));
        widgets::section_title(ctx.i18n.t("about.licenses"));
        // There are three states: the text once it is read, nothing while the job runs, and the
        // missing note when the job failed or was never started.
        if (notices) {
            widgets::hint(*notices);
        } else if (!notices_job) {
            widgets::hint(ctx.i18n.t("about.licenses_missing"));
        }
    });
}

}  // namespace ovisto::desktop::screens::settings
