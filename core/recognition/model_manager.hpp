// core/recognition: recognition data (tesseract models): catalogue, store, provenance, downloads.
// The store of text-recognition data ("tessdata" under the data directory): the catalogue
// of what can be downloaded, the installed models by variant, update checks, imports, the
// one data directory handed to tesseract, and installing models on demand.
//
// Index (definitions by file)
//   catalog.cpp         CatalogFile, merge_catalog, variant_url, catalog, dictionaries, source
//   model_manager.cpp   names and paths, listing, locate, exact, remove, local_sha
//   update_checks.cpp   check_update, check_updates, remote_sizes
//   tessdata.cpp        resolve_tessdata
//   system_tessdata.cpp the system's tessdata folders
//   imports.cpp         validate_traineddata, import_custom, import_pack
//   install.cpp         fetch, ensure, download
//   pdfium.cpp          ensure_pdfium and its names, the archive's one entry
//
// Every operation blocks its caller's thread (a background job): the HTTP client blocks,
// and so do the per-key download locks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/limits.hpp"
#include "core/base/paths.hpp"
#include "core/jobs/jobs.hpp"
#include "core/offline/model_store.hpp"
#include "core/recognition/download.hpp"
#include "core/recognition/pdfium.hpp"
#include "core/recognition/provenance.hpp"
#include "core/release/models.hpp"
#include "core/settings/config.hpp"

namespace ovisto::models {

namespace fs = std::filesystem;

using model_store::DownloadRegistry;

// --- catalogue

struct VariantUrl {
    std::string variant;
    std::string url;
    bool operator==(const VariantUrl&) const = default;
};

struct CatalogEntry {
    std::string code;  // may hold "/" ("script/Latin")
    std::string name;
    std::string script;
    std::vector<VariantUrl> urls;
    bool operator==(const CatalogEntry&) const = default;
};

enum class Apostrophes { Plain, Uzbek };

struct DictionarySource {
    std::string aff_url;
    std::string dic_url;
    std::string aff_sha256;
    std::string dic_sha256;
    std::uint64_t size = 0;
    std::string license;
    std::string license_url;
    std::string author;
    bool operator==(const DictionarySource&) const = default;
};

struct DictionaryEntry {
    std::string code;
    std::string name;
    Apostrophes apostrophes = Apostrophes::Plain;
    std::optional<DictionarySource> source;
    bool operator==(const DictionaryEntry&) const = default;
};

struct CatalogFile {
    std::vector<CatalogEntry> languages;
    std::vector<DictionaryEntry> dictionaries;

    // The reader's message on failure (the key or record it stumbled on).
    static std::expected<CatalogFile, std::string> parse(std::string_view text);
};

// The catalogue compiled into the program.
std::string_view builtin_catalog();

// Overlay records replace the base record of the same code in place; new codes are appended.
template <class Record>
std::vector<Record> merge_catalog(std::vector<Record> base, const std::vector<Record>& overlay);

// The entry's location for a variant; none for the reserved names "pack", "active", "custom".
std::optional<std::string> variant_url(const CatalogEntry& entry, std::string_view variant);

// --- store

struct InstalledModel {
    std::string code;
    std::string variant;
    fs::path path;
    std::uint64_t size = 0;
    bool custom = false;
    bool operator==(const InstalledModel&) const = default;
};

inline constexpr std::string_view kPackVariant = "pack";
inline constexpr std::string_view kCustomVariant = "custom";
inline constexpr std::string_view kActiveDir = "active";
inline constexpr std::string_view kCatalogFile = "catalog.toml";
// Models found in the system's own data folders (read-only; never updated or removed here).
inline constexpr std::string_view kSystemVariant = "system";

// ASCII letters, digits, "-" and "_", not empty; Config "invalid model name segment '...'".
Result<std::string> checked_segment(std::string_view s);
// The code's file below `dir`: one directory per segment but the last, then "<last>.traineddata".
Result<fs::path> model_path(const fs::path& dir, std::string_view code);
Result<std::vector<fs::path>> read_dir(const fs::path& dir);
// Every file below `dir`, directories followed; a directory met twice (a link loop) is
// walked once.
Status collect_files(const fs::path& dir, std::vector<fs::path>& out);
Result<std::vector<InstalledModel>> collect_models(std::string_view variant, const fs::path& dir);

// The data folder tesseract is given for a model: its file's folder less the code's own
// sub-folders ("script/Latin" lies two levels down).
fs::path data_folder(const InstalledModel& model);

// Checks a traineddata file's component table; its length, or Config naming the reason.
Result<std::uint64_t> validate_traineddata(const fs::path& path);
// The reason the first bytes of a file of `length` bytes are no traineddata header; none
// when they are one.
std::optional<std::string> traineddata_problem(std::string_view head, std::uint64_t length);

// Caps of one pack import, counted in inflated bytes as they are written.
struct ImportLimits {
    std::uint64_t entry_bytes = limits::kModelImportMaxEntryBytes;
    std::uint64_t total_bytes = limits::kModelImportMaxTotalBytes;
};

struct StagedModel {
    std::string code;
    fs::path part;
    fs::path target;
};

class ModelManager {
public:
    fs::path root;
    // Read-only folders of installed languages besides the store (the system's tessdata);
    // the store's own files come first.
    std::vector<fs::path> system_dirs;
    config::ModelSettings settings;
    std::optional<fs::path> resources_pdfium;
    std::shared_ptr<DownloadRegistry> downloads = std::make_shared<DownloadRegistry>();
    ImportLimits import_limits;
    // The download primitive's options (tests shorten the read window).
    DownloadOptions download_options;
    // What a downloaded PDF component must match (tests pin archives of their own).
    PdfiumPin pdfium_pin = PdfiumPin::of_build();

