// The client of the vendor's RPC services (Connect protocol, JSON bodies over HTTPS):
// random tokens, the mapping of error replies, the unary exchange and the reply records
// of the desktop service that the program reads.
//
// Index
//   --- tokens            random_token
//   --- replies           parse_json_strict, ErrorBody, rpc_error
//   --- records           Accepted, HeartbeatReply
//   --- client            AccountClient
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/base/error.hpp"
#include "core/net/http.hpp"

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

// A plain value; copies share the HTTP client. Build one per job.
class AccountClient {
public:
    std::string base_url;  // api_base_url without trailing slashes
    http::Client http;

    // `new` is a keyword. Fails only when the HTTP client cannot be built.
    static Result<AccountClient> create(const config::AccountSettings& settings);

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

    // DesktopService/ReportCrash with a crash report's upload body (its JSON wire form, which
    // the crash centre makes); whether it was accepted.
    Result<bool> report_crash(std::string upload_body, std::optional<std::string_view> bearer) const;
};

inline constexpr std::string_view kReportCrashMethod = "ovisto.desktop.v1.DesktopService/ReportCrash";
inline constexpr std::string_view kHeartbeatMethod = "ovisto.desktop.v1.DesktopService/Heartbeat";

}  // namespace ovisto
