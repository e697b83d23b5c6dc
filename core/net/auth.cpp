#include "core/net/auth.hpp"

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include "core/base/utf8.hpp"
#include "core/settings/config.hpp"

namespace ovisto {

namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool blank(std::string_view text) { return trim(text).empty(); }

}  // namespace

// --- checks

bool valid_email(std::string_view text) {
    const std::string_view email = trim(text);
    const std::size_t at = email.find('@');
    if (at == std::string_view::npos || at == 0) return false;
    if (email.find('@', at + 1) != std::string_view::npos) return false;
    for (char32_t c : code_points(email))
        if (is_white_space(c)) return false;
    const std::string_view domain = email.substr(at + 1);
    const std::size_t dot = domain.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == domain.size()) return false;
    return !email.ends_with('.');
}

AuthFailure AuthFailure::from(CoreError error) {
    using K = AuthFailure::Kind;
    if (error.is(ErrorKind::Network))
        return {K::Offline, error.key.starts_with("net.") ? std::move(error.key) : std::string()};
    if (error.is(ErrorKind::Unauthenticated)) return of(K::WrongCredentials);
    if (error.is(ErrorKind::Refused)) {
        if (error.code == RpcCode::AlreadyExists) return of(K::EmailTaken);
        if (error.code == RpcCode::InvalidArgument) return of(K::MissingFields);
    }
    return {K::Failed, error.display()};
}

Check check_email(std::string_view email) {
    if (blank(email)) return AuthFailure::of(AuthFailure::Kind::MissingFields);
    if (!valid_email(email)) return AuthFailure::of(AuthFailure::Kind::InvalidEmail);
    return std::nullopt;
}

Check check_login(std::string_view email, std::string_view secret) {
    if (Check c = check_email(email)) return c;
    if (blank(secret)) return AuthFailure::of(AuthFailure::Kind::MissingFields);
    return std::nullopt;
}

Check SignupForm::validate() const {
    using K = AuthFailure::Kind;
    if (blank(name) || password.empty() || blank(email)) return AuthFailure::of(K::MissingFields);
    if (!valid_email(email)) return AuthFailure::of(K::InvalidEmail);
    if (password != confirm) return AuthFailure::of(K::PasswordMismatch);
    return std::nullopt;
}

nlohmann::json SignupForm::body() const {
    nlohmann::json body = nlohmann::json::object();
    body["name"] = std::string(trim(name));
    body["surname"] = std::string(trim(surname));
    body["email"] = std::string(trim(email));
    body["password"] = password;
    body["confirmPassword"] = confirm;
    return body;
}

// --- deletion

Result<DeletionOutcome> classify_deletion(Status reply) {
    if (reply) return DeletionOutcome::Deleted;
    CoreError error = std::move(reply).error();
    if (error.is(ErrorKind::Unauthenticated)) return DeletionOutcome::SignInAgain;
    if (error.is(ErrorKind::Refused)) {
        switch (error.code) {
            case RpcCode::PermissionDenied:
                return DeletionOutcome::WrongPassword;
            case RpcCode::FailedPrecondition:
                return error.text.find("reauthentication_required") != std::string::npos
                           ? DeletionOutcome::ReauthRequired
                           : DeletionOutcome::Admin;
            case RpcCode::Unavailable:
                return DeletionOutcome::Unavailable;
            default:
                break;
        }
    }
    return Unexpected(std::move(error));
}

Status AccountClient::delete_account(Session& session, std::string_view password, std::uint64_t now) const {
    nlohmann::json body = nlohmann::json::object();
    if (!password.empty()) body["password"] = std::string(password);
    std::string text = body.dump();
    auto reply = with_session(session, now, [&](std::string_view token) { return exchange(kDeleteAccountMethod, text, token); });
    wipe_secret(text);
    if (!reply) return Unexpected(std::move(reply).error());
    return {};
}

// --- attempt

