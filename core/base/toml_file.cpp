#include "core/base/toml_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "core/base/atomic_write.hpp"
#include "core/base/utf8.hpp"

namespace ovisto {

namespace fs = std::filesystem;

namespace {

// The longest dotted key of a text (parts of one key or table header), with its line.
// toml++ nests one table per part recursively, so tens of thousands of parts overflow the
// stack; this scan runs first. It tracks just enough of TOML to tell keys from values:
// strings, comments, `=`, and the brackets and braces that open values and inline tables.
struct DottedKey {
    std::size_t parts = 0;
    std::size_t line = 0;
};

DottedKey longest_dotted_key(std::string_view t) {
    enum class Ctx : unsigned char { Array, Inline };
    std::vector<Ctx> open;
    DottedKey longest;
    std::size_t line = 1;
    std::size_t parts = 1;
    bool key = true;  // in a key (or a table header), not a value
    const auto starts = [&](std::size_t i, std::string_view what) {
        return t.substr(i, what.size()) == what;
    };
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (c == '\n') {
            ++line;
            if (open.empty()) {
                key = true;
                parts = 1;
            }
        } else if (c == '#') {
            while (i + 1 < t.size() && t[i + 1] != '\n') ++i;
        } else if (c == '"' || c == '\'') {
            const std::string_view close =
                starts(i, c == '"' ? "\"\"\"" : "'''") ? t.substr(i, 3) : t.substr(i, 1);
            const bool multi = close.size() == 3;
            std::size_t j = i + close.size();
            while (j < t.size() && !starts(j, close)) {
                if (t[j] == '\n') {
                    if (!multi) break;  // not TOML; the parser reports it
                    ++line;
                }
                if (c == '"' && t[j] == '\\' && j + 1 < t.size() && t[j + 1] != '\n') ++j;
                ++j;
            }
            // Leave `i` on the string's last character, or before the newline that ends a broken one.
            i = j < t.size() && t[j] == '\n' ? j - 1 : j + close.size() - 1;
        } else if (c == '.') {
            if (key && ++parts > longest.parts) longest = {parts, line};
        } else if (c == '=') {
            key = false;
        } else if (c == '{') {
            open.push_back(Ctx::Inline);
            key = true;
            parts = 1;
        } else if (c == '[') {
            if (!key) open.push_back(Ctx::Array);  // a header's brackets stay in the key
        } else if (c == '}' || c == ']') {
            if (!open.empty() && (c == '}') == (open.back() == Ctx::Inline)) open.pop_back();
            if (c == '}') key = false;
        } else if (c == ',') {
            key = !open.empty() && open.back() == Ctx::Inline;
            if (key) parts = 1;
        }
    }
    return longest;
}
// At most `max` characters of a line, with "…" where it was cut.
std::string cut_line(std::string_view line, std::size_t max) {
    std::size_t i = 0;
    std::size_t count = 0;
    while (i < line.size() && count < max) {
        ++i;
        while (i < line.size() && (static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) ++i;
        ++count;
    }
    if (i >= line.size()) return std::string(line);
    return std::string(line.substr(0, i)) + "\u2026";
}

}  // namespace

std::size_t longest_key_parts(std::string_view text) { return longest_dotted_key(text).parts; }

CoreError toml_parse_error(const toml::parse_error& error, std::string_view text) {
    const toml::source_position pos = error.source().begin;
    std::string out;
    if (pos) {
        // The offending line with a caret under the column, as a reader of the file sees it.
        std::string_view line;
        std::size_t start = 0;
        for (std::uint32_t n = 1; n < pos.line && start <= text.size(); ++n) {
            const std::size_t nl = text.find('\n', start);
            start = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
        }
        if (start <= text.size()) {
            line = text.substr(start);
            line = line.substr(0, line.find('\n'));
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        }
        const std::string number = std::to_string(pos.line);
        const std::string gutter(number.size(), ' ');
        out += "TOML parse error at line " + number + ", column " + std::to_string(pos.column) + "\n";
        out += gutter + " |\n";
        // A line of a broken file may be megabytes long; the notice shows its start.
        std::string shown = cut_line(lossy_utf8(line), limits::kTomlMaxErrorLineChars);
        // Control characters of a broken file would garble the notice that shows this text.
        for (char& c : shown) {
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) c = '?';
        }
        out += number + " | " + shown + "\n";
        const std::size_t column = pos.column > 0 ? pos.column - 1 : 0;
        if (column <= limits::kTomlMaxErrorLineChars) out += gutter + " | " + std::string(column, ' ') + "^\n";
    }
    out += std::string(error.description());
    out += '\n';
    return CoreError::config(std::move(out));
}

