/*
 * Turns the shell's remembered state into TOML text and back, and keeps that text in one file
 * under the configuration directory. Reading goes from the file's text through a UTF-8 check to
 * from_toml, whose small readers throw on a value of the wrong type or range; the exception is
 * caught there, so callers see a Result. A bad top-level value refuses the whole text, while a bad
 * table falls back by itself and is named in a list. Both load and save have a refused file set
 * aside before they write over it, and save looks at the file on disk again instead of relying on
 * an earlier load.
 */
#include "app/state/ui_state.hpp"

#include <toml++/toml.h>

#include <cstdint>
#include <optional>
#include <system_error>
#include <type_traits>

#include "core/base/atomic_write.hpp"
#include "core/base/toml_file.hpp"
#include "core/base/toml_text.hpp"
#include "core/base/utf8.hpp"

namespace ovisto::desktop {

namespace fs = std::filesystem;

namespace {

// The message names the key. It reaches the caller for a top-level value; for one of the four
// tables it is dropped and the table's name is reported instead.
struct Refused {
    std::string message;
};

bool read_bool(const toml::node& n, std::string_view key) {
    if (!n.is_boolean()) throw Refused{std::string(key) + " must be a boolean"};
    return n.as_boolean()->get();
}

// All or nothing: one element that is not a string refuses the array, so no partial list comes
// back. An empty array is a valid empty list.
std::vector<std::string> read_strings(const toml::node& n, std::string_view key) {
    const toml::array* a = n.as_array();
    if (!a) throw Refused{std::string(key) + " must be an array of strings"};
    std::vector<std::string> out;
    for (const toml::node& e : *a) {
        if (!e.is_string()) throw Refused{std::string(key) + " must be an array of strings"};
        out.push_back(e.as_string()->get());
    }
    return out;
}

template <class Int>
Int read_int(const toml::node& n, std::string_view key) {
    // A float such as 3.0 is refused too, not converted.
    if (!n.is_integer()) throw Refused{std::string(key) + " must be an integer"};
    const std::int64_t v = n.as_integer()->get();
    // TOML integers are signed 64-bit values, so the narrower targets are checked before the cast:
    // for std::uint32_t, -1 and 4294967296 are refused instead of wrapping to 4294967295 and 0. An
    // std::int64_t takes the value as it is.
    if constexpr (std::is_same_v<Int, std::uint32_t>) {
        if (v < 0 || v > static_cast<std::int64_t>(UINT32_MAX))
            throw Refused{std::string(key) + " is out of range"};
    } else if constexpr (std::is_same_v<Int, std::int32_t>) {
        if (v < INT32_MIN || v > INT32_MAX) throw Refused{std::string(key) + " is out of range"};
    }
    return static_cast<Int>(v);
}

const toml::table& table_of(const toml::node& n, std::string_view key) {
    if (!n.is_table()) throw Refused{std::string(key) + " must be a table"};
    return *n.as_table();
}

// Starts from the defaults and fills in the keys it knows: an absent key keeps its default and an
// unknown one is skipped. A bad value throws, and then nothing of the table is used.
AdLedger read_ads(const toml::table& t) {
    AdLedger a;
    for (const auto& [k, v] : t) {
        const std::string_view key = k.str();
        if (key == "install_translations")
            a.install_translations = read_int<std::uint32_t>(v, key);
        else if (key == "since_last")
            a.since_last = read_int<std::uint32_t>(v, key);
        else if (key == "last_shown")
            a.last_shown = read_int<std::int64_t>(v, key);
        else if (key == "day")
            a.day = read_int<std::int64_t>(v, key);
        else if (key == "shown_today")
            a.shown_today = read_int<std::uint32_t>(v, key);
        else if (key == "hidden")
            a.hidden.entries = read_strings(v, key);
    }
    return a;
}

NotificationLedger read_notifications(const toml::table& t) {
    NotificationLedger n;
    for (const auto& [k, v] : t) {
        if (k.str() == "last_seen")
            n.last_seen = read_int<std::int64_t>(v, k.str());
        else if (k.str() == "last_read")
            n.last_read = read_int<std::int64_t>(v, k.str());
    }
    return n;
}

// Every field is needed, and a window of no size is no place to go back to.
WindowPlace read_window(const toml::table& t) {
    WindowPlace w;
    int seen = 0;
    for (const auto& [k, v] : t) {
        const std::string_view key = k.str();
        // Picks the member the key fills; a key that is none of the four gives null and is passed
        // over without being counted.
        std::int32_t* field = key == "x" ? &w.x : key == "y" ? &w.y : key == "width" ? &w.width
                            : key == "height" ? &w.height : nullptr;
        if (!field) continue;
        *field = read_int<std::int32_t>(v, key);
        ++seen;
    }
    // TOML does not allow the same key twice in a table, so four hits mean four different keys.
    if (seen != 4) throw Refused{"window must give x, y, width and height"};
    // Only the size is checked. Negative x and y pass, as a monitor to the left of or above the
    // main one can have them.
    if (w.width <= 0 || w.height <= 0) throw Refused{"window must have a size"};
    return w;
}

UsageCounters read_usage(const toml::table& t) {
    UsageCounters u;
    // Keys are matched against kUsageFields, the same list to_toml writes from, so reading and
    // writing agree on the names.
    for (const auto& [k, v] : t)
        for (const auto& [name, field] : kUsageFields)
            if (k.str() == name) u.*field = read_int<std::uint32_t>(v, name);
    return u;
}

// One item per line, each followed by a comma; TOML allows the comma after the last one. Quoting
// is left to toml_string.
std::string string_array(const std::vector<std::string>& items) {
    if (items.empty()) return "[]";
    std::string out = "[\n";
    for (const auto& s : items) out += "    " + toml_string(s) + ",\n";
    return out + "]";
}

}  // namespace

fs::path ui_state_file(const fs::path& config_dir) { return config_dir / "ui_state.toml"; }

// Fills a fresh state from the top-level keys, so absent keys keep their defaults. Unknown keys
// are ignored and do not survive the next save, since to_toml writes only what it knows.
Result<UiState> UiState::from_toml(std::string_view text, std::vector<std::string>* damaged) {
    UiState s;
    auto parsed = parse_toml(text);
    if (!parsed) return Unexpected(std::move(parsed).error());
    try {
        const toml::table& doc = *parsed;
        for (const auto& [k, v] : doc) {
            const std::string_view key = k.str();
            if (key == "dark_mode")
                s.dark_mode = read_bool(v, key);
            else if (key == "onboarded")
                s.onboarded = read_bool(v, key);
            else if (key == "panel_collapsed")
                s.panel_collapsed = read_bool(v, key);
            else if (key == "recent") {
                s.recent.clear();
                // The list is taken at the length it has in the file; remember cuts it to
                // kMaxRecent on its next call.
                for (auto& p : read_strings(v, key)) s.recent.emplace_back(std::move(p));
            } else if (key == "model_languages")
                s.model_languages = read_strings(v, key);
            else if (key == "recent_languages")
                s.recent_languages = read_strings(v, key);
            else if (key == "ads" || key == "notifications" || key == "usage" || key == "window") {
                // Each of these falls back alone; the rest of the file stays.
                try {
                    // The member is assigned after its reader returns, so a throw halfway through
                    // a table leaves the defaults, not a half-filled ledger. table_of throws
                    // inside the same try: a number in place of the ads table costs the ads alone.
                    if (key == "ads")
                        s.ads = read_ads(table_of(v, key));
                    else if (key == "notifications")
                        s.notifications = read_notifications(table_of(v, key));
                    else if (key == "window")
                        s.window = read_window(table_of(v, key));
                    else
                        s.usage = read_usage(table_of(v, key));
                } catch (const Refused&) {
                    if (damaged) damaged->emplace_back(key);
                }
            }
        }
    } catch (const Refused& r) {
        // Reached for values outside the four tables: dark_mode = 1 refuses the whole text, recent
        // files included.
        return Unexpected(CoreError::config(r.message));
    }
    return s;
}

std::string UiState::to_toml() const {
    auto b = [](bool v) { return v ? "true" : "false"; };
    std::vector<std::string> paths;
    // TOML text must be UTF-8, while the native bytes of a path need not be, hence the conversion.
    for (const auto& p : recent) paths.push_back(lossy_utf8(p.native()));
    std::string out;
    out += std::string("dark_mode = ") + b(dark_mode) + "\n";
    out += std::string("onboarded = ") + b(onboarded) + "\n";
    out += "recent = " + string_array(paths) + "\n";
    out += std::string("panel_collapsed = ") + b(panel_collapsed) + "\n";
    out += "model_languages = " + string_array(model_languages) + "\n";
    out += "recent_languages = " + string_array(recent_languages) + "\n";
    // The plain keys have to be written before this first header: in TOML, a key after a header
    // belongs to that table.
    out += "\n[ads]\n";
    out += "install_translations = " + std::to_string(ads.install_translations) + "\n";
    out += "since_last = " + std::to_string(ads.since_last) + "\n";
    out += "last_shown = " + std::to_string(ads.last_shown) + "\n";
    out += "day = " + std::to_string(ads.day) + "\n";
    out += "shown_today = " + std::to_string(ads.shown_today) + "\n";
    out += "hidden = " + string_array(ads.hidden.entries) + "\n";
    out += "\n[notifications]\n";
    out += "last_seen = " + std::to_string(notifications.last_seen) + "\n";
    out += "last_read = " + std::to_string(notifications.last_read) + "\n";
    out += "\n[usage]\n";
    for (const auto& [key, field] : kUsageFields)
        out += std::string(key) + " = " + std::to_string(usage.*field) + "\n";
    // With no window the table is left out entirely; an empty one would count as damaged at the
    // next read.
    if (window) {
        out += "\n[window]\n";
        out += "x = " + std::to_string(window->x) + "\n";
        out += "y = " + std::to_string(window->y) + "\n";
        out += "width = " + std::to_string(window->width) + "\n";
        out += "height = " + std::to_string(window->height) + "\n";
    }
    return out;
}

namespace {

// The file's text, none when it is not there, or a refusal (too large, unreadable).
Result<std::optional<std::string>> read_state_text(const fs::path& file) {
    // There are three outcomes: an error, a text, or success holding nothing for a missing file.
    // Callers test the Result first and the optional inside it second.
    auto text = read_file(file, limits::kTomlMaxFileBytes);
    if (!text) {
        if (is_missing_file(text.error())) return std::optional<std::string>();
        return Unexpected(std::move(text).error());
    }
    return std::optional<std::string>(std::move(*text));
}

// Refused whole, or with a table that fell back: either way it is kept aside before the
// next save replaces it.
bool refused_text(const Result<std::optional<std::string>>& text) {
    if (!text) return true;
    if (!*text) return false;
    if (!is_valid_utf8(**text)) return true;
    std::vector<std::string> damaged;
    // The list catches a text that parses but has a bad table: from_toml succeeds there, yet a
    // save would overwrite what that table held.
    return !UiState::from_toml(**text, &damaged) || !damaged.empty();
}

}  // namespace

std::optional<WindowPlace> stored_window_place(const fs::path& config_dir) {
    Result<std::optional<std::string>> text = read_state_text(ui_state_file(config_dir));
    if (!text || !*text || !is_valid_utf8(**text)) return std::nullopt;
    // No damaged list is needed: a window table that did not read is already none, and trouble in
    // another table does not matter here. A bad top-level value still loses the place, as the
    // whole text is refused.
    Result<UiState> state = UiState::from_toml(**text);
    return state ? state->window : std::nullopt;
}

UiState::Loaded UiState::load(const fs::path& config_dir, const AppLog* log) {
    const fs::path file = ui_state_file(config_dir);
    // A FIFO, socket or device in the file's place (or a link to one) is left as it is: the
    // state of this run lives in memory.
    if (is_special_file(file)) {
        note_special_file(file, log);
        return {};
    }
    auto text = read_state_text(file);
    // No file yet, as on a first run: the defaults, with refused left false.
    if (text && !*text) return {};
    // A failure to read, to be UTF-8 or to parse falls through to the setting aside below.
    if (text && is_valid_utf8(**text)) {
        std::vector<std::string> damaged;
        if (auto parsed = from_toml(**text, &damaged)) {
            // A damaged table only: the rest is kept, and the file is set aside at the next
            // save, before the defaults of that table overwrite it.
            return {std::move(*parsed), false, std::nullopt};
        }
    }
    // Kept aside at once: the program may not get as far as its next save. Then the defaults
    // go in its place, so it goes aside once and not at every start.
    Loaded out{UiState{}, true, std::nullopt};
    // The defaults are written only when the old file was kept. A failed write is not reported,
    // since the state in memory can be used either way.
    if (auto aside = set_aside_unreadable(file, log)) {
        out.set_aside = *aside;
        (void)write_atomic(file, out.state.to_toml());
    }
    return out;
}

Status UiState::save(const fs::path& config_dir) const {
    const fs::path file = ui_state_file(config_dir);
    // Skipping the write counts as success, so the caller gets no error for it.
    if (is_special_file(file)) {
        note_special_file(file);
        return {};
    }
    // A file that is there but does not read as a UI state is kept aside once before it
    // is replaced: it may hold recent files the user wants back.
    if (refused_text(read_state_text(file))) {
        // When the old file cannot be kept, the save ends with that error and does not replace it.
        if (auto aside = set_aside_unreadable(file); !aside) return Unexpected(std::move(aside).error());
    }
    return write_atomic(file, to_toml());
}

// Dropping the path first moves a known one to the front without a duplicate. With 12 entries, a
// new path makes 13 and the oldest is cut; a known one goes from 11 back to 12.
void UiState::remember(const fs::path& path) {
    forget(path);
    recent.insert(recent.begin(), path);
    if (recent.size() > kMaxRecent) recent.resize(kMaxRecent);
}

// Component by component, so "a//b" and "a/b/" are the same file as "a/b".
static bool same_path(const fs::path& a, const fs::path& b) {
    auto strip = [](const fs::path& p) {
        // A trailing slash leaves an empty file name, so "a/b/" becomes its parent "a/b"; "/"
        // stays "/". The comparison looks at the text alone: links are not followed, and "a/./b"
        // differs from "a/b".
        return p.has_filename() || !p.has_parent_path() ? p : p.parent_path();
    };
    return strip(a).compare(strip(b)) == 0;
}

// Removes every matching entry; a path that is not in the list changes nothing.
void UiState::forget(const fs::path& path) {
    std::erase_if(recent, [&](const fs::path& p) { return same_path(p, path); });
}

}  // namespace ovisto::desktop
