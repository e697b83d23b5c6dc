/*
 * Draws the editor's modal dialogs for page setup, paragraph settings, word count and links, and
 * turns what was entered into editor commands. A dialog is filled from the document's present
 * state, edits its own copy of the values frame by frame, and answers each frame with an Outcome:
 * still open, closed, or commands to apply. The commands are handed to the caller, not run here.
 * Page setup and paragraph settings keep their opening values, so that only real changes become
 * commands. Dialog::show puts whichever dialog is held into a modal window and settles how
 * buttons, Escape and closing gestures rank.
 */
#include "app/editor/dialogs.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <ctime>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/editor/ui_pieces.hpp"
#include "app/state/theme.hpp"
#include "app/ui/controls.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/host.hpp"

namespace ovisto::desktop::editor::dialogs {

namespace {

// Vertical space of about `px` between the items around it.
void space(float px) { ImGui::Dummy(ImVec2(0, std::max(0.0f, px - ImGui::GetStyle().ItemSpacing.y))); }

std::string str(std::string_view s) { return std::string(s); }

// A catalogue text inside a printf format for Dear ImGui's drag fields.
std::string escape_percent(std::string_view text) {
    // Doubles each percent sign, so "5 %" becomes "5 %%" and prints as typed.
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '%') out += '%';
    }
    return out;
}

// Draws straight into the window's draw list, which does not move the layout. The Dummy reserves
// the measured space for that, and the position is read before it because the Dummy advances the
// cursor. Both ends of the text are passed, so the view needs no terminating null.
void strong_text(std::string_view text, float size) {
    ImFont* font = ui::font(ui::Family::Strong, size);
    const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(extent);
    ImGui::GetWindowDrawList()->AddText(font, size, at, ImGui::GetColorU32(ImGuiCol_Text), text.data(),
                                        text.data() + text.size());
}

// A selectable that reads as a button: framed while selected or hovered.
bool choice(std::string_view label, std::string_view id, bool selected) {
    const std::string name = pieces::label_id(label, id);
    const ImVec2 size = ImGui::CalcTextSize(label.data(), label.data() + label.size());
    const ImVec2 padding = ImGui::GetStyle().FramePadding;
    ImGui::PushStyleVar(ImGuiStyleVar_SelectableTextAlign, ImVec2(0.5f, 0.5f));
    const bool clicked =
        ImGui::Selectable(name.c_str(), selected, 0, ImVec2(size.x + padding.x * 2, size.y + padding.y * 2));
    ImGui::PopStyleVar();
    // The item queries mean the last item submitted, so this has to come before another widget is
    // added.
    if (selected || ImGui::IsItemHovered())
        ImGui::GetWindowDrawList()->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                                            ImGui::GetColorU32(ImGuiCol_Border), 4.0f);
    return clicked;
}

