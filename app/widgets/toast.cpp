/*
 * Drops expired notices and stacks the others in one transparent window pinned to the bottom-right
 * corner. A first pass over the list finds a common width, and a second draws each notice and
 * notes its rectangles. The list itself is changed only before and after those passes, never while
 * they run. The rectangles go back to the list, then a pressed close button takes effect, and
 * another frame is requested so that expiry goes on without input.
 */
#include "app/widgets/toast.hpp"

#include <algorithm>
#include <cfloat>
#include <optional>

#include <imgui_internal.h>

#include "app/state/theme.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/host.hpp"
#include "app/ui/widgets.hpp"
#include "app/widgets/basic.hpp"

namespace ovisto::desktop::widgets::toast {

namespace {

constexpr char32_t kInfoGlyph = 0xE2CE;
constexpr char32_t kSuccessGlyph = 0xE184;
constexpr char32_t kErrorGlyph = 0xE4E2;
constexpr char32_t kCloseGlyph = 0xE4F6;
constexpr float kMargin = 18.0f;
constexpr float kGlyphSize = 20.0f;

}  // namespace

// `dark` matters for information alone; the other two colours are fixed. A value outside the enum
// also falls through to the accent.
ui::Rgba kind_colour(ToastKind kind, bool dark) {
    switch (kind) {
        case ToastKind::Success:
            return ui::hex(0x16A34A);
        case ToastKind::Error:
            return ui::hex(0xDC2626);
        case ToastKind::Info:
            break;
    }
    return accent(dark);
}

char32_t kind_glyph(ToastKind kind) {
    switch (kind) {
        case ToastKind::Success:
            return kSuccessGlyph;
        case ToastKind::Error:
            return kErrorGlyph;
        case ToastKind::Info:
            break;
    }
    return kInfoGlyph;
}

void show(Toasts& toasts) {
    toasts.expire();
    if (toasts.empty()) {
        // Replaces the rectangles of the previous frame, which would otherwise outlive the notices
        // they belong to.
        toasts.set_drawn({});
        return;
    }
    const std::vector<Toast>& items = toasts.items();
    std::vector<Toasts::Drawn> drawn;

    const theme::Palette& p = theme::current();
    const ImGuiStyle& style = ImGui::GetStyle();
    ImFont* glyph_font = ui::font(ui::Family::Proportional, kGlyphSize);
    ImFont* text_font = ImGui::GetFont();
    const float text_size = ImGui::GetFontSize();
    const std::string close_glyph = ui::utf8(kCloseGlyph);
    const float spacing = style.ItemSpacing.x;
    // A small button is as wide as its label plus the horizontal frame padding on both sides.
    const float close_width =
        text_font->CalcTextSizeA(text_size, FLT_MAX, 0.0f, close_glyph.c_str()).x + style.FramePadding.x * 2.0f;
    // One width for the column: the widest notice, at most 420 points.
    float width = 0.0f;
    // With a glyph of 20, a spacing of 8, a close button of 22 and a text of 200 the sum is 36 +
    // 20 + 8 + 200 + 8 + 22 = 294. A text of 400 gives 494, which is cut to 420 below, and the
    // text then wraps.
    for (const Toast& t : items) {
        const std::string glyph = ui::utf8(kind_glyph(t.kind));
        const float glyph_width = glyph_font->CalcTextSizeA(kGlyphSize, FLT_MAX, 0.0f, glyph.c_str()).x;
        const float text_width = text_font->CalcTextSizeA(text_size, FLT_MAX, 0.0f, t.text.c_str()).x;
        width = std::max(width, 2.0f * kMargin + glyph_width + spacing + text_width + spacing + close_width);
    }
    width = std::min(width, kMaxWidth);

    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // The pivot (1, 1) places the window's own bottom-right corner at this point, so the stack
    // grows upwards as notices are added.
    ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x + viewport->WorkSize.x - kCornerOffset,
                                   viewport->WorkPos.y + viewport->WorkSize.y - kCornerOffset),
                            ImGuiCond_Always, ImVec2(1.0f, 1.0f));
    // Without padding, border and background the window is just the notices, each of which paints
    // its own box.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 0));
    // The tooltip layer draws above every window and modal dialog.
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                       ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                                       ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoMove |
                                       ImGuiWindowFlags_Tooltip;
    std::optional<std::size_t> closed;
    if (ImGui::Begin("###ovisto_toasts", nullptr, flags)) {
        ImDrawList* draw = ImGui::GetWindowDrawList();
        const float window_x = ImGui::GetWindowPos().x;
        for (std::size_t i = 0; i < items.size(); ++i) {
            const Toast& t = items[i];
            ImGui::PushID(int(i));
            const ImVec2 start = ImGui::GetCursorScreenPos();
            Toasts::Drawn d;
            // The box's height is known only once the wrapped text is laid out. The content
            // therefore goes into channel 1 first and the box into channel 0 afterwards; merging
            // puts channel 0 underneath.
            draw->ChannelsSplit(2);
            draw->ChannelsSetCurrent(1);
            ImGui::SetCursorScreenPos(ImVec2(start.x + kMargin, start.y + kMargin));
            ImGui::BeginGroup();
            {
                ui::FontScope big(ui::Family::Proportional, kGlyphSize);
                ui::text_colored(ui::utf8(kind_glyph(t.kind)), kind_colour(t.kind, p.dark));
            }
            ImGui::SameLine();
            const float close_x = start.x + width - kMargin - close_width;
            // Wrap positions count from the window's left edge while `close_x` is a screen
            // coordinate, hence the subtraction.
            ImGui::PushTextWrapPos(close_x - spacing - window_x);
            ImGui::PushStyleColor(ImGuiCol_Text, ui::to_vec4(p.text));
            ui::text(t.text);
            ImGui::PopStyleColor();
            ImGui::PopTextWrapPos();
            ImGui::SameLine(close_x - window_x);
            // The index is only noted here: `items` refers to the live list, and removing an entry
            // now would change it in the middle of the loop.
            if (ImGui::SmallButton((close_glyph + "##close").c_str())) closed = i;
            d.close_min = ImGui::GetItemRectMin();
            d.close_max = ImGui::GetItemRectMax();
            ImGui::EndGroup();
            // After EndGroup the last item is the whole group, so this is the bottom of whatever
            // reached lowest.
            const ImVec2 content_max = ImGui::GetItemRectMax();
            d.min = start;
            d.max = ImVec2(start.x + width, content_max.y + kMargin);
            draw->ChannelsSetCurrent(0);
            draw->AddRectFilled(d.min, d.max, ui::to_u32(p.window_fill), 10.0f);
            draw->AddRect(d.min, d.max, ui::to_u32(p.border), 10.0f, 0, 1.0f);
            draw->ChannelsMerge();
            // Draw list shapes do not count towards the window's size. Going back to the start and
            // submitting an item as large as the box makes the automatic resize include its bottom
            // margin and sets where the next notice begins.
            ImGui::SetCursorScreenPos(start);
            ImGui::Dummy(ImVec2(width, d.max.y - start.y));
            drawn.push_back(d);
            ImGui::PopID();
        }
        ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    }
    // ImGui wants End after every Begin, even one that returned false.
    ImGui::End();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(2);
    // The rectangles are handed over before the close, so they match the list as it was drawn,
    // including the notice about to go.
    toasts.set_drawn(std::move(drawn));
    if (closed) toasts.close(*closed);
    // Expiry is checked at the top of this function, so a notice can disappear only when another
    // frame is drawn.
    ui::host().repaint->request_after(kRepaintWithin);
}

}  // namespace ovisto::desktop::widgets::toast
