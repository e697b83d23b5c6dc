// The offline half of the application's engine kit: the translator stack (online alone, or
// the hybrid engine over fair use, on-demand packs and the cached offline engine), the model
// store the application builds, and the install, update, add- and remove-language runs.
// The desktop kit holds one OfflineCells (shared by every clone) and calls these with its
// settings and paths snapshots.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/settings/config.hpp"
#include "core/offline/engine_cache.hpp"
#include "core/translate/fair_use.hpp"
#include "core/translate/hybrid.hpp"
#include "core/jobs/jobs.hpp"
#include "core/offline/model_store.hpp"
#include "core/offline/offline.hpp"
#include "core/base/paths.hpp"
#include "core/translate/translate.hpp"

namespace ovisto::offline {

// The process-wide cells every kit shares: made once by the application context.
struct OfflineCells {
    std::shared_ptr<model_store::DownloadRegistry> downloads;
    std::shared_ptr<engine_cache::EngineCache> engine_cache;
    fair_use::FairUse fair_use;
    hybrid::Connectivity connectivity;
    // Loads a core model file through the engine binding.
    ModelLoader loader;

    // Fresh cells; the recheck interval comes from `hybrid_recheck_secs`.
    static OfflineCells create(const config::OfflineSettings& offline, ModelLoader loader);
};

struct Translator {
    translate::TranslateClient client;
    hybrid::SourceProbe probe;
};

// The store on the configured model directory (else the data root's "offline") and server,
// sharing the cells' download locks and engine cache.
Result<model_store::ModelStore> model_store_for(const config::Settings& settings, const AppPaths& paths,
                                                const OfflineCells& cells);
// The configured default languages the manifest offers, then the other given codes it has.
std::vector<std::string> model_selection(const config::Settings& settings,
                                         const model_store::ModelManifest& manifest,
                                         const std::vector<std::string>& codes);
// The offline side of the stack, the hybrid engine.
Result<std::unique_ptr<translate::TranslationEngine>> hybrid_translator(const config::Settings& settings,
                                                                        const AppPaths& paths,
                                                                        const OfflineCells& cells,
                                                                        const JobContext& job,
                                                                        const hybrid::SourceProbe& probe);
// The client a translation job uses and the probe that tells which side served it.
Result<Translator> translator_with_source(const config::Settings& settings, const AppPaths& paths,
                                          const OfflineCells& cells, const JobContext& job);

// Retries of the model runs: `download_backoff_ms` and `download_retries`.
RetryPolicy model_retry_policy(const config::OfflineSettings& offline);
Result<model_store::RemoteManifest> sync_once(const config::Settings& settings, const AppPaths& paths,
                                              const OfflineCells& cells, const JobContext& job);
// Installs or updates the whole model, retrying network failures; a cancel ends even the
// wait between tries.
Result<model_store::RemoteManifest> sync_offline_model(const config::Settings& settings,
                                                       const AppPaths& paths, const OfflineCells& cells,
                                                       const JobContext& job);
Status add_offline_language(const config::Settings& settings, const AppPaths& paths,
                            const OfflineCells& cells, const std::string& code, const JobContext& job);
// Deletes one pack and empties the engine cache; the freed bytes.
Result<std::uint64_t> remove_offline_language(const config::Settings& settings, const AppPaths& paths,
                                              const OfflineCells& cells, const std::string& code);

// --- what the context asks about offline languages

// Distinct lower-cased base codes, in order.
std::vector<std::string> distinct_bases(const std::vector<std::string>& codes);
// The packs of the status, installed first, then missing.
std::vector<std::string> status_codes(const std::optional<model_store::ModelStatus>& status);
std::vector<std::string> offline_codes(const std::optional<model_store::ModelStatus>& status);
// `remote`: the server's manifest when known, else null.
std::vector<std::string> fresh_model_languages(const std::optional<model_store::ModelStatus>& status,
                                               const model_store::ModelManifest* remote);
std::vector<std::string> model_languages(const std::optional<model_store::ModelStatus>& status,
                                         const model_store::ModelManifest* remote,
                                         const std::vector<std::string>& remembered,
                                         const std::vector<std::string>& default_languages);
// Missing packs of the status as (code, size).
std::vector<std::pair<std::string, std::uint64_t>> downloadable_packs(
    const std::optional<model_store::ModelStatus>& status);

}  // namespace ovisto::offline
