/*
 * Manages offline model directories: reads and checks manifests, downloads model files and swaps a
 * new build in for an old one. Data flows from `fetch_manifest` through a `Selection` to
 * `Transfer`, which fetches into ".part" files, verifies them and renames them into place.
 * `install` works directly in the model directory, while `update` collects a different build in a
 * staging directory and hands it to `promote`. A swap is a series of renames, and `settle` reads
 * from the directories left behind how far it came, then finishes or undoes it. Hence `recover`
 * runs before the layout is relied on, and layout changes of that kind share one process-wide
 * lock.
 */
#include "core/offline/model_store.hpp"

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "core/base/ascii.hpp"
#include "core/base/sha256.hpp"
#include "core/base/atomic_write.hpp"
#include "core/offline/engine_cache.hpp"
#include "core/translate/languages.hpp"
#include "core/base/limits.hpp"
#include "core/release/release.hpp"
#include "core/base/url.hpp"
#include "core/base/utf8.hpp"
#include "core/base/version.hpp"

namespace ovisto::model_store {

namespace {

using json = nlohmann::json;

// The process-wide lock over every layout change of every model directory.
std::mutex& layout_lock() {
    // Not recursive: `recover` and `promote` take it and then call `settle`, which must not lock
    // again.
    static std::mutex m;
    return m;
}

CoreError config(std::string text) { return CoreError::config(std::move(text)); }

std::string part_name(std::string_view name) { return std::string(name) + ".part"; }
// The suffix is appended to the full name instead of replacing the extension, so two files that
// differ just in their extension get different partial files.
fs::path part_path(const fs::path& p) {
    fs::path out = p;
    out += ".part";
    return out;
}

// An error while asking counts as "not a regular file", so callers treat an unreadable path like
// an absent one.
bool is_reg(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// --- rename fault hook

std::atomic<int> g_fault_mode{0};
// Matches no rename, since indices start at 0.
std::atomic<int> g_fault_at{-1};
std::atomic<int> g_renames{0};

// Thrown past every step of a promotion when the test hook plays a dead process.
struct SimulatedCrash {};

}  // namespace

// Resets the counter too, so `at` counts from 0 over the commits that follow this call.
void set_rename_fault_for_testing(RenameFault fault, int at) {
    g_fault_mode = static_cast<int>(fault);
    g_fault_at = at;
    g_renames = 0;
}

int renames_for_testing() { return g_renames.load(); }

// One rename step of a layout change. A planned fault fires once and disarms itself first, so the
// `settle` that follows a failed swap runs with working renames. The error kind returns like a
// real failure; the crash kind throws past the clean-up and leaves the directories as they stood.
Status commit(const fs::path& from, const fs::path& to) {
    const int index = g_renames.fetch_add(1);
    const int mode = g_fault_mode.load();
    if (mode != 0 && index == g_fault_at.load()) {
        g_fault_mode = 0;
        if (mode == static_cast<int>(RenameFault::Crash)) throw SimulatedCrash{};
        return Unexpected(CoreError::io(to, std::make_error_code(std::errc::io_error)));
    }
    // Synced before and after: a power loss must not leave a name pointing at missing data.
    return rename_durably(from, to);
}

// --- manifest

bool is_segment(std::string_view text) {
    if (text.empty()) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_';
    });
}

std::optional<std::string> ModelFile::code() const {
    // A language given on the core entry is ignored, so the core can't pass for a language pack.
    if (!lang || is_core()) return std::nullopt;
    return lang;
}

bool ModelFile::matches(std::string_view bytes) const {
    // The length is compared first, which spares the digest for data that can't match.
    if (bytes.size() != size) return false;
    return equal_ignoring_ascii_case(sha256_hex(bytes), sha256);
}

// The finished file and its partial download, so that `promote` moves an unfinished download of
// the old build out of the way as well.
std::vector<std::string> ModelFile::artifacts() const { return {path, part_name(path)}; }

std::uint64_t Selection::total() const {
    std::uint64_t sum = core ? core->size : 0;
    for (const auto* p : packs) sum += p->size;
    return sum;
}

namespace {

// Keys of the document and of file entries in one set; the check for repeats doesn't tell the two
// levels apart.
const std::set<std::string, std::less<>> kListedKeys = {"core_id", "files", "min_app_version", "name", "path",
                                                        "kind",    "size",  "sha256",          "lang"};

// An absent key and an explicit null both give an empty value; another type is an error instead of
// being ignored.
Result<std::optional<std::string>> optional_string(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string())
        return Unexpected(config(std::string("model manifest: key \"") + key + "\" must be a string"));
    return std::optional<std::string>(it->get<std::string>());
}

Result<std::string> required_string(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end())
        return Unexpected(config(std::string("model manifest: missing key \"") + key + "\""));
    if (!it->is_string())
        return Unexpected(config(std::string("model manifest: key \"") + key + "\" must be a string"));
    return it->get<std::string>();
}

Status check_segment(std::string_view text) {
    if (!is_segment(text))
        return Unexpected(config("invalid model name segment '" + std::string(text) + "'"));
    return {};
}

// Both letter cases pass, as digests are compared without regard to case.
bool is_hex64(std::string_view s) {
    return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

}  // namespace

