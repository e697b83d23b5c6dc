/*
 * Draws the frame around a page: the empty card with its recent list, the status row and the
 * painted sheet. Text and geometry come from small functions without drawing calls (zoom_text,
 * status_texts, card_top_space, page_quad), and the drawing functions build on them. A click
 * travels upwards as a return value: recent_list gives a path, and empty_card wraps it in an
 * EmptyPick or reports Browse. Nothing is kept between frames except the glyph strings, so the
 * caller passes the full state on every call and must act on a pick in the frame that returns it.
 */
#include "app/viewer/chrome.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "app/state/files.hpp"
#include "app/state/theme.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/line_fit.hpp"
#include "app/ui/widgets.hpp"
#include "app/widgets/basic.hpp"

namespace ovisto::desktop::viewer {

namespace fs = std::filesystem;

namespace {
// glyph() covers the first three codes. The arrow, the eye and the folder are turned into text
// where they are drawn.
constexpr char32_t kFilePdf = 0xE702;
constexpr char32_t kFileImage = 0xEA24;
constexpr char32_t kFileText = 0xE23A;
constexpr char32_t kArrowRight = 0xE06C;
constexpr char32_t kEye = 0xE220;
constexpr char32_t kFolderOpen = 0xE256;

// A code other than the PDF and image ones falls through to the text glyph. The returned reference
// points at a static string, which is what lets recent_glyph hand out a string_view that stays
// valid after it returns.
const std::string& glyph(char32_t code) {
    // One text per glyph, made once: the recent list asks every frame.
    static const std::string pdf = ui::utf8(kFilePdf), image = ui::utf8(kFileImage), text = ui::utf8(kFileText);
    return code == kFilePdf ? pdf : code == kFileImage ? image : text;
}
}  // namespace

// Rounds halves away from zero: 0.125 gives 12.5 and then "13%". A NaN or infinite zoom shows as
// "0%" instead of printing "nan" or "inf" in the status row.
std::string zoom_text(float zoom) {
    const double v = std::round(double(zoom) * 100.0);
    return fmt::format("{:.0f}%", std::isfinite(v) ? v : 0.0);
}

// The page index is 0-based and shown plus one, so index 0 of 5 pages passes 1 and 5 to the
// translation. Without a path the file caption is built from an empty name.
StatusTexts status_texts(const I18n& i18n, const ViewerStatus& status) {
    StatusTexts out;
    out.file = ui::icon_caption(kFilePdf, status.path ? files::file_name(*status.path) : std::string());
    // Left unset for a document that is not view-only, which is how status_bar knows to leave out
    // the text together with its gap.
    if (status.view_only) out.view_only = ui::icon_caption(kEye, i18n.t("viewer.view_only"));
    out.page = i18n.tf("viewer.status_page",
                       {{"current", std::to_string(status.page + 1)}, {"total", std::to_string(status.page_count)}});
    out.zoom = zoom_text(status.zoom);
    return out;
}

// The 24 point floor takes over below a height of 200: 150 gives 24 instead of 18, while 800 gives
// 96.
float card_top_space(float available_height) { return std::max(0.12f * available_height, 24.0f); }

std::string_view recent_glyph(const fs::path& path) {
    const auto kind = files::kind_of(path);
    if (kind == files::FileKind::Pdf) return glyph(kFilePdf);
    if (kind == files::FileKind::Image) return glyph(kFileImage);
    return glyph(kFileText);
}

std::string recent_folder(const fs::path& path) {
    return path.has_parent_path() ? path.parent_path().string() : std::string();
}

// An empty span draws nothing, not even the rule or the heading. The entries are dereferenced
// unchecked, so the pointers must not be null. The clicked path is copied out, and the result does
// not depend on the caller's list afterwards.
std::optional<fs::path> recent_list(std::string_view heading, std::span<const fs::path* const> recent) {
    if (recent.empty()) return std::nullopt;
    ImGui::Dummy(ImVec2(0, 12));
    {
        // A rule as wide as the column (the toolkit's separator would cross the whole window).
        const ImVec2 at = ImGui::GetCursorScreenPos();
        // The position and the width are read before the Dummy, which moves the cursor on. The
        // line then runs through the middle of the 6 points it reserves.
        const float w = ImGui::GetContentRegionAvail().x;
        ImGui::Dummy(ImVec2(w, 6));
        ImGui::GetWindowDrawList()->AddLine(ImVec2(at.x, at.y + 3), ImVec2(at.x + w, at.y + 3),
                                            ImGui::GetColorU32(ImGuiCol_Separator));
    }
    {
        ui::FontScope strong(ui::Family::Strong, 16.0f);
        ui::text(heading);
    }
    std::optional<fs::path> picked;
    const theme::Palette& p = theme::current();
    for (std::size_t i = 0; i < recent.size(); ++i) {
        const fs::path& path = *recent[i];
        // The buttons below share the name "recent", so the index is what keeps their ids apart.
        ImGui::PushID(int(i));
        const float width = ImGui::GetContentRegionAvail().x;
        const ImVec2 at = ImGui::GetCursorScreenPos();
        // This button takes the row's layout space and input; the fill and texts go straight to
        // the draw list over it. The minimum of 1 is there because ImGui asserts on a zero-sized
        // invisible button.
        const bool clicked = ImGui::InvisibleButton("recent", ImVec2(std::max(1.0f, width), 34.0f));
        const bool hovered = ImGui::IsItemHovered();
        ImDrawList* draw = ImGui::GetWindowDrawList();
        // The active test keeps the fill while the mouse button is held, even when the pointer has
        // left the row.
        if (hovered || ImGui::IsItemActive())
            draw->AddRectFilled(at, ImVec2(at.x + width, at.y + 34.0f), ui::to_u32(p.hovered_fill), 6.0f);
        const std::string label = std::string(recent_glyph(path)) + "  " + files::file_name(path);
        const float line = ImGui::GetTextLineHeight();
        // Centres the text in the 34 point row: a line height of 14 starts it 10 points down. The
        // arrow uses the same offset and ends 8 points before the right edge.
        draw->AddText(ImVec2(at.x + 8, at.y + (34.0f - line) * 0.5f), ui::to_u32(p.text), label.c_str());
        const std::string& arrow = ui::utf8(kArrowRight);
        const float arrow_w = ImGui::CalcTextSize(arrow.c_str()).x;
        draw->AddText(ImVec2(at.x + width - arrow_w - 8, at.y + (34.0f - line) * 0.5f), ui::to_u32(p.weak_text),
                      arrow.c_str());
        if (hovered) ui::hover_text(recent_folder(path));
        if (clicked) picked = path;
        ImGui::PopID();
    }
    return picked;
}

// Returns nothing in a frame without a click. The card is at most 460 points wide and centred in
// the column: with 1000 available it starts 270 points in, and in a narrower column it fills the
// width.
std::optional<EmptyPick> empty_card(const I18n& i18n, const EmptyCardText& text,
                                    std::span<const fs::path* const> recent, const std::function<void()>& busy) {
    std::optional<EmptyPick> pick;
    const theme::Palette& p = theme::current();
    const bool dark = p.dark;
    ImGui::Dummy(ImVec2(0, card_top_space(ImGui::GetContentRegionAvail().y)));
    const float avail = ImGui::GetContentRegionAvail().x;
    const float width = std::min(460.0f, avail);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (avail - width) * 0.5f));
    // The card takes at most 460 points of the column: narrow the work area while it draws.
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // Both edges belong to the enclosing window, so they are saved here and put back after the
    // inner block. That block also ends the Card's lifetime, so its destructor still sees the
    // narrowed edges.
    const float work_max = window->WorkRect.Max.x, content_max = window->ContentRegionRect.Max.x;
    const float left = ImGui::GetCursorScreenPos().x;
    window->WorkRect.Max.x = left + width;
    window->ContentRegionRect.Max.x = left + width;
    {
        ui::Card card(18.0f, 10.0f, p.window_fill, p.border);
        const float inner = width - 36.0f;
        // Shifts the cursor from where it stands, so it must be called once, just before the item
        // it centres. An item wider than the inner width is not shifted.
        auto centred = [&](float w) { ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (inner - w) * 0.5f)); };
        {
            const std::string icon(text.icon);
            ImFont* f = ui::font(ui::Family::Proportional, 22.0f);
            // Measured with the same font and the explicit size of 52 that AddText uses. AddText
            // takes no layout space, so the Dummy below reserves the measured size.
            const ImVec2 size = f->CalcTextSizeA(52.0f, FLT_MAX, 0.0f, icon.c_str());
            centred(size.x);
            const ImVec2 at = ImGui::GetCursorScreenPos();
            ImGui::GetWindowDrawList()->AddText(f, 52.0f, at, ui::to_u32(widgets::accent(dark)), icon.c_str());
            ImGui::Dummy(size);
        }
        {
            ui::FontScope strong(ui::Family::Strong, 22.0f);
            // The measurement has to happen inside the font scope, or the width would belong to
            // another font and the title would sit off centre.
            centred(ImGui::CalcTextSize(std::string(text.title).c_str()).x);
            ui::text(text.title);
        }
        {
            const std::string hint(text.hint);
            // A short hint is centred by its own width, and a long one is limited to the inner
            // width and wraps. The extra point in the wrap position is slack, so a hint that just
            // fits is not broken by rounding.
            const float w = std::min(inner, ImGui::CalcTextSize(hint.c_str()).x);
            centred(w);
            ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + w + 1.0f);
            ui::text_colored(hint, p.weak_text);
            ImGui::PopTextWrapPos();
        }
        ImGui::Dummy(ImVec2(0, 12));
        // Calling an empty std::function throws, so a caller with nothing to show may pass one.
        if (busy) busy();
        {
            const std::string label = ui::icon_caption(kFolderOpen, text.open);
            // The button is wider than its label by the frame padding on both sides, and the
            // centring has to count that.
            centred(ImGui::CalcTextSize(label.c_str()).x + 2 * ImGui::GetStyle().FramePadding.x);
            if (ui::primary_button(label, "empty_open")) pick = EmptyPick{EmptyPick::Browse{}};
        }
        {
            theme::StyleScope small(theme::TextStyle::Small);
            const std::string drop(i18n.t("files.or_drop"));
            centred(ImGui::CalcTextSize(drop.c_str()).x);
            ui::text_colored(drop, p.weak_text);
        }
        // Runs last, so a recent file chosen in the same frame replaces a Browse pick.
        if (auto chosen = recent_list(text.recent, recent)) pick = EmptyPick{EmptyPick::Recent{std::move(*chosen)}};
    }
    window->WorkRect.Max.x = work_max;
    window->ContentRegionRect.Max.x = content_max;
    return pick;
}

