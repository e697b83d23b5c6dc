/*
 * Keeps at most one opened engine together with its tag, behind a mutex. Handles share ownership,
 * so an engine that has left the slot lives on until the last handle is gone.
 */
#include "core/offline/engine_cache.hpp"

namespace ovisto::engine_cache {

namespace {

std::filesystem::path normal(const std::filesystem::path& p) {
    // Purely lexical: the disk is not asked, so a symbolic link and its target count as different
    // directories.
    auto n = p.lexically_normal();
    // "a/b/" normalises to "a/b/" (an empty last element): drop it.
    if (!n.empty() && !n.has_filename() && n != n.root_path()) n = n.parent_path();
    return n;
}

}  // namespace

bool EngineTag::operator==(const EngineTag& other) const {
    return beam == other.beam && batch == other.batch && normal(dir) == normal(other.dir) &&
           model == other.model && backend == other.backend && result_case == other.result_case;
}

translate::ChunkTask SharedEngine::translate_chunk(std::string_view text, std::string_view source,
                                                   std::string_view target) const {
    return engine_->translate_chunk(text, source, target);
}

Result<SharedEngine> EngineCache::get_or_open(const EngineTag& tag, const Opener& opener) {
    std::lock_guard lock(mutex_);
    if (slot_ && slot_->first == tag) return SharedEngine(slot_->second);
    // The old engine leaves the slot before the new one is opened, so the cache does not keep both
    // alive. If the opener fails, the slot stays empty and the next call tries again.
    slot_.reset();
    auto opened = opener();
    if (!opened) return Unexpected(std::move(opened).error());
    std::shared_ptr<const translate::TranslationEngine> engine(std::move(*opened));
    slot_.emplace(tag, engine);
    return SharedEngine(std::move(engine));
}

void EngineCache::clear() {
    std::shared_ptr<const translate::TranslationEngine> dropped;  // released outside the lock
    // Taken after `dropped` is declared: locals are destroyed in reverse order, so the mutex is
    // unlocked before the engine can be torn down.
    std::lock_guard lock(mutex_);
    if (slot_) dropped = std::move(slot_->second);
    slot_.reset();
}

std::optional<EngineTag> EngineCache::tag() const {
    std::lock_guard lock(mutex_);
    if (!slot_) return std::nullopt;
    return slot_->first;
}

}  // namespace ovisto::engine_cache
