/*
 * Builds translators and maintains the offline model from settings, paths and a set of shared
 * cells. The model operations start from a store made by model_store_for, so calls given the same
 * cells share one download registry and one engine cache. translator_with_source returns a plain
 * online client, or the hybrid engine when offline is enabled. Removing a language, or syncing to
 * another build, clears the engine cache so that the next translator opens a new engine. The
 * remaining helpers reduce a model status to lists of codes or packs.
 */
#include "core/offline/offline_kit.hpp"

#include <algorithm>

#include "core/translate/languages.hpp"
#include "core/offline/model_store_packs.hpp"

namespace ovisto::offline {

namespace {

std::chrono::nanoseconds seconds_clamped(std::uint64_t secs) {
    // A 64-bit count of nanoseconds holds at most 9223372036 whole seconds; a larger setting is
    // cut to that, since converting it would overflow.
    constexpr std::uint64_t max_secs =
        static_cast<std::uint64_t>(std::chrono::nanoseconds::max().count() / 1'000'000'000);
    return std::chrono::seconds(static_cast<std::int64_t>(std::min(secs, max_secs)));
}

}  // namespace

OfflineCells OfflineCells::create(const config::OfflineSettings& offline, ModelLoader loader) {
    return OfflineCells{std::make_shared<model_store::DownloadRegistry>(),
                        std::make_shared<engine_cache::EngineCache>(), fair_use::FairUse(),
                        hybrid::Connectivity(seconds_clamped(offline.hybrid_recheck_secs)),
                        std::move(loader)};
}

Result<model_store::ModelStore> model_store_for(const config::Settings& settings, const AppPaths& paths,
                                                const OfflineCells& cells) {
    const auto dir =
        settings.offline.model_dir ? std::filesystem::path(*settings.offline.model_dir) : paths.offline();
    auto store = model_store::ModelStore::create(dir, settings.offline.models_url);
    if (!store) return Unexpected(store.error());
    return store->with_downloads(cells.downloads).with_engine_cache(cells.engine_cache);
}

// Starts from the defaults and adds codes the manifest has a pack for. With defaults en and uz,
// the codes uz, kaa and xx add just kaa if xx has no pack. sync_once passes the installed codes
// here, so an update keeps languages added beyond the defaults.
std::vector<std::string> model_selection(const config::Settings& settings,
                                         const model_store::ModelManifest& manifest,
                                         const std::vector<std::string>& codes) {
    auto out = manifest.default_codes(settings.offline.default_languages);
    const auto defaults = out;
    for (const auto& c : codes) {
        if (manifest.pack(c) && std::find(defaults.begin(), defaults.end(), c) == defaults.end())
            out.push_back(c);
    }
    return out;
}

Result<std::unique_ptr<translate::TranslationEngine>> hybrid_translator(const config::Settings& settings,
                                                                        const AppPaths& paths,
                                                                        const OfflineCells& cells,
                                                                        const JobContext& job,
                                                                        const hybrid::SourceProbe& probe) {
    auto store = model_store_for(settings, paths, cells);
    if (!store) return Unexpected(store.error());
    auto status = store->status();
    if (!status) return Unexpected(status.error());
    if (!*status) return Unexpected(CoreError::model(ModelGap::not_installed()));
    const auto& st = **status;
    // Holds the codes of packs still to be downloaded as well, since OnDemandPacks can fetch them
    // when a chunk needs them.
    hybrid::OfflineLanguages languages(status_codes(*status));

    const auto& off = settings.offline;
    // The tag lists what is fixed at opening, so changing the backend, beam or batch asks the
    // cache for a different engine. It has no core id, which is why sync_once must clear the cache
    // when the build changes.
    engine_cache::EngineTag tag{store->dir(), st.name.value_or(std::string()),
                                off.backend,  settings.translate.result_case,
                                off.beam,     off.batch};
    OpenerConfig opener_config{store->dir(), off.backend, settings.translate.result_case, off.beam,
                               off.batch};
    auto shared =
        cells.engine_cache->get_or_open(tag, [&]() { return open_engine(opener_config, cells.loader); });
    if (!shared) return Unexpected(shared.error());

    // The wrapper is new for each translator because it carries this job, while the engine under
    // it comes from the cache.
    auto packs = std::make_unique<model_store::OnDemandPacks>(
        std::make_unique<engine_cache::SharedEngine>(*shared), *store, job);
    auto online = translate::OnlineEngine::create(settings.translate);
    if (!online) return Unexpected(online.error());
    const auto limits = fair_use::FairLimits::resolve(std::nullopt, off);
    // The guard encloses pack installation and translation on the offline side alone; the online
    // engine goes in without it.
    auto guarded =
        cells.fair_use.guard(std::move(packs), limits, static_cast<std::size_t>(off.automation_divisor),
                             settings.translate.chunk_chars);
    return std::unique_ptr<translate::TranslationEngine>(std::make_unique<hybrid::HybridEngine>(
        std::move(languages), std::optional<std::string>(st.core_id), cells.connectivity, std::move(*online),
        std::move(guarded), probe, off.force));
}

Result<Translator> translator_with_source(const config::Settings& settings, const AppPaths& paths,
                                          const OfflineCells& cells, const JobContext& job) {
    hybrid::SourceProbe probe;
    if (settings.offline.enabled) {
        auto engine = hybrid_translator(settings, paths, cells, job, probe);
        if (!engine) return Unexpected(engine.error());
        return Translator{translate::TranslateClient(settings.translate, std::move(*engine)), probe};
    }
    // This path has no hybrid engine to hand the probe to, so the source is recorded up front.
    probe.record(hybrid::Source{hybrid::Source::Kind::Online, {}});
    auto client = translate::TranslateClient::create(settings.translate);
    if (!client) return Unexpected(client.error());
    return Translator{std::move(*client), probe};
}

RetryPolicy model_retry_policy(const config::OfflineSettings& offline) {
    // Caps the wait at 2^40 = 1099511627776 ms, which keeps the signed cast in range and fits a
    // 64-bit count even as nanoseconds, about 1.1e18.
    return RetryPolicy{std::chrono::milliseconds(static_cast<std::int64_t>(
                           std::min<std::uint64_t>(offline.download_backoff_ms, 1ull << 40))),
                       offline.download_retries};
}

Result<model_store::RemoteManifest> sync_once(const config::Settings& settings, const AppPaths& paths,
                                              const OfflineCells& cells, const JobContext& job) {
    auto store = model_store_for(settings, paths, cells);
    if (!store) return Unexpected(store.error());
    // Must be read before the update: the installed codes decide what to fetch, and the old core
    // id shows afterwards whether the build changed.
    auto previous = store->status();
    if (!previous) return Unexpected(previous.error());
    const std::vector<std::string> installed =
        *previous ? (*previous)->installed_codes() : std::vector<std::string>{};
    auto remote = store->fetch_manifest();
    if (!remote) return Unexpected(remote.error());
    const auto codes = model_selection(settings, remote->manifest, installed);
    if (auto s = store->update(*remote, codes, job); !s) return Unexpected(s.error());
    // Reached after a successful update alone. A first install has no earlier build to drop, and
    // an unchanged core id lets cached engines live on.
    if (*previous && (*previous)->core_id != remote->manifest.core_id) cells.engine_cache->clear();
    return std::move(*remote);
}

Result<model_store::RemoteManifest> sync_offline_model(const config::Settings& settings,
                                                       const AppPaths& paths, const OfflineCells& cells,
                                                       const JobContext& job) {
    // Each attempt repeats the whole of sync_once, reading the status and the remote manifest
    // again, so a retry works from the current state.
    return model_store::with_retries(model_retry_policy(settings.offline), job.token,
                                     [&] { return sync_once(settings, paths, cells, job); });
}

Status add_offline_language(const config::Settings& settings, const AppPaths& paths,
                            const OfflineCells& cells, const std::string& code, const JobContext& job) {
    auto store = model_store_for(settings, paths, cells);
    if (!store) return Unexpected(store.error());
    // The cache is left as it is: an open engine adds a pack to its model on first use.
    return model_store::with_retries(model_retry_policy(settings.offline), job.token,
                                     [&] { return store->ensure_language(code, job); });
}

Result<std::uint64_t> remove_offline_language(const config::Settings& settings, const AppPaths& paths,
                                              const OfflineCells& cells, const std::string& code) {
    auto store = model_store_for(settings, paths, cells);
    if (!store) return Unexpected(store.error());
    auto freed = store->remove_language(code);
    if (!freed) return Unexpected(freed.error());
    // An open engine may already hold the removed pack in its model and would still translate that
    // language, so later requests must open a new one.
    cells.engine_cache->clear();
    return *freed;
}

std::vector<std::string> distinct_bases(const std::vector<std::string>& codes) {
    std::vector<std::string> out;
    for (const auto& c : codes) {
        auto b = translate::base_key(c);
        // Searching the output keeps the order of first appearance, which a sorted set would lose.
        if (std::find(out.begin(), out.end(), b) == out.end()) out.push_back(std::move(b));
    }
    return out;
}

std::vector<std::string> status_codes(const std::optional<model_store::ModelStatus>& status) {
    std::vector<std::string> out;
    if (!status) return out;
    for (const auto& p : status->installed) out.push_back(p.code);
    for (const auto& p : status->available) out.push_back(p.code);
    return out;
}

std::vector<std::string> offline_codes(const std::optional<model_store::ModelStatus>& status) {
    return distinct_bases(status_codes(status));
}

std::vector<std::string> fresh_model_languages(const std::optional<model_store::ModelStatus>& status,
                                               const model_store::ModelManifest* remote) {
    // The local status wins over the remote manifest, which may be null. An empty result tells
    // model_languages that nothing current is known.
    auto codes = offline_codes(status);
    if (!codes.empty()) return codes;
    if (remote) return distinct_bases(remote->codes());
    return {};
}

std::vector<std::string> model_languages(const std::optional<model_store::ModelStatus>& status,
                                         const model_store::ModelManifest* remote,
                                         const std::vector<std::string>& remembered,
                                         const std::vector<std::string>& default_languages) {
    auto fresh = fresh_model_languages(status, remote);
    if (!fresh.empty()) return fresh;
    // The remembered list is returned as it is, while the defaults are first reduced to distinct
    // base keys.
    if (!remembered.empty()) return remembered;
    return distinct_bases(default_languages);
}

std::vector<std::pair<std::string, std::uint64_t>> downloadable_packs(
    const std::optional<model_store::ModelStatus>& status) {
    std::vector<std::pair<std::string, std::uint64_t>> out;
    if (!status) return out;
    // Installed packs are left out, and with no model status the list is empty.
    for (const auto& p : status->available) out.emplace_back(p.code, p.size);
    return out;
}

}  // namespace ovisto::offline
