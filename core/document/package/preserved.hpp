// The parts of an office package that the editors keep but cannot edit (charts, diagrams,
// macros, embedded objects, pivot tables, comments), told from the member names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "core/base/error.hpp"

namespace ovisto::document::preserved {

// In the order of the sorted result of `preserved_file`.
enum class Preserved : std::uint8_t {
    Charts = 0,
    Diagrams = 1,
    Macros = 2,
    Objects = 3,
    PivotTables = 4,
    Comments = 5,
};

// The codes each name produces, names in order (one name may give several).
std::vector<Preserved> preserved_in(std::span<const std::string> names);
// The distinct codes of the package at `path`, ascending. Io when the file cannot be read,
// Convert "broken package: …" when it is no zip archive.
Result<std::vector<Preserved>> preserved_file(const std::filesystem::path& path);

}  // namespace ovisto::document::preserved