void status_bar(const I18n& i18n, const ViewerStatus& status) {
    const StatusTexts texts = status_texts(i18n, status);
    const theme::Palette& p = theme::current();
    theme::StyleScope small(theme::TextStyle::Small);
    const float row = ImGui::GetContentRegionAvail().y;
    const float line = ImGui::GetTextLineHeight();
    // Kept in a variable because the right-hand text is set to the same height later. A row lower
    // than the text gets no offset.
    const float top = ImGui::GetCursorPosY() + std::max(0.0f, (row - line) * 0.5f);
    ImGui::SetCursorPosY(top);
    ui::text_colored(texts.file, p.weak_text);
    if (texts.view_only) {
        ImGui::SameLine(0, 16);
        ui::text_colored(*texts.view_only, p.weak_text);
    }
    // Right-aligned: the page text, a dot and the percentage.
    const std::string right = texts.page + "  ·  " + texts.zoom;
    const float w = ImGui::CalcTextSize(right.c_str()).x;
    ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - w));
    ImGui::SetCursorPosY(top);
    ui::text_colored(right, p.weak_text);
}

// An odd number of quarter turns swaps the sides. For a rect from (0, 0) to (100, 200) with
// rotation 1, the unturned image is 200 by 100 around the same centre, and its top-left corner
// ends at (100, 0), the top right of the rect.
std::array<ImVec2, 4> page_quad(ImRect rect, std::uint8_t rotation, float ppp) {
    const bool turned = rotation % 2 == 1;
    const ImVec2 c = rect.GetCenter();
    const float w = turned ? rect.GetHeight() : rect.GetWidth();
    const float h = turned ? rect.GetWidth() : rect.GetHeight();
    // With 2 pixels per point, 10.3 becomes 20.6, rounds to 21 and gives 10.5. A scale of zero or
    // less leaves the value as it is and avoids the division.
    auto snap = [ppp](float v) { return ppp > 0 ? std::round(v * ppp) / ppp : v; };
    const ImVec2 lo(snap(c.x - w * 0.5f), snap(c.y - h * 0.5f));
    const ImVec2 hi(snap(c.x + w * 0.5f), snap(c.y + h * 0.5f));
    // The turn goes around the centre of the snapped corners, not of the rect, so a half turn maps
    // them onto each other and stays on the grid.
    const ImVec2 mid((lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f);
    std::array<ImVec2, 4> corners = {lo, ImVec2(hi.x, lo.y), hi, ImVec2(lo.x, hi.y)};
    for (ImVec2& v : corners) {
        float dx = v.x - mid.x, dy = v.y - mid.y;
        for (int i = 0; i < rotation % 4; ++i) {  // a clockwise quarter turn with y downwards
            const float t = dx;
            dx = -dy;
            dy = t;
        }
        v = ImVec2(mid.x + dx, mid.y + dy);
    }
    return corners;
}

bool paint_page(const ui::Texture* texture, ImRect rect, std::uint8_t rotation, bool small,
                std::string_view failure) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const bool dark = theme::current().dark;
    const ui::Rgba shadow = ui::with_alpha(ui::rgb(0, 0, 0), dark ? 110 : 38);
    // The draw list paints in call order: shadow first, then the white sheet, then the content.
    // The sheet is also what shows while there is no texture.
    ui::soft_shadow(draw, rect.Min, rect.Max, 2.0f, ImVec2(0, small ? 1.0f : 3.0f), small ? 4.0f : 14.0f, 0.0f,
                    shadow);
    draw->AddRectFilled(rect.Min, rect.Max, IM_COL32_WHITE);
    if (texture != nullptr && *texture) {
        const auto q = page_quad(rect, rotation, ImGui::GetIO().DisplayFramebufferScale.x);
        // The texture coordinates follow the corner order of page_quad, so the rotation lies in
        // the positions alone.
        draw->AddImageQuad(texture->id(), q[0], q[1], q[2], q[3], ImVec2(0, 0), ImVec2(1, 0), ImVec2(1, 1),
                           ImVec2(0, 1));
        return false;
    }
    const ImVec2 c = rect.GetCenter();
    if (!failure.empty()) {
        // The page is white in both themes: dark text in lines that stay inside the sheet, as
        // many as it holds; the owner shows the whole message when it did not fit.
        const float pad = small ? 4.0f : 16.0f;
        const float width = std::max(1.0f, rect.GetWidth() - pad * 2.0f);
        const float size = small ? ImGui::GetFontSize() * 0.75f : ImGui::GetFontSize();
        ImFont* font = ImGui::GetFont();
        // Measures with the font and size that AddText gets below, so the fitted lines keep their
        // width when drawn.
        const auto wide = [&](std::string_view s) {
            return font->CalcTextSizeA(size, FLT_MAX, 0.0f, s.data(), s.data() + s.size()).x;
        };
        // Room for at least one line, however low the sheet is. A normal sheet 200 high with a
        // size of 14 leaves 168, which is 12 lines.
        const float room = std::max(size, rect.GetHeight() - pad * 2.0f);
        const ui::FittedLines fitted = ui::fit_lines(failure, width, std::size_t(room / size), wide);
        const float height = size * float(fitted.lines.size());
        // The block is centred vertically but starts no higher than the padding, so its beginning
        // stays visible.
        float y = std::max(rect.Min.y + pad, c.y - height * 0.5f);
        const ImVec4 clip(rect.Min.x, rect.Min.y, rect.Max.x, rect.Max.y);
        for (const std::string& line : fitted.lines) {
            const float x = rect.Min.x + pad + std::max(0.0f, (width - wide(line)) * 0.5f);
            draw->AddText(font, size, ImVec2(x, y), IM_COL32(90, 90, 90, 255), line.data(),
                          line.data() + line.size(), 0.0f, &clip);
            y += size;
        }
        return fitted.cut;
    }
    // The spinner draws at the layout cursor, so the cursor is moved to the page centre and then
    // put back for the caller's layout.
    const ImVec2 keep = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(c.x - 12, c.y - 12));
    ui::spinner(12.0f);
    ImGui::SetCursorScreenPos(keep);
    return false;
}

}  // namespace ovisto::desktop::viewer