Result<ModelManifest> ModelManifest::parse(std::string_view text) {
    // The JSON reader keeps the last of repeated keys; a repeated listed key is an error here,
    // found by watching the keys of every object as they are read.
    std::vector<std::set<std::string>> seen;
    // Set inside the callback and turned into an error after the parse, so broken JSON is reported
    // before a repeated key.
    std::optional<std::string> repeated;
    json doc;
    try {
        // The sets in `seen` form a stack, one for each object currently open. A key is therefore
        // compared with its own object's keys alone: "path" may occur in two file entries, but not
        // twice in one.
        doc = json::parse(text, [&](int depth, json::parse_event_t event, json& parsed) {
            if (event == json::parse_event_t::object_start) {
                seen.emplace_back();
            } else if (event == json::parse_event_t::object_end) {
                if (!seen.empty()) seen.pop_back();
            } else if (event == json::parse_event_t::key && !seen.empty()) {
                const auto& key = parsed.get_ref<const std::string&>();
                // Depth 1 is the document, depth 3 a file entry; unlisted objects are not looked into.
                const bool listed = (depth == 1 || depth == 3) && kListedKeys.contains(key);
                if (listed && !seen.back().insert(key).second && !repeated) repeated = key;
            }
            // True keeps the value in the document; the callback just watches.
            return true;
        });
    } catch (const json::exception& e) {
        return Unexpected(config(std::string("model manifest: ") + e.what()));
    }
    if (repeated) return Unexpected(config("model manifest: duplicate key \"" + *repeated + "\""));
    if (!doc.is_object()) return Unexpected(config("model manifest: the document is not a JSON object"));

    ModelManifest m;
    auto core_id = required_string(doc, "core_id");
    if (!core_id) return Unexpected(core_id.error());
    m.core_id = *core_id;
    auto files = doc.find("files");
    if (files == doc.end()) return Unexpected(config("model manifest: missing key \"files\""));
    if (!files->is_array()) return Unexpected(config("model manifest: key \"files\" must be an array"));
    auto min_app = optional_string(doc, "min_app_version");
    if (!min_app) return Unexpected(min_app.error());
    m.min_app_version = *min_app;
    auto name = optional_string(doc, "name");
    if (!name) return Unexpected(name.error());
    m.name = *name;
    // This pass checks presence and types. What the values say is checked below, once the whole
    // manifest has been read.
    for (const auto& entry : *files) {
        if (!entry.is_object()) return Unexpected(config("model manifest: a file entry is not an object"));
        ModelFile f;
        auto path = required_string(entry, "path");
        if (!path) return Unexpected(path.error());
        f.path = *path;
        auto kind = required_string(entry, "kind");
        if (!kind) return Unexpected(kind.error());
        f.kind = *kind;
        auto size = entry.find("size");
        if (size == entry.end()) return Unexpected(config("model manifest: missing key \"size\""));
        // The JSON library has separate signed and unsigned integer types, so a signed value is
        // taken too if it isn't negative. Fractions and negative numbers are refused.
        if (!size->is_number_unsigned() && !(size->is_number_integer() && size->get<std::int64_t>() >= 0)) {
            return Unexpected(config("model manifest: key \"size\" must be an unsigned integer"));
        }
        f.size = size->get<std::uint64_t>();
        auto sha = required_string(entry, "sha256");
        if (!sha) return Unexpected(sha.error());
        f.sha256 = *sha;
        auto lang = optional_string(entry, "lang");
        if (!lang) return Unexpected(lang.error());
        f.lang = *lang;
        auto cid = optional_string(entry, "core_id");
        if (!cid) return Unexpected(cid.error());
        f.core_id = *cid;
        m.files.push_back(std::move(f));
    }

    // The core id selects the staging directory in `update`, so it has to be a plain name.
    if (auto s = check_segment(m.core_id); !s) return Unexpected(s.error());
    if (m.min_app_version && !release::Version::parse(*m.min_app_version)) {
        return Unexpected(config("invalid app version '" + *m.min_app_version + "'"));
    }
    std::set<std::string, std::less<>> paths;
    for (const auto& f : m.files) {
        std::size_t start = 0;
        // Checks the pieces between the dots: "core.v1.bin" gives "core", "v1" and "bin". Names
        // such as "..", ".a" or "a..b" contain an empty piece and fail, and a slash is in no
        // segment, so the path stays a single file name inside the model directory.
        for (;;) {
            const std::size_t dot = f.path.find('.', start);
            const std::string_view piece = std::string_view(f.path).substr(
                start, dot == std::string::npos ? std::string::npos : dot - start);
            if (auto s = check_segment(piece); !s) return Unexpected(s.error());
            if (dot == std::string::npos) break;
            start = dot + 1;
        }
        // The insertion stands last because it has a side effect: it records the path and is false
        // for a duplicate. An entry also needs a size above 0, a core id equal to the manifest's
        // if it has one, and a language unless it is the core.
        const bool ok = f.size != 0 && is_hex64(f.sha256) && (!f.core_id || *f.core_id == m.core_id) &&
                        (f.is_core() || f.lang) && paths.insert(f.path).second;
        if (!ok) return Unexpected(config("model manifest entry " + f.path + " is invalid"));
    }
    const auto cores =
        std::count_if(m.files.begin(), m.files.end(), [](const ModelFile& f) { return f.is_core(); });
    // After this, `core` finds an entry in any parsed manifest; null is left for manifests put
    // together by other means.
    if (cores != 1) return Unexpected(config("model manifest must list exactly one core file"));
    return m;
}

