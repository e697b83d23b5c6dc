// The format bar: inserting text boxes, pictures and shapes, the size, bold and colour of
// text, and deleting the selected item. It only writes the frame's command.
#include <algorithm>
#include <cfloat>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/editor/slide/chrome.hpp"
#include "app/editor/slide/slide_editor.hpp"
#include "app/context/context.hpp"
#include "app/state/theme.hpp"
#include "app/ui/controls.hpp"
#include "app/ui/fonts.hpp"
#include "app/widgets/basic.hpp"

namespace ovisto::desktop::slide_editor {

namespace {

// Icon buttons use both sides; buttons with a text label take only the height and pass width 0,
// which lets ImGui fit the label.
const ImVec2 kTool{34, 34};

// The key serves twice: it is looked up for the translated name and is also the menu row's ImGui
// id, so it must be unique in the table.
struct ShapeEntry {
    pres::edit::Geometry geometry;
    char32_t glyph;
    const char* key;
};
constexpr ShapeEntry kShapes[] = {
    {pres::edit::Geometry::Rect, 0xE3F0, "slides_editor.shape_rectangle"},
    {pres::edit::Geometry::RoundRect, 0xE45E, "slides_editor.shape_rounded"},
    {pres::edit::Geometry::Ellipse, 0xE18A, "slides_editor.shape_ellipse"},
    {pres::edit::Geometry::RightArrow, 0xE06C, "slides_editor.shape_arrow"},
};

std::string caption(char32_t glyph, std::string_view text) { return ui::utf8(glyph) + "  " + std::string(text); }

// Drawing on the draw list does not move the layout, so the Dummy reserves the 9 by 24 space and
// the line runs down its middle, 4.5 from the left.
void separator() {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(9, 24));
    ImGui::GetWindowDrawList()->AddLine(ImVec2(at.x + 4.5f, at.y), ImVec2(at.x + 4.5f, at.y + 24),
                                        ui::to_u32(theme::current().border));
}

// The last item's rectangle, as the editor keeps its buttons' places.
std::array<float, 4> item_rect() {
    // ImGui only remembers the latest item, so call this straight after the button it is meant
    // for, before another item is submitted.
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    return {a.x, a.y, b.x, b.y};
}

std::string shortest(float v) {
    std::string s = fmt::format("{}", v);
    return s;
}

}  // namespace

