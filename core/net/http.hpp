// core/net: HTTP clients and the client of the vendor's desktop service.
// The program's HTTP clients: every service gets its client from one of the constructors
// here, so all send the same user agent and differ only in redirects and time-outs.
// Transfers run on libcurl (kept out of this header). `send` and `stream` block the calling
// thread, which is the job's own thread for background work; `start` hands a request to the
// client's transfer loop and returns at once, so one thread can keep many requests in flight.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/jobs/jobs.hpp"
#include "core/base/limits.hpp"

namespace ovisto::http {

// "Ovisto-Desktop/<version>".
std::string_view user_agent();

inline constexpr std::uint32_t kDefaultMaxRedirects = 10;

// How many redirects a client follows; 0 returns every 3xx answer to the caller unchanged.
struct RedirectPolicy {
    std::uint32_t max_redirects = kDefaultMaxRedirects;

    static RedirectPolicy limited(std::uint32_t n = kDefaultMaxRedirects) { return {n}; }
    static RedirectPolicy none() { return {0}; }
};

// Unset time-outs do not apply. `read` is the longest stretch without any byte moving, so a
// download may take any total time as long as data keeps arriving.
struct Timeouts {
    std::optional<std::chrono::milliseconds> total;
    std::optional<std::chrono::milliseconds> connect;
    std::optional<std::chrono::milliseconds> read;
};

struct ClientOptions {
    Timeouts timeouts;
    RedirectPolicy redirects;
    // A PEM file of certificates trusted in place of the system's (a private CA); none: the
    // system's store.
    std::optional<std::string> ca_file;
};

struct Header {
    std::string name;
    std::string value;
    bool operator==(const Header&) const = default;
};
using Headers = std::vector<Header>;

// First header of that name, compared without regard to ASCII case.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name);

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::string body;
    // The most body bytes accepted, counted by us as they arrive (headers' sizes are not
    // trusted); going past it fails the request.
    std::uint64_t max_body_bytes = limits::kHttpMaxBodyBytes;
    // Checked as the transfer runs; a set token ends it with CoreError::Cancelled.
    std::optional<CancelToken> token;

    static Request get(std::string url) {
        return Request{"GET", std::move(url), {}, {}, limits::kHttpMaxBodyBytes, {}};
    }
    static Request post(std::string url, std::string body, std::string content_type);
};

// Status line and headers of the final response (after followed redirects).
struct ResponseHead {
    std::uint16_t status = 0;
    Headers headers;
    std::string url;  // the URL that answered

    std::optional<std::string_view> header(std::string_view name) const { return find_header(headers, name); }
    bool success() const { return status >= 200 && status < 300; }
};

struct Response : ResponseHead {
    std::string body;
};

// Callbacks of a streamed response. on_head runs once, before the first body byte (or at
// the end when there is none); an error from either stops the transfer and is returned.
struct StreamHandlers {
    std::function<Status(const ResponseHead&)> on_head;
    std::function<Status(std::string_view piece)> on_data;
};

// A built client: cheap to copy, shared by all requests of a service and safe to use from
// several threads at once (connections are pooled between its requests).
class Client {
public:
    // The whole body in memory. Status codes are not errors here; transport failures,
    // time-outs and an over-long body are Network errors.
    Result<Response> send(const Request& request) const;
    // The body through callbacks, for downloads and streamed replies.
    Result<ResponseHead> stream(const Request& request, const StreamHandlers& handlers) const;

    // What `send` would return, delivered once to a callback.
    using Completion = std::function<void(Result<Response>)>;
    // Starts the request on the client's transfer loop and returns at once; `done` runs exactly
    // once, on the loop's thread (or on this one when the request is refused before it is
    // sent), and must not block. All requests started on one client share one connection
    // cache, so a connection that finished a request carries the next one. The loop waits
    // on its sockets, curl's timers and the read time-outs, at no fixed pace: a set token
    // ends the transfer once the loop is woken (wake), or at the transfer's next event.
    void start(Request request, Completion done) const;
    // Has the transfer loop look at its requests' tokens now: called after setting a token,
    // so the transfer ends at once.
    void wake() const;
    // How often `send` and `stream`, which block their thread, look at the token.
    static constexpr std::chrono::milliseconds kCancelCheck{50};

    const ClientOptions& options() const;

    struct Impl;

private:
    friend Result<Client> build(const ClientOptions& options);
    explicit Client(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<Impl> impl_;
};

// Follows at most 10 redirects; the total time-out per request, or none.
Result<Client> client(std::optional<std::chrono::milliseconds> total = std::nullopt);
// Follows no redirect: a 3xx answer comes back with its Location header.
Result<Client> probe_client(std::optional<std::chrono::milliseconds> total = std::nullopt);
// For long transfers: connection and read time-outs, no total time-out.
Result<Client> transfer_client(std::chrono::milliseconds connect, std::chrono::milliseconds read);
Result<Client> build(std::optional<std::chrono::milliseconds> total, RedirectPolicy redirects);
Result<Client> build(const ClientOptions& options);

// A Network error with the given description of a transport failure.
CoreError network_error(std::string_view description);

// The catalogue keys of what happened to a request that reached a service, or never left:
// a Network error without one is a connection that could not be made.
inline constexpr std::string_view kKeyNoAnswer = "net.no_answer";
inline constexpr std::string_view kKeyServiceError = "net.service_error";
inline constexpr std::string_view kKeyDamaged = "net.damaged";
inline constexpr std::string_view kKeyAddressRefused = "net.address_refused";
inline constexpr std::string_view kKeyInsecure = "net.insecure";
inline constexpr std::string_view kKeyBadReply = "net.bad_reply";
inline constexpr std::string_view kKeyTooLarge = "net.too_large";

// The key above for a libcurl result code; empty for a failed connection (and for success).
std::string_view failure_key(int curl_code);
// A Network error for a service that answered `status`: "<what> (HTTP 503): <body's start>",
// keyed as an error answer.
CoreError status_error(std::string_view what, std::uint16_t status, std::string_view body);

// Accepts only http and https URLs with a host; the one check every outside URL passes
// before it is fetched or opened.
Status check_url(std::string_view url);

// The schemes a redirect of a request to `url` may go to: https only once it started on https.
const char* redirect_protocols(std::string_view url);
// The URL without user information, query or fragment, for messages: those parts may hold
// credentials.
std::string redact_url(std::string_view url);

// `location` (absolute or relative, as a Location header gives it) resolved against `base`;
// a Network error with the parser's message when either cannot be read.
Result<std::string> resolve_url(std::string_view base, std::string_view location);

// An http or https URL whose host is 127.0.0.1, localhost or [::1]: the only place where
// plain http is acceptable for files the program installs.
bool is_loopback_url(std::string_view url);

}  // namespace ovisto::http
