/*
 * Wraps an engine so that each chunk, when its deferred task runs, first installs its source and
 * target packs and then runs the inner engine's task.
 */
#include "core/offline/model_store_packs.hpp"

namespace ovisto::model_store {

OnDemandPacks::OnDemandPacks(std::unique_ptr<translate::TranslationEngine> inner, ModelStore store,
                             JobContext job)
    : store_(std::move(store)), inner_(std::move(inner)), job_(std::move(job)) {}

Status OnDemandPacks::ensure(std::string_view code) const {
    std::lock_guard lock(mutex_);
    if (ensured_.contains(code)) return {};
    // A failed install leaves the code out of the set, so the next chunk tries again.
    if (auto s = store_.ensure_language(code, job_); !s) return s;
    ensured_.emplace(code);
    return {};
}

translate::ChunkTask OnDemandPacks::translate_chunk(std::string_view text, std::string_view source,
                                                    std::string_view target) const {
    // The task keeps a pointer to this object and views of the strings, so they must outlive its
    // run.
    return translate::ChunkTask::deferred(
        [this, text, source, target](const CancelToken& abandon) -> Result<std::string> {
            if (auto s = ensure(source); !s) return Unexpected(s.error());
            if (auto s = ensure(target); !s) return Unexpected(s.error());
            return inner_->translate_chunk(text, source, target).run(abandon);
        });
}

}  // namespace ovisto::model_store