// Tells three outcomes apart: no manifest means the model is not installed, a failing disk is an
// I/O error, and bad content is a configuration error.
Result<ModelManifest> ModelManifest::read(const fs::path& dir) {
    const fs::path file = dir / kManifestName;
    std::error_code ec;
    if (!fs::exists(file, ec)) {
        // A missing directory, or a plain file where a directory should be, also means there is no
        // model here.
        if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
            return Unexpected(CoreError::io(file, ec));
        }
        return Unexpected(CoreError::model(ModelGap::not_installed()));
    }
    const auto size = fs::file_size(file, ec);
    // Gives an exact message for an oversized file. A failure to get the size is passed over,
    // because `read_file` applies the limit itself and reports its own errors.
    if (!ec && size > limits::kModelManifestMaxBytes) {
        return Unexpected(config("model manifest: " + std::to_string(size) + " bytes exceed the limit of " +
                                 std::to_string(limits::kModelManifestMaxBytes)));
    }
    // Read at start on the main thread: a FIFO in its place must be refused, not waited on.
    auto text = read_file(file, limits::kModelManifestMaxBytes);
    if (!text) return Unexpected(std::move(text).error());
    if (!is_valid_utf8(*text))
        return Unexpected(CoreError::io(file, std::make_error_code(std::errc::illegal_byte_sequence)));
    return parse(*text);
}

// The pointer leads into `files`, as do those from `packs`, `pack` and `selection`. They hold
// while the manifest lives and its list isn't changed.
const ModelFile* ModelManifest::core() const {
    for (const auto& f : files) {
        if (f.is_core()) return &f;
    }
    return nullptr;
}

std::vector<const ModelFile*> ModelManifest::packs() const {
    std::vector<const ModelFile*> out;
    for (const auto& f : files) {
        if (!f.is_core() && f.lang) out.push_back(&f);
    }
    return out;
}

// Codes are compared exactly, including case, and the first match wins. The dereference is sound
// because `packs` leaves out entries without a language.
const ModelFile* ModelManifest::pack(std::string_view code) const {
    for (const auto* p : packs()) {
        if (*p->lang == code) return p;
    }
    return nullptr;
}

std::vector<std::string> ModelManifest::codes() const {
    std::vector<std::string> out;
    for (const auto* p : packs()) out.push_back(*p->lang);
    return out;
}

// Compares base languages, so one default can pick several packs, and a default with no pack adds
// nothing. The result follows the manifest's order, not that of the defaults.
std::vector<std::string> ModelManifest::default_codes(const std::vector<std::string>& defaults) const {
    std::vector<std::string> out;
    for (const auto& code : codes()) {
        const auto base = translate::base_language(code);
        const bool wanted = std::any_of(defaults.begin(), defaults.end(), [&](const std::string& d) {
            return equal_ignoring_ascii_case(translate::base_language(d), base);
        });
        if (wanted) out.push_back(code);
    }
    return out;
}

Result<Selection> ModelManifest::selection(const std::vector<std::string>& wanted) const {
    Selection s;
    s.core = core();
    if (!s.core) return Unexpected(CoreError::model(ModelGap::not_installed()));
    std::set<std::string, std::less<>> walked;
    for (const auto& code : wanted) {
        // Repeated codes count once; otherwise their size would be added twice to the total.
        if (!walked.insert(code).second) continue;
        const ModelFile* p = pack(code);
        // One unknown code fails the whole selection, before anything is downloaded for it.
        if (!p) return Unexpected(config("the offline model has no language " + code));
        s.packs.push_back(p);
    }
    return s;
}

std::optional<std::string> ModelManifest::requires_newer_app(std::string_view app_version) const {
    if (!min_app_version) return std::nullopt;
    auto needed = release::Version::parse(*min_app_version);
    auto running = release::Version::parse(app_version);
    // If either version can't be parsed there is nothing to compare, and the manifest isn't held
    // back. `parse` has already refused a manifest with a bad version, so in practice this
    // concerns the running one.
    if (!needed || !running) return std::nullopt;
    if (*needed > *running) return min_app_version;
    return std::nullopt;
}

Status ModelManifest::ensure_supported(std::string_view app_version) const {
    if (auto v = requires_newer_app(app_version))
        return Unexpected(CoreError::model(ModelGap::needs_newer_app(*v)));
    return {};
}

// Includes the core and takes no account of files already on the disk, so it is an upper figure
// for what is transferred.
Result<std::uint64_t> RemoteManifest::download_size(const std::vector<std::string>& codes) const {
    auto s = manifest.selection(codes);
    if (!s) return Unexpected(s.error());
    return s->total();
}

Status write_manifest(const fs::path& dir, std::string_view text) {
    const fs::path target = dir / kManifestName;
    // An identical manifest is left untouched. If the old one can't be read, the comparison fails
    // and it is simply written anew.
    if (auto old = read_file(target, limits::kModelManifestMaxBytes); old && *old == text) return {};
    // The manifest is the commit mark of a promotion: it must never be found empty or half written.
    return write_atomic(target, text);
}

// --- names and addresses

std::string catalog_to_model(std::string_view code) { return code == "kaa" ? "kaa_Cyrl" : std::string(code); }
// The inverse of `catalog_to_model`; the two must change together. Other codes pass through
// unchanged.
std::string model_to_catalog(std::string_view code) { return code == "kaa_Cyrl" ? "kaa" : std::string(code); }

// Without slashes or dots a channel name remains a single element of the address path.
bool valid_channel(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

namespace {
std::string_view strip_slashes(std::string_view s) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return s;
}
}  // namespace

