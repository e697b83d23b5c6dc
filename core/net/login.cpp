/*
 * Carries one browser sign-in from the random secrets to an adopted session. Pkce::generate makes
 * the verifier, challenge and state, login_url puts the challenge, state and listener port into
 * the page address, and LoopbackLogin::wait accepts connections until one brings a callback that
 * parse_callback can judge. That connection stays open inside a PendingCallback while
 * run_browser_sign_in exchanges the code and offers the session to the guard, so the page the
 * browser finally shows matches the real outcome. Descriptors have one owner at a time: moves
 * leave -1 behind and destructors close what is left. Cancelling is noticed by polling the token
 * between short waits.
 */
#include "core/net/login.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>

#include "core/base/limits.hpp"
#include "core/base/utf8.hpp"
#include "core/net/account.hpp"
#include "core/settings/config.hpp"

namespace ovisto {

namespace {

// Three bytes become four characters, and a rest of one or two bytes becomes two or three, with no
// '=' padding. So 32 bytes give 10 * 4 + 3 = 43 characters and 24 bytes give 32. The single byte
// 0xFF gives "_w": its top six bits are 63, and the two left over, shifted up, are 48.
std::string base64url(const unsigned char* data, std::size_t n) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const std::uint32_t v = (std::uint32_t(data[i]) << 16) | (std::uint32_t(data[i + 1]) << 8) | data[i + 2];
        for (int shift : {18, 12, 6, 0}) out += kAlphabet[(v >> shift) & 63];
    }
    if (n - i == 1) {
        const std::uint32_t v = std::uint32_t(data[i]) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
    } else if (n - i == 2) {
        const std::uint32_t v = (std::uint32_t(data[i]) << 16) | (std::uint32_t(data[i + 1]) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
    }
    return out;
}

// Reads errno, so it has to run before any other call that could change it, close included.
CoreError system_error(std::string_view what) {
    return CoreError::network(std::string(what) + ": " + std::strerror(errno));
}

// Takes the descriptor by reference and sets it to -1, so a second call, such as a destructor
// after finish, does nothing.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// One write of the whole answer; a browser that went away is no error of ours.
void respond(int fd, std::string_view status, std::string_view body) {
    std::string out = "HTTP/1.1 ";
    out += status;
    out += "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
    out += std::to_string(body.size());
    out += "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
    out += body;
    // The socket is non-blocking; give a slow reader a moment, never forever.
    const int flags = fcntl(fd, F_GETFL, 0);
    // The send time-out set below only matters on a blocking socket; left non-blocking, a full
    // send buffer would fail at once and cut the page short.
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    timeval tv{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    std::size_t sent = 0;
    while (sent < out.size()) {
        // A send may take only part of the data, hence the offset. MSG_NOSIGNAL turns a write to a
        // closed connection into an error return; without it SIGPIPE would by default end the
        // whole program.
        const ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        // Expiry of the two-second send time-out also lands here as a negative result, and the
        // rest of the page is given up. Only an interrupted call is repeated.
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return;
        }
        sent += static_cast<std::size_t>(n);
    }
}

// The longest single sleep in poll. Setting a token does not wake poll, so this bounds how long a
// cancel goes unnoticed there.
constexpr std::chrono::milliseconds kPollStep{50};

// Head means there is text to parse, perhaps incomplete; Drop means close this connection and go
// on waiting; Cancelled ends the whole sign-in.
enum class Read { Head, Drop, Cancelled };

// Reads a request head within the deadline, watching the token between slices.
Read read_head(int fd, std::string& head, const CancelToken& token) {
    using Clock = std::chrono::steady_clock;
    // One deadline covers the whole head, so a client sending a byte at a time cannot extend it
    // with each piece.
    const auto deadline = Clock::now() + std::chrono::milliseconds(limits::kLoginHeadDeadlineMs);
    char piece[1024];
    for (;;) {
        if (token.is_cancelled()) return Read::Cancelled;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return Read::Drop;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::min(left, kPollStep).count()));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return Read::Drop;
        }
        if (ready == 0) continue;
        const ssize_t n = ::recv(fd, piece, sizeof piece, 0);
        if (n < 0) {
            // Readiness from poll is only a hint: the non-blocking recv may still find nothing,
            // which just leads to another round under the same deadline.
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return Read::Drop;
        }
        if (n == 0) return Read::Head;  // the peer closed: parse what came
        head.append(piece, static_cast<std::size_t>(n));
        // Searches everything gathered so far, not just the new piece, because the blank line may
        // be split between two reads. A head that reaches the size limit is also handed on as it
        // is, which is enough when its first line is complete.
        if (head.find("\r\n\r\n") != std::string::npos || head.size() > limits::kLoginMaxHeadBytes - 1)
            return Read::Head;
    }
}

