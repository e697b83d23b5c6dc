// The thin layer to the desktop: the system locale's language, desktop
// notifications, and opening or revealing files and addresses with xdg-open.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"

namespace ovisto::desktop::system {

// The lower-case language part of a locale tag: the text before the first "_" or "-"
// (and before any ".codeset" or "@modifier"); "" for a tag that starts with a separator.
std::string language_of(std::string_view tag);
// The language of the user's locale: LC_ALL, else LC_MESSAGES, else LANG; none when
// unset, empty, or the C/POSIX locale.
std::optional<std::string> os_language();

// The application id the desktop knows the program by (window class, notifications).
std::optional<std::string> bundle_identifier();

// Shows a desktop notification; failures are ignored.
void notify(const std::string& app_name, const std::string& title, const std::string& body);

// Opens a file, a folder or an http(s) address with the desktop's default application.
Status open(const std::filesystem::path& path);
// Shows the folder that holds the file in the file manager.
Status reveal(const std::filesystem::path& path);

// The argument vector `open` and `reveal` start: never a shell, and the target can
// never be read as an option (xdg-open takes no "--"), so a relative path gets "./".
std::vector<std::string> open_command(const std::filesystem::path& path);
std::vector<std::string> reveal_command(const std::filesystem::path& path);

}  // namespace ovisto::desktop::system
