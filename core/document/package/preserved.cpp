#include "core/document/package/preserved.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/base/zip.hpp"
#include "core/document/package/package.hpp"

namespace ovisto::document::preserved {

namespace {

// Tested in this order against "/" + the member name.
constexpr std::array<std::pair<std::string_view, Preserved>, 11> kPatterns = {{
    {"/charts/", Preserved::Charts},
    {"/diagrams/", Preserved::Diagrams},
    {"vbaProject.bin", Preserved::Macros},
    {"/embeddings/", Preserved::Objects},
    {"/activeX/", Preserved::Objects},
    {"/pivotTables/", Preserved::PivotTables},
    {"/pivotCache/", Preserved::PivotTables},
    {"/comments", Preserved::Comments},
    {"/threadedComments/", Preserved::Comments},
    {"ppt/comments/", Preserved::Comments},
    {"/chartsheets/", Preserved::Charts},
}};

}  // namespace

std::vector<Preserved> preserved_in(std::span<const std::string> names) {
    std::vector<Preserved> out;
    for (const std::string& name : names) {
        const std::string slashed = "/" + name;
        for (const auto& [pattern, code] : kPatterns)
            if (slashed.find(pattern) != std::string::npos) out.push_back(code);
    }
    return out;
}

Result<std::vector<Preserved>> preserved_file(const std::filesystem::path& path) {
    // Only the names are wanted: the directory is read from the file, which is never held
    // whole (a file of gigabytes that is no zip is refused from its end).
    std::error_code ec;
    (void)std::filesystem::file_size(path, ec);
    if (ec) return std::unexpected(CoreError::io(path, ec));
    auto archive = zip::Archive::open_file(path);
    if (!archive) return std::unexpected(package::error(archive.error()));
    std::vector<std::string> names;
    for (const auto& e : archive->entries()) names.emplace_back(e.name);
    std::vector<Preserved> codes = preserved_in(names);
    std::sort(codes.begin(), codes.end());
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    return codes;
}

}  // namespace ovisto::document::preserved
