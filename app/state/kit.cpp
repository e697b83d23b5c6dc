/*
 * Gives screens and jobs one place to reach the offline models, dictionaries and PDF engine. Most
 * methods only pass the kit's settings, paths and cells on to the offline functions, and the
 * stores are built anew on each call, so changed settings count from the next call. The free
 * functions find the PDF library's folder and read text files.
 */
#include "app/state/kit.hpp"

#include "core/base/atomic_write.hpp"
#include "core/base/utf8.hpp"

namespace ovisto::desktop {

Result<offline::Translator> Kit::translator_with_source(const JobContext& job) const {
    return offline::translator_with_source(settings, paths, cells, job);
}

Result<model_store::ModelStore> Kit::model_store() const {
    return offline::model_store_for(settings, paths, cells);
}

// The manager is new on each call, but it is given the same `cells.downloads` as the dictionary
// store.
models::ModelManager Kit::models() const {
    return models::ModelManager::for_app(paths, settings.models).with_downloads(cells.downloads);
}

::ovisto::spell::DictionaryStore Kit::dictionaries() const {
    return ::ovisto::spell::DictionaryStore::for_app(paths).with_downloads(cells.downloads);
}

// Both failures, no store and no status, become nullopt, so the reason is lost here;
// fetch_manifest passes the store's error on instead.
std::optional<model_store::ModelStatus> Kit::model_status() const {
    auto store = model_store();
    if (!store) return std::nullopt;
    auto status = store->status();
    if (!status) return std::nullopt;
    return std::move(*status);
}

std::vector<std::string> Kit::model_selection(const model_store::ModelManifest& manifest,
                                              const std::vector<std::string>& codes) const {
    return offline::model_selection(settings, manifest, codes);
}

Result<model_store::RemoteManifest> Kit::fetch_manifest() const {
    auto store = model_store();
    if (!store) return Unexpected(store.error());
    return store->fetch_manifest();
}

Result<model_store::RemoteManifest> Kit::sync_offline_model(const JobContext& job) const {
    return offline::sync_offline_model(settings, paths, cells, job);
}

Status Kit::add_offline_language(const std::string& code, const JobContext& job) const {
    return offline::add_offline_language(settings, paths, cells, code, job);
}

Result<std::uint64_t> Kit::remove_offline_language(const std::string& code) const {
    return offline::remove_offline_language(settings, paths, cells, code);
}

// The bundled folder comes first and wins when both hold the library. With the error_code
// overload, a folder that cannot be examined counts as having none instead of throwing.
std::optional<std::filesystem::path> find_pdfium_dir(const AppPaths& paths) {
    for (const std::filesystem::path& dir : {paths.bundled_pdfium(), paths.pdfium()}) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(dir / "libpdfium.so", ec)) return dir;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> Kit::pdfium_dir() const { return find_pdfium_dir(paths); }

// Only a library from the bundled folder is taken as is; one from the other folder gets the Pinned
// check. When neither has one, create still runs on paths.pdfium(), so the caller gets its result
// for that folder.
Result<pdf::PdfEngine> Kit::pdf_engine() const {
    const std::optional<std::filesystem::path> dir = pdfium_dir();
    if (dir && *dir == paths.bundled_pdfium()) return pdf::PdfEngine::create(*dir, pdf::LibraryCheck::AsIs);
    return pdf::PdfEngine::create(dir.value_or(paths.pdfium()), pdf::LibraryCheck::Pinned);
}

// Text in another encoding is not converted but refused as an I/O error naming the path, so
// callers receive valid UTF-8 or a failure.
Result<std::string> read_text(const std::filesystem::path& path) {
    auto bytes = read_file(path);
    if (!bytes) return Unexpected(std::move(bytes).error());
    if (!is_valid_utf8(*bytes))
        return Unexpected(CoreError::io(path, std::make_error_code(std::errc::illegal_byte_sequence)));
    return std::move(*bytes);
}

}  // namespace ovisto::desktop
