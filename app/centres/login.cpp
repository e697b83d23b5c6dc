/*
 * Drives the e-mail login dialog: the form is checked locally, a copy of it goes to a background
 * job, and the outcome is brought back into the dialog. submit() runs one attempt at a time, and
 * poll() must be called repeatedly to fetch its result. That result sets a failure, moves the form
 * on to entering the code, or closes the dialog and hands the session to the caller.
 */
#include "app/centres/login.hpp"

#include "app/centres/account.hpp"

namespace ovisto::desktop::login {

namespace {
// The text of a system keychain that cannot keep the session.
constexpr std::string_view kNoKeyring = "common.no_keyring";
}  // namespace

// The view returned may point into failure.text, so it must not outlive the failure.
std::string_view failure_key(const AuthFailure& failure, LoginMode mode) {
    using K = AuthFailure::Kind;
    switch (failure.kind) {
        case K::MissingFields:
            return "login.missing_fields";
        case K::InvalidEmail:
            return "login.invalid_email";
        case K::PasswordMismatch:
            return "login.password_mismatch";
        case K::WrongCredentials:
            return mode == LoginMode::Code ? "login.wrong_code" : "login.wrong_credentials";
        case K::EmailTaken:
            return "login.email_taken";
        case K::Offline:
            // A service that answered, or an address refused, says so; any other text is not a key.
            if (failure.text.starts_with("net.")) return failure.text;
            return "job.offline";
        case K::Failed:
            if (failure.text == kNoKeyring) return kNoKeyring;
            break;
    }
    return "login.failed";
}

void LoginDialog::show() {
    open = true;
    failure.reset();
    focus_pending = true;
}

// Dropping the cancelled attempt means poll() can no longer deliver its result. The passwords and
// the code are wiped, while the addresses and the mode stay for the next opening.
void LoginDialog::close() {
    if (attempt) {
        attempt->cancel();
        attempt.reset();
    }
    open = false;
    failure.reset();
    wipe_secret(form.password);
    wipe_secret(form.code);
    wipe_secret(form.signup.password);
    wipe_secret(form.signup.confirm);
}

// The address follows the user between modes: leaving sign-up overwrites the login address, while
// entering sign-up fills only an empty field. A code sent earlier no longer counts, so code login
// starts again from the address.
void LoginDialog::switch_to(LoginMode mode) {
    if (mode != LoginMode::Signup) {
        if (form.mode == LoginMode::Signup) form.email = form.signup.email;
    } else if (form.signup.email.empty()) {
        form.signup.email = form.email;
    }
    form.mode = mode;
    form.code_sent = false;
    code_sent_at.reset();
    failure.reset();
    focus_pending = true;
}

void LoginDialog::submit(JobRunner& jobs, const config::AccountSettings& settings, account::AccountCenter& centre) {
    if (attempt) return;
    Check check;
    switch (form.mode) {
        case LoginMode::Password:
            check = check_login(form.email, form.password);
            break;
        case LoginMode::Code:
            // The first submit in this mode asks for a code, so only the address can be checked;
            // the second checks the code as well.
            check = form.code_sent ? check_login(form.email, form.code) : check_email(form.email);
            break;
        case LoginMode::Signup:
            check = form.signup.validate();
            break;
    }
    // A filled check holds the failure found, and no job is started.
    if (check) {
        failure = std::move(*check);
        return;
    }
    failure.reset();
    // The job works on its own copy, so the form may change or be closed while it runs.
    EmailAttempt copy{form.mode, form.code_sent, form.email, form.password, form.code, form.signup};
    // The generation is read here, not in the job, so it dates from the moment of submitting.
    SessionLease lease{centre.guard, centre.guard->generation()};
    auto job = [settings, copy = std::move(copy), lease = std::move(lease),
                ca = centre.ca_file](JobContext& ctx) mutable -> Result<AttemptValue> {
        // The lambda is mutable so that it can wipe its copies of the secrets once the attempt is
        // over; the dialog's own are wiped by close().
        Result<AttemptValue> value = run_email_attempt(settings, copy, lease, ctx.token, ca);
        wipe_secret(copy.password);
        wipe_secret(copy.code);
        wipe_secret(copy.signup.password);
        wipe_secret(copy.signup.confirm);
        return value;
    };
    attempt.emplace(jobs.spawn(std::move(job)));
}

std::optional<Session> LoginDialog::poll() {
    if (!attempt) return std::nullopt;
    attempt->poll();
    std::optional<JobResult<AttemptValue>> result = attempt->take_result();
    if (!result) return std::nullopt;
    // Cleared before the result is looked at, so that submit() works again whatever the outcome.
    attempt.reset();
    if (!*result) {
        // A sign-out while the attempt ran refuses its session: nothing to tell.
        // A keychain that cannot keep the session is named, since only the user can mend it.
        if (result->error().kind != JobError::Kind::Cancelled)
            failure = AuthFailure{AuthFailure::Kind::Failed,
                                  result->error().key == kNoKeyring ? std::string(kNoKeyring) : std::string()};
        return std::nullopt;
    }
    if (auto* failed = std::get_if<AuthFailure>(&**result)) {
        failure = std::move(*failed);
        return std::nullopt;
    }
    EmailStep& step = std::get<EmailStep>(**result);
    if (step.kind == EmailStep::Kind::CodeSent) {
        form.code_sent = true;
        // A monotonic clock keeps changes of the system time out of resend_wait().
        code_sent_at = monotonic();
        focus_pending = true;
        return std::nullopt;
    }
    // The step lives in the local result, not in the dialog, so the session survives close().
    close();
    return std::move(step.session);
}

std::optional<std::chrono::milliseconds> LoginDialog::resend_wait(std::chrono::seconds delay) const {
    if (!code_sent_at) return std::nullopt;
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(monotonic() - *code_sent_at);
    // A negative time counts as zero, so the wait cannot exceed the delay. With a delay of 60 s
    // and 45,200 ms elapsed, 14,800 ms are left; from 60 s on there is none.
    if (elapsed.count() < 0) elapsed = std::chrono::milliseconds(0);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(delay) - elapsed;
    if (left.count() <= 0) return std::nullopt;
    return left;
}

}  // namespace ovisto::desktop::login