// Replaces the last path element: a base ending in "/models/stable/" with the channel "beta" ends
// in "/models/beta". An invalid channel leaves the base as it is, apart from its trailing slashes.
std::string channel_url(std::string_view base, std::string_view channel) {
    const std::string_view stripped = strip_slashes(base);
    const auto slash = stripped.rfind('/');
    if (valid_channel(channel) && slash != std::string_view::npos) {
        return std::string(stripped.substr(0, slash + 1)) + std::string(channel);
    }
    return std::string(stripped);
}

Status check_models_url(std::string_view url) {
    if (auto s = http::check_url(url); !s) return s;
    // Plain http only where nothing on the way can change the files.
    if (is_service_url(url)) return {};
    return Unexpected(config("the model server address must use https: " + http::redact_url(url)));
}

// --- download locks

std::shared_ptr<DownloadRegistry::KeyLock> DownloadRegistry::lock_of(const std::string& key) {
    // The map's mutex is held only for the lookup, never across a wait.
    std::lock_guard lock(mutex_);
    // The first use of a key creates a null slot, filled on the next line. Entries are not erased
    // here, so later callers for the same key meet the same lock.
    auto& slot = locks_[key];
    if (!slot) slot = std::make_shared<KeyLock>();
    return slot;
}

// A ticket queue, served in order of arrival. With `next_ticket` and `serving` both at 3, the
// first caller gets ticket 3 and goes straight on; the next gets 4 and waits until `serving`
// reaches 4. The mutex guards just these counters and is free again while the lease is held.
DownloadRegistry::Lease DownloadRegistry::acquire(const std::string& key) {
    std::shared_ptr<KeyLock> k = lock_of(key);
    std::unique_lock lock(k->mutex);
    const std::uint64_t ticket = k->next_ticket++;
    const bool waited = ticket != k->serving;
    k->turn.wait(lock, [&] { return k->serving == ticket; });
    return Lease(std::move(k), waited);
}

DownloadRegistry::Lease::~Lease() {
    // A lease that holds no lock has no turn to pass on.
    if (!lock_) return;
    {
        // The counter changes under the mutex, so a waiter can't miss it between testing its
        // condition and going to sleep.
        std::lock_guard lock(lock_->mutex);
        ++lock_->serving;
    }
    // Waiters share one condition variable and a single one has the next ticket. Waking just one
    // could pick the wrong thread, which would go back to sleep and leave the queue standing.
    lock_->turn.notify_all();
}

// Counts the holder as well: `next_ticket` 5 and `serving` 3 mean one lease in use and one caller
// waiting.
std::size_t DownloadRegistry::waiting_for_testing(const std::string& key) {
    std::shared_ptr<KeyLock> k = lock_of(key);
    std::lock_guard lock(k->mutex);
    return static_cast<std::size_t>(k->next_ticket - k->serving);
}

// --- directory helpers

std::optional<fs::path> locate(const fs::path& dir, const ModelFile& file) {
    // Compares the length but not the digest, which keeps the presence check cheap; `verify` reads
    // the content.
    const fs::path p = dir / file.path;
    std::error_code ec;
    if (!fs::is_regular_file(p, ec) || ec) return std::nullopt;
    const auto size = fs::file_size(p, ec);
    if (ec || size != file.size) return std::nullopt;
    return p;
}

Result<std::vector<fs::path>> entries(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) {
        // A directory that doesn't exist yet simply has no entries.
        if (ec == std::errc::no_such_file_or_directory) return out;
        return Unexpected(CoreError::io(dir, ec));
    }
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return Unexpected(CoreError::io(dir, ec));
        out.push_back(it->path());
    }
    // A failed `increment` turns the iterator into the end iterator, so the loop stops and the
    // error shows up here.
    if (ec) return Unexpected(CoreError::io(dir, ec));
    return out;
}

Result<std::vector<std::string>> file_names(const fs::path& dir) {
    auto list = entries(dir);
    if (!list) return Unexpected(list.error());
    std::vector<std::string> out;
    for (const auto& p : *list) {
        if (!is_reg(p)) continue;
        std::string name = p.filename().string();
        if (!is_valid_utf8(name)) continue;
        out.push_back(std::move(name));
    }
    // Directory order is unspecified. Sorting makes the renames run in a repeatable order, which
    // the fault hook's index depends on.
    std::sort(out.begin(), out.end());
    return out;
}

Status move_files(const fs::path& from, const std::vector<std::string>& names, const fs::path& to) {
    for (const auto& name : names) {
        // Names without a file are skipped, so a list may include packs that were never installed,
        // and an interrupted move can be run again with the same names. A failed rename stops the
        // loop and leaves the earlier ones done.
        if (!is_reg(from / name)) continue;
        if (auto s = commit(from / name, to / name); !s) return s;
    }
    return {};
}

Status remove_dir(const fs::path& dir) {
    std::error_code ec;
    // `remove_all` would report success for a missing directory; here that is an error.
    if (!fs::exists(dir, ec))
        return Unexpected(CoreError::io(dir, std::make_error_code(std::errc::no_such_file_or_directory)));
    fs::remove_all(dir, ec);
    if (ec) return Unexpected(CoreError::io(dir, ec));
    return {};
}

// --- store

std::vector<std::string> ModelStatus::installed_codes() const {
    std::vector<std::string> out;
    for (const auto& p : installed) out.push_back(p.code);
    return out;
}

std::uint64_t ModelStatus::size() const {
    std::uint64_t sum = core_size;
    for (const auto& p : installed) sum += p.size;
    return sum;
}

