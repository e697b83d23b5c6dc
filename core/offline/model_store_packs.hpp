// Language packs installed on demand: a translation engine decorator that makes sure the
// packs of a chunk's two languages are on disk before the chunk reaches the offline engine.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "core/jobs/jobs.hpp"
#include "core/offline/model_store.hpp"
#include "core/translate/translate.hpp"

namespace ovisto::model_store {

class OnDemandPacks final : public translate::TranslationEngine {
public:
    OnDemandPacks(std::unique_ptr<translate::TranslationEngine> inner, ModelStore store, JobContext job);

    Result<std::vector<translate::Language>> languages() const override { return inner_->languages(); }
    Status admit(std::size_t total_chars, std::string_view source, std::string_view target) const override {
        return inner_->admit(total_chars, source, target);
    }
    translate::ChunkTask translate_chunk(std::string_view text, std::string_view source,
                                         std::string_view target) const override;

    // Installs the pack of one language (catalogue or model code) unless already ensured.
    // One ensure runs at a time per engine, across the whole download.
    Status ensure(std::string_view code) const;

private:
    ModelStore store_;
    std::unique_ptr<translate::TranslationEngine> inner_;
    JobContext job_;
    mutable std::mutex mutex_;
    mutable std::set<std::string, std::less<>> ensured_;
};

}  // namespace ovisto::model_store
