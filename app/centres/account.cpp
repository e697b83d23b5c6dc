/*
 * Turns finished background jobs into account state, one frame at a time. Methods start jobs and
 * keep their handles; `poll` later takes each result, passes at most one event back and copies the
 * guard's session into `session`. Jobs capture copies or shared pointers, never the centre itself,
 * so they may outlive it. A generation number noted when a job starts tells whether its answer
 * still belongs to the signed-in period the guard holds now. The steps of `poll` depend on their
 * order: results first, then the guard's snapshot, then the decision to sync.
 */
#include "app/centres/account.hpp"

#include <algorithm>
#include <ctime>
#include <limits>

namespace ovisto::desktop::account {

namespace {

// `std::time` reports failure as -1, which would become a huge unsigned number; the clamp turns it
// into 0.
std::uint64_t unix_now() { return std::uint64_t(std::max<std::time_t>(0, std::time(nullptr))); }

std::chrono::milliseconds seconds_ms(std::uint64_t secs) {
    // The largest second count whose milliseconds still fit 64 signed bits, 9223372036854775. A
    // setting above it is cut to it before the multiplication, which therefore can't overflow; 300
    // gives 300000.
    constexpr std::uint64_t kMax = std::uint64_t(std::numeric_limits<std::int64_t>::max() / 1000);
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(secs, kMax)) * 1000);
}

}  // namespace

AccountCenter::AccountCenter(std::shared_ptr<SecretStore> secrets_)
    : secrets(std::move(secrets_)), guard(std::make_shared<SessionGuard>(secrets)), wall(unix_now) {
    // Starting level with the guard keeps the first `poll` from seeing a change of period that
    // never happened.
    generation = guard->generation();
}

void AccountCenter::load(JobRunner& jobs) {
    auto store = secrets;
    auto job = [store](JobContext&) -> Result<std::optional<Session>> { return Session::load(*store); };
    // The generation goes back to the guard with the loaded session, so a sign-in or sign-out that
    // came in between can be told apart.
    loading.emplace(Loading{jobs.spawn(std::move(job)), guard->generation()});
}

// Leaves the guard and `generation` alone; callers that end the period do that themselves.
// Clearing `last_sync` makes the next session sync at once.
void AccountCenter::reset() {
    if (login) login->handle.cancel();
    if (syncing) syncing->handle.cancel();
    login.reset();
    syncing.reset();
    loading.reset();
    avatar_job.reset();
    avatar_image.reset();
    avatar.reset();
    profile.reset();
    sync_error.reset();
    last_sync.reset();
    session.reset();
}

