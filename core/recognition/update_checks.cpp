// Update checks of the installed recognition models and the sizes of downloads, asked of
// the download servers without downloading anything.
#include <atomic>
#include <mutex>
#include <thread>

#include "core/recognition/model_manager.hpp"
#include "core/recognition/probe.hpp"

namespace ovisto::models {

namespace {

// At most this many checks or probes talk to the servers at once.
constexpr std::size_t kMaxInFlight = 6;

// Runs `work(i)` for every i below `count` with at most kMaxInFlight running, starting them in
// order as earlier ones finish; the results come back in finishing order.
template <class T, class Work>
std::vector<T> run_bounded(std::size_t count, Work work) {
    std::vector<T> done;
    std::mutex mutex;
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        for (;;) {
            // fetch_add gives each index to exactly one worker. With count 10, six threads take 0
            // to 5, and whichever finishes first takes 6.
            const std::size_t i = next.fetch_add(1);
            if (i >= count) return;
            T result = work(i);
            // The lock covers only the push; work runs outside it, so slow server calls overlap.
            std::lock_guard lock(mutex);
            done.push_back(std::move(result));
        }
    };
    std::vector<std::thread> threads;
    const std::size_t n = std::min(count, kMaxInFlight);
    threads.reserve(n);
    for (std::size_t i = 0; i < n; ++i) threads.emplace_back(worker);
    // The workers hold references to next, mutex and done on this stack frame, so they must end
    // before the function returns.
    for (auto& t : threads) t.join();
    return done;
}

// No cast: this compiles only while UpdateStatus converts implicitly to State, so a change that
// separates the two types shows up here.
UpdateCheck::State state_of(provenance::UpdateStatus s) { return s; }

}  // namespace

// Local trouble, such as no source, no file or a failed digest, is an error; an unanswered probe
// is a result with state Undetermined. check_updates calls this from several threads at once.
Result<UpdateCheck> ModelManager::check_update(const InstalledModel& model) const {
    auto src = source(model.code, model.variant);
    if (!src) return Unexpected(std::move(src).error());
    auto path = model_file(model.variant, model.code);
    if (!path) return Unexpected(std::move(path).error());
    std::error_code ec;
    const auto local_size = fs::file_size(*path, ec);
    if (ec) return Unexpected(CoreError::io(*path, ec));

    UpdateCheck check;
    check.code = model.code;
    check.variant = model.variant;
    check.name = src->first.name;
    check.local_size = local_size;
    auto remote = provenance::probe(src->second);
    if (!remote) {
        check.state = UpdateCheck::State::Undetermined;
        return check;
    }
    auto record = provenance::Provenance::read(*path);
    std::optional<std::string> local;
    // The local digest is worked out only when the server named one to compare with; otherwise
    // decide gets an empty local and has the remote data and the record to go by.
    if (remote->linked_sha) {
        auto digest = local_sha(*path, src->second, local_size, record);
        if (!digest) return Unexpected(std::move(digest).error());
        local = std::move(*digest);
    }
    check.remote_sha256 = remote->linked_sha;
    check.remote_etag = remote->etag;
    check.remote_size = remote->size;
    check.state = state_of(provenance::decide(*remote, local, record));
    return check;
}

Result<std::vector<UpdateCheck>> ModelManager::check_updates() const {
    auto models = installed();
    if (!models) return Unexpected(std::move(models).error());
    auto entries = catalog();
    if (!entries) return Unexpected(std::move(entries).error());
    std::vector<InstalledModel> candidates;
    for (auto& m : *models) {
        if (m.variant == kPackVariant || m.variant == kActiveDir || m.variant == kCustomVariant ||
            m.variant == kSystemVariant)
            continue;
        // A model whose code and variant the catalogue does not list together is skipped, which
        // keeps it out of check_update and its errors.
        const bool offered = std::any_of(entries->begin(), entries->end(), [&](const CatalogEntry& e) {
            return e.code == m.code && std::any_of(e.urls.begin(), e.urls.end(),
                                                   [&](const VariantUrl& u) { return u.variant == m.variant; });
        });
        if (offered) candidates.push_back(std::move(m));
    }
    auto outcomes = run_bounded<Result<UpdateCheck>>(candidates.size(),
                                                     [&](std::size_t i) { return check_update(candidates[i]); });
    std::vector<UpdateCheck> checks;
    // The outcomes are in finishing order, so the order of checks can differ between runs. One
    // failed outcome drops the finished ones and becomes the result.
    for (auto& o : outcomes) {
        if (!o) return Unexpected(std::move(o).error());
        checks.push_back(std::move(*o));
    }
    return checks;
}

// Reports no error: a failed catalogue, a code without a link and a failed probe give an empty
// size. The pairs come in finishing order, so each carries its code.
std::vector<std::pair<std::string, std::optional<std::uint64_t>>> ModelManager::remote_sizes(
    const std::vector<std::string>& codes, std::string_view variant) const {
    std::vector<CatalogEntry> entries;
    if (auto c = catalog()) entries = std::move(*c);
    std::vector<std::optional<std::string>> urls;
    // The links are found before the threads start, one entry per code even when none is found, so
    // urls[i] belongs to codes[i] and the workers only read.
    for (const auto& code : codes) {
        std::optional<std::string> url;
        for (const auto& e : entries) {
            if (e.code == code) {
                url = variant_url(e, variant);
                break;
            }
        }
        urls.push_back(std::move(url));
    }
    using Pair = std::pair<std::string, std::optional<std::uint64_t>>;
    return run_bounded<Pair>(codes.size(), [&](std::size_t i) -> Pair {
        if (!urls[i]) return {codes[i], std::nullopt};
        auto remote = provenance::probe(*urls[i]);
        if (!remote) return {codes[i], std::nullopt};
        return {codes[i], remote->size};
    });
}

}  // namespace ovisto::models
