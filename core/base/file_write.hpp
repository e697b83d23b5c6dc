// Plain whole-file writes, for files that are renamed into place later or thrown away:
// download parts and private temporaries. Files the user keeps go through write_atomic.
#pragma once

#include <filesystem>
#include <string_view>

#include <sys/types.h>

#include "core/base/error.hpp"

namespace ovisto {

// Creates or truncates `path` and writes all of `bytes`; a new file gets `mode` (less the
// umask). Not synced; on failure the file may hold part of the bytes.
Status write_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

}  // namespace ovisto
