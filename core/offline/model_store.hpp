// The offline translation model on disk: its manifest, the model directory with staging and
// promotion, verified resumable downloads, and the install, update and add-language runs.
//
// Index
//   --- manifest            ModelFile, ModelManifest, Selection, RemoteManifest, write_manifest
//   --- names and addresses catalog_to_model, model_to_catalog, valid_channel, channel_url,
//                           check_models_url
//   --- download locks      DownloadRegistry
//   --- directory helpers   locate, entries, file_names, move_files, remove_dir
//   --- store               Pack, ModelStatus, ModelStore
//   --- downloads           Transfer
//   --- retries             with_retries (blocking; the wait between tries watches the token)
//
// Every operation blocks the calling thread (a job's own thread); nothing here runs on the UI
// thread except status and remove_language, which only look at metadata.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/base/error.hpp"
#include "core/net/http.hpp"
#include "core/jobs/jobs.hpp"

namespace ovisto::engine_cache {
class EngineCache;
}

namespace ovisto::model_store {

namespace fs = std::filesystem;

inline constexpr std::string_view kManifestName = "manifest.json";
inline constexpr std::string_view kStagingPrefix = "update-";
inline constexpr std::string_view kPreviousPart = "previous.part";
inline constexpr std::string_view kPrevious = "previous";

// --- manifest

struct ModelFile {
    std::string path;
    std::string kind;
    std::uint64_t size = 0;
    std::string sha256;
    std::optional<std::string> lang;
    std::optional<std::string> core_id;

    bool is_core() const { return kind == "core"; }
    // The language a pack serves; none for the core entry.
    std::optional<std::string> code() const;
    // Length and SHA-256 (case-blind) both match.
    bool matches(std::string_view bytes) const;
    CoreError mismatch() const { return CoreError::checksum(path); }
    // The names the store may hold for this entry: the path and its ".part" name.
    std::vector<std::string> artifacts() const;
    bool operator==(const ModelFile&) const = default;
};

struct Selection {
    const ModelFile* core = nullptr;
    std::vector<const ModelFile*> packs;
    std::uint64_t total() const;
};

struct ModelManifest {
    std::string core_id;
    std::vector<ModelFile> files;
    std::optional<std::string> min_app_version;
    std::optional<std::string> name;

    static Result<ModelManifest> parse(std::string_view text);
    // "manifest.json" of the directory; a missing file is Model NotInstalled.
    static Result<ModelManifest> read(const fs::path& dir);

    const ModelFile* core() const;
    std::vector<const ModelFile*> packs() const;
    const ModelFile* pack(std::string_view code) const;
    std::vector<std::string> codes() const;
    std::vector<std::string> default_codes(const std::vector<std::string>& defaults) const;
    Result<Selection> selection(const std::vector<std::string>& codes) const;
    std::optional<std::string> requires_newer_app(std::string_view app_version) const;
    Status ensure_supported(std::string_view app_version) const;
    std::string remote_path(const ModelFile& file) const { return core_id + "/" + file.path; }
    bool operator==(const ModelManifest&) const = default;
};

struct RemoteManifest {
    ModelManifest manifest;
    std::string text;  // byte for byte as the server sent it

    Result<std::uint64_t> download_size(const std::vector<std::string>& codes) const;
};

// Writes "manifest.json" through its ".part" name; an identical file is left untouched.
Status write_manifest(const fs::path& dir, std::string_view text);

// A plain name segment: ASCII letters, digits, "-" and "_", not empty.
bool is_segment(std::string_view text);

// --- names and addresses

std::string catalog_to_model(std::string_view code);
std::string model_to_catalog(std::string_view code);
bool valid_channel(std::string_view name);
std::string channel_url(std::string_view base, std::string_view channel);
// The model server must be reached over https; plain http only on the loopback interface.
Status check_models_url(std::string_view url);

// --- download locks

// One lock per download key, shared by every store of the application (recognition models
// "variant:code", dictionaries "spell:code", offline model files by their path), so a file
// is fetched by one task at a time. Waiters are served in the order they asked. Keys are
// never removed.
class DownloadRegistry {
public:
    // The per-key lock: a ticket queue, so waiters go in arrival order.
    struct KeyLock {
        std::mutex mutex;
        std::condition_variable turn;
        std::uint64_t next_ticket = 0;
        std::uint64_t serving = 0;
    };

    class Lease {
    public:
        Lease(std::shared_ptr<KeyLock> lock, bool waited) : lock_(std::move(lock)), waited(waited) {}
        Lease(Lease&& other) noexcept : lock_(std::move(other.lock_)), waited(other.waited) {}
        Lease& operator=(Lease&&) = delete;
        Lease(const Lease&) = delete;
        ~Lease();

    private:
        std::shared_ptr<KeyLock> lock_;

    public:
        // Another holder had the key when this lease was asked for.
        const bool waited;
    };

    // Waits (blocking this thread) for the key's lock; held until the lease goes.
    Lease acquire(const std::string& key);

