/*
 * Chooses the translation client and the PDF library directory for a job, and reads text files,
 * reporting failures as results.
 */
#include "app/kit.hpp"

#include "core/atomic_write.hpp"
#include "core/utf8.hpp"

namespace ovisto::desktop {

Result<translate::TranslateClient> Kit::translator_with_source() const {
    if (settings.offline.enabled)
        return Unexpected(CoreError::config("offline translation is not available in this build"));
    return translate::TranslateClient::create(settings.translate);
}

// The error_code overload does not throw: a directory that is missing or cannot be read simply
// moves the search on.
std::optional<std::filesystem::path> Kit::pdfium_dir() const {
    for (const std::filesystem::path& dir : {paths.bundled_pdfium(), paths.pdfium()}) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(dir / "libpdfium.so", ec)) return dir;
    }
    return std::nullopt;
}

Result<std::string> read_text(const std::filesystem::path& path) {
    auto bytes = read_file(path);
    if (!bytes) return Unexpected(std::move(bytes).error());
    // Checks only; valid bytes are returned unchanged.
    if (!is_valid_utf8(*bytes))
        return Unexpected(CoreError::io(path, std::make_error_code(std::errc::illegal_byte_sequence)));
    return std::move(*bytes);
}

}  // namespace ovisto::desktop