// A centimetre drag field: 0.05 per pixel, two decimals and the unit.
void cm_field(const char* id, float& value, float max, const I18n& i18n) {
    // Brings a value loaded from the document into range before it is drawn, as the drag field's
    // own clamping acts on edits.
    value = std::clamp(value, 0.0f, max);
    const std::string format = "%.2f " + escape_percent(i18n.t("editor.unit_cm"));
    ImGui::SetNextItemWidth(110);
    ui::outlined([&] {
        return ImGui::DragFloat(id, &value, 0.05f, 0.0f, max, format.c_str(), ImGuiSliderFlags_AlwaysClamp);
    });
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The code point starting at `i` and its length; a stray byte reads as itself.
std::pair<char32_t, std::size_t> decode(std::string_view s, std::size_t i) {
    // The high bits of the first byte give the length: 0xE3 shifted right by 4 is 0xE, so three
    // bytes.
    const auto b = static_cast<unsigned char>(s[i]);
    const std::size_t len = b < 0x80           ? 1
                            : (b >> 5) == 0x6  ? 2
                            : (b >> 4) == 0xE  ? 3
                            : (b >> 3) == 0x1E ? 4
                                               : 1;
    // A sequence that would run past the end is taken as one byte, so nothing is read beyond the
    // text and a caller moves on by at least one.
    if (len == 1 || i + len > s.size()) return {b, 1};
    // The mask keeps the payload bits of the first byte, 0x0F for three bytes. E3 80 80 starts as
    // 3 and, after two shifts by six, becomes 0x3000, the ideographic space.
    char32_t c = b & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return {c, len};
}

// Trims whole code points at both ends. The result is a view into the argument and lives only as
// long as the text behind it.
std::string_view trim_unicode(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        const auto [c, len] = decode(s, begin);
        if (!is_unicode_space(c)) break;
        begin += len;
    }
    std::size_t end = s.size();
    while (end > begin) {
        // Walks back over continuation bytes to the start of the last code point, but not past
        // what the front pass already trimmed.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        const auto [c, len] = decode(s, start);
        // If the code point found does not end exactly at the current end, the tail is malformed,
        // and trimming stops there instead of cutting into it.
        if (start + len != end || !is_unicode_space(c)) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

}  // namespace

// --- frame

void title(std::string_view text) {
    strong_text(text, 18.0f);
    space(6);
}

// The callback runs only in the frame where Apply is pressed, so the commands are not built for
// each frame drawn. With neither button pressed the outcome stays as it was passed in.
void apply_row(const I18n& i18n, Outcome& outcome, const std::function<std::vector<Command>()>& commands) {
    if (pieces::primary_button(i18n.t("editor.apply"), "dialog-apply")) outcome = Outcome::apply(commands());
    ImGui::SameLine();
    if (ImGui::Button(pieces::label_id(i18n.t("common.cancel"), "dialog-cancel").c_str()))
        outcome = Outcome::close();
}

LocalTime local_now() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    // localtime_r fills the caller's own struct instead of a shared one. Its years count from 1900
    // and its months from 0, hence the offsets below.
    localtime_r(&now, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min};
}

// Returns the formats in a fixed order: numeric, year first, long, clock, and numeric with clock.
// Day 5 is padded to "05" in the two numeric forms but goes into the long one as "5"; 9:07 reads
// "09:07".
std::vector<std::string> date_formats(const I18n& i18n, const LocalTime& time) {
    const std::string numeric = fmt::format("{:02}.{:02}.{}", time.day, time.month, time.year);
    const std::string iso = fmt::format("{}-{:02}-{:02}", time.year, time.month, time.day);
    // The month number is part of the catalogue key, so it has to be 1 to 12; March looks up
    // "editor.month_3".
    const std::string month(i18n.t(fmt::format("editor.month_{}", time.month)));
    const std::string day = std::to_string(time.day);
    const std::string year = std::to_string(time.year);
    const std::string long_form =
        i18n.tf("editor.date_long", {{"day", day}, {"month", month}, {"year", year}});
    const std::string clock = fmt::format("{:02}:{:02}", time.hour, time.minute);
    return {numeric, iso, long_form, clock, numeric + " " + clock};
}

// --- page setup

std::string_view paper_name(Paper paper) {
    switch (paper) {
        case Paper::A4:
            return "A4";
        case Paper::Letter:
            return "Letter";
        case Paper::A5:
            return "A5";
        case Paper::Legal:
            return "Legal";
    }
    return "A4";
}

// Sizes are upright and in points, 72 to the inch: Letter is 8.5 by 11 inches, so 612 by 792.
// PageSetupDialog::size swaps the sides for landscape.
std::pair<float, float> paper_size(Paper paper) {
    switch (paper) {
        case Paper::A4:
            return {595.27563f, 841.8898f};
        case Paper::Letter:
            return {612.0f, 792.0f};
        case Paper::A5:
            return {419.52756f, 595.27563f};
        case Paper::Legal:
            return {612.0f, 1008.0f};
    }
    return {595.27563f, 841.8898f};
}

// These values are in centimetres, while a PageSetup holds points, so they need converting before
// they meet.
PresetMargins preset_margins(MarginPreset preset) {
    switch (preset) {
        case MarginPreset::Normal:
            return {2.54f, 2.54f, 2.54f, 2.54f};
        case MarginPreset::Narrow:
            return {1.27f, 1.27f, 1.27f, 1.27f};
        case MarginPreset::Moderate:
            return {2.54f, 1.91f, 2.54f, 1.91f};
        case MarginPreset::Wide:
            return {2.54f, 5.08f, 2.54f, 5.08f};
        case MarginPreset::Official:
            return {2.0f, 1.5f, 2.0f, 3.0f};
    }
    return {2.54f, 2.54f, 2.54f, 2.54f};
}