// Leaves the command as it came in when nothing is clicked; a control that acts overwrites
// whatever was there. The style var and the disabled scopes are pushed and popped here, so an
// early return would unbalance ImGui's stacks.
void SlideEditor::format_bar(AppCtx& ctx, const FormatState& state, std::optional<Command>& command) {
    const I18n& t = ctx.i18n;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(2, 2));
    // A deck that is only shown takes no edit: nothing here could act.
    const bool view_only = deck && deck->view_only();
    // Spans the whole bar. Disabled scopes nest, and an inner BeginDisabled(false) does not lift
    // an outer true, so the conditions further down can only restrict more.
    ImGui::BeginDisabled(view_only);
    const std::string insert = chrome::label_id(caption(0xED4A, t.t("slides_editor.insert")), "insert");
    if (ImGui::Button(insert.c_str(), ImVec2(0, kTool.y))) ImGui::OpenPopup("insert_menu");
    if (ImGui::BeginPopup("insert_menu")) {
        if (ImGui::Selectable(chrome::label_id(caption(0xE48A, t.t("slides_editor.insert_text_box")), "text_box").c_str()))
            command = Command::of(Command::Kind::InsertTextBox);
        if (ImGui::Selectable(chrome::label_id(caption(0xE2CA, t.t("slides_editor.insert_image")), "image").c_str()))
            command = Command::of(Command::Kind::InsertImage);
        ImGui::Spacing();
        ImGui::Separator();
        ImGui::Spacing();
        chrome::weak(t.t("slides_editor.shapes"));
        for (const ShapeEntry& e : kShapes)
            if (ImGui::Selectable(chrome::label_id(caption(e.glyph, t.t(e.key)), e.key).c_str()))
                command = Command::insert_shape(e.geometry);
        ImGui::EndPopup();
    }
    ImGui::SameLine();
    separator();
    ImGui::SameLine();

    // Everything from the size field to the scope label needs a target. The controls are greyed
    // out without one instead of being hidden, so the bar keeps its shape.
    const bool has_target = state.target.has_value();
    ImGui::BeginDisabled(!has_target);
    if (has_target) {
        // The style's own size wins; without a style, or with one that sets no size, the field
        // starts from the default size.
        float value = state.style && state.style->size ? *state.style->size : state.default_size;
        const float before = value;
        ImGui::SetNextItemWidth(72);
        // The translated suffix becomes part of a printf format, so a literal percent sign in it
        // has to be written twice.
        const std::string format = "%g " + std::string(t.t("slides_editor.points_suffix"));
        // Dragging adds 0.25 per pixel, so 8 pixels change the size by 2 points. AlwaysClamp holds
        // typed values to the 1 to 400 range as well.
        if (ui::outlined([&] {
                return ImGui::DragFloat("###font_size", &value, 0.25f, 1.0f, 400.0f, format.c_str(),
                                        ImGuiSliderFlags_AlwaysClamp);
            })) {
            value = std::clamp(value, 1.0f, 400.0f);
            // Compared after clamping, so an edit that ends on the same size, such as dragging
            // further up at 400, sends no command.
            if (value != before) {
                pres::RunFormat f;
                f.size = value;
                command = Command::formatting(f);
            }
        }
        if (ImGui::IsItemHovered()) chrome::hover(t.t("slides_editor.font_size"));
    } else {
        chrome::weak(t.t("slides_editor.font_size"));
    }
    ImGui::SameLine();
    if (ImGui::Button((ui::utf8(0xE136) + "###size_presets").c_str(), ImVec2(0, kTool.y))) ImGui::OpenPopup("size_presets");
    if (ImGui::BeginPopup("size_presets")) {
        for (float v : format_bar::kPresets)
            if (ImGui::Selectable(shortest(v).c_str())) {
                pres::RunFormat f;
                f.size = v;
                command = Command::formatting(f);
            }
        ImGui::EndPopup();
    }
    ImGui::SameLine();
    // No style and a style that leaves bold unset both show the button as not pressed.
    const bool bold = state.style && state.style->bold.value_or(false);
    if (widgets::sized_tool_button("###bold", ui::utf8(0xE5BE), t.t("slides_editor.bold"), kTool, 18, bold))
        command = Command::formatting(format_bar::bold_format(state.style));
    tool_rects["slides_editor.bold"] = item_rect();
    ImGui::SameLine();
    if (ImGui::Button((ui::utf8(0xE6EE) + "###color").c_str(), ImVec2(0, kTool.y))) ImGui::OpenPopup("color_menu");
    {
        // The rectangle is that of the colour button just submitted. A strip along its bottom
        // edge, inset by 6 on both sides, shows the current text colour, or the default text
        // colour when the style sets none.
        const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
        if (ImGui::IsItemHovered()) chrome::hover(t.t("slides_editor.color"));
        const ImU32 fill = state.style && state.style->color ? art::to_u32(*state.style->color) : art::kText;
        ImDrawList* d = ImGui::GetWindowDrawList();
        d->AddRectFilled(ImVec2(a.x + 6, b.y - 4), ImVec2(b.x - 6, b.y), fill);
        d->AddRect(ImVec2(a.x + 6.5f, b.y - 3.5f), ImVec2(b.x - 6.5f, b.y - 0.5f), ui::to_u32(theme::current().border));
    }
    if (ImGui::BeginPopup("color_menu")) {
        chrome::weak(t.t("slides_editor.color"));
        ImGui::PushID(int(ImHashStr("swatches", 0, id)));
        const auto swatches = state.palette.swatches();
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, 4));
        for (std::size_t i = 0; i < swatches.size(); ++i) {
            // All swatches share the label "swatch", so the index on the id stack is what tells
            // them apart.
            ImGui::PushID(int(i));
            // Makes rows of four: indexes 0 and 4 start a new line, while 1 to 3 and 5 to 7 stay
            // beside the one before.
            if (i % 4 != 0) ImGui::SameLine();
            // Read before the button is submitted, because the button moves the cursor. The button
            // itself is invisible, so the colour and border are painted at this place afterwards.
            const ImVec2 a = ImGui::GetCursorScreenPos();
            if (ImGui::InvisibleButton("swatch", ImVec2(22, 22))) {
                // The first half of the pair goes into the command, while the second half is the
                // colour painted on screen.
                command = Command::formatting(format_bar::swatch_format(swatches[i].first));
                // Unlike a Selectable, a button does not close its popup, so this is done by hand
                // here and for Apply.
                ImGui::CloseCurrentPopup();
            }
            ImDrawList* d = ImGui::GetWindowDrawList();
            d->AddRectFilled(a, ImVec2(a.x + 22, a.y + 22), art::to_u32(swatches[i].second), 4);
            d->AddRect(ImVec2(a.x + 0.5f, a.y + 0.5f), ImVec2(a.x + 21.5f, a.y + 21.5f), ui::to_u32(theme::current().border), 4);
            ImGui::PopID();
        }
        ImGui::PopStyleVar();
        ImGui::PopID();
        ImGui::Spacing();
        ImGui::Separator();
        ImGui::Spacing();
        ImGui::SetNextItemWidth(84);
        chrome::input_string("###color_hex", std::string(t.t("slides_editor.color_hex")).c_str(), color_code);
        ImGui::SameLine();
        // Parsed again each frame from the text as typed. While it gives no format, Apply stays
        // disabled, and the extra check on hex guards the dereference.
        const std::optional<pres::RunFormat> hex = format_bar::hex_format(color_code);
        ImGui::BeginDisabled(!hex);
        if (ImGui::Button(chrome::label_id(t.t("slides_editor.apply"), "apply").c_str()) && hex) {
            command = Command::formatting(*hex);
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndDisabled();
        ImGui::EndPopup();
    }
    ImGui::SameLine();
    // Tells the user what a format will act on: the selected text needs both an open edit and a
    // selection, otherwise it is the whole shape.
    chrome::weak(editing && text_selection ? t.t("slides_editor.scope_selection") : t.t("slides_editor.scope_shape"));
    ImGui::EndDisabled();
    ImGui::SameLine();
    separator();
    ImGui::SameLine();
    // Sits outside the target scope on purpose of its condition: deleting needs a selected item,
    // not a text target.
    ImGui::BeginDisabled(!selected);
    if (widgets::sized_tool_button("###delete_shape", ui::utf8(0xE4A8), t.t("slides_editor.delete_shape"), kTool, 18,
                                   false))
        command = Command::of(Command::Kind::DeleteItem);
    tool_rects["slides_editor.delete_shape"] = item_rect();
    // The first call ends the delete button's scope, the second the view-only scope opened at the
    // top.
    ImGui::EndDisabled();
    ImGui::EndDisabled();
    ImGui::PopStyleVar();
}

}  // namespace ovisto::desktop::slide_editor
