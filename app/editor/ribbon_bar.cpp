/*
 * Draws the ribbon as a strip of tabs over a body of groups, and returns the actions clicked in
 * the frame. Ribbon::tabs has to run before Ribbon::body: it settles which tab is shown and clears
 * `places`, which the body's buttons then fill further. The body takes its groups from tab_groups
 * and hands each to Flow::group, which sets them side by side or wraps them onto a new row. Flow
 * works from sizes measured in the frame before and kept in the window's ImGui storage, so a new
 * group settles one frame late.
 */
#include "app/editor/ribbon_bar.hpp"

#include <algorithm>
#include <cfloat>

#include <imgui_internal.h>

#include "app/state/theme.hpp"
#include "app/ui/fonts.hpp"

namespace ovisto::desktop::editor::ribbon {

// --- state

std::string_view tab_key(RibbonTab tab) {
    switch (tab) {
        case RibbonTab::Home:
            return "editor.tab_home";
        case RibbonTab::Insert:
            return "editor.tab_insert";
        case RibbonTab::Layout:
            return "editor.tab_layout";
        case RibbonTab::Review:
            return "editor.tab_review";
        case RibbonTab::View:
            return "editor.tab_view";
        case RibbonTab::Table:
            return "editor.tab_table";
    }
    return "editor.tab_home";
}

std::vector<RibbonTab> visible_tabs(bool in_table) {
    std::vector<RibbonTab> tabs{RibbonTab::Home, RibbonTab::Insert, RibbonTab::Layout, RibbonTab::Review,
                                RibbonTab::View};
    if (in_table) tabs.push_back(RibbonTab::Table);
    return tabs;
}

void Ribbon::tabs(const I18n& i18n, bool in_table) {
    // Once `in_table` is false the Table tab is no longer in the strip; without this fallback the
    // body would go on showing its groups with no tab lit.
    if (!in_table && tab == RibbonTab::Table) tab = RibbonTab::Home;
    // The strip starts each frame's places; the body adds its buttons after it.
    places.clear();
    const ImVec4 accent_colour = ui::to_vec4(accent());
    ImGui::PushID("ribbon-tabs");
    bool first = true;
    for (RibbonTab each : visible_tabs(in_table)) {
        if (!first) ImGui::SameLine();
        first = false;
        const bool active = each == tab;
        // ImGui takes the id from the part starting at ###, so a tab keeps its identity when its
        // translated text changes.
        const std::string label = std::string(i18n.t(tab_key(each))) + "###" + std::string(tab_key(each));
        ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
        const bool coloured = active || each == RibbonTab::Table;
        if (coloured) ImGui::PushStyleColor(ImGuiCol_Text, accent_colour);
        bool clicked = false;
        {
            // The optional creates the bold font scope for the active tab alone, and the braces
            // end it right after the button.
            std::optional<ui::FontScope> strong;
            if (active) strong.emplace(ui::Family::Strong, ImGui::GetFontSize());
            clicked = ImGui::Button(label.c_str(), ImVec2(0, 26));
        }
        if (coloured) ImGui::PopStyleColor();
        ImGui::PopStyleColor();
        places[std::string(tab_key(each))] = {ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y,
                                              ImGui::GetItemRectMax().x, ImGui::GetItemRectMax().y};
        if (active) {
            const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
            ImGui::GetWindowDrawList()->AddLine(ImVec2(min.x + 6, max.y - 1), ImVec2(max.x - 6, max.y - 1),
                                                ui::to_u32(accent()), 2.0f);
        }
        // Takes effect at once: the tabs still to be drawn compare with the new choice, and a body
        // drawn afterwards already shows the new tab.
        if (clicked) tab = each;
    }
    ImGui::PopID();
}

// The flag is `needs_editable`: body disables such a group while the editor is not editable, so
// the clipboard, Review and View groups stay usable then. Some keys occur under two tabs, which is
// why group_content is given the tab as well as the key.
std::vector<GroupSpec> tab_groups(RibbonTab tab) {
    switch (tab) {
        case RibbonTab::Home:
            return {{"editor.group_clipboard", false},
                    {"editor.group_font", true},
                    {"editor.group_paragraph", true},
                    {"editor.group_styles", true}};
        case RibbonTab::Insert:
            return {{"editor.group_tables", true},        {"editor.group_illustrations", true},
                    {"editor.group_links", true},         {"editor.group_pages", true},
                    {"editor.group_header_footer", true}, {"editor.group_symbols", true},
                    {"editor.group_references", true}};
        case RibbonTab::Layout:
            return {{"editor.group_page_setup", true},
                    {"editor.group_header_footer", true},
                    {"editor.group_paragraph", true}};
        case RibbonTab::Review:
            return {{"editor.group_proofing", false},
                    {"editor.group_find", false},
                    {"editor.group_comments", false}};
        case RibbonTab::View:
            return {
                {"editor.group_views", false}, {"editor.group_zoom", false}, {"editor.group_show", false}};
        case RibbonTab::Table:
            return {{"editor.group_rows_columns", true}, {"editor.group_merge", true}};
    }
    return {};
}

std::vector<RibbonAction> Ribbon::body(const I18n& i18n, rich::RichEditor& editor, const SpellView& spell) {
    const bool compact = is_compact(ImGui::GetContentRegionAvail().x);
    const float height = body_height(compact);
    Bar bar{{}, i18n, compact, &places};
    Flow flow;
    flow.compact = compact;

    ImGui::PushID("ribbon-body");
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, 6));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8, 3));
    const ImVec2 top = ImGui::GetCursorScreenPos();
    ImGui::BeginGroup();
    GroupContext context{*this, bar, editor, spell};
    // Copied because the context hands the ribbon itself to the groups: the group list and the
    // contents stay on one tab for the whole pass, even if `tab` changes meanwhile.
    const RibbonTab shown = tab;
    for (const GroupSpec& spec : tab_groups(shown)) {
        const bool disabled = spec.needs_editable && !editor.editable;
        if (disabled) ImGui::BeginDisabled();
        flow.group(i18n.t(spec.key), [&] { group_content(shown, spec.key, context); });
        if (disabled) ImGui::EndDisabled();
    }
    ImGui::EndGroup();
    // The body is at least `height` high, however few controls the tab has.
    const float drawn = ImGui::GetItemRectMax().y - top.y;
    // ImGui puts the item spacing before the filler, so it is subtracted: with 62 px drawn of a
    // height of 84 and 6 px spacing, the filler is 16 px. This must come before the style is
    // popped.
    if (drawn < height) ImGui::Dummy(ImVec2(0, height - drawn - ImGui::GetStyle().ItemSpacing.y));
    ImGui::PopStyleVar(2);
    ImGui::PopID();
    // A member of a local is not moved implicitly on return; without std::move the list would be
    // copied.
    return std::move(bar.actions);
}

