/*
 * Stores and loads the small JSON record kept beside a downloaded file. Writing serialises the
 * record by hand in a fixed layout and passes the bytes to an atomic write. Reading takes a
 * size-limited file, checks that it is UTF-8 and feeds it to an event-driven reader that fills the
 * record member by member. Every failure while reading ends as none, so callers treat a bad record
 * like a missing one, whereas writing reports its errors.
 */
#include "core/recognition/provenance.hpp"

#include <chrono>
#include <nlohmann/json.hpp>

#include "core/base/atomic_write.hpp"
#include "core/base/limits.hpp"
#include "core/base/utf8.hpp"

namespace ovisto::provenance {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Appends to the full name and leaves the extension in place: "a.bin" becomes "a.bin.meta.json",
// so "a.bin" and "a.txt" keep separate records.
fs::path Provenance::sidecar(const fs::path& file) {
    fs::path out = file;
    out += ".meta.json";
    return out;
}

namespace {

// Reads the record straight from the parser's events: the tree nlohmann would build keeps
// only the last of two equal keys, and a repeated member must make the record unreadable.
class RecordReader : public json::json_sax_t {
public:
    Provenance record;
    // Set together with a false return, which makes the parser stop at that event.
    bool failed = false;

    bool null() override { return value(Value::null()); }
    bool boolean(bool) override { return value(Value::other()); }
    // The parser reports negative integers here and non-negative ones through number_unsigned. A
    // negative number becomes Other, which a known member refuses and an unknown one ignores.
    bool number_integer(number_integer_t v) override {
        return value(v < 0 ? Value::other() : Value::unsigned_(static_cast<std::uint64_t>(v)));
    }
    bool number_unsigned(number_unsigned_t v) override { return value(Value::unsigned_(v)); }
    // A float is refused for a known number even when it is whole: a size of 5.0 makes the record
    // unreadable.
    bool number_float(number_float_t, const string_t&) override { return value(Value::other()); }
    bool string(string_t& s) override { return value(Value::of_text(std::move(s))); }
    bool binary(binary_t&) override { return value(Value::other()); }

    bool start_object(std::size_t) override { return open(Kind::Object); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Kind::Array); }
    bool end_array() override { return close(); }

    bool key(string_t& k) override {
        // Depth 1 is the inside of the top-level object. Keys of nested objects are passed over,
        // so repeats there do no harm, while a repeated top-level name fails even if it is
        // unknown.
        if (depth_ != 1) return true;
        for (const auto& seen : keys_)
            if (seen == k) return fail();
        keys_.push_back(k);
        member_ = k;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const json::exception&) override { return fail(); }

private:
    enum class Kind { Object, Array };
    // Null is kept apart from Other because it stands for an absent optional member, while Other
    // is a type no known member accepts.
    struct Value {
        enum class Type { Null, Text, Unsigned, Other } type = Type::Other;
        std::string text;
        std::uint64_t number = 0;
        static Value null() { return {Type::Null, {}, 0}; }
        static Value other() { return {Type::Other, {}, 0}; }
        static Value of_text(std::string s) { return {Type::Text, std::move(s), 0}; }
        static Value unsigned_(std::uint64_t n) { return {Type::Unsigned, {}, n}; }
    };

    bool fail() {
        failed = true;
        return false;
    }

    // The nested value is judged before the depth grows, so it counts as one value for its key, or
    // uses up one slot of a top-level array.
    bool open(Kind kind) {
        if (depth_ == 0) {
            top_ = kind;
        } else if (depth_ == 1) {
            // A nested value is never one of ours: fine for an unknown member, wrong for a known one.
            if (!assign(Value::other())) return false;
        }
        ++depth_;
        return true;
    }

    bool close() {
        --depth_;
        return true;
    }

    bool value(Value v) {
        if (depth_ == 0) return fail();  // a bare scalar is no record
        // Anything deeper belongs to a container that open() has already judged.
        if (depth_ > 1) return true;
        return assign(std::move(v));
    }

