// core/instance: one running instance per user, and the secret store.
// One running instance per user: the first process holds a lock on "instance.lock" and
// listens on a loopback port published with a random token in "instance.endpoint"; a later
// launch hands its file paths to it there and ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/limits.hpp"

namespace ovisto {

using limits::kHandOffMaxPaths;
using limits::kHandOffMaxRequestBytes;

// The running instance: the lock, the listening socket and this run's token. Move-only;
// destroying it closes both, which releases the lock.
class Instance {
public:
    Instance(std::string token, int lock_fd, int listener_fd)
        : token_(std::move(token)), lock_fd_(lock_fd), listener_fd_(listener_fd) {}
    Instance(Instance&& other) noexcept;
    Instance& operator=(Instance&& other) noexcept;
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
    ~Instance();

    using Callback = std::function<void(std::vector<std::filesystem::path>)>;

    // Starts the thread "single-instance" that serves hand-offs, one connection at a time,
    // for the rest of the process, calling `callback` (on that thread) with the accepted
    // paths of each request.
    static Status serve(Instance instance, Callback callback);

    const std::string& token() const { return token_; }
    std::uint16_t port() const;

private:
    std::string token_;
    int lock_fd_ = -1;
    int listener_fd_ = -1;
};

struct Claim {
    enum class Kind : std::uint8_t { Primary, Forwarded };
    Kind kind = Kind::Forwarded;
    std::optional<Instance> instance;  // Primary

    bool primary() const { return kind == Kind::Primary; }
};

struct SingleInstance {
    std::filesystem::path dir;             // the data directory
    std::chrono::milliseconds wait{3000};  // how long a second launch keeps trying

    // Primary with the instance, or Forwarded once the running instance answered "ok".
    // A second launch that gets no "ok" within `wait` fails with Service "the running
    // instance did not accept the request".
    Result<Claim> claim(const std::vector<std::filesystem::path>& paths) const;
};

// Reads one request from an accepted connection (2 s to arrive whole, at most
// kHandOffMaxRequestBytes), checks the token in constant time, answers "ok" and gives the
// accepted paths. Nothing is answered on any failure.
std::expected<std::vector<std::filesystem::path>, std::error_code> receive(int connection,
                                                                           const std::string& token);

// The absolute paths, in order, at most kHandOffMaxPaths of them.
std::vector<std::filesystem::path> accepted_paths(const std::vector<std::filesystem::path>& paths);

}  // namespace ovisto
