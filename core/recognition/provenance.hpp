// The record beside a downloaded file that says where it came from ("<file>.meta.json"),
// and the digest and clock helpers the downloads share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/base/sha256.hpp"

namespace ovisto::provenance {

using ovisto::hex_digest;
using ovisto::Sha256;
using ovisto::sha256_file;

struct Provenance {
    std::string url;  // as asked for, before any redirect
    std::optional<std::string> etag;
    std::optional<std::string> sha256;
    std::optional<std::uint64_t> size;  // of the file when `sha256` was taken
    std::optional<std::uint64_t> downloaded_at;

    // "<path>.meta.json"; no file system access.
    static std::filesystem::path sidecar(const std::filesystem::path& file);
    // None when the sidecar is missing, unreadable or malformed; never an error.
    static std::optional<Provenance> read(const std::filesystem::path& file);
    Status write(const std::filesystem::path& file) const;
    // Deletes the sidecar; every failure is ignored.
    static void remove(const std::filesystem::path& file);

    // The sidecar's exact bytes; Config "model provenance: ..." when a text is not UTF-8.
    Result<std::string> to_json() const;
    static std::optional<Provenance> parse(std::string_view text);

    bool operator==(const Provenance&) const = default;
};

// Whole seconds since 1970 from the system clock; 0 before the epoch.
std::uint64_t unix_now();

}  // namespace ovisto::provenance
