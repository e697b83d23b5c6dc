// Conversions through an installed LibreOffice run as a headless converter: finding its
// executable, one run in a private scratch directory with a time limit and the job's
// cancel flag.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/convert/format.hpp"
#include "core/jobs/jobs.hpp"
#include "core/jobs/tool_run.hpp"

namespace ovisto::convert {

// A filter name (the text after "--convert-to") and the extension of the file it makes.
struct SofficeTarget {
    std::string filter;
    std::string extension;
};

inline constexpr std::chrono::seconds kSofficeTimeLimit{300};

// The configured path (trimmed, when it names a file), else "soffice", "soffice.exe" and
// "libreoffice" in every PATH directory in turn, else Debian's LibreOffice folder.
std::optional<std::filesystem::path> find_soffice(const std::optional<std::string>& configured);

// "file:///" and the path without its leading slashes, percent-encoded byte by byte.
std::string file_url(const std::filesystem::path& path);

ToolCommand soffice_command(const std::filesystem::path& executable, const std::filesystem::path& input,
                            const std::vector<std::string>& extra, std::string_view filter,
                            const std::filesystem::path& out_dir, const std::filesystem::path& profile_dir);

// One conversion; the destination is written only when the run succeeded.
Result<std::filesystem::path> run_soffice(const std::filesystem::path& executable, const std::filesystem::path& input,
                                          const SofficeTarget& target, const std::vector<std::string>& extra,
                                          const std::filesystem::path& destination, const JobContext& ctx,
                                          std::chrono::nanoseconds limit = kSofficeTimeLimit);

// PNG, JPG and TIFF are refused; the other formats map to their filters.
Result<std::filesystem::path> soffice_convert(const std::filesystem::path& executable, const std::filesystem::path& input,
                                              Format target, const std::filesystem::path& destination,
                                              const JobContext& ctx);

// Renames, else copies to a temporary beside the destination and renames that over it.
Status move_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace ovisto::convert
