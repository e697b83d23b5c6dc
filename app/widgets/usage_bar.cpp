/*
 * Stateless helpers: some draw at the current ImGui cursor and leave it below what they drew, the
 * others turn a usage counter or a date into text.
 */
#include "app/widgets/usage_bar.hpp"

#include <algorithm>
#include <vector>

#include <imgui.h>

#include "app/state/theme.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/widgets.hpp"

namespace ovisto::desktop::widgets {

// The negated test also sends NaN to 0. At a width of 200, a share of 0.01 gives 8 instead of 2
// and a share of 1.5 stops at 200; a bar narrower than 8 is filled whole.
float usage_fill(float width, float share) {
    if (!(share > 0.0f)) return 0.0f;
    return std::min(width, std::max(share * width, 8.0f));
}

void usage_bar(ui::Rgba colour, float width, float share) {
    // Taken before the Dummy, which reserves the bar's room and moves the cursor on.
    const ImVec2 min = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(width, kUsageBarHeight));
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(min, ImVec2(min.x + width, min.y + kUsageBarHeight),
                        ui::to_u32(theme::current().inactive_fill), 4.0f);
    const float fill = usage_fill(width, share);
    if (fill > 0.0f)
        draw->AddRectFilled(min, ImVec2(min.x + fill, min.y + kUsageBarHeight), ui::to_u32(colour), 4.0f);
}

std::string usage_text(const I18n& i18n, const UsageInfo& usage) {
    const std::string used = std::to_string(usage.used);
    // A limit of 0 is a real limit and reads as "of 0".
    if (usage.limit < 0) return i18n.tf("account.usage_unlimited", {{"used", used}});
    return i18n.tf("account.usage_of", {{"used", used}, {"limit", std::to_string(usage.limit)}});
}

void card_title(std::string_view icon, std::string_view title) {
    ui::FontScope strong(ui::Family::Strong, 17.0f);
    std::string text(icon);
    text += "  ";
    text += title;
    ui::text(text);
    ImGui::Dummy(ImVec2(0.0f, 6.0f));
}

std::string format_date(std::string_view text) {
    std::string_view prefix = text;
    // A byte of the form 10xxxxxx continues a UTF-8 character, so cutting before it would split
    // one; the whole text is then split instead.
    if (text.size() > 10 && (static_cast<unsigned char>(text[10]) & 0xC0) != 0x80) prefix = text.substr(0, 10);
    std::vector<std::string_view> pieces;
    std::size_t from = 0;
    for (;;) {
        const std::size_t dash = prefix.find('-', from);
        // Empty pieces count too, and nothing checks for digits: "2025--07" comes back as
        // "07..2025".
        pieces.push_back(prefix.substr(from, dash == std::string_view::npos ? std::string_view::npos : dash - from));
        if (dash == std::string_view::npos) break;
        from = dash + 1;
    }
    if (pieces.size() != 3) return std::string(text);
    std::string out(pieces[2]);
    out += '.';
    out += pieces[1];
    out += '.';
    out += pieces[0];
    return out;
}

}  // namespace ovisto::desktop::widgets
