// The recognition screen's toolbar: the document controls and the language chip on the
// left, the output actions (editor, translation, alphabet, save, copy) on the right.
#include <algorithm>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/screens/ocr/ocr_screen.hpp"
#include "app/shell/context.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/widgets.hpp"
#include "app/widgets/basic.hpp"
#include "app/widgets/script_switch.hpp"

namespace ovisto::desktop::screens::ocr {

namespace {

constexpr float kRow = 34.0f;
const ImVec2 kTool{34.0f, 34.0f};
constexpr float kSpinnerSide = 18.0f;

float button_width(const std::string& label) {
    const std::size_t hidden = label.find("###");
    const std::string shown = hidden == std::string::npos ? label : label.substr(0, hidden);
    return ImGui::CalcTextSize(shown.c_str()).x + 2 * ImGui::GetStyle().FramePadding.x;
}

void separator_slot() {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(9, kRow));
    const float x = at.x + 4.5f;
    const float top = at.y + (kRow - 24.0f) * 0.5f;
    ImGui::GetWindowDrawList()->AddLine(ImVec2(x, top), ImVec2(x, top + 24.0f), ImGui::GetColorU32(ImGuiCol_Separator));
}

}  // namespace

void OcrScreen::toolbar(AppCtx& ctx) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, ImGui::GetStyle().ItemSpacing.y));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                        ImVec2(ImGui::GetStyle().FramePadding.x, std::max(0.0f, (kRow - ImGui::GetFontSize()) * 0.5f)));
    const bool wide = ImGui::GetContentRegionAvail().x >= 1180.0f;
    const float row_y = ImGui::GetCursorPosY();
    const float row_x = ImGui::GetCursorPosX();
    document_controls(ctx);
    ImGui::SetCursorPos(ImVec2(row_x, row_y));
    output_actions(ctx, wide);
    ImGui::PopStyleVar(2);
}

void OcrScreen::document_controls(AppCtx& ctx) {
    const I18n& t = ctx.i18n;
    if (widgets::sized_tool_button("ocr_toggle_preview", ui::utf8(0xEAB6), t.t("ocr.toggle_preview"), kTool, 18.0f,
                                   show_preview))
        show_preview = !show_preview;
    ImGui::SameLine();
    if (widgets::sized_tool_button("ocr_open", ui::utf8(0xE256), t.t("ocr.open"), kTool, 18.0f, false))
        guard(OcrAction::browse(), ctx);
    ImGui::SameLine();
    if (widgets::sized_tool_button("ocr_close", ui::utf8(0xE4F6), t.t("ocr.close"), kTool, 18.0f, false)) {
        guard(OcrAction::close(), ctx);
        return;
    }
    ImGui::SameLine();
    separator_slot();
    ImGui::SameLine();
    language_chips(ctx);
}

void OcrScreen::language_chips(AppCtx& ctx) {
    const I18n& t = ctx.i18n;
    const std::string label = ui::label_id(
        ui::icon_caption(0xE288, chip_text(t)) + "  " + ui::utf8(0xE136), "ocr_languages_chip");
    const char* popup = "###ocr_languages_popup";
    if (ImGui::Button(label.c_str())) {
        if (ImGui::IsPopupOpen(popup))
            ImGui::CloseCurrentPopup();
        else
            ImGui::OpenPopup(popup);
    }
    if (ImGui::IsItemHovered()) ui::hover_text(t.t("ocr.languages"));
    const ImVec2 below(ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().y + 4);
    ImGui::SetNextWindowPos(below, ImGuiCond_Appearing);
    bool start = false;
    if (ImGui::BeginPopup(popup)) {
        ImGui::BeginGroup();
        ImGui::Dummy(ImVec2(380, 0));
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 380);
        start = language_step.ui(ctx, t.t("ocr.rerun"));
        ImGui::PopTextWrapPos();
        ImGui::EndGroup();
        if (start) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
    if (start) start_recognition(ctx, true);
}