Result<toml::table> parse_toml(std::string_view text) {
    if (const DottedKey deep = longest_dotted_key(text); deep.parts > limits::kTomlMaxKeyParts) {
        return Unexpected(CoreError::config("TOML parse error at line " + std::to_string(deep.line) +
                                            ": a key of " + std::to_string(deep.parts) +
                                            " dotted parts, more than the limit of " +
                                            std::to_string(limits::kTomlMaxKeyParts) + "\n"));
    }
#if TOML_EXCEPTIONS
    try {
        return toml::parse(text);
    } catch (const toml::parse_error& e) {
        return Unexpected(toml_parse_error(e, text));
    }
#else
    toml::parse_result parsed = toml::parse(text);
    if (!parsed) return Unexpected(toml_parse_error(parsed.error(), text));
    return std::move(parsed).table();
#endif
}

Result<toml::table> read_toml_file(const fs::path& path, std::uint64_t max_bytes) {
    auto bytes = read_file(path, max_bytes);
    if (!bytes) return Unexpected(std::move(bytes).error());
    if (!is_valid_utf8(*bytes)) {
        return Unexpected(CoreError::io(path, std::make_error_code(std::errc::illegal_byte_sequence)));
    }
    return parse_toml(*bytes);
}

bool is_missing_file(const CoreError& error) {
    return error.is(ErrorKind::Io) && error.io_error == std::errc::no_such_file_or_directory;
}

namespace {

std::mutex g_set_aside_log_mutex;
std::optional<AppLog> g_set_aside_log;

}  // namespace

void set_aside_log(std::optional<AppLog> log) {
    std::lock_guard lock(g_set_aside_log_mutex);
    g_set_aside_log = std::move(log);
}

bool is_special_file(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

namespace {

std::mutex g_special_mutex;
std::set<std::string> g_special_noted;

}  // namespace

void note_special_file(const fs::path& path, const AppLog* log) {
    std::lock_guard lock(g_special_mutex);
    const std::string key = path.lexically_normal().string();
    if (g_special_noted.contains(key)) return;
    const LogEvent event = LogEvent::file_not_regular(path);
    if (log) {
        log->record(event);
    } else {
        std::lock_guard log_lock(g_set_aside_log_mutex);
        if (!g_set_aside_log) return;
        g_set_aside_log->record(event);
    }
    g_special_noted.insert(key);
}

Result<fs::path> set_aside_unreadable(const fs::path& path, const AppLog* log) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Unexpected(CoreError::io_errno(path));
    if (S_ISDIR(st.st_mode)) return Unexpected(CoreError::io(path, std::make_error_code(std::errc::is_a_directory)));
    if (!S_ISREG(st.st_mode)) {
        // A node of the system's (or a test's) behind the name: renaming it would take it from
        // its place, and a save after would put a regular file there.
        note_special_file(path, log);
        return Unexpected(CoreError::io(path, std::make_error_code(std::errc::invalid_argument)));
    }
    std::error_code ec;
    fs::path from = path;
    if (fs::is_symlink(fs::symlink_status(path, ec))) {
        from = fs::canonical(path, ec);
        if (ec) return Unexpected(CoreError::io(path, ec));
    }
    // What is renamed is the regular file itself, checked again without following anything.
    struct stat own {};
    if (::lstat(from.c_str(), &own) != 0) return Unexpected(CoreError::io_errno(path));
    if (!S_ISREG(own.st_mode)) return Unexpected(CoreError::io(path, std::make_error_code(std::errc::invalid_argument)));
    fs::path to = from;
    to += ".invalid";
    // Renamed, never copied: the file may be one refused for its size (a gigabyte copied, or a
    // sparse file made whole), and it is replaced anyway.
    if (::rename(from.c_str(), to.c_str()) != 0) return Unexpected(CoreError::io_errno(to));
    (void)sync_directory(to.parent_path().empty() ? fs::path(".") : to.parent_path());
    const LogEvent event = LogEvent::file_set_aside(path, to);
    if (log) {
        log->record(event);
    } else {
        std::lock_guard lock(g_set_aside_log_mutex);
        if (g_set_aside_log) g_set_aside_log->record(event);
    }
    return to;
}

}  // namespace ovisto
