/*
 * Changes the script of the open document's text in a background job and draws the menu that
 * starts it. A direction picked in alphabet_menu goes to transliterate, which copies the texts out
 * and notes the generation and revision they came from. poll_transliteration later writes the
 * result back only if both still match. While the shared optional transliteration is set, the
 * button is disabled and a second start is refused.
 */
#include "app/screens/editor/editor_screen.hpp"

#include <imgui.h>

#include "app/screens/editor/chrome_bits.hpp"
#include "app/context/context.hpp"
#include "app/ui/fonts.hpp"
#include "app/widgets/script_switch.hpp"
#include "core/document/edit_stats.hpp"

namespace ovisto::desktop::screens::editor {

void EditorScreen::transliterate(const translate::Transliteration& choice, AppCtx& ctx) {
    // The popup is drawn outside the disabled block, so the menu's conditions are tested again
    // here before a job starts.
    if (transliteration || !ctx.jobs) return;
    const desktop::editor::EditorBody* e = body.editor();
    if (!e || e->read_only()) return;
    std::vector<std::string> texts;
    std::uint64_t at = 0;
    if (body.rich) {
        texts = document::edit::run_texts(body.rich->document.blocks);
        at = body.rich->revision;
    } else {
        texts = {body.plain->text};
        at = body.plain->revision;
    }
    // The job owns copies of the settings, texts and choice, so edits made while it runs cannot
    // reach it.
    transliteration.emplace(Tracked<std::vector<std::string>>{
        ctx.jobs->spawn([settings = ctx.settings.translate, texts = std::move(texts), choice](JobContext& job) {
            return widgets::transliterate_texts(settings, job, texts, choice);
        }),
        generation, at});
}

void EditorScreen::poll_transliteration(AppCtx& ctx) {
    std::optional<Finished<std::vector<std::string>>> done = take_finished(transliteration);
    // A result from another generation is dropped silently, its error included.
    if (!done || done->generation != generation) return;
    if (!done->result) {
        ctx.report(done->result.error());
        return;
    }
    const std::uint64_t at = done->revision;
    std::vector<std::string>& texts = *done->result;
    // The texts were taken at one revision; written into a text that moved since, they would
    // land on the wrong runs.
    const std::uint64_t now = body.rich ? body.rich->revision : body.plain ? body.plain->revision : at + 1;
    if (now != at) {
        ctx.notify(Toast::Kind::Info, "office_editor.text_changed");
        return;
    }
    if (body.rich) {
        RichEditor& r = *body.rich;
        // Taken before the texts are replaced, because the history entry must hold the state from
        // before the change.
        desktop::editor::rich::Snapshot before = r.snapshot_state();
        document::edit::set_run_texts(r.document.blocks, texts);
        r.history.record(desktop::editor::story::kOther, std::move(before));
        ++r.revision;
    } else if (body.plain && !texts.empty()) {
        PlainEditor& p = *body.plain;
        p.text = std::move(texts.front());
        p.modified = true;
        ++p.revision;
        p.text_changed();
    }
}

std::string alphabet_text(const I18n& i18n) { return ui::utf8(0xE6EE) + "  " + tr(i18n, "ocr.transliterate"); }

void EditorScreen::alphabet_menu(AppCtx& ctx) {
    const desktop::editor::EditorBody* e = body.editor();
    const bool enabled = !transliteration && e && !e->read_only();
    ImGui::BeginDisabled(!enabled);
    // ImGui builds the ID from the part after ###, so the button stays the same item whether or
    // not its label is shown.
    const std::string label = (actions_labeled ? alphabet_text(ctx.i18n) : ui::utf8(0xE6EE)) + "###alphabet";
    if (ImGui::Button(label.c_str(), ImVec2(0, 34))) ImGui::OpenPopup("alphabet-menu");
    if (!actions_labeled) bits::hover(tr(ctx.i18n, "ocr.transliterate"));
    tool_rects["alphabet"] = {ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y, ImGui::GetItemRectMax().x,
                              ImGui::GetItemRectMax().y};
    ImGui::EndDisabled();
    if (ImGui::BeginPopup("alphabet-menu")) {
        std::optional<translate::Transliteration> chosen;
        int i = 0;
        for (const translate::Transliteration& t : widgets::transliteration_choices({})) {
            const std::string item = widgets::direction_label(ctx.i18n, t) + "###dir-" + std::to_string(i++);
            if (ImGui::MenuItem(item.c_str())) chosen = t;
        }
        ImGui::EndPopup();
        if (chosen) transliterate(*chosen, ctx);
    }
    if (transliteration) {
        ImGui::SameLine();
        bits::spinner();
        bits::hover(tr(ctx.i18n, "ocr.transliterating"));
    }
}

}  // namespace ovisto::desktop::screens::editor
