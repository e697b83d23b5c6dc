// The advertising of the free mode: the side-panel creative (its fetch, retries, rotation and
// the swap to a staged creative), the interstitial between translations with its countdown,
// impressions, reports, the pictures of image creatives, and the pacing of interstitials by
// the ad ledger. Everything here runs on the UI thread; the service calls are jobs that own
// copies of what they need.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/state/ui_state.hpp"
#include "app/ui/textures.hpp"
#include "core/ads/ad_rules.hpp"
#include "core/jobs/jobs.hpp"
#include "core/net/account.hpp"
#include "core/settings/config.hpp"

namespace ovisto::desktop::ads {

using ovisto::ads::AdReportOutcome;
using ovisto::ads::AdReportReason;
using ovisto::ads::HiddenAds;
using ovisto::ads::Rotation;
using Clock = std::chrono::steady_clock;
using AdJob = std::optional<JobHandle<AdInfo>>;

// The advertisement mode of a `free_mode` setting, trimmed and ASCII case-blind: "none" 0,
// "sidebar" 1, "interstitial" 2, anything else 0.
enum class AdMode : std::uint8_t { None = 0, Sidebar = 1, Interstitial = 2 };
AdMode ad_mode(std::string_view free_mode);

// The size GetAd is asked for by an interstitial.
inline constexpr std::uint32_t kInterstitialWidth = 520;
inline constexpr std::uint32_t kInterstitialHeight = 420;

// Starts GetAd in a job; the hidden keys are copied now.
JobHandle<AdInfo> fetch_ad(JobRunner& jobs, const config::AccountSettings& account, const config::AdSettings& settings,
                           std::string placement, std::uint32_t width, std::uint32_t height, const HiddenAds& hidden,
                           std::optional<std::string> prev);

// What a fetch slot gave this frame. Every answer but Pending empties the slot.
struct Taken {
    enum class Kind : std::uint8_t { Pending, NoAd, Ad };
    Kind kind = Kind::Pending;
    std::optional<AdInfo> ad;
};
// A failure, "hasAd" false and a hidden key all give NoAd, silently. The texts of an ad come
// capped (see cap_texts).
Taken take_ad(AdJob& slot, const HiddenAds& hidden);

// The most characters of an ad's title, text and button label: what a card can hold.
inline constexpr std::size_t kAdTitleMaxChars = 120;
inline constexpr std::size_t kAdTextMaxChars = 400;
inline constexpr std::size_t kAdCtaMaxChars = 40;
// Cuts longer texts at a character, ending them in "…"; broken UTF-8 is mended first.
void cap_texts(AdInfo& ad);

// The picture of an image creative, fetched once per address.
struct CreativeImage {
    enum class State : std::uint8_t { Loading, Loaded, Failed };
    State state = State::Loading;
    std::optional<JobHandle<RgbaImage>> job;
    std::optional<RgbaImage> pixels;  // until uploaded
    ui::Texture texture;
    int width = 0;
    int height = 0;
    Clock::time_point used{};
};

// Pictures by address. Only http(s) addresses are fetched; others fail at once.
class CreativeImages {
public:
    // Starts the download unless the address is known already.
    void want(JobRunner& jobs, const config::AccountSettings& account, const std::string& url, Clock::time_point now);
    void poll();
    // Uploads a decoded picture on first use; none while loading or after a failure.
    const CreativeImage* get(const std::string& url, ui::Textures* textures);
    bool loaded(const std::string& url) const;
    bool failed(const std::string& url) const;
    // Forgets pictures not wanted for a while, keeping the `keep` most recent.
    void prune(std::size_t keep);
    std::size_t size() const { return items_.size(); }

private:
    std::map<std::string, CreativeImage> items_;
};

// Whether a creative is drawn from a picture: type exactly "image" with an image address.
bool is_image_creative(const AdInfo& ad);
// Whether the slot draws it now: a picture creative only once its picture is in.
bool ready_to_show(const AdInfo& ad, const CreativeImages& images);

struct Sidebar {
    AdJob fetch;
    AdJob rotation_fetch;
    std::optional<AdInfo> current;
    std::optional<AdInfo> next;
    Rotation rotation;
    std::optional<Clock::time_point> retry_at;
    std::optional<Clock::time_point> visible_since;
    bool impression_sent = false;
};

struct InterstitialView {
    AdJob fetch;
    std::optional<AdInfo> ad;
    Clock::time_point opened_at;
    Clock::duration countdown{};
    std::optional<Clock::time_point> visible_since;
    bool impression_sent = false;
    bool ad_hidden = false;
};

class AdCenter {
public:
    using Now = std::function<Clock::time_point()>;
    AdCenter() = default;
    explicit AdCenter(Now now) : now_(std::move(now)) {}

    Sidebar sidebar;
    std::optional<InterstitialView> interstitial;
    std::vector<JobHandle<bool>> impressions;
    std::vector<JobHandle<AdReportOutcome>> reports;
    CreativeImages images;
    // Written by the side panel's ad slot each frame it is drawn.
    float slot_width = 0.0f;
    bool rotation_allowed = false;
    bool next_ready = false;

    Clock::time_point now() const { return now_ ? now_() : Clock::now(); }

    // Once per frame while ads are on.
    void poll(JobRunner& jobs, const config::AccountSettings& account, const config::AdSettings& settings,
              bool focused, const HiddenAds& hidden);
    void open_interstitial(JobRunner& jobs, const config::AccountSettings& account,
                           const config::AdSettings& settings, Clock::duration countdown, const HiddenAds& hidden);
    // Refuses (false) while the countdown runs or when none is open.
    bool close_interstitial();
    // False, starting nothing, without a creative or an impression token.
    bool report(JobRunner& jobs, const config::AccountSettings& account, bool for_interstitial,
                AdReportReason reason);
    // Finished reports in the order they were started.
    std::vector<JobResult<AdReportOutcome>> take_reports();
    // The user hid the side-panel creative; true when the hidden list changed (save then).
    bool hide_sidebar(HiddenAds& hidden);
    // The same for the interstitial's creative; false when none is open.
    bool hide_interstitial(HiddenAds& hidden);
    // Ads are off: the interstitial goes, the side panel starts over.
    void ads_off();

private:
    void track(JobRunner& jobs, const config::AccountSettings& account, std::string token);
    Now now_;
};

// The ledger's part of one started translation while the mode is "interstitial": raises the
// counts, starts a new UTC day, and tells whether an interstitial opens now (recording it).
// `busy`: a document translation runs; `open`: an interstitial is on screen.
bool pace(AdLedger& ledger, const config::AdSettings& settings, std::int64_t unix_now, bool busy, bool open);

}  // namespace ovisto::desktop::ads
