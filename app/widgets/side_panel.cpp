/*
 * Decides whether the side panel is shown and how wide it is, then draws it in full or as a folded
 * strip. The full panel stacks an ad slot, the newest notification titles and the update notes in
 * one scrolling child, and returns what the user clicked for the caller to carry out. Whether ads
 * are enabled also governs folding: with ads on, there is no collapse button and the folded state
 * is ignored. Drawing an ad also updates the ad centre's shared state, which tells it whether
 * rotation may go on.
 */
#include "app/widgets/side_panel.hpp"

#include <algorithm>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/ui/host.hpp"

#include "app/state/theme.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/widgets.hpp"
#include "core/base/ascii.hpp"
#include "core/base/utf8.hpp"

namespace ovisto::desktop::widgets::side_panel {

namespace {

constexpr char32_t kCaretRight = 0xE13A;
constexpr char32_t kCaretLeft = 0xE138;
constexpr float kPadding = 16.0f;

// A small button showing only `glyph`, with a narrow padding so it fits the folded strip.
bool glyph_button(char32_t glyph, const char* id, std::string_view tooltip) {
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4.0f, ImGui::GetStyle().FramePadding.y));
    const bool clicked = ImGui::SmallButton(ui::label_id(ui::utf8(glyph), id).c_str());
    ImGui::PopStyleVar();
    ui::hover_text(tooltip);
    return clicked;
}

float glyph_button_width(char32_t glyph) {
    // The 8 is the left and right frame padding of 4 that glyph_button pushes; the two must change
    // together or the buttons sit off their place.
    return ImGui::CalcTextSize(ui::utf8(glyph).c_str()).x + 8.0f;
}

}  // namespace

bool shows_ads(const config::Settings& settings) { return ad_mode(settings.ads.free_mode) != AdMode::None; }

bool ad_ready(const AppCtx& ctx) {
    const ads::Sidebar& s = ctx.ad_center.sidebar;
    // This is the same readiness test the slot uses before drawing, so an ad whose picture is
    // still loading does not count as content.
    return shows_ads(ctx.settings) && s.current && ads::ready_to_show(*s.current, ctx.ad_center.images);
}

bool has_content(const AppCtx& ctx) {
    // The newest notification titles are content of their own, with or without an ad beside them.
    const bool titles = ctx.settings.panel.notifications > 0 && !ctx.feed.items.empty();
    return ad_ready(ctx) || titles || ctx.updates.report.notes.has_value();
}

float ad_slot_width(const config::Settings& settings) {
    // A panel 300 wide leaves 268 for the ad; one narrower than both paddings gives 0 instead of a
    // negative width.
    return std::max(0.0f, settings.panel.width - 2.0f * kPadding);
}

Placement placement(float window_width, const config::Settings& settings, bool collapsed_flag, bool has_content) {
    Placement p;
    // The limit is inclusive: a window exactly as wide as the minimum still shows the panel.
    p.shown = has_content && window_width >= settings.panel.min_window_width;
    if (!p.shown) return p;
    // The stored flag is overruled, not cleared, while ads are on, so the panel can fold again
    // once they are off.
    p.collapsed = collapsed_flag && !shows_ads(settings);
    p.width = p.collapsed ? kCollapsedWidth : settings.panel.width;
    return p;
}

ui::Rgba panel_fill(bool dark) { return dark ? ui::hex(0x0D0F13) : ui::hex(0xECEFF4); }

ui::Rgba panel_outline(bool dark) { return dark ? ui::hex(0x2A2F39) : ui::hex(0xE1E5EB); }

