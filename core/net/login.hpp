// Sign-in through the system browser as native apps do it (authorization code with PKCE,
// S256): the login page gets the port of a one-shot listener on 127.0.0.1, the challenge and
// a random state; the browser comes back to http://127.0.0.1:<port>/callback with the code,
// which is exchanged for a session.
//
// Index
//   --- pkce        Pkce
//   --- pages       CallbackPage, escape_html, login_url, locale_url
//   --- callback    percent_decode, parse_callback, PendingCallback, LoopbackLogin
//   --- the job     LoginOutcome, BrowserSignIn, exchange
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/base/error.hpp"
#include "core/jobs/jobs.hpp"
#include "core/net/session.hpp"

namespace ovisto::config {
struct AccountSettings;
}

namespace ovisto {

// --- pkce

struct Pkce {
    std::string verifier;   // 32 random bytes, base64url: 43 characters
    std::string challenge;  // base64url of SHA-256 of the verifier: 43 characters
    std::string state;      // 24 random bytes: 32 characters

    static Result<Pkce> generate();
    static std::string challenge_for(std::string_view verifier);
};

// --- pages

// What the browser shows at the end; plain texts, escaped when the page is built.
struct CallbackPage {
    std::string title;
    std::string body;
    std::string html() const;
};

// & < > and the double quote; the apostrophe stays.
std::string escape_html(std::string_view text);

// Every "{locale}" of the template replaced by the locale code.
std::string locale_url(std::string_view page, std::string_view locale);
// locale_url, then "?port=…&challenge=…&state=…" (base64url needs no escaping).
std::string login_url(std::string_view page, std::string_view locale, std::uint16_t port, const Pkce& pkce);

// --- callback

// The query form: '+' is a space, %XX a byte; a broken escape stays as it is. Invalid UTF-8
// becomes U+FFFD.
std::string percent_decode(std::string_view text);

// The code of a "/callback?…" target, or none when the user declined (error=access_denied).
// Service errors: "login callback is malformed", "login state does not match". The state is
// compared in constant time.
Result<std::optional<std::string>> parse_callback(std::string_view target, std::string_view expected_state);

// The browser's connection, still owed its answer.
class PendingCallback {
public:
    PendingCallback(int fd, std::optional<std::string> code) : fd_(fd), code(std::move(code)) {}
    PendingCallback(PendingCallback&& other) noexcept : fd_(std::exchange(other.fd_, -1)), code(std::move(other.code)) {}
    PendingCallback& operator=(PendingCallback&&) = delete;
    PendingCallback(const PendingCallback&) = delete;
    ~PendingCallback();

private:
    int fd_ = -1;

public:
    std::optional<std::string> code;  // none: declined

    // Answers "200 OK" with the page and closes the connection; write failures are ignored.
    void finish(const CallbackPage& page) &&;
};

// The listener: IPv4, 127.0.0.1 only, a port the system picks.
class LoopbackLogin {
public:
    static Result<LoopbackLogin> bind();
    LoopbackLogin(LoopbackLogin&& other) noexcept : fd_(std::exchange(other.fd_, -1)), port_(other.port_) {}
    LoopbackLogin& operator=(LoopbackLogin&&) = delete;
    LoopbackLogin(const LoopbackLogin&) = delete;
    ~LoopbackLogin();

    std::uint16_t port() const { return port_; }

    // Waits for the callback; the listener is closed on every way out. Other GET targets get
    // "404 Not Found" and the wait goes on; a connection that is not a GET, or whose head does
    // not arrive within limits::kLoginHeadDeadlineMs, is closed unanswered. The token is read
    // every 50 ms, also while a head is being read.
    Result<PendingCallback> wait(std::string_view expected_state, const CallbackPage& failure,
                                 std::chrono::milliseconds timeout, const CancelToken& token) &&;

private:
    LoopbackLogin(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// --- the job

// How a browser sign-in ended when it did not fail.
struct LoginOutcome {
    struct SignedIn {
        Session session;
        std::uint64_t generation = 0;  // the guard's generation the session started
    };
    struct Denied {};
    std::variant<SignedIn, Denied> value;
};

// Everything one sign-in job needs; made on the UI thread, moved into the job.
struct BrowserSignIn {
    std::shared_ptr<LoopbackLogin> listener;
    Pkce pkce;
    CallbackPage success;
    CallbackPage failure;
    std::shared_ptr<const config::AccountSettings> account;
    std::chrono::milliseconds wait_limit{0};
    std::shared_ptr<SessionGuard> guard;
    std::uint64_t generation = 0;  // the guard's generation when the sign-in started
    std::optional<std::string> ca_file;
};

// ExchangeDesktopCode: {code, codeVerifier, redirectPort} to a session (not yet stored).
Result<Session> exchange(const config::AccountSettings& account, std::string_view code, std::string_view verifier,
                         std::uint16_t port, const CancelToken& token, std::optional<std::string> ca_file = {});

// The whole sign-in: wait, exchange, adopt into the guard (refused once the token is
// cancelled or the user signed out meanwhile), answer the browser.
Result<LoginOutcome> run_browser_sign_in(BrowserSignIn job, const CancelToken& token);

}  // namespace ovisto
