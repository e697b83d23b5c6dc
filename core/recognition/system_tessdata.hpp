// The system's own recognition data: the folder the installed tesseract reads (its
// "--list-langs" heading names it). The store treats it as a read-only source of installed
// languages, so a system with distribution packages of language data recognises offline
// without a download.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace ovisto::models {

// The folder named by tesseract's "List of available languages in "<dir>" (n):" line.
std::optional<std::filesystem::path> parse_list_langs_dir(std::string_view output);

// The folders found once per process: the one tesseract reports, else TESSDATA_PREFIX
// (or its "tessdata" folder); only existing directories. Empty without a tesseract.
// OVISTO_SYSTEM_TESSDATA, when set, names the folders instead (':' between; empty: none).
const std::vector<std::filesystem::path>& system_tessdata_dirs();

}  // namespace ovisto::models
