// core/offline: the offline translation engine in the core, its model store, packs and engine cache.
// The offline translation engine: the local neural model behind the TranslationEngine
// interface. A session cuts each text into sentence-sized units, sends every unit of a
// request to the model in one call, puts the results back between the untouched whitespace
// and converts Uzbek and Karakalpak output to the configured script.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/error.hpp"
#include "core/offline/model_store.hpp"
#include "core/translate/translate.hpp"

namespace ovisto::offline {

namespace fs = std::filesystem;

// What the engine needs of a loaded model; the engine binding implements it. Errors are the
// binding's own texts. Calls come one at a time (the engine holds a lock around them).
class OfflineModel {
public:
    virtual ~OfflineModel() = default;
    virtual bool has_language(std::string_view code) const = 0;
    virtual std::expected<void, std::string> add_files(const std::vector<fs::path>& paths) = 0;
    virtual std::expected<std::vector<std::string>, std::string> translate(
        const std::vector<std::string>& texts, std::string_view source, std::string_view target,
        std::int32_t beam, std::int32_t batch) = 0;
};

// Loads one core file with a backend code (0 automatic, 1 CPU, 2 Metal).
using ModelLoader = std::function<std::expected<std::unique_ptr<OfflineModel>, std::string>(
    const fs::path& core, std::int32_t backend)>;

// "cpu" 1, "metal" 2, anything else 0 (exact comparison).
std::int32_t backend_code(std::string_view setting);
Result<std::unique_ptr<OfflineModel>> load_model(const ModelLoader& loader, const fs::path& path,
                                                 std::int32_t backend);

// The pack files of a model installed from a manifest, added to the model on first use.
struct Modules {
    fs::path dir;
    // The build the engine was opened for; a pack is added only while the directory still
    // holds that build, so an engine opened before an update never mixes in a new pack.
    std::string core_id;
    std::vector<model_store::ModelFile> files;
    std::mutex mutex;
    std::set<std::string, std::less<>> added;
};

struct Unit {
    enum class Kind : std::uint8_t { Keep, Translate };
    Kind kind = Kind::Keep;
    std::string text;
    bool operator==(const Unit&) const = default;
};

inline constexpr std::size_t kUnitChars = 500;

// The plan of a text: sentences grouped into units of at most `limit` characters (a longer
// sentence stays whole), whitespace between them kept; line breaks never go to the model.
std::vector<Unit> group_units(std::string_view text, std::size_t limit);
// Model codes from the manifest to the engine's language list ("kaa_Cyrl" is listed as "kaa").
Result<std::vector<translate::Language>> resolve_languages(const std::vector<std::string>& codes);

struct SharedModel {
    std::mutex mutex;
    std::unique_ptr<OfflineModel> model;
};

class Session {
public:
    std::string result_case;
    std::shared_ptr<SharedModel> model;
    std::shared_ptr<Modules> modules;
    std::int32_t beam = 1;
    std::int32_t batch = 1;

    Result<std::string> translate(std::string_view text, std::string_view source,
                                  std::string_view target) const;
    Result<std::vector<std::string>> translate_many(const std::vector<std::string>& texts,
                                                    std::string_view source, std::string_view target) const;
    // Rebuilds one text from its units, taking its results from `results` at `next`.
    std::string assemble(const std::vector<Unit>& units, const std::vector<std::string>& results,
                         std::size_t& next, std::string_view target) const;
    static Status ensure_language(Modules* modules, OfflineModel& model, std::string_view code);
};

class OfflineEngine final : public translate::TranslationEngine {
public:
    static Result<std::unique_ptr<OfflineEngine>> from_parts(std::string result_case,
                                                             std::unique_ptr<OfflineModel> model,
                                                             std::shared_ptr<Modules> modules,
                                                             std::string name, std::vector<std::string> codes,
                                                             std::int32_t beam, std::int32_t batch);

    Result<std::vector<translate::Language>> languages() const override { return languages_; }
    Status admit(std::size_t, std::string_view, std::string_view) const override { return {}; }
    translate::ChunkTask translate_chunk(std::string_view text, std::string_view source,
                                         std::string_view target) const override;

    Session session() const { return Session{result_case_, model_, modules_, beam_, batch_}; }
    const std::string& name() const { return name_; }
    const std::vector<std::string>& codes() const { return codes_; }
    std::int32_t beam() const { return beam_; }
    std::int32_t batch() const { return batch_; }

private:
    OfflineEngine() = default;
    std::string result_case_;
    std::shared_ptr<SharedModel> model_;
    std::shared_ptr<Modules> modules_;
    std::int32_t beam_ = 1;
    std::int32_t batch_ = 1;
    std::string name_;
    std::vector<std::string> codes_;
    std::vector<translate::Language> languages_;
};

// The engine cache's opener: reads the installed manifest of `dir`, loads its core file and
// builds the engine with its pack modules.
struct OpenerConfig {
    fs::path dir;
    std::string backend;
    std::string result_case;
    std::int32_t beam = 1;
    std::int32_t batch = 1;
};
Result<std::unique_ptr<translate::TranslationEngine>> open_engine(const OpenerConfig& config,
                                                                  const ModelLoader& loader);

}  // namespace ovisto::offline
