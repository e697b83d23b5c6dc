// The options menu of an ad: which entries an ad offers (from its attribution, its key and
// its impression token) and the drawing of the menu with its submenu of report reasons. The
// actions it answers with are the context's (app/context/ad_actions.hpp).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/context/ad_actions.hpp"
#include "app/state/i18n.hpp"
#include "core/ads/ad_rules.hpp"
#include "core/net/records.hpp"

namespace ovisto::desktop::widgets::ad_attribution {

using ad_actions::AdMenuAction;
using ovisto::ads::AdReportReason;
using ad_actions::HideAd;
using ad_actions::OpenLink;
using ad_actions::ReportAd;

// An action entry, or (without an action) the entry that opens the reasons.
struct AdMenuEntry {
    std::optional<AdMenuAction> action;
    std::string key;
    bool operator==(const AdMenuEntry&) const = default;
};

// About (infoUrl), Hide (a valid key), Report (an impression token), Advertise (advertiseUrl).
std::vector<AdMenuEntry> menu_entries(const AdInfo& ad);
// Inside an open popup; the chosen action closes the menus.
std::optional<AdMenuAction> menu_contents(const I18n& i18n, std::vector<AdMenuEntry> entries);

}  // namespace ovisto::desktop::widgets::ad_attribution
