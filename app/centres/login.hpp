// The in-app e-mail login dialog: its form, its mode and code step, and the one background
// attempt a submission runs. The window that draws it is widgets/login_dialog; the shell
// owns one dialog, turns the window's LoginAction into the calls below and polls it once per
// frame after the account centre.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/jobs/jobs.hpp"
#include "core/net/auth.hpp"
#include "core/net/session.hpp"
#include "core/settings/config.hpp"

namespace ovisto::desktop::account {
class AccountCenter;
}

namespace ovisto::desktop::login {

using ::ovisto::AttemptValue;
using ::ovisto::AuthFailure;
using ::ovisto::LoginMode;
using ::ovisto::Session;
using ::ovisto::SignupForm;

struct LoginForm {
    std::string email;
    std::string password;
    std::string code;
    SignupForm signup;
    bool code_sent = false;  // Code mode: the server took a code request; the code step shows
    LoginMode mode = LoginMode::Password;
};

// What the window asks for, at most one per frame.
struct LoginAction {
    enum class Kind : std::uint8_t { Submit, Resend, Switch, ForgotPassword, BrowserSignIn, Close };
    Kind kind = Kind::Submit;
    LoginMode mode = LoginMode::Password;  // Switch
    bool operator==(const LoginAction&) const = default;
};

// The catalogue key of a failure as the dialog shows it in `mode`.
std::string_view failure_key(const AuthFailure& failure, LoginMode mode);

class LoginDialog {
public:
    using Clock = std::chrono::steady_clock;

    std::optional<JobHandle<AttemptValue>> attempt;
    LoginForm form;
    std::optional<AuthFailure> failure;
    std::optional<Clock::time_point> code_sent_at;
    bool open = false;
    bool show_password = false;
    bool focus_pending = false;
    std::function<Clock::time_point()> monotonic = [] { return Clock::now(); };

    bool busy() const { return attempt.has_value(); }

    void show();
    // Cancels a running attempt (nothing it would store is kept) and empties the secrets.
    void close();
    void switch_to(LoginMode mode);
    // Validates and starts the attempt for the current mode and step; nothing while one runs
    // or while there is no account centre.
    void submit(JobRunner& jobs, const config::AccountSettings& settings, account::AccountCenter& centre);
    // The new session once an attempt signed in (already in the centre's guard).
    std::optional<Session> poll();

    // The wait before a new code may be asked for; none once it is over.
    std::optional<std::chrono::milliseconds> resend_wait(std::chrono::seconds delay) const;
};

}  // namespace ovisto::desktop::login
