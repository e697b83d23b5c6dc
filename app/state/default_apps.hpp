// Making the program the desktop's default application for Word, Excel and PowerPoint
// files: each file type's MIME type is assigned to our desktop entry with xdg-mime, and an
// assignment counts only once xdg-mime names our entry when asked for that type again.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ovisto::desktop::i18n {
class I18n;
}

namespace ovisto::desktop::default_apps {

// One document type the program claims: its extension and its shared-mime-info type.
struct OfficeType {
    std::string_view extension;
    std::string_view content_type;
};

// The 18 extensions in their fixed order; several share one type.
std::span<const OfficeType> office_types();
// The types of the table in table order, each once.
std::vector<std::string> content_types();

struct Outcome {
    enum class Kind : std::uint8_t { Applied, Partial, Unavailable, Failed };
    Kind kind = Kind::Applied;
    std::vector<std::string> extensions;  // Partial: the extensions not assigned, in table order
    std::string error;                    // Failed: every extension, joined with ", "

    bool operator==(const Outcome&) const = default;
};

// From the types that could not be assigned.
Outcome summarize(const std::vector<std::string>& failed);

// "ovisto-desktop.desktop": the program's application id with the entry's suffix.
std::string desktop_file_name();
// Where the desktop looks for entries: $XDG_DATA_HOME/applications (default
// ~/.local/share/applications), then "applications" under each of $XDG_DATA_DIRS (default
// /usr/local/share and /usr/share).
std::vector<std::filesystem::path> application_dirs();
// The first of `dirs` holding the entry named `name`.
std::optional<std::filesystem::path> find_desktop_file(std::span<const std::filesystem::path> dirs,
                                                       std::string_view name);

// What make_default works with; the desktop's own by default, temporary folders in tests.
struct Desktop {
    std::vector<std::filesystem::path> application_dirs = default_apps::application_dirs();
    // The xdg-mime program; none: looked up on PATH when needed.
    std::optional<std::filesystem::path> xdg_mime;
    std::chrono::seconds limit{30};  // for each run of xdg-mime
};

// Blocking (two runs of xdg-mime per type): call it from a job. Without our desktop entry
// nothing is run and the outcome is Unavailable.
Outcome make_default(const Desktop& desktop = {});

// The notice for an outcome in the interface language.
std::string outcome_text(const i18n::I18n& tr, const Outcome& outcome);

}  // namespace ovisto::desktop::default_apps
