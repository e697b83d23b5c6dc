// The result of one update check and the small ledger that outlives it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/release/models.hpp"
#include "core/release/release.hpp"

namespace ovisto::updates {

// The notes the release manifest gives for its version.
struct ReleaseNotes {
    std::string version;
    std::string text;
    bool operator==(const ReleaseNotes&) const = default;
};

struct UpdateReport {
    std::optional<release::AppRelease> app;
    std::vector<models::UpdateCheck> models;
    std::optional<std::string> min_supported_version;
    bool reachable = false;
    // The manifest's release notes, when it has any.
    std::optional<ReleaseNotes> notes{};

    bool has_updates() const;
    std::vector<const models::UpdateCheck*> available() const;
    UpdateReport outstanding() const;
    bool operator==(const UpdateReport&) const = default;
};

// "updates.toml": when the last check started and which offers the user dismissed.
struct UpdateLedger {
    std::optional<std::uint64_t> last_check;
    std::optional<std::string> dismissed_app;
    std::map<std::string, std::string> dismissed_models;

    // A missing or damaged file gives the empty ledger.
    static UpdateLedger load(const std::filesystem::path& path);
    Status save(const std::filesystem::path& path) const;
    std::string to_toml() const;
    void dismiss(const UpdateReport& report);
    UpdateReport pending(const UpdateReport& report) const;
    bool operator==(const UpdateLedger&) const = default;
};

}  // namespace ovisto::updates
