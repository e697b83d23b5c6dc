/*
 * Draws the find and replace row each frame and turns its input into calls on the `EditorBody`,
 * which does the searching, stepping and replacing. The bar itself keeps the query, the
 * replacement, the option switches and the counter text. A frame runs left to right: search, query
 * field, counter, step and option buttons, replace group, close button. Results are read early in
 * the frame, so a click further right shows in the counter on the next one.
 */
#include "app/editor/find_bar.hpp"

#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/state/i18n.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/host.hpp"
#include "app/ui/widgets.hpp"
#include "app/widgets/basic.hpp"
#include "core/document/edit_find.hpp"

namespace ovisto::desktop::editor::find {

namespace {

const ImVec2 kTool{34, 34};
constexpr float kGlyph = 18;
constexpr float kFieldWidth = 200;

// Continues the current row, so something must already be drawn on it. Returns true only in the
// frame of the click.
bool tool(const char* id, char32_t icon, std::string_view tooltip, bool active, bool enabled = true) {
    ImGui::SameLine();
    if (!enabled) ImGui::BeginDisabled();
    const bool clicked = widgets::sized_tool_button(id, ui::utf8(icon), tooltip, kTool, kGlyph, active);
    if (!enabled) ImGui::EndDisabled();
    return clicked;
}

}  // namespace

void FindBar::show_find() {
    open = true;
    focus_query = true;
}

void FindBar::show_replace_row() {
    show_find();
    show_replace = true;
}

// The query and the switches stay, so reopening the bar starts from the last search.
void FindBar::close(EditorBody& body) {
    open = false;
    body.clear_search();
}

// Returns a value only in the frame where Replace all was clicked; a single replacement leaves it
// empty.
std::optional<std::size_t> FindBar::ui(const i18n::I18n& i18n, EditorBody& body) {
    std::optional<std::size_t> replaced;
    ImGui::PushID("find_bar");
    auto [current, total] = body.search(query, options());

    // The query field: typing searches at once, Enter steps forward (Shift+Enter back) and
    // keeps the focus so the user can go on typing.
    ImGui::AlignTextToFramePadding();
    // One-shot: the request applies to the next widget, and left set it would pull the focus back
    // to the field every frame.
    if (focus_query) {
        ImGui::SetKeyboardFocusHere();
        focus_query = false;
    }
    ImGui::SetNextItemWidth(kFieldWidth);
    // With `EnterReturnsTrue` the field reports Enter and not edits, so typing is detected by
    // comparing with this copy.
    const std::string before = query;
    const std::string hint(i18n.t("editor.find"));
    const bool enter = ui::input_string("##query", hint.c_str(), query, ImGuiInputTextFlags_EnterReturnsTrue);
    if (query != before) {
        std::tie(current, total) = body.search(query, options());
        if (total > 0) body.reveal_current();
    }
    if (enter) {
        // Stepping moves the current match, so the search is read again for the counter below.
        body.step_search(!ImGui::GetIO().KeyShift);
        std::tie(current, total) = body.search(query, options());
        // -1 means the widget just drawn, so this must come before the next one.
        ImGui::SetKeyboardFocusHere(-1);
    }

    ImGui::SameLine();
    // An empty query shows nothing rather than "no matches". `current` counts from 0: 0 of 12 is
    // passed on as "1" and "12".
    if (query.empty())
        counter.clear();
    else if (total > 0)
        counter = i18n.tf("viewer.match_of",
                          {{"current", std::to_string(current + 1)}, {"total", std::to_string(total)}});
    else
        counter = std::string(i18n.t("viewer.no_matches"));
    ui::text(counter);

    if (tool("###find_prev", 0xE13C, i18n.t("viewer.search_prev"), false, total > 0)) body.step_search(false);
    if (tool("###find_next", 0xE136, i18n.t("viewer.search_next"), false, total > 0)) body.step_search(true);
    if (tool("###find_case", 0xE6EE, i18n.t("editor.match_case"), match_case)) match_case = !match_case;
    if (tool("###find_word", 0xE48A, i18n.t("editor.whole_word"), whole_word)) whole_word = !whole_word;
    if (tool("###find_regex", 0xE0AA, i18n.t("editor.regex"), regex)) regex = !regex;

    // Runs after the switches, so turning regex on with a bad pattern shows the message in the
    // same frame.
    pattern_invalid = regex && !document::edit::is_valid_pattern(query, {match_case, whole_word, regex});
    if (pattern_invalid) {
        ImGui::SameLine();
        ui::text(i18n.t("editor.regex_invalid"));
    }

    if (!body.read_only()) {
        if (tool("###find_replace_toggle", 0xE83C, i18n.t("editor.replace"), show_replace))
            show_replace = !show_replace;
        if (show_replace) {
            // The replace group goes under the find row when the row has no room left for it
            // and the close button.
            const ImGuiStyle& style = ImGui::GetStyle();
            auto button_width = [&](std::string_view key) {
                return ImGui::CalcTextSize(std::string(i18n.t(key)).c_str()).x + 2 * style.FramePadding.x;
            };
            // 13 is the separator's 1 px and the 6 px gap on either side of it; the two item
            // spacings stand before the two buttons.
            const float group = 13.0f + kFieldWidth + 2 * style.ItemSpacing.x + button_width("editor.replace") +
                                button_width("editor.replace_all");
            const float limit = ImGui::GetWindowContentRegionMax().x - kTool.x - style.ItemSpacing.x;
            ImGui::SameLine(0, 6);
            if (ImGui::GetCursorPosX() + group <= limit) {
                ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
                ImGui::SameLine(0, 6);
            } else {
                ImGui::NewLine();
            }
            ImGui::SetNextItemWidth(kFieldWidth);
            const std::string with_hint(i18n.t("editor.replace_with"));
            ui::input_string("##replacement", with_hint.c_str(), replacement);
            ImGui::SameLine();
            // `total` must not change before the matching `EndDisabled`, or the pair becomes
            // unbalanced.
            if (total == 0) ImGui::BeginDisabled();
            if (ImGui::Button(ui::label_id(i18n.t("editor.replace"), "find_replace_one").c_str()))
                body.replace_current(replacement);
            ImGui::SameLine();
            if (ImGui::Button(ui::label_id(i18n.t("editor.replace_all"), "find_replace_all").c_str()))
                replaced = body.replace_all(replacement);
            if (total == 0) ImGui::EndDisabled();
        }
    }

    // The close button at the row's right end.
    const float right = ImGui::GetWindowContentRegionMax().x - kTool.x;
    ImGui::SameLine();
    // Only ever moves right: on an overfull row the button follows the last item instead of
    // covering it.
    if (ImGui::GetCursorPosX() < right) ImGui::SetCursorPosX(right);
    const bool close_clicked =
        widgets::sized_tool_button("###find_close", ui::utf8(0xE4F6), i18n.t("viewer.search_close"), kTool, kGlyph,
                                   false);
    // Escape closes as the close button does, unless a dialog is in front.
    const bool escape = ImGui::GetTopMostPopupModal() == nullptr && ui::consume_key(ImGuiKey_Escape);
    if (close_clicked || escape) close(body);
    ImGui::PopID();
    return replaced;
}

}  // namespace ovisto::desktop::editor::find
