/*
 * Tests and stores the ad keys a user hid, reads a report's answer, names the report reasons, and
 * times the rotation of a creative. Hiding and listing share one key test, so a malformed entry
 * already in the list is passed over when listing. The timer is handed the current time and adds
 * up capped gaps between calls until the period is full.
 */
#include "core/ads/ad_rules.hpp"

#include <algorithm>

#include "core/base/utf8.hpp"

namespace ovisto::ads {

bool is_ad_key(std::string_view text) {
    if (text.size() != 16) return false;
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool HiddenAds::hide(std::string_view key) {
    std::string k(trim(key));
    for (char& c : k)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (!is_ad_key(k)) return false;
    // Erasing first makes hiding a key again a move to the newest place, so it never takes a
    // second slot.
    std::erase(entries, k);
    entries.push_back(std::move(k));
    // With 51 entries the first is erased; a longer list loaded earlier is cut to 50 in this same
    // step.
    if (entries.size() > kMaxHidden)
        entries.erase(entries.begin(), entries.begin() + std::ptrdiff_t(entries.size() - kMaxHidden));
    return true;
}

std::vector<std::string> HiddenAds::keys() const {
    const std::size_t from = entries.size() > kMaxHidden ? entries.size() - kMaxHidden : 0;
    std::vector<std::string> out;
    for (std::size_t i = from; i < entries.size(); ++i)
        if (is_ad_key(entries[i])) out.push_back(entries[i]);
    return out;
}

Result<AdReportOutcome> classify(ReportResult result) {
    if (result) return *result == "duplicate" ? AdReportOutcome::Duplicate : AdReportOutcome::Reported;
    CoreError error = std::move(result).error();
    // The code is looked at just for refusals; any other error kind goes back to the caller whole.
    if (error.is(ErrorKind::Refused)) {
        if (error.code == RpcCode::NotFound) return AdReportOutcome::NotFound;
        if (error.code == RpcCode::ResourceExhausted) return AdReportOutcome::RateLimited;
    }
    return Unexpected(std::move(error));
}

std::string_view reason_text(AdReportReason reason) {
    switch (reason) {
        case AdReportReason::Misleading:
            return "misleading";
        case AdReportReason::Offensive:
            return "offensive";
        case AdReportReason::Scam:
            return "scam";
        case AdReportReason::Irrelevant:
            return "irrelevant";
        case AdReportReason::Other:
            break;
    }
    return "other";
}

std::string_view reason_key(AdReportReason reason) {
    switch (reason) {
        case AdReportReason::Misleading:
            return "ads.reason_misleading";
        case AdReportReason::Offensive:
            return "ads.reason_offensive";
        case AdReportReason::Scam:
            return "ads.reason_scam";
        case AdReportReason::Irrelevant:
            return "ads.reason_irrelevant";
        case AdReportReason::Other:
            break;
    }
    return "ads.reason_other";
}

bool Rotation::observe(Clock::time_point now, bool visible, const RotationPolicy& policy) {
    Clock::duration elapsed{};
    // The first call, or a time not later than the last one, adds nothing.
    if (last_observed && now > *last_observed) elapsed = now - *last_observed;
    elapsed = std::min(elapsed, policy.step);
    // Stored even while hidden, so hidden time is not counted once the creative shows again.
    last_observed = now;
    // Once due, counting stops until a reset.
    if (!policy.period || !visible || due || rotations >= policy.cap) return false;
    visible_for = std::min(visible_for + elapsed, *policy.period);
    if (visible_for < *policy.period) return false;
    due = true;
    return true;
}

std::optional<Clock::duration> refresh_interval(std::uint32_t seconds) {
    if (seconds == 0) return std::nullopt;
    // For example, 10 becomes 30 and 900 becomes 600.
    return std::chrono::seconds(std::clamp<std::uint32_t>(seconds, 30, 600));
}

}  // namespace ovisto::ads
