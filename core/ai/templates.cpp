/*
 * Reads prompt templates from a folder of TOML files and turns them into chat messages. Reading
 * goes from template_files, which picks and orders the paths, through parse_template, which checks
 * size and encoding, to from_toml, which checks keys and types. load_templates and load_template
 * both call ensure_seeded first, so a missing folder is created before it is listed. Rendering
 * touches no files: render merges defaults with the caller's values and passes both texts through
 * fill_placeholders. Nothing is cached, so each load reads the folder again.
 */
#include "core/ai/templates.hpp"

#include <algorithm>
#include <system_error>

#include <toml++/toml.h>

#include "core/ai/builtin_prompts.hpp"
#include "core/base/atomic_write.hpp"
#include "core/base/limits.hpp"
#include "core/base/toml_file.hpp"
#include "core/base/utf8.hpp"

namespace fs = std::filesystem;

namespace ovisto::ai {

std::string_view wire_name(MessageRole role) {
    switch (role) {
        case MessageRole::System: return "system";
        case MessageRole::User: return "user";
        case MessageRole::Assistant: return "assistant";
    }
    // Reached only by a value outside the enumerators. With no default label in the switch, a
    // compiler can still warn when a new role is left out.
    return "user";
}

namespace {

// Drops a CR only when an LF follows directly; a lone CR stays. CR CR LF becomes CR LF, because
// the first CR is followed by another CR.
std::string normalise_line_ends(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out.push_back(text[i]);
    }
    return out;
}

// `where` is put in front of the error text: empty for top-level keys, "fields[0]: " and the like
// inside a field table.
Result<std::string> required_string(const toml::table& t, std::string_view key, std::string_view where) {
    const toml::node* node = t.get(key);
    if (!node) return Unexpected(CoreError::config(std::string(where) + "missing key `" + std::string(key) + "`"));
    const auto* s = node->as_string();
    if (!s) return Unexpected(CoreError::config(std::string(where) + "`" + std::string(key) + "` must be a string"));
    return s->get();
}

// `index` counts from zero, so a fault in the second table reads "fields[1]: ...". The keys key,
// label and multiline are required, default and options may be absent. An absent default leaves
// default_value unset, which render treats differently from an empty string.
Result<TemplateField> read_field(const toml::table& t, std::size_t index) {
    const std::string where = "fields[" + std::to_string(index) + "]: ";
    TemplateField f;
    auto key = required_string(t, "key", where);
    if (!key) return Unexpected(std::move(key).error());
    f.key = std::move(*key);
    auto label = required_string(t, "label", where);
    if (!label) return Unexpected(std::move(label).error());
    f.label = std::move(*label);
    const toml::node* ml = t.get("multiline");
    if (!ml) return Unexpected(CoreError::config(where + "missing key `multiline`"));
    if (!ml->as_boolean()) return Unexpected(CoreError::config(where + "`multiline` must be a boolean"));
    f.multiline = ml->as_boolean()->get();
    if (const toml::node* d = t.get("default")) {
        if (!d->as_string()) return Unexpected(CoreError::config(where + "`default` must be a string"));
        f.default_value = d->as_string()->get();
    }
    if (const toml::node* o = t.get("options")) {
        const auto* arr = o->as_array();
        if (!arr) return Unexpected(CoreError::config(where + "`options` must be an array of strings"));
        for (const auto& item : *arr) {
            if (!item.as_string()) return Unexpected(CoreError::config(where + "`options` must be an array of strings"));
            f.options.push_back(item.as_string()->get());
        }
    }
    return f;
}

// Plain ASCII ranges do not depend on the locale and accept no byte of a multi-byte UTF-8
// character, even where char is signed.
bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_template_path(const fs::path& path) {
    std::error_code ec;
    // status follows symbolic links: a link to a regular file counts.
    if (!fs::is_regular_file(fs::status(path, ec))) return false;
    // The comparison is case-sensitive, so "a.TOML" does not count. A file named just ".toml" has
    // no extension for std::filesystem and is left out too.
    return path.extension() == ".toml";
}

// A name that is not valid UTF-8 is never internal, even with a leading underscore.
bool internal_name(const fs::path& path) {
    const std::string name = path.filename().string();
    return is_valid_utf8(name) && !name.empty() && name.front() == '_';
}

}  // namespace

