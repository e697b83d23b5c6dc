/*
 * Lays out and paints the home screen's pieces directly on the window's draw list, while invisible
 * ImGui items reserve their space and take the clicks. Text goes through two steps: `clamped`
 * breaks and shortens it into lines with a known width and height, and `paint` draws those lines,
 * so callers can size and centre a block before drawing it. Tiles and list rows both follow that
 * path. Hover colours mostly come from a plain pointer-in-rectangle test rather than from item
 * hover, which an item lying on top can take away. No state outlives a call, so the results hold
 * for the current frame alone.
 */
#include "app/widgets/home_cards.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include <imgui_internal.h>

#include "app/state/i18n.hpp"
#include "app/state/theme.hpp"
#include "app/widgets/basic.hpp"

namespace ovisto::desktop::widgets::home_cards {

namespace {

constexpr std::string_view kEllipsis = "\u2026";

ImVec2 add(ImVec2 a, ImVec2 b) { return {a.x + b.x, a.y + b.y}; }

// The width of `s` on a single line, with no wrapping; a missing font or empty text measures 0, so
// callers need no check of their own.
float measure(ImFont* font, float size, std::string_view s) {
    if (font == nullptr || s.empty()) return 0;
    return font->CalcTextSizeA(size, FLT_MAX, 0.0f, s.data(), s.data() + s.size()).x;
}

// The byte length of the UTF-8 sequence that starts with `c` (1 for a stray byte).
std::size_t sequence_length(unsigned char c) {
    // The lead byte tells the length: 0xE2, the first byte of "…", lies between 0xE0 and 0xF0 and
    // gives 3.
    if (c >= 0xF0) return 4;
    if (c >= 0xE0) return 3;
    if (c >= 0xC0) return 2;
    return 1;
}

// The longest start of `text` that fits `width` with the ellipsis after it: cut at a blank
// unless `anywhere`, else (or when no blank gives a fit) between characters.
std::string ellipsized(ImFont* font, float size, std::string_view text, float width, bool anywhere) {
    // Cuts are byte offsets at which a character starts, so shortening never splits a UTF-8
    // sequence.
    std::vector<std::size_t> cuts;  // candidate lengths, ascending
    for (std::size_t i = 0; i < text.size();) {
        // The clamp matters when the text ends in the middle of a sequence: without it the index
        // would step past the end.
        const std::size_t next = std::min(text.size(), i + sequence_length(static_cast<unsigned char>(text[i])));
        if (anywhere || text[i] == ' ') cuts.push_back(i);
        i = next;
    }
    // Blanks before the cut are dropped first, so "Open a file" cut after "Open a " reads "Open
    // a…" and not "Open a …".
    auto fits = [&](std::size_t n) {
        std::string candidate(text.substr(0, n));
        while (!candidate.empty() && candidate.back() == ' ') candidate.pop_back();
        candidate += kEllipsis;
        return std::pair{measure(font, size, candidate) <= width, candidate};
    };
    // Tried from the longest cut down, so the first fit is the longest one. Offset 0 is skipped
    // because it would leave the bare ellipsis, which is the last resort further down.
    for (auto it = cuts.rbegin(); it != cuts.rend(); ++it) {
        if (*it == 0) continue;
        if (auto [ok, candidate] = fits(*it); ok) return candidate;
    }
    // No blank gave a fit, for instance with one long word: try again between characters. The
    // second pass has `anywhere` set, so the recursion is one level deep.
    if (!anywhere) return ellipsized(font, size, text, width, true);
    // Returned even when the ellipsis itself is wider than `width`, so the result is never empty.
    return std::string(kEllipsis);
}

// Centres by the measured extent and floors the position to whole points: a glyph measuring 19 ×
// 20 in a 38-point square starts 9 points in (9.5 floored) and 9 down.
void paint_glyph(ImDrawList* draw, ImVec2 min, ImVec2 max, std::string_view glyph, float size, ui::Rgba colour) {
    ImFont* font = ui::font(ui::Family::Proportional, size);
    if (font == nullptr || glyph.empty()) return;
    const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0.0f, glyph.data(), glyph.data() + glyph.size());
    draw->AddText(font, size,
                  ImVec2(std::floor(min.x + (max.x - min.x - extent.x) * 0.5f),
                         std::floor(min.y + (max.y - min.y - extent.y) * 0.5f)),
                  ui::to_u32(colour), glyph.data(), glyph.data() + glyph.size());
}

// A geometric test that ignores which item owns the hover. The flag keeps it true while a mouse
// button is held on an item, and the window check rejects a pointer that is over another window.
// The rectangle is not cut to the clip area (the `false`).
bool pointer_over(ImVec2 min, ImVec2 max) {
    return ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
           ImGui::IsMouseHoveringRect(min, max, false);
}

// Passes both ends of the view, so `id` needs no terminating zero.
void push_id(std::string_view id) { ImGui::PushID(id.data(), id.data() + id.size()); }

}  // namespace

