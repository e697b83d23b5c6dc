// core/release: versions, the release manifest, the update ledger and update checks.
// Application versions, the release manifest and the offer drawn from it.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/error.hpp"

namespace ovisto::release {

// One pre-release identifier: a number, or text of ASCII letters, digits and "-".
struct Identifier {
    std::variant<std::uint64_t, std::string> value;

    bool is_numeric() const { return value.index() == 0; }
    std::strong_ordering operator<=>(const Identifier& other) const;
    bool operator==(const Identifier& other) const = default;
};

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<Identifier> pre;

    // Semantic Versioning text, with a leading "v" accepted and build metadata dropped.
    static std::optional<Version> parse(std::string_view text);
    std::strong_ordering operator<=>(const Version& other) const;
    bool operator==(const Version& other) const = default;
};

std::optional<std::uint64_t> numeric(std::string_view text);
std::optional<Identifier> identifier(std::string_view text);

// True only when both texts are versions and the candidate is the greater.
bool is_newer(std::string_view candidate, std::string_view current);

// The version the user must install: the greatest candidate above the current version
// (the later one wins a tie), trimmed; none when the running version is still supported.
std::optional<std::string> required_update(std::string_view current,
                                           const std::vector<std::optional<std::string>>& candidates);

// The key of this build's downloads in a manifest's assets ("linux-x64").
std::optional<std::string> platform_key();

struct ReleaseAsset {
    std::string url;
    std::optional<std::uint64_t> size;
    std::optional<std::string> sha256;
};

struct AppRelease {
    std::string version;
    std::string url;
    std::optional<std::uint64_t> size;
    bool operator==(const AppRelease&) const = default;
};

struct ReleaseManifest {
    std::string version;
    std::optional<std::string> published_at;
    std::optional<std::string> min_supported_version;
    std::optional<std::string> notes;
    std::map<std::string, ReleaseAsset> assets;

    static Result<ReleaseManifest> parse(std::string_view json);
    // The newer release for this platform, or none. An asset link that is not an
    // http(s) URL is never offered: the fallback download page takes its place.
    std::optional<AppRelease> offer(std::string_view current, const std::optional<std::string>& platform,
                                    std::string_view fallback_url) const;
};

// One GET of the manifest (20 s total, at most 10 redirects); statuses from 400 are
// Network errors, a bad body a Config error.
Result<ReleaseManifest> fetch_manifest(std::string_view url);

}  // namespace ovisto::release
