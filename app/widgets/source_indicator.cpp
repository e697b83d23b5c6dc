/*
 * Draws a small rounded chip with an icon and, unless compact, the label telling where a
 * translation came from. source_chip takes its wording from source_label, measures the text,
 * paints on the window's draw list and then reserves the area as an ImGui item. No state is kept,
 * so the chip follows the source passed on each call.
 */
#include "app/widgets/source_indicator.hpp"

#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "app/state/theme.hpp"
#include "app/ui/color.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/widgets.hpp"

namespace ovisto::desktop::widgets {

std::string source_label(const I18n& i18n, const hybrid::Source& source) {
    switch (source.kind) {
        case hybrid::Source::Kind::Online:
            return std::string(i18n.t("hybrid.online"));
        case hybrid::Source::Kind::Offline:
            return std::string(i18n.t("hybrid.offline"));
        case hybrid::Source::Kind::OfflineModel:
            return i18n.tf("hybrid.offline_model", {{"model", source.model}});
    }
    // Reached only when kind holds none of the enumerators above; the label is then empty.
    return {};
}

void source_chip(const I18n& i18n, const hybrid::Source& source, bool compact, bool dark) {
    const char32_t icon = source.kind == hybrid::Source::Kind::Online ? char32_t{0xE1AA} : char32_t{0xE586};
    const ui::Rgba accent = theme::palette(dark).accent;
    const std::string label = source_label(i18n, source);
    const std::string text = compact ? ui::utf8(icon) : ui::icon_caption(icon, label);

    // Read before the 12.5 font is pushed: the frame height follows the current font, and the
    // buttons beside the chip use the caller's.
    const float button_height = ImGui::GetFrameHeight();
    ImFont* font = ui::font(ui::Family::Proportional, 12.5f);
    ImGui::PushFont(font);
    const ImVec2 pad(8, 1);
    const ImVec2 size = ImGui::CalcTextSize(text.c_str());
    const ImVec2 chip(size.x + pad.x * 2, size.y + pad.y * 2);
    // The chip takes a button's height in the line and sits in its middle, so it lines up
    // with the buttons beside it and the next item starts after its right edge.
    const ImVec2 line = ImGui::GetCursorScreenPos();
    const float height = std::max(chip.y, button_height);
    const ImVec2 at(line.x, std::floor(line.y + (height - chip.y) / 2));  // whole pixels: crisp text
    ImGui::GetWindowDrawList()->AddRectFilled(at, ImVec2(at.x + chip.x, at.y + chip.y),
                                              ui::to_u32(ui::scaled(accent, 0.12f)), 10.0f);
    ImGui::GetWindowDrawList()->AddText(ImVec2(at.x + pad.x, at.y + pad.y), ui::to_u32(accent), text.c_str());
    // Draw list calls do not move the cursor, so this item takes up the chip's room in the layout.
    ImGui::Dummy(ImVec2(chip.x, height));
    ImGui::PopFont();
    ui::hover_text(label);
}

}  // namespace ovisto::desktop::widgets
