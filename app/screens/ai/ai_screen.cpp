/*
 * Runs a three-step wizard that picks a prompt template, fills in its fields and generates an
 * editable text from them. Each frame show draws the method that matches step, and the buttons
 * move the wizard by changing step. Loading templates and generating text run as jobs that are
 * polled while their step is on screen. The chosen index and the field values carry over between
 * steps, and the later steps go back when what they need is absent.
 */
#include "app/screens/ai/ai_screen.hpp"

#include <imgui.h>

#include "app/context/context.hpp"
#include "app/state/theme.hpp"
#include "app/ui/controls.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/widgets.hpp"
#include "app/widgets/ai_status.hpp"
#include "app/widgets/basic.hpp"
#include "app/widgets/file_picker.hpp"
#include "app/widgets/job_view.hpp"
#include "app/widgets/stepper.hpp"
#include "app/widgets/task_card.hpp"
#include "core/ai/provider.hpp"
#include "core/base/atomic_write.hpp"

namespace ovisto::desktop::screens::ai {

using ::ovisto::ai::PromptTemplate;
using ::ovisto::ai::TemplateField;
using ::ovisto::ai::Values;

namespace {

constexpr ui::Rgba kErrorColour = ui::rgb(220, 38, 38);

std::string caption(char32_t icon, std::string_view text) { return ui::icon_caption(icon, text); }

}  // namespace

// Keeps the order of the fields, because details_step pairs values with fields by index. A set
// default wins, then the first option, then an empty string: options "short" and "long" without a
// default start at "short".
Values initial_values(const std::vector<TemplateField>& fields) {
    Values out;
    for (const auto& f : fields) {
        std::string v = f.default_value ? *f.default_value : f.options.empty() ? std::string() : f.options.front();
        out.emplace_back(f.key, std::move(v));
    }
    return out;
}

// Keeps ASCII letters, digits, '_' and '-' and drops the rest, so "my letter/2" becomes
// "myletter2.md". Dots and slashes cannot get into the name. An id with nothing left, or an empty
// one, gives "document.md".
std::string proposed_name(std::string_view id) {
    std::string name;
    for (char c : id)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-')
            name.push_back(c);
    return (name.empty() ? std::string("document") : name) + ".md";
}

// Null while the job is absent, still running or failed. The pointer leads into templates, so it
// must not be used after templates is reset or replaced.
const std::vector<PromptTemplate>* AiScreen::loaded() const {
    if (!templates || !templates->completed || !templates->result || !templates->result->has_value()) return nullptr;
    return &templates->result->value().templates;
}

std::vector<std::string> AiScreen::broken_files() const {
    std::vector<std::string> names;
    if (!loaded()) return names;
    for (const auto& b : templates->result->value().broken) names.push_back(b.path.filename().string());
    return names;
}

// The stepper is drawn before the step's own method, so a change of step made there shows up in
// the next frame.
void AiScreen::show(AppCtx& ctx) {
    widgets::page("ai-screen", [&] {
        // ImGui adds its item spacing next to the spacer, so it is subtracted to leave 24 pixels
        // in total.
        ImGui::Dummy(ImVec2(0, 24.0f - ImGui::GetStyle().ItemSpacing.y));
        widgets::heading(ui::utf8(0xE6A2), ctx.i18n.t("nav.ai"), ctx.i18n.t("nav.ai_hint"));
        widgets::ai_status::banner(ctx);
        widgets::stepper::stepper(ctx.i18n, {"ai.step_template", "ai.step_details", "ai.step_result"}, step);
        if (step == 0) choose_step(ctx);
        else if (step == 1) details_step(ctx);
        else result_step(ctx);
        ImGui::Dummy(ImVec2(0, 24.0f - ImGui::GetStyle().ItemSpacing.y));
    });
}

// Starts the loading job on the first frame that has a job runner and keeps its result for later
// visits. Until the list is there, only the job's status is drawn, and after a failure a retry
// button.
void AiScreen::choose_step(AppCtx& ctx) {
    if (!templates && ctx.jobs) {
        const std::filesystem::path dir = ctx.paths.prompts();
        // The directory is captured by value, so the job does not depend on this frame's
        // variables.
        templates.emplace(ctx.jobs->spawn([dir](JobContext&) { return ::ovisto::ai::load_templates(dir); }));
    }
    if (!templates) return;
    templates->poll();
    const auto* list = loaded();
    if (!list) {
        widgets::job_view::inline_status(ctx, *templates);
        // Dropping the finished job is enough to retry: the next frame finds templates empty and
        // starts a new one.
        if (templates->completed && ImGui::Button(std::string(ctx.i18n.t("common.retry")).c_str())) templates.reset();
        return;
    }
    // A file that is not a template is left out, and said so: the others stay usable.
    for (const std::string& name : broken_files())
        ui::text_colored(ctx.i18n.tf("ai.template_broken", {{"file", name}}), kErrorColour);
    std::vector<std::string> descriptions;
    std::vector<widgets::task_card::CardSpec> cards;
    descriptions.reserve(list->size());
    const std::string icon = ui::utf8(0xE23A);
    for (const auto& t : *list)
        descriptions.push_back(ctx.i18n.plural("ai.template_fields", std::int64_t(t.fields.size()),
                                               {{"count", std::to_string(t.fields.size())}}));
    for (std::size_t i = 0; i < list->size(); ++i) cards.push_back({icon, (*list)[i].title, descriptions[i]});
    grid_width = ImGui::GetContentRegionAvail().x;
    if (auto clicked = widgets::task_card::card_grid("ai-templates", cards, 3, selected, 300.0f)) {
        selected = *clicked;
        // A reported click refills the values, replacing answers typed earlier. Going back and
        // pressing Next without choosing a card keeps them.
        values = initial_values((*list)[*clicked].fields);
    }
    const auto action = widgets::stepper::footer(ctx.i18n, false, "wizard.next", selected.has_value());
    if (action == widgets::stepper::FooterAction::Next && selected) step = 1;
}

// Returns to the first step when there is no selection, no loaded list or an index outside the
// list, so the access below stays in range.
void AiScreen::details_step(AppCtx& ctx) {
    const auto* list = loaded();
    if (!selected || !list || *selected >= list->size()) {
        step = 0;
        return;
    }
    const PromptTemplate prompt = (*list)[*selected];
    // Limits the loop to indexes present in both lists, should their lengths differ.
    const std::size_t n = std::min(prompt.fields.size(), values.size());
    // Only grows, so after a template with 5 fields one with 3 uses the first three entries.
    if (fields_.size() < n) fields_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const TemplateField& f = prompt.fields[i];
        std::string& value = values[i].second;
        // Scoping by key keeps the widgets of different fields apart.
        ImGui::PushID(f.key.c_str());
        widgets::section_title(f.label);
        ImGui::SetNextItemWidth(-FLT_MIN);
        if (!f.options.empty()) {
            if (ui::begin_combo(("##" + f.key).c_str(), value.c_str())) {
                for (std::size_t k = 0; k < f.options.size(); ++k) {
                    // The index keeps ImGui ids distinct even if two options have the same text.
                    ImGui::PushID(static_cast<int>(k));
                    if (ImGui::Selectable(f.options[k].c_str(), f.options[k] == value)) value = f.options[k];
                    ImGui::PopID();
                }
                ImGui::EndCombo();
            }
        } else if (f.multiline) {
            // Room for five lines of text plus the frame's padding above and below.
            const ImVec2 size(-FLT_MIN, ImGui::GetTextLineHeight() * 5 + ImGui::GetStyle().FramePadding.y * 2);
            ui::outlined([&] { return fields_[i].show(("##" + f.key).c_str(), value, size, false); });
        } else {
            ui::input_string(("##" + f.key).c_str(), "", value);
        }
        ImGui::PopID();
    }
    // The button is always enabled, so empty answers are passed on as they are.
    const auto action = widgets::stepper::footer(ctx.i18n, true, "ai.generate", true);
    if (action == widgets::stepper::FooterAction::Back) step = 0;
    if (action == widgets::stepper::FooterAction::Next) start_generate(ctx, prompt);
}

