/*
 * Parses and compares versions, reads the release manifest from JSON and decides whether it holds
 * a newer release to offer. fetch_manifest downloads the text and hands it to
 * ReleaseManifest::parse, whose helpers throw ReadError on the first wrong field; parse turns that
 * into a Config error, so the exception stays inside. offer then compares the manifest's version
 * with the running one and picks the link for the platform. The ordering of Version and Identifier
 * underlies is_newer, required_update and offer alike. Nothing here keeps state between calls.
 */
#include "core/release/release.hpp"

#include <charconv>
#include <set>

#include <nlohmann/json.hpp>

#include "core/net/http.hpp"
#include "core/base/url.hpp"
#include "core/base/utf8.hpp"

namespace ovisto::release {

using nlohmann::json;

// --- versions

std::optional<std::uint64_t> numeric(std::string_view text) {
    // A lone 0 passes, but a leading zero does not, so 1.02.3 is no version.
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars reports overflow: 18446744073709551616, one past the largest 64-bit value, gives
    // none rather than a wrapped number.
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<Identifier> identifier(std::string_view text) {
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok) return std::nullopt;
    }
    std::optional<Identifier> id(std::in_place);
    // Digits become a number so that they order by value: rc.9 comes before rc.10, while as text
    // 10 would come before 9.
    if (auto n = numeric(text))
        id->value.emplace<0>(*n);
    else
        id->value.emplace<1>(text);
    return id;
}

std::strong_ordering Identifier::operator<=>(const Identifier& other) const {
    // Numbers order below text: 1.0.0-1 comes before 1.0.0-alpha.
    if (is_numeric() != other.is_numeric())
        return is_numeric() ? std::strong_ordering::less : std::strong_ordering::greater;
    if (is_numeric()) return std::get<0>(value) <=> std::get<0>(other.value);
    return std::get<1>(value).compare(std::get<1>(other.value)) <=> 0;
}

std::strong_ordering Version::operator<=>(const Version& other) const {
    if (auto c = major <=> other.major; c != 0) return c;
    if (auto c = minor <=> other.minor; c != 0) return c;
    if (auto c = patch <=> other.patch; c != 0) return c;
    // A release is greater than any of its pre-releases.
    if (pre.empty() && other.pre.empty()) return std::strong_ordering::equal;
    // Decided before the lists are compared, because by length an empty list would come first and
    // put 1.0.0 below 1.0.0-rc.
    if (pre.empty()) return std::strong_ordering::greater;
    if (other.pre.empty()) return std::strong_ordering::less;
    const std::size_t n = std::min(pre.size(), other.pre.size());
    for (std::size_t i = 0; i < n; ++i)
        if (auto c = pre[i] <=> other.pre[i]; c != 0) return c;
    // With an equal common part the longer list is greater: 1.0.0-alpha is below 1.0.0-alpha.1.
    return pre.size() <=> other.pre.size();
}

namespace {

// The parts are views into text, which must outlive them. Empty parts are kept and there is at
// least one, so empty text gives one empty part, which numeric or identifier refuses later.
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = text.find(sep);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

}  // namespace

// Works from the outside in: " v1.4.0-rc.2+b7" loses the blank, the v and +b7, then splits at the
// dash into 1.4.0 and the identifiers rc and 2.
std::optional<Version> Version::parse(std::string_view text) {
    text = trim(text);
    if (!text.empty() && text[0] == 'v') text.remove_prefix(1);
    // Cut before the dash is looked for, since build metadata may hold one: 1.0.0+a-b is 1.0.0 and
    // has no pre-release.
    if (const auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
    std::string_view core = text;
    std::optional<std::string_view> pre_text;
    // The first dash ends the core; later ones stay in the identifiers, so 1.0.0-x-y has the
    // single identifier x-y.
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        core = text.substr(0, dash);
        pre_text = text.substr(dash + 1);
    }
    const auto parts = split(core, '.');
    if (parts.size() != 3) return std::nullopt;
    Version v;
    std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        auto n = numeric(parts[i]);
        if (!n) return std::nullopt;
        *fields[i] = *n;
    }
    // A bare dash, as in 1.0.0-, leaves an empty pre_text that still enters here and fails in
    // identifier.
    if (pre_text) {
        for (std::string_view part : split(*pre_text, '.')) {
            auto id = identifier(part);
            if (!id) return std::nullopt;
            v.pre.push_back(std::move(*id));
        }
    }
    return v;
}

