// Where the office editors look for the office suite (LibreOffice) that converts older files
// and exports and prints: the settings' program path or the search path, unless a test or a
// probe put another search in place.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace ovisto::desktop::editor {

// Given the settings' program path, the suite's program; none when it is not installed.
using OfficeFinder = std::function<std::optional<std::filesystem::path>(const std::optional<std::string>&)>;

// Replaces the search; an empty one restores convert::find_soffice.
void set_office_finder(OfficeFinder finder);
std::optional<std::filesystem::path> find_office(const std::optional<std::string>& configured);

}  // namespace ovisto::desktop::editor
