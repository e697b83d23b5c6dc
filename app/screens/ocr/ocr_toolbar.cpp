// The recognition screen's toolbar: the document controls and the language chip on the
// left, the output actions (editor, translation, alphabet, save, copy) on the right. The
// right group gets its room first; what the left group cannot show goes to its "more" menu.
#include <algorithm>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/screens/ocr/ocr_screen.hpp"
#include "app/context/context.hpp"
#include "app/state/theme.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/widgets.hpp"
#include "app/widgets/basic.hpp"
#include "app/widgets/script_switch.hpp"

namespace ovisto::desktop::screens::ocr {

namespace {

// Lays out one row of 34 point controls in two groups that share the available width. The right
// group is measured first, `ui::fit_bar` then decides which left items are shown, and that one
// result drives both the drawn buttons and the "more" menu, so a left item is offered in one place
// or the other. Measuring and drawing build their labels with the same functions, which keeps the
// computed and the real widths equal. Menu choices that open, close, save or convert are noted
// while a popup is drawn and carried out after it has ended. Opening and closing pass through
// `guard`, which holds them back while edits are unsaved.
constexpr float kRow = 34.0f;
const ImVec2 kTool{34.0f, 34.0f};
constexpr float kSpinnerSide = 18.0f;

// Measures what ImGui would draw for the label: everything from "###" on is only an identifier, so
// "Save###ocr_save" counts as "Save" plus the padding on both sides.
float button_width(const std::string& label) {
    const std::size_t hidden = label.find("###");
    const std::string shown = hidden == std::string::npos ? label : label.substr(0, hidden);
    return ImGui::CalcTextSize(shown.c_str()).x + 2 * ImGui::GetStyle().FramePadding.x;
}

// Reserves 9 points and draws the line in their middle, at 4.5. The line is 24 high, so it runs
// from 5 to 29 within the 34 point row. `toolbar` counts the same 9 points in the chip's width.
void separator_slot() {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(9, kRow));
    const float x = at.x + 4.5f;
    const float top = at.y + (kRow - 24.0f) * 0.5f;
    ImGui::GetWindowDrawList()->AddLine(ImVec2(x, top), ImVec2(x, top + 24.0f), ImGui::GetColorU32(ImGuiCol_Separator));
}

}  // namespace

namespace {

// The left group's items in draw order, and the order they keep their place when the row
// is short: opening and closing first, then the languages, then the preview switch.
enum LeftItem : std::size_t { kPreviewItem, kOpenItem, kCloseItem, kChipItem, kLeftItems };
// The width array in `toolbar`, `fit.shown` and this list are all indexed by `LeftItem`. A new
// item needs a width there, a place here, and code in both `document_controls` and `more_menu`.
constexpr std::size_t kLeftPriority[] = {kOpenItem, kCloseItem, kChipItem, kPreviewItem};
constexpr const char* kLanguagesPopup = "###ocr_languages_popup";
constexpr const char* kMoreMenu = "###ocr_more_menu";

}  // namespace

