/*
 * Finds the nearest existing ancestor of a path and asks its file system for the free bytes.
 */
#include "core/base/disk.hpp"

#include <sys/statvfs.h>

#include <limits>

namespace ovisto::disk {

std::optional<std::uint64_t> free_space(const std::filesystem::path& path) {
    std::filesystem::path at = path;
    std::error_code ec;
    for (;;) {
        // symlink_status: a dangling link still names an existing directory entry.
        if (std::filesystem::symlink_status(at, ec).type() != std::filesystem::file_type::not_found && !ec)
            break;
        // The root is its own parent, so the climb ends here.
        if (at.empty() || at == at.parent_path()) return std::nullopt;
        at = at.parent_path();
        // A relative path runs out of parents at the current directory: "a/b", "a", then ".".
        if (at.empty()) at = ".";
    }
    const std::string& native = at.native();
    // The system call would stop at an embedded null and query another path.
    if (native.find('\0') != std::string::npos) return std::nullopt;
    struct statvfs info {};
    if (::statvfs(native.c_str(), &info) != 0) return std::nullopt;
    const std::uint64_t blocks = info.f_bavail;
    const std::uint64_t size = info.f_frsize;
    // A product beyond 64 bits is given as the maximum instead of wrapping.
    if (size != 0 && blocks > std::numeric_limits<std::uint64_t>::max() / size)
        return std::numeric_limits<std::uint64_t>::max();
    return blocks * size;
}

}  // namespace ovisto::disk