std::optional<AccountEvent> AccountCenter::poll(JobRunner& jobs, const config::AccountSettings& settings) {
    std::optional<AccountEvent> event;

    // 1. The stored session, unless something newer came first.
    if (loading) {
        loading->handle.poll();
        if (auto r = loading->handle.take_result()) {
            // Copied out first, because the reset destroys the struct that holds it.
            const std::uint64_t since = loading->generation;
            loading.reset();
            // Three layers: the job succeeded, the store held a session, the session itself. A
            // failed read and an empty store both leave the user signed out, without an event.
            if (*r && **r) guard->adopt_loaded(std::move(***r), since);
        }
    }

    // 2. The browser sign-in.
    if (login) {
        login->handle.poll();
        if (auto r = login->handle.take_result()) {
            login.reset();
            if (!*r) {
                event = AccountEvent{AccountEvent::Kind::LoginFailed, std::move(r->error())};
            } else if (std::holds_alternative<LoginOutcome::Denied>((*r)->value)) {
                event = AccountEvent{AccountEvent::Kind::LoginDenied, {}};
            } else {
                // The new signed-in period's sync follows from the guard below, once: the
                // job put the session there before its result came.
                event = AccountEvent{AccountEvent::Kind::SignedIn, {}};
            }
        }
    }

    // 3. The profile sync.
    if (syncing) {
        syncing->handle.poll();
        if (auto r = syncing->handle.take_result()) {
            const std::uint64_t since = syncing->generation;
            syncing.reset();
            if (*r) {
                // A profile of an earlier signed-in period is somebody else's.
                if (since == guard->generation()) {
                    profile = std::move(**r);
                    const std::string& url = profile->details.user.avatar;
                    // A texture already uploaded is kept, so the syncs that follow don't download
                    // the picture again.
                    if (!url.empty() && !avatar) fetch_avatar(jobs, settings, url);
                }
            } else if (r->error().kind == JobError::Kind::Rejected && guard->sign_out_if(since)) {
                // Unauthenticated ends only the period the sync was started in: a sign-in
                // of the same frame stays.
                reset();
                // Replaces any event set earlier in this call, since only one can be returned and
                // the end of the session is the later news.
                event = AccountEvent{AccountEvent::Kind::SessionEnded, {}};
            } else {
                // The session stays. A rejection from a period that is already over also lands
                // here, because the guard then declines to sign out.
                sync_error = std::move(r->error());
            }
        }
    }

    // A refresh token the server refused, seen by any job: the guard has already ended it.
    if (guard->take_ended()) {
        reset();
        event = AccountEvent{AccountEvent::Kind::SessionEnded, {}};
    }

    // 4. The avatar.
    if (avatar_job) {
        avatar_job->poll();
        if (auto r = avatar_job->take_result()) {
            avatar_job.reset();
            if (*r) {
                // Only the pixels are kept here; the upload waits for `avatar_texture`, which is
                // given the texture store.
                avatar_image = std::move(**r);
            } else {
                avatar_image.reset();
            }
        }
    }

    // The guard's session as it is now; another signed-in period drops what belonged to
    // the old one.
    SessionGuard::Snapshot now = guard->current();
    if (now.generation != generation) {
        const bool signed_in_again = now.session.has_value();
        // `session` still holds the previous poll's value here, so old and new can be compared; it
        // must not be overwritten before these checks. The same user signing in again keeps the
        // profile and picture.
        if (!signed_in_again && session) reset();
        if (signed_in_again && session && session->user_id != now.session->user_id) {
            profile.reset();
            avatar.reset();
            avatar_image.reset();
        }
        generation = now.generation;
        // Makes the sync rule below fire in this same call for the new period.
        if (signed_in_again) last_sync.reset();
    }
    session = std::move(now.session);

    // 5. The sync rule.
    if (session && !syncing) {
        bool due = !last_sync;
        if (!due) {
            // The cast drops fractions: 299.9 s counts as 299 and is not yet due, 300 s is,
            // provided the expiry test agrees.
            const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(monotonic() - *last_sync);
            due = elapsed >= kSyncMinInterval && due_for_refresh(session->expires_at, wall());
        }
        if (due) sync(jobs, settings);
    }
    return event;
}

void AccountCenter::sync(JobRunner& jobs, const config::AccountSettings& settings) {
    if (syncing || !session) return;
    auto clock = wall;
    auto task = spawn_authorized(jobs, settings, [clock](const AccountClient& client, Session& s) {
        return client.profile(s, clock());
    });
    // The guard can have lost its session since the last poll. The task is then idle, and
    // `last_sync` must not record a sync that never started.
    if (!task.job) return;
    // Counted from the start, so a failed sync also holds off the next one for the minimum
    // interval.
    last_sync = monotonic();
    sync_error.reset();
    syncing.emplace(Syncing{std::move(*task.job), guard->current().generation});
}

