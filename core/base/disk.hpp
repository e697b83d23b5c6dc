// What the file system holding a path can still take.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace ovisto::disk {

// Bytes available to unprivileged users on the file system of the nearest existing
// ancestor of `path` (the path itself included); none when no ancestor exists or the
// query fails.
std::optional<std::uint64_t> free_space(const std::filesystem::path& path);

}  // namespace ovisto::disk
