// The client of the vendor's RPC services (Connect protocol, JSON bodies over HTTPS):
// random tokens, the mapping of error replies, the unary exchange and the reply records
// of the desktop service that the program reads.
//
// Index
//   --- tokens            random_token
//   --- replies           parse_json_strict, ErrorBody, rpc_error
//   --- records           Accepted, HeartbeatReply
//   --- client            AccountClient: unary calls, the session rule, refresh, avatar,
//                         profile, streams
//   --- methods           the method paths the program calls
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/base/error.hpp"
#include "core/jobs/jobs.hpp"
#include "core/net/connect_stream.hpp"
#include "core/net/http.hpp"
#include "core/net/records.hpp"
#include "core/net/session.hpp"

namespace ovisto::config {
struct AccountSettings;
}

namespace ovisto {

// --- tokens

// `bytes` bytes from the system's secure random source as URL-safe base64 without padding
// (43 characters for 32 bytes). Fails with Config "random: …".
Result<std::string> random_token(std::size_t bytes);

// --- replies

// One JSON document: surrounding white space allowed, anything else after it, or an object
// key given twice at any depth, is an error. The error is the reader's description.
std::expected<nlohmann::json, std::string> parse_json_strict(std::string_view text);
// A JSON reader's message without the input it quotes (which may be a credential).
std::string json_error_text(std::string_view what);

// The error object of a failed call; missing members read as empty text.
struct ErrorBody {
    std::string code;
    std::string message;

    // None when the text is not such an object (an HTML page, plain text, wrong types).
    static std::optional<ErrorBody> parse(std::string_view text);
};

// "unauthenticated" → Unauthenticated; a known RPC code → Refused; anything else → Service.
CoreError rpc_error(std::string_view code, std::string message);

// --- records

// The reply of ReportCrash: whether the server took the report (absent: false).
struct Accepted {
    bool accepted = false;
    static Result<Accepted> parse(std::string_view text);
};

// The heartbeat reply. Every member is optional: absent or null reads as the default (no
// minimum version, empty text, false); a member of another type refuses the whole reply.
struct HeartbeatReply {
    bool ok = false;                                   // "ok"
    std::optional<std::string> min_supported_version;  // "minSupportedVersion"
    std::string latest_version;                        // "latestVersion"
    std::string update_message;                        // "updateMessage"
    static Result<HeartbeatReply> parse(std::string_view text);
    bool operator==(const HeartbeatReply&) const = default;
};

// --- client

// The account data of the profile sync.
struct Profile {
    Details details;
    Usage usage;
    bool operator==(const Profile&) const = default;
};

// A decoded picture: straight-alpha RGBA rows.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

// The avatar bytes decoded (PNG, JPEG, GIF, BMP, WebP); refused before decoding when the
// header announces more than limits::kAvatarMaxSide pixels a side.
Result<RgbaImage> decode_avatar(std::string_view bytes);

// A plain value; copies share the HTTP clients. Build one per job.
class AccountClient {
public:
    std::string base_url;  // api_base_url without trailing slashes
    http::Client http;     // unary calls and the avatar: timeout_secs bounds the whole exchange
    // Streams: timeout_secs bounds connecting and every stretch without a byte, so a long
    // answer that keeps coming is never cut.
    http::Client stream_http;
    // Every request of this client carries it; a set token ends a transfer within 100 ms.
    std::optional<CancelToken> cancel;
    // Refreshes go through the session's owner when the caller has one.
    std::optional<SessionLease> lease;
    // Body bytes of one stream reply; a caller that consumes the stream as it comes (a paper
    // download) raises it.
    std::uint64_t stream_max_bytes = limits::kHttpMaxBodyBytes;

    // `new` is a keyword. Fails only when an HTTP client cannot be built. `ca_file` adds a
    // file of trusted certificates (a private CA) to the system's.
    static Result<AccountClient> create(const config::AccountSettings& settings,
                                        std::optional<std::string> ca_file = std::nullopt);

    // One unary exchange: POST base_url/method with the compact JSON `body`. Gives the text
    // of a 2xx reply; any other status becomes rpc_error of its error body (or "HTTP <n>").
    // The bearer token, when given, goes only into the Authorization header.
    Result<std::string> exchange(std::string_view method, std::string body,
                                 std::optional<std::string_view> bearer) const;