// --- groups

namespace {

constexpr float kGroupHeight = 62.0f;
constexpr float kCaptionHeight = 16.0f;
constexpr float kCaptionSize = 11.0f;
constexpr float kSeparator = 9.0f;

}  // namespace

// Two sizes are stored per caption: the whole group's width under `id`, for the wrap test, and the
// content's height under `height_id`, for centring. A caption not seen before, as after a language
// change, starts unmeasured: it does not wrap and its content sits at the top for one frame.
void Flow::group(std::string_view caption, const std::function<void()>& content) {
    ImGui::PushID("ribbon-group");
    const ImGuiID id = ImGui::GetID(caption.data(), caption.data() + caption.size());
    ImGui::PopID();
    const ImGuiID height_id = ImHashStr("content-height", 0, id);
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const float known = storage->GetFloat(id, -1.0f);

    if (!first) {
        // The start of the next line is saved before SameLine moves the cursor back up. A group
        // that does not fit returns there and counts as first again, so a new row opens without a
        // separator: a known width of 200 needs 209 px free.
        const ImVec2 next_line = ImGui::GetCursorScreenPos();
        ImGui::SameLine();
        // Unmeasured groups stay on the row: the test needs last frame's width.
        if (known >= 0.0f && ImGui::GetContentRegionAvail().x < known + kSeparator) {
            ImGui::SetCursorScreenPos(next_line);
            first = true;
        }
    }
    ImGui::BeginGroup();
    if (first) {
        first = false;
    } else {
        const ImVec2 at = ImGui::GetCursorScreenPos();
        ImGui::Dummy(ImVec2(kSeparator, compact ? 62.0f : 78.0f));
        const float x = at.x + kSeparator * 0.5f;
        ImGui::GetWindowDrawList()->AddLine(ImVec2(x, at.y + 6.0f),
                                            ImVec2(x, at.y + (compact ? 62.0f : 78.0f) - 6.0f),
                                            ImGui::GetColorU32(ImGuiCol_Separator));
        ImGui::SameLine();
    }

    ImFont* caption_font = ui::font(ui::Family::Proportional, kCaptionSize);
    ImVec2 caption_extent{0, 0};
    if (!compact)
        caption_extent = caption_font->CalcTextSizeA(kCaptionSize, FLT_MAX, 0.0f, caption.data(),
                                                     caption.data() + caption.size());
    // Leaves 4 px on either side of the caption when it is wider than the content.
    const float min_width = compact ? 0.0f : caption_extent.x + 8.0f;

    ImGui::BeginGroup();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(2, 2));
    const ImVec2 area = ImGui::GetCursorScreenPos();
    // Centred on the main axis: the content's height is last frame's.
    const float previous = storage->GetFloat(height_id, kGroupHeight);
    // Content that was 30 px high last frame starts 16 px down; content of 62 px or more starts at
    // the top.
    ImGui::SetCursorScreenPos(ImVec2(area.x, area.y + std::max(0.0f, (kGroupHeight - previous) * 0.5f)));
    ImGui::BeginGroup();
    content();
    ImGui::EndGroup();
    const ImVec2 content_size = ImGui::GetItemRectSize();
    storage->SetFloat(height_id, content_size.y);
    const float width = std::max(min_width, content_size.x);
    // Back to the corner to reserve a cell of fixed height over the content just drawn, so
    // captions line up whatever the content's height.
    ImGui::SetCursorScreenPos(area);
    ImGui::Dummy(ImVec2(width, kGroupHeight));
    if (!compact) {
        // Directly below the 62 px area: the group is 78 px high in all.
        const ImVec2 strip(area.x, area.y + kGroupHeight);
        ImGui::SetCursorScreenPos(strip);
        ImGui::Dummy(ImVec2(width, kCaptionHeight));
        const ImVec2 at(strip.x + (width - caption_extent.x) * 0.5f,
                        strip.y + (kCaptionHeight - caption_extent.y) * 0.5f);
        ImGui::GetWindowDrawList()->AddText(caption_font, kCaptionSize, at,
                                            ImGui::GetColorU32(ImGuiCol_TextDisabled), caption.data(),
                                            caption.data() + caption.size());
    }
    ImGui::PopStyleVar();
    ImGui::EndGroup();
    ImGui::EndGroup();
    // Measured on the outer group, so the width includes the separator when one was drawn.
    storage->SetFloat(id, ImGui::GetItemRectSize().x);
}

Row::Row(float height) : top_(ImGui::GetCursorScreenPos().y), height_(height) {}

// Call before each item, with that item's height: one 22 px high in a 30 px row goes 4 px down,
// and one taller than the row starts at its top. SameLine supplies the x position; y is always
// worked out from the row's own top.
void Row::next(float item_height) {
    if (!first_) ImGui::SameLine();
    first_ = false;
    ImGui::SetCursorScreenPos(
        ImVec2(ImGui::GetCursorScreenPos().x, top_ + std::max(0.0f, (height_ - item_height) * 0.5f)));
    // The item stays where it is put, and the row as high as its tallest item: Dear ImGui would
    // move a framed item down to the text baseline of a taller one before it, and would count
    // that one's height again from the lower place.
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    window->DC.CurrLineTextBaseOffset = 0.0f;
    window->DC.CurrLineSize.y = 0.0f;
}

// The 30 px height matches the tool buttons of Bar::command, and the group makes the whole row one
// item for the layout around it.
void row(const std::function<void(Row&)>& content) {
    ImGui::BeginGroup();
    Row placement(30.0f);
    content(placement);
    ImGui::EndGroup();
}

}  // namespace ovisto::desktop::editor::ribbon
