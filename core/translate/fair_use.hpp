// Fair-use limits of offline translation: characters per sliding minute and per sliding
// day, lowered while automated use is suspected.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/settings/config.hpp"
#include "core/base/error.hpp"
#include "core/translate/translate.hpp"

namespace ovisto::fair_use {

using config::OfflineSettings;

using Instant = std::chrono::steady_clock::time_point;
// The monotonic clock the windows are measured with; tests inject their own.
using MonotonicClock = std::function<Instant()>;

// The two limits in characters.
struct FairLimits {
    std::size_t per_minute = 0;
    std::size_t per_day = 0;

    // The offline settings' limits; each non-zero value of the override replaces its setting.
    static FairLimits resolve(std::optional<std::pair<std::uint32_t, std::uint32_t>> override_limits,
                              const OfflineSettings& offline);
    bool operator==(const FairLimits&) const = default;
};

// The charged entries, oldest first.
struct FairWindow {
    std::deque<std::pair<Instant, std::size_t>> entries;

    // Drops entries a day old, then tests the day (first) and the minute. None: allowed.
    std::optional<FairLimit> check(Instant now, std::size_t minute_chars, std::size_t day_chars,
                                   std::size_t minute_limit, std::size_t day_limit);
};

// The application's shared fair-use state; copies share it.
class FairUse {
public:
    FairUse();
    explicit FairUse(MonotonicClock clock);

    void set_automation(bool suspected) const;
    bool automation() const;
    // Tests without recording (pruning aside). Both limits are divided by `divisor` (0 counts
    // as 1) while automation is suspected.
    std::optional<FairLimit> check(std::size_t minute_chars, std::size_t day_chars, std::size_t minute_limit,
                                   std::size_t day_limit, std::size_t divisor) const;
    // Tests and, when allowed, records `chars` now, in one critical section.
    std::optional<FairLimit> charge(std::size_t chars, std::size_t minute_limit, std::size_t day_limit,
                                    std::size_t divisor) const;
    // Charges accepted while automation was suspected; `take` resets the count to 0.
    std::uint32_t automated_charges() const;
    std::uint32_t take_automated_charges() const;

    // Wraps an engine so that its chunks are checked and charged against this state.
    std::unique_ptr<translate::TranslationEngine> guard(std::unique_ptr<translate::TranslationEngine> engine,
                                                        FairLimits limits, std::size_t divisor,
                                                        std::size_t chunk_chars) const;

private:
    struct Shared {
        std::mutex mutex;
        FairWindow window;
        std::atomic<bool> automation{false};
        std::atomic<std::uint32_t> automated_charges{0};
        MonotonicClock clock;
    };
    std::shared_ptr<Shared> shared_;
};

// The decorator made by FairUse::guard.
class FairUseEngine final : public translate::TranslationEngine {
public:
    FairUseEngine(std::unique_ptr<translate::TranslationEngine> inner, FairUse fair, std::size_t per_minute,
                  std::size_t per_day, std::size_t divisor, std::size_t chunk_chars);

    Result<std::vector<translate::Language>> languages() const override;
    // Admits a request whose first chunk fits the minute and whose whole fits the day.
    Status admit(std::size_t total_chars, std::string_view source, std::string_view target) const override;
    // Charges the chunk, then forwards it; a refused chunk never reaches the inner engine.
    translate::ChunkTask translate_chunk(std::string_view text, std::string_view source,
                                         std::string_view target) const override;

private:
    std::unique_ptr<translate::TranslationEngine> inner_;
    FairUse fair_;
    std::size_t per_minute_;
    std::size_t per_day_;
    std::size_t divisor_;
    std::size_t chunk_chars_;
};

}  // namespace ovisto::fair_use