    // exchange, then the reply read as record T (T::parse).
    template <class T>
    Result<T> call(std::string_view method, std::string body, std::optional<std::string_view> bearer) const {
        auto text = exchange(method, std::move(body), bearer);
        if (!text) return Unexpected(std::move(text).error());
        return T::parse(*text);
    }

    // The renewal rule around `attempt(token)`: refresh first when the token has no expiry or
    // expires within the hour; after an Unauthenticated answer refresh once more and try
    // once more. `session` is replaced after every successful refresh.
    template <class F>
    auto with_session(Session& session, std::uint64_t now, F&& attempt) const
        -> std::invoke_result_t<F&, std::string_view>;

    // call<T> with the session's token under with_session; the body is sent again unchanged
    // on the retry.
    template <class T>
    Result<T> authorized(Session& session, std::uint64_t now, std::string_view method,
                         const nlohmann::json& body) const {
        const std::string text = body.dump();
        return with_session(session, now, [&](std::string_view token) {
            return call<T>(method, text, token);
        });
    }

    // AuthService/Refresh with the session's refresh token (also when empty).
    Result<Session> refresh(const Session& session) const;
    // refresh, through the session's owner when there is a lease.
    Result<Session> renew(const Session& session) const;

    // A plain GET of the picture at `url`: no Connect headers, no bearer; at most
    // limits::kAvatarMaxBytes of body.
    Result<std::string> avatar(std::string_view url) const;

    // GetDetails, then GetUsage, both authorized with the same `now`.
    Result<Profile> profile(Session& session, std::uint64_t now) const;

    // AuthService/DeleteAccount, authorized: {"password": …} as typed, or {} when the password
    // is empty (the server then relies on a recent sign-in). Any 2xx reply means deleted; its
    // body is not read. Defined with the deletion outcome in core/net/auth.cpp.
    Status delete_account(Session& session, std::string_view password, std::uint64_t now) const;

    // DesktopService/ReportCrash with a crash report's upload body (its JSON wire form, which
    // the crash centre makes); whether it was accepted.
    Result<bool> report_crash(std::string upload_body, std::optional<std::string_view> bearer) const;

    // --- streams

    // A stream call: POST with "application/connect+json", the bearer and one request
    // envelope. A 2xx reply's body goes to `on_chunk` piece by piece as it arrives and the
    // result holds no error; any other status gives the server's ConnectError (or an empty
    // one with "HTTP <n>"). Transport failures are Network errors.
    struct StreamReply {
        std::uint16_t status = 0;
        std::optional<connect_stream::ConnectError> error;
    };
    Result<StreamReply> open_stream(std::string_view method, std::string_view token, const nlohmann::json& request,
                                    const std::function<Status(std::string_view)>& on_chunk) const;
    // The whole reply's messages (connect_stream::frames of the body).
    Result<std::vector<nlohmann::json>> stream(std::string_view method, std::string_view token,
                                               const nlohmann::json& request) const;
    Result<std::vector<nlohmann::json>> authorized_stream(Session& session, std::uint64_t now,
                                                          std::string_view method,
                                                          const nlohmann::json& request) const;
};

template <class F>
auto AccountClient::with_session(Session& session, std::uint64_t now, F&& attempt) const
    -> std::invoke_result_t<F&, std::string_view> {
    if (due_for_refresh(session.expires_at, now)) {
        auto renewed = renew(session);
        if (!renewed) return Unexpected(std::move(renewed).error());
        session = std::move(*renewed);
    }
    auto first = attempt(std::string_view(session.token));
    if (first || !first.error().is(ErrorKind::Unauthenticated)) return first;
    auto renewed = renew(session);
    if (!renewed) return Unexpected(std::move(renewed).error());
    session = std::move(*renewed);
    return attempt(std::string_view(session.token));
}

// --- methods

inline constexpr std::string_view kRefreshMethod = "ovisto.auth.v1.AuthService/Refresh";
inline constexpr std::string_view kExchangeDesktopCodeMethod = "ovisto.auth.v1.AuthService/ExchangeDesktopCode";
inline constexpr std::string_view kGetDetailsMethod = "ovisto.auth.v1.AuthService/GetDetails";
inline constexpr std::string_view kGetUsageMethod = "ovisto.documents.v1.DocumentsService/GetUsage";
inline constexpr std::string_view kReportCrashMethod = "ovisto.desktop.v1.DesktopService/ReportCrash";
inline constexpr std::string_view kHeartbeatMethod = "ovisto.desktop.v1.DesktopService/Heartbeat";

}  // namespace ovisto
