#include "core/net/records.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "core/net/account.hpp"

namespace ovisto {

using nlohmann::json;

// --- numbers

namespace {

std::int64_t int64_text(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return 0;
    // Magnitude up to 2^63 so that the most negative value reads too.
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
    if (ec != std::errc() || end != s.data() + s.size()) return 0;
    constexpr std::uint64_t kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        if (magnitude > kMax + 1) return 0;
        return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min()
                                     : -static_cast<std::int64_t>(magnitude);
    }
    return magnitude > kMax ? 0 : static_cast<std::int64_t>(magnitude);
}

struct Duplicate {
    std::string key;
};

// The strict reader, except that the keys of the top-level member `lenient` (a map whose
// repeated keys keep their last value) may repeat.
std::expected<json, std::string> parse_object_text(std::string_view text, std::string_view lenient) {
    if (lenient.empty()) return parse_json_strict(text);
    struct Level {
        bool object = false;
        std::string last_key;
        std::string opened_by;
        std::set<std::string> seen;
    };
    std::vector<Level> stack;
    auto check = [&](int, json::parse_event_t event, json& parsed) {
        using E = json::parse_event_t;
        switch (event) {
            case E::object_start:
            case E::array_start: {
                Level level;
                level.object = event == E::object_start;
                if (!stack.empty() && stack.back().object) level.opened_by = stack.back().last_key;
                stack.push_back(std::move(level));
                break;
            }
            case E::object_end:
            case E::array_end:
                if (!stack.empty()) stack.pop_back();
                break;
            case E::key: {
                if (stack.empty()) break;
                Level& level = stack.back();
                level.last_key = parsed.get<std::string>();
                const bool free = stack.size() == 2 && stack[0].object && level.opened_by == lenient;
                if (!level.seen.insert(level.last_key).second && !free) throw Duplicate{level.last_key};
                break;
            }
            default:
                break;
        }
        return true;
    };
    try {
        return json::parse(text.begin(), text.end(), check, true, false);
    } catch (const Duplicate& d) {
        return std::unexpected("duplicate field `" + d.key + "`");
    } catch (const json::exception& e) {
        return std::unexpected(json_error_text(e.what()));
    }
}

Result<json> object_of(std::string_view text, std::string_view record, std::string_view lenient = {}) {
    auto doc = parse_object_text(text, lenient);
    if (!doc) return Unexpected(CoreError::service(doc.error()));
    if (!doc->is_object()) {
        return Unexpected(CoreError::service("invalid type: " + std::string(json_type_name(*doc)) + ", expected struct " +
                                             std::string(record)));
    }
    return std::move(*doc);
}

}  // namespace

std::string_view json_type_name(const json& j) {
    switch (j.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return "a boolean";
        case json::value_t::string:
            return "a string";
        case json::value_t::array:
            return "an array";
        case json::value_t::object:
            return "an object";
        case json::value_t::discarded:
            return "nothing";
        default:
            return "a number";
    }
}

CoreError wrong_type(std::string_view key, const json& value, std::string_view expected) {
    return CoreError::service("invalid type for `" + std::string(key) + "`: " + std::string(json_type_name(value)) +
                              ", expected " + std::string(expected));
}

std::int64_t int64(const json& value) {
    switch (value.type()) {
        case json::value_t::number_integer:
            return value.get<std::int64_t>();
        case json::value_t::number_unsigned: {
            const auto u = value.get<std::uint64_t>();
            return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                       ? 0
                       : static_cast<std::int64_t>(u);
        }
        case json::value_t::string:
            return int64_text(value.get_ref<const std::string&>());
        default:
            return 0;  // floats (fractions, exponents, integers too large), null, booleans, containers
    }
}

// --- reading

Result<json> json_object(std::string_view text, std::string_view record) { return object_of(text, record); }

const json* Members::find(std::string_view key) const {
    auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
}

