/*
 * Assigns a fixed table of document types to the program's desktop entry and reports how far that
 * got. The work runs in one direction: the entry is looked for in the application folders, each
 * distinct type is set and then queried through xdg-mime, and the types whose answer is not our
 * entry are collected. That list is translated back into file extensions, whose number decides the
 * outcome, and the outcome is then worded for the user. The environment is read afresh on each
 * lookup, and the type table is the only shared data.
 */
#include "app/state/default_apps.hpp"

#include <algorithm>
#include <cstdlib>

#include <unistd.h>

#include "app/state/i18n.hpp"
#include "app/state/system.hpp"
#include "core/base/paths.hpp"
#include "platform/process.hpp"

namespace ovisto::desktop::default_apps {

namespace fs = std::filesystem;

namespace {

// Debian's shared-mime-info names these types for the extensions (its globs).
constexpr OfficeType kTypes[] = {
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"docm", "application/vnd.ms-word.document.macroEnabled.12"},
    {"dotx", "application/vnd.openxmlformats-officedocument.wordprocessingml.template"},
    {"dotm", "application/vnd.ms-word.template.macroEnabled.12"},
    {"doc", "application/msword"},
    {"dot", "application/msword-template"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"xlsm", "application/vnd.ms-excel.sheet.macroEnabled.12"},
    {"xltx", "application/vnd.openxmlformats-officedocument.spreadsheetml.template"},
    {"xls", "application/vnd.ms-excel"},
    {"xlt", "application/vnd.ms-excel"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"pptm", "application/vnd.ms-powerpoint.presentation.macroEnabled.12"},
    {"ppsx", "application/vnd.openxmlformats-officedocument.presentationml.slideshow"},
    {"potx", "application/vnd.openxmlformats-officedocument.presentationml.template"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pps", "application/vnd.ms-powerpoint"},
    {"pot", "application/vnd.ms-powerpoint"},
};

std::string join(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& s : items) {
        if (!out.empty()) out += ", ";
        out += s;
    }
    return out;
}

// Only absolute entries count (the base directory rules ignore relative ones).
std::optional<fs::path> absolute_env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v || v[0] != '/') return std::nullopt;
    return fs::path(v);
}

