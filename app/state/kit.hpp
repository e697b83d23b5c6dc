// app/state: what the centres and every screen read: the kit, catalogues, theme, UI state, history, routes, file helpers, system services, the inbox; includes app/ui and the core.
// What a job takes along from the application context: snapshots of the paths and the
// settings, and the cells shared by every job (made once by the context).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/settings/config.hpp"
#include "core/base/error.hpp"
#include "core/convert/format.hpp"
#include "core/jobs/jobs.hpp"
#include "core/offline/model_store.hpp"
#include "core/ocr/ocr.hpp"
#include "core/offline/offline_kit.hpp"
#include "core/pdf/pdf.hpp"
#include "core/recognition/model_manager.hpp"
#include "core/base/paths.hpp"
#include "core/spell/dictionary_store.hpp"
#include "core/translate/translate.hpp"

namespace ovisto::desktop {

// The recognition settings a screen hands to the kit's jobs.
struct OcrChoice {
    std::vector<std::string> languages;  // tesseract codes, used in this order
    std::string variant;                 // "best" or "fast"
    std::uint32_t dpi = 300;
    bool operator==(const OcrChoice&) const = default;
};

struct Kit {
    AppPaths paths;
    config::Settings settings;
    // Shared with every clone: download locks, the cached offline engine, the fair-use
    // window and the connectivity state of the process.
    offline::OfflineCells cells;

    // The translation client of one job and the probe telling which side served it: the
    // online engine alone, or with offline translation on the hybrid stack (a missing model
    // is an error, never a quiet fall-back to online).
    Result<offline::Translator> translator_with_source(const JobContext& job) const;
    Result<model_store::ModelStore> model_store() const;
    // The recognition data store over the data directory, with the shared download locks.
    models::ModelManager models() const;
    // The spelling dictionaries over the data directory, with the same download locks.
    ::ovisto::spell::DictionaryStore dictionaries() const;
    // The installed state; none when not installed or unreadable.
    std::optional<model_store::ModelStatus> model_status() const;
    std::vector<std::string> model_selection(const model_store::ModelManifest& manifest,
                                             const std::vector<std::string>& codes) const;
    Result<model_store::RemoteManifest> fetch_manifest() const;
    Result<model_store::RemoteManifest> sync_offline_model(const JobContext& job) const;
    Status add_offline_language(const std::string& code, const JobContext& job) const;
    // Deletes one pack and empties the engine cache; the freed bytes.
    Result<std::uint64_t> remove_offline_language(const std::string& code) const;
    // The directory holding the PDF rendering library: the shipped one, else the downloaded
    // one; none when neither holds the library file.
    std::optional<std::filesystem::path> pdfium_dir() const;
    // The PDF engine over that library: the shipped one as it is, a downloaded one only when
    // it is this build's pinned component.
    Result<pdf::PdfEngine> pdf_engine() const;

    // --- conversion and recognition (blocking: run them in a job)
    // The formats the file converts to; Convert naming the path for an unknown extension.
    Result<std::vector<ovisto::convert::Format>> targets(const std::filesystem::path& path) const;
    Result<bool> needs_ocr(const std::filesystem::path& path, ovisto::convert::Format target) const;
    // A ready engine for the choice's languages, each downloaded first when missing (in order).
    Result<ovisto::ocr::OcrEngine> ocr(const OcrChoice& choice, const JobContext& job) const;
    // Converts into `out_dir` under a free name: a file, or for PDF page images a new folder
    // named after the source. Recognition is prepared only when the conversion needs it, and
    // before any output name is claimed, so a failed download leaves nothing behind.
    Result<std::filesystem::path> convert(const std::filesystem::path& source, ovisto::convert::Format target,
                                          const std::filesystem::path& out_dir, const OcrChoice& choice,
                                          const JobContext& job) const;
    // Plain text of any document: a text file as it is, anything else converted to text in
    // the cache's "extracted" folder first (a new file per extraction).
    Result<std::string> extract_text(const std::filesystem::path& source, const OcrChoice& choice,
                                     const JobContext& job) const;
};

// The folder holding libpdfium.so: the resources' "pdfium", else the data folder's; none
// when neither holds it.
std::optional<std::filesystem::path> find_pdfium_dir(const AppPaths& paths);

// The whole file as UTF-8 text, or the I/O error naming it.
Result<std::string> read_text(const std::filesystem::path& path);

}  // namespace ovisto::desktop
