// Asking a download location about its file without downloading it, and deciding from the
// answer whether a local copy is current.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/net/http.hpp"
#include "core/recognition/provenance.hpp"
#include "core/release/models.hpp"

namespace ovisto::provenance {

struct RemoteVersion {
    std::optional<std::uint64_t> size;
    std::optional<std::string> linked_sha;  // 64 lowercase hex digits
    std::optional<std::string> etag;        // normalised
    bool operator==(const RemoteVersion&) const = default;
};

// Current, an update (Available) or not enough to tell (Undetermined).
using UpdateStatus = models::UpdateCheck::State;

inline constexpr std::uint32_t kProbeMaxRedirects = 8;
inline constexpr std::chrono::seconds kProbeTimeout{20};

// HEAD requests with redirects followed by hand (at most 8); Network errors only, naming
// the URL given. Every hop passes the download address check.
Result<RemoteVersion> probe(std::string_view url);
UpdateStatus decide(const RemoteVersion& remote, const std::optional<std::string>& local_sha,
                    const std::optional<Provenance>& record);

// The first value of the header, only when it is visible ASCII (tab allowed).
std::optional<std::string> header(const http::Headers& headers, std::string_view name);
// A positive decimal (an optional "+"), else none.
std::optional<std::uint64_t> size_header(const http::Headers& headers, std::string_view name);
// No white space around it, no "W/" prefix, no surrounding double quotes; none when empty.
std::optional<std::string> normalize_etag(std::string_view text);
// An entity tag that is a SHA-256 digest, in lower case.
std::optional<std::string> linked_sha(std::string_view text);

}  // namespace ovisto::provenance
