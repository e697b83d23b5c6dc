// Old binary office files (.doc, .ppt, .xls and their templates) converted by the office
// suite into the package the translator reads.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "core/base/error.hpp"
#include "core/jobs/jobs.hpp"

namespace ovisto::doc_translate {

// The source converted into `folder` (created when missing) as "<stem>.docx", ".pptx" or
// ".xlsx"; an earlier conversion of the same stem in that folder is replaced.
Result<std::filesystem::path> import_legacy(const std::filesystem::path& soffice, const std::filesystem::path& source,
                                            const std::filesystem::path& folder, const JobContext& context);

// The import a translation starts with: the office suite (none: ToolMissing "LibreOffice"),
// a fresh folder of its own under `imported_root` so two sources with one name never share a
// copy, and folders there older than `keep` removed first.
Result<std::filesystem::path> import_for_translation(const std::optional<std::filesystem::path>& soffice,
                                                     const std::filesystem::path& source,
                                                     const std::filesystem::path& imported_root,
                                                     const JobContext& context,
                                                     std::chrono::hours keep = std::chrono::hours(24 * 7));

// Removes the folders under `root` last changed before now − `keep`; errors are ignored.
void prune_imports(const std::filesystem::path& root, std::chrono::hours keep);

}  // namespace ovisto::doc_translate
