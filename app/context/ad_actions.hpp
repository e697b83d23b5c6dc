// What the options menu of an ad asks the context to do: open a link, hide the ad or
// report it. The menu itself is a widget (app/widgets/ad_attribution.hpp).
#pragma once

#include <string>
#include <variant>

#include "core/ads/ad_rules.hpp"

namespace ovisto::desktop::ad_actions {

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

}  // namespace ovisto::desktop::ad_actions