std::string_view preset_key(MarginPreset preset) {
    switch (preset) {
        case MarginPreset::Normal:
            return "editor.margins_normal";
        case MarginPreset::Narrow:
            return "editor.margins_narrow";
        case MarginPreset::Moderate:
            return "editor.margins_moderate";
        case MarginPreset::Wide:
            return "editor.margins_wide";
        case MarginPreset::Official:
            return "editor.margins_official";
    }
    return "editor.margins_normal";
}

// Returns the first preset whose four margins all lie within 0.01 cm of the page's. The tolerance
// absorbs rounding between units: a 54 pt side margin is 1.905 cm and still counts as Moderate's
// 1.91. No match gives an empty result.
std::optional<MarginPreset> matching(const PageSetup& page) {
    const float top = pt_to_cm(page.margin_top), right = pt_to_cm(page.margin_right);
    const float bottom = pt_to_cm(page.margin_bottom), left = pt_to_cm(page.margin_left);
    for (MarginPreset preset : kPresets) {
        const PresetMargins m = preset_margins(preset);
        if (std::fabs(top - m.top) < 0.01f && std::fabs(right - m.right) < 0.01f &&
            std::fabs(bottom - m.bottom) < 0.01f && std::fabs(left - m.left) < 0.01f)
            return preset;
    }
    return std::nullopt;
}

// Keeps the page as it was in points and fills the fields with centimetres. The margins array runs
// top, right, bottom, left, and the rest of the dialog indexes it in that order. A square page
// counts as portrait.
PageSetupDialog PageSetupDialog::from(const PageSetup& page, bool different_first) {
    PageSetupDialog d;
    d.initial = page;
    d.margins = {pt_to_cm(page.margin_top), pt_to_cm(page.margin_right), pt_to_cm(page.margin_bottom),
                 pt_to_cm(page.margin_left)};
    d.header_distance = pt_to_cm(page.header_distance);
    d.footer_distance = pt_to_cm(page.footer_distance);
    d.paper = page.paper();
    d.orientation = page.width > page.height ? Orientation::Landscape : Orientation::Portrait;
    d.different_first = d.initial_different_first = different_first;
    return d;
}

// A named paper starts upright and is swapped for landscape. A custom page keeps its opening sides
// and swaps them only if the chosen orientation differs from theirs: 500 by 700 set to landscape
// gives 700 by 500, and set back to portrait gives 500 by 700 again.
std::pair<float, float> PageSetupDialog::size() const {
    const bool landscape = orientation == Orientation::Landscape;
    if (paper) {
        const auto [w, h] = paper_size(*paper);
        return landscape ? std::pair{h, w} : std::pair{w, h};
    }
    const float w = initial.width, h = initial.height;
    return landscape == (w > h) ? std::pair{w, h} : std::pair{h, w};
}

// Compares exactly, without the tolerance of matching. After choose the fields hold the very
// numbers of the preset, so its button is marked until a margin is changed.
bool PageSetupDialog::shows(MarginPreset preset) const {
    const PresetMargins m = preset_margins(preset);
    return margins[0] == m.top && margins[1] == m.right && margins[2] == m.bottom && margins[3] == m.left;
}

void PageSetupDialog::choose(MarginPreset preset) {
    const PresetMargins m = preset_margins(preset);
    margins = {m.top, m.right, m.bottom, m.left};
}

// The limit of 10 is the one ui passes to cm_field for these same fields; the two should change
// together.
void PageSetupDialog::clamp_fields() {
    for (float& m : margins) m = std::clamp(m, 0.0f, 10.0f);
    header_distance = std::clamp(header_distance, 0.0f, 10.0f);
    footer_distance = std::clamp(footer_distance, 0.0f, 10.0f);
}

