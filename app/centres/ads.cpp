/*
 * Decides which advertisement is held, when it is replaced and when its impression counts, for a
 * side panel and an interstitial window. `AdCenter::poll` drives it once a frame: it collects
 * fetches, advances visibility timers, swaps in staged replacements and sends impressions. Answers
 * pass through `take_ad`, which filters hidden ads and shortens texts before anything is stored.
 * `CreativeImages` keeps pictures by address, and its loaded or failed state decides whether an
 * image ad may count or must be dropped. `pace` stands apart: it updates a ledger per translation
 * and says whether an interstitial may open.
 */
#include "app/centres/ads.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/ads/desktop_calls.hpp"
#include "core/base/ascii.hpp"
#include "core/base/url.hpp"
#include "core/base/utf8.hpp"

namespace ovisto::desktop::ads {

namespace core_ads = ovisto::ads;

namespace {

// Settings are whole numbers the user may set to anything; durations stop well short of
// overflowing the clock.
Clock::duration millis(std::uint64_t ms) {
    // 2^40 ms is about 34.8 years. Even in nanoseconds that is about 1.1e18, well inside a signed
    // 64-bit count of about 9.2e18, with room left to add it to a time point.
    return std::chrono::milliseconds(std::int64_t(std::min<std::uint64_t>(ms, std::uint64_t(1) << 40)));
}
Clock::duration seconds(std::uint64_t s) {
    // 2^32 s is about 136 years, or 4.3e18 ns, which still leaves room for the addition to the
    // current time in `poll`.
    return std::chrono::seconds(std::int64_t(std::min<std::uint64_t>(s, std::uint64_t(1) << 32)));
}

// Rounded half away from zero; negative or undefined gives 0, too large the largest.
std::uint32_t whole_points(float v) {
    // Written as a negated comparison so that NaN, for which every ordering is false, also ends
    // here.
    if (!(v > 0.0f)) return 0;
    const double r = std::round(double(v));
    // Checked while still a double: converting a value outside the target's range is undefined
    // behaviour. Infinity ends here too; 2.5 goes on to give 3.
    if (r >= double(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
    return std::uint32_t(r);
}

}  // namespace

AdMode ad_mode(std::string_view free_mode) {
    const std::string_view mode = trim(free_mode);
    if (equal_ignoring_ascii_case(mode, "sidebar")) return AdMode::Sidebar;
    if (equal_ignoring_ascii_case(mode, "interstitial")) return AdMode::Interstitial;
    // An empty or unknown mode shows no ads rather than picking a kind.
    return AdMode::None;
}

JobHandle<AdInfo> fetch_ad(JobRunner& jobs, const config::AccountSettings& account, const config::AdSettings& settings,
                           std::string placement, std::uint32_t width, std::uint32_t height, const HiddenAds& hidden,
                           std::optional<std::string> prev) {
    // The hidden keys are copied at this moment. An ad hidden while the request is under way is
    // not in them, which is why `take_ad` checks again.
    core_ads::AdRequest request{std::move(placement), hidden.keys(), width, height, settings.device, settings.surface,
                                prev.value_or(std::string())};
    return jobs.spawn([account, request = std::move(request)](JobContext& ctx) -> Result<AdInfo> {
        auto client = AccountClient::create(account);
        if (!client) return Unexpected(std::move(client).error());
        client->cancel = ctx.token;
        return core_ads::get_ad(*client, request);
    });
}

// Empties the slot once an answer is there, so the same answer is never seen twice. An empty slot
// and a running job both give the default result, which callers treat as pending; a failed job and
// an answer without an ad both give `NoAd`.
Taken take_ad(AdJob& slot, const HiddenAds& hidden) {
    if (!slot) return {};
    slot->poll();
    std::optional<JobResult<AdInfo>> result = slot->take_result();
    if (!result) return {};
    slot.reset();
    if (!*result || !(*result)->has_ad) return {Taken::Kind::NoAd, std::nullopt};
    const std::vector<std::string> keys = hidden.keys();
    if (std::find(keys.begin(), keys.end(), (*result)->ad_key) != keys.end()) return {Taken::Kind::NoAd, std::nullopt};
    AdInfo ad = std::move(**result);
    cap_texts(ad);
    return {Taken::Kind::Ad, std::move(ad)};
}

namespace {

// Counts code points, not bytes, so a cut never splits a character. With a limit of 5, "abcde"
// comes back unchanged and "abcdef" becomes "abcde" plus the ellipsis, one character over the
// limit.
std::string capped(std::string_view text, std::size_t max_chars) {
    // Repaired before counting, because the walk below steps by whole sequences.
    std::string whole = is_valid_utf8(text) ? std::string(text) : lossy_utf8(text);
    std::size_t at = 0;
    for (std::size_t n = 0; at < whole.size(); ++n) {
        if (n == max_chars) return whole.substr(0, at) + "\u2026";
        char32_t cp = 0;
        // At least one byte forward each time, or a sequence of length 0 would loop until the
        // count ran out.
        at += std::max<std::size_t>(1, utf8_sequence_at(whole, at, cp));
    }
    return whole;
}

}  // namespace

void cap_texts(AdInfo& ad) {
    ad.title = capped(ad.title, kAdTitleMaxChars);
    ad.text = capped(ad.text, kAdTextMaxChars);
    ad.cta = capped(ad.cta, kAdCtaMaxChars);
}

// An image ad without an address is not treated as a picture, so it counts as ready at once.
bool is_image_creative(const AdInfo& ad) { return ad.type == "image" && !ad.image_url.empty(); }

bool ready_to_show(const AdInfo& ad, const CreativeImages& images) {
    return !is_image_creative(ad) || images.loaded(ad.image_url);
}

// --- pictures

void CreativeImages::want(JobRunner& jobs, const config::AccountSettings& account, const std::string& url,
                          Clock::time_point now) {
    auto [it, added] = items_.try_emplace(url);
    // Refreshed for known addresses as well: this is what keeps a picture in use from being the
    // oldest in `prune`.
    it->second.used = now;
    // One attempt per entry. A failed picture is not tried again until its entry has been pruned
    // and the address is wanted anew.
    if (!added) return;
    // Only web addresses leave the program; anything else never loads.
    if (!is_web_url(url)) {
        it->second.state = CreativeImage::State::Failed;
        return;
    }
    it->second.job.emplace(jobs.spawn([account, url](JobContext& ctx) -> Result<RgbaImage> {
        auto client = AccountClient::create(account);
        if (!client) return Unexpected(std::move(client).error());
        client->cancel = ctx.token;
        return core_ads::fetch_creative_image(*client, url);
    }));
}

void CreativeImages::poll() {
    for (auto& [url, item] : items_) {
        if (!item.job) continue;
        item.job->poll();
        std::optional<JobResult<RgbaImage>> result = item.job->take_result();
        if (!result) continue;
        item.job.reset();
        // A picture with no area counts as failed, so the ad that needs it is dropped instead of
        // shown blank.
        if (*result && (*result)->width > 0 && (*result)->height > 0) {
            // Size is stored apart from the pixels, which `get` releases after the upload.
            item.width = (*result)->width;
            item.height = (*result)->height;
            item.pixels = std::move(**result);
            item.state = CreativeImage::State::Loaded;
        } else {
            item.state = CreativeImage::State::Failed;
        }
    }
}

// The pointer leads into the cache and must not be kept across `poll` of the centre, whose pruning
// may erase the entry. Without `textures` the pixels stay for a later call that can upload them.
const CreativeImage* CreativeImages::get(const std::string& url, ui::Textures* textures) {
    auto it = items_.find(url);
    if (it == items_.end()) return nullptr;
    CreativeImage& item = it->second;
    if (item.pixels && textures) {
        item.texture = textures->upload(item.pixels->width, item.pixels->height, item.pixels->pixels);
        item.pixels.reset();
    }
    return &item;
}

bool CreativeImages::loaded(const std::string& url) const {
    auto it = items_.find(url);
    // Stays true after the pixels have gone to a texture, since only `state` is asked.
    return it != items_.end() && it->second.state == CreativeImage::State::Loaded;
}

// Not the opposite of `loaded`: an unknown address or a running download is neither.
bool CreativeImages::failed(const std::string& url) const {
    auto it = items_.find(url);
    return it != items_.end() && it->second.state == CreativeImage::State::Failed;
}

void CreativeImages::prune(std::size_t keep) {
    while (items_.size() > keep) {
        // The map is never empty here, as its size exceeds `keep`. Each round searches it all,
        // which suits a small limit.
        auto oldest = std::min_element(items_.begin(), items_.end(),
                                       [](const auto& a, const auto& b) { return a.second.used < b.second.used; });
        items_.erase(oldest);
    }
}

// --- the centre

void AdCenter::track(JobRunner& jobs, const config::AccountSettings& account, std::string token) {
    // The handle is kept so that `poll` can retire it when the job completes.
    impressions.push_back(jobs.spawn([account, token = std::move(token)](JobContext& ctx) -> Result<bool> {
        auto client = AccountClient::create(account);
        if (!client) return Unexpected(std::move(client).error());
        client->cancel = ctx.token;
        if (Status s = core_ads::track_impression(*client, token); !s) return Unexpected(std::move(s).error());
        return true;
    }));
}

void AdCenter::poll(JobRunner& jobs, const config::AccountSettings& account, const config::AdSettings& settings,
                    bool focused, const HiddenAds& hidden) {
    const Clock::time_point t = now();
    const Clock::duration delay = millis(settings.impression_visible_ms);
    // Both kinds of ad add their tokens here and the requests start further down, in one place.
    std::vector<std::string> tokens;

    // 1. The interstitial.
    if (interstitial) {
        InterstitialView& view = *interstitial;
        // A window whose ad the user hid stays open until its countdown is over, then closes by
        // itself. Hiding is thus no way to skip the wait.
        if (view.ad_hidden && t - view.opened_at >= view.countdown) {
            interstitial.reset();
        } else {
            Taken taken = take_ad(view.fetch, hidden);
            // Once the ad is in, the fetch slot is empty and reads as pending, so the ad isn't
            // overwritten on later frames.
            if (taken.kind != Taken::Kind::Pending) view.ad = std::move(taken.ad);
        }
        // A fetch that brought no advertisement leaves nothing to show: an empty window
        // would only hold the user up for its countdown.
        if (interstitial && !interstitial->ad_hidden && !interstitial->fetch && !interstitial->ad) {
            interstitial.reset();
        } else if (interstitial && !interstitial->ad_hidden) {
            InterstitialView& view = *interstitial;
            if (view.ad && !view.impression_sent) {
                if (focused) {
                    // Measures unbroken focus. With a delay of 1000 ms, 600 ms of focus followed
                    // by a loss counts for nothing, and the next stretch starts from zero.
                    if (!view.visible_since) view.visible_since = t;
                    if (t - *view.visible_since >= delay) {
                        // Set along with the token, so each ad shown yields one impression at
                        // most.
                        view.impression_sent = true;
                        tokens.push_back(view.ad->impression_token);
                    }
                } else {
                    view.visible_since.reset();
                }
            }
        }
    }

    // 2. The slot's size, 3. its flags.
    const std::uint32_t width = whole_points(slot_width);
    // The slot is asked for at three times its width: 160 points wide gives 480 high. The product
    // is rounded, not the rounded width multiplied.
    const std::uint32_t height = whole_points(slot_width * 3.0f);
    bool allowed = false;
    if (focused) {
        allowed = rotation_allowed;
        // Good for one focused poll; it has to be set again before the next. `next_ready` below is
        // used up on every poll, focused or not.
        rotation_allowed = false;
    }
    const bool ready = next_ready;
    next_ready = false;

    Sidebar& s = sidebar;
    // 4. The ordinary fetch.
    if (focused && width != 0 && (!s.retry_at || *s.retry_at <= t) && !s.current && !s.fetch) {
        s.fetch.emplace(fetch_ad(jobs, account, settings, settings.sidebar_placement, width, height, hidden, std::nullopt));
        // Counted from the request, not the answer. With 60 s configured, a fetch that fails after
        // 2 s is followed by the next one 58 s later, not on the next frame.
        s.retry_at = t + seconds(settings.sidebar_retry_secs);
    }
    // 5. Its answer.
    if (Taken taken = take_ad(s.fetch, hidden); taken.kind != Taken::Kind::Pending) {
        // Empty when no ad came, which leaves the panel free for step 4 once `retry_at` has
        // passed. The visibility and rotation state below belongs to one ad and starts over with
        // it.
        s.current = std::move(taken.ad);
        s.visible_since.reset();
        s.impression_sent = false;
        s.rotation.reset();
    }
    // 6. Rotation.
    core_ads::RotationPolicy policy{millis(settings.rotation_step_ms),
                                    s.current ? core_ads::refresh_interval(s.current->refresh_seconds) : std::nullopt,
                                    settings.rotation_cap};
    // Time doesn't count towards rotation while a replacement is being fetched or is already
    // staged, so no second one is requested.
    const bool visible = allowed && !s.next && !s.rotation_fetch;
    // `observe` stands first so that it runs on every poll, even without a current ad; swapped,
    // the short circuit would skip it.
    if (s.rotation.observe(t, visible, policy) && s.current) {
        s.rotation_fetch.emplace(fetch_ad(jobs, account, settings, settings.sidebar_placement, width, height, hidden,
                                          s.current->ad_key));
    }
    // 7. The replacement's answer.
    if (Taken taken = take_ad(s.rotation_fetch, hidden); taken.kind != Taken::Kind::Pending) {
        // No ad, or the same one again, is no replacement. The current ad stays, its visible time
        // starts from zero and the rotation count is not raised.
        if (!taken.ad || (s.current && taken.ad->ad_key == s.current->ad_key)) {
            s.rotation.due = false;
            s.rotation.visible_for = {};
        } else {
            s.next = std::move(taken.ad);
        }
    }
    // 8. The swap, once the slot has the staged creative ready.
    if (ready && s.next) {
        // Moving from an optional leaves it engaged, so `next` needs its own reset, or the test
        // for a staged ad would stay true.
        s.current = std::move(s.next);
        s.next.reset();
        s.visible_since.reset();
        s.impression_sent = false;
        s.rotation.due = false;
        s.rotation.visible_for = {};
        // Counted at the swap rather than at the fetch, so replacements that never appeared don't
        // use up the cap.
        ++s.rotation.rotations;
    }
    // 9. The side panel's impression, once the creative can be seen.
    if (s.current && !s.impression_sent && ready_to_show(*s.current, images)) {
        if (focused) {
            // Starts only once `ready_to_show` holds, so the time a picture takes to load is not
            // counted as time seen.
            if (!s.visible_since) s.visible_since = t;
            if (t - *s.visible_since >= delay) {
                s.impression_sent = true;
                tokens.push_back(s.current->impression_token);
            }
        } else {
            s.visible_since.reset();
        }
    }
    // 10., 11. Impressions.
    for (std::string& token : tokens)
        if (!token.empty()) track(jobs, account, std::move(token));
    // The result is not read: a failed impression is dropped, not sent again.
    std::erase_if(impressions, [](JobHandle<bool>& h) {
        h.poll();
        return h.completed;
    });

    // The pictures of the creatives held.
    for (const std::optional<AdInfo>* ad : {&s.current, &s.next, interstitial ? &interstitial->ad : nullptr}) {
        // Called every frame on purpose: it starts a download just the first time, and afterwards
        // marks the picture as in use.
        if (ad && *ad && is_image_creative(**ad)) images.want(jobs, account, (*ad)->image_url, t);
    }
    images.poll();
    // A creative whose picture cannot be had (an unsafe address, too large, never ending, not
    // a picture) is no ad: the slot stays empty rather than showing a blank card.
    const auto broken = [&](const std::optional<AdInfo>& ad) {
        return ad && is_image_creative(*ad) && images.failed(ad->image_url);
    };
    if (broken(s.current)) {
        // `retry_at` is left as it is, so the next fetch still keeps its distance and a run of bad
        // pictures can't cause a run of requests.
        s.current.reset();
        s.visible_since.reset();
        s.impression_sent = false;
        s.rotation.reset();
    }
    if (broken(s.next)) {
        // The current ad stays and has to earn its rotation time again before another replacement
        // is fetched.
        s.next.reset();
        s.rotation.due = false;
        s.rotation.visible_for = {};
    }
    // Only the ad is taken out here; step 1 of the next poll finds a window with neither ad nor
    // fetch and closes it.
    if (interstitial && broken(interstitial->ad)) interstitial->ad.reset();
    // Last, after the held creatives have been marked with this frame's time, so that pictures no
    // longer held are the first to go.
    images.prune(8);
}

void AdCenter::open_interstitial(JobRunner& jobs, const config::AccountSettings& account,
                                 const config::AdSettings& settings, Clock::duration countdown,
                                 const HiddenAds& hidden) {
    InterstitialView view;
    view.fetch.emplace(fetch_ad(jobs, account, settings, settings.interstitial_placement, kInterstitialWidth,
                                kInterstitialHeight, hidden, std::nullopt));
    // The countdown runs from opening, not from the ad's arrival, so a slow fetch doesn't lengthen
    // the wait.
    view.opened_at = now();
    view.countdown = countdown;
    interstitial = std::move(view);
}

bool AdCenter::close_interstitial() {
    if (!interstitial) return false;
    // False here means the window stays. With a 5 s countdown, closing is refused at 4.9 s and
    // works from 5 s on.
    if (now() - interstitial->opened_at < interstitial->countdown) return false;
    interstitial.reset();
    return true;
}

bool AdCenter::report(JobRunner& jobs, const config::AccountSettings& account, bool for_interstitial,
                      AdReportReason reason) {
    // Must come before the next line, which reads through `interstitial`.
    if (for_interstitial && !interstitial) return false;
    const std::optional<AdInfo>& ad = for_interstitial ? interstitial->ad : sidebar.current;
    if (!ad || ad->impression_token.empty()) return false;
    // The token is copied into the job, so the ad may be hidden or replaced while the report is
    // under way.
    reports.push_back(jobs.spawn([account, token = ad->impression_token, reason](JobContext& ctx) -> Result<AdReportOutcome> {
        auto client = AccountClient::create(account);
        if (!client) return Unexpected(std::move(client).error());
        client->cancel = ctx.token;
        return core_ads::classify(core_ads::report_ad(*client, token, reason));
    }));
    return true;
}

// Hands each finished report out once, errors included, and leaves running ones in the list for a
// later call.
std::vector<JobResult<AdReportOutcome>> AdCenter::take_reports() {
    std::vector<JobResult<AdReportOutcome>> out;
    std::erase_if(reports, [&](JobHandle<AdReportOutcome>& h) {
        h.poll();
        std::optional<JobResult<AdReportOutcome>> r = h.take_result();
        if (!r) return false;
        out.push_back(std::move(*r));
        return true;
    });
    return out;
}

bool AdCenter::hide_sidebar(HiddenAds& hidden) {
    Sidebar& s = sidebar;
    s.fetch.reset();
    s.rotation_fetch.reset();
    s.next.reset();
    // Lifts the retry wait, so the next focused poll can fetch another ad straight away instead of
    // leaving the panel empty.
    s.retry_at.reset();
    s.visible_since.reset();
    s.impression_sent = false;
    std::optional<AdInfo> shown = std::move(s.current);
    // The move above leaves the optional engaged with an emptied ad, which would block the
    // ordinary fetch in step 4.
    s.current.reset();
    // Also false when no ad was on show, in which case no key is added.
    return shown && hidden.hide(shown->ad_key);
}

bool AdCenter::hide_interstitial(HiddenAds& hidden) {
    if (!interstitial) return false;
    interstitial->ad_hidden = true;
    // Dropped so that a late answer can't put an ad into a window the user has just cleared.
    interstitial->fetch.reset();
    std::optional<AdInfo> shown = std::move(interstitial->ad);
    interstitial->ad.reset();
    return shown && hidden.hide(shown->ad_key);
}

// Ignores the countdown, unlike `close_interstitial`. Impressions and reports already started are
// left to finish.
void AdCenter::ads_off() {
    interstitial.reset();
    sidebar = Sidebar{};
}

// --- pacing

bool pace(AdLedger& ledger, const config::AdSettings& settings, std::int64_t unix_now, bool busy, bool open) {
    // Meant to run once per translation: the counters rise whatever the outcome, so a call that is
    // busy or finds a window open still counts.
    add_saturating(ledger.install_translations, 1);
    add_saturating(ledger.since_last, 1);
    // Days are counted in UTC: second 172799 is in day 1 and 172800 in day 2. A time before the
    // epoch counts as day 0.
    const std::int64_t day = (unix_now >= 0 ? unix_now : 0) / 86400;
    if (day != ledger.day) {
        ledger.day = day;
        ledger.shown_today = 0;
    }
    // A setting of 0 behaves like 1, an interstitial allowed after every translation.
    const std::uint32_t every = std::max<std::uint32_t>(1, settings.interstitial_every);
    // Without overflow: a clock set back gives a negative gap, and no interstitial.
    std::int64_t gap = 0;
    // The builtin returns true when the difference doesn't fit; the gap is then pinned to the end
    // of the range that matches its sign.
    if (__builtin_sub_overflow(unix_now, ledger.last_shown, &gap))
        gap = unix_now < ledger.last_shown ? std::numeric_limits<std::int64_t>::min()
                                           : std::numeric_limits<std::int64_t>::max();
    // The free allowance must be exceeded, while the spacing need only be reached. With 20 free
    // and one every 5, translation 20 opens nothing and 21 is the first that can.
    const bool opens = ledger.install_translations > settings.interstitial_free_translations &&
                       ledger.since_last >= every && gap >= std::int64_t(settings.interstitial_min_interval_secs) &&
                       ledger.shown_today < settings.interstitial_daily_cap && !busy && !open;
    // `since_last` is kept, so a turn missed because of `busy` or the interval is offered again on
    // the next translation.
    if (!opens) return false;
    ledger.since_last = 0;
    ledger.last_shown = unix_now;
    add_saturating(ledger.shown_today, 1);
    return true;
}

}  // namespace ovisto::desktop::ads
