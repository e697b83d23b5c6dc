// The body of the interstitial ad window: the countdown, then the close button once it has
// run out, above the creative (or the hidden notice, or the spinner while it loads).
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "app/centres/ads.hpp"
#include "app/state/i18n.hpp"
#include "app/widgets/ad_creative.hpp"

namespace ovisto::desktop::widgets::interstitial {

struct OpenCreative {
    std::string url;
    bool operator==(const OpenCreative&) const = default;
};
struct CloseWindow {
    bool operator==(const CloseWindow&) const = default;
};
struct MenuChoice {
    ad_attribution::AdMenuAction action;
    bool operator==(const MenuChoice&) const = default;
};
using InterstitialAction = std::variant<OpenCreative, CloseWindow, MenuChoice>;

// "Closes in {seconds} s", rounded up; none once the window may be closed.
std::optional<std::string> countdown_text(const I18n& i18n, const ads::InterstitialView& view,
                                          ads::Clock::time_point now);

std::optional<InterstitialAction> interstitial(const I18n& i18n, const ads::InterstitialView& view, float slot_height,
                                               ads::Clock::time_point now, const ad_creative::ImageView* image);

}  // namespace ovisto::desktop::widgets::interstitial
