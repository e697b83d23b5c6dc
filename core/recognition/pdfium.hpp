// The PDF component's download: when neither the resources nor the data directory holds
// libpdfium.so, the program fetches its own build's release archive, checks it against the
// pin compiled into the program, and installs the one library it holds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"

namespace ovisto::models {

// Size and SHA-256 of the release archive and of the library inside it.
struct PdfiumPin {
    std::string archive_sha256;
    std::uint64_t archive_size = 0;
    std::string library_sha256;
    std::uint64_t library_size = 0;

    // The pin of the component this build made; empty in a build without one.
    static PdfiumPin of_build();
    bool empty() const { return archive_sha256.empty() || library_sha256.empty(); }
    bool operator==(const PdfiumPin&) const = default;
};

// "libpdfium.so".
std::string pdfium_library_name();
// "linux-x64" on x86-64 Linux; none where no archive is offered.
std::optional<std::string> pdfium_platform();
// "pdfium-linux-x64.tgz" for a platform word.
std::string pdfium_archive_name(std::string_view platform);
// The archive's address under a base location: trailing "/" dropped, then one "/".
std::string pdfium_archive_url(std::string_view base, std::string_view archive);

// Unpacks the entry "lib/libpdfium.so" ("." components ignored) of a gzip-compressed tar
// archive into `dest`. The entry must be a regular file of exactly `library_size` bytes:
// a link, a device or a wrong size is refused, and `dest` is then removed.
Status extract_pdfium(const std::filesystem::path& archive, const std::filesystem::path& dest,
                      std::uint64_t library_size);

}  // namespace ovisto::models