// --- age

Age Age::of(std::uint64_t s) {
    // Each unit starts where its count reaches 1, so 0 occurs with `Now` alone. 90 s gives 1
    // minute and 7200 s gives 2 hours. Because a year is 365 days and a month 30, 364 days still
    // count as 12 months.
    constexpr std::uint64_t minute = 60, hour = 3600, day = 86400, month = 2592000, year = 31536000;
    if (s < minute) return {Unit::Now, 0};
    if (s < hour) return {Unit::Minutes, s / minute};
    if (s < day) return {Unit::Hours, s / hour};
    if (s < month) return {Unit::Days, s / day};
    if (s < year) return {Unit::Months, s / month};
    return {Unit::Years, s / year};
}

// `Now` returns early since its text takes no number; the other units just choose a key and share
// the formatting at the end.
std::string Age::text(const i18n::I18n& tr) const {
    std::string_view key;
    switch (unit) {
        case Unit::Now:
            return std::string(tr.t("home.age_now"));
        case Unit::Minutes:
            key = "home.age_minutes";
            break;
        case Unit::Hours:
            key = "home.age_hours";
            break;
        case Unit::Days:
            key = "home.age_days";
            break;
        case Unit::Months:
            key = "home.age_months";
            break;
        case Unit::Years:
            key = "home.age_years";
            break;
    }
    const std::string n = std::to_string(count);
    return tr.tf(key, {{"n", n}});
}

// --- surface and badge