std::vector<Command> PageSetupDialog::commands() const {
    // A field left alone holds the opening value's round trip; it keeps the exact opening value,
    // so opening and applying never emits a page setup that changes nothing.
    auto resolve = [](float cm, float initial_pt) {
        // Going to centimetres and back can miss the opening points in the last bits. The opening
        // value is therefore sent through the same conversions before the comparison, and an
        // untouched field matches exactly.
        const float pt = cm_to_pt(cm);
        return pt == cm_to_pt(pt_to_cm(initial_pt)) ? initial_pt : pt;
    };
    PageSetup next = initial;
    next.margin_top = resolve(margins[0], initial.margin_top);
    next.margin_right = resolve(margins[1], initial.margin_right);
    next.margin_bottom = resolve(margins[2], initial.margin_bottom);
    next.margin_left = resolve(margins[3], initial.margin_left);
    next.header_distance = resolve(header_distance, initial.header_distance);
    next.footer_distance = resolve(footer_distance, initial.footer_distance);
    std::tie(next.width, next.height) = size();
    std::vector<Command> out;
    // All page fields travel in one command, however many of them changed. The first-page flag is
    // not part of PageSetup and gets a command of its own.
    if (!(next == initial)) out.push_back(Command::page_setup(next));
    if (different_first != initial_different_first)
        out.push_back(Command::first_page_header(different_first));
    return out;
}

namespace {

void page_preview(const PageSetupDialog& d) {
    const ImVec2 box = ImGui::GetCursorScreenPos();
    // The space is reserved before the size is tested, so the layout stays the same even when
    // there is nothing to draw.
    ImGui::Dummy(ImVec2(96, 128));
    const auto [w, h] = d.size();
    // Zero would break the divisions below. Written as a negated test, it also turns away sizes
    // that are not a number.
    if (!(w > 0 && h > 0)) return;
    // The smaller factor lets the whole sheet fit in the box. Upright A4 allows 0.161 by width and
    // 0.152 by height, so 0.152 is used; the sheet is about 90.5 wide and gets some 2.75 of space
    // on either side.
    const float s = std::min(96.0f / w, 128.0f / h);
    const ImVec2 min(box.x + (96.0f - w * s) * 0.5f, box.y + (128.0f - h * s) * 0.5f);
    const ImVec2 max(min.x + w * s, min.y + h * s);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const theme::Palette& palette = theme::current();
    draw->AddRectFilled(min, max, IM_COL32_WHITE);
    draw->AddRect(ImVec2(min.x - 1, min.y - 1), ImVec2(max.x + 1, max.y + 1), ui::to_u32(palette.border));
    const ImVec2 text_min(min.x + cm_to_pt(d.margins[3]) * s, min.y + cm_to_pt(d.margins[0]) * s);
    const ImVec2 text_max(max.x - cm_to_pt(d.margins[1]) * s, max.y - cm_to_pt(d.margins[2]) * s);
    // Margins that meet or overlap leave no text area, so only the blank sheet is shown.
    if (!(text_min.x < text_max.x && text_min.y < text_max.y)) return;
    const ImU32 line = ui::to_u32(ui::scaled(palette.weak_text, 0.5f));
    for (float y = text_min.y + 5; y < text_max.y; y += 5)
        draw->AddLine(ImVec2(text_min.x, y), ImVec2(text_max.x, y), line);
    const ui::Rgba outline = palette.dark ? ui::Rgba{58, 94, 150, 153} : ui::Rgba{22, 59, 141, 153};
    draw->AddRect(text_min, text_max, ui::to_u32(outline));
}

}  // namespace

