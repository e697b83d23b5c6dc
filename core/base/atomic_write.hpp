// Files the program must never half-write go through here.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/error.hpp"

namespace ovisto {

// Replaces `path` with `bytes` so that a crash at any moment leaves either the old
// content or the new one: the bytes go to an unnamed (or, failing that, hidden sibling)
// temporary file in the same directory, are synced, renamed over the target, and the
// directory is synced. An existing file's permission bits are kept. On failure the old
// file is untouched and no temporary is left behind.
Status write_atomic(const std::filesystem::path& path, std::string_view bytes);

// Reads a whole file.
Result<std::string> read_file(const std::filesystem::path& path);

// Test hook: makes the next write_atomic calls fail at one step.
enum class AtomicWriteFault { None, BeforeRename };
void set_atomic_write_fault_for_testing(AtomicWriteFault fault);

}  // namespace ovisto
