// The layout of the recognition data store: names and paths, the listing of installed
// models, where a model is found, removal and cached file digests.
#include "core/recognition/model_manager.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "core/base/utf8.hpp"
#include "core/recognition/system_tessdata.hpp"

namespace ovisto::models {

namespace {

// Maps a variant and a code to a file in the store, and reads the store back into a list of
// models. Names pass through `checked_segment` on their way to `model_path` and `model_file`, on
// which the lookups are built. Listing runs the other way: directories are walked and codes are
// derived from the paths found. The file system is the shared state, read afresh on each call, and
// nothing here takes a download lock; callers that need one, such as `ensure`, acquire it before
// they look.
bool segment_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

std::string text_of(const fs::path& p) { return lossy_utf8(p.native()); }

using DirId = std::pair<dev_t, ino_t>;

// `stat` follows links, so a directory is known by device and inode whatever path led to it: with
// "a/loop" pointing back to "a", the second visit returns at once. If `stat` fails nothing is
// recorded and `read_dir` is left to report the error. One unreadable directory fails the whole
// walk.
Status walk(const fs::path& dir, std::vector<fs::path>& out, std::set<DirId>& seen) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0 && !seen.insert({st.st_dev, st.st_ino}).second) return {};
    auto entries = read_dir(dir);
    if (!entries) return Unexpected(std::move(entries).error());
    for (const auto& p : *entries) {
        std::error_code ec;
        if (fs::is_directory(p, ec)) {
            if (auto s = walk(p, out, seen); !s) return s;
        } else {
            // Whatever is not a directory lands here, including broken links and devices, so
            // callers must filter for themselves.
            out.push_back(p);
        }
    }
    return {};
}

// Component by component, so "/a/bc" is not under "/a/b".
bool starts_with_path(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty() && std::next(r) == root.end()) break;  // a trailing "/" of the root
        // The end test comes first because `path` may be the shorter one: "/a" against the root
        // "/a/b" runs out at "b" and is refused.
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

}  // namespace

// --- names and paths

Result<std::string> checked_segment(std::string_view s) {
    // Neither "." nor "/" is in the allowed set, so a segment can't be ".." or name a deeper path.
    if (s.empty() || !std::all_of(s.begin(), s.end(), segment_char))
        return Unexpected(CoreError::config("invalid model name segment '" + std::string(s) + "'"));
    return std::string(s);
}

// For "script/Latin" the first round appends the folder "script" and sets `at` to 7; the second
// finds no slash and appends "Latin.traineddata". A leading, trailing or doubled slash produces an
// empty piece, which is refused.
Result<fs::path> model_path(const fs::path& dir, std::string_view code) {
    fs::path out = dir;
    std::size_t at = 0;
    for (;;) {
        const std::size_t slash = code.find('/', at);
        const std::string_view piece = code.substr(at, slash == std::string_view::npos ? code.npos : slash - at);
        auto ok = checked_segment(piece);
        if (!ok) return Unexpected(std::move(ok).error());
        if (slash == std::string_view::npos) {
            out /= std::string(piece) + ".traineddata";
            return out;
        }
        out /= std::string(piece);
        at = slash + 1;
    }
}

// The variant must be one segment, while the code may have several.
Result<fs::path> ModelManager::model_file(std::string_view variant, std::string_view code) const {
    auto v = checked_segment(variant);
    if (!v) return Unexpected(std::move(v).error());
    return model_path(root / *v, code);
}

// --- listing

Result<std::vector<fs::path>> read_dir(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return Unexpected(CoreError::io(dir, ec));
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return Unexpected(CoreError::io(dir, ec));
        out.push_back(it->path());
    }
    // A failed increment turns the iterator into the end iterator and leaves the loop; without
    // this test a listing cut short would pass for a complete one.
    if (ec) return Unexpected(CoreError::io(dir, ec));
    return out;
}