void OcrScreen::toolbar(AppCtx& ctx) {
    // Both styles are pushed before any width is measured, because the measuring code reads the
    // current spacing and padding and must see the values the buttons are drawn with.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, ImGui::GetStyle().ItemSpacing.y));
    // Makes text buttons as high as the square tools: with a 16 point font the padding is (34 −
    // 16) / 2 = 9 above and below. A font taller than the row gets no padding rather than a
    // negative one.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                        ImVec2(ImGui::GetStyle().FramePadding.x, std::max(0.0f, (kRow - ImGui::GetFontSize()) * 0.5f)));
    const float avail = ImGui::GetContentRegionAvail().x;
    const bool wide = avail >= 1180.0f;
    const float row_y = ImGui::GetCursorPosY();
    const float row_x = ImGui::GetCursorPosX();
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    // The right group first: its width decides the left group's room, so the two never meet.
    const float right = output_actions_width(ctx, wide);
    // Each width includes the gap after the item. The chip's slot also holds the separator and the
    // gap between the two.
    const float left[kLeftItems] = {kTool.x + spacing, kTool.x + spacing, kTool.x + spacing,
                                    9.0f + spacing + button_width(chip_label(ctx.i18n)) + spacing};
    toolbar_fit = ui::fit_bar(left, kLeftPriority, 0, right, avail, kTool.x + spacing, 8.0f);

    const ImVec2 at = ImGui::GetWindowPos();
    const float left_x = at.x + row_x;
    // Clip rectangles are in screen coordinates, hence the window position in `left_x`. Anything
    // the left group draws beyond its room is cut off instead of covering the right group.
    ImGui::PushClipRect(ImVec2(left_x, at.y), ImVec2(left_x + toolbar_fit.left_room, at.y + ImGui::GetWindowHeight()),
                        true);
    ImGui::SetCursorPos(ImVec2(row_x, row_y));
    const ui::BarFit fit = toolbar_fit;
    document_controls(ctx, fit);
    ImGui::PopClipRect();
    // The order matters: the "more" menu may request the language popup, and `language_popup`
    // coming after it can show that popup in the same frame.
    more_menu(ctx, fit);
    language_popup(ctx);

    // Right-aligns the group: with `row_x` 8, 1000 available and a group of 400 it starts at 608.
    // If the group is wider than the row, it starts at `row_x` and overflows on the right.
    ImGui::SetCursorPos(ImVec2(std::max(row_x, row_x + avail - right), row_y));
    toolbar_extent.right_start = ImGui::GetCursorPosX();
    output_actions(ctx, wide);
    // Reads the last item drawn, so it has to follow `output_actions` directly.
    toolbar_extent.right_end = ImGui::GetItemRectMax().x - at.x;
    toolbar_extent.row_end = row_x + avail;
    ImGui::PopStyleVar(2);
}

void OcrScreen::document_controls(AppCtx& ctx, const ui::BarFit& fit) {
    const I18n& t = ctx.i18n;
    const ImVec2 origin = ImGui::GetWindowPos();
    bool first = true;
    auto next = [&] {
        if (!first) ImGui::SameLine();
        first = false;
    };
    // Stays at the starting position when no item is drawn, so `left_end` is valid even for an
    // empty group.
    float end = ImGui::GetCursorPosX();
    auto drawn = [&] { end = ImGui::GetItemRectMax().x - origin.x; };
    if (fit.shown[kPreviewItem]) {
        next();
        if (widgets::sized_tool_button("ocr_toggle_preview", ui::utf8(0xEAB6), t.t("ocr.toggle_preview"), kTool, 18.0f,
                                       show_preview))
            show_preview = !show_preview;
        drawn();
    }
    if (fit.shown[kOpenItem]) {
        next();
        if (widgets::sized_tool_button("ocr_open", ui::utf8(0xE256), t.t("ocr.open"), kTool, 18.0f, false))
            guard(OcrAction::browse(), ctx);
        drawn();
    }
    // Closing waits until the row is finished, so the chip and the "more" button are still drawn
    // from the state the row began with.
    bool closed = false;
    if (fit.shown[kCloseItem]) {
        next();
        if (widgets::sized_tool_button("ocr_close", ui::utf8(0xE4F6), t.t("ocr.close"), kTool, 18.0f, false))
            closed = true;
        drawn();
    }
    if (fit.shown[kChipItem]) {
        next();
        separator_slot();
        ImGui::SameLine();
        const std::string label = ui::label_id(chip_label(t), "ocr_languages_chip");
        if (ImGui::Button(label.c_str())) {
            if (ImGui::IsPopupOpen(kLanguagesPopup))
                ImGui::CloseCurrentPopup();
            else
                ImGui::OpenPopup(kLanguagesPopup);
            // Kept in a field because `language_popup` places the window later, just below the
            // chip's left edge.
            languages_at = ImVec2(ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().y + 4);
        }
        if (ImGui::IsItemHovered()) ui::hover_text(t.t("ocr.languages"));
        drawn();
    }
    if (fit.more) {
        next();
        if (widgets::sized_tool_button("###ocr_more", ui::utf8(0xE1FE), t.t("doc_screens.more"), kTool, 18.0f, false))
            ImGui::OpenPopup(kMoreMenu);
        drawn();
    }
    toolbar_extent.left_end = end;
    if (closed) guard(OcrAction::close(), ctx);
}