Result<ModelStore> ModelStore::create(fs::path dir, std::string base_url) {
    if (auto s = check_models_url(base_url); !s) return Unexpected(s.error());
    return ModelStore(std::move(dir), std::move(base_url));
}

// Works on a copy, so the original keeps its registry. Stores must share one registry for their
// downloads of the same file to queue; null keeps the present one.
ModelStore ModelStore::with_downloads(std::shared_ptr<DownloadRegistry> downloads) const {
    ModelStore copy = *this;
    if (downloads) copy.downloads_ = std::move(downloads);
    return copy;
}

ModelStore ModelStore::with_engine_cache(std::shared_ptr<engine_cache::EngineCache> cache) const {
    ModelStore copy = *this;
    // Null is allowed and means that `promote` has no engine to drop.
    copy.engine_cache_ = std::move(cache);
    return copy;
}

std::string ModelStore::url(std::string_view path) const {
    return std::string(strip_slashes(base_url_)) + "/" + std::string(path);
}

std::optional<ModelManifest> ModelStore::local() const {
    auto m = ModelManifest::read(dir_);
    // Whatever the reason, a manifest that can't be read counts as none. Callers that need the
    // reason use `ModelManifest::read`.
    if (!m) return std::nullopt;
    return std::move(*m);
}

Status ModelStore::recover() const {
    std::lock_guard lock(layout_lock());
    try {
        return settle();
    } catch (const SimulatedCrash&) {
        return Unexpected(CoreError::io(dir_, std::make_error_code(std::errc::interrupted)));
    }
}

// Settles an interrupted swap first, since a half-moved directory would look like a missing model.
// Without a manifest or a core of the right length the result is empty, not an error. Packs are
// sorted into installed and available by whether their file is present.
Result<std::optional<ModelStatus>> ModelStore::status() const {
    if (auto s = recover(); !s) return Unexpected(s.error());
    auto m = local();
    if (!m) return std::optional<ModelStatus>();
    const ModelFile* core = m->core();
    if (!core || !locate(dir_, *core)) return std::optional<ModelStatus>();
    ModelStatus st;
    st.core_id = m->core_id;
    for (const auto* p : m->packs()) {
        Pack pack{*p->lang, p->size};
        (locate(dir_, *p) ? st.installed : st.available).push_back(std::move(pack));
    }
    // A name made up of white space alone is treated as no name.
    if (m->name && std::any_of(m->name->begin(), m->name->end(),
                               [](char c) { return !std::isspace(static_cast<unsigned char>(c)); })) {
        st.name = m->name;
    }
    st.core_size = core->size;
    return std::optional<ModelStatus>(std::move(st));
}

bool ModelStore::outdated_by(const ModelManifest& manifest) const {
    auto m = local();
    // Without a readable local manifest nothing is outdated, which sends `update` down the plain
    // `install` path.
    return m && m->core_id != manifest.core_id;
}

// Removes the file and returns the bytes freed. The manifest keeps its entry, so the pack shows as
// available again and `ensure_language` can fetch it later.
Result<std::uint64_t> ModelStore::remove_language(std::string_view code) const {
    auto m = ModelManifest::read(dir_);
    if (!m) return Unexpected(m.error());
    const ModelFile* p = m->pack(code);
    if (!p) return Unexpected(CoreError::model(ModelGap::pack_missing(std::string(code))));
    auto found = locate(dir_, *p);
    // Already gone, or of the wrong length: nothing is removed and nothing counted as freed.
    if (!found) return std::uint64_t{0};
    std::error_code ec;
    // Has to be read before the file is removed.
    std::uint64_t size = fs::file_size(*found, ec);
    if (ec) size = 0;
    if (!fs::remove(*found, ec) || ec) return Unexpected(CoreError::io(*found, ec));
    return size;
}

std::vector<fs::path> ModelStore::staging_dirs() const {
    std::vector<fs::path> out;
    auto list = entries(dir_);
    if (!list) return out;
    for (const auto& p : *list) {
        const std::string name = p.filename().string();
        if (is_valid_utf8(name) && name.starts_with(kStagingPrefix) && is_dir(p)) out.push_back(p);
    }
    return out;
}

Status ModelStore::clear_staging(const std::optional<fs::path>& keep) const {
    // Listed here just for its error: `staging_dirs` answers an unreadable directory with an empty
    // list, which would look like nothing to clear.
    auto list = entries(dir_);
    if (!list) return Unexpected(list.error());
    for (const auto& p : staging_dirs()) {
        if (keep && p.lexically_normal() == keep->lexically_normal()) continue;
        if (auto s = remove_dir(p); !s) return s;
    }
    return {};
}

// Reads in pieces of 1 MiB, so memory use doesn't grow with the model file.
Status ModelStore::verify(const fs::path& file, const ModelFile& entry) const {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec) return Unexpected(CoreError::io(file, ec));
    // A wrong length needs no digest.
    if (size != entry.size) return Unexpected(entry.mismatch());
    std::ifstream in(file, std::ios::binary);
    if (!in) return Unexpected(CoreError::io(file, std::make_error_code(std::errc::io_error)));
    Sha256 hash;
    std::vector<char> buf(1 << 20);
    std::uint64_t read = 0;
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        // The last, short read sets the stream's fail state but still delivers bytes; `gcount`
        // makes sure they are hashed before the loop ends.
        const auto n = in.gcount();
        if (n > 0) {
            hash.update(std::string_view(buf.data(), static_cast<std::size_t>(n)));
            read += static_cast<std::uint64_t>(n);
        }
    }
    if (in.bad()) return Unexpected(CoreError::io(file, std::make_error_code(std::errc::io_error)));
    // The bytes read are counted again, since the file may have changed after its size was taken.
    if (read != entry.size || !equal_ignoring_ascii_case(hex_digest(std::move(hash)), entry.sha256)) {
        return Unexpected(entry.mismatch());
    }
    return {};
}