// Written out rather than using std::isspace, which depends on the locale and is undefined for
// negative char values.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace

// --- pkce

std::string Pkce::challenge_for(std::string_view verifier) {
    // The raw 32 digest bytes are encoded, not their hexadecimal text; S256 defines the challenge
    // that way.
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    return base64url(digest, sizeof digest);
}

Result<Pkce> Pkce::generate() {
    auto verifier = random_token(32);
    if (!verifier) return Unexpected(std::move(verifier).error());
    auto state = random_token(24);
    if (!state) return Unexpected(std::move(state).error());
    Pkce p;
    // Has to come before the next line, which moves the verifier's text away.
    p.challenge = challenge_for(*verifier);
    p.verifier = std::move(*verifier);
    p.state = std::move(*state);
    return p;
}

// --- pages

std::string escape_html(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string CallbackPage::html() const {
    // The title is used twice, so it is escaped once up front. Both texts land only in element
    // content, never inside an attribute.
    const std::string t = escape_html(title);
    const std::string b = escape_html(body);
    return "<!doctype html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<title>" + t + "</title>\n<style>\n"
           "body{margin:0;font-family:-apple-system,\"Segoe UI\",Roboto,sans-serif;background:#f5f6f8;color:#1f2937;"
           "display:flex;align-items:center;justify-content:center;min-height:100vh}\n"
           "main{background:#fff;border:1px solid #e1e5eb;border-radius:12px;padding:32px 40px;max-width:420px;"
           "text-align:center}\n"
           "h1{font-size:20px;margin:0 0 8px 0}\n"
           "p{color:#6b7280;margin:0}\n"
           "</style>\n</head>\n<body>\n<main>\n<h1>" + t + "</h1>\n<p>" + b + "</p>\n</main>\n</body>\n</html>\n";
}

std::string locale_url(std::string_view page, std::string_view locale) {
    std::string out;
    constexpr std::string_view kPlaceholder = "{locale}";
    std::size_t at = 0;
    for (;;) {
        const std::size_t hit = page.find(kPlaceholder, at);
        if (hit == std::string_view::npos) break;
        out.append(page.substr(at, hit - at));
        out.append(locale);
        // Continues behind the placeholder in the template, so inserted text is never searched
        // again. "/{locale}/login" with "de" gives "/de/login"; a template without the placeholder
        // is copied unchanged.
        at = hit + kPlaceholder.size();
    }
    out.append(page.substr(at));
    return out;
}

// Appends its own '?', so the template must not already contain a query or a fragment.
std::string login_url(std::string_view page, std::string_view locale, std::uint16_t port, const Pkce& pkce) {
    return locale_url(page, locale) + "?port=" + std::to_string(port) + "&challenge=" + pkce.challenge +
           "&state=" + pkce.state;
}

// --- callback

std::string percent_decode(std::string_view text) {
    // Returns -1 for anything but a hex digit, which lets the loop below check both digits before
    // using them.
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            bytes += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            // "%2B" gives 2 * 16 + 11 = 43, a literal '+', whereas a bare '+' has become a space
            // above. Skipping two characters keeps the digits from being copied as well.
            bytes += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            bytes += c;
        }
    }
    // UTF-8 is checked only once all bytes are joined, because one character can span several
    // escapes: "%C3%A9" is two bytes but a single é.
    return lossy_utf8(bytes);
}

