// The e-mail sign-in of the desktop's own login dialog and the account deletion: the checks
// made before anything is sent, the sign-up body, the one failure type the dialog shows, the
// classification of a deletion reply, and the attempt that one submission of the dialog runs
// in a job.
//
// Index
//   --- checks      valid_email, AuthFailure, check_email, check_login, SignupForm
//   --- deletion    DeletionOutcome, classify_deletion, delete_account
//   --- attempt     LoginMode, EmailAttempt, EmailStep, run_email_attempt
//   --- display     initials
//   --- secrets     wipe_secret
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/base/error.hpp"
#include "core/jobs/jobs.hpp"
#include "core/net/account.hpp"
#include "core/net/session.hpp"

namespace ovisto::config {
struct AccountSettings;
}

namespace ovisto {

// --- checks

// Trimmed: one '@' after at least one character, no white space anywhere, the domain's first
// '.' neither its first nor its last character, and no final '.'.
bool valid_email(std::string_view text);

// Why a sign-in, a sign-up or a code step did not go through.
struct AuthFailure {
    enum class Kind : std::uint8_t {
        MissingFields,
        InvalidEmail,
        PasswordMismatch,
        WrongCredentials,
        EmailTaken,
        Offline,
        Failed,
    };
    Kind kind = Kind::Failed;
    // Failed: the error's display text, kept for diagnostics and never shown. Offline: the
    // catalogue key of what happened to a request that reached the service (empty for a
    // connection that could not be made).
    std::string text;

    static AuthFailure of(Kind kind) { return {kind, {}}; }
    // Network → Offline; Unauthenticated → WrongCredentials; refusals "already_exists" →
    // EmailTaken and "invalid_argument" → MissingFields; anything else → Failed.
    static AuthFailure from(CoreError error);
    bool operator==(const AuthFailure&) const = default;
};

using Check = std::optional<AuthFailure>;

// Blank, then malformed.
Check check_email(std::string_view email);
// Blank e-mail, malformed e-mail, then a blank secret (password or code), in this order.
Check check_login(std::string_view email, std::string_view secret);

// The create-account form as typed.
struct SignupForm {
    std::string name;
    std::string surname;  // optional
    std::string email;
    std::string password;
    std::string confirm;

    // Blank name, empty password (spaces count as a password), blank e-mail, malformed
    // e-mail, then a confirmation that differs byte for byte.
    Check validate() const;
    // {"name", "surname", "email", "password", "confirmPassword"}: the first three trimmed,
    // the passwords unchanged.
    nlohmann::json body() const;
    bool operator==(const SignupForm&) const = default;
};

// --- deletion

enum class DeletionOutcome : std::uint8_t {
    Deleted,
    WrongPassword,
    ReauthRequired,
    Admin,
    SignInAgain,
    Unavailable,
};

// The DeleteAccount call's result read as an outcome; an error no outcome covers (another
// refusal, a network or service failure) comes back unchanged.
Result<DeletionOutcome> classify_deletion(Status reply);

// --- attempt

enum class LoginMode : std::uint8_t { Password, Code, Signup };

// A copy of the dialog's form, handed to the job.
struct EmailAttempt {
    LoginMode mode = LoginMode::Password;
    bool code_sent = false;
    std::string email;
    std::string password;
    std::string code;
    SignupForm signup;
};

// What a successful attempt did.
struct EmailStep {
    enum class Kind : std::uint8_t { SignedIn, CodeSent };
    Kind kind = Kind::CodeSent;
    Session session;              // SignedIn
    std::uint64_t generation = 0;  // SignedIn: the guard's new signed-in period
};

using AttemptValue = std::variant<EmailStep, AuthFailure>;

// The method and body of the one call an attempt makes.
struct AttemptCall {
    std::string_view method;
    nlohmann::json body;
};
AttemptCall attempt_call(const EmailAttempt& attempt);

// One submission: one unauthenticated call; a refused or failed call is an AuthFailure
// value. A new session goes into the guard for the period `lease` names, refused
// (Cancelled, nothing stored) once `token` is set or the user signed out meanwhile.
// Errors: the client cannot be built, the session cannot be stored, Cancelled.
Result<AttemptValue> run_email_attempt(const config::AccountSettings& settings, const EmailAttempt& attempt,
                                       const SessionLease& lease, const CancelToken& token,
                                       std::optional<std::string> ca_file = std::nullopt);

// --- display

// The first letter or digit of each of the first two words, upper-cased with the full case
// mapping (ß gives SS); "?" when no word has one.
std::string initials(std::string_view name);

// --- secrets

// Overwrites the text's bytes before emptying it, so a typed password does not linger in
// the freed buffer.
void wipe_secret(std::string& text);

inline constexpr std::string_view kLoginMethod = "ovisto.auth.v1.AuthService/Login";
inline constexpr std::string_view kSignupMethod = "ovisto.auth.v1.AuthService/Signup";
inline constexpr std::string_view kPasswordlessSendMethod = "ovisto.auth.v1.AuthService/PasswordlessSend";
inline constexpr std::string_view kPasswordlessVerifyMethod = "ovisto.auth.v1.AuthService/PasswordlessVerify";
inline constexpr std::string_view kDeleteAccountMethod = "ovisto.auth.v1.AuthService/DeleteAccount";

}  // namespace ovisto