// Brings the directory to a single model after a swap, finished or not; the caller holds the
// layout lock. `kPreviousPart` present means the old set was still being moved out, so it moves
// back. `kPrevious` with a manifest in the model directory means the new set is complete, so the
// old one goes. `kPrevious` without a manifest means the new set was still arriving, so the swap
// is undone.
Status ModelStore::settle() const {
    const fs::path previous_part = dir_ / kPreviousPart;
    const fs::path previous = dir_ / kPrevious;
    if (is_dir(previous_part)) {
        auto names = file_names(previous_part);
        if (!names) return Unexpected(names.error());
        if (auto s = move_files(previous_part, *names, dir_); !s) return s;
        if (auto s = remove_dir(previous_part); !s) return s;
    }
    if (!is_dir(previous)) return {};
    // The new manifest moves in last, so its presence shows that the files before it have arrived.
    // Staging directories and the old set are no longer needed.
    if (is_reg(dir_ / kManifestName)) {
        if (auto s = clear_staging(std::nullopt); !s) return s;
        return remove_dir(previous);
    }
    // New files go back to their staging directory before the old ones return. Otherwise files
    // with shared names would be overwritten and the rest would stay among the old set. The staged
    // manifest, which has not moved yet, tells which files these are.
    for (const auto& staging : staging_dirs()) {
        auto m = ModelManifest::read(staging);
        if (!m) continue;
        for (const auto& f : m->files) {
            if (is_reg(dir_ / f.path)) {
                if (auto s = commit(dir_ / f.path, staging / f.path); !s) return s;
            }
        }
    }
    auto names = file_names(previous);
    if (!names) return Unexpected(names.error());
    if (auto s = move_files(previous, *names, dir_); !s) return s;
    return remove_dir(previous);
}

Status ModelStore::promote(const fs::path& staging) const {
    // An empty or unfinished staging directory would replace a working model by nothing.
    auto staged = ModelManifest::read(staging);
    // Checked before the lock is taken and the engine cache is cleared, so a refused staging
    // directory changes nothing.
    if (!staged) {
        return Unexpected(
            config("the staged model in " + lossy_utf8(staging.native()) + " has no valid manifest"));
    }
    for (const auto& f : staged->files) {
        // Only what was selected is staged, but the core is always among it.
        if (f.is_core() && !locate(staging, f)) {
            return Unexpected(config("the staged model in " + lossy_utf8(staging.native()) +
                                     " lacks its core file " + f.path));
        }
    }

    // Held over the swap and the settling, so no `recover` in this process can see the steps in
    // between and undo them.
    std::lock_guard lock(layout_lock());
    // No engine opened before the swap may go on to load packs of the new build.
    if (engine_cache_) engine_cache_->clear();
    try {
        // A lambda, so that a failing step leaves the swap but not the function: `settle` has to
        // run either way.
        Status swap = [&]() -> Status {
            std::vector<std::string> old_names;
            // With no readable old manifest there are no known old files, and the swap acts as a
            // first installation.
            if (auto m = ModelManifest::read(dir_)) {
                for (const auto& f : m->files) {
                    for (auto& a : f.artifacts()) old_names.push_back(std::move(a));
                }
            }
            const fs::path previous_part = dir_ / kPreviousPart;
            std::error_code ec;
            fs::create_directories(previous_part, ec);
            if (ec) return Unexpected(CoreError::io(previous_part, ec));
            // The old manifest leaves first. From then until the new one arrives the directory has
            // none, so a mixed set of files can't pass for a complete model.
            std::vector<std::string> names{std::string(kManifestName)};
            names.insert(names.end(), old_names.begin(), old_names.end());
            if (auto s = move_files(dir_, names, previous_part); !s) return s;
            // One rename marks the old set as fully put aside; `settle` tells the two phases apart
            // by which of the two directory names exists.
            if (auto s = commit(previous_part, dir_ / kPrevious); !s) return s;
            auto listed = file_names(staging);
            if (!listed) return Unexpected(listed.error());
            // The staged manifest moves last: it is the point of no return, and settle keeps
            // the new set only once every file of it is in place.
            std::vector<std::string> files;
            for (auto& n : *listed) {
                if (n != kManifestName) files.push_back(std::move(n));
            }
            files.emplace_back(kManifestName);
            return move_files(staging, files, dir_);
        }();
        // After a complete swap this deletes the old set and the staging directories; after a
        // failed one it puts the old model back. Its own error takes precedence, because then the
        // layout is still unsettled. Otherwise the swap's result is returned, so a clean rollback
        // still reports why the update failed.
        auto settled = settle();
        if (!settled) return settled;
        return swap;
    } catch (const SimulatedCrash&) {
        return Unexpected(CoreError::io(dir_, std::make_error_code(std::errc::interrupted)));
    }
}

// --- downloads