bool is_newer(std::string_view candidate, std::string_view current) {
    const auto a = Version::parse(candidate);
    const auto b = Version::parse(current);
    return a && b && *a > *b;
}

std::optional<std::string> required_update(std::string_view current,
                                           const std::vector<std::optional<std::string>>& candidates) {
    const auto now = Version::parse(current);
    if (!now) return std::nullopt;
    std::optional<Version> best;
    std::optional<std::string> best_text;
    for (const auto& c : candidates) {
        if (!c) continue;
        const auto v = Version::parse(*c);
        if (!v || !(*v > *now)) continue;
        // Versions can be equal while their texts differ, as 2.1.0+a and 2.1.0+b; >= takes the
        // later text.
        if (!best || *v >= *best) {
            best = v;
            best_text = std::string(trim(*c));
        }
    }
    return best_text;
}

std::optional<std::string> platform_key() {
#if defined(__linux__) && defined(__x86_64__)
    return "linux-x64";
#elif defined(__linux__) && defined(__aarch64__)
    return "linux-arm64";
#else
    // Without a platform, offer gives the fallback link.
    return std::nullopt;
#endif
}

// --- manifest

namespace {

// Thrown by the readers below and caught in ReleaseManifest::parse, which puts its own prefix
// before the message.
struct ReadError {
    std::string message;
};

std::string type_name(const json& v) {
    switch (v.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return "boolean";
        case json::value_t::number_integer:
            return "integer `" + v.dump() + "`";
        case json::value_t::number_unsigned:
            return "integer `" + v.dump() + "`";
        case json::value_t::number_float:
            return "floating point `" + v.dump() + "`";
        case json::value_t::string:
            return "string " + v.dump();
        case json::value_t::array:
            return "sequence";
        case json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

std::string read_string(const json& v, const char* what) {
    if (!v.is_string())
        throw ReadError{"invalid type: " + type_name(v) + ", expected a string for `" + what + "`"};
    return v.get<std::string>();
}

std::optional<std::string> read_opt_string(const json& v, const char* what) {
    if (v.is_null()) return std::nullopt;
    return read_string(v, what);
}

std::optional<std::uint64_t> read_opt_size(const json& v) {
    if (v.is_null()) return std::nullopt;
    // The JSON reader stores a whole number without a minus sign as unsigned, so -1, 10.0 and "10"
    // are refused.
    if (!v.is_number_unsigned())
        throw ReadError{"invalid type: " + type_name(v) + ", expected u64 for `size`"};
    return v.get<std::uint64_t>();
}

// The members of an object (or the values of its positional array form) by field name.
std::map<std::string, const json*> fields_of(const json& v, const std::vector<const char*>& names,
                                             const char* what) {
    // The pointers lead into v and hold only while that JSON value lives. Unknown members are left
    // out, so a manifest may carry names this code does not know.
    std::map<std::string, const json*> out;
    if (v.is_object()) {
        for (auto it = v.begin(); it != v.end(); ++it) {
            for (const char* n : names)
                if (it.key() == n) out[n] = &it.value();
        }
    } else if (v.is_array()) {
        if (v.empty() || v.size() > names.size())
            throw ReadError{"invalid length " + std::to_string(v.size()) + ", expected " + what +
                            " with 1 to " + std::to_string(names.size()) + " elements"};
        // Positions stand for names: ["1.2.0", null] fills version and published_at and leaves the
        // other fields absent.
        for (std::size_t i = 0; i < v.size(); ++i) out[names[i]] = &v[i];
    } else {
        throw ReadError{"invalid type: " + type_name(v) + ", expected " + what};
    }
    return out;
}

ReleaseAsset read_asset(const json& v) {
    auto f = fields_of(v, {"url", "size", "sha256"}, "struct ReleaseAsset");
    // Asked with count first, because f[...] on a missing name would insert a null pointer that
    // the read below dereferences.
    if (!f.count("url")) throw ReadError{"missing field `url`"};
    ReleaseAsset a;
    a.url = read_string(*f["url"], "url");
    if (f.count("size")) a.size = read_opt_size(*f["size"]);
    if (f.count("sha256")) a.sha256 = read_opt_string(*f["sha256"], "sha256");
    return a;
}

}  // namespace

Result<ReleaseManifest> ReleaseManifest::parse(std::string_view text) {
    // The JSON reader keeps the last of two equal member names; the manifest refuses them.
    std::vector<std::set<std::string>> open_objects;
    std::optional<std::string> duplicate;
    // Keeps a stack with one set of names per open object, so url may appear in each asset but not
    // twice in one. Returning true keeps the parsed value.
    const json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::object_start)
            open_objects.emplace_back();
        else if (event == json::parse_event_t::object_end && !open_objects.empty())
            open_objects.pop_back();
        else if (event == json::parse_event_t::key && !open_objects.empty() &&
                 !open_objects.back().insert(parsed.get<std::string>()).second && !duplicate)
            duplicate = parsed.get<std::string>();
        return true;
    };
    ReleaseManifest m;
    try {
        const json doc = json::parse(text.begin(), text.end(), watch);
        // Thrown after the parse, so broken JSON is reported ahead of a duplicate.
        if (duplicate) throw ReadError{"duplicate field `" + *duplicate + "`"};
        auto f = fields_of(doc, {"version", "published_at", "min_supported_version", "notes", "assets"},
                           "struct ReleaseManifest");
        if (!f.count("version")) throw ReadError{"missing field `version`"};
        m.version = read_string(*f["version"], "version");
        if (f.count("published_at")) m.published_at = read_opt_string(*f["published_at"], "published_at");
        if (f.count("min_supported_version"))
            m.min_supported_version = read_opt_string(*f["min_supported_version"], "min_supported_version");
        if (f.count("notes")) m.notes = read_opt_string(*f["notes"], "notes");
        if (f.count("assets") && !f["assets"]->is_null()) {
            const json& assets = *f["assets"];
            if (!assets.is_object())
                throw ReadError{"invalid type: " + type_name(assets) + ", expected a map for `assets`"};
            for (auto it = assets.begin(); it != assets.end(); ++it)
                m.assets[it.key()] = read_asset(it.value());
        }
    } catch (const json::exception& e) {
        return Unexpected(CoreError::config("invalid release manifest: " + std::string(e.what())));
    } catch (const ReadError& e) {
        return Unexpected(CoreError::config("invalid release manifest: " + e.message));
    }
    // The text is only tested, not rewritten: version keeps the manifest's spelling.
    if (!Version::parse(m.version))
        return Unexpected(CoreError::config("invalid release manifest version '" + m.version + "'"));
    return m;
}

