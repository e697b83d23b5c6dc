#include "core/document/package/package_file.hpp"

#include <system_error>

#include "core/base/atomic_write.hpp"
#include "core/base/limits.hpp"

namespace ovisto::document {

Result<SharedBytes> package_file_bytes(const std::filesystem::path& path, std::uint64_t max_bytes) {
    // The read or the mapping looks at the size again, as the file may grow meanwhile.
    std::error_code ec;
    if (std::filesystem::file_size(path, ec) >= limits::kDocumentMappedFromBytes && !ec) {
        auto mapped = map_file(path, max_bytes);
        if (!mapped) return std::unexpected(mapped.error());
        const std::string_view view = (*mapped)->view();
        return SharedBytes::of_mapping(std::move(*mapped), view);
    }
    auto bytes = read_file(path, max_bytes);
    if (!bytes) return std::unexpected(bytes.error());
    return SharedBytes(std::move(*bytes));
}

}  // namespace ovisto::document