Result<RemoteManifest> ModelStore::fetch_manifest() const {
    auto client = http::client(std::chrono::duration_cast<std::chrono::milliseconds>(kManifestTimeout));
    if (!client) return Unexpected(client.error());
    auto req = http::Request::get(url(kManifestName));
    // The same limit as for reading the local file, so a manifest accepted here isn't too large to
    // be read back.
    req.max_body_bytes = limits::kModelManifestMaxBytes;
    auto resp = client->send(req);
    if (!resp) return Unexpected(resp.error());
    if (!resp->success()) {
        return Unexpected(
            CoreError::model(ModelGap::server_status(resp->status, std::string(kManifestName))));
    }
    auto m = ModelManifest::parse(resp->body);
    if (!m) return Unexpected(m.error());
    // The server's text is kept beside the parsed form, so that exactly these bytes are written to
    // the disk, including keys the parser doesn't look at.
    return RemoteManifest{std::move(*m), std::move(resp->body)};
}

Result<Transfer> Transfer::open(const ModelStore& store, fs::path dir, const ModelManifest& manifest,
                                std::uint64_t total, const JobContext& job) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return Unexpected(CoreError::io(dir, ec));
    auto client = http::transfer_client(kConnectTimeout, kReadTimeout);
    if (!client) return Unexpected(client.error());
    return Transfer(store, std::move(*client), std::move(dir), manifest, job, total);
}

void Transfer::advance(std::uint64_t n, const ModelFile& file) {
    done_ += n;
    // The reported total grows with the bytes done, so progress never passes its own end.
    job_.emit(done_, std::max(total_, done_), file.path, true);
}

// Brings one file into place, counting its bytes as progress even if it was already there. The
// final name appears only after the digest matched; until then the data lives in the ".part" file.
Status Transfer::fetch(const ModelFile& file) {
    if (auto s = job_.check(); !s) return s;
    const fs::path dest = dir_ / file.path;
    // Held until the function returns, so two transfers sharing a registry don't write the same
    // partial file at once.
    auto lease = store_->downloads()->acquire(lossy_utf8(dest.native()));
    std::error_code ec;
    // Looked at after the wait: another transfer may have finished this very file meanwhile, and
    // then no download is needed. A file that fails the check is removed and fetched again.
    if (is_reg(dest)) {
        if (store_->verify(dest, file)) {
            advance(file.size, file);
            return {};
        }
        fs::remove(dest, ec);
    }
    const fs::path part = part_path(dest);
    // Remembered so that a second attempt doesn't count the same bytes twice.
    const std::uint64_t start = done_;
    auto resumed = download(part, file);
    if (!resumed) return Unexpected(resumed.error());
    auto verified = store_->verify(part, file);
    if (!verified) {
        fs::remove(part, ec);
        // A file fetched whole and still wrong won't improve by asking again; the retry is for
        // resumed files.
        if (!*resumed) return verified;
        // A resumed file may have been glued to a changed prefix: fetch it whole once more.
        done_ = start;
        auto again = download(part, file);
        if (!again) return Unexpected(again.error());
        verified = store_->verify(part, file);
        if (!verified) {
            fs::remove(part, ec);
            return verified;
        }
    }
    return rename_durably(part, dest);
}

// Fills the partial file and returns whether it began with bytes from an earlier run, which
// `fetch` needs to decide on a retry. It checks lengths; the digest is up to the caller.
Result<bool> Transfer::download(const fs::path& part, const ModelFile& file) {
    const std::uint64_t expected = file.size;
    std::error_code ec;
    std::uint64_t existing = 0;
    if (is_reg(part)) {
        existing = fs::file_size(part, ec);
        if (ec) existing = 0;
    }
    // More bytes than the file should have can't be a beginning of it, so they are thrown away.
    if (existing > expected) {
        fs::remove(part, ec);
        existing = 0;
    }
    const bool resumed = existing != 0;
    // Complete by length, so no request is sent. The result is true here, since sizes in a parsed
    // manifest are above 0, and a wrong digest thus leads to a fresh download.
    if (existing == expected) {
        advance(existing, file);
        return resumed;
    }
    const std::string remote = manifest_->remote_path(file);
    http::Request req = http::Request::get(store_->url(remote));
    // With 300 of 1000 bytes on the disk this asks for "bytes=300-", and 700 remain to come.
    if (resumed) req.headers.push_back({"Range", "bytes=" + std::to_string(existing) + "-"});
    req.token = job_.token;
    req.max_body_bytes = limits::kHttpMaxDownloadBytes;

    std::FILE* out = nullptr;
    std::uint64_t remaining = 0;
    bool overlong = false;
    // Keeps the precise cause found in `on_head`, to be returned after the stream has ended and
    // the file is closed.
    std::optional<CoreError> head_error;
    bool delete_part = false;

    http::StreamHandlers handlers;
    handlers.on_head = [&](const http::ResponseHead& head) -> Status {
        // Status 416 means the server has no bytes from that offset on, so the partial file
        // doesn't fit the remote one and is dropped.
        if (head.status == 416) {
            delete_part = true;
            head_error = file.mismatch();
            return Unexpected(*head_error);
        }
        if (!head.success()) {
            head_error = CoreError::model(ModelGap::server_status(head.status, remote));
            return Unexpected(*head_error);
        }
        // A success other than 206 carries the whole file from its first byte. The old bytes are
        // then discarded by opening with "wb"; appending would put the full file behind the old
        // part.
        if (head.status != 206) existing = 0;
        out = std::fopen(part.c_str(), head.status == 206 ? "ab" : "wb");
        if (!out) {
            head_error = CoreError::io_errno(part);
            return Unexpected(*head_error);
        }
        // Bytes kept from an earlier run count as progress once the server has agreed to continue
        // from them.
        advance(existing, file);
        remaining = expected - existing;
        return {};
    };
    handlers.on_data = [&](std::string_view piece) -> Status {
        // A cancelled job stops at the next piece. The partial file stays, so a later run can
        // resume it.
        if (auto s = job_.check(); !s) return s;
        // Tested before writing, so the file can't outgrow its listed size and the unsigned
        // `remaining` can't wrap below 0.
        if (piece.size() > remaining) {
            overlong = true;
            return Unexpected(file.mismatch());
        }
        if (std::fwrite(piece.data(), 1, piece.size(), out) != piece.size()) {
            return Unexpected(CoreError::io_errno(part));
        }
        remaining -= piece.size();
        advance(piece.size(), file);
        return {};
    };
    auto head = client_.stream(req, handlers);
    Status outcome;
    if (!head) outcome = Unexpected(head.error());
    if (out) {
        // Buffered bytes may fail to reach the disk only now, for example when it is full. An
        // earlier error isn't replaced by this one.
        if (std::fflush(out) != 0 && outcome) outcome = Unexpected(CoreError::io_errno(part));
        std::fclose(out);
    }
    if (head_error) {
        if (delete_part) fs::remove(part, ec);
        return Unexpected(*head_error);
    }
    if (overlong) {
        fs::remove(part, ec);
        return Unexpected(file.mismatch());
    }
    // A broken connection or a failed write keeps the partial file for resuming, unlike the length
    // errors around it, which delete theirs.
    if (!outcome) return Unexpected(outcome.error());
    if (!out && head && !head->success()) {
        // A response without a body never reached on_head's checks.
        return Unexpected(head->status == 416
                              ? file.mismatch()
                              : CoreError::model(ModelGap::server_status(head->status, remote)));
    }
    // The stream ended without an error but too early, so the remote file isn't the one listed.
    if (remaining != 0) {
        fs::remove(part, ec);
        return Unexpected(file.mismatch());
    }
    return resumed;
}

