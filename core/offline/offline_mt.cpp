/*
 * Adapts the engine binding's mt_sys::Model to the OfflineModel interface. engine_loader returns a
 * function that loads one core file: on success the loaded model moves into an EngineModel, whose
 * calls pass straight through to it, and on failure the binding's error text comes back and no
 * wrapper is made.
 */
#include "core/offline/offline_mt.hpp"

#include "mt_sys/mt_sys.hpp"

namespace ovisto::offline {

namespace {

class EngineModel final : public OfflineModel {
public:
    explicit EngineModel(mt_sys::Model model) : model_(std::move(model)) {}

    bool has_language(std::string_view code) const override { return model_.has_language(code); }
    std::expected<void, std::string> add_files(const std::vector<fs::path>& paths) override {
        return model_.add_files(paths);
    }
    std::expected<std::vector<std::string>, std::string> translate(const std::vector<std::string>& texts,
                                                                   std::string_view source,
                                                                   std::string_view target, std::int32_t beam,
                                                                   std::int32_t batch) override {
        return model_.translate(texts, source, target, beam, batch);
    }

private:
    // Held by value, so the engine model is released together with the wrapper that owns it.
    mt_sys::Model model_;
};

}  // namespace

ModelLoader engine_loader() {
    return [](const fs::path& core,
              std::int32_t backend) -> std::expected<std::unique_ptr<OfflineModel>, std::string> {
        auto model = mt_sys::Model::load({core}, backend, 0);
        if (!model) return std::unexpected(std::move(model).error());
        return std::make_unique<EngineModel>(std::move(*model));
    };
}

}  // namespace ovisto::offline