Status Members::text(std::string_view key, std::string& out) const {
    const json* v = find(key);
    if (!v) return {};
    if (!v->is_string()) return Unexpected(wrong_type(key, *v, "a string"));
    out = v->get<std::string>();
    return {};
}

Status Members::boolean(std::string_view key, bool& out) const {
    const json* v = find(key);
    if (!v) return {};
    if (!v->is_boolean()) return Unexpected(wrong_type(key, *v, "a boolean"));
    out = v->get<bool>();
    return {};
}

Status Members::i64(std::string_view key, std::int64_t& out) const {
    if (const json* v = find(key)) out = int64(*v);
    return {};
}

Status Members::i32(std::string_view key, std::int32_t& out) const {
    const json* v = find(key);
    if (!v) return {};
    if (v->is_number_integer()) {
        const bool fits = v->is_number_unsigned()
                              ? v->get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int32_t>::max())
                              : v->get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
                                    v->get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max();
        if (fits) {
            out = static_cast<std::int32_t>(v->get<std::int64_t>());
            return {};
        }
    }
    return Unexpected(wrong_type(key, *v, "i32"));
}

Status Members::u32(std::string_view key, std::uint32_t& out) const {
    const json* v = find(key);
    if (!v) return {};
    if (v->is_number_unsigned() && v->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
        out = static_cast<std::uint32_t>(v->get<std::uint64_t>());
        return {};
    }
    // nlohmann keeps non-negative integers as unsigned, so a signed one here is negative.
    return Unexpected(wrong_type(key, *v, "u32"));
}

Result<const json*> Members::object(std::string_view key) const {
    const json* v = find(key);
    if (!v) return nullptr;
    if (!v->is_object()) return Unexpected(wrong_type(key, *v, "an object"));
    return v;
}

// --- auth

#define OVISTO_TRY(expr)                                   \
    do {                                                   \
        if (auto s_ = (expr); !s_) return Unexpected(s_.error()); \
    } while (0)

Result<AuthData> AuthData::read(const json& object) {
    Members m(object);
    AuthData d;
    OVISTO_TRY(m.text("token", d.token));
    OVISTO_TRY(m.text("refreshToken", d.refresh_token));
    OVISTO_TRY(m.i64("userId", d.user_id));
    OVISTO_TRY(m.text("name", d.name));
    OVISTO_TRY(m.text("surname", d.surname));
    OVISTO_TRY(m.text("email", d.email));
    OVISTO_TRY(m.text("role", d.role));
    OVISTO_TRY(m.text("phone", d.phone));
    OVISTO_TRY(m.text("telegramUsername", d.telegram_username));
    return d;
}

Result<ExchangeResponse> ExchangeResponse::parse(std::string_view text) {
    auto doc = object_of(text, "ExchangeResponse");
    if (!doc) return Unexpected(std::move(doc).error());
    auto data = Members(*doc).object("data");
    if (!data) return Unexpected(std::move(data).error());
    ExchangeResponse out;
    if (*data) {
        auto auth = AuthData::read(**data);
        if (!auth) return Unexpected(std::move(auth).error());
        out.data = std::move(*auth);
    }
    return out;
}

Result<RefreshResponse> RefreshResponse::parse(std::string_view text) {
    auto doc = object_of(text, "RefreshResponse");
    if (!doc) return Unexpected(std::move(doc).error());
    Members m(*doc);
    RefreshResponse r;
    OVISTO_TRY(m.text("token", r.token));
    OVISTO_TRY(m.text("refreshToken", r.refresh_token));
    OVISTO_TRY(m.i64("userId", r.user_id));
    OVISTO_TRY(m.text("email", r.email));
    OVISTO_TRY(m.text("role", r.role));
    return r;
}

Result<Ack> Ack::parse(std::string_view text) {
    auto doc = object_of(text, "Ack");
    if (!doc) return Unexpected(std::move(doc).error());
    return Ack{};
}

// --- profile

