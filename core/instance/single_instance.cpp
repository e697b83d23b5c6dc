/*
 * Makes one process per data directory the primary and lets later launches pass it their file
 * paths over a loopback connection. claim() decides the role by a non-blocking flock: the winner
 * opens a listener, publishes port and token, and returns both descriptors in an Instance, which
 * serve() then moves into a detached thread. The loser loops over try_forward(), which sends a
 * JSON request and waits for the answer that receive() writes on the other side. Both ends must
 * agree on that request: an object with "token" and "paths", ended by closing the sending
 * direction.
 */
#include "core/instance/single_instance.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/net/account.hpp"
#include "core/base/atomic_write.hpp"
#include "core/base/limits.hpp"
#include "core/crash/crash.hpp"
#include "core/base/utf8.hpp"

namespace ovisto {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kIoTimeout = std::chrono::seconds(2);
constexpr auto kRetryPause = std::chrono::milliseconds(50);
constexpr std::string_view kNotAccepted = "the running instance did not accept the request";

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

// Leaves -1 behind, so closing the same member again does nothing and cannot hit a descriptor
// number the system has since reused.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

Status set_io_timeouts(int fd) {
    timeval tv{};
    // Only whole seconds are carried over: 2 s becomes tv_sec 2, tv_usec 0. A kIoTimeout under one
    // second would become zero, which these socket options take as no time-out at all.
    tv.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(kIoTimeout).count();
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0)
        return Unexpected(CoreError::io("socket", last_error()));
    return {};
}

// Writes everything; a peer that has gone is an error of this call, never a SIGPIPE.
bool send_all(int fd, std::string_view data) {
    // send may take only part of the data, so the sent front is cut off and the rest goes round
    // again. An expired send time-out also comes back as n < 0 and ends the call as a failure.
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

struct Endpoint {
    std::uint16_t port = 0;
    std::string token;
};

std::optional<Endpoint> parse_endpoint(std::string_view text) {
    auto doc = parse_json_strict(text);
    if (!doc || !doc->is_object()) return std::nullopt;
    auto port = doc->find("port");
    auto token = doc->find("token");
    if (port == doc->end() || token == doc->end()) return std::nullopt;
    if (!port->is_number_integer() || !token->is_string()) return std::nullopt;
    // The JSON parser keeps negative numbers as signed and the others as unsigned, so each form is
    // range-checked in its own type. The check must precede the 16-bit cast: 70000 is refused
    // here, where the bare cast would make it port 4464.
    if (port->is_number_unsigned()) {
        if (port->get<std::uint64_t>() > 65535) return std::nullopt;
    } else if (port->get<std::int64_t>() < 0 || port->get<std::int64_t>() > 65535) {
        return std::nullopt;
    }
    return Endpoint{static_cast<std::uint16_t>(port->get<std::uint64_t>()), token->get<std::string>()};
}

// Writes "instance.endpoint" through an owner-only temporary file renamed over it. Not synced:
// the file only means something while this process runs, a reader sees the whole text or the
// old one either way, and one left unreadable by a power loss names no instance (the next
// start writes its own); a sync here cost every start a disk flush before its window.
Status write_endpoint(const fs::path& dir, std::uint16_t port, const std::string& token) {
    const std::string text =
        "{\"port\":" + std::to_string(port) + ",\"token\":" + nlohmann::json(token).dump() + "}";
    // The temporary file sits beside its target because rename cannot cross file systems. mkostemp
    // fills in the X's in place, so templ holds the real name only after the call.
    std::string templ = (dir / ".tmpXXXXXX").string();
    const int fd = ::mkostemp(templ.data(), O_CLOEXEC);
    if (fd < 0) return Unexpected(CoreError::io_errno(dir));
    const fs::path tmp = templ;
    auto fail = [&](const fs::path& at) {
        // The error is built before the clean-up, since close and unlink can overwrite errno.
        CoreError e = CoreError::io_errno(at);
        ::close(fd);
        ::unlink(tmp.c_str());
        return Unexpected(std::move(e));
    };
    std::string_view rest = text;
    while (!rest.empty()) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(tmp);
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // Sets the mode exactly, whatever the umask, before the published name points to this file.
    if (::fchmod(fd, 0600) != 0) return fail(tmp);
    const fs::path target = dir / "instance.endpoint";
    if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(target);
    ::close(fd);
    return {};
}

// One hand-off attempt of a second launch; true when the primary answered "ok".
bool try_forward(const fs::path& dir, const std::vector<fs::path>& paths) {
    auto text = read_file(dir / "instance.endpoint", limits::kInstanceEndpointMaxBytes);
    if (!text) return false;
    auto endpoint = parse_endpoint(*text);
    if (!endpoint) return false;

    nlohmann::ordered_json message;
    message["token"] = endpoint->token;
    message["paths"] = nlohmann::ordered_json::array();
    for (const fs::path& p : paths) {
        // dump() throws on text that is not valid UTF-8, so one such path ends the attempt before
        // the message is serialised.
        if (!is_valid_utf8(p.native())) return false;
        message["paths"].push_back(p.native());
    }
    const std::string body = message.dump();

    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(endpoint->port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = false;
    do {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
            if (errno != EINPROGRESS) break;
            // POLLOUT reports that the connect has finished, not that it worked; SO_ERROR below
            // tells which. A time-out (0) and a failed poll (-1) both end the attempt.
            pollfd pfd{fd, POLLOUT, 0};
            const int ms =
                static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(kIoTimeout).count());
            if (::poll(&pfd, 1, ms) != 1) break;
            int err = 0;
            socklen_t len = sizeof err;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) break;
        }
        // Back to blocking mode, since the send and receive time-outs set next matter only to
        // calls that block.
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) break;
        if (!set_io_timeouts(fd)) break;
        if (!send_all(fd, body)) break;
        // receive() reads until the end of the stream, so without this half-close it would wait
        // out its deadline and never answer. The receiving direction stays open for the "ok".
        if (::shutdown(fd, SHUT_WR) != 0) break;
        char answer[2];
        std::size_t got = 0;
        // The two bytes may arrive separately. The break in here leaves only this loop; an early
        // close or a time-out then leaves got below 2, and the attempt counts as failed.
        while (got < sizeof answer) {
            ssize_t n = ::recv(fd, answer + got, sizeof answer - got, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        ok = got == 2 && answer[0] == 'o' && answer[1] == 'k';
    } while (false);
    ::close(fd);
    return ok;
}

}  // namespace