std::optional<AppRelease> ReleaseManifest::offer(std::string_view current,
                                                 const std::optional<std::string>& platform,
                                                 std::string_view fallback_url) const {
    const auto published = Version::parse(version);
    if (!published) return std::nullopt;
    // A running version that does not parse does not block the offer; an equal or greater one
    // does.
    if (const auto now = Version::parse(current); now && !(*published > *now)) return std::nullopt;
    // Starts from the fallback link with no size; link and size are replaced together, so the size
    // of an asset never goes with the fallback page.
    AppRelease r{version, std::string(fallback_url), std::nullopt};
    if (platform) {
        if (auto it = assets.find(*platform); it != assets.end()) {
            const std::string_view url = trim(it->second.url);
            if (!url.empty() && is_web_url(url)) {
                r.url = it->second.url;
                r.size = it->second.size;
            }
        }
    }
    return r;
}

Result<ReleaseManifest> fetch_manifest(std::string_view url) {
    auto client = http::client(std::chrono::seconds(20));
    if (!client) return Unexpected(std::move(client.error()));
    if (Status ok = http::check_url(url); !ok) return Unexpected(std::move(ok.error()));
    auto response = client->send(http::Request::get(std::string(url)));
    if (!response) return Unexpected(std::move(response.error()));
    // The address goes into the message through redact_url, not as it was given.
    if (response->status >= 400 && response->status <= 599)
        return Unexpected(http::network_error("HTTP status " + std::to_string(response->status) + " for " +
                                              http::redact_url(url)));
    return ReleaseManifest::parse(lossy_utf8(response->body));
}

}  // namespace ovisto::release
