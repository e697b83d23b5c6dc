// Small path functions the screens share: the kind of a file by its extension,
// display sizes and names, and output paths that never replace an existing file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/base/error.hpp"

namespace ovisto::desktop::i18n {
class I18n;
}

namespace ovisto::desktop::files {

enum class FileKind : std::uint8_t { Pdf, Image, Office, Text, OcrModel, Dictionary };

// By the extension, compared after ASCII lower-casing; none for anything else.
std::optional<FileKind> kind_of(const std::filesystem::path& path);

// "1023 B", "1.5 KB"… in the catalogue's units; gigabytes are the largest unit.
std::string human_size(const i18n::I18n& catalogues, std::uint64_t bytes);
// The path itself when nothing is there, else "stem (n).ext" for the first free n from 2.
std::filesystem::path unique_path(const std::filesystem::path& path);
// Claims a free name by creating an empty file there exclusively: the path itself, else
// "stem (n).ext" from n = 2, moving on to the next n whenever another job or process took
// a name first. A writer then replaces the empty file; nothing existing is ever touched.
Result<std::filesystem::path> create_unique(const std::filesystem::path& path);
// The same for a directory (created with mkdir, which fails on any existing entry).
Result<std::filesystem::path> create_unique_dir(const std::filesystem::path& path);
std::filesystem::path output_in(const std::filesystem::path& dir, const std::filesystem::path& source,
                                std::string_view suffix, std::string_view ext);
std::filesystem::path sibling_output(const std::filesystem::path& source, std::string_view suffix,
                                     std::string_view ext);
// The last component (invalid UTF-8 replaced), else the whole path.
std::string file_name(const std::filesystem::path& path);
std::vector<const std::filesystem::path*> recent_of(std::span<const std::filesystem::path> recent,
                                                    std::span<const FileKind> kinds, std::size_t limit);

}  // namespace ovisto::desktop::files