std::optional<fs::path> on_path(std::string_view program) {
    const char* path = std::getenv("PATH");
    // The fallback list serves only an unset PATH. A PATH that is set but empty gives one empty
    // entry, which is skipped, so nothing is found.
    std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const std::size_t colon = rest.find(':');
        // With no colon left the count is npos and the view takes all that remains. For
        // "/usr/bin:/bin" the colon is at 8, so the first entry is the first 8 characters and 9
        // are removed before the next turn.
        const std::string_view dir = rest.substr(0, colon);
        if (!dir.empty() && dir.front() == '/') {
            const fs::path candidate = fs::path(dir) / program;
            std::error_code ec;
            // Both tests are needed: directories usually carry the execute bit too, and a regular
            // file need not be executable.
            if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

// The defaults stand for a run that gave no usable answer; -1 can never pass for the exit status 0
// that make_default looks for.
struct Ran {
    int status = -1;
    std::string out;
};

Ran run(const std::vector<std::string>& argv, std::chrono::seconds limit) {
    auto child = platform::Child::spawn(argv, platform::Stdio::pipe(), platform::Stdio::null());
    if (!child) return {};
    // One deadline covers the whole exchange, and the output is capped at 1 << 20 = 1048576.
    // Running over either one is treated like a failed start: partial output is dropped and the
    // default Ran comes back.
    auto got = child->communicate(std::chrono::steady_clock::now() + limit, 1u << 20);
    if (!got || got->timed_out || got->too_long) return {};
    return {got->status, std::move(got->out)};
}

std::string trimmed(std::string s) {
    const auto space = [](unsigned char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
    while (!s.empty() && space(static_cast<unsigned char>(s.back()))) s.pop_back();
    std::size_t start = 0;
    while (start < s.size() && space(static_cast<unsigned char>(s[start]))) ++start;
    return s.substr(start);
}

}  // namespace

std::span<const OfficeType> office_types() { return kTypes; }

std::vector<std::string> content_types() {
    std::vector<std::string> out;
    // The search through the result keeps the first occurrence and so the table order. The 18 rows
    // give 15 types, since xls and xlt share one and ppt, pps and pot another.
    for (const OfficeType& t : kTypes)
        if (std::find(out.begin(), out.end(), t.content_type) == out.end()) out.emplace_back(t.content_type);
    return out;
}

// One failed type can cost several extensions: a failed "application/vnd.ms-powerpoint" alone
// gives Partial with ppt, pps and pot. The comparison with the table size therefore counts
// extensions, not types. A string that is not in the table matches no row and is ignored.
Outcome summarize(const std::vector<std::string>& failed) {
    std::vector<std::string> extensions;
    for (const OfficeType& t : kTypes)
        if (std::find(failed.begin(), failed.end(), t.content_type) != failed.end())
            extensions.emplace_back(t.extension);
    if (extensions.empty()) return {Outcome::Kind::Applied, {}, {}};
    if (extensions.size() == std::size(kTypes)) return {Outcome::Kind::Failed, {}, join(extensions)};
    return {Outcome::Kind::Partial, std::move(extensions), {}};
}

std::string desktop_file_name() { return system::bundle_identifier().value_or("ovisto-desktop") + ".desktop"; }

std::vector<fs::path> application_dirs() {
    std::vector<fs::path> out;
    // The order is the precedence, as find_desktop_file stops at its first hit: the user's own
    // folder comes before the system ones. A relative XDG_DATA_HOME counts as unset and falls
    // through to the home folder, and with no home folder either only the system ones remain.
    if (auto home = absolute_env("XDG_DATA_HOME")) {
        out.push_back(*home / "applications");
    } else if (const fs::path h = home_dir(); !h.empty()) {
        out.push_back(h / ".local" / "share" / "applications");
    }
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    // Unlike PATH in on_path, a variable that is set but empty also takes the default here.
    std::string_view rest = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    while (true) {
        const std::size_t colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        if (!dir.empty() && dir.front() == '/') out.push_back(fs::path(dir) / "applications");
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return out;
}

std::optional<fs::path> find_desktop_file(std::span<const fs::path> dirs, std::string_view name) {
    for (const fs::path& dir : dirs) {
        std::error_code ec;
        const fs::path candidate = dir / name;
        // The error code overload keeps a folder that cannot be examined from throwing; it counts
        // as not holding the entry and the search goes on.
        if (fs::is_regular_file(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

Outcome make_default(const Desktop& desktop) {
    const std::string name = desktop_file_name();
    if (!find_desktop_file(desktop.application_dirs, name)) return {Outcome::Kind::Unavailable, {}, {}};
    const std::optional<fs::path> program = desktop.xdg_mime ? desktop.xdg_mime : on_path("xdg-mime");
    std::vector<std::string> failed;
    // The runs follow one another, so with the default limit of 30 seconds the worst case is about
    // 15 types x 2 runs x 30 s = 15 minutes. A type that fails does not stop the others.
    for (const std::string& type : content_types()) {
        // With no xdg-mime every type is recorded as failed, so summarize gives Failed rather than
        // Unavailable, which is kept for a missing desktop entry.
        if (!program) {
            failed.push_back(type);
            continue;
        }
        // xdg-mime exits with 0 even for an entry it cannot use: only the answer to the
        // query afterwards tells whether the type now opens in the program.
        (void)run({program->string(), "default", name, type}, desktop.limit);
        const Ran query = run({program->string(), "query", "default", type}, desktop.limit);
        // The answer is trimmed because it ends in a line break, which would make the exact
        // comparison with the entry's name fail.
        if (query.status != 0 || trimmed(query.out) != name) failed.push_back(type);
    }
    return summarize(failed);
}

std::string outcome_text(const i18n::I18n& tr, const Outcome& outcome) {
    switch (outcome.kind) {
    case Outcome::Kind::Applied: return std::string(tr.t("default_apps.applied"));
    case Outcome::Kind::Partial: return tr.tf("default_apps.partial", {{"types", join(outcome.extensions)}});
    case Outcome::Kind::Unavailable: return std::string(tr.t("default_apps.unavailable"));
    case Outcome::Kind::Failed: return tr.tf("default_apps.failed", {{"error", outcome.error}});
    }
    return {};
}

}  // namespace ovisto::desktop::default_apps