std::optional<PanelAction> side_panel(AppCtx& ctx) {
    std::optional<PanelAction> action;
    const theme::Palette& p = theme::current();
    // The padding is pushed for BeginChild alone and popped right after, so windows opened inside
    // do not inherit it. A child without a border ignores window padding unless the flag below
    // asks for it.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kPadding, kPadding));
    ImGui::BeginChild("###side_panel_scroll", ImVec2(0, 0), false, ImGuiWindowFlags_AlwaysUseWindowPadding);
    ImGui::PopStyleVar();
    ImGui::PushTextWrapPos(0.0f);
    if (!shows_ads(ctx.settings)) {
        // The collapse control at the top right.
        const float width = glyph_button_width(kCaretRight);
        // The cursor moves right by the free width less the button; the maximum keeps it from
        // moving left when the panel is narrower than the button.
        ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(),
                                      ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x - width));
        if (glyph_button(kCaretRight, "panel_collapse", ctx.i18n.t("panel.collapse"))) action = Collapse{};
    }
    if (shows_ads(ctx.settings)) {
        if (auto a = ad_slot(ctx)) action = AdAction{std::move(*a)};
        ImGui::Dummy(ImVec2(0.0f, 12.0f));
    }
    // The newest notification titles; a click opens the notifications window.
    const std::size_t shown = std::min(ctx.settings.panel.notifications, ctx.feed.items.size());
    if (shown > 0) {
        {
            theme::StyleScope small(theme::TextStyle::Small);
            ui::text_colored(ctx.i18n.t("notifications.title"), p.weak_text);
        }
        for (std::size_t i = 0; i < shown; ++i) {
            // Every row uses the same id text, so the index is what separates them, even when two
            // titles are equal.
            ImGui::PushID(static_cast<int>(i));
            if (ImGui::Selectable(ui::label_id(ctx.feed.items[i].title, "panel_notification").c_str()))
                action = OpenNotifications{};
            ImGui::PopID();
        }
        ImGui::Dummy(ImVec2(0.0f, 12.0f));
    }
    if (const auto& notes = ctx.updates.report.notes) {
        {
            theme::StyleScope small(theme::TextStyle::Small);
            ui::text_colored(ctx.i18n.tf("panel.whats_new", {{"version", notes->version}}), p.weak_text);
        }
        ImGui::Dummy(ImVec2(0.0f, 6.0f));
        ui::text(notes->text);
        ImGui::Dummy(ImVec2(0.0f, 16.0f));
    }
    ImGui::PopTextWrapPos();
    ImGui::EndChild();
    return action;
}

std::optional<ad_creative::AdCardAction> ad_slot(AppCtx& ctx) {
    ads::AdCenter& centre = ctx.ad_center;
    const float width = ImGui::GetContentRegionAvail().x;
    // The width is published before the readiness check, so the centre learns it even in frames
    // that draw no card.
    centre.slot_width = width;
    std::optional<ad_creative::AdCardAction> action;
    const ads::Sidebar& s = centre.sidebar;
    // A picture creative waits for its picture: no blank card meanwhile.
    if (s.current && ads::ready_to_show(*s.current, centre.images)) {
        ad_creative::ImageView view;
        if (ads::is_image_creative(*s.current)) {
            // The lookup can still give null; the view then keeps its defaults and the card is
            // drawn without a picture.
            if (const ads::CreativeImage* img = centre.images.get(s.current->image_url, ui::host().textures)) {
                view.texture = img->texture.id();
                view.width = img->width;
                view.height = img->height;
            }
        }
        ImGui::PushID("side_ad");
        action = ad_creative::ad_card(ctx.i18n, *s.current, width, width * 3.0f, &view);
        ImGui::PopID();
        // Rotation counts only while at least half of the card is seen, the pointer is
        // elsewhere and no pop-up is open.
        const ImRect card(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        const ImRect clip = ImGui::GetCurrentWindow()->ClipRect;
        ImRect seen = card;
        // ClipWithFull clamps both corners into the visible area, so a card scrolled fully out of
        // sight shrinks to zero area instead of an inverted rectangle.
        seen.ClipWithFull(clip);
        const float area = card.GetWidth() * card.GetHeight();
        const float seen_area = std::max(0.0f, seen.GetWidth()) * std::max(0.0f, seen.GetHeight());
        const bool hovered = card.Contains(ImGui::GetIO().MousePos);
        const bool popup = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
        // A card of 268 by 200 has an area of 53600; with 100 of its height visible, the seen
        // 26800 doubled just reaches that and passes. The test for a positive area matters because
        // an empty card would otherwise pass as 0 >= 0.
        centre.rotation_allowed = area > 0.0f && seen_area * 2.0f >= area && !hovered && !popup;
        if (s.next) {
            centre.next_ready = ads::ready_to_show(*s.next, centre.images);
        }
        // Rotation needs frames even when the user does nothing, so a card with a refresh time
        // asks for another repaint. The delay is capped at a minute: a step of 500 ms stays 500,
        // one of 120000 becomes 60000.
        if (s.current->refresh_seconds != 0)
            ui::host().repaint->request_after(std::chrono::milliseconds(
                std::int64_t(std::min<std::uint64_t>(ctx.settings.ads.rotation_step_ms, 60'000))));
    }
    return action;
}

bool collapsed_panel(const AppCtx& ctx) {
    // Centred across the strip, 8 points below its top.
    const float width = glyph_button_width(kCaretLeft);
    // The position is relative to the host's current window, which is expected to be the strip
    // itself. A strip narrower than the button puts it at the left edge, not outside.
    ImGui::SetCursorPos(ImVec2(std::max(0.0f, (ImGui::GetWindowWidth() - width) * 0.5f), 8.0f));
    return glyph_button(kCaretLeft, "panel_expand", ctx.i18n.t("panel.expand"));
}

}  // namespace ovisto::desktop::widgets::side_panel
