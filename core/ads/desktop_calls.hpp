// The desktop service's calls made for ads and the notification feed, over the account
// client: GetAd, TrackImpression, ReportAd, ListNotifications, and the download of an image
// creative. None carries a token except the feed, and only when one is given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ads/ad_rules.hpp"
#include "core/ads/feed.hpp"
#include "core/net/account.hpp"

namespace ovisto::ads {

inline constexpr std::string_view kGetAdMethod = "ovisto.desktop.v1.DesktopService/GetAd";
inline constexpr std::string_view kTrackImpressionMethod = "ovisto.desktop.v1.DesktopService/TrackImpression";
inline constexpr std::string_view kReportAdMethod = "ovisto.desktop.v1.DesktopService/ReportAd";
inline constexpr std::string_view kListNotificationsMethod = "ovisto.desktop.v1.DesktopService/ListNotifications";

// What GetAd is asked for.
struct AdRequest {
    std::string placement;
    std::vector<std::string> hide_keys;  // HiddenAds::keys
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string device;
    std::string surface;
    std::string prev;  // sent only when not empty
    nlohmann::json to_json() const;
};

Result<AdInfo> get_ad(const AccountClient& client, const AdRequest& request);
Status track_impression(const AccountClient& client, std::string_view impression_token);

// ReportAd's "status" (empty when missing).
struct Reported {
    std::string status;
    static Result<Reported> parse(std::string_view text);
};
Result<std::string> report_ad(const AccountClient& client, std::string_view impression_token, AdReportReason reason);

Result<std::vector<notifications::DesktopNotification>> list_notifications(
    const AccountClient& client, const notifications::NotificationQuery& query,
    std::optional<std::string_view> token);

// An image creative: fetched only from a web address, at most limits::kAdImageMaxBytes, and
// refused before decoding when its header declares more than limits::kAdImageMaxPixels.
Result<RgbaImage> fetch_creative_image(const AccountClient& client, std::string_view url);
Result<RgbaImage> decode_creative_image(std::string_view bytes);

}  // namespace ovisto::ads
