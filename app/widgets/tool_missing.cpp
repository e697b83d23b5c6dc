/*
 * Draws a centred card in a scrolling child region, with texts and links chosen by which tool is
 * missing. The column is at most 520 points wide, and while the card is drawn the window's right
 * edges are moved in to match it, then put back. Button presses are collected during drawing; the
 * download page is opened once the child is closed, and the request to check again goes to the
 * caller as the return value.
 */
#include "app/widgets/tool_missing.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/context/context.hpp"
#include "app/state/files.hpp"
#include "app/state/theme.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/widgets.hpp"

namespace ovisto::desktop::widgets {

namespace {

constexpr char32_t kPuzzle = 0xE596;
constexpr char32_t kCopy = 0xE1CA;
constexpr char32_t kDownload = 0xE20C;
constexpr char32_t kCheckAgain = 0xE036;
constexpr float kMaxWidth = 520.0f;

// Added space is rounded to 1/32 point, as the layout does everywhere.
void space(float points) { ImGui::Dummy(ImVec2(0, std::round(points * 32.0f) / 32.0f)); }

// Centres the next item of `width` in the current column.
void centre(float width) {
    // In 520 points an item of 120 moves right by 200. One wider than the column stays at the left
    // edge, as a negative offset would push it out.
    const float avail = ImGui::GetContentRegionAvail().x;
    if (avail > width) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - width) / 2);
}

// The font and scale are set before measuring, so the width used for centring is that of the text
// as drawn. A font with FontSize 22 shown at size 19 is scaled by about 0.86. Without a font
// `size` is ignored. The window's scale is set back to 1, so a caller must not rely on another
// scale surviving this call.
void centred_text(std::string_view s, ImFont* font = nullptr, float size = 0.0f) {
    if (font) ImGui::PushFont(font);
    const float scale = (font && size > 0) ? size / font->FontSize : 1.0f;
    if (scale != 1.0f) ImGui::SetWindowFontScale(scale);
    const float w = ImGui::CalcTextSize(s.data(), s.data() + s.size()).x;
    centre(w);
    ui::text(s);
    if (scale != 1.0f) ImGui::SetWindowFontScale(1.0f);
    if (font) ImGui::PopFont();
}

}  // namespace

bool tool_missing(AppCtx& ctx, MissingTool tool, const std::filesystem::path& file) {
    const I18n& t = ctx.i18n;
    const bool djvu = tool == MissingTool::DjVuLibre;
    const std::string word = djvu ? "djvulibre" : "libreoffice";
    // For DjVuLibre the suffix "title" gives "tool.djvulibre_title", so each tool needs its own
    // title, hint, license and download texts under its word.
    auto key = [&](std::string_view suffix) { return "tool." + word + "_" + std::string(suffix); };
    const theme::Palette& pal = theme::current();
    bool download = false, again = false;

    const ImVec2 avail = ImGui::GetContentRegionAvail();
    if (ImGui::BeginChild("tool_missing_scroll", avail, false)) {
        // A region 600 high gets 72 above the card; one 150 high gets 24 rather than 18.
        space(std::max(avail.y * 0.12f, 24.0f));
        // Read inside the child, so the space of a visible scroll bar is already taken off.
        const float width = std::min(kMaxWidth, ImGui::GetContentRegionAvail().x);
        centre(width);
        ImGui::BeginGroup();
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
        // The card takes the width left of the region's right edge: that edge is the column's
        // while the card is drawn, or the card would reach the window's edge off centre.
        ImGuiWindow* window = ImGui::GetCurrentWindow();
        // Both edges are fields of ImGui's internal window structure, hence imgui_internal.h. They
        // are saved here because they must be restored after the group ends.
        const float work_right = window->WorkRect.Max.x, content_right = window->ContentRegionRect.Max.x;
        window->WorkRect.Max.x = window->ContentRegionRect.Max.x = ImGui::GetCursorScreenPos().x + width;
        {
            // The enclosing block ends the card's lifetime before the wrap position and the group
            // are closed.
            ui::Card card(10.0f, 18.0f, pal.window_fill, pal.border);
            {
                ImFont* icons = ui::font(ui::Family::Proportional, 22.0f);
                const std::string glyph = ui::utf8(kPuzzle);
                const float size = 52.0f;
                const ImVec2 g = icons->CalcTextSizeA(size, 1e9f, 0.0f, glyph.c_str());
                centre(g.x);
                const ImVec2 at = ImGui::GetCursorScreenPos();
                // Text put directly into the draw list takes no room in the layout; the item after
                // it reserves the glyph's size so that the title starts below.
                ImGui::GetWindowDrawList()->AddText(icons, size, at, ui::to_u32(pal.accent), glyph.c_str());
                ImGui::Dummy(g);
            }
            centred_text(t.t(key("title")), ui::font(ui::Family::Strong, 22.0f), 19.0f);
            {
                const std::string name = files::file_name(file);
                ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
                centred_text(name);
                ImGui::PopStyleColor();
            }
            space(12.0f);
            ui::text_wrapped(t.t(key("hint")));
            // The install command is offered for DjVuLibre only; for LibreOffice the card goes
            // straight on to the license line.
            if (djvu) {
                space(12.0f);
                ui::text_weak(t.t("tool.install_command"));
                {
                    ui::FontScope mono(ui::Family::Monospace, 13.5f);
                    ui::text(kDjvuInstallCommand);
                }
                ImGui::SameLine();
                // The clipboard call wants a terminated C string, which a string_view does not
                // promise, so a std::string is made for it.
                if (ImGui::Button(ui::label_id(ui::utf8(kCopy), "tool_copy").c_str()))
                    ImGui::SetClipboardText(std::string(kDjvuInstallCommand).c_str());
                ui::hover_text(t.t("common.copy"));
            }
            space(12.0f);
            {
                ui::FontScope small(ui::Family::Proportional, 12.5f);
                ui::text_weak(t.t(key("license")));
            }
            space(12.0f);
            download = ui::primary_button(ui::icon_caption(kDownload, t.t(key("download"))), "tool_download");
            ImGui::SameLine();
            again = ImGui::Button(ui::label_id(ui::icon_caption(kCheckAgain, t.t("tool.check_again")), "tool_again").c_str());
        }
        ImGui::PopTextWrapPos();
        ImGui::EndGroup();
        // Whatever is laid out in this child from here on gets the full width again.
        window->WorkRect.Max.x = work_right;
        window->ContentRegionRect.Max.x = content_right;
    }
    // EndChild is due whatever BeginChild returned.
    ImGui::EndChild();

    // Both flags stay false when the child was not drawn, so nothing is opened then.
    if (download) {
        const std::string& page = djvu ? ctx.settings.tools.djvulibre_download : ctx.settings.tools.libreoffice_download;
        (void)ctx.open_url(page);  // shows its own error toast
    }
    return again;
}

}  // namespace ovisto::desktop::widgets