Result<PromptTemplate> PromptTemplate::from_toml(std::string_view text) {
    auto table = parse_toml(text);
    if (!table) return Unexpected(std::move(table).error());
    PromptTemplate p;
    // Pairs each required key with the member it fills. The keys are checked in this order and the
    // first failure is returned, so a file with several mistakes reports one at a time.
    for (auto [key, field] : std::initializer_list<std::pair<std::string_view, std::string*>>{
             {"id", &p.id}, {"title", &p.title}, {"system", &p.system}, {"user", &p.user}}) {
        auto v = required_string(*table, key, "");
        if (!v) return Unexpected(std::move(v).error());
        *field = std::move(*v);
    }
    if (const toml::node* fields = table->get("fields")) {
        const auto* arr = fields->as_array();
        if (!arr) return Unexpected(CoreError::config("`fields` must be an array of tables"));
        std::size_t i = 0;
        for (const auto& item : *arr) {
            const auto* t = item.as_table();
            if (!t) return Unexpected(CoreError::config("`fields` must be an array of tables"));
            auto f = read_field(*t, i++);
            if (!f) return Unexpected(std::move(f).error());
            p.fields.push_back(std::move(*f));
        }
    }
    if (const toml::node* m = table->get("max_document_chars")) {
        const auto* n = m->as_integer();
        // The sign is checked before the cast, since -1 would turn into a huge unsigned limit.
        // Zero is accepted.
        if (!n || n->get() < 0)
            return Unexpected(CoreError::config("`max_document_chars` must be a non-negative integer"));
        p.max_document_chars = static_cast<std::uint64_t>(n->get());
    }
    return p;
}

Result<std::vector<Message>> PromptTemplate::render(const Values& values) const {
    Values table;
    // Overwrites in place, so each name occurs once in the table. A default "a" followed by a
    // caller's "b" leaves only "b".
    auto put = [&table](const std::string& name, const std::string& value) {
        for (auto& [n, v] : table)
            if (n == name) {
                v = value;
                return;
            }
        table.emplace_back(name, value);
    };
    for (const auto& f : fields)
        if (f.default_value) put(f.key, *f.default_value);
    // Names that no field declares are accepted as well, so a caller can supply placeholders the
    // user is never asked for.
    for (const auto& [n, v] : values) put(n, v);
    auto sys = fill_placeholders(id, system, table);
    if (!sys) return Unexpected(std::move(sys).error());
    // Both texts use the same table, and a placeholder without a value in either one fails the
    // whole render.
    auto usr = fill_placeholders(id, user, table);
    if (!usr) return Unexpected(std::move(usr).error());
    std::vector<Message> out;
    if (std::string_view s = trim(*sys); !s.empty()) out.push_back({MessageRole::System, std::string(s)});
    // The user message is added even when its text is blank, so a successful result is never
    // empty.
    out.push_back({MessageRole::User, std::string(trim(*usr))});
    return out;
}

Result<std::string> fill_placeholders(std::string_view template_id, std::string_view text, const Values& table) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t open = text.find('{', i);
        if (open == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, open - i));
        std::size_t j = open + 1;
        while (j < text.size() && is_name_char(text[j])) ++j;
        // At least one name character and a closing brace are needed, so "{}", "{a b}" and an
        // unclosed "{name" stay as written.
        if (j > open + 1 && j < text.size() && text[j] == '}') {
            const std::string_view name = text.substr(open + 1, j - open - 1);
            const std::string* value = nullptr;
            // The last pair of a name wins, so a table with repeats behaves like a map.
            for (const auto& [n, v] : table)
                if (n == name) value = &v;
            if (!value) {
                return Unexpected(CoreError::config("template " + std::string(template_id) +
                                                    ": no value for placeholder {" + std::string(name) + "}"));
            }
            out.append(*value);
            i = j + 1;
        } else {
            // Only the brace is copied and the scan resumes right behind it, so a placeholder that
            // starts there is still found. With a = "x", "{{a}}" gives "{x}".
            out.push_back('{');
            i = open + 1;
        }
    }
    return out;
}

std::string truncate_chars(std::string_view text, std::optional<std::uint64_t> limit) {
    if (!limit) return std::string(text);
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character and are not counted. The cut below
        // therefore falls on the first byte of a character: "éa" with limit 1 skips the second
        // byte of "é", stops at "a" and returns "é". Text of exactly `limit` characters runs
        // through to the end uncut.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (count == *limit) return std::string(text.substr(0, i));
        ++count;
    }
    return std::string(text);
}