// The fields are clamped before anything draws them, and the widgets then edit them in place. The
// Apply row comes last, so the commands include changes made earlier in the same frame.
Outcome PageSetupDialog::ui(const I18n& i18n) {
    Outcome outcome;
    clamp_fields();
    title(i18n.t("editor.page_setup"));

    const float preview_width = 96.0f;
    // Measured before the group begins, while the cursor and the available width still describe
    // the whole dialog row. The preset buttons wrap at this edge to leave room for the preview.
    const float column_right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x -
                               preview_width - ImGui::GetStyle().ItemSpacing.x;
    ImGui::BeginGroup();
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(6, 3));
    if (ImGui::BeginTable("page-setup-grid", 2, ImGuiTableFlags_SizingFixedFit)) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::AlignTextToFramePadding();
        pieces::text(i18n.t("editor.paper_size"));
        ImGui::TableNextColumn();
        const std::string closed = paper ? str(paper_name(*paper)) : str(i18n.t("editor.paper_custom"));
        ImGui::SetNextItemWidth(140);
        if (ui::begin_combo("##page-setup-paper", closed.c_str())) {
            for (Paper each : kPapers) {
                // With a custom page paper is empty and equals none of the names, so no row is
                // marked, and picking one replaces the custom size.
                const bool selected = paper == each;
                if (ImGui::Selectable(str(paper_name(each)).c_str(), selected) && !selected) paper = each;
                if (selected) ImGui::SetItemDefaultFocus();
            }
            ImGui::EndCombo();
        }
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::AlignTextToFramePadding();
        pieces::text(i18n.t("editor.orientation"));
        ImGui::TableNextColumn();
        if (choice(i18n.t("editor.portrait"), "portrait", orientation == Orientation::Portrait))
            orientation = Orientation::Portrait;
        ImGui::SameLine();
        if (choice(i18n.t("editor.landscape"), "landscape", orientation == Orientation::Landscape))
            orientation = Orientation::Landscape;
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
    space(6);
    // The preset buttons wrap within the column left of the preview.
    bool first = true;
    for (MarginPreset preset : kPresets) {
        const std::string_view label = i18n.t(preset_key(preset));
        const float width = ImGui::CalcTextSize(label.data(), label.data() + label.size()).x +
                            ImGui::GetStyle().FramePadding.x * 2;
        if (!first) {
            // Moves onto the current line first to learn where the button would start, and goes to
            // a new line only if it would cross the column's edge.
            ImGui::SameLine();
            if (ImGui::GetCursorScreenPos().x + width > column_right) ImGui::NewLine();
        }
        first = false;
        // The preview and the margin fields are drawn further down, so a chosen preset shows in
        // both in the same frame.
        if (choice(label, preset_key(preset), shows(preset))) choose(preset);
    }
    ImGui::EndGroup();
    ImGui::SameLine();
    page_preview(*this);

    space(6);
    strong_text(i18n.t("editor.margins"), ImGui::GetFontSize());
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(6, 3));
    if (ImGui::BeginTable("page-setup-margins", 4, ImGuiTableFlags_SizingFixedFit)) {
        struct Cell {
            std::string_view key;
            const char* id;
            float* value;
        };
        // The grid pairs top with bottom and left with right, so the indices run 0, 2, 3, 1 over
        // an array stored as top, right, bottom, left.
        const Cell cells[3][2] = {
            {{"editor.margin_top", "##top", &margins[0]}, {"editor.margin_bottom", "##bottom", &margins[2]}},
            {{"editor.margin_left", "##left", &margins[3]}, {"editor.margin_right", "##right", &margins[1]}},
            {{"editor.header_distance", "##header", &header_distance},
             {"editor.footer_distance", "##footer", &footer_distance}},
        };
        for (const auto& line : cells) {
            ImGui::TableNextRow();
            for (const Cell& cell : line) {
                ImGui::TableNextColumn();
                ImGui::AlignTextToFramePadding();
                pieces::text(i18n.t(cell.key));
                ImGui::TableNextColumn();
                cm_field(cell.id, *cell.value, 10.0f, i18n);
            }
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
    space(6);
    ui::checkbox(pieces::label_id(i18n.t("editor.different_first"), "different-first").c_str(),
                 &different_first);
    space(12);
    apply_row(i18n, outcome, [this] { return commands(); });
    return outcome;
}

// --- paragraph

ParagraphDialog ParagraphDialog::from(const rich::ParagraphFormat& format) {
    // An unset line height is shown as 1.15 and unset spacing as 0. The sign of the first-line
    // indent tells its kind: a negative value is a hanging indent and is shown as a positive
    // amount, so about -28.35 pt becomes Hanging by 1 cm.
    ParagraphDialog d;
    d.line_spacing = format.line_height.value_or(1.15f);
    d.space_before = format.space_before.value_or(0.0f);
    d.space_after = format.space_after.value_or(0.0f);
    d.indent_left = pt_to_cm(format.indent_left);
    d.indent_right = pt_to_cm(format.indent_right);
    const float f = format.indent_first;
    if (f > 0) {
        d.first_line = FirstLine::Indent;
        d.first_line_by = pt_to_cm(f);
    } else if (f < 0) {
        d.first_line = FirstLine::Hanging;
        d.first_line_by = f / -kPtPerMm / 10.0f;
    }
    // The baseline is taken from the filled fields and not from the format. Defaults shown for
    // unset values and rounding between units are thus in both lists and do not count as changes.
    d.initial = d.all_commands();
    return d;
}

// The order of this list matters, because commands() compares it with the opening list position by
// position. The three indents share one command, so changing one of them sends all three.
std::vector<Command> ParagraphDialog::all_commands() const {
    const float by = cm_to_pt(first_line_by);
    const float first = first_line == FirstLine::Indent ? by : first_line == FirstLine::Hanging ? -by : 0.0f;
    return {Command::line_spacing(line_spacing), Command::space_before(space_before),
            Command::space_after(space_after),
            Command::indents(cm_to_pt(indent_left), cm_to_pt(indent_right), first)};
}

// Keeps only the commands that differ from the opening ones, packing them to the front in their
// order. If just the space after changed, entry 2 moves to place 0, kept becomes 1 and the rest is
// cut off.
std::vector<Command> ParagraphDialog::commands() const {
    std::vector<Command> current = all_commands();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < current.size(); ++i) {
        if (i < initial.size() && current[i] == initial[i]) continue;
        // Skipped when the command is already in place, which avoids moving an object onto itself.
        if (kept != i) current[kept] = std::move(current[i]);
        ++kept;
    }
    current.resize(kept);
    return current;
}

