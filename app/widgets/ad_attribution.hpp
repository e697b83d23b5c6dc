// The options menu of an ad: which entries an ad offers (from its attribution, its key and
// its impression token) and the drawing of the menu with its submenu of report reasons.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/state/i18n.hpp"
#include "core/ads/ad_rules.hpp"
#include "core/net/records.hpp"

namespace ovisto::desktop::widgets::ad_attribution {

using ovisto::ads::AdReportReason;

// Open a link (attribution "url", "infoUrl" or "advertiseUrl"): the caller checks it first.
struct OpenLink {
    std::string url;
    bool operator==(const OpenLink&) const = default;
};
struct HideAd {
    bool operator==(const HideAd&) const = default;
};
struct ReportAd {
    AdReportReason reason = AdReportReason::Other;
    bool operator==(const ReportAd&) const = default;
};
using AdMenuAction = std::variant<OpenLink, HideAd, ReportAd>;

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