// Clears the previous text and moves to the result step before the job starts. Without a job
// runner it stops there, and result_step goes back to the details if no earlier job exists.
void AiScreen::start_generate(AppCtx& ctx, const PromptTemplate& prompt) {
    result_text.clear();
    result_filled = false;
    step = 2;
    if (!ctx.jobs) return;
    // The job gets copies; the key is read in the job, from the shared store.
    generate.emplace(ctx.jobs->spawn([kit = ctx.kit(), prompt, values = values, secrets = ctx.secrets](JobContext& job)
                                         -> Result<std::string> {
        // Failures inside the job come back as its result, and result_step shows them.
        if (!secrets) return Unexpected(CoreError::config("keychain: the secret store is not open"));
        auto provider = ::ovisto::ai::Provider::from_settings(kit.settings.ai, *secrets);
        if (!provider) return Unexpected(std::move(provider).error());
        return ::ovisto::ai::generate_with(*provider, prompt, values, job.token);
    }));
}

// The write comes first, and if it fails the error is shown and the path is not remembered. The
// success notice depends on the write alone, as the outcome of persist_ui is discarded.
void AiScreen::save_to(AppCtx& ctx, const std::filesystem::path& path) {
    if (auto ok = write_atomic(path, result_text); !ok) {
        ctx.fail(ok.error().display());
        return;
    }
    ctx.remember_file(path);
    (void)ctx.persist_ui();
    ctx.notify(Toast::Kind::Success, "common.saved");
}

