// The account centre: the desktop's view of who is signed in. It loads the stored session
// at start-up, runs the browser sign-in, keeps the profile and the avatar fresh, signs out,
// and lends the session to the authorized jobs of other features.
//
// The session itself lives in a SessionGuard shared with the jobs: they write renewed tokens
// into it at once, under its lock and only for the signed-in period they started in; the
// centre reads it every frame. Everything here runs on the UI thread and returns at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "app/state/i18n.hpp"
#include "app/ui/textures.hpp"
#include "core/instance/secrets.hpp"
#include "core/jobs/jobs.hpp"
#include "core/net/account.hpp"
#include "core/net/login.hpp"
#include "core/settings/config.hpp"

namespace ovisto::desktop::account {

using ::ovisto::LoginOutcome;
using ::ovisto::Profile;
using ::ovisto::Session;

// A sync runs at least this far apart, and only while the token's expiry is within the
// window (or unknown).
inline constexpr std::chrono::seconds kSyncMinInterval{300};
inline constexpr std::uint64_t kSyncExpiryWindow = 3600;

struct AccountEvent {
    enum class Kind : std::uint8_t { SignedIn, LoginDenied, LoginFailed, SessionEnded };
    Kind kind = Kind::SignedIn;
    JobError error;  // LoginFailed
};

struct LoginAttempt {
    JobHandle<LoginOutcome> handle;
    std::string url;
};

class AccountCenter;

// The handle of one authorized job. Idle when it was started signed out or its outcome has
// been taken.
template <class T>
struct AccountTask {
    std::optional<JobHandle<T>> job;

    bool running() const { return job.has_value(); }
    // Nothing while the job runs; then its value or its error, once. A renewed session is
    // already in the centre's guard: the job put it there the moment it got it.
    std::optional<JobResult<T>> poll() {
        if (!job) return std::nullopt;
        job->poll();
        auto outcome = job->take_result();
        if (!outcome) return std::nullopt;
        job.reset();
        return outcome;
    }
    // Takes the job out, cancels its token and drops it.
    void stop() {
        if (!job) return;
        job->cancel();
        job.reset();
    }
};

class AccountCenter {
public:
    using Clock = std::chrono::steady_clock;

    explicit AccountCenter(std::shared_ptr<SecretStore> secrets);

    std::shared_ptr<SecretStore> secrets;
    std::shared_ptr<SessionGuard> guard;
    // The guard's session as of the last poll; absent means signed out.
    std::optional<Session> session;
    std::uint64_t generation = 0;
    std::optional<Profile> profile;

    struct Loading {
        JobHandle<std::optional<Session>> handle;
        std::uint64_t generation = 0;
    };
    std::optional<Loading> loading;
    std::optional<LoginAttempt> login;
    struct Syncing {
        JobHandle<Profile> handle;
        std::uint64_t generation = 0;
    };
    std::optional<Syncing> syncing;
    std::optional<JobError> sync_error;
    std::optional<Clock::time_point> last_sync;  // none: a sync is due at once
    std::optional<JobHandle<RgbaImage>> avatar_job;
    std::optional<RgbaImage> avatar_image;
    ui::Texture avatar;

    // Clocks, replaceable in tests.
    std::function<Clock::time_point()> monotonic = [] { return Clock::now(); };
    std::function<std::uint64_t()> wall;  // whole seconds since the epoch
    // A file of extra trusted certificates for every job's client (tests with a private CA).
    std::optional<std::string> ca_file;

    // Reads the stored session in a job.
    void load(JobRunner& jobs);
    // Collects finished jobs and starts the avatar download and the profile sync when due.
    std::optional<AccountEvent> poll(JobRunner& jobs, const config::AccountSettings& settings);
    // A profile sync unless one runs or nobody is signed in.
    void sync(JobRunner& jobs, const config::AccountSettings& settings);
    // Starts a browser sign-in (cancelling one that waits); the address to open.
    Result<std::string> sign_in(JobRunner& jobs, const config::AccountSettings& settings, const I18n& i18n);
    // Abandons a waiting browser sign-in.
    void cancel_login();
    // Cancels the centre's work, forgets everything and deletes the stored session.
    Status sign_out();
    // Uploads a downloaded avatar once; the current texture, if any.
    ImTextureID avatar_texture(ui::Textures& textures);

    std::optional<std::string> access_token() const;
    // The bearer read on a job's thread as its request leaves: after a renewal under way,
    // renewed first when it has expired (the jobs that send a token of their own: the
    // heartbeat, the notification feed, the crash upload).
    BearerSource bearer_source(const config::AccountSettings& settings) const;
    // Whether the stored session has been read: requests that carry the session wait for
    // it, or a start with a stored sign-in would send them without.
    bool session_known() const { return !loading.has_value(); }

    // A job that runs `payload(client, session copy, context)` as the signed-in user; idle
    // when nobody is signed in. The client's refreshes go through the guard.
    template <class F>
    auto spawn_authorized_job(JobRunner& jobs, const config::AccountSettings& settings, F payload)
        -> AccountTask<typename job_detail::IsCoreResult<
            std::invoke_result_t<F&, const AccountClient&, Session&, JobContext&>>::Payload>;
    // The same for payloads that need neither progress nor the token: payload(client, session).
    template <class F>
    auto spawn_authorized(JobRunner& jobs, const config::AccountSettings& settings, F payload) {
        return spawn_authorized_job(
            jobs, settings, [payload = std::move(payload)](const AccountClient& client, Session& s, JobContext&) mutable {
                return payload(client, s);
            });
    }

private:
    // Drops every job and every account value (not the guard's session).
    void reset();
    void fetch_avatar(JobRunner& jobs, const config::AccountSettings& settings, std::string url);
};

template <class F>
auto AccountCenter::spawn_authorized_job(JobRunner& jobs, const config::AccountSettings& settings, F payload)
    -> AccountTask<typename job_detail::IsCoreResult<
        std::invoke_result_t<F&, const AccountClient&, Session&, JobContext&>>::Payload> {
    using T = typename job_detail::IsCoreResult<
        std::invoke_result_t<F&, const AccountClient&, Session&, JobContext&>>::Payload;
    AccountTask<T> task;
    const SessionGuard::Snapshot now = guard->current();
    if (!now.session) return task;
    auto job = [payload = std::move(payload), start = *now.session, settings,
                lease = SessionLease{guard, now.generation}, ca = ca_file](JobContext& ctx) mutable -> Result<T> {
        auto client = AccountClient::create(settings, ca);
        if (!client) return Unexpected(std::move(client).error());
        client->cancel = ctx.token;
        client->lease = lease;
        Session mine = start;
        return payload(*client, mine, ctx);
    };
    task.job.emplace(jobs.spawn(std::move(job)));
    return task;
}

}  // namespace ovisto::desktop::account