// The state is checked before anything else is believed, so neither a decline nor a code counts
// without it. A decline is a success holding an empty optional; an empty or absent code is an
// error.
Result<std::optional<std::string>> parse_callback(std::string_view target, std::string_view expected_state) {
    const CoreError malformed = CoreError::service("login callback is malformed");
    const auto q = target.find('?');
    if (q == std::string_view::npos || target.substr(0, q) != "/callback") return Unexpected(malformed);
    std::map<std::string, std::string, std::less<>> params;
    std::string_view query = target.substr(q + 1);
    while (true) {
        // Without a further '&', amp is npos and substr takes the whole rest, so the last pair is
        // handled before the loop ends. Pieces without '=' are ignored, and a repeated name keeps
        // its last value. Splitting comes before decoding, so an escaped '&' or '=' stays part of
        // its value.
        const auto amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        if (auto eq = piece.find('='); eq != std::string_view::npos)
            params[percent_decode(piece.substr(0, eq))] = percent_decode(piece.substr(eq + 1));
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    // The sizes are compared before the bytes because CRYPTO_memcmp reads the full expected length
    // from both sides and would run past a shorter value.
    auto state = params.find("state");
    // Constant time over the expected length, so the comparison tells an attacker nothing.
    const bool same = state != params.end() && state->second.size() == expected_state.size() &&
                      CRYPTO_memcmp(state->second.data(), expected_state.data(), expected_state.size()) == 0;
    if (!same) return Unexpected(CoreError::service("login state does not match"));
    if (auto e = params.find("error"); e != params.end() && e->second == "access_denied")
        return std::optional<std::string>();
    if (auto c = params.find("code"); c != params.end() && !c->second.empty())
        return std::optional<std::string>(c->second);
    return Unexpected(malformed);
}

// A callback dropped without finish, for instance on an early return, still closes its connection,
// only without an answer.
PendingCallback::~PendingCallback() { close_fd(fd_); }

void PendingCallback::finish(const CallbackPage& page) && {
    if (fd_ >= 0) respond(fd_, "200 OK", page.html());
    close_fd(fd_);
}

LoopbackLogin::~LoopbackLogin() { close_fd(fd_); }

Result<LoopbackLogin> LoopbackLogin::bind() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return Unexpected(system_error("cannot open the sign-in listener"));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 asks the system for a free port; which one it chose is known only from getsockname
    // below.
    addr.sin_port = 0;
    // The leading :: is required, since plain bind inside this member would name the member
    // itself.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
        // The error is built before the close, which could overwrite errno.
        CoreError e = system_error("cannot open the sign-in listener");
        ::close(fd);
        return Unexpected(std::move(e));
    }
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        CoreError e = system_error("cannot read the sign-in listener's port");
        ::close(fd);
        return Unexpected(std::move(e));
    }
    return LoopbackLogin(fd, ntohs(addr.sin_port));
}