SurfaceResponse surface(std::string_view id, float width, float min_height, const SurfaceStyle& style,
                        const std::function<void(float)>& content) {
    push_id(id);
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImDrawList* draw = window->DrawList;
    // The height is known only after the content has run, yet the fill must lie beneath it. So the
    // content is drawn into channel 1, the background later into channel 0, and the merge puts
    // channel 0 first.
    ImDrawListSplitter splitter;
    splitter.Split(draw, 2);
    splitter.SetCurrentChannel(draw, 1);

    const Margin& m = style.margin;
    const ImVec2 start = ImGui::GetCursorScreenPos();
    // Kept at 1 or more so that margins wider than the card do not give the content a negative
    // width.
    const float inner = std::max(width - float(m.left) - float(m.right), 1.0f);
    ImGui::SetCursorScreenPos(add(start, ImVec2(float(m.left), float(m.top))));
    ImGui::BeginGroup();
    // The wrap position is in window coordinates, hence `GetCursorPosX` and not the screen
    // position used for the move above.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + inner);
    // Must leave ImGui's stacks balanced, as the wrap position, group and id pushed here are
    // popped right after it.
    content(inner);
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
    // After `EndGroup` the last item is the group, so this is the height of everything the content
    // submitted. With margins of 16 above and below, 50 points of content give 82, which a
    // `min_height` of 100 raises to 100.
    const float content_height = ImGui::GetItemRectSize().y;
    const float height = std::max(float(m.top) + content_height + float(m.bottom), min_height);
    const ImRect rect(start, add(start, ImVec2(width, height)));

    // The surface's own item, submitted after its content so the content's items keep
    // their clicks; everywhere else a click is the surface's.
    ImGui::SetCursorScreenPos(start);
    // Advances the layout by the whole card from `start`, margins included; the group alone would
    // have advanced it by the content.
    ImGui::ItemSize(rect.GetSize());
    const ImGuiID own = window->GetID("##surface");
    SurfaceResponse response{false, false, rect.Min, rect.Max};
    // `ItemAdd` is false when the card is clipped away; the response then keeps its false flags
    // but still carries the rectangle.
    if (ImGui::ItemAdd(rect, own)) {
        bool held = false;
        response.clicked = ImGui::ButtonBehavior(rect, own, &response.hovered, &held);
    }
    // Wider than `response.hovered`: it stays true above an inner button, so the card keeps its
    // hover colours there, while the hand cursor below follows the card's own hover.
    const bool over = pointer_over(rect.Min, rect.Max);
    splitter.SetCurrentChannel(draw, 0);
    draw->AddRectFilled(rect.Min, rect.Max, ui::to_u32(over ? style.hover_fill : style.fill), 12.0f);
    const Stroke& stroke = over ? style.hover_stroke : style.stroke;
    if (stroke.width > 0 && stroke.colour.a > 0) {
        // A stroke is centred on its path, so the path moves in by half the width to keep the
        // outline inside the card.
        const float half = stroke.width * 0.5f;
        draw->AddRect(add(rect.Min, ImVec2(half, half)), add(rect.Max, ImVec2(-half, -half)),
                      ui::to_u32(stroke.colour), 12.0f, 0, stroke.width);
    }
    splitter.Merge(draw);
    if (response.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImGui::PopID();
    return response;
}

void badge(std::string_view glyph, ui::Rgba colour, ui::Rgba fill, float size) {
    // `Dummy` reserves the square in the layout, and its rectangle is then the place to paint.
    ImGui::Dummy(ImVec2(size, size));
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(min, max, ui::to_u32(fill), 10.0f);
    paint_glyph(draw, min, max, glyph, size * 0.5f, colour);
}

// --- text within bounds

Laid clamped(std::string_view text, ui::Family family, float size, ui::Rgba colour, float width, std::size_t rows) {
    Laid out;
    out.font = ui::font(family, size);
    out.size = size;
    out.colour = colour;
    // Without a font or text the result has no lines and zero width and height, which callers can
    // lay out and paint as it is.
    if (out.font == nullptr || text.empty()) return out;
    const float wrap = std::max(width, 1.0f);
    // The word-wrap call takes a scale relative to the font's built size, not a point size.
    const float scale = size / out.font->FontSize;
    rows = std::max<std::size_t>(rows, 1);
    const char* p = text.data();
    const char* end = text.data() + text.size();
    while (p < end && out.lines.size() < rows) {
        // Follow-on rows drop the blanks left at the break; blanks at the start of the first row
        // stay.
        if (!out.lines.empty())
            while (p < end && *p == ' ') ++p;
        if (p >= end) break;
        const char* nl = std::find(p, end, '\n');
        // The last permitted row. It takes the rest unchanged only if that holds no newline and
        // fits; otherwise it ends in an ellipsis. With a single row the cut may fall inside a
        // word, with more rows it prefers a blank.
        if (out.lines.size() + 1 == rows) {
            const std::string_view rest(p, std::size_t(end - p));
            const std::string_view line(p, std::size_t(nl - p));
            if (nl == end && measure(out.font, size, rest) <= wrap) {
                out.lines.emplace_back(rest);
            } else {
                out.lines.push_back(ellipsized(out.font, size, line, wrap, rows == 1));
            }
            break;
        }
        const char* cut = out.font->CalcWordWrapPositionA(scale, p, nl, wrap);
        // Takes at least one character even where none fits, so `p` moves on and the loop ends.
        if (cut <= p) cut = std::min(end, p + sequence_length(static_cast<unsigned char>(*p)));
        std::string line(p, cut);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out.lines.push_back(std::move(line));
        p = cut;
        // The newline that ended this row is consumed, or the next row would start on it.
        if (p < end && *p == '\n') ++p;
    }
    for (const std::string& line : out.lines) out.width = std::max(out.width, measure(out.font, size, line));
    // Rows are exactly `size` apart, the same step `paint` uses: two rows at 14.5 are 29 high.
    out.height = float(out.lines.size()) * size;
    return out;
}

void paint(ImDrawList* draw, ImVec2 top_left, const Laid& laid, float centred_in) {
    if (laid.font == nullptr) return;
    const ImU32 colour = ui::to_u32(laid.colour);
    float y = top_left.y;
    for (const std::string& line : laid.lines) {
        float x = top_left.x;
        // Lines are centred one by one from their own widths, not as a block.
        if (centred_in > 0) x += std::floor((centred_in - measure(laid.font, laid.size, line)) * 0.5f);
        draw->AddText(laid.font, laid.size, ImVec2(x, y), colour, line.data(), line.data() + line.size());
        y += laid.size;
    }
}

void text_item(const Laid& laid, float centred_in) {
    // When centring, the item takes the full `centred_in` width, so the painted lines stay inside
    // the reserved area.
    ImGui::Dummy(ImVec2(centred_in > 0 ? centred_in : laid.width, laid.height));
    paint(ImGui::GetWindowDrawList(), ImGui::GetItemRectMin(), laid, centred_in);
}

// --- tile grid

GridMetrics grid_metrics(float available) {
    GridMetrics g;
    const float a = std::max(available, 0.0f);
    // Clamped while still a float, so there is at least one column and the divisions by `n` are
    // sound. For 650 points: floor(3.25) = 3 columns, tiles of (650 − 24) / 3 ≈ 208.7 and text of
    // about 130.7.
    g.columns = std::size_t(std::clamp(std::floor(a / 200.0f), 1.0f, 4.0f));
    const float n = float(g.columns);
    g.tile_width = (a - kTileGap * (n - 1.0f)) / n;
    // 28 is the 14-point inset on both sides, 38 the badge and 12 the gap after it. `tile_grid`
    // paints the text 64 from the left (14 + 38 + 12), so the two must change together.
    g.text_width = std::max(g.tile_width - 28.0f - 38.0f - 12.0f, 1.0f);
    return g;
}

namespace {

struct TileText {
    Laid title, hint;
};
// Used both to find the row height and to paint, so the measured and the drawn text break alike.
TileText lay_tile(const Tile& tile, float text_width) {
    const theme::Palette& p = theme::current();
    return {clamped(tile.title, ui::Family::Strong, 14.5f, p.text, text_width, 2),
            clamped(tile.hint, ui::Family::Proportional, 12.5f, p.weak_text, text_width, 2)};
}

}  // namespace

float tile_row_height(std::span<const Tile> row, float text_width) {
    float h = 78.0f;
    for (const Tile& tile : row) {
        const TileText t = lay_tile(tile, text_width);
        // The minimum of 78 gives way only when title and hint both take two rows: 29 + 2 + 25 +
        // 28 = 84.
        h = std::max(h, t.title.height + 2.0f + t.hint.height + 28.0f);
    }
    return h;
}

std::optional<std::size_t> tile_grid(std::string_view id, std::span<const Tile> tiles) {
    push_id(id);
    const GridMetrics g = grid_metrics(ImGui::GetContentRegionAvail().x);
    const theme::Palette& p = theme::current();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float spacing_y = ImGui::GetStyle().ItemSpacing.y;
    // ImGui already adds its item spacing after a row, so just the remainder up to `kTileGap` is
    // added, rounded to 1/32 point. A spacing of 8 leaves 4; one of 12 or more leaves 0.
    const float row_gap = std::max(0.0f, std::round((kTileGap - spacing_y) * 32.0f) / 32.0f);
    std::optional<std::size_t> result;
    for (std::size_t first = 0; first < tiles.size(); first += g.columns) {
        // The last row may be short: five tiles in four columns leave one, which keeps the normal
        // tile width.
        const std::span<const Tile> row = tiles.subspan(first, std::min(g.columns, tiles.size() - first));
        const float h = tile_row_height(row, g.text_width);
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i > 0) ImGui::SameLine(0.0f, kTileGap);
            const Tile& tile = row[i];
            // The id is the index in the whole list, so it stays the same when a resize changes
            // the number of columns.
            ImGui::PushID(int(first + i));
            const bool clicked = ImGui::InvisibleButton("##tile", ImVec2(g.tile_width, h));
            const bool hovered = ImGui::IsItemHovered();
            const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
            draw->AddRectFilled(min, max, ui::to_u32(p.window_fill), 10.0f);
            const Stroke outline = hovered ? Stroke{1.0f, ui::scaled(tile.colour, 0.8f)} : Stroke{1.0f, p.border};
            const float half = outline.width * 0.5f;
            draw->AddRect(add(min, ImVec2(half, half)), add(max, ImVec2(-half, -half)), ui::to_u32(outline.colour),
                          10.0f, 0, outline.width);
            const ImVec2 badge_min(min.x + 14.0f, min.y + (h - 38.0f) * 0.5f);
            const ImVec2 badge_max = add(badge_min, ImVec2(38.0f, 38.0f));
            draw->AddRectFilled(badge_min, badge_max, ui::to_u32(ui::scaled(tile.colour, hovered ? 0.224f : 0.14f)),
                                10.0f);
            paint_glyph(draw, badge_min, badge_max, tile.glyph, 20.0f, tile.colour);
            const TileText text = lay_tile(tile, g.text_width);
            // Title, a 2-point gap and hint are centred as one block: 29 points in a tile of 78
            // start 24.5 down.
            const float block = text.title.height + 2.0f + text.hint.height;
            const float top = min.y + (h - block) * 0.5f;
            if (!tile.title.empty()) paint(draw, ImVec2(min.x + 64.0f, top), text.title);
            if (!tile.hint.empty()) paint(draw, ImVec2(min.x + 64.0f, top + text.title.height + 2.0f), text.hint);
            if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
            if (clicked) result = first + i;
            ImGui::PopID();
        }
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + row_gap);
    }
    ImGui::PopID();
    return result;
}

