// A package file (DOCX, ODT, PPTX) as the bytes its reader opens.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/base/error.hpp"
#include "core/document/shared_bytes.hpp"

namespace ovisto::document {

// A package file's bytes, at most `max_bytes` of them (an Io error `file_too_large` past
// that): a file of limits::kDocumentMappedFromBytes or more is mapped read-only, so that its
// parts left unread cost nothing; a smaller one is read into memory.
Result<SharedBytes> package_file_bytes(const std::filesystem::path& path, std::uint64_t max_bytes);

}  // namespace ovisto::document