    // Holders and waiters of a key, the holder included (tests use it to order waiters).
    std::size_t waiting_for_testing(const std::string& key);

private:
    std::shared_ptr<KeyLock> lock_of(const std::string& key);

    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<KeyLock>, std::less<>> locks_;
};

// --- directory helpers

// The entry's file in the directory when it is a regular file of exactly the manifest size.
std::optional<fs::path> locate(const fs::path& dir, const ModelFile& file);
Result<std::vector<fs::path>> entries(const fs::path& dir);
// Regular files, valid UTF-8 names, ascending byte order.
Result<std::vector<std::string>> file_names(const fs::path& dir);
Status move_files(const fs::path& from, const std::vector<std::string>& names, const fs::path& to);
Status remove_dir(const fs::path& dir);
// Renames `from` onto `to`; Io naming `to` on failure.
Status commit(const fs::path& from, const fs::path& to);

// Test hook for the renames of a promotion and its repair: the rename with index `at`
// (0 = the next one) fails with an I/O error (Fail), or the promotion stops dead right
// before it as if the process had died there (Crash: no repair runs). Off by default.
enum class RenameFault { Off, Fail, Crash };
void set_rename_fault_for_testing(RenameFault fault, int at);
// Renames done since the hook was last set (to size a fault sweep).
int renames_for_testing();

// --- store

struct Pack {
    std::string code;
    std::uint64_t size = 0;
    bool operator==(const Pack&) const = default;
};

struct ModelStatus {
    std::string core_id;
    std::vector<Pack> installed;
    std::vector<Pack> available;
    std::optional<std::string> name;
    std::uint64_t core_size = 0;

    std::vector<std::string> installed_codes() const;
    std::uint64_t size() const;
    bool operator==(const ModelStatus&) const = default;
};

class Transfer;

class ModelStore {
public:
    // Fails with Config when the server URL is not https (http only for loopback).
    static Result<ModelStore> create(fs::path dir, std::string base_url);

    ModelStore with_downloads(std::shared_ptr<DownloadRegistry> downloads) const;
    // The engine cache a promotion empties before it swaps the files.
    ModelStore with_engine_cache(std::shared_ptr<engine_cache::EngineCache> cache) const;

    const fs::path& dir() const { return dir_; }
    const std::string& base_url() const { return base_url_; }
    const std::shared_ptr<DownloadRegistry>& downloads() const { return downloads_; }

    std::string url(std::string_view path) const;
    std::optional<ModelManifest> local() const;
    Result<std::optional<ModelStatus>> status() const;
    bool outdated_by(const ModelManifest& manifest) const;
    Result<std::uint64_t> remove_language(std::string_view code) const;
    Status clear_staging(const std::optional<fs::path>& keep) const;
    Status verify(const fs::path& file, const ModelFile& entry) const;
    // Swaps the staged build in; a staging directory without a readable manifest and its
    // core file is refused before anything moves.
    Status promote(const fs::path& staging) const;
    Status recover() const;
    fs::path staging_dir(std::string_view core_id) const {
        return dir_ / (std::string(kStagingPrefix) + std::string(core_id));
    }

    Result<RemoteManifest> fetch_manifest() const;
    Status update(const RemoteManifest& remote, const std::vector<std::string>& codes,
                  const JobContext& job) const;
    Status install(const RemoteManifest& remote, const std::vector<std::string>& codes,
                   const JobContext& job) const;
    Status ensure_language(std::string_view code, const JobContext& job) const;

private:
    ModelStore(fs::path dir, std::string base_url)
        : dir_(std::move(dir)),
          base_url_(std::move(base_url)),
          downloads_(std::make_shared<DownloadRegistry>()) {}
    // Repairs whatever a stopped promotion left; the caller holds the layout lock.
    Status settle() const;
    std::vector<fs::path> staging_dirs() const;

    fs::path dir_;
    std::string base_url_;
    std::shared_ptr<DownloadRegistry> downloads_;
    std::shared_ptr<engine_cache::EngineCache> engine_cache_;
};

// --- downloads

inline constexpr std::chrono::seconds kConnectTimeout{20};
inline constexpr std::chrono::seconds kReadTimeout{60};
inline constexpr std::chrono::seconds kManifestTimeout{20};

// Brings the files of one manifest into one directory: ".part" first, resumed with Range,
// verified, then renamed into place. Progress counts bytes against one total.
class Transfer {
public:
    static Result<Transfer> open(const ModelStore& store, fs::path dir, const ModelManifest& manifest,
                                 std::uint64_t total, const JobContext& job);
    Status fetch(const ModelFile& file);
    void advance(std::uint64_t n, const ModelFile& file);
    std::uint64_t done() const { return done_; }

private:
    Transfer(const ModelStore& store, http::Client client, fs::path dir, const ModelManifest& manifest,
             JobContext job, std::uint64_t total)
        : store_(&store),
          client_(std::move(client)),
          dir_(std::move(dir)),
          manifest_(&manifest),
          job_(std::move(job)),
          total_(total) {}
    // Fills the partial file; true when it resumed a non-empty one.
    Result<bool> download(const fs::path& part, const ModelFile& file);

    const ModelStore* store_;
    http::Client client_;
    fs::path dir_;
    const ModelManifest* manifest_;
    JobContext job_;
    std::uint64_t done_ = 0;
    std::uint64_t total_ = 0;
};

// --- retries

// Repeats `op()` while it fails with a network error, at most policy.tries() times. The wait
// between tries is cut short by the token (checked every few milliseconds), which then ends
// the run with Cancelled.
template <class Op>
auto with_retries(const RetryPolicy& policy, const CancelToken& token, Op&& op) -> decltype(op()) {
    const std::uint32_t tries = policy.tries();
    for (std::uint32_t n = 0;; ++n) {
        auto result = op();
        if (result || !result.error().is(ErrorKind::Network) || n + 1 >= tries) return result;
        // A saturated delay would overflow the clock; a year is as good as forever here.
        const auto wait = std::min<std::chrono::nanoseconds>(policy.delay(n), std::chrono::hours(24 * 365));
        const auto until = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < until) {
            if (token.is_cancelled()) return decltype(op())(Unexpected(CoreError::cancelled()));
            const auto left = until - std::chrono::steady_clock::now();
            std::this_thread::sleep_for(
                std::min<std::chrono::nanoseconds>(left, std::chrono::milliseconds(5)));
        }
        if (token.is_cancelled()) return decltype(op())(Unexpected(CoreError::cancelled()));
    }
}

}  // namespace ovisto::model_store
