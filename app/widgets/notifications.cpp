/*
 * Draws the notification bell, the list of entries and the critical notice as ImGui widgets that
 * keep no state of their own between frames. Clicks are handed back for the caller to act on: the
 * bell returns a bool, the others an optional action that is empty in a frame without a click. The
 * list and the critical notice both draw through entry, so title, body, date and link look and
 * behave alike in the two.
 */
#include "app/widgets/notifications.hpp"

#include <imgui.h>

#include "app/ui/fonts.hpp"
#include "app/ui/widgets.hpp"
#include "app/widgets/basic.hpp"
#include "app/widgets/usage_bar.hpp"

namespace ovisto::desktop::widgets::notifications {

namespace {
constexpr char32_t kBell = 0xE0CE;
constexpr char32_t kBellRinging = 0xE5E8;
constexpr char32_t kWarning = 0xE4E0;
}  // namespace

std::string bell_text(std::size_t unread) {
    if (unread == 0) return ui::utf8(kBell);
    return ui::utf8(kBellRinging) + " " + std::to_string(unread);
}

bool bell(const I18n& i18n, std::size_t unread) {
    const std::string label = ui::label_id(bell_text(unread), "notification_bell");
    bool clicked = false;
    if (unread > 0) {
        ui::FontScope strong(ui::Family::Strong, 16.0f);
        ImGui::PushStyleColor(ImGuiCol_Text, ui::to_vec4(accent(dark_style())));
        clicked = ImGui::Button(label.c_str());
        ImGui::PopStyleColor();
    } else {
        clicked = ImGui::Button(label.c_str());
    }
    ui::remember_place("notification_bell");
    ui::hover_text(i18n.t("notifications.title"));
    return clicked;
}

std::optional<NotificationAction> entry(const I18n& i18n, const DesktopNotification& n) {
    std::optional<NotificationAction> result;
    // ImGui takes an int id, so the upper 32 bits are folded into the lower ones before the cast.
    // Ids 5 and 0x100000005 would both be cut to 5; folded, they give 5 and 4.
    ImGui::PushID(static_cast<int>(n.id ^ (n.id >> 32)));
    {
        ui::FontScope strong(ui::Family::Strong, 16.0f);
        ui::text_wrapped(n.title);
    }
    if (!n.body.empty()) ui::text_wrapped(n.body);
    hint(widgets::format_date(n.created_at));
    if (auto url = n.link()) {
        ImGui::SameLine();
        if (link(i18n.t("notifications.open"), "notification_open")) result = OpenLink{std::string(*url)};
    }
    ImGui::PopID();
    return result;
}

std::optional<NotificationAction> notification_list(const I18n& i18n, const std::vector<DesktopNotification>& items) {
    if (items.empty()) {
        hint(i18n.t("notifications.empty"));
        return std::nullopt;
    }
    std::optional<NotificationAction> result;
    ImGui::BeginChild("###notification_list", ImVec2(0, 0), false);
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) ImGui::Separator();
        // Drawing goes on after a click, so the remaining entries do not vanish for that frame.
        if (auto a = entry(i18n, items[i])) result = std::move(a);
    }
    ImGui::EndChild();
    return result;
}

std::optional<NotificationAction> critical_notice(const I18n& i18n, const DesktopNotification& n) {
    std::optional<NotificationAction> result;
    {
        ui::FontScope strong(ui::Family::Strong, 22.0f);
        ImGui::PushTextWrapPos(0.0f);
        ui::text_colored(ui::utf8(kWarning) + "  " + n.title, ui::rgb(220, 38, 38));
        ImGui::PopTextWrapPos();
    }
    result = entry(i18n, n);
    ImGui::Dummy(ImVec2(0.0f, 12.0f));
    // Tested after the entry, so closing takes precedence over a link action from the same frame.
    if (ImGui::Button(ui::label_id(i18n.t("common.close"), "critical_close").c_str())) result = CloseNotice{};
    return result;
}

}  // namespace ovisto::desktop::widgets::notifications