Result<PendingCallback> LoopbackLogin::wait(std::string_view expected_state, const CallbackPage& failure,
                                            std::chrono::milliseconds timeout, const CancelToken& token) && {
    using Clock = std::chrono::steady_clock;
    // The move leaves -1 in the caller's object, so its destructor later closes nothing, and a
    // listener can be waited on only once.
    LoopbackLogin self(std::move(*this));  // closed on every way out
    const auto start = Clock::now();
    if (token.is_cancelled()) return Unexpected(CoreError::cancelled());
    for (;;) {
        // Measured from the same start in every round, so connections that turn out to be
        // irrelevant do not restart the time-out.
        const auto spent = Clock::now() - start;
        if (spent >= timeout) return Unexpected(CoreError::service("login timed out"));
        // Sleep on the listener itself, so a browser that comes back is served at once and
        // an idle wait costs one wake-up per 50 ms.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(timeout - spent);
        pollfd p{self.fd_, POLLIN, 0};
        const int ready =
            ::poll(&p, 1, static_cast<int>(std::clamp(left, std::chrono::milliseconds(1), kPollStep).count()));
        if (token.is_cancelled()) return Unexpected(CoreError::cancelled());
        if (ready <= 0) continue;
        int conn = ::accept4(self.fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (conn < 0) {
            // The client may vanish between poll and accept. The listener is non-blocking, so
            // accept then reports an error instead of hanging, and the wait goes on.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) continue;
            return Unexpected(system_error("cannot accept the browser's connection"));
        }
        std::string head;
        const Read read = read_head(conn, head, token);
        if (read == Read::Cancelled) {
            ::close(conn);
            return Unexpected(CoreError::cancelled());
        }
        if (read == Read::Head) {
            // The string views below point into this string, so it must live as long as they are
            // used; parse_callback returns its own copy of the code.
            const std::string text = lossy_utf8(head);
            std::string_view line(text);
            line = line.substr(0, line.find('\n'));
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            // Words split at white space.
            std::string_view words[2];
            std::size_t found = 0;
            std::size_t i = 0;
            while (found < 2 && i < line.size()) {
                while (i < line.size() && is_space(line[i])) ++i;
                const std::size_t from = i;
                while (i < line.size() && !is_space(line[i])) ++i;
                if (i > from) words[found++] = line.substr(from, i - from);
            }
            // "GET /callback?code=abc HTTP/1.1" yields "GET" and the target; the protocol version
            // is never looked at. One word alone, or another method, falls through to the close
            // below.
            if (found == 2 && words[0] == "GET") {
                const std::string_view target = words[1];
                if (target.size() >= 9 && target.starts_with("/callback")) {
                    auto code = parse_callback(target, expected_state);
                    // A callback that cannot be accepted ends the wait. The browser gets its
                    // failure page here because the caller receives only the error and no
                    // connection to answer on.
                    if (!code) {
                        respond(conn, "200 OK", failure.html());
                        ::close(conn);
                        return Unexpected(std::move(code).error());
                    }
                    // Ownership of the connection passes to the result, so it must not be closed
                    // here; the browser keeps loading until finish answers it.
                    return PendingCallback(conn, std::move(*code));
                }
                respond(conn, "404 Not Found", "");
            }
        }
        ::close(conn);
        if (token.is_cancelled()) return Unexpected(CoreError::cancelled());
    }
}

// --- the job

Result<Session> exchange(const config::AccountSettings& account, std::string_view code, std::string_view verifier,
                         std::uint16_t port, const CancelToken& token, std::optional<std::string> ca_file) {
    auto client = AccountClient::create(account, std::move(ca_file));
    if (!client) return Unexpected(std::move(client).error());
    // Set before the call so that a cancel can also reach the exchange request, not just the wait
    // for the browser.
    client->cancel = token;
    nlohmann::ordered_json body;
    body["code"] = std::string(code);
    body["codeVerifier"] = std::string(verifier);
    // The same port that went into the login page's address, sent along with the code and the
    // verifier.
    body["redirectPort"] = port;
    auto reply = client->call<ExchangeResponse>(kExchangeDesktopCodeMethod, body.dump(), std::nullopt);
    if (!reply) return Unexpected(std::move(reply).error());
    return Session::from_auth(std::move(reply->data));
}

// Once wait has returned a callback, every return below first calls finish, so the browser always
// gets a page. Errors from wait itself need none here.
Result<LoginOutcome> run_browser_sign_in(BrowserSignIn job, const CancelToken& token) {
    if (!job.listener || !job.account || !job.guard) return Unexpected(CoreError::config("sign-in is not set up"));
    const std::uint16_t port = job.listener->port();
    auto pending = std::move(*job.listener).wait(job.pkce.state, job.failure, job.wait_limit, token);
    job.listener.reset();
    if (!pending) return Unexpected(std::move(pending).error());
    // Declining is an outcome, not an error, though the browser sees the same page as for a
    // failure.
    if (!pending->code) {
        std::move(*pending).finish(job.failure);
        return LoginOutcome{LoginOutcome::Denied{}};
    }
    auto session = exchange(*job.account, *pending->code, job.pkce.verifier, port, token, job.ca_file);
    if (!session) {
        std::move(*pending).finish(job.failure);
        return Unexpected(std::move(session).error());
    }
    // Stored only while the user still wants it: not after a cancel, not after a sign-out.
    auto generation = job.guard->adopt_sign_in(*session, job.generation, token);
    // A refusal drops a session the service has already granted, and the browser is shown the
    // failure page, so the success page appears only when the guard has taken the session.
    if (!generation) {
        std::move(*pending).finish(job.failure);
        return Unexpected(std::move(generation).error());
    }
    std::move(*pending).finish(job.success);
    // The session is moved out only now, because adopt_sign_in above still needed it whole.
    return LoginOutcome{LoginOutcome::SignedIn{std::move(*session), *generation}};
}

}  // namespace ovisto
