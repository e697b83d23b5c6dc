// Settings: the field tables, the tree reader, the writer, loading and saving.
//
// Index:
//   --- field tables      one `Record<T>` per record type, fields in declared order
//   --- tree reader       the reading rules and their exact messages
//   --- writer            TOML text in declared order
//   --- merge and parse   generic TOML tables
//   --- Settings          defaults, load, save
//   --- locale            the first run's interface language
#include "core/settings/config.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>
#include <type_traits>

#include "core/base/atomic_write.hpp"
#include "core/settings/config_toml.hpp"
#include "core/base/limits.hpp"
#include "core/base/paths.hpp"
#include "core/base/toml_file.hpp"
#include "core/base/url.hpp"
#include "core/base/utf8.hpp"

namespace ovisto::config {

// Maps the kind numbers 0 to 3 to their ranges. Any other kind gives null, so callers must test
// it; the pointer leads into this object and lives no longer than it.
const PageRange* PapersSettings::range_of_kind(std::size_t kind) const {
    switch (kind) {
        case 0:
            return &referat;
        case 1:
            return &slides;
        case 2:
            return &business_plan;
        case 3:
            return &dissertation;
        default:
            return nullptr;
    }
}

namespace {

// --- field tables

// The width word of an integer key in reading errors. Sizes and u64 are the same C++ type
// here, so a size key says so explicitly.
enum class Width { Auto, Usize };

// Declared without a body: a type with no specialisation has no name member, which is how IsRecord
// tells records from plain values.
template <class T>
struct Record;

// The key in the file is the member's own name, so renaming a member renames its key, and files
// with the old name read as if the setting were absent. The macro needs Type and f in the scope
// where it is used.
#define OVISTO_FIELD(key) f(#key, &Type::key)
// The width only changes the word in an error, usize instead of u64. It has no effect on 32-bit
// members, whose word comes from their type.
#define OVISTO_SIZE_FIELD(key) f(#key, &Type::key, Width::Usize)

// The pattern for the tables below: fields hands f the key and member pointer of each setting, in
// an order that the positional form and the writer both follow. A new key that is not optional
// also needs a value in the embedded defaults, or Settings::defaults aborts the program.
template <>
struct Record<OcrSettings> {
    using Type = OcrSettings;
    static constexpr std::string_view name = "OcrSettings";
    template <class F>
    static void fields(F&& f) {
        OVISTO_FIELD(languages);
        OVISTO_FIELD(variant);
        OVISTO_FIELD(dpi);
    }
};

template <>
struct Record<ModelSource> {
    using Type = ModelSource;
    static constexpr std::string_view name = "ModelSource";
    template <class F>
    static void fields(F&& f) {
        OVISTO_FIELD(name);
        OVISTO_FIELD(variant);
        OVISTO_FIELD(url_template);
    }
};

template <>
struct Record<ModelSettings> {
    using Type = ModelSettings;
    static constexpr std::string_view name = "ModelSettings";
    template <class F>
    static void fields(F&& f) {
        OVISTO_FIELD(catalog_url);
        OVISTO_FIELD(sources);
        OVISTO_FIELD(pdfium_release_url);
    }
};

template <>
struct Record<AiSettings> {
    using Type = AiSettings;
    static constexpr std::string_view name = "AiSettings";
    template <class F>
    static void fields(F&& f) {
        OVISTO_FIELD(provider);
        OVISTO_FIELD(base_url);
        OVISTO_FIELD(model);
        OVISTO_FIELD(max_tokens);
        OVISTO_FIELD(temperature);
        OVISTO_FIELD(local_base_url);
        OVISTO_FIELD(local_model);
    }
};

template <>
struct Record<TranslateSettings> {
    using Type = TranslateSettings;
    static constexpr std::string_view name = "TranslateSettings";
    template <class F>
    static void fields(F&& f) {
        OVISTO_FIELD(base_url);
        OVISTO_FIELD(translate_path);
        OVISTO_FIELD(default_source);
        OVISTO_FIELD(default_target);
        OVISTO_FIELD(result_case);
        OVISTO_SIZE_FIELD(chunk_chars);
        OVISTO_SIZE_FIELD(parallel_requests);
        OVISTO_FIELD(timeout_secs);
    }
};

template <>
struct Record<AccountSettings> {
    using Type = AccountSettings;
    static constexpr std::string_view name = "AccountSettings";
    template <class F>
    static void fields(F&& f) {
        OVISTO_FIELD(api_base_url);
        OVISTO_FIELD(login_page);
        OVISTO_FIELD(deletion_page);
        OVISTO_FIELD(api_page);
        OVISTO_FIELD(password_help_page);
        OVISTO_FIELD(code_resend_secs);
        OVISTO_FIELD(login_timeout_secs);
        OVISTO_FIELD(timeout_secs);
    }
};

template <>
struct Record<ToolSettings> {
    using Type = ToolSettings;
    static constexpr std::string_view name = "ToolSettings";
    template <class F>
    static void fields(F&& f) {
        OVISTO_FIELD(soffice_path);
        OVISTO_FIELD(djvu_dir);
        OVISTO_FIELD(libreoffice_download);
        OVISTO_FIELD(djvulibre_download);
    }
};

template <>
struct Record<UpdateSettings> {
    using Type = UpdateSettings;
    static constexpr std::string_view name = "UpdateSettings";
    template <class F>
    static void fields(F&& f) {
        OVISTO_FIELD(manifest_url);
        OVISTO_FIELD(download_page);
        OVISTO_FIELD(check_interval_hours);
    }
};

template <>
struct Record<SpellingSettings> {
    using Type = SpellingSettings;
    static constexpr std::string_view name = "SpellingSettings";
    template <class F>
    static void fields(F&& f) {
        OVISTO_FIELD(enabled);
        OVISTO_FIELD(language);
    }
};

template <>
struct Record<OfflineSettings> {
    using Type = OfflineSettings;
    static constexpr std::string_view name = "OfflineSettings";
    template <class F>
    static void fields(F&& f) {
        OVISTO_FIELD(enabled);
        OVISTO_FIELD(model_dir);
        OVISTO_FIELD(models_url);
        OVISTO_FIELD(default_languages);
        OVISTO_FIELD(backend);
        OVISTO_FIELD(beam);
        OVISTO_FIELD(batch);
        OVISTO_FIELD(model_recheck_secs);
        OVISTO_FIELD(fair_chars_per_minute);
        OVISTO_FIELD(fair_chars_per_day);
        OVISTO_FIELD(automation_divisor);
        OVISTO_FIELD(automation_idle_secs);
        OVISTO_FIELD(force);
        OVISTO_FIELD(hybrid_recheck_secs);
        OVISTO_FIELD(selected_languages);
        OVISTO_FIELD(download_retries);
        OVISTO_FIELD(download_backoff_ms);
    }
};

template <>
struct Record<AdSettings> {
    using Type = AdSettings;
    static constexpr std::string_view name = "AdSettings";
    template <class F>
    static void fields(F&& f) {
        OVISTO_FIELD(free_mode);
        OVISTO_FIELD(interstitial_seconds);
        OVISTO_FIELD(interstitial_every);
        OVISTO_FIELD(interstitial_min_interval_secs);
        OVISTO_FIELD(interstitial_daily_cap);
        OVISTO_FIELD(interstitial_free_translations);
        OVISTO_FIELD(interstitial_placement);
        OVISTO_FIELD(sidebar_placement);
        OVISTO_FIELD(sidebar_retry_secs);
        OVISTO_FIELD(rotation_cap);
        OVISTO_FIELD(rotation_step_ms);
        OVISTO_FIELD(device);
        OVISTO_FIELD(surface);
        OVISTO_FIELD(impression_visible_ms);
    }
};

template <>
struct Record<NotificationSettings> {
    using Type = NotificationSettings;
    static constexpr std::string_view name = "NotificationSettings";
    template <class F>
    static void fields(F&& f) {
        OVISTO_FIELD(enabled);
        OVISTO_FIELD(poll_secs);
    }
};

template <>
struct Record<PanelSettings> {
    using Type = PanelSettings;
    static constexpr std::string_view name = "PanelSettings";
    template <class F>
    static void fields(F&& f) {
        OVISTO_FIELD(min_window_width);
        OVISTO_FIELD(width);
        OVISTO_SIZE_FIELD(notifications);
    }
};

template <>
struct Record<AnalyticsSettings> {
    using Type = AnalyticsSettings;
    static constexpr std::string_view name = "AnalyticsSettings";
    template <class F>
    static void fields(F&& f) {
        OVISTO_FIELD(heartbeat_minutes);
        OVISTO_FIELD(idle_secs);
    }
};

template <>
struct Record<CrashSettings> {
    using Type = CrashSettings;
    static constexpr std::string_view name = "CrashSettings";
    template <class F>
    static void fields(F&& f) {
        OVISTO_FIELD(report);
        OVISTO_SIZE_FIELD(log_lines);
        OVISTO_FIELD(log_max_bytes);
        OVISTO_FIELD(log_file_max_bytes);
        OVISTO_SIZE_FIELD(max_pending);
        OVISTO_SIZE_FIELD(message_limit);
        OVISTO_SIZE_FIELD(backtrace_limit);
        OVISTO_SIZE_FIELD(log_limit);
        OVISTO_FIELD(retry_secs);
    }
};

template <>
struct Record<PageRange> {
    using Type = PageRange;
    static constexpr std::string_view name = "PageRange";
    template <class F>
    static void fields(F&& f) {
        OVISTO_FIELD(min);
        OVISTO_FIELD(max);
        // default is a C++ keyword, so the member has another name and the key is spelled out
        // here.
        f("default", &Type::default_count);
    }
};

template <>
struct Record<PapersSettings> {
    using Type = PapersSettings;
    static constexpr std::string_view name = "PapersSettings";
    template <class F>
    static void fields(F&& f) {
        OVISTO_FIELD(poll_ms);
        OVISTO_FIELD(retry_poll_ms);
        OVISTO_SIZE_FIELD(topic_max_chars);
        OVISTO_SIZE_FIELD(instructions_max_chars);
        OVISTO_SIZE_FIELD(title_page_max_chars);
        OVISTO_FIELD(history_per_page);
        OVISTO_FIELD(languages);
        // These four are records of their own; the writer gives each its section, such as
        // [papers.referat], after the plain keys of [papers].
        OVISTO_FIELD(referat);
        OVISTO_FIELD(slides);
        OVISTO_FIELD(business_plan);
        OVISTO_FIELD(dissertation);
    }
};

// The root record. Its order decides the order of the sections in a saved file, and its keys
// become the first part of the dotted names in errors and resets.
template <>
struct Record<Settings> {
    using Type = Settings;
    static constexpr std::string_view name = "Settings";
    template <class F>
    static void fields(F&& f) {
        OVISTO_FIELD(ui_language);
        OVISTO_FIELD(ocr);
        OVISTO_FIELD(models);
        OVISTO_FIELD(ai);
        OVISTO_FIELD(translate);
        OVISTO_FIELD(account);
        OVISTO_FIELD(tools);
        OVISTO_FIELD(updates);
        OVISTO_FIELD(spelling);
        OVISTO_FIELD(offline);
        OVISTO_FIELD(ads);
        OVISTO_FIELD(notifications);
        OVISTO_FIELD(panel);
        OVISTO_FIELD(analytics);
        OVISTO_FIELD(crash);
        OVISTO_FIELD(papers);
    }
};

#undef OVISTO_FIELD
#undef OVISTO_SIZE_FIELD

// True when Record has a specialisation for the type; for other types the expression is not valid
// inside requires, and the answer is false.
template <class T>
concept IsRecord = requires {
    Record<T>::name;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Separates a list of records, written as [[...]] sections, from a list of strings, which is one
// plain value.
template <class T>
struct IsRecordList : std::false_type {};
template <class T>
requires IsRecord<T>
struct IsRecordList<std::vector<T>> : std::true_type {
};

struct FieldInfo {
    // Points at a string literal of the field table, so it stays valid for the whole run.
    std::string_view key;
    bool optional = false;
};

template <class R>
const std::vector<FieldInfo>& field_infos() {
    // Built once per record type. The position in this list is the index that seen, read_field_at
    // and clear_optional_at use, so the three depend on fields visiting in the same order.
    static const std::vector<FieldInfo> infos = [] {
        std::vector<FieldInfo> v;
        Record<R>::fields([&]<class M>(std::string_view key, M R::*, Width = Width::Auto) {
            v.push_back({key, IsOptional<M>::value});
        });
        return v;
    }();
    return infos;
}

// --- tree reader

struct ReadError {
    std::string message;
    // Each enclosing table adds its key at the front, so papers and then poll_ms stand for
    // papers.poll_ms.
    std::vector<std::string> keys;  // from the root downwards
};
using ReadResult = std::expected<void, ReadError>;

std::unexpected<ReadError> read_error(std::string message) {
    return std::unexpected(ReadError{std::move(message), {}});
}

// A string as the reader's messages quote it: in double quotes, with escapes.
std::string debug_quoted(std::string_view s) {
    std::string out = "\"";
    // Read as unsigned so that bytes from 0x80 up do not turn negative and match c < 0x20; UTF-8
    // text passes through unchanged.
    for (unsigned char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[16];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

// A float as the reader's messages show it: shortest round-trip digits, never an
// exponent, and always a decimal point for finite values.
std::string float_text(double v) {
    // NaN is the one value unequal to itself; it and the infinities are sorted out before
    // to_chars, which handles the finite values.
    if (v != v) return "NaN";
    if (v == std::numeric_limits<double>::infinity()) return "inf";
    if (v == -std::numeric_limits<double>::infinity()) return "-inf";
    // Room for the longest fixed form: the greatest double has 309 digits before the point, and
    // the tiniest values run to over 320 characters.
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    std::string s = ec == std::errc() ? std::string(buf, end) : std::to_string(v);
    // A whole value such as 3 comes out without a point; it becomes 3.0, so the message does not
    // show a float as an integer.
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
}

// What a value is, as the invalid-type message names it.
std::string found(const toml::node& n) {
    switch (n.type()) {
        case toml::node_type::string:
            return "string " + debug_quoted(n.as_string()->get());
        case toml::node_type::integer:
            return "integer `" + std::to_string(n.as_integer()->get()) + "`";
        case toml::node_type::floating_point:
            return "floating point `" + float_text(n.as_floating_point()->get()) + "`";
        case toml::node_type::boolean:
            return n.as_boolean()->get() ? "boolean `true`" : "boolean `false`";
        case toml::node_type::array:
            return "sequence";
        default:
            return "map";  // tables and date-times alike
    }
}

std::unexpected<ReadError> invalid_type(const toml::node& n, std::string_view expected) {
    return read_error("invalid type: " + found(n) + ", expected " + std::string(expected));
}

bool is_datetime(const toml::node& n) { return n.is_date() || n.is_time() || n.is_date_time(); }

// Picks the word by the field's type at compile time. An integer type other than these three stops
// the build at the static_assert.
template <class M>
constexpr std::string_view width_word(Width w) {
    if constexpr (std::is_same_v<M, std::int32_t>) {
        return "i32";
    } else if constexpr (std::is_same_v<M, std::uint32_t>) {
        return "u32";
    } else {
        static_assert(std::is_same_v<M, std::uint64_t>);
        return w == Width::Usize ? "usize" : "u64";
    }
}

// Declared ahead because read_field and read_record call each other: a field can be a record, and
// a record has fields.
template <class R>
ReadResult read_record(const toml::node& node, R& out);

// Reads one value by the field's C++ type. On failure a plain value or a list leaves out as it
// was, but a record may be partly filled, so a caller that goes on must work on a copy.
template <class M>
ReadResult read_field(const toml::node& n, M& out, Width width) {
    if constexpr (std::is_same_v<M, std::string>) {
        if (!n.is_string()) return invalid_type(n, "a string");
        out = n.as_string()->get();
    } else if constexpr (std::is_same_v<M, std::optional<std::string>>) {
        if (!n.is_string()) return invalid_type(n, "a string");
        out = n.as_string()->get();
    } else if constexpr (std::is_same_v<M, bool>) {
        if (!n.is_boolean()) return invalid_type(n, "a boolean");
        out = n.as_boolean()->get();
    } else if constexpr (std::is_integral_v<M>) {
        const std::string_view word = width_word<M>(width);
        if (!n.is_integer()) return invalid_type(n, word);
        const std::int64_t v = n.as_integer()->get();
        // The test for v >= 0 must come first for unsigned fields: -1 cast to unsigned 64 bits
        // would be the largest value and fit. For an unsigned 32-bit field 4294967296 is refused.
        const bool fits = std::is_signed_v<M>
                              ? v >= static_cast<std::int64_t>(std::numeric_limits<M>::min()) &&
                                    v <= static_cast<std::int64_t>(std::numeric_limits<M>::max())
                              : v >= 0 && static_cast<std::uint64_t>(v) <= std::numeric_limits<M>::max();
        if (!fits) {
            return read_error("invalid value: integer `" + std::to_string(v) + "`, expected " +
                              std::string(word));
        }
        out = static_cast<M>(v);
    } else if constexpr (std::is_same_v<M, float>) {
        if (n.is_floating_point()) {
            out = static_cast<float>(n.as_floating_point()->get());
        } else if (n.is_integer()) {
            // A whole number is accepted for a float field, so 1 reads as 1.0; the reverse, 1.0
            // for an integer field, is an error.
            out = static_cast<float>(n.as_integer()->get());
        } else {
            return invalid_type(n, "f32");
        }
    } else if constexpr (std::is_same_v<M, std::vector<std::string>>) {
        if (!n.is_array()) return invalid_type(n, "a sequence");
        M list;
        for (const toml::node& item : *n.as_array()) {
            std::string s;
            // The first bad item ends the read; list is a local, so out keeps its old content.
            if (auto r = read_field(item, s, Width::Auto); !r) return r;
            list.push_back(std::move(s));
        }
        out = std::move(list);
    } else if constexpr (IsRecordList<M>::value) {
        if (!n.is_array()) return invalid_type(n, "a sequence");
        M list;
        for (const toml::node& item : *n.as_array()) {
            // A row starts from the type's own initial values, and no defaults are merged into it,
            // so a row in table form must hold all keys that are not optional.
            typename M::value_type row;
            if (auto r = read_record(item, row); !r) return r;
            list.push_back(std::move(row));
        }
        out = std::move(list);
    } else {
        static_assert(IsRecord<M>);
        return read_record(n, out);
    }
    return {};
}

// Reads the value at declared position `index` into its field.
template <class R>
ReadResult read_field_at(R& out, std::size_t index, const toml::node& n) {
    ReadResult result;
    std::size_t i = 0;
    // Members differ in type and cannot be indexed directly, so the walk goes over the whole field
    // table and reads at the one matching position.
    Record<R>::fields([&]<class M>(std::string_view, M R::*member, Width width = Width::Auto) {
        if (i++ == index) result = read_field(n, out.*member, width);
    });
    return result;
}

template <class R>
void clear_optional_at(R& out, std::size_t index) {
    std::size_t i = 0;
    Record<R>::fields([&]<class M>(std::string_view, M R::*member, Width = Width::Auto) {
        if constexpr (IsOptional<M>::value) {
            if (i == index) (out.*member).reset();
        }
        // Counts fields of other types too; otherwise the position would no longer match the one
        // in field_infos.
        ++i;
    });
}

// After the keys: absent optional keys have no value, the first absent required key fails.
template <class R>
ReadResult finish_record(R& out, const std::vector<bool>& seen) {
    const auto& infos = field_infos<R>();
    for (std::size_t i = 0; i < infos.size(); ++i) {
        if (seen[i]) continue;
        if (!infos[i].optional) return read_error("missing field `" + std::string(infos[i].key) + "`");
        // out may already hold a value for the key; clearing it makes absence in the file mean no
        // value.
        clear_optional_at(out, i);
    }
    return {};
}

// Takes a table, or an array in declared order. Tables are strict about missing required keys and
// lenient about unknown ones; arrays must have exactly as many elements as the record has fields.
template <class R>
ReadResult read_record(const toml::node& node, R& out) {
    const auto& infos = field_infos<R>();
    std::vector<bool> seen(infos.size(), false);
    if (const toml::table* table = node.as_table()) {
        // toml++ keeps a table's keys sorted by their bytes, which is the visiting order
        // the messages rely on when several keys are wrong.
        for (auto&& [key, value] : *table) {
            const auto it = std::find_if(infos.begin(), infos.end(),
                                         [&](const FieldInfo& f) { return f.key == key.str(); });
            // An unknown key is passed over, so a file with settings this program does not know
            // still loads.
            if (it == infos.end()) continue;
            const auto index = static_cast<std::size_t>(it - infos.begin());
            if (seen[index]) return read_error("duplicate field `" + std::string(key.str()) + "`");
            seen[index] = true;
            if (auto r = read_field_at(out, index, value); !r) {
                // The path is built while the calls return: the inner record adds poll_ms, then
                // the outer one puts papers in front, giving papers.poll_ms.
                r.error().keys.insert(r.error().keys.begin(), std::string(key.str()));
                return r;
            }
        }
        return finish_record(out, seen);
    }
    if (const toml::array* array = node.as_array()) {
        // The positional form: elements stand for the keys in declared order.
        const std::size_t len = array->size();
        // The elements are read before the length is judged, so a wrong type in an early element
        // is reported ahead of a wrong length.
        for (std::size_t i = 0; i < len && i < infos.size(); ++i) {
            if (auto r = read_field_at(out, i, (*array)[i]); !r) return r;
        }
        // Unlike in a table, an optional field cannot be left out here.
        if (len < infos.size()) {
            return read_error("invalid length " + std::to_string(len) + ", expected struct " +
                              std::string(Record<R>::name) + " with " + std::to_string(infos.size()) +
                              " elements");
        }
        if (len > infos.size()) {
            return read_error("invalid length " + std::to_string(len) + ", expected fewer elements in array");
        }
        return {};
    }
    // A date-time reads as a table with one key that no record has.
    if (is_datetime(node)) return finish_record(out, seen);
    return invalid_type(node, "struct " + std::string(Record<R>::name));
}

// For papers.poll_ms = "x" the text is: invalid type: string "x", expected u64, then a second line
// that names the dotted key. An error at the root has no second line.
std::string read_error_text(const ReadError& e) {
    std::string text = e.message + "\n";
    if (!e.keys.empty()) {
        text += "in `";
        for (std::size_t i = 0; i < e.keys.size(); ++i) {
            if (i) text += '.';
            text += e.keys[i];
        }
        text += "`\n";
    }
    return text;
}

// --- writer

struct WriteError {
    std::string message;
};

// Writes TOML's basic string form. It does not test the encoding: Writer::text does that before
// calling it.
void write_string(std::string& out, std::string_view s) {
    out += '"';
    for (unsigned char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04X", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

// Shortest text that reads back to the same 32-bit value: 0.3, not 0.30000001192092896.
void write_float(std::string& out, float v) {
    if (v != v) {
        out += "nan";
        return;
    }
    if (v == std::numeric_limits<float>::infinity()) {
        out += "inf";
        return;
    }
    if (v == -std::numeric_limits<float>::infinity()) {
        out += "-inf";
        return;
    }
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, ec == std::errc() ? end : buf);
    // TOML tells floats from integers by the point or the exponent, so 1 becomes 1.0, while 1e+20
    // stays as it is.
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    out += s;
}

// A value of the user's file that the start set back (or raised) and that a save writes back
// as the file held it, until the user sets that value: `reset_text` is how the writer writes
// the value it was set to (none: an optional key left without a value).
struct KeptValue {
    // Full dotted path, such as papers.poll_ms, as kept_at builds it from path and key.
    std::string key;
    std::string raw;
    std::optional<std::string> reset_text;
};

// Collects the text of one record tree in out. Errors do not stop the writing; the first is
// stored, and settings_text tests it before it uses out. plain has to run before tables on the
// same record.
struct Writer {
    std::string out;
    std::string path;  // dotted key path of the value being written, for error texts
    std::optional<WriteError> error;
    // Not owned, and null when no user text is to go back. key_value erases entries from it, so
    // save_to passes a copy.
    std::vector<KeptValue>* kept = nullptr;

    std::vector<KeptValue>::iterator kept_at(std::string_view key) {
        // This iterator belongs to no list and must not be compared, which is why key_value tests
        // kept first.
        if (!kept) return {};
        const std::string full = path + std::string(key);
        return std::find_if(kept->begin(), kept->end(), [&](const KeptValue& k) { return k.key == full; });
    }

    // One plain key. The user's own text goes back in place of a value the start set, as long
    // as the value is still the one it was set to; a value the user chose since wins for good.
    template <class M>
    void key_value(std::string_view key, const M* v) {
        // A null v stands for an optional key that has no value. The result of kept_at counts only
        // when kept is set and the key is in it.
        const auto it = kept_at(key);
        const bool found = kept && it != kept->end();
        const std::size_t start = out.size();
        if (v) {
            out += key;
            out += " = ";
            const std::size_t at = out.size();
            value(key, *v);
            if (found) {
                // Compares the text just written with the text of the reset value. If the file
                // held 1 and the start raised it to 5, writing 5 matches and 1 goes back; after
                // the user picks 9 the texts differ, the 9 stays and the entry is dropped.
                if (it->reset_text && out.compare(at, std::string::npos, *it->reset_text) == 0) {
                    out.resize(at);
                    out += it->raw;
                } else {
                    kept->erase(it);
                }
            }
            out += '\n';
        } else if (found) {
            // The start had left this key without a value and it still has none, so the user's
            // text is written although v is null.
            if (!it->reset_text) {
                out.resize(start);
                out += key;
                out += " = ";
                out += it->raw;
                out += '\n';
            } else {
                // The start had set a value here and it has since been cleared, so the old text no
                // longer applies.
                kept->erase(it);
            }
        }
    }

    void fail(std::string_view key, std::string_view why) {
        // Later failures do not replace the first one. path ends in a dot inside a section, so
        // adding the key gives the full name.
        if (!error) error = WriteError{"cannot write `" + path + std::string(key) + "`: " + std::string(why)};
    }

    void text(std::string_view key, std::string_view s) {
        // TOML text must be UTF-8, and load_from refuses a file that is not, so a bad string fails
        // the save here.
        if (!is_valid_utf8(s)) {
            fail(key, "the text is not valid UTF-8");
            return;
        }
        write_string(out, s);
    }

    template <class M>
    void value(std::string_view key, const M& v) {
        if constexpr (std::is_same_v<M, std::string>) {
            text(key, v);
        } else if constexpr (std::is_same_v<M, bool>) {
            out += v ? "true" : "false";
        } else if constexpr (std::is_integral_v<M>) {
            if constexpr (std::is_unsigned_v<M>) {
                // TOML integers are signed 64-bit; a larger value would not read back.
                if (static_cast<std::uint64_t>(v) >
                    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                    fail(key, "the number is larger than a TOML integer can hold");
                    return;
                }
            }
            out += std::to_string(v);
        } else if constexpr (std::is_same_v<M, float>) {
            write_float(out, v);
        } else if constexpr (std::is_same_v<M, std::vector<std::string>>) {
            out += '[';
            for (std::size_t i = 0; i < v.size(); ++i) {
                if (i) out += ", ";
                text(key, v[i]);
            }
            out += ']';
        } else {
            static_assert(IsRecordList<M>::value);
            out += "[]";  // only empty lists of tables are written inline
        }
    }

    // The plain keys of a record: everything but sub-tables and non-empty lists of tables.
    template <class R>
    void plain(const R& r) {
        // A key written after a section header belongs to that section, so this pass leaves
        // sub-records and filled lists of records to tables.
        Record<R>::fields([&]<class M>(std::string_view key, M R::*member, Width = Width::Auto) {
            const M& v = r.*member;
            if constexpr (IsRecord<M>) {
                return;
            } else if constexpr (IsRecordList<M>::value) {
                // An empty list has no [[...]] section to show it. Without key = [] the key would
                // be missing, and the next load would take the default list.
                if (!v.empty()) return;
                out += key;
                out += " = ";
                value(key, v);
                out += '\n';
            } else if constexpr (IsOptional<M>::value) {
                key_value<typename M::value_type>(key, v ? &*v : nullptr);
            } else {
                key_value(key, &v);
            }
        });
    }

    // Sub-tables as [path.key], lists of tables as [[path.key]], after the plain keys.
    template <class R>
    void tables(const R& r) {
        Record<R>::fields([&]<class M>(std::string_view key, M R::*member, Width = Width::Auto) {
            const M& v = r.*member;
            if constexpr (IsRecord<M>) {
                section(key, v, false);
            } else if constexpr (IsRecordList<M>::value) {
                for (const auto& row : v) section(key, row, true);
            }
        });
    }

    template <class R>
    void section(std::string_view key, const R& r, bool array_row) {
        // Saved and put back at the end because sections nest. For referat inside papers, path is
        // "papers." on entry, the header becomes [papers.referat], and the fields are written with
        // "papers.referat." as prefix.
        const std::string saved = path;
        path += key;
        if (!out.empty()) out += '\n';
        out += array_row ? "[[" : "[";
        out += path;
        out += array_row ? "]]\n" : "]\n";
        path += '.';
        plain(r);
        tables(r);
        path = saved;
    }
};

// --- keeping reader
//
// The start's reader: a value that does not read is set back to its default alone (the
// defaults' record is read beside it), the rest of the file stands.

struct Keeping {
    std::vector<ValueReset> resets;
    std::vector<KeptValue> kept;
};

// Whether the user's text of a value can be written back as it stands: anything but a table
// (arrays of plain values included).
bool writable_back(const toml::node& n) {
    // Kept text goes behind key = as a plain value, and toml_text has no branch of its own for
    // tables, so a table, or an array with one inside, is not kept.
    if (n.is_table()) return false;
    if (const toml::array* a = n.as_array()) {
        for (const toml::node& item : *a)
            if (!writable_back(item)) return false;
    }
    return true;
}

// The user's value in the writer's own form (double-quoted strings, "[a, b]").
std::string toml_text(const toml::node& n) {
    if (const auto* str = n.as_string()) {
        std::string out;
        write_string(out, str->get());
        return out;
    }
    if (const auto* i = n.as_integer()) return std::to_string(i->get());
    if (const auto* b = n.as_boolean()) return b->get() ? "true" : "false";
    if (const toml::array* a = n.as_array()) {
        std::string out = "[";
        for (std::size_t i = 0; i < a->size(); ++i) {
            if (i) out += ", ";
            // Recurses for nested arrays; writable_back has already ruled out tables inside them.
            out += toml_text(*a->get(i));
        }
        return out + "]";
    }
    // Floats, dates and times have no branch above; toml++ prints them in TOML form.
    std::ostringstream os;
    n.visit([&](const auto& v) { os << v; });
    return os.str();
}

// Uses Writer itself, since key_value compares this text with what it writes at the next save;
// another way of formatting could fail to match.
template <class M>
std::optional<std::string> written_text(const M& v) {
    Writer w;
    if constexpr (IsOptional<M>::value) {
        if (!v) return std::nullopt;
        w.value("", *v);
    } else {
        w.value("", v);
    }
    return std::move(w.out);
}

// The values that key_value writes. Records and lists of records take another path through the
// writer, so text kept for them would have no use.
template <class M>
constexpr bool kLeaf = !IsRecord<M> && !IsRecordList<M>::value;

// Records the value at `key` as set to `now`; the user's text is kept for the save when it
// can be written back.
template <class M>
void note_reset(Keeping& k, std::string key, std::string reason, const toml::node* user, const M& now,
                bool raised = false) {
    if constexpr (kLeaf<M>) {
        // user is null when the value came from the defaults and not from the file. key is copied
        // here because it is moved into resets afterwards.
        if (user && writable_back(*user)) k.kept.push_back({key, toml_text(*user), written_text(now)});
    }
    k.resets.push_back({std::move(key), std::move(reason), raised});
}

// The reader's message without the user's text: the log (which crash reports quote) never
// gets what the user typed, which may hold an address with a password or a key.
std::string reason_of(const toml::node& n, std::string message) {
    if (const auto* str = n.as_string()) {
        // The space before the quote goes too: invalid type: string "abc", expected u64 becomes
        // invalid type: string, expected u64.
        const std::string quoted = " " + debug_quoted(str->get());
        if (const std::size_t at = message.find(quoted); at != std::string::npos) message.erase(at, quoted.size());
    }
    return message;
}

template <class R>
void read_record_keeping(const toml::table& table, R& out, const R& fallback, const std::string& prefix,
                         Keeping& k) {
    // Judges one field at a time, so a bad value costs only itself. prefix is empty at the root
    // and ends in a dot below it.
    Record<R>::fields([&]<class M>(std::string_view key, M R::*member, Width width = Width::Auto) {
        const toml::node* n = table.get(key);
        const std::string full = prefix + std::string(key);
        if (!n) {
            // After the merge only optional keys can be missing: no value.
            out.*member = fallback.*member;
            if constexpr (IsOptional<M>::value) (out.*member).reset();
            return;
        }
        if constexpr (IsRecord<M>) {
            // Going down a level keeps the good keys beside a bad one. A record given in another
            // form, such as papers = 5, goes on to read_field, where a failure resets it as a
            // whole.
            if (const toml::table* sub = n->as_table()) {
                out.*member = fallback.*member;
                read_record_keeping(*sub, out.*member, fallback.*member, full + ".", k);
                return;
            }
        }
        // Read into a copy, since a failed read of a record can leave it half filled.
        M value = fallback.*member;
        if (auto r = read_field(*n, value, width); r) {
            out.*member = std::move(value);
        } else {
            out.*member = fallback.*member;
            note_reset(k, full, reason_of(*n, r.error().message), n, out.*member);
        }
    });
}

// Walks one dotted part at a time: papers.poll_ms looks up papers, then poll_ms inside it. A
// missing step, or one on the way that is no table, gives null.
const toml::node* node_at(const toml::table& t, std::string_view dotted) {
    const toml::table* table = &t;
    for (;;) {
        const std::size_t dot = dotted.find('.');
        const toml::node* n = table->get(dotted.substr(0, dot));
        if (!n || dot == std::string_view::npos) return n;
        table = n->as_table();
        if (!table) return nullptr;
        dotted.remove_prefix(dot + 1);
    }
}

// The checks past the types, value by value: service addresses, the choices whose unknown
// value would break every use, and the floors of repeated requests.
void check_keeping(const toml::table& user, Settings& s, const Settings& d, Keeping& k) {
    const auto reset_text = [&](const char* key, std::string& value, const std::string& fallback,
                                std::string reason) {
        // Assigned before note_reset, which stores the written form of the new value for key_value
        // to compare with.
        value = fallback;
        // The node is looked up in the user's own table, not the merged one, so a value the file
        // never held is reported but has no text to keep.
        note_reset(k, key, std::move(reason), node_at(user, key), value);
    };
    const auto url = [&](const char* key, std::string& value, const std::string& fallback) {
        if (!acceptable_service_url(value))
            reset_text(key, value, fallback, "the address must use https (plain http only to this computer)");
    };
    url("translate.base_url", s.translate.base_url, d.translate.base_url);
    url("account.api_base_url", s.account.api_base_url, d.account.api_base_url);
    url("ai.base_url", s.ai.base_url, d.ai.base_url);
    url("updates.manifest_url", s.updates.manifest_url, d.updates.manifest_url);
    url("offline.models_url", s.offline.models_url, d.offline.models_url);
    const auto choice = [&](const char* key, std::string& value, const std::string& fallback,
                            std::initializer_list<std::string_view> known) {
        if (std::find(known.begin(), known.end(), value) == known.end())
            reset_text(key, value, fallback, "not one of the values it can take");
    };
    // Matched exactly, including case: Local is not local.
    choice("ai.provider", s.ai.provider, d.ai.provider, {"anthropic", "openai_compatible", "local"});
    choice("translate.result_case", s.translate.result_case, d.translate.result_case, {"latin", "cyrill"});
    const auto floor = [&](const char* key, std::uint64_t& value, std::uint64_t least) {
        // Raises to the least, not to the default. With a least of 5, a value of 1 becomes 5 and
        // the reset is marked as raised; 5 itself stands.
        if (value >= least) return;
        const std::string reason =
            "the value " + std::to_string(value) + " is under the least of " + std::to_string(least);
        value = least;
        note_reset(k, key, reason, node_at(user, key), value, true);
    };
    floor("analytics.heartbeat_minutes", s.analytics.heartbeat_minutes, limits::kHeartbeatMinMinutes);
    floor("notifications.poll_secs", s.notifications.poll_secs, limits::kFeedPollMinSecs);
    floor("crash.retry_secs", s.crash.retry_secs, limits::kCrashRetryMinSecs);
    floor("papers.poll_ms", s.papers.poll_ms, limits::kPaperPollMinMs);
    floor("papers.retry_poll_ms", s.papers.retry_poll_ms, limits::kPaperPollMinMs);
}

// What the start set back, per settings file, for the saves of this run.
struct FileKeep {
    std::vector<KeptValue> values;
    // The file is not one of ours to write (not a regular file, or one that did not read and
    // could not be set aside): no save goes over it this run.
    std::optional<std::error_code> blocked;
};

// Guards the map behind keeps(); set_keep and save_to take it around each use.
std::mutex g_keep_mutex;
std::map<std::string, FileKeep>& keeps() {
    static std::map<std::string, FileKeep> m;
    return m;
}

// Normalised as text, so dir/./a and dir/a share an entry. The disk is not asked: two links to one
// file stay separate.
std::string keep_key(const std::filesystem::path& path) { return path.lexically_normal().string(); }

void set_keep(const std::filesystem::path& path, FileKeep keep) {
    std::lock_guard lock(g_keep_mutex);
    // Replaces whatever an earlier load left for this path, so each load starts afresh.
    keeps()[keep_key(path)] = std::move(keep);
}

// --- merge and parse

// The embedded text is fixed at build time; failing to read it is a bug of the build.
[[noreturn]] void embedded_defaults_broken(const std::string& why) {
    std::fprintf(stderr, "embedded default settings are valid: %s\n", why.c_str());
    std::abort();
}

Result<toml::table> parse_table(std::string_view text) { return parse_toml(text); }

// Parsed once; a copy is the base of every merge.
const Result<toml::table>& default_table() {
    // Read once and shared; the result is const, and merge changes its base, so callers copy the
    // table first.
    static const Result<toml::table> table = parse_table(embedded_default_settings());
    return table;
}

}  // namespace

// Tables are joined key by key and the overlay wins on anything else. An array replaces the whole
// default array, and a value of another type replaces the default too, so the readers see it and
// report it.
void merge(toml::table& base, toml::table overlay) {
    for (auto&& [key, value] : overlay) {
        toml::node* existing = base.get(key.str());
        if (existing && existing->is_table() && value.is_table()) {
            merge(*existing->as_table(), std::move(*value.as_table()));
        } else {
            base.insert_or_assign(key, std::move(value));
        }
    }
}

CoreError config_error(const toml::parse_error& error, std::string_view text) {
    return toml_parse_error(error, text);
}

namespace {

// The addresses the program sends tokens and keys to, or fetches updates and models from:
// https, or plain http to this machine only. The value is not quoted: it may hold a password.
Status check_service_urls(const Settings& s) {
    // check_keeping tests the same five addresses for the tolerant load; a new address belongs in
    // both lists.
    const std::pair<const char*, const std::string*> urls[] = {
        {"translate.base_url", &s.translate.base_url},   {"account.api_base_url", &s.account.api_base_url},
        {"ai.base_url", &s.ai.base_url},                 {"updates.manifest_url", &s.updates.manifest_url},
        {"offline.models_url", &s.offline.models_url},
    };
    for (const auto& [key, url] : urls) {
        if (acceptable_service_url(*url)) continue;
        return Unexpected(CoreError::config(std::string("the address must use https (plain http only to this "
                                                        "computer)\nin `") + key + "`\n"));
    }
    return {};
}

}  // namespace

// An empty address counts as acceptable; a filled one must satisfy is_service_url.
bool acceptable_service_url(std::string_view url) { return url.empty() || is_service_url(url); }

// The strict reading: the first wrong value or refused address fails it whole. load_keeping_from
// is the tolerant counterpart.
Result<Settings> settings_from_table(const toml::table& table) {
    Settings s;
    if (auto r = read_record(table, s); !r) return Unexpected(CoreError::config(read_error_text(r.error())));
    if (auto ok = check_service_urls(s); !ok) return Unexpected(std::move(ok).error());
    return s;
}

// --- Settings

Settings Settings::defaults() {
    // Built on the first call and kept; callers get a copy. Broken embedded text ends the program
    // here, so callers have no error to handle.
    static const Settings cached = [] {
        const auto& table = default_table();
        if (!table) embedded_defaults_broken(table.error().display());
        auto s = settings_from_table(*table);
        if (!s) embedded_defaults_broken(s.error().display());
        return std::move(*s);
    }();
    return cached;
}

Result<Settings> Settings::load(const AppPaths& paths) { return load_from(paths.settings_file()); }

Result<Settings> Settings::load_from(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return defaults();
    // A settings file is a few kilobytes; refuse to pull a huge file into memory.
    if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > limits::kSettingsMaxFileBytes) {
        return Unexpected(CoreError::io(path, std::make_error_code(std::errc::file_too_large)));
    }
    // The limit is passed again because the size test above covers regular files only, and the
    // file may grow in between.
    auto bytes = read_file(path, limits::kSettingsMaxFileBytes);
    if (!bytes) return Unexpected(bytes.error());
    if (!is_valid_utf8(*bytes)) {
        return Unexpected(CoreError::io(path, std::make_error_code(std::errc::illegal_byte_sequence)));
    }
    return from_toml(*bytes);
}

Result<Settings> Settings::from_toml(std::string_view text) {
    const auto& defaults_table = default_table();
    if (!defaults_table) return Unexpected(defaults_table.error());
    // A copy, so the shared defaults stay untouched. Keys the text leaves out keep the default
    // values.
    toml::table merged = *defaults_table;
    auto user = parse_table(text);
    if (!user) return Unexpected(user.error());
    merge(merged, std::move(*user));
    return settings_from_table(merged);
}

namespace {

// Entries of kept that no longer apply are erased during the call, so the caller gets back the
// list to keep.
Result<std::string> settings_text(const Settings& s, std::vector<KeptValue>* kept) {
    Writer w;
    w.kept = kept;
    w.plain(s);
    w.tables(s);
    if (w.error) return Unexpected(CoreError::config(w.error->message));
    return std::move(w.out);
}

}  // namespace

Result<std::string> Settings::to_toml() const { return settings_text(*this, nullptr); }

Status Settings::save(const AppPaths& paths) const { return save_to(paths.settings_file()); }

Status Settings::save_to(const std::filesystem::path& path) const {
    // Works on a copy: the lock is not held during the write, and a failed save leaves the stored
    // values as they were.
    std::vector<KeptValue> kept;
    std::optional<std::error_code> blocked;
    {
        std::lock_guard lock(g_keep_mutex);
        if (const auto it = keeps().find(keep_key(path)); it != keeps().end()) {
            kept = it->second.values;
            blocked = it->second.blocked;
        }
    }
    // Tested before the settings are turned into text, so this call does not touch a blocked path.
    if (blocked) return Unexpected(CoreError::io(path, *blocked));
    // A saved file always loads: an address the loader would refuse is never written.
    if (auto ok = check_service_urls(*this); !ok) return ok;
    auto text = settings_text(*this, &kept);
    if (!text) return Unexpected(text.error());
    auto written = write_atomic(path, *text);
    if (!written && written.error().is(ErrorKind::Io) && written.error().path != path) {
        // Name the settings file, not the helper's temporary.
        return Unexpected(CoreError::io(path, written.error().io_error));
    }
    if (written) {
        // Values the user has set since the start are no longer written back as the file had them.
        std::lock_guard lock(g_keep_mutex);
        // Looked up again because the lock was released in between.
        if (const auto it = keeps().find(keep_key(path)); it != keeps().end()) it->second.values = std::move(kept);
    }
    return written;
}

LoadReport Settings::load_keeping(const AppPaths& paths) { return load_keeping_from(paths.settings_file()); }

LoadReport Settings::load_keeping_from(const std::filesystem::path& path) {
    // Starts with the defaults as settings, so each early return below hands back complete
    // settings.
    LoadReport out{defaults(), {}, std::nullopt, false, std::nullopt};
    FileKeep keep;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // An empty entry clears what an earlier load stored and leaves saving allowed.
        set_keep(path, std::move(keep));
        return out;
    }
    if (S_ISDIR(st.st_mode)) {
        // Renamed by nothing and written over by nothing: a save into it fails anyway.
        out.error = CoreError::io(path, std::make_error_code(std::errc::is_a_directory));
        set_keep(path, std::move(keep));
        return out;
    }
    if (!S_ISREG(st.st_mode)) {
        // A FIFO, a socket or a device, or a link to one: never opened, renamed or written.
        out.special_file = true;
        note_special_file(path);
        // save_to returns this error until another load replaces the entry.
        keep.blocked = std::make_error_code(std::errc::invalid_argument);
        set_keep(path, std::move(keep));
        return out;
    }
    // Set by whichever test fails first: the read, the encoding or the syntax. It reaches the
    // report only if the file cannot be set aside.
    std::optional<CoreError> refused;
    auto bytes = read_file(path, limits::kSettingsMaxFileBytes);
    if (!bytes) {
        refused = bytes.error();
    } else if (!is_valid_utf8(*bytes)) {
        refused = CoreError::io(path, std::make_error_code(std::errc::illegal_byte_sequence));
    } else if (auto user = parse_table(*bytes); !user) {
        refused = user.error();
    } else {
        const auto& defaults_table = default_table();
        if (!defaults_table) embedded_defaults_broken(defaults_table.error().display());
        toml::table merged = *defaults_table;
        // Merges a copy, as check_keeping still needs the user's table to find the values the file
        // held.
        merge(merged, toml::table(*user));
        Keeping k;
        const Settings& d = defaults();
        out.settings = d;
        read_record_keeping(merged, out.settings, d, "", k);
        // Runs after the types are settled, because it judges the values in out.settings, and adds
        // its resets to the same lists.
        check_keeping(*user, out.settings, d, k);
        out.resets = std::move(k.resets);
        keep.values = std::move(k.kept);
        set_keep(path, std::move(keep));
        return out;
    }
    // Nothing of it reads: it goes aside by rename before any save can write over it.
    if (auto aside = ovisto::set_aside_unreadable(path)) {
        // The bad file is out of the way, so keep.blocked stays empty and a save may create a new
        // one.
        out.set_aside = *aside;
    } else {
        out.error = std::move(refused);
        // The unreadable file is still in place; this makes save_to refuse rather than write over
        // the user's text.
        keep.blocked = std::make_error_code(std::errc::operation_not_permitted);
    }
    set_keep(path, std::move(keep));
    return out;
}

Result<std::filesystem::path> Settings::set_aside_unreadable(const AppPaths& paths) {
    return ovisto::set_aside_unreadable(paths.settings_file());
}

// --- locale

std::string first_run_ui_language(std::string_view locale) {
    // "ru_RU.UTF-8", "kaa_UZ@latin", "ru-RU": the language is what comes before the first
    // territory, codeset or modifier mark.
    const std::string_view language = locale.substr(0, locale.find_first_of("_-.@"));
    // Compared whole, so rus does not count as ru. An empty locale, C or any other language gives
    // uz.
    if (language == "kaa" || language == "ru") return std::string(language);
    return "uz";
}

std::string system_locale() {
    // The first variable that is set and not empty wins: with LC_ALL empty, LC_MESSAGES unset and
    // LANG=ru_RU.UTF-8, the answer is ru_RU.UTF-8.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) return value;
    }
    // first_run_ui_language turns the empty text into uz.
    return {};
}

}  // namespace ovisto::config
