#include "core/net/account.hpp"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include <climits>
#include <stb/stb_image.h>
#include <webp/decode.h>

#include "core/base/limits.hpp"
#include "core/base/utf8.hpp"
#include "core/document/image_info.hpp"
#include "core/settings/config.hpp"

namespace ovisto {

// --- tokens

Result<std::string> random_token(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    for (std::size_t done = 0; done < bytes;) {
        const std::size_t piece = std::min<std::size_t>(256, bytes - done);
        if (RAND_bytes(raw.data() + done, static_cast<int>(piece)) != 1) {
            char buf[256];
            ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
            return Unexpected(CoreError::config(std::string("random: ") + buf));
        }
        done += piece;
    }
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    out.reserve((bytes * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= bytes; i += 3) {
        const std::uint32_t v = (raw[i] << 16) | (raw[i + 1] << 8) | raw[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (bytes - i == 1) {
        const std::uint32_t v = raw[i] << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
    } else if (bytes - i == 2) {
        const std::uint32_t v = (raw[i] << 16) | (raw[i + 1] << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
    }
    OPENSSL_cleanse(raw.data(), raw.size());
    return out;
}

// --- replies

namespace {

struct DuplicateKey {
    std::string key;
};

}  // namespace

std::expected<nlohmann::json, std::string> parse_json_strict(std::string_view text) {
    // One set of seen keys per open object; a repeated key aborts the parse.
    std::vector<std::set<std::string>> seen;
    auto check = [&seen](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using E = nlohmann::json::parse_event_t;
        if (event == E::object_start) {
            seen.emplace_back();
        } else if (event == E::object_end) {
            if (!seen.empty()) seen.pop_back();
        } else if (event == E::key && !seen.empty()) {
            std::string key = parsed.get<std::string>();
            if (!seen.back().insert(key).second) throw DuplicateKey{std::move(key)};
        }
        return true;
    };
    try {
        return nlohmann::json::parse(text.begin(), text.end(), check, true, false);
    } catch (const DuplicateKey& d) {
        return std::unexpected("duplicate field `" + d.key + "`");
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(json_error_text(e.what()));
    }
}

std::string json_error_text(std::string_view what) {
    // The reader quotes the text it last read: in a sign-in or refresh reply that is a token.
    std::string out(what);
    if (auto at = out.find("; last read:"); at != std::string::npos) out.erase(at);
    return out;
}

std::optional<ErrorBody> ErrorBody::parse(std::string_view text) {
    auto doc = parse_json_strict(text);
    if (!doc || !doc->is_object()) return std::nullopt;
    ErrorBody body;
    for (auto [key, out] : {std::pair{"code", &body.code}, std::pair{"message", &body.message}}) {
        auto it = doc->find(key);
        if (it == doc->end()) continue;
        if (!it->is_string()) return std::nullopt;
        *out = it->get<std::string>();
    }
    return body;
}

CoreError rpc_error(std::string_view code, std::string message) {
    if (code == "unauthenticated") return CoreError::unauthenticated(std::move(message));
    if (auto known = parse_rpc_code(code)) return CoreError::refused(*known, std::move(message));
    return CoreError::service(std::move(message));
}

// --- records

namespace {

std::string_view json_type_name(const nlohmann::json& j) {
    switch (j.type()) {
        case nlohmann::json::value_t::null:
            return "null";
        case nlohmann::json::value_t::boolean:
            return "a boolean";
        case nlohmann::json::value_t::string:
            return "a string";
        case nlohmann::json::value_t::array:
            return "an array";
        case nlohmann::json::value_t::object:
            return "an object";
        case nlohmann::json::value_t::discarded:
            return "nothing";
        default:
            return "a number";
    }
}

// A 2xx reply read as the object of record `name`; the error names what was expected.
Result<nlohmann::json> reply_object(std::string_view text, std::string_view name) {
    auto doc = parse_json_strict(text);
    if (!doc) return Unexpected(CoreError::service(doc.error()));
    if (!doc->is_object()) {
        return Unexpected(CoreError::service("invalid type: " + std::string(json_type_name(*doc)) +
                                             ", expected struct " + std::string(name)));
    }
    return std::move(*doc);
}

CoreError wrong_member(std::string_view key, const nlohmann::json& value, std::string_view expected) {
    return CoreError::service("invalid type for `" + std::string(key) + "`: " +
                              std::string(json_type_name(value)) + ", expected " + std::string(expected));
}

}  // namespace

Result<Accepted> Accepted::parse(std::string_view text) {
    auto doc = reply_object(text, "Accepted");
    if (!doc) return Unexpected(std::move(doc).error());
    Accepted out;
    if (auto it = doc->find("accepted"); it != doc->end()) {
        if (!it->is_boolean()) return Unexpected(wrong_member("accepted", *it, "a boolean"));
        out.accepted = it->get<bool>();
    }
    return out;
}

Result<HeartbeatReply> HeartbeatReply::parse(std::string_view text) {
    auto doc = reply_object(text, "HeartbeatReply");
    if (!doc) return Unexpected(std::move(doc).error());
    HeartbeatReply out;
    // Absent and null both leave the default in place.
    auto member = [&](const char* key) -> const nlohmann::json* {
        auto it = doc->find(key);
        return it == doc->end() || it->is_null() ? nullptr : &*it;
    };
    if (auto* v = member("ok")) {
        if (!v->is_boolean()) return Unexpected(wrong_member("ok", *v, "a boolean"));
        out.ok = v->get<bool>();
    }
    for (auto [key, field] : {std::pair{"latestVersion", &out.latest_version},
                              std::pair{"updateMessage", &out.update_message}}) {
        if (auto* v = member(key)) {
            if (!v->is_string()) return Unexpected(wrong_member(key, *v, "a string"));
            *field = v->get<std::string>();
        }
    }
    if (auto* v = member("minSupportedVersion")) {
        if (!v->is_string()) return Unexpected(wrong_member("minSupportedVersion", *v, "a string"));
        out.min_supported_version = v->get<std::string>();
    }
    return out;
}

// --- client

Result<AccountClient> AccountClient::create(const config::AccountSettings& settings,
                                            std::optional<std::string> ca_file) {
    // Seconds beyond what the millisecond clock holds mean "no practical limit".
    constexpr std::uint64_t kMaxSecs =
        static_cast<std::uint64_t>(std::chrono::milliseconds::max().count() / 1000);
    // 0 would mean "never" to the transport; a call must always end.
    const std::uint64_t secs = std::clamp<std::uint64_t>(settings.timeout_secs, 1, kMaxSecs);
    const std::chrono::milliseconds limit(static_cast<std::int64_t>(secs) * 1000);
    http::ClientOptions unary{http::Timeouts{limit, std::nullopt, std::nullopt}, http::RedirectPolicy::limited(10),
                              ca_file};
    auto client = http::build(unary);
    if (!client) return Unexpected(std::move(client).error());
    http::ClientOptions streamed{http::Timeouts{std::nullopt, limit, limit}, http::RedirectPolicy::limited(10),
                                 std::move(ca_file)};
    auto streams = http::build(streamed);
    if (!streams) return Unexpected(std::move(streams).error());
    std::string base = settings.api_base_url;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return AccountClient{std::move(base), std::move(*client), std::move(*streams), std::nullopt, std::nullopt};
}

Result<std::string> AccountClient::exchange(std::string_view method, std::string body,
                                            std::optional<std::string_view> bearer) const {
    http::Request request =
        http::Request::post(base_url + "/" + std::string(method), std::move(body), "application/json");
    request.headers.push_back({"Connect-Protocol-Version", "1"});
    // The HTTP layer never logs header values; the token appears nowhere else.
    if (bearer) request.headers.push_back({"Authorization", "Bearer " + std::string(*bearer)});
    request.token = cancel;
    auto response = http.send(request);
    if (!response) return Unexpected(std::move(response).error());
    std::string text = lossy_utf8(response->body);
    if (response->success()) return text;
    const std::string fallback = "HTTP " + std::to_string(response->status);
    auto error = ErrorBody::parse(text).value_or(ErrorBody{});
    if (error.message.empty()) error.message = fallback;
    return Unexpected(rpc_error(error.code, std::move(error.message)));
}

Result<Session> AccountClient::refresh(const Session& session) const {
    const std::string body = nlohmann::json{{"refreshToken", session.refresh_token}}.dump();
    auto reply = call<RefreshResponse>(kRefreshMethod, body, std::nullopt);
    if (!reply) return Unexpected(std::move(reply).error());
    return session.refreshed(std::move(*reply));
}

Result<Session> AccountClient::renew(const Session& session) const {
    if (!lease || !lease->guard) return refresh(session);
    return lease->guard->renew(lease->generation, session, [this](const Session& mine) { return refresh(mine); });
}

Result<std::string> AccountClient::avatar(std::string_view url) const {
    http::Request request = http::Request::get(std::string(url));
    request.max_body_bytes = limits::kAvatarMaxBytes;
    request.token = cancel;
    auto response = http.send(request);
    if (!response) return Unexpected(std::move(response).error());
    if (!response->success()) return Unexpected(CoreError::service("HTTP " + std::to_string(response->status)));
    return std::move(response->body);
}

Result<Profile> AccountClient::profile(Session& session, std::uint64_t now) const {
    const nlohmann::json empty = nlohmann::json::object();
    auto details = authorized<Details>(session, now, kGetDetailsMethod, empty);
    if (!details) return Unexpected(std::move(details).error());
    auto usage = authorized<Usage>(session, now, kGetUsageMethod, empty);
    if (!usage) return Unexpected(std::move(usage).error());
    return Profile{std::move(*details), std::move(*usage)};
}

Result<AccountClient::StreamReply> AccountClient::open_stream(
    std::string_view method, std::string_view token, const nlohmann::json& request,
    const std::function<Status(std::string_view)>& on_chunk) const {
    auto body = connect_stream::envelope(request);
    if (!body) return Unexpected(std::move(body).error());
    http::Request req = http::Request::post(base_url + "/" + std::string(method), std::move(*body),
                                            "application/connect+json");
    req.headers.push_back({"Connect-Protocol-Version", "1"});
    req.headers.push_back({"Authorization", "Bearer " + std::string(token)});
    req.token = cancel;
    req.max_body_bytes = stream_max_bytes;
    StreamReply reply;
    std::string error_body;
    http::StreamHandlers handlers;
    handlers.on_head = [&reply](const http::ResponseHead& head) -> Status {
        reply.status = head.status;
        return {};
    };
    handlers.on_data = [&](std::string_view piece) -> Status {
        if (reply.status >= 200 && reply.status < 300) return on_chunk(piece);
        error_body.append(piece);
        return {};
    };
    auto head = stream_http.stream(req, handlers);
    if (!head) return Unexpected(std::move(head).error());
    reply.status = head->status;
    if (head->success()) return reply;
    auto error = connect_stream::ConnectError::parse(lossy_utf8(error_body)).value_or(connect_stream::ConnectError{});
    if (error.message.empty()) error.message = "HTTP " + std::to_string(head->status);
    reply.error = std::move(error);
    return reply;
}

Result<std::vector<nlohmann::json>> AccountClient::stream(std::string_view method, std::string_view token,
                                                          const nlohmann::json& request) const {
    std::string body;
    auto collect = [&body](std::string_view piece) -> Status {
        body.append(piece);
        return {};
    };
    auto reply = open_stream(method, token, request, collect);
    if (!reply) return Unexpected(std::move(reply).error());
    if (reply->error) return Unexpected(std::move(*reply->error).into_core());
    return connect_stream::frames(body);
}

Result<std::vector<nlohmann::json>> AccountClient::authorized_stream(Session& session, std::uint64_t now,
                                                                     std::string_view method,
                                                                     const nlohmann::json& request) const {
    return with_session(session, now, [&](std::string_view token) { return stream(method, token, request); });
}

Result<RgbaImage> decode_avatar(std::string_view bytes) {
    auto size = document::image_pixel_size(bytes);
    if (!size) return Unexpected(CoreError::service("the avatar is not a picture this program reads"));
    if (size->width > limits::kAvatarMaxSide || size->height > limits::kAvatarMaxSide) {
        return Unexpected(CoreError::service("avatar of " + std::to_string(size->width) + "x" +
                                             std::to_string(size->height) + " pixels exceeds the limit of " +
                                             std::to_string(limits::kAvatarMaxSide) + " a side"));
    }
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return Unexpected(CoreError::service("avatar too large"));
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    RgbaImage image;
    int w = 0, h = 0, comp = 0;
    if (unsigned char* px = stbi_load_from_memory(data, static_cast<int>(bytes.size()), &w, &h, &comp, 4)) {
        image.width = w;
        image.height = h;
        image.pixels.assign(px, px + std::size_t(w) * std::size_t(h) * 4);
        stbi_image_free(px);
        return image;
    }
    const char* reason = stbi_failure_reason();
    if (std::uint8_t* px = WebPDecodeRGBA(data, bytes.size(), &w, &h)) {
        image.width = w;
        image.height = h;
        image.pixels.assign(px, px + std::size_t(w) * std::size_t(h) * 4);
        WebPFree(px);
        return image;
    }
    return Unexpected(CoreError::service(std::string("cannot decode the avatar: ") + (reason ? reason : "unknown format")));
}

Result<bool> AccountClient::report_crash(std::string upload_body, std::optional<std::string_view> bearer) const {
    auto reply = call<Accepted>(kReportCrashMethod, std::move(upload_body), bearer);
    if (!reply) return Unexpected(std::move(reply).error());
    return reply->accepted;
}

}  // namespace ovisto