void OcrScreen::output_actions(AppCtx& ctx, bool wide) {
    const I18n& t = ctx.i18n;
    const bool has_text = document.has_text();
    const bool idle = !save_job && !transliterate_job && !draft_job;
    auto caption = [&](char32_t icon, std::string_view key, std::string_view id, bool always_text) {
        const std::string shown = (wide || always_text) ? ui::icon_caption(icon, t.t(key)) : ui::utf8(icon);
        return ui::label_id(shown, id);
    };
    const std::string copy = caption(0xE1CA, "ocr.copy_all", "ocr_copy_all", false);
    const std::string save_label =
        ui::label_id(((wide ? ui::icon_caption(0xE20C, t.t("ocr.save")) : ui::utf8(0xE20C)) + "  " + ui::utf8(0xE136)),
                     "ocr_save");
    const std::string script = caption(0xE6EE, "ocr.transliterate", "ocr_transliterate", false);
    const std::string translate = caption(0xE4A2, "ocr.translate", "ocr_translate", false);
    const std::string editor = caption(0xEB1E, "ocr.open_in_editor", "ocr_open_in_editor", true);

    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    float width = button_width(copy) + button_width(save_label) + button_width(script) + button_width(translate) +
                  button_width(editor) + 4 * spacing;
    if (!idle) width += kSpinnerSide + spacing;
    const float right = ImGui::GetContentRegionMax().x;
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right - width));
    const float row_y = ImGui::GetCursorPosY();

    ImGui::BeginDisabled(!has_text);
    if (ImGui::Button(copy.c_str())) {
        ImGui::SetClipboardText(document.full_text().c_str());
        ctx.notify(Toast::Kind::Success, "common.copied");
    }
    ImGui::EndDisabled();
    if (has_text && ImGui::IsItemHovered()) ui::hover_text(t.t("ocr.copy_all"));
    if (!idle) {
        ImGui::SameLine();
        ImGui::SetCursorPosY(row_y + (kRow - kSpinnerSide) * 0.5f);
        ui::spinner(kSpinnerSide * 0.5f);
        ImGui::SetCursorPosY(row_y);
    }

    ImGui::SameLine();
    ImGui::BeginDisabled(!(has_text && idle));
    if (ImGui::Button(save_label.c_str())) ImGui::OpenPopup("###ocr_save_menu");
    ImGui::EndDisabled();
    std::optional<Export> chosen;
    ImGui::SetNextWindowSizeConstraints(ImVec2(228, 0), ImVec2(FLT_MAX, FLT_MAX));
    if (ImGui::BeginPopup("###ocr_save_menu")) {
        if (ImGui::MenuItem(ui::icon_caption(0xE23A, t.t("ocr.save_txt")).c_str())) chosen = Export::Txt;
        if (ImGui::MenuItem(ui::icon_caption(0xEB1E, t.t("ocr.save_docx")).c_str())) chosen = Export::Docx;
        const bool all_sourced = !document.pages.empty() && document.with_source() == document.pages.size();
        if (ImGui::MenuItem(ui::icon_caption(0xE702, t.t("ocr.save_pdf")).c_str(), nullptr, false, all_sourced))
            chosen = Export::Pdf;
        ImGui::EndPopup();
    }

    ImGui::SameLine();
    ImGui::BeginDisabled(!(has_text && idle));
    if (ImGui::Button(script.c_str())) ImGui::OpenPopup("###ocr_script_menu");
    ImGui::EndDisabled();
    if (has_text && idle && ImGui::IsItemHovered()) ui::hover_text(t.t("ocr.transliterate_hint"));
    std::optional<translate::Transliteration> conversion;
    bool undo = false;
    ImGui::SetNextWindowSizeConstraints(ImVec2(266, 0), ImVec2(FLT_MAX, FLT_MAX));
    if (ImGui::BeginPopup("###ocr_script_menu")) {
        const std::vector<std::string> codes = shown_languages();
        const std::vector<translate::Transliteration> choices = script_choices(codes);
        int n = 0;
        for (const translate::Transliteration& c : choices) {
            ImGui::PushID(n++);
            if (ImGui::MenuItem(widgets::direction_label(t, c).c_str())) conversion = c;
            ImGui::PopID();
        }
        ImGui::Separator();
        if (ImGui::MenuItem(ui::icon_caption(0xE038, t.t("ocr.undo")).c_str(), nullptr, false, document.can_undo()))
            undo = true;
        ImGui::EndPopup();
    }

    ImGui::SameLine();
    ImGui::BeginDisabled(!has_text);
    if (ImGui::Button(translate.c_str())) translate_text(ctx);
    ImGui::EndDisabled();
    if (has_text && ImGui::IsItemHovered()) ui::hover_text(t.t("ocr.translate_hint"));

    ImGui::SameLine();
    const bool dark = theme::current().dark;
    ImGui::PushStyleColor(ImGuiCol_Button, ui::to_vec4(widgets::accent(dark)));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ui::to_vec4(widgets::accent_at(dark, 0.9f)));
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
    ImGui::BeginDisabled(!(has_text && idle));
    const bool to_editor = ImGui::Button(editor.c_str());
    ImGui::EndDisabled();
    ImGui::PopStyleColor(3);
    if (has_text && idle && ImGui::IsItemHovered()) ui::hover_text(t.t("ocr.open_in_editor_hint"));

    if (chosen) save(ctx, *chosen);
    if (conversion) transliterate(ctx, *conversion);
    if (undo) document.undo();
    if (to_editor) open_in_editor(ctx);
}

std::vector<translate::Transliteration> script_choices(const std::vector<std::string>& codes) {
    std::vector<translate::Transliteration> all = widgets::transliteration_choices(codes);
    if (codes.empty()) return all;
    // Only the conversions whose source script the chosen languages name.
    std::vector<translate::Transliteration> out;
    for (const translate::Transliteration& c : all) {
        const bool uzbek = c.language == translate::ScriptLanguage::Uzbek;
        const bool latin = c.from == translate::Script::Latin;
        const std::string_view code = uzbek ? (latin ? "uzb" : "uzb_cyrl") : (latin ? "kaa_Latn" : "kaa_cyrl");
        if (std::find(codes.begin(), codes.end(), code) != codes.end()) out.push_back(c);
    }
    return out;
}

}  // namespace ovisto::desktop::screens::ocr
