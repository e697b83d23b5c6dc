// The small rules every part of the advertising shares: the form of an ad key, the list of
// ads the user hid, how a report's answer reads, and the timer that rotates the side-panel
// creative. Plain data and arithmetic: no I/O, no clock of its own, UI thread only.
#pragma once

#include <chrono>
#include <expected>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/error.hpp"

namespace ovisto::ads {

// Exactly 16 lowercase hexadecimal digits.
bool is_ad_key(std::string_view text);

// The most keys the hidden list keeps (and sends).
inline constexpr std::size_t kMaxHidden = 50;

// The ad keys the user hid, oldest first. Read back from a file it may hold anything;
// `keys` copes with that and `hide` cuts it to its newest 50.
struct HiddenAds {
    std::vector<std::string> entries;

    // Trims, lower-cases A-Z, and appends the key as the newest entry (moving an earlier
    // copy). False, changing nothing, when the result is not a valid key.
    bool hide(std::string_view key);
    // The valid keys among the newest 50, oldest first.
    std::vector<std::string> keys() const;
    bool operator==(const HiddenAds&) const = default;
};

// How the service took a report.
enum class AdReportOutcome : std::uint8_t { Reported, Duplicate, RateLimited, NotFound };

// The reply's "status" (empty when missing), or the call's error.
using ReportResult = std::expected<std::string, CoreError>;
// "duplicate" (exactly) → Duplicate, any other status → Reported; NotFound and
// ResourceExhausted refusals → NotFound and RateLimited; every other error passes through.
Result<AdReportOutcome> classify(ReportResult result);

// The reasons a user may give, in menu order.
enum class AdReportReason : std::uint8_t { Misleading, Offensive, Scam, Irrelevant, Other };
inline constexpr AdReportReason kReportReasons[] = {AdReportReason::Misleading, AdReportReason::Offensive,
                                                    AdReportReason::Scam, AdReportReason::Irrelevant,
                                                    AdReportReason::Other};
// The word sent as "reason".
std::string_view reason_text(AdReportReason reason);
// The catalogue key of its menu entry.
std::string_view reason_key(AdReportReason reason);

// --- rotation

using Clock = std::chrono::steady_clock;

struct RotationPolicy {
    Clock::duration step = std::chrono::milliseconds(1000);
    std::optional<Clock::duration> period;  // none: the creative does not rotate
    std::uint32_t cap = 20;
};

struct Rotation {
    Clock::duration visible_for{};  // never above the period
    std::optional<Clock::time_point> last_observed;
    std::uint32_t rotations = 0;
    bool due = false;

    // Once per frame; true exactly when this call made the rotation due. A gap longer than
    // the step counts as the step, so a paused program does not rotate on waking.
    bool observe(Clock::time_point now, bool visible, const RotationPolicy& policy);
    // An ordinary fetch ended: everything back to the start.
    void reset() { *this = Rotation{}; }
    bool operator==(const Rotation&) const = default;
};

// 0: never rotates; otherwise clamped to 30…600 seconds.
std::optional<Clock::duration> refresh_interval(std::uint32_t seconds);

}  // namespace ovisto::ads
