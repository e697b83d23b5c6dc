// The signed-in state of the vendor account and its one owner.
//
// A Session is a plain value: the tokens, the user fields the desktop shows and the expiry of
// the access token. It is stored as one compact JSON object in the secret store under
// "account". The SessionGuard holds the current session in memory and in the store under
// one lock and numbers each signed-in period (the generation): jobs write into it only for
// the generation they started in, so nothing a job does after a sign-out can bring the
// session back, and refreshes of a rotating refresh token are made one at a time.
//
// Index
//   --- session     Session, token_expiry
//   --- guard       SessionGuard
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/instance/secrets.hpp"
#include "core/jobs/jobs.hpp"
#include "core/net/records.hpp"

namespace ovisto {

// --- session

inline constexpr std::string_view kSessionEntry = "account";

struct Session {
    std::string token;          // the access token (a JWT), the bearer of authorized calls
    std::string refresh_token;
    std::int64_t user_id = 0;
    std::string name;
    std::string surname;
    std::string email;
    std::string role;
    std::string phone;
    std::optional<std::uint64_t> expires_at;  // seconds since the epoch, from the token's "exp"

    bool operator==(const Session&) const = default;

    // None when there is no entry; a damaged entry is a Config error (and stays stored).
    static Result<std::optional<Session>> load(const SecretStore& store);
    Status save(SecretStore& store) const;
    static Status forget(SecretStore& store);

    // The stored form: the nine keys in order, compact.
    std::string to_json() const;
    // Keys may be missing; unknown keys are skipped; a repeated key or a wrong type is a
    // Config error (null only for "expires_at").
    static Result<Session> from_json(std::string_view text);

    static Session from_auth(AuthData auth);
    // The session after a refresh reply; `*this` is not changed.
    Session refreshed(RefreshResponse reply) const;
    // "name surname" trimmed, else the e-mail.
    std::string display_name() const;
};

// The "exp" claim of the token's payload; none for anything that does not read. The
// signature is not checked.
std::optional<std::uint64_t> token_expiry(std::string_view token);

// Whether an access token expiring at `expires_at` is due for renewal at `now`: no expiry,
// or at most an hour ahead (the sum saturates).
bool due_for_refresh(const std::optional<std::uint64_t>& expires_at, std::uint64_t now);

// --- guard

// Shared between the UI thread and the jobs of the account. The store writes happen under
// the state lock, so memory and store never disagree about the current generation.
class SessionGuard {
public:
    explicit SessionGuard(std::shared_ptr<SecretStore> store) : store_(std::move(store)) {}

    struct Snapshot {
        std::optional<Session> session;
        std::uint64_t generation = 0;
    };
    Snapshot current() const;
    std::uint64_t generation() const;
    const std::shared_ptr<SecretStore>& store() const { return store_; }

    // A session read from the store at start-up, taken only while the generation is still
    // `generation` and nothing has been adopted since. Nothing is written.
    bool adopt_loaded(Session session, std::uint64_t generation);
    // A new sign-in started in `generation`: refused (Cancelled) once `token` is cancelled
    // or the generation moved on; else commits the token, saves the session, starts a new
    // generation and makes it current. Returns the new generation.
    Result<std::uint64_t> adopt_sign_in(const Session& session, std::uint64_t generation, const CancelToken& token);
    // A session that another part of the program already stored (the e-mail dialog): memory
    // only, in a new generation.
    std::uint64_t adopt_stored(Session session);

    // Ends the signed-in period: a new generation, no session, the entry forgotten.
    Status sign_out();
    // sign_out only while `generation` is current; false (and nothing done) otherwise.
    bool sign_out_if(std::uint64_t generation, Status* forgot = nullptr);

    // Renews `mine` (a copy taken in `generation`) through `refresh`, one caller at a time:
    // when the guard's session no longer holds mine's tokens, another job renewed it already
    // and that newer session is the answer, without a call. A renewed session is stored at
    // once. A refresh refused as unauthenticated ends the session (see take_ended). A
    // generation that moved on (signed out) is Cancelled.
    using RefreshFn = std::function<Result<Session>(const Session&)>;
    Result<Session> renew(std::uint64_t generation, const Session& mine, const RefreshFn& refresh);

    // The bearer for a request about to leave, read on the job's own thread: once any
    // renewal under way has ended (a request that leaves meanwhile carries the token being
    // replaced), and renewed through `refresh` first when it has expired by `now` (Unix
    // seconds). None when nobody is signed in, or once the renewal ended the session. A
    // renewal that failed otherwise is its error.
    Result<std::optional<std::string>> bearer(std::uint64_t now, const RefreshFn& refresh);

    // True once after a renewal ended the session because the server refused the refresh.
    bool take_ended();

private:
    std::shared_ptr<SecretStore> store_;
    mutable std::mutex state_mutex_;
    std::mutex refresh_mutex_;  // taken before state_mutex_, never the other way round
    std::optional<Session> session_;
    std::uint64_t generation_ = 1;
    bool ended_ = false;
};

// A job's way to its bearer at the moment it sends (SessionGuard::bearer behind it); none
// given: requests go without one.
using BearerSource = std::function<Result<std::optional<std::string>>()>;

// What a job knows of the guard: where to renew, and for which signed-in period.
struct SessionLease {
    std::shared_ptr<SessionGuard> guard;
    std::uint64_t generation = 0;
};

}  // namespace ovisto
