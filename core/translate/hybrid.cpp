/*
 * Translates a chunk with the online engine and turns to the offline one when the network fails.
 * HybridEngine takes its decisions from a Connectivity mark, the start time of a failed online
 * attempt: no mark, or one older than the recheck interval, lets the next chunk go online. A
 * success clears the mark, and a network error sets it and sends the same chunk down the offline
 * path. Each success also leaves its origin in SourceProbe. Both states sit behind a shared
 * pointer and a mutex, so copies held elsewhere see the same values.
 */
#include "core/translate/hybrid.hpp"

#include <algorithm>

#include "core/translate/languages.hpp"

namespace ovisto::hybrid {

Connectivity::Connectivity(std::chrono::nanoseconds recheck)
    : state_(std::make_shared<State>()), recheck_(recheck) {}

bool Connectivity::is_offline() const {
    std::lock_guard lock(state_->mutex);
    return state_->failed_at.has_value();
}

bool Connectivity::should_try_online(Instant now) const {
    std::lock_guard lock(state_->mutex);
    if (!state_->failed_at) return true;
    // With a recheck of 30 s and a failure marked at 100 s, chunks stay offline until 130 s, when
    // online is tried again.
    return now - *state_->failed_at >= recheck_;
}

void Connectivity::mark_failed(Instant at, bool was_marked) const {
    std::lock_guard lock(state_->mutex);
    // Of several chunks that started unmarked and failed together, the first sets the time. A
    // chunk that started with a mark present was a retry, so its failure moves the mark forward
    // and the interval starts anew.
    if (!was_marked && state_->failed_at) return;
    state_->failed_at = at;
}

void Connectivity::mark_online() const {
    std::lock_guard lock(state_->mutex);
    state_->failed_at.reset();
}

std::optional<Instant> Connectivity::failed_at() const {
    std::lock_guard lock(state_->mutex);
    return state_->failed_at;
}

void SourceProbe::record(Source source) const {
    std::lock_guard lock(state_->mutex);
    state_->source = std::move(source);
}

std::optional<Source> SourceProbe::get() const {
    std::lock_guard lock(state_->mutex);
    return state_->source;
}

OfflineLanguages::OfflineLanguages(const std::vector<std::string>& codes) {
    for (const auto& c : codes) bases_.push_back(translate::base_key(c));
}

bool OfflineLanguages::covers(std::string_view code) const {
    return std::find(bases_.begin(), bases_.end(), translate::base_key(code)) != bases_.end();
}

CoreError needs_internet(const OfflineLanguages& offline, std::string_view source, std::string_view target) {
    // When neither code is covered, the error names the source.
    return CoreError::needs_internet(std::string(offline.covers(source) ? target : source));
}

HybridEngine::HybridEngine(OfflineLanguages offline_languages, std::optional<std::string> model_name,
                           Connectivity connectivity, std::unique_ptr<translate::TranslationEngine> online,
                           std::unique_ptr<translate::TranslationEngine> offline, SourceProbe probe,
                           bool force)
    : offline_languages_(std::move(offline_languages)),
      model_name_(std::move(model_name)),
      connectivity_(std::move(connectivity)),
      online_(std::move(online)),
      offline_(std::move(offline)),
      probe_(std::move(probe)),
      force_(force) {}

Status HybridEngine::admit(std::size_t total_chars, std::string_view source, std::string_view target) const {
    if (!force_ && !connectivity_.is_offline()) return online_->admit(total_chars, source, target);
    if (offline_languages_.covers(source) && offline_languages_.covers(target)) {
        return offline_->admit(total_chars, source, target);
    }
    return Unexpected(needs_internet(offline_languages_, source, target));
}

Result<std::string> HybridEngine::offline_path(std::string_view text, std::string_view source,
                                               std::string_view target, const CancelToken& abandon) const {
    // Both languages must be covered before the offline engine is asked at all.
    if (!offline_languages_.covers(source) || !offline_languages_.covers(target)) {
        return Unexpected(needs_internet(offline_languages_, source, target));
    }
    auto r = offline_->translate_chunk(text, source, target).run(abandon);
    // A failed chunk leaves the previously recorded source in place.
    if (r)
        probe_.record(model_name_ ? Source{Source::Kind::OfflineModel, *model_name_}
                                  : Source{Source::Kind::Offline, {}});
    return r;
}

translate::ChunkTask HybridEngine::translate_chunk(std::string_view text, std::string_view source,
                                                   std::string_view target) const {
    // The task holds `this` and views, not copies, so the engine and the three strings must live
    // until it has run.
    return translate::ChunkTask::deferred(
        [this, text, source, target](const CancelToken& abandon) -> Result<std::string> {
            const Instant start = std::chrono::steady_clock::now();
            if (force_ || !connectivity_.should_try_online(start))
                return offline_path(text, source, target, abandon);
            // Read before the attempt, since another chunk may change the mark while this one
            // runs.
            const bool was_marked = connectivity_.is_offline();
            auto r = online_->translate_chunk(text, source, target).run(abandon);
            if (r) {
                connectivity_.mark_online();
                probe_.record(Source{Source::Kind::Online, {}});
                return r;
            }
            // Other errors go back unchanged, with no mark and no offline attempt.
            if (!r.error().is(ErrorKind::Network)) return r;
            connectivity_.mark_failed(start, was_marked);
            return offline_path(text, source, target, abandon);
        });
}

}  // namespace ovisto::hybrid