// Used for measuring in `toolbar` and for drawing in `document_controls`; a change made in only
// one of them would break the fit.
std::string OcrScreen::chip_label(const I18n& t) const {
    return ui::icon_caption(0xE288, chip_text(t)) + "  " + ui::utf8(0xE136);
}

// What the left group could not show, as a menu under its "more" button.
void OcrScreen::more_menu(AppCtx& ctx, const ui::BarFit& fit) {
    if (!ImGui::BeginPopup(kMoreMenu)) return;
    const I18n& t = ctx.i18n;
    const ImVec2 below = ImGui::GetWindowPos();
    // The catalogue key serves as the identifier, so rows stay distinct even if two translations
    // read the same. It is passed as a begin and end pointer because a string view need not be
    // null-terminated.
    auto item = [&](char32_t icon, std::string_view key, bool selected) {
        ImGui::PushID(key.data(), key.data() + key.size());
        const bool clicked = ImGui::Selectable(ui::icon_caption(icon, t.t(key)).c_str(), selected);
        ImGui::PopID();
        return clicked;
    };
    std::optional<OcrAction> action;
    bool languages = false;
    if (!fit.shown[kPreviewItem] && item(0xEAB6, "ocr.toggle_preview", show_preview)) show_preview = !show_preview;
    if (!fit.shown[kOpenItem] && item(0xE256, "ocr.open", false)) action = OcrAction::browse();
    if (!fit.shown[kCloseItem] && item(0xE4F6, "ocr.close", false)) action = OcrAction::close();
    if (!fit.shown[kChipItem] && item(0xE288, "ocr.languages", false)) languages = true;
    // When the window grows while the menu is open, all items may fit again; the menu would then
    // be empty, so it closes itself.
    if (!fit.more) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    if (languages) {
        // Has to come after `EndPopup`: ImGui derives popup identifiers from the current window,
        // so a request made inside the menu would not match the `BeginPopup` in `language_popup`.
        ImGui::OpenPopup(kLanguagesPopup);
        // The chip is not drawn in this case and has no rectangle to open under, so the window's
        // top-left corner is used.
        languages_at = below;
    }
    if (action) guard(*action, ctx);
}

// The language step of a new run, opened from the chip or from the "more" menu.
void OcrScreen::language_popup(AppCtx& ctx) {
    bool start = false;
    // Applies only when the popup appears, so a later change of `languages_at` does not move one
    // that is already open.
    ImGui::SetNextWindowPos(languages_at, ImGuiCond_Appearing);
    if (ImGui::BeginPopup(kLanguagesPopup)) {
        ImGui::BeginGroup();
        // An empty item that keeps the popup 380 wide, matching the wrap width below, however
        // short the step's texts are.
        ImGui::Dummy(ImVec2(380, 0));
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 380);
        start = language_step.ui(ctx, ctx.i18n.t("ocr.rerun"));
        ImGui::PopTextWrapPos();
        ImGui::EndGroup();
        if (start) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
    // Started only after the popup has been closed and ended; `true` asks for all pages.
    if (start) start_recognition(ctx, true);
}

namespace {

struct ActionLabels {
    std::string copy, save, script, translate, editor;
};

// In a narrow row the captions shrink to their icons, except the editor button, which keeps its
// text. The ids do not depend on `wide`, so a button keeps its identity when the row changes form.
ActionLabels action_labels(const I18n& t, bool wide) {
    auto caption = [&](char32_t icon, std::string_view key, std::string_view id, bool always_text) {
        const std::string shown = (wide || always_text) ? ui::icon_caption(icon, t.t(key)) : ui::utf8(icon);
        return ui::label_id(shown, id);
    };
    return {caption(0xE1CA, "ocr.copy_all", "ocr_copy_all", false),
            ui::label_id(((wide ? ui::icon_caption(0xE20C, t.t("ocr.save")) : ui::utf8(0xE20C)) + "  " + ui::utf8(0xE136)),
                         "ocr_save"),
            caption(0xE6EE, "ocr.transliterate", "ocr_transliterate", false),
            caption(0xE4A2, "ocr.translate", "ocr_translate", false),
            caption(0xEB1E, "ocr.open_in_editor", "ocr_open_in_editor", true)};
}

}  // namespace

