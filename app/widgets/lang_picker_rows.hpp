// The row model of the offline languages screen: one row per language pack, its state,
// its order (installed, then recently used, then by name) and the search over rows.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ovisto::desktop::language_rows {

struct PackEntry {
    std::string code;
    std::string name;
    std::uint64_t size = 0;
    bool installed = false;
};

struct LanguageRow {
    enum class State : std::uint8_t { Installed, Available, Working };
    std::string code;
    std::string name;
    std::uint64_t size = 0;
    State state = State::Available;
    std::optional<float> fraction;  // Working
};

struct RowRules {
    std::vector<std::string> recent;
    // The language of the running add-language job and its fraction done.
    std::optional<std::pair<std::string, std::optional<float>>> busy;

    LanguageRow row(const PackEntry& pack) const;
};

inline constexpr std::size_t kNeverUsed = std::numeric_limits<std::size_t>::max();
// Index of the first recent code of the same base language (ASCII case ignored).
std::size_t usage_rank(const std::vector<std::string>& recent, std::string_view code);
std::vector<LanguageRow> rows(const std::vector<PackEntry>& packs, const RowRules& rules);
// `q` already trimmed and lower-cased; names and codes are searched.
std::vector<LanguageRow> search(const std::vector<LanguageRow>& rows, std::string_view q);

}  // namespace ovisto::desktop::language_rows
