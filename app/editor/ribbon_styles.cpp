/*
 * Draws the choice of paragraph roles and turns a click into a queued action, leaving the document
 * itself untouched. styles takes the kind and level of the caret's paragraph and walks
 * kGalleryRoles, inside a popup under a button when the bar is compact, otherwise in two rows. For
 * each entry tile_selected decides the highlight, style_tile draws the tile and reports the click,
 * and push_role appends the command to bar.actions. role_label supplies the text of both the tiles
 * and the compact button, so the two read alike.
 */
#include "app/editor/ribbon_styles.hpp"

#include <algorithm>
#include <cfloat>

#include <imgui_internal.h>

#include "app/editor/ribbon_bar.hpp"
#include "app/editor/ribbon_pickers.hpp"
#include "app/state/theme.hpp"
#include "app/ui/controls.hpp"
#include "app/ui/fonts.hpp"
#include "core/document/metrics.hpp"

namespace ovisto::desktop::editor::ribbon {

using Kind = document::Role::Tag;

std::string role_label(const I18n& i18n, Kind kind, std::uint8_t level) {
    switch (kind) {
        case Kind::Body:
            return std::string(i18n.t("editor.normal"));
        case Kind::Title:
            return std::string(i18n.t("editor.style_title"));
        case Kind::Heading:
            return i18n.tf("editor.heading", {{"level", std::to_string(level)}});
        case Kind::Quote:
            return std::string(i18n.t("editor.style_quote"));
        case Kind::Code:
            return std::string(i18n.t("editor.style_code"));
    }
    // Reached only by a value outside the cases above, which then reads as normal text. With no
    // default case, a compiler can warn when a new kind lacks a label.
    return std::string(i18n.t("editor.normal"));
}

float preview_size(Kind kind, std::uint8_t level) {
    // Sizes are squeezed to 0.3 of their distance from 11, so headings still differ but fit a 30
    // px tile. A role size of 20 gives 9 * 0.3 + 12.5 = 15.2; 26 gives 17 and is cut to 16; 11 or
    // less gives 12.5.
    return std::clamp((document::metrics::role_size(kind, level) - 11.0f) * 0.3f + 12.5f, 12.5f, 16.0f);
}

bool tile_selected(GalleryRole tile, Kind kind, std::uint8_t level) {
    return tile.kind == kind && (kind != Kind::Heading || tile.level == level);
}

bool style_tile(const I18n& i18n, Kind kind, std::uint8_t level, bool selected) {
    // The id stays distinct per kind and level as long as the level is below 16.
    ImGui::PushID(static_cast<int>(kind) * 16 + level);
    const bool clicked = ImGui::InvisibleButton("tile", ImVec2(kTileWidth, kTileHeight));
    const bool hovered = ImGui::IsItemHovered();
    ImGui::PopID();
    // The tile is painted by hand with explicit colours, so ImGui's own dimming does not reach it.
    // The disabled state is read here to pick the weak text and drop the hover fill.
    const bool enabled = (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) == 0;
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    const theme::Palette& palette = theme::current();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    if (selected) {
        draw->AddRectFilled(min, max, ui::to_u32(selected_fill()), 6.0f);
        draw->AddRect(min, max, ui::to_u32(accent()), 6.0f, 0, 1.0f);
    } else {
        if (hovered && enabled) draw->AddRectFilled(min, max, ui::to_u32(palette.hovered_fill), 6.0f);
        draw->AddRect(min, max, ui::to_u32(palette.border), 6.0f);
    }

    const float size = preview_size(kind, level);
    const ui::Family family = kind == Kind::Title || kind == Kind::Heading ? ui::Family::Strong
                              : kind == Kind::Code                         ? ui::Family::Monospace
                                                                           : ui::Family::Proportional;
    ImFont* font = ui::font(family, size);
    // The label is cut with the same font and size it is drawn with below; measuring with others
    // could let it run past the tile's edge.
    const std::string text = fit_one_line(font, size, role_label(i18n, kind, level), kTileTextWidth);
    const float top = min.y + (kTileHeight - size) * 0.5f;
    // Taken after the fill and border and before the text, so the slant below moves the label's
    // glyphs and leaves the frame straight.
    const int first = draw->VtxBuffer.Size;
    draw->AddText(font, size, ImVec2(min.x + 6.0f, top), ui::to_u32(enabled ? palette.text : palette.weak_text),
                  text.c_str());
    // Must follow AddText, since it works on vertices already added. The baseline is taken as 0.8
    // of the text size below its top: 10 px down for 12.5 px text.
    if (kind == Kind::Quote) slant_since(draw, first, top + size * 0.8f);
    return clicked && enabled;
}

namespace {

void push_role(Bar& bar, GalleryRole role) {
    document::Role target{role.kind, role.level};
    bar.actions.push_back(RibbonAction::of(rich::Command::set_role(target)));
}

}  // namespace

void styles(Bar& bar, Kind kind, std::uint8_t level) {
    ImGui::PushID("styles");
    if (bar.compact) {
        const std::string label = role_label(bar.i18n, kind, level);
        const bool clicked = ImGui::InvisibleButton("button", ImVec2(112.0f, 30.0f));
        const bool hovered = ImGui::IsItemHovered();
        const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
        const ImGuiStyle& style = ImGui::GetStyle();
        ImDrawList* draw = ImGui::GetWindowDrawList();
        draw->AddRectFilled(min, max,
                            ImGui::GetColorU32(ImGui::IsItemActive() ? ImGuiCol_ButtonActive
                                               : hovered             ? ImGuiCol_ButtonHovered
                                                                     : ImGuiCol_Button),
                            style.FrameRounding);
        // A drop-down list: outlined as the toolkit's are.
        draw->AddRect(min, max, ui::to_u32(ui::control_stroke()), style.FrameRounding);
        const std::string caret = ui::utf8(0xE136);
        const float font_size = ImGui::GetFontSize();
        const ImVec2 caret_size = ImGui::CalcTextSize(caret.c_str());
        const float caret_x = max.x - style.FramePadding.x - caret_size.x;
        draw->AddText(ImVec2(caret_x, min.y + (30.0f - caret_size.y) * 0.5f), ImGui::GetColorU32(ImGuiCol_Text),
                      caret.c_str());
        // The label ends 4 px before the caret, so a long role name gets an ellipsis instead of
        // running under it.
        const float right = caret_x - 4.0f;
        ImGui::RenderTextEllipsis(draw, ImVec2(min.x + style.FramePadding.x, min.y + (30.0f - font_size) * 0.5f),
                                  ImVec2(right, max.y), right, right, label.data(), label.data() + label.size(),
                                  nullptr);
        // OpenPopup and BeginPopup must run under the same id stack, here inside "styles", or the
        // popup would not be found.
        if (clicked) ImGui::OpenPopup("gallery");
        // The last item is still the invisible button, because draw list calls add no items. An
        // item placed between them would move the popup.
        below_last_item();
        if (ImGui::BeginPopup("gallery")) {
            for (const GalleryRole& role : kGalleryRoles) {
                if (style_tile(bar.i18n, role.kind, role.level, tile_selected(role, kind, level))) {
                    push_role(bar, role);
                    ImGui::CloseCurrentPopup();
                }
            }
            ImGui::EndPopup();
        }
    } else {
        // The starts 0 and 4 give the ranges 0..3 and 4..6, so the second row takes whatever
        // follows the first four roles.
        for (std::size_t first : {std::size_t{0}, kGalleryFirstRow}) {
            const std::size_t last = first == 0 ? kGalleryFirstRow : kGalleryRoles.size();
            row([&](Row& r) {
                for (std::size_t i = first; i < last; ++i) {
                    const GalleryRole& role = kGalleryRoles[i];
                    r.next(kTileHeight);
                    if (style_tile(bar.i18n, role.kind, role.level, tile_selected(role, kind, level))) {
                        push_role(bar, role);
                        // Closes the popup around the gallery, when there is one.
                        ImGui::CloseCurrentPopup();
                    }
                }
            });
        }
    }
    ImGui::PopID();
}

}  // namespace ovisto::desktop::editor::ribbon