Result<User> User::read(const json& object) {
    Members m(object);
    User u;
    OVISTO_TRY(m.i64("id", u.id));
    OVISTO_TRY(m.text("name", u.name));
    OVISTO_TRY(m.text("surname", u.surname));
    OVISTO_TRY(m.text("email", u.email));
    OVISTO_TRY(m.text("role", u.role));
    OVISTO_TRY(m.text("phone", u.phone));
    OVISTO_TRY(m.text("telegramUsername", u.telegram_username));
    OVISTO_TRY(m.text("avatar", u.avatar));
    OVISTO_TRY(m.text("createdAt", u.created_at));
    return u;
}

Result<Details> Details::parse(std::string_view text) {
    auto doc = object_of(text, "Details");
    if (!doc) return Unexpected(std::move(doc).error());
    Members m(*doc);
    Details d;
    auto user = m.object("user");
    if (!user) return Unexpected(std::move(user).error());
    if (*user) {
        auto u = User::read(**user);
        if (!u) return Unexpected(std::move(u).error());
        d.user = std::move(*u);
    }
    OVISTO_TRY(m.text("roles", d.roles));
    return d;
}

float UsageInfo::fraction() const {
    if (limit <= 0) return 0.0f;
    const float f = static_cast<float>(used) / static_cast<float>(limit);
    return std::clamp(f, 0.0f, 1.0f);
}

Result<Usage> Usage::parse(std::string_view text) {
    auto doc = object_of(text, "Usage", "usage");
    if (!doc) return Unexpected(std::move(doc).error());
    auto map = Members(*doc).object("usage");
    if (!map) return Unexpected(std::move(map).error());
    Usage out;
    if (!*map) return out;
    for (auto it = (*map)->begin(); it != (*map)->end(); ++it) {
        if (!it->is_object()) return Unexpected(wrong_type(it.key(), *it, "struct UsageInfo"));
        Members m(*it);
        UsageInfo info;
        OVISTO_TRY(m.i64("used", info.used));
        OVISTO_TRY(m.i64("limit", info.limit));
        OVISTO_TRY(m.i64("remaining", info.remaining));
        out.usage[it.key()] = info;
    }
    return out;
}

// --- desktop

Result<AdAttribution> AdAttribution::read(const json& object) {
    Members m(object);
    AdAttribution a;
    OVISTO_TRY(m.text("label", a.label));
    OVISTO_TRY(m.text("url", a.url));
    OVISTO_TRY(m.text("infoUrl", a.info_url));
    OVISTO_TRY(m.text("advertiseUrl", a.advertise_url));
    return a;
}

Result<AdInfo> AdInfo::parse(std::string_view text) {
    auto doc = object_of(text, "AdInfo");
    if (!doc) return Unexpected(std::move(doc).error());
    Members m(*doc);
    AdInfo ad;
    OVISTO_TRY(m.boolean("hasAd", ad.has_ad));
    OVISTO_TRY(m.text("type", ad.type));
    OVISTO_TRY(m.text("title", ad.title));
    OVISTO_TRY(m.text("text", ad.text));
    OVISTO_TRY(m.text("imageUrl", ad.image_url));
    OVISTO_TRY(m.text("clickUrl", ad.click_url));
    OVISTO_TRY(m.i32("width", ad.width));
    OVISTO_TRY(m.i32("height", ad.height));
    OVISTO_TRY(m.text("cta", ad.cta));
    OVISTO_TRY(m.text("impressionToken", ad.impression_token));
    OVISTO_TRY(m.text("adKey", ad.ad_key));
    auto attribution = m.object("attribution");
    if (!attribution) return Unexpected(std::move(attribution).error());
    if (*attribution) {
        auto a = AdAttribution::read(**attribution);
        if (!a) return Unexpected(std::move(a).error());
        ad.attribution = std::move(*a);
    }
    OVISTO_TRY(m.u32("refreshSeconds", ad.refresh_seconds));
    return ad;
}

#undef OVISTO_TRY

}  // namespace ovisto
