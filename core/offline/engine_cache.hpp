// The one opened offline engine of the application, kept with the configuration it was
// opened for and handed out to every translator while that configuration holds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/base/error.hpp"
#include "core/translate/translate.hpp"

namespace ovisto::engine_cache {

// What an engine was opened for. Directories compare by their normal form, so a trailing or
// repeated separator makes no difference.
struct EngineTag {
    std::filesystem::path dir;
    std::string model;
    std::string backend;
    std::string result_case;
    std::int32_t beam = 0;
    std::int32_t batch = 0;

    bool operator==(const EngineTag& other) const;
};

// A shared handle to the cached engine; the decorators of the translation stack own one.
class SharedEngine final : public translate::TranslationEngine {
public:
    explicit SharedEngine(std::shared_ptr<const translate::TranslationEngine> engine)
        : engine_(std::move(engine)) {}

    Result<std::vector<translate::Language>> languages() const override { return engine_->languages(); }
    Status admit(std::size_t total_chars, std::string_view source, std::string_view target) const override {
        return engine_->admit(total_chars, source, target);
    }
    translate::ChunkTask translate_chunk(std::string_view text, std::string_view source,
                                         std::string_view target) const override;

    const std::shared_ptr<const translate::TranslationEngine>& engine() const { return engine_; }

private:
    std::shared_ptr<const translate::TranslationEngine> engine_;
};

using Opener = std::function<Result<std::unique_ptr<translate::TranslationEngine>>()>;

class EngineCache {
public:
    // The cached engine when the tag matches; otherwise the slot is emptied and the opener
    // runs under the lock, so concurrent callers wait and then share its engine.
    Result<SharedEngine> get_or_open(const EngineTag& tag, const Opener& opener);
    void clear();
    // The tag of the cached engine, if any.
    std::optional<EngineTag> tag() const;

private:
    mutable std::mutex mutex_;
    std::optional<std::pair<EngineTag, std::shared_ptr<const translate::TranslationEngine>>> slot_;
};

}  // namespace ovisto::engine_cache