Status collect_files(const fs::path& dir, std::vector<fs::path>& out) {
    std::set<DirId> seen;
    return walk(dir, out, seen);
}

Result<std::vector<std::pair<std::string, fs::path>>> ModelManager::variant_roots(const fs::path& root) {
    std::vector<std::pair<std::string, fs::path>> out;
    std::error_code ec;
    // A store that doesn't exist yet is an empty one, not an error.
    if (!fs::is_directory(root, ec)) return out;
    auto entries = read_dir(root);
    if (!entries) return Unexpected(std::move(entries).error());
    for (const auto& p : *entries) {
        if (!fs::is_directory(p, ec)) continue;
        std::string name = text_of(p.filename());
        // The "active" folder is no variant, so its files must not be listed as installed models.
        if (name == kActiveDir) continue;
        out.emplace_back(std::move(name), p);
    }
    return out;
}

Result<std::vector<InstalledModel>> collect_models(std::string_view variant, const fs::path& dir) {
    std::vector<fs::path> files;
    if (auto s = collect_files(dir, files); !s) return Unexpected(s.error());
    std::vector<InstalledModel> out;
    for (const auto& f : files) {
        if (f.extension().native() != ".traineddata") continue;
        // The path below `dir` becomes the code, the reverse of `model_path`:
        // "script/Latin.traineddata" gives "script/Latin".
        fs::path rel = f.lexically_relative(dir);
        if (rel.empty() || *rel.begin() == "..") rel = f;
        rel.replace_extension();
        std::string code;
        for (const auto& part : rel) {
            if (!code.empty()) code.push_back('/');
            code += text_of(part);
        }
        std::error_code ec;
        const auto size = fs::file_size(f, ec);
        if (ec) return Unexpected(CoreError::io(f, ec));
        out.push_back({std::move(code), std::string(variant), f, size, variant == kCustomVariant});
    }
    return out;
}

Result<std::vector<InstalledModel>> ModelManager::installed() const {
    auto roots = variant_roots(root);
    if (!roots) return Unexpected(std::move(roots).error());
    std::vector<InstalledModel> all;
    for (const auto& [name, dir] : *roots) {
        auto models = collect_models(name, dir);
        if (!models) return Unexpected(std::move(models).error());
        all.insert(all.end(), std::make_move_iterator(models->begin()), std::make_move_iterator(models->end()));
    }
    // The system's languages count as installed unless the store has the code already; an
    // unreadable system folder hides nothing of the store.
    std::set<std::string> have;
    // Codes of the store go in first. The same code in two store variants stays listed twice; the
    // set holds back system models alone, and among system folders the earlier one wins.
    for (const InstalledModel& m : all) have.insert(m.code);
    for (const fs::path& dir : system_dirs) {
        auto models = collect_models(kSystemVariant, dir);
        if (!models) continue;
        for (InstalledModel& m : *models)
            if (have.insert(m.code).second) all.push_back(std::move(m));
    }
    std::stable_sort(all.begin(), all.end(), [](const InstalledModel& a, const InstalledModel& b) {
        if (a.variant != b.variant) return a.variant < b.variant;
        return a.code < b.code;
    });
    return all;
}

// --- lookups