float OcrScreen::output_actions_width(AppCtx& ctx, bool wide) const {
    const ActionLabels l = action_labels(ctx.i18n, wide);
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    // Five buttons have four gaps between them.
    float width = button_width(l.copy) + button_width(l.save) + button_width(l.script) + button_width(l.translate) +
                  button_width(l.editor) + 4 * spacing;
    // The condition must stay the exact opposite of `idle` in `output_actions`, which draws the
    // spinner. With a spacing of 4 it adds 18 + 4 = 22 points.
    if (save_job || transliterate_job || draft_job) width += kSpinnerSide + spacing;
    return width;
}

void OcrScreen::output_actions(AppCtx& ctx, bool wide) {
    const I18n& t = ctx.i18n;
    const bool has_text = document.has_text();
    // One job at a time: while a save, a conversion or a draft is running, the save, alphabet and
    // editor buttons are disabled. Copy and translate need only text.
    const bool idle = !save_job && !transliterate_job && !draft_job;
    const ActionLabels labels = action_labels(t, wide);
    const std::string& copy = labels.copy;
    const std::string& save_label = labels.save;
    const std::string& script = labels.script;
    const std::string& translate = labels.translate;
    const std::string& editor = labels.editor;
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
        // Centres the 18 point spinner by moving it (34 − 18) / 2 = 8 down, after which the row's
        // own height is restored for what follows.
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
        // PDF is offered only when every page has a source: with two of three pages done it stays
        // disabled. The check for no pages is needed because 0 == 0 would otherwise pass.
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
            // The index keeps the entries' identifiers apart even if two direction labels read the
            // same.
            ImGui::PushID(n++);
            if (ImGui::MenuItem(widgets::direction_label(t, c).c_str())) conversion = c;
            ImGui::PopID();
        }
        ImGui::Separator();
        // Undo sits in this menu and depends on `can_undo` alone, whatever conversions are listed.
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
    // Must match the three colours pushed above, or the accent would leak into later widgets.
    ImGui::PopStyleColor(3);
    if (has_text && idle && ImGui::IsItemHovered()) ui::hover_text(t.t("ocr.open_in_editor_hint"));

    // The menu choices and the editor click are carried out once the whole row is drawn, so
    // starting a job does not change `document` or the job fields halfway through it.
    if (chosen) save(ctx, *chosen);
    if (conversion) transliterate(ctx, *conversion);
    if (undo) document.undo();
    if (to_editor) open_in_editor(ctx);
}

std::vector<translate::Transliteration> script_choices(const std::vector<std::string>& codes) {
    std::vector<translate::Transliteration> all = widgets::transliteration_choices(codes);
    // With no codes there is nothing to filter by, and every conversion is returned.
    if (codes.empty()) return all;
    // Only the conversions whose source script the chosen languages name.
    std::vector<translate::Transliteration> out;
    for (const translate::Transliteration& c : all) {
        const bool uzbek = c.language == translate::ScriptLanguage::Uzbek;
        const bool latin = c.from == translate::Script::Latin;
        // Maps a conversion's language and source script to the one code that must be present.
        // Given "uzb" and "kaa_cyrl", the Uzbek conversion from Latin and the other language's
        // conversion from its non-Latin script remain. The comparison is exact, including the
        // capital in "kaa_Latn", and the order of `all` is kept.
        const std::string_view code = uzbek ? (latin ? "uzb" : "uzb_cyrl") : (latin ? "kaa_Latn" : "kaa_cyrl");
        if (std::find(codes.begin(), codes.end(), code) != codes.end()) out.push_back(c);
    }
    return out;
}

}  // namespace ovisto::desktop::screens::ocr
