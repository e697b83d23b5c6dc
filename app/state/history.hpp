// The recent text translations and script conversions of the text translation screen.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/error.hpp"
#include "core/translate/transliterate.hpp"

namespace ovisto::desktop::history {

struct Translate {
    std::string source;
    std::string target;
    bool operator==(const Translate&) const = default;
};

using Direction = std::variant<Translate, translate::Transliteration>;

struct HistoryEntry {
    Direction direction;
    std::string input;
    std::string output;
    std::uint64_t at = 0;
    bool operator==(const HistoryEntry&) const = default;
};

struct History {
    static constexpr std::size_t kMaxEntries = 50;
    static constexpr std::size_t kMaxChars = 20000;

    std::vector<HistoryEntry> entries;  // newest first

    // The whole text or a failure; one unreadable entry refuses it.
    static Result<History> from_toml(std::string_view text);
    std::string to_toml() const;
    // Never fails: the readable entries of the file; a missing or refused file gives an
    // empty history.
    static History load(const std::filesystem::path& data_dir);
    // Written atomically: a crash mid-save must not lose the whole history. A file on disk that
    // does not read whole is first kept as "translate_history.toml.invalid".
    Status save(const std::filesystem::path& data_dir) const;

    // Adds a finished translation; false when it is refused (blank or over-long texts).
    bool record(HistoryEntry entry);
    void clear() { entries.clear(); }
};

std::filesystem::path history_file(const std::filesystem::path& data_dir);

}  // namespace ovisto::desktop::history