    static ModelManager for_app(const AppPaths& paths, config::ModelSettings settings);
    ModelManager with_downloads(std::shared_ptr<DownloadRegistry> registry) const;

    // --- catalogue
    Result<std::vector<CatalogEntry>> catalog() const;
    Result<std::vector<DictionaryEntry>> dictionaries() const;
    Result<std::optional<CatalogFile>> cached_remote_catalog() const;
    Result<std::pair<CatalogEntry, std::string>> source(std::string_view code, std::string_view variant) const;

    // --- installed models
    static Result<std::vector<std::pair<std::string, fs::path>>> variant_roots(const fs::path& root);
    Result<std::vector<InstalledModel>> installed() const;
    std::optional<InstalledModel> locate(std::string_view code, std::string_view variant) const;
    std::optional<InstalledModel> exact(std::string_view code, std::string_view variant) const;
    Result<fs::path> model_file(std::string_view variant, std::string_view code) const;
    Status remove(const InstalledModel& model) const;
    Result<std::string> local_sha(const fs::path& path, std::string_view url, std::uint64_t size,
                                  const std::optional<provenance::Provenance>& known) const;

    // --- update checks (at most six requests open at once)
    Result<std::vector<UpdateCheck>> check_updates() const;
    Result<UpdateCheck> check_update(const InstalledModel& model) const;
    std::vector<std::pair<std::string, std::optional<std::uint64_t>>> remote_sizes(
        const std::vector<std::string>& codes, std::string_view variant) const;

    // --- the data directory for a set of languages
    Result<fs::path> resolve_tessdata(std::string_view variant, const std::vector<std::string>& languages) const;

    // --- imports
    Result<InstalledModel> import_custom(const fs::path& source, std::string_view code) const;
    Result<std::vector<InstalledModel>> import_pack(const fs::path& source) const;
    Result<bool> stage_target(const fs::path& file, std::vector<StagedModel>& staged) const;

    // --- installing on demand
    // Downloads and installs unconditionally; the caller holds the key's lock.
    Result<InstalledModel> fetch(std::string_view code, std::string_view variant, const JobContext& job) const;
    // The installed model of any variant, else a download; takes the key's lock.
    Result<InstalledModel> ensure(std::string_view code, std::string_view variant, const JobContext& job) const;
    // Always downloads unless it waited for the key and the variant's file is there now.
    Result<InstalledModel> download(std::string_view code, std::string_view variant, const JobContext& job) const;

    // --- the PDF component
    // The library in the resources' "pdfium" folder, else in `dir`, else downloaded into
    // `dir` from `[models] pdfium_release_url` and checked against `pdfium_pin`.
    Result<fs::path> ensure_pdfium(const fs::path& dir, const JobContext& job) const;
};

// --- template definitions

template <class Record>
std::vector<Record> merge_catalog(std::vector<Record> base, const std::vector<Record>& overlay) {
    // Built once before any change; a code repeated in `base` indexes its later position.
    std::map<std::string, std::size_t, std::less<>> index;
    for (std::size_t i = 0; i < base.size(); ++i) index.insert_or_assign(base[i].code, i);
    for (const Record& r : overlay) {
        if (auto it = index.find(r.code); it != index.end())
            base[it->second] = r;
        else
            base.push_back(r);
    }
    return base;
}

}  // namespace ovisto::models