// --- instance

Instance::Instance(Instance&& other) noexcept
    : token_(std::move(other.token_)), lock_fd_(other.lock_fd_), listener_fd_(other.listener_fd_) {
    // The source must give up the descriptors, or its destructor would close them under the new
    // owner.
    other.lock_fd_ = -1;
    other.listener_fd_ = -1;
}

Instance& Instance::operator=(Instance&& other) noexcept {
    if (this != &other) {
        close_fd(lock_fd_);
        close_fd(listener_fd_);
        token_ = std::move(other.token_);
        lock_fd_ = std::exchange(other.lock_fd_, -1);
        listener_fd_ = std::exchange(other.listener_fd_, -1);
    }
    return *this;
}

Instance::~Instance() {
    // The listener goes before the lock, so a process that wins the freed lock finds this listener
    // already closed.
    close_fd(listener_fd_);
    close_fd(lock_fd_);
}

std::uint16_t Instance::port() const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(listener_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    return ntohs(addr.sin_port);
}

Status Instance::serve(Instance instance, Callback callback) {
    try {
        // The closure owns the instance and the loop has no exit, so in normal running the lock
        // and listener stay held until the process ends. If no thread can be started, the closure
        // is destroyed, which closes both, and the caller gets the error.
        std::thread([instance = std::move(instance), callback = std::move(callback)]() {
            // Linux allows 15 characters in a thread name, which this one uses in full; a longer
            // name would be refused.
            pthread_setname_np(pthread_self(), "single-instance");
            for (;;) {
                int conn = ::accept4(instance.listener_fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (conn < 0) {
                    // A failed accept is skipped; a pause keeps a persistent failure from spinning.
                    if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    continue;
                }
                auto paths = receive(conn, instance.token_);
                ::close(conn);
                if (!paths) continue;
                try {
                    // Runs after the "ok" went out and the connection was closed, so the sender
                    // does not wait for it, but the next connection does.
                    callback(std::move(*paths));
                } catch (const std::exception& e) {
                    // A fault of the receiver must not end the service.
                    report_panic(e.what(), {});
                } catch (...) {
                    report_panic({}, {});
                }
            }
        }).detach();
    } catch (const std::system_error& e) {
        return Unexpected(CoreError::service(e.what()));
    }
    return {};
}

std::expected<std::vector<fs::path>, std::error_code> receive(int connection, const std::string& token) {
    if (!set_io_timeouts(connection)) return std::unexpected(last_error());
    // The whole request must arrive within the time-out: a peer that trickles bytes cannot
    // hold the one server thread longer than that.
    const auto deadline = Clock::now() + kIoTimeout;
    std::string request;
    char buf[16384];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Less than a millisecond left rounds down to 0 and counts as expired. A negative value
        // must not reach poll, which would take it as no time limit.
        if (left <= 0) return std::unexpected(std::make_error_code(std::errc::timed_out));
        pollfd pfd{connection, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, static_cast<int>(left));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if (ready == 0) return std::unexpected(std::make_error_code(std::errc::timed_out));
        ssize_t n = ::recv(connection, buf, sizeof buf, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if (n == 0) break;
        request.append(buf, static_cast<std::size_t>(n));
        // Checked after the append, so the text can pass the limit by at most one 16384-byte read
        // before it is refused.
        if (request.size() > kHandOffMaxRequestBytes)
            return std::unexpected(std::make_error_code(std::errc::message_size));
    }

    auto doc = parse_json_strict(request);
    const auto bad = std::make_error_code(std::errc::invalid_argument);
    if (!doc || !doc->is_object()) return std::unexpected(bad);
    auto got_token = doc->find("token");
    auto got_paths = doc->find("paths");
    if (got_token == doc->end() || got_paths == doc->end() || !got_token->is_string() ||
        !got_paths->is_array())
        return std::unexpected(bad);
    std::vector<fs::path> paths;
    for (const auto& p : *got_paths) {
        if (!p.is_string()) return std::unexpected(bad);
        paths.emplace_back(p.get<std::string>());
    }
    const std::string& sent = got_token->get_ref<const std::string&>();
    // CRYPTO_memcmp reads token.size() bytes from both sides, so the lengths must be found equal
    // first.
    if (sent.size() != token.size() || CRYPTO_memcmp(sent.data(), token.data(), token.size()) != 0)
        return std::unexpected(std::make_error_code(std::errc::permission_denied));
    if (!send_all(connection, "ok")) return std::unexpected(last_error());
    return accepted_paths(paths);
}

std::vector<fs::path> accepted_paths(const std::vector<fs::path>& paths) {
    std::vector<fs::path> out;
    for (const fs::path& p : paths) {
        // The cap counts kept paths, not skipped ones: with a cap of 2, "a", "/b", "/c", "/d"
        // would give "/b" and "/c".
        if (out.size() >= kHandOffMaxPaths) break;
        if (p.is_absolute()) out.push_back(p);
    }
    return out;
}

// --- claim

Result<Claim> SingleInstance::claim(const std::vector<fs::path>& paths) const {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return Unexpected(CoreError::io(dir, ec));
    const fs::path lock_path = dir / "instance.lock";
    // Close-on-exec (open_regular adds it): a program we start (an office suite, the browser)
    // must not inherit the lock and keep it after we are gone. A FIFO in its place would hold
    // the start in open().
    int lock_fd = open_regular(lock_path, O_WRONLY | O_CREAT);
    if (lock_fd < 0) return Unexpected(CoreError::io_errno(lock_path));

    // The system drops the lock when its holder's descriptor closes, even after a crash, so a
    // leftover lock file blocks nobody; EWOULDBLOCK means that someone holds it now.
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) {
            CoreError e = CoreError::io_errno(lock_path);
            ::close(lock_fd);
            return Unexpected(std::move(e));
        }
        const auto start = Clock::now();
        for (;;) {
            // The primary takes the lock before it writes the endpoint file, so early tries may
            // find no file or that of an earlier run; each try therefore reads it afresh. Time is
            // checked only between tries: with a wait of 3000 ms, a try begun at 2990 ms still
            // runs to its end.
            if (try_forward(dir, paths)) {
                ::close(lock_fd);
                return Claim{Claim::Kind::Forwarded, std::nullopt};
            }
            if (Clock::now() - start >= wait) break;
            std::this_thread::sleep_for(kRetryPause);
        }
        ::close(lock_fd);
        return Unexpected(CoreError::service(std::string(kNotAccepted)));
    }

    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto fail_service = [&]() {
        CoreError e = CoreError::service(std::strerror(errno));
        if (listener >= 0) ::close(listener);
        ::close(lock_fd);
        return Unexpected(std::move(e));
    };
    if (listener < 0) return fail_service();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Port 0 lets the system pick a free port; getsockname below reads back which one.
    addr.sin_port = 0;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return fail_service();
    if (::listen(listener, 16) != 0) return fail_service();
    socklen_t len = sizeof addr;
    if (::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return fail_service();
    const std::uint16_t port = ntohs(addr.sin_port);

    auto token = random_token(32);
    if (!token) {
        ::close(listener);
        ::close(lock_fd);
        return Unexpected(std::move(token).error());
    }
    // Published only once the socket is listening, so a launch that reads the new file can connect
    // at once and queue until serve() accepts it.
    if (auto written = write_endpoint(dir, port, *token); !written) {
        ::close(listener);
        ::close(lock_fd);
        return Unexpected(std::move(written).error());
    }
    return Claim{Claim::Kind::Primary, Instance(std::move(*token), lock_fd, listener)};
}

}  // namespace ovisto
