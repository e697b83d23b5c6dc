// What a job takes along from the application context: snapshots of the paths and the
// settings, and the cells shared by every job (made once by the context).
#pragma once

#include "core/config.hpp"
#include "core/error.hpp"
#include "core/fair_use.hpp"
#include "core/paths.hpp"
#include "core/translate.hpp"

namespace ovisto::desktop {

struct Kit {
    AppPaths paths;
    config::Settings settings;
    // Shared with every clone: the one fair-use window of the process.
    fair_use::FairUse fair_use;
    // The offline cells (download locks, engine cache, connectivity) join this struct with
    // the offline engine stack; until then every kit translates through the online engine.

    // The translation client of one job. With offline translation switched on this fails
    // plainly rather than quietly translating online: the offline stack is not built in yet.
    Result<translate::TranslateClient> translator_with_source() const;
    // The directory holding the PDF rendering library: the shipped one, else the downloaded
    // one; none when neither holds the library file.
    std::optional<std::filesystem::path> pdfium_dir() const;
};

// The whole file as UTF-8 text, or the I/O error naming it.
Result<std::string> read_text(const std::filesystem::path& path);

}  // namespace ovisto::desktop