// --- list row

RowButtons row_buttons(float right, std::size_t count, float item_spacing_x) {
    RowButtons out;
    out.left.resize(count);
    // Works from right to left, 10 points in from the edge, with half the item spacing between
    // buttons. For `right` 400, two buttons and a spacing of 8: the lefts are 356 and 318, and the
    // detail ends at 318 − 4 − 8 = 306. Without buttons it ends at `right` − 18.
    float r = right - 10.0f;
    for (std::size_t i = count; i-- > 0;) {
        out.left[i] = r - kRowButton;
        r = out.left[i] - item_spacing_x * 0.5f;
    }
    out.detail_right = r - 8.0f;
    return out;
}

RowOutcome list_row(std::string_view id, const ListRow& row, std::span<const RowButton> buttons) {
    push_id(id);
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImDrawList* draw = window->DrawList;
    const theme::Palette& p = theme::current();
    const float width = ImGui::GetContentRegionAvail().x;
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImRect rect(min, add(min, ImVec2(width, kRowHeight)));
    const float cy = min.y + kRowHeight * 0.5f;
    RowOutcome outcome;

    // The row first, open to the buttons laid over it.
    const ImGuiID own = window->GetID("##row");
    bool hovered = false;
    bool clicked = false;
    if (row.exists) {
        if (ImGui::ItemAdd(rect, own)) {
            bool held = false;
            // The overlap flag and the call after it let the buttons, submitted later over the
            // same area, take the hover and click from the row.
            clicked = ImGui::ButtonBehavior(rect, own, &hovered, &held, ImGuiButtonFlags_AllowItemOverlap);
            ImGui::SetItemAllowOverlap();
        }
    } else {
        // A row whose file does not exist gets id 0 and no button behaviour, so it cannot be
        // clicked; its own buttons still work.
        ImGui::ItemAdd(rect, 0);
        hovered = pointer_over(rect.Min, rect.Max);
    }
    // Uses the geometric test, so the row stays highlighted while the pointer is on one of its
    // buttons.
    if (pointer_over(rect.Min, rect.Max)) draw->AddRectFilled(rect.Min, rect.Max, ui::to_u32(p.hovered_fill), 8.0f);

    const ui::Rgba glyph_colour = row.exists ? row.colour : p.weak_text;
    const ImVec2 badge_min(min.x + 10.0f, min.y + 14.0f);
    const ImVec2 badge_max = add(badge_min, ImVec2(32.0f, 32.0f));
    draw->AddRectFilled(badge_min, badge_max, ui::to_u32(ui::scaled(glyph_colour, 0.14f)), 10.0f);
    paint_glyph(draw, badge_min, badge_max, row.glyph, 18.0f, glyph_colour);

    const RowButtons places = row_buttons(rect.Max.x, buttons.size(), ImGui::GetStyle().ItemSpacing.x);
    bool over_button = false;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        const ImVec2 at(places.left[i], cy - kRowButton * 0.5f);
        // Tested by position, so a disabled button counts too: a click on it must not open the row
        // beneath.
        over_button = over_button || pointer_over(at, add(at, ImVec2(kRowButton, kRowButton)));
        ImGui::SetCursorScreenPos(at);
        ImGui::PushID(int(i));
        ImGui::BeginDisabled(!buttons[i].enabled);
        if (sized_tool_button("##button", buttons[i].glyph, buttons[i].tooltip, ImVec2(kRowButton, kRowButton),
                              18.0f, false))
            outcome.button = i;
        ImGui::EndDisabled();
        ImGui::PopID();
    }

    // Unlimited width: the detail is never shortened for lack of room, and the title and folder
    // share what it leaves.
    const Laid detail = clamped(row.detail, ui::Family::Proportional, 12.5f, p.weak_text, FLT_MAX, 1);
    const float detail_left = places.detail_right - detail.width;
    if (!row.detail.empty()) paint(draw, ImVec2(detail_left, cy - detail.height * 0.5f), detail);

    const float text_left = min.x + 54.0f;
    // Text starts after the 10-point inset, the 32-point badge and a 12-point gap, and stops 16
    // before the detail. From `min.x` 0 with the detail at 246 that leaves 176. On a very narrow
    // row this can be negative; `clamped` then lays out in a width of 1.
    const float text_width = (detail_left - 16.0f) - text_left;
    const Laid title =
        clamped(row.title, ui::Family::Strong, 14.5f, row.exists ? p.text : p.weak_text, text_width, 1);
    const Laid folder = clamped(row.folder, ui::Family::Proportional, 12.5f, p.weak_text, text_width, 1);
    const float block = title.height + 2.0f + folder.height;
    const float top = cy - block * 0.5f;
    paint(draw, ImVec2(text_left, top), title);
    if (!row.folder.empty()) paint(draw, ImVec2(text_left, top + title.height + 2.0f), folder);

    if (hovered && !over_button) ImGui::SetMouseCursor(row.exists ? ImGuiMouseCursor_Hand : ImGuiMouseCursor_Arrow);
    // The row's click is dropped over a button, so one press does not both run the button and open
    // the row.
    outcome.clicked = row.exists && clicked && !over_button;

    // Placing the buttons moved the cursor, so it returns to the row's corner and advances by
    // exactly one row height, whatever was drawn.
    ImGui::SetCursorScreenPos(min);
    ImGui::ItemSize(rect.GetSize());
    ImGui::PopID();
    return outcome;
}

}  // namespace ovisto::desktop::widgets::home_cards