std::optional<InstalledModel> ModelManager::locate(std::string_view code, std::string_view variant) const {
    // The requested variant comes first, then pack and custom, then whatever other variants exist,
    // and the system folders last. The hit may therefore carry another variant than the one asked
    // for, which callers must check if it matters.
    std::vector<std::string> candidates{std::string(variant), std::string(kPackVariant),
                                        std::string(kCustomVariant)};
    auto try_one = [&](const std::string& v) -> std::optional<InstalledModel> {
        auto path = model_file(v, code);
        // A malformed code or variant counts as not found; no error reaches the caller.
        if (!path) return std::nullopt;
        std::error_code ec;
        if (!fs::is_regular_file(*path, ec)) return std::nullopt;
        const auto size = fs::file_size(*path, ec);
        if (ec) return std::nullopt;
        return InstalledModel{std::string(code), v, *path, size, v == kCustomVariant};
    };
    for (const auto& v : candidates)
        if (auto hit = try_one(v)) return hit;
    if (auto roots = variant_roots(root)) {
        for (const auto& [name, dir] : *roots)
            if (auto hit = try_one(name)) return hit;
    }
    for (const fs::path& dir : system_dirs) {
        // System folders have no variant level, so the code is resolved directly below them. A
        // code refused here would be refused for each folder, hence the return instead of a
        // continue.
        auto path = model_path(dir, code);
        if (!path) return std::nullopt;
        std::error_code ec;
        if (!fs::is_regular_file(*path, ec)) continue;
        const auto size = fs::file_size(*path, ec);
        if (ec) continue;
        return InstalledModel{std::string(code), std::string(kSystemVariant), *path, size, false};
    }
    return std::nullopt;
}

std::optional<InstalledModel> ModelManager::exact(std::string_view code, std::string_view variant) const {
    auto hit = locate(code, variant);
    // `locate` tries the requested variant before other store variants, so a hit from another one
    // means the requested file wasn't found there.
    if (hit && hit->variant == variant) return hit;
    return std::nullopt;
}

Status ModelManager::remove(const InstalledModel& model) const {
    // "root/../x" starts with the root component by component and still points outside it.
    const bool climbs = std::any_of(model.path.begin(), model.path.end(),
                                    [](const fs::path& part) { return part == ".."; });
    // Models from the system folders normally lie outside `root` and are refused here.
    if (climbs || !starts_with_path(model.path, root)) {
        return Unexpected(CoreError::config(text_of(model.path) + " is outside the model directory"));
    }
    std::error_code ec;
    if (!fs::remove(model.path, ec) || ec) {
        // `fs::remove` returns false without an error when the file is already gone; that case is
        // reported as "no such file".
        if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
        return Unexpected(CoreError::io(model.path, ec));
    }
    // Reached once the file is deleted, so a failed removal leaves the provenance alone.
    provenance::Provenance::remove(model.path);
    return {};
}

Result<std::string> ModelManager::local_sha(const fs::path& path, std::string_view url, std::uint64_t size,
                                            const std::optional<provenance::Provenance>& known) const {
    // The recorded digest is reused when the recorded size equals `size`; the contents are not
    // read, so a change of length is what triggers a new hash.
    if (known && known->sha256 && known->size && *known->size == size) return *known->sha256;
    auto digest = sha256_file(path);
    if (!digest) return Unexpected(std::move(digest).error());
    provenance::Provenance record;
    // An existing record keeps its address, etag and download time and gains the new digest and
    // size. Without one, `url` is stored and the other two stay empty. A failed write fails the
    // call, even though the digest is known.
    record.url = known ? known->url : std::string(url);
    record.etag = known ? known->etag : std::nullopt;
    record.sha256 = *digest;
    record.size = size;
    record.downloaded_at = known ? known->downloaded_at : std::nullopt;
    if (auto s = record.write(path); !s) return Unexpected(s.error());
    return digest;
}

// --- construction

ModelManager ModelManager::for_app(const AppPaths& paths, config::ModelSettings settings) {
    // Each call starts with a `DownloadRegistry` of its own, so managers built separately don't
    // wait for each other's downloads.
    ModelManager m;
    m.root = paths.data / "tessdata";
    m.settings = std::move(settings);
    m.resources_pdfium = paths.resources / "pdfium";
    m.system_dirs = system_tessdata_dirs();
    return m;
}

ModelManager ModelManager::with_downloads(std::shared_ptr<DownloadRegistry> registry) const {
    // The copy keeps all other settings; managers given the same registry share its per-key locks
    // in `ensure` and `download`.
    ModelManager m = *this;
    m.downloads = std::move(registry);
    return m;
}

}  // namespace ovisto::models
