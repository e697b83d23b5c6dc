// The column at the right edge of the main window, beside every screen: the release notes of
// the last update check and the control that folds the panel into a narrow strip. The shell
// hosts it (whether and how wide it is shown, see `placement`) and carries out what the user
// asked for; these functions only draw and report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/context/context.hpp"
#include "app/ui/color.hpp"
#include "app/widgets/ad_creative.hpp"
#include "core/settings/config.hpp"

namespace ovisto::desktop::widgets::side_panel {

// What the user asked for in this frame (at most one; a later one replaces an earlier one).
struct OpenLink {
    std::string url;  // opened by the shell when not empty
    bool operator==(const OpenLink&) const = default;
};
struct OpenNotifications {
    bool operator==(const OpenNotifications&) const = default;
};
struct Collapse {
    bool operator==(const Collapse&) const = default;
};
// Something the user did on the side panel's creative.
struct AdAction {
    ad_creative::AdCardAction action;
    bool operator==(const AdAction&) const = default;
};
using PanelAction = std::variant<OpenLink, OpenNotifications, Collapse, AdAction>;

// The advertisement mode of the settings is the ad centre's.
using desktop::ads::ad_mode;
using desktop::ads::AdMode;

// Whether the panel carries advertisements ("sidebar" and "interstitial" modes), which keep it
// open and hide the collapse control.
bool shows_ads(const config::Settings& settings);

inline constexpr float kCollapsedWidth = 28.0f;

// Whether and how the panel is shown in a window `window_width` points wide.
struct Placement {
    bool shown = false;
    bool collapsed = false;
    float width = 0.0f;
    bool operator==(const Placement&) const = default;
};
// A panel with nothing to show (no advertisements, no release notes) takes no room at all.
Placement placement(float window_width, const config::Settings& settings, bool collapsed_flag,
                    bool has_content = true);
// Whether the panel has anything to show now: an advertisement ready to be drawn, notification
// titles, or release notes. Advertisements on but none in yet leave no empty panel, and take
// no titles away.
bool has_content(const AppCtx& ctx);
// Whether an advertisement is in and ready to be drawn.
bool ad_ready(const AppCtx& ctx);
// The ad slot's width in a panel of the settings' width, for the ad centre to ask for while no
// panel is drawn.
float ad_slot_width(const config::Settings& settings);

// #ECEFF4 / #0D0F13 and the outline #E1E5EB / #2A2F39.
ui::Rgba panel_fill(bool dark);
ui::Rgba panel_outline(bool dark);

// The open panel's content in the current window; with ads on it feeds the ad centre the
// slot's width and flags.
std::optional<PanelAction> side_panel(AppCtx& ctx);
// The ad space: the shown creative as a card, and the flags of the ad centre.
std::optional<ad_creative::AdCardAction> ad_slot(AppCtx& ctx);
// The folded strip's content; true when its expand button was clicked.
bool collapsed_panel(const AppCtx& ctx);

}  // namespace ovisto::desktop::widgets::side_panel