std::span<const BuiltinTemplate> builtin_templates() { return detail::builtin_prompt_files(); }

Status write_default(const fs::path& dir, std::string_view file_name, std::string_view text) {
    const fs::path path = dir / fs::path(std::string(file_name));
    if (auto ok = write_atomic(path, text); !ok) {
        const CoreError& e = ok.error();
        // An Io error is rebuilt around the target path, keeping its system code; other kinds pass
        // through unchanged.
        return Unexpected(e.is(ErrorKind::Io) ? CoreError::io(path, e.io_error) : e);
    }
    return {};
}

Result<std::vector<fs::path>> template_files(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return Unexpected(CoreError::io(dir, ec));
    std::vector<fs::path> out;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return Unexpected(CoreError::io(dir, ec));
        if (is_template_path(it->path())) out.push_back(it->path());
    }
    // A failed increment makes the iterator equal to end, which stops the loop before its body
    // runs. Without this check a partial listing would pass for a complete one.
    if (ec) return Unexpected(CoreError::io(dir, ec));
    // Directory order is unspecified. Sorting makes it repeatable which file load_template finds
    // first when two share an id.
    std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) {
        return a.filename().native() < b.filename().native();
    });
    return out;
}

Status ensure_seeded(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return Unexpected(CoreError::io(dir, ec));
    auto files = template_files(dir);
    if (!files) return Unexpected(std::move(files).error());
    // Internal and broken files count here too, so a folder holding only one of those is not
    // seeded.
    if (!files->empty()) return {};
    for (const auto& b : builtin_templates())
        if (auto ok = write_default(dir, b.file_name, b.text); !ok) return ok;
    return {};
}

Result<PromptTemplate> parse_template(const fs::path& path) {
    auto bytes = read_file(path, limits::kTomlMaxFileBytes);
    if (!bytes) {
        const CoreError& e = bytes.error();
        // Every failure other than Io is reported as file_too_large, so callers see an unreadable
        // file as Io with its path.
        return Unexpected(e.is(ErrorKind::Io) ? e : CoreError::io(path, std::make_error_code(std::errc::file_too_large)));
    }
    if (!is_valid_utf8(*bytes)) return Unexpected(CoreError::io(path, std::make_error_code(std::errc::illegal_byte_sequence)));
    auto parsed = PromptTemplate::from_toml(normalise_line_ends(*bytes));
    if (!parsed) return Unexpected(CoreError::config(path.string() + ": " + parsed.error().text));
    return parsed;
}

Result<TemplateListing> load_templates(const fs::path& dir) {
    if (auto ok = ensure_seeded(dir); !ok) return Unexpected(std::move(ok).error());
    auto files = template_files(dir);
    if (!files) return Unexpected(std::move(files).error());
    TemplateListing out;
    for (const auto& path : *files) {
        // Skipped before parsing, so a broken internal file does not show up in `broken` either.
        if (internal_name(path)) continue;
        auto t = parse_template(path);
        if (!t) {
            out.broken.push_back({path, std::move(t).error()});
            continue;
        }
        out.templates.push_back(std::move(*t));
    }
    // Templates with equal titles keep their file-name order.
    std::stable_sort(out.templates.begin(), out.templates.end(),
                     [](const PromptTemplate& a, const PromptTemplate& b) { return a.title < b.title; });
    return out;
}

Result<PromptTemplate> load_template(const fs::path& dir, std::string_view id) {
    if (auto ok = ensure_seeded(dir); !ok) return Unexpected(std::move(ok).error());
    auto files = template_files(dir);
    if (!files) return Unexpected(std::move(files).error());
    for (const auto& path : *files) {
        auto t = parse_template(path);
        if (t && t->id == id) return t;
    }
    for (const auto& b : builtin_templates()) {
        // Built-in texts take the same line-end step as files, so both reach from_toml in the same
        // form.
        auto t = PromptTemplate::from_toml(normalise_line_ends(b.text));
        if (!t) return Unexpected(std::move(t).error());
        if (t->id != id) continue;
        // Replaces whatever stands under that file name. If the write fails, its error is returned
        // although the template itself was parsed.
        if (auto ok = write_default(dir, b.file_name, b.text); !ok) return Unexpected(std::move(ok).error());
        return t;
    }
    return Unexpected(CoreError::config("prompt template " + std::string(id) + " not found in " + dir.string()));
}

}  // namespace ovisto::ai