void ParagraphDialog::clamp_fields() {
    line_spacing = std::clamp(line_spacing, 0.5f, 5.0f);
    space_before = std::clamp(space_before, 0.0f, 144.0f);
    space_after = std::clamp(space_after, 0.0f, 144.0f);
    indent_left = std::clamp(indent_left, 0.0f, 15.0f);
    indent_right = std::clamp(indent_right, 0.0f, 15.0f);
    // With None the amount plays no part in the commands, so it is left as it is.
    if (first_line != FirstLine::None) first_line_by = std::clamp(first_line_by, 0.0f, 15.0f);
}

Outcome ParagraphDialog::ui(const I18n& i18n) {
    Outcome outcome;
    clamp_fields();
    title(i18n.t("editor.paragraph_settings"));
    const std::string pt_format = "%.3f " + escape_percent(i18n.t("editor.unit_pt"));
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(6, 3));
    if (ImGui::BeginTable("paragraph-grid", 2, ImGuiTableFlags_SizingFixedFit)) {
        // Starts a row, writes the label and leaves the cursor in the second column. The width it
        // sets applies to the next item only, so the field has to follow directly.
        auto label = [&](std::string_view key) {
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::AlignTextToFramePadding();
            pieces::text(i18n.t(key));
            ImGui::TableNextColumn();
            ImGui::SetNextItemWidth(110);
        };
        label("editor.line_spacing");
        ui::outlined([&] {
            return ImGui::DragFloat("##line-spacing", &line_spacing, 0.05f, 0.5f, 5.0f, "%.2f",
                                    ImGuiSliderFlags_AlwaysClamp);
        });
        label("editor.space_before");
        ui::outlined([&] {
            return ImGui::DragFloat("##space-before", &space_before, 0.5f, 0.0f, 144.0f, pt_format.c_str(),
                                    ImGuiSliderFlags_AlwaysClamp);
        });
        label("editor.space_after");
        ui::outlined([&] {
            return ImGui::DragFloat("##space-after", &space_after, 0.5f, 0.0f, 144.0f, pt_format.c_str(),
                                    ImGuiSliderFlags_AlwaysClamp);
        });
        label("editor.indent_left");
        cm_field("##indent-left", indent_left, 15.0f, i18n);
        label("editor.indent_right");
        cm_field("##indent-right", indent_right, 15.0f, i18n);
        label("editor.first_line");
        const std::pair<FirstLine, std::string_view> kinds[] = {
            {FirstLine::None, "editor.first_line_none"},
            {FirstLine::Indent, "editor.first_line_indent"},
            {FirstLine::Hanging, "editor.first_line_hanging"}};
        bool first = true;
        for (const auto& [kind, key] : kinds) {
            if (!first) ImGui::SameLine();
            first = false;
            if (choice(i18n.t(key), key, first_line == kind)) first_line = kind;
        }
        // Tested after the choices are drawn, so the amount field appears or goes in the frame
        // where the kind is picked.
        if (first_line != FirstLine::None) {
            label("editor.first_line_by");
            cm_field("##first-line-by", first_line_by, 15.0f, i18n);
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
    space(12);
    apply_row(i18n, outcome, [this] { return commands(); });
    return outcome;
}

// --- word count

WordCount WordCount::of(std::string_view document_text, std::string_view selected, std::size_t pages) {
    WordCount w;
    w.document = document::edit::stats(document_text);
    // Without selected text the optional stays empty, which rows() and ui() take to mean the whole
    // document.
    if (!selected.empty()) w.selection = document::edit::stats(selected);
    // A page count of zero is shown as one.
    w.pages = std::max<std::size_t>(pages, 1);
    return w;
}

// With a selection the figures are the selection's and the page row is left out, since the page
// count belongs to the whole document. That makes four rows instead of five.
std::vector<std::pair<std::string, std::string>> WordCount::rows(const I18n& i18n) const {
    std::vector<std::pair<std::string, std::string>> out;
    auto add = [&](std::string_view key, std::size_t value) {
        out.emplace_back(str(i18n.t(key)), std::to_string(value));
    };
    if (!selection) add("editor.count_pages", pages);
    const document::edit::TextStats& s = selection ? *selection : document;
    add("editor.count_words", s.words);
    add("editor.count_chars", s.chars);
    add("editor.count_chars_no_spaces", s.chars_no_spaces);
    add("editor.count_paragraphs", s.paragraphs);
    return out;
}

Outcome WordCount::ui(const I18n& i18n) {
    Outcome outcome;
    title(i18n.t("editor.word_count"));
    // The rows below then describe the selection, so the document's word total is given in this
    // line.
    if (selection)
        pieces::text_weak(i18n.tf("editor.count_selection", {{"total", std::to_string(document.words)}}));
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(6, 3));
    if (ImGui::BeginTable("word-count-grid", 2, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) {
        ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed, 150);
        ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthFixed, 150);
        for (const auto& [label, value] : rows(i18n)) {
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            pieces::text(label);
            ImGui::TableNextColumn();
            // Right-aligned in its cell.
            ImFont* font = ui::font(ui::Family::Strong, ImGui::GetFontSize());
            // Measured with the font and size strong_text draws with; otherwise the right edges
            // would not line up.
            const float width = font->CalcTextSizeA(ImGui::GetFontSize(), FLT_MAX, 0.0f, value.c_str()).x;
            // Shifts the cursor by the space left over. A value wider than its cell gets no shift
            // and starts at the left.
            ImGui::SetCursorPosX(ImGui::GetCursorPosX() +
                                 std::max(0.0f, ImGui::GetContentRegionAvail().x - width));
            strong_text(value, ImGui::GetFontSize());
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
    space(12);
    if (ImGui::Button(pieces::label_id(i18n.t("common.close"), "dialog-close").c_str()))
        outcome = Outcome::close();
    return outcome;
}

// --- link

std::string normalize_url(std::string_view typed) {
    const std::string_view s = trim_unicode(typed);
    if (s.empty()) return {};
    if (s.find("://") != std::string_view::npos || s.starts_with("mailto:")) return str(s);
    if (s.find('@') != std::string_view::npos && s.find('/') == std::string_view::npos)
        return "mailto:" + str(s);
    return "https://" + str(s);
}

LinkDialog LinkDialog::from(const rich::CaretInfo& caret) {
    LinkDialog d;
    // The selected text is kept a second time, so that command() can tell whether it was edited.
    d.text = d.initial_text = caret.selected;
    if (caret.link) d.url = str(caret.link->name());
    d.has_link = caret.link.has_value();
    return d;
}

// Gives no command for a blank address. ui() passes that on to the Insert button and does not
// apply without a command.
std::optional<Command> LinkDialog::command() const {
    std::string address = normalize_url(url);
    if (address.empty()) return std::nullopt;
    // The selection's own text, untouched, keeps its formatting: send none.
    std::string shown = !initial_text.empty() && text == initial_text ? std::string() : text;
    return Command::insert_link(std::move(shown), std::move(address));
}

Outcome LinkDialog::ui(const I18n& i18n) {
    Outcome outcome;
    title(i18n.t("editor.link_title"));
    pieces::text(i18n.t("editor.link_text"));
    ImGui::SetNextItemWidth(300);
    pieces::input_string("##link-text", "", text);
    pieces::text(i18n.t("editor.link_url"));
    ImGui::SetNextItemWidth(300);
    // The focus request is meant for the next item, so it stands right before the address field.
    // It is made once, as repeating it would pull the focus back in each frame.
    if (focus_url) {
        ImGui::SetKeyboardFocusHere();
        focus_url = false;
    }
    pieces::input_string("##link-url", "https://", url);
    // Refers to the address field just above. Leaving it by a click or Tab deactivates it as well,
    // so the key test is what tells Enter apart.
    const bool submit = ImGui::IsItemDeactivated() &&
                        (ImGui::IsKeyPressed(ImGuiKey_Enter) || ImGui::IsKeyPressed(ImGuiKey_KeyPadEnter));
    space(12);
    // Built after both inputs, so text typed in this frame is included. Enter on a blank address
    // finds no command and leaves the dialog open.
    const std::optional<Command> insert = command();
    if ((pieces::primary_button(i18n.t("editor.insert"), "link-insert", insert.has_value()) || submit) &&
        insert)
        outcome = Outcome::apply({*insert});
    if (has_link) {
        ImGui::SameLine();
        if (ImGui::Button(pieces::label_id(i18n.t("editor.remove_link"), "link-remove").c_str()))
            outcome = Outcome::apply({Command::of(Command::Tag::RemoveLink)});
    }
    ImGui::SameLine();
    if (ImGui::Button(pieces::label_id(i18n.t("common.cancel"), "dialog-cancel").c_str()))
        outcome = Outcome::close();
    return outcome;
}

// --- dialog

float Dialog::content_width() const { return std::holds_alternative<WordCount>(held) ? 320.0f : 440.0f; }

// Runs one frame of the held dialog. While the modal is not visible it answers Open, so the caller
// does not take that for a decision.
Outcome Dialog::show(std::string_view id, const I18n& i18n) {
    const std::string name(id);
    // A button of this dialog held down as Escape comes wins over it: the modal would close
    // its window first and the button's release would find nothing to click. The key is taken
    // here, before the modal sees it, and closes the dialog only if no button decides.
    bool escape = false;
    // No window is found until the modal has been created once, and then the Escape handling is
    // skipped.
    if (ImGuiWindow* mine = ImGui::FindWindowByName(("###" + name).c_str())) {
        const ImGuiContext& g = *GImGui;
        // A widget must be held, it must belong to this window, and this window must be the
        // topmost modal. A modal opened above it thus keeps its own Escape.
        if (g.ActiveId != 0 && g.ActiveIdWindow == mine && ImGui::GetTopMostPopupModal() == mine)
            escape = ui::consume_key(ImGuiKey_Escape);
    }
    // Applies to the next window begun, so it has to come before the modal scope.
    ImGui::SetNextWindowContentSize(ImVec2(content_width(), 0));
    pieces::ModalScope modal(
        name.c_str(), true,
        ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings);
    if (!modal.visible()) return Outcome::open();
    ImGui::PushID(name.c_str());
    Outcome inner = std::visit([&](auto& dialog) { return dialog.ui(i18n); }, held);
    ImGui::PopID();
    // A button's decision ranks above Escape and closing gestures. Only an undecided frame is
    // turned into a close, so an Apply made in the same frame as Escape is kept.
    if (inner.kind == Outcome::Kind::Open && !modal.closed_by_gesture() && !escape) return inner;
    if (inner.kind == Outcome::Kind::Open) inner = Outcome::close();
    // A decided dialog is dropped by the screen: its popup must not stay open behind it.
    if (!modal.closed_by_gesture()) ImGui::CloseCurrentPopup();
    return inner;
}

}  // namespace ovisto::desktop::editor::dialogs