AttemptCall attempt_call(const EmailAttempt& attempt) {
    const std::string email(trim(attempt.email));
    switch (attempt.mode) {
        case LoginMode::Password:
            return {kLoginMethod, {{"email", email}, {"password", attempt.password}}};
        case LoginMode::Code:
            if (!attempt.code_sent) return {kPasswordlessSendMethod, {{"email", email}}};
            return {kPasswordlessVerifyMethod, {{"email", email}, {"token", std::string(trim(attempt.code))}}};
        case LoginMode::Signup:
            return {kSignupMethod, attempt.signup.body()};
    }
    return {kLoginMethod, {{"email", email}, {"password", attempt.password}}};
}

Result<AttemptValue> run_email_attempt(const config::AccountSettings& settings, const EmailAttempt& attempt,
                                       const SessionLease& lease, const CancelToken& token,
                                       std::optional<std::string> ca_file) {
    auto client = AccountClient::create(settings, std::move(ca_file));
    if (!client) return Unexpected(std::move(client).error());
    client->cancel = token;

    AttemptCall call = attempt_call(attempt);
    std::string body = call.body.dump();
    call.body = nlohmann::json();
    auto reply = client->exchange(call.method, body, std::nullopt);
    wipe_secret(body);
    if (!reply) {
        // A cut transfer is the user's doing, not a failure to show.
        if (reply.error().is(ErrorKind::Cancelled)) return Unexpected(std::move(reply).error());
        return AttemptValue(AuthFailure::from(std::move(reply).error()));
    }
    if (call.method == kPasswordlessSendMethod) {
        auto ack = Ack::parse(*reply);
        if (!ack) return AttemptValue(AuthFailure::from(std::move(ack).error()));
        return AttemptValue(EmailStep{EmailStep::Kind::CodeSent, {}, 0});
    }
    auto exchanged = ExchangeResponse::parse(*reply);
    wipe_secret(*reply);
    if (!exchanged) return AttemptValue(AuthFailure::from(std::move(exchanged).error()));
    Session session = Session::from_auth(std::move(exchanged->data));
    if (!lease.guard) return Unexpected(CoreError::config("no session owner"));
    auto generation = lease.guard->adopt_sign_in(session, lease.generation, token);
    if (!generation) return Unexpected(std::move(generation).error());
    return AttemptValue(EmailStep{EmailStep::Kind::SignedIn, std::move(session), *generation});
}

// --- display

std::string initials(std::string_view name) {
    std::u32string found;
    bool in_word = false, taken = false;
    for (char32_t c : code_points(name)) {
        if (is_white_space(c)) {
            in_word = false;
            continue;
        }
        if (!in_word) {
            in_word = true;
            taken = false;
        }
        if (taken) continue;
        const auto cp = static_cast<UChar32>(c);
        const auto type = static_cast<UCharCategory>(u_charType(cp));
        const bool numeric = type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
        if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC) || numeric) {
            found.push_back(c);
            taken = true;
            if (found.size() == 2) break;
        }
    }
    if (found.empty()) return "?";
    // Full case mapping over UTF-16.
    std::u16string in;
    for (char32_t c : found) {
        if (c >= 0x10000) {
            in.push_back(char16_t(0xD800 + ((c - 0x10000) >> 10)));
            in.push_back(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            in.push_back(char16_t(c));
        }
    }
    UChar out[32];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = u_strToUpper(out, 32, reinterpret_cast<const UChar*>(in.data()), int32_t(in.size()), "", &status);
    std::string result;
    if (U_FAILURE(status) || n <= 0) {
        for (char32_t c : found) append_utf8(result, c);
        return result;
    }
    for (int32_t i = 0; i < n; ++i) {
        char32_t c = out[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < n) {
            c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(out[i + 1]) - 0xDC00);
            ++i;
        }
        append_utf8(result, c);
    }
    return result;
}

// --- secrets

void wipe_secret(std::string& text) {
    volatile char* bytes = text.data();
    for (std::size_t i = 0; i < text.size(); ++i) bytes[i] = 0;
    text.clear();
}

}  // namespace ovisto
