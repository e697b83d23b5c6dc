// The download primitive every recognition-data download goes through, and the small file
// steps shared by downloads and imports.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/base/limits.hpp"
#include "core/jobs/jobs.hpp"

namespace ovisto::models {

namespace fs = std::filesystem;

struct Downloaded {
    std::string sha256;  // of every byte written, lowercase hex
    std::optional<std::string> etag;
    std::uint64_t size = 0;
    bool operator==(const Downloaded&) const = default;
};

struct DownloadOptions {
    // The most body bytes accepted, counted as they arrive.
    std::uint64_t max_bytes = limits::kHttpMaxDownloadBytes;
    std::chrono::milliseconds connect_timeout = std::chrono::seconds(20);
    // The longest stretch without a byte: a silent server fails the download instead of
    // holding its key (and every job waiting on it) for ever.
    std::chrono::milliseconds read_timeout = std::chrono::seconds(60);
};

inline constexpr std::uint32_t kDownloadMaxRedirects = 10;

// Download locations must be https; plain http only on the loopback interface.
Status check_download_url(std::string_view url);
// A redirect from `from` to `to`: the rule every client of the program follows (a request that
// started over https goes on over https only, loopback or not) after `check_download_url`.
Status check_redirect(std::string_view from, std::string_view to);

// Streams `url` into `dest` (a ".part" path), hashing as it writes, with byte progress under
// `label`. Any failure after the start deletes `dest`; a cancelled token or an uncreatable
// parent before the start touches nothing. Redirects are followed here, each hop checked.
Result<Downloaded> download_file(std::string_view url, const fs::path& dest, std::string_view label,
                                 const JobContext& job, const DownloadOptions& options = {});

// The path with ".part" appended.
fs::path part_path(const fs::path& path);
// Deletes the file; failures are ignored.
void discard(const fs::path& path);
// Creates the parent directory and its missing ancestors.
Status create_parent(const fs::path& path);
// Syncs the finished file, then renames it onto `target` (Io naming the target).
Status commit(const fs::path& part, const fs::path& target);

}  // namespace ovisto::models
