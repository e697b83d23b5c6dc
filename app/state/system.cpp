/*
 * Reads the user's language from the environment and starts desktop helpers. Opening and revealing
 * each build an argument vector first and then launch it through start(), so the command can be
 * examined without running anything. Addresses and absolute paths are passed on as they are; a
 * relative path is given a leading dot folder.
 */
#include "app/state/system.hpp"

#include <cstdlib>
#include <vector>

#include "core/base/ascii.hpp"
#include "platform/notify.hpp"
#include "platform/process.hpp"

namespace ovisto::desktop::system {

namespace {

bool is_url(std::string_view s) {
    const std::size_t colon = s.find("://");
    if (colon == std::string_view::npos || colon == 0) return false;
    for (char c : s.substr(0, colon)) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '+' || c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// A target that cannot start with "-".
std::string target_arg(const std::filesystem::path& path) {
    const std::string s = path.string();
    if (is_url(s) || path.is_absolute()) return s;
    return (std::filesystem::path(".") / path).string();
}

// An error from the launch is reported with the path the caller asked for, so a failed reveal
// names the file and not its folder.
Status start(const std::vector<std::string>& argv, const std::filesystem::path& path) {
    if (std::error_code ec = platform::spawn_detached(argv)) return Unexpected(CoreError::io(path, ec));
    return {};
}

}  // namespace

// "pt_BR.UTF-8" gives "pt". Without a separator the search returns npos and substr keeps the whole
// tag, so "DE" gives "de".
std::string language_of(std::string_view tag) {
    return ascii_lower(tag.substr(0, tag.find_first_of("_-.@")));
}

// The first variable that is set and not empty decides, even when it means no language: with
// LC_ALL=C and LANG=de_DE the result is none, not "de".
std::optional<std::string> os_language() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0') continue;
        const std::string_view tag(value);
        if (tag == "C" || tag == "POSIX" || tag.starts_with("C.")) return std::nullopt;
        return language_of(tag);
    }
    return std::nullopt;
}

std::optional<std::string> bundle_identifier() { return std::string("ovisto-desktop"); }

void notify(const std::string& app_name, const std::string& title, const std::string& body) {
    (void)platform::show_notification(app_name, title, body);
}

std::vector<std::string> open_command(const std::filesystem::path& path) {
    return {"xdg-open", target_arg(path)};
}

// "/tmp/a.pdf" opens "/tmp". A bare file name has no parent, so the current folder stands in for
// the empty path.
std::vector<std::string> reveal_command(const std::filesystem::path& path) {
    // xdg-open cannot select an item; the file manager opens its folder.
    std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    return {"xdg-open", target_arg(folder)};
}

Status open(const std::filesystem::path& path) { return start(open_command(path), path); }
Status reveal(const std::filesystem::path& path) { return start(reveal_command(path), path); }

}  // namespace ovisto::desktop::system