// Handles four cases in turn: no job, a running job, a job that ended without a value, and a
// finished text. Each of the first three returns early, so the code below can rely on a value.
void AiScreen::result_step(AppCtx& ctx) {
    if (!generate) {
        step = 1;
        return;
    }
    generate->poll();
    const auto& p = theme::current();
    if (!generate->completed) {
        ui::Card card(18.0f, 10.0f, p.window_fill, p.border);
        widgets::job_view::progress_labeled(ctx.i18n, *generate, std::nullopt);
        return;
    }
    if (!generate->result || !generate->result->has_value()) {
        // A completed job may carry no result at all; then only the back button appears.
        if (generate->result) {
            ImGui::PushTextWrapPos(0);
            ui::text_colored(ctx.error_text(generate->result->error()), kErrorColour);
            ImGui::PopTextWrapPos();
        }
        if (ImGui::Button(caption(0xE058, ctx.i18n.t("wizard.back")).c_str())) step = 1;
        return;
    }
    // Copies the result once per generation. Doing it every frame would overwrite the user's
    // edits, and testing for empty text instead of the flag would bring back a text the user had
    // deleted.
    if (!result_filled) {
        result_text = generate->result->value();
        result_filled = true;
    }
    const ImVec2 size(-FLT_MIN, ImGui::GetTextLineHeight() * 18 + ImGui::GetStyle().FramePadding.y * 2);
    ui::outlined([&] { return result_field_.show("##ai-result", result_text, size, false); });
    if (ImGui::Button(caption(0xE1CA, ctx.i18n.t("common.copy")).c_str())) {
        ImGui::SetClipboardText(result_text.c_str());
        ctx.notify(Toast::Kind::Success, "common.copied");
    }
    ImGui::SameLine();
    if (ImGui::Button(caption(0xE248, ctx.i18n.t("common.save_as")).c_str())) {
        const auto* list = loaded();
        // An empty id stands in when the template can no longer be looked up, and proposed_name
        // turns it into "document.md".
        const std::string id = list && selected && *selected < list->size() ? (*list)[*selected].id : std::string();
        const widgets::FileKind kinds[] = {widgets::FileKind::Text};
        // Nothing is saved when the dialog returns no path.
        if (auto path = widgets::save_dialog(widgets::dialog(ctx.i18n, kinds), proposed_name(id))) save_to(ctx, *path);
    }
    ImGui::SameLine();
    // Only returns to the details, where the answers can be changed. The current job and text stay
    // until start_generate replaces them.
    if (ImGui::Button(caption(0xE038, ctx.i18n.t("ai.regenerate")).c_str())) step = 1;
}

}  // namespace ovisto::desktop::screens::ai