// `url` is taken by value because the caller passes a reference into `profile`, which can be
// replaced while the job runs. Decoding is done in the job too, off the UI thread.
void AccountCenter::fetch_avatar(JobRunner& jobs, const config::AccountSettings& settings, std::string url) {
    auto job = [settings, url = std::move(url), ca = ca_file](JobContext&) -> Result<RgbaImage> {
        auto client = AccountClient::create(settings, ca);
        if (!client) return Unexpected(std::move(client).error());
        auto bytes = client->avatar(url);
        if (!bytes) return Unexpected(std::move(bytes).error());
        return decode_avatar(*bytes);
    };
    avatar_job.emplace(jobs.spawn(std::move(job)));
}

Result<std::string> AccountCenter::sign_in(JobRunner& jobs, const config::AccountSettings& settings,
                                           const I18n& i18n) {
    // Comes first, so an earlier attempt is gone even when a step below fails.
    cancel_login();
    auto pkce = Pkce::generate();
    if (!pkce) return Unexpected(std::move(pkce).error());
    // Bound before the address is built, because the address carries the port the listener got.
    auto listener = LoopbackLogin::bind();
    if (!listener) return Unexpected(std::move(listener).error());
    std::string url = login_url(settings.login_page, i18n::locale_code(i18n.locale), listener->port(), *pkce);

    BrowserSignIn job;
    job.listener = std::make_shared<LoopbackLogin>(std::move(*listener));
    // Moved only now: `login_url` above still needed it.
    job.pkce = std::move(*pkce);
    job.success = {std::string(i18n.t("account.callback_title")), std::string(i18n.t("account.callback_body"))};
    job.failure = {std::string(i18n.t("account.callback_failed_title")),
                   std::string(i18n.t("account.callback_failed_body"))};
    job.account = std::make_shared<const config::AccountSettings>(settings);
    job.wait_limit = seconds_ms(settings.login_timeout_secs);
    job.guard = guard;
    job.generation = guard->generation();
    job.ca_file = ca_file;
    // `mutable` because the body moves `job` out, which also means it can run only once.
    auto run = [job = std::move(job)](JobContext& ctx) mutable -> Result<LoginOutcome> {
        return run_browser_sign_in(std::move(job), ctx.token);
    };
    login.emplace(LoginAttempt{jobs.spawn(std::move(run)), url});
    return url;
}

void AccountCenter::cancel_login() {
    if (!login) return;
    login->handle.cancel();
    // With the handle gone, `poll` has nothing to collect, so an abandoned attempt raises no
    // event.
    login.reset();
}

Status AccountCenter::sign_out() {
    reset();
    Status forgot = guard->sign_out();
    // Catching up here keeps the next `poll` from treating this sign-out as a change. The centre
    // is cleared even when the returned status is a failure.
    generation = guard->generation();
    return forgot;
}

ImTextureID AccountCenter::avatar_texture(ui::Textures& textures) {
    if (avatar_image) {
        RgbaImage image = std::move(*avatar_image);
        // Emptied before the upload, so one download is uploaded once however often this is
        // called.
        avatar_image.reset();
        avatar = textures.upload(image.width, image.height, image.pixels);
    }
    return avatar ? avatar.id() : ImTextureID{};
}

std::optional<std::string> AccountCenter::access_token() const {
    // Asks the guard rather than `session`, so a token renewed by a job since the last poll is
    // seen.
    auto now = guard->current();
    if (!now.session) return std::nullopt;
    return now.session->token;
}

BearerSource AccountCenter::bearer_source(const config::AccountSettings& settings) const {
    auto clock = wall;
    // Captures no `this`: the source runs on job threads and may outlive the centre. The lambda
    // given to the guard only performs the renewal and hands the new session back to it.
    return [guard = guard, settings, ca = ca_file, clock]() -> Result<std::optional<std::string>> {
        const std::uint64_t now = clock ? clock() : 0;
        return guard->bearer(now, [&](const Session& mine) -> Result<Session> {
            auto client = AccountClient::create(settings, ca);
            if (!client) return Unexpected(std::move(client).error());
            return client->refresh(mine);
        });
    };
}

}  // namespace ovisto::desktop::account