    // One member (or array slot) of the top level.
    bool assign(Value v) {
        std::string_view name;
        if (top_ == Kind::Object) {
            name = member_;
        } else {
            // A top-level array is read by position: ["u", null, "s", 5, 9] sets url to u, leaves
            // etag empty, and sets sha256 to s, size to 5 and downloaded_at to 9. A sixth element
            // fails.
            static constexpr std::string_view kOrder[] = {"url", "etag", "sha256", "size", "downloaded_at"};
            if (slot_ >= std::size(kOrder)) return fail();
            name = kOrder[slot_++];
        }
        auto optional_text = [&](std::optional<std::string>& out) {
            if (v.type == Value::Type::Null) return true;
            if (v.type != Value::Type::Text) return fail();
            out = std::move(v.text);
            return true;
        };
        auto optional_number = [&](std::optional<std::uint64_t>& out) {
            if (v.type == Value::Type::Null) return true;
            if (v.type != Value::Type::Unsigned) return fail();
            out = v.number;
            return true;
        };
        // Unlike the optional members, a url that is present must be text; null is refused.
        if (name == "url") {
            if (v.type != Value::Type::Text) return fail();
            record.url = std::move(v.text);
            return true;
        }
        if (name == "etag") return optional_text(record.etag);
        if (name == "sha256") return optional_text(record.sha256);
        if (name == "size") return optional_number(record.size);
        if (name == "downloaded_at") return optional_number(record.downloaded_at);
        return true;  // unknown members are ignored
    }

    std::size_t depth_ = 0;
    Kind top_ = Kind::Object;
    // Next position in kOrder; used only when the top level is an array.
    std::size_t slot_ = 0;
    std::string member_;
    // Top-level names met so far, kept to detect a repeat.
    std::vector<std::string> keys_;
};

}  // namespace

std::optional<Provenance> Provenance::parse(std::string_view text) {
    if (!is_valid_utf8(text)) return std::nullopt;
    RecordReader reader;
    bool ok = false;
    try {
        // strict: nothing but white space may follow the value.
        ok = json::sax_parse(text, &reader, json::input_format_t::json, true);
    } catch (const json::exception&) {
        return std::nullopt;
    }
    // A handler that returns false also ends the parse with false, so a record filled only in part
    // is never handed out.
    if (!ok || reader.failed) return std::nullopt;
    return std::move(reader.record);
}

// Absent values are written as null, which parse reads back as absent. Text goes through dump for
// quoting and escaping, with non-ASCII characters left as they are; dump throws on invalid UTF-8,
// and the catch turns that into the Config error.
Result<std::string> Provenance::to_json() const {
    auto text = [](const std::optional<std::string>& s) -> std::string {
        return s ? json(*s).dump(-1, ' ', false) : std::string("null");
    };
    auto number = [](const std::optional<std::uint64_t>& n) {
        return n ? std::to_string(*n) : std::string("null");
    };
    try {
        std::string out = "{\n";
        out += "  \"url\": " + json(url).dump(-1, ' ', false) + ",\n";
        out += "  \"etag\": " + text(etag) + ",\n";
        out += "  \"sha256\": " + text(sha256) + ",\n";
        out += "  \"size\": " + number(size) + ",\n";
        out += "  \"downloaded_at\": " + number(downloaded_at) + "\n";
        out += "}";
        return out;
    } catch (const json::exception& e) {
        return Unexpected(CoreError::config(std::string("model provenance: ") + e.what()));
    }
}

std::optional<Provenance> Provenance::read(const fs::path& file) {
    auto bytes = read_file(sidecar(file), limits::kProvenanceMaxBytes);
    if (!bytes) return std::nullopt;
    return parse(*bytes);
}

// The text is built before the disk is touched, so a record that cannot be serialised leaves an
// existing sidecar as it was.
Status Provenance::write(const fs::path& file) const {
    auto bytes = to_json();
    if (!bytes) return Unexpected(std::move(bytes).error());
    return write_atomic(sidecar(file), *bytes);
}

void Provenance::remove(const fs::path& file) {
    std::error_code ec;
    fs::remove(sidecar(file), ec);
}

std::uint64_t unix_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // Clamped before the cast, since a negative count would wrap to a huge unsigned number.
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

}  // namespace ovisto::provenance
