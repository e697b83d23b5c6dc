/*
 * Limits how many characters are sent for translation per minute and per day by wrapping an engine
 * in one that asks a shared ledger first. Admission only checks that a whole job could fit, while
 * each chunk is charged when its task runs. Copies of the ledger handle share one window, clock
 * and automation flag, so engines guarded from the same handle draw on the same allowance.
 */
#include "core/translate/fair_use.hpp"

#include <algorithm>
#include <limits>

#include "core/translate/segment.hpp"

namespace ovisto::fair_use {

namespace {

constexpr std::int64_t day_secs = 86400;
constexpr std::int64_t minute_secs = 60;

// Sticks at the maximum instead of wrapping, since a wrapped sum would look small and pass the
// limit.
std::size_t saturating_add(std::size_t a, std::size_t b) {
    return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max() : a + b;
}

std::size_t to_size(std::uint64_t v) {
    return v > std::numeric_limits<std::size_t>::max() ? std::numeric_limits<std::size_t>::max()
                                                       : static_cast<std::size_t>(v);
}

// Whole seconds from `then` to `now`, never negative.
std::int64_t age_secs(Instant now, Instant then) {
    if (now <= then) return 0;
    return std::chrono::duration_cast<std::chrono::seconds>(now - then).count();
}

}  // namespace

FairLimits FairLimits::resolve(std::optional<std::pair<std::uint32_t, std::uint32_t>> override_limits,
                               const OfflineSettings& offline) {
    FairLimits limits{to_size(offline.fair_chars_per_minute), to_size(offline.fair_chars_per_day)};
    // A zero in the override means "keep the setting": (0, 5000) changes the daily limit alone.
    if (override_limits) {
        if (override_limits->first != 0) limits.per_minute = override_limits->first;
        if (override_limits->second != 0) limits.per_day = override_limits->second;
    }
    return limits;
}

// Relies on entries being in time order, so expired ones are all at the front. Ages are whole
// seconds: a charge made 59.9 seconds ago still counts for the minute, one made 60 seconds ago
// does not. The caller must hold the lock around the shared window.
std::optional<FairLimit> FairWindow::check(Instant now, std::size_t minute_chars, std::size_t day_chars,
                                           std::size_t minute_limit, std::size_t day_limit) {
    while (!entries.empty() && age_secs(now, entries.front().first) >= day_secs) entries.pop_front();
    std::size_t day = 0;
    std::size_t minute = 0;
    for (const auto& [at, chars] : entries) {
        const std::int64_t age = age_secs(now, at);
        if (age < day_secs) day = saturating_add(day, chars);
        if (age < minute_secs) minute = saturating_add(minute, chars);
    }
    // Reaching a limit exactly is allowed: with 700 characters used of 1000, another 300 pass and
    // 301 do not. The day is tested first, so it is the one reported when both are exceeded.
    if (saturating_add(day_chars, day) > day_limit) return FairLimit::Day;
    if (saturating_add(minute_chars, minute) > minute_limit) return FairLimit::Minute;
    return std::nullopt;
}

FairUse::FairUse() : FairUse([] { return std::chrono::steady_clock::now(); }) {}

FairUse::FairUse(MonotonicClock clock) : shared_(std::make_shared<Shared>()) {
    shared_->clock = std::move(clock);
}

void FairUse::set_automation(bool suspected) const { shared_->automation.store(suspected); }

bool FairUse::automation() const { return shared_->automation.load(); }

std::optional<FairLimit> FairUse::check(std::size_t minute_chars, std::size_t day_chars,
                                        std::size_t minute_limit, std::size_t day_limit,
                                        std::size_t divisor) const {
    // Suspected automation shrinks both limits by whole division, 1000 by 3 giving 333. A divisor
    // of 0 acts as 1.
    if (automation()) {
        const std::size_t d = std::max<std::size_t>(divisor, 1);
        minute_limit /= d;
        day_limit /= d;
    }
    std::lock_guard lock(shared_->mutex);
    return shared_->window.check(shared_->clock(), minute_chars, day_chars, minute_limit, day_limit);
}

std::optional<FairLimit> FairUse::charge(std::size_t chars, std::size_t minute_limit, std::size_t day_limit,
                                         std::size_t divisor) const {
    // Read once, so the limits applied and the count below agree even if the flag changes
    // meanwhile.
    const bool automated = automation();
    if (automated) {
        const std::size_t d = std::max<std::size_t>(divisor, 1);
        minute_limit /= d;
        day_limit /= d;
    }
    {
        // Checking and recording share one lock; otherwise two threads could both pass on the same
        // remaining allowance. Reading the clock inside it also keeps the entries in time order. A
        // refused charge records nothing.
        std::lock_guard lock(shared_->mutex);
        const Instant now = shared_->clock();
        if (auto hit = shared_->window.check(now, chars, chars, minute_limit, day_limit)) return hit;
        shared_->window.entries.emplace_back(now, chars);
    }
    if (automated) shared_->automated_charges.fetch_add(1);
    return std::nullopt;
}

std::uint32_t FairUse::automated_charges() const { return shared_->automated_charges.load(); }

// Reads and resets in one atomic step, so a charge arriving in between is not lost.
std::uint32_t FairUse::take_automated_charges() const { return shared_->automated_charges.exchange(0); }

// Takes over the engine and fixes the limits for the wrapper's lifetime; the automation flag is
// still read on each call.
std::unique_ptr<translate::TranslationEngine> FairUse::guard(
    std::unique_ptr<translate::TranslationEngine> engine, FairLimits limits, std::size_t divisor,
    std::size_t chunk_chars) const {
    return std::make_unique<FairUseEngine>(std::move(engine), *this, limits.per_minute, limits.per_day,
                                           divisor, chunk_chars);
}

FairUseEngine::FairUseEngine(std::unique_ptr<translate::TranslationEngine> inner, FairUse fair,
                             std::size_t per_minute, std::size_t per_day, std::size_t divisor,
                             std::size_t chunk_chars)
    : inner_(std::move(inner)),
      fair_(std::move(fair)),
      per_minute_(per_minute),
      per_day_(per_day),
      divisor_(divisor),
      chunk_chars_(chunk_chars) {}

Result<std::vector<translate::Language>> FairUseEngine::languages() const { return inner_->languages(); }

Status FairUseEngine::admit(std::size_t total_chars, std::string_view source, std::string_view target) const {
    // The client never sends a chunk above max(chunk_chars, 1) characters.
    const std::size_t first_chunk = std::min(total_chars, std::max<std::size_t>(chunk_chars_, 1));
    if (auto hit = fair_.check(first_chunk, total_chars, per_minute_, per_day_, divisor_)) {
        return Unexpected(CoreError::fair_use(*hit));
    }
    return inner_->admit(total_chars, source, target);
}

translate::ChunkTask FairUseEngine::translate_chunk(std::string_view text, std::string_view source,
                                                    std::string_view target) const {
    // The task holds `this` and views of the strings, not copies, so the engine and all three
    // texts must outlive its run.
    return translate::ChunkTask::deferred(
        [this, text, source, target](const CancelToken& abandon) -> Result<std::string> {
            // Charged before the inner engine runs and not given back if that run fails or is
            // abandoned.
            if (auto hit = fair_.charge(translate::char_len(text), per_minute_, per_day_, divisor_)) {
                return Unexpected(CoreError::fair_use(*hit));
            }
            return inner_->translate_chunk(text, source, target).run(abandon);
        });
}

}  // namespace ovisto::fair_use
