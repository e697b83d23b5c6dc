// The engine used when offline translation is on: online first, the offline stack when the
// network fails, and back online once the recheck interval has passed. Beside it the shared
// state it keeps: when the online engine last failed, where the last chunk came from, and
// which languages the offline side serves.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/translate/translate.hpp"

namespace ovisto::hybrid {

using Instant = std::chrono::steady_clock::time_point;

// When the online engine last failed with a network error. Copies share the state.
class Connectivity {
public:
    explicit Connectivity(std::chrono::nanoseconds recheck);

    bool is_offline() const;
    bool should_try_online(Instant now) const;
    // Records a failure at `at`; a failure another chunk recorded meanwhile, while the mark
    // was absent when this chunk started, stays.
    void mark_failed(Instant at, bool was_marked) const;
    void mark_online() const;
    std::optional<Instant> failed_at() const;
    std::chrono::nanoseconds recheck() const { return recheck_; }

private:
    struct State {
        std::mutex mutex;
        std::optional<Instant> failed_at;
    };
    std::shared_ptr<State> state_;
    std::chrono::nanoseconds recheck_;
};

struct Source {
    enum class Kind : std::uint8_t { Online, Offline, OfflineModel };
    Kind kind = Kind::Online;
    std::string model;  // OfflineModel
    bool operator==(const Source&) const = default;
};

// Where the latest chunk was translated. Copies share the slot.
class SourceProbe {
public:
    SourceProbe() : state_(std::make_shared<State>()) {}
    void record(Source source) const;
    std::optional<Source> get() const;

private:
    struct State {
        std::mutex mutex;
        std::optional<Source> source;
    };
    std::shared_ptr<State> state_;
};

// Lower-cased base codes of the languages the offline side serves.
class OfflineLanguages {
public:
    OfflineLanguages() = default;
    explicit OfflineLanguages(const std::vector<std::string>& codes);
    bool covers(std::string_view code) const;
    const std::vector<std::string>& bases() const { return bases_; }

private:
    std::vector<std::string> bases_;
};

// The error for a pair the offline side cannot serve: the uncovered code, as given.
CoreError needs_internet(const OfflineLanguages& offline, std::string_view source, std::string_view target);

class HybridEngine final : public translate::TranslationEngine {
public:
    HybridEngine(OfflineLanguages offline_languages, std::optional<std::string> model_name,
                 Connectivity connectivity, std::unique_ptr<translate::TranslationEngine> online,
                 std::unique_ptr<translate::TranslationEngine> offline, SourceProbe probe, bool force);

    Result<std::vector<translate::Language>> languages() const override { return online_->languages(); }
    Status admit(std::size_t total_chars, std::string_view source, std::string_view target) const override;
    translate::ChunkTask translate_chunk(std::string_view text, std::string_view source,
                                         std::string_view target) const override;

private:
    Result<std::string> offline_path(std::string_view text, std::string_view source, std::string_view target,
                                     const CancelToken& abandon) const;

    OfflineLanguages offline_languages_;
    std::optional<std::string> model_name_;
    Connectivity connectivity_;
    std::unique_ptr<translate::TranslationEngine> online_;
    std::unique_ptr<translate::TranslationEngine> offline_;
    SourceProbe probe_;
    bool force_;
};

}  // namespace ovisto::hybrid