// --- runs

Status ModelStore::install(const RemoteManifest& remote, const std::vector<std::string>& codes,
                           const JobContext& job) const {
    // Staged builds are of no use to an installation that writes straight into the model
    // directory.
    if (auto s = clear_staging(std::nullopt); !s) return s;
    auto sel = remote.manifest.selection(codes);
    if (!sel) return Unexpected(sel.error());
    auto t = Transfer::open(*this, dir_, remote.manifest, sel->total(), job);
    if (!t) return Unexpected(t.error());
    if (auto s = t->fetch(*sel->core); !s) return s;
    // Written between the core and the packs: once a manifest is there, its core has been
    // verified. If a pack then fails, the model remains usable with the languages already fetched,
    // and the rest can follow through `ensure_language`.
    if (auto s = write_manifest(dir_, remote.text); !s) return s;
    for (const auto* p : sel->packs) {
        if (auto s = t->fetch(*p); !s) return s;
    }
    return {};
}

Status ModelStore::update(const RemoteManifest& remote, const std::vector<std::string>& codes,
                          const JobContext& job) const {
    if (auto s = recover(); !s) return s;
    // Refused before the first download if the new model needs a newer application.
    if (auto s = remote.manifest.ensure_supported(kAppVersion); !s) return s;
    // With the same core id, or nothing installed, no swap is needed: files already present are
    // verified and kept, and missing ones are added.
    if (!outdated_by(remote.manifest)) return install(remote, codes, job);
    const fs::path staging = staging_dir(remote.manifest.core_id);
    // Staging for this same core id is kept, so an interrupted update goes on from its finished
    // and partial files; those of other builds are removed.
    if (auto s = clear_staging(staging); !s) return s;
    auto sel = remote.manifest.selection(codes);
    if (!sel) return Unexpected(sel.error());
    auto t = Transfer::open(*this, staging, remote.manifest, sel->total(), job);
    if (!t) return Unexpected(t.error());
    if (auto s = t->fetch(*sel->core); !s) return s;
    for (const auto* p : sel->packs) {
        if (auto s = t->fetch(*p); !s) return s;
    }
    // The last point at which cancelling leaves the installed model untouched.
    if (auto s = job.check(); !s) return s;
    // The manifest joins the staged files after all of them are verified; `promote` refuses a
    // staging directory without one.
    if (auto s = write_manifest(staging, remote.text); !s) return s;
    return promote(staging);
}

Status ModelStore::ensure_language(std::string_view code, const JobContext& job) const {
    if (auto s = recover(); !s) return s;
    const std::string model_code = catalog_to_model(code);
    auto manifest = local();
    if (!manifest) return Unexpected(CoreError::model(ModelGap::not_installed()));
    const ModelFile* pack = manifest->pack(model_code);
    // A language the manifest doesn't list is also a success with nothing to do; the same holds
    // for a pack that is already present.
    if (!pack || locate(dir_, *pack)) return {};
    // The total is this pack alone, as the core is not fetched here.
    auto t = Transfer::open(*this, dir_, *manifest, pack->size, job);
    if (!t) return Unexpected(t.error());
    auto fetched = t->fetch(*pack);
    // A network failure is reported as the missing pack, which names the language the caller
    // lacks. Other errors, such as a full disk, are passed on as they are.
    if (!fetched && fetched.error().is(ErrorKind::Network)) {
        return Unexpected(CoreError::model(ModelGap::pack_missing(model_code)));
    }
    return fetched;
}

}  // namespace ovisto::model_store
