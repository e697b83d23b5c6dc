#include "core/net/session.hpp"

#include <limits>
#include <nlohmann/json.hpp>

#include "core/base/utf8.hpp"
#include "core/net/account.hpp"

namespace ovisto {

using nlohmann::json;

// --- session

namespace {

// URL-safe base64 without padding; strict about the alphabet and the unused trailing bits.
std::optional<std::string> base64url_decode(std::string_view s) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '-') return 62;
        if (c == '_') return 63;
        return -1;
    };
    if (s.size() % 4 == 1) return std::nullopt;
    std::string out;
    out.reserve(s.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : s) {
        const int v = value(c);
        if (v < 0) return std::nullopt;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

CoreError stored_error(std::string text) { return CoreError::config("stored session: " + std::move(text)); }

}  // namespace

std::optional<std::uint64_t> token_expiry(std::string_view token) {
    const auto dot = token.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    std::string_view payload = token.substr(dot + 1);
    if (auto second = payload.find('.'); second != std::string_view::npos) payload = payload.substr(0, second);
    while (!payload.empty() && payload.back() == '=') payload.remove_suffix(1);
    auto bytes = base64url_decode(payload);
    if (!bytes) return std::nullopt;
    auto doc = json::parse(*bytes, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    auto it = doc.find("exp");
    if (it == doc.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return std::uint64_t(it->get<std::int64_t>());
    return std::nullopt;
}

bool due_for_refresh(const std::optional<std::uint64_t>& expires_at, std::uint64_t now) {
    if (!expires_at) return true;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t window = now > kMax - 3600 ? kMax : now + 3600;
    return *expires_at <= window;
}

std::string Session::to_json() const {
    nlohmann::ordered_json j;
    j["token"] = token;
    j["refresh_token"] = refresh_token;
    j["user_id"] = user_id;
    j["name"] = name;
    j["surname"] = surname;
    j["email"] = email;
    j["role"] = role;
    j["phone"] = phone;
    j["expires_at"] = expires_at ? nlohmann::ordered_json(*expires_at) : nlohmann::ordered_json(nullptr);
    // Replacement keeps a broken byte from failing the save; our texts are UTF-8 anyway.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<Session> Session::from_json(std::string_view text) {
    auto doc = parse_json_strict(text);
    if (!doc) return Unexpected(stored_error(doc.error()));
    if (!doc->is_object()) return Unexpected(stored_error("not a JSON object"));
    Session s;
    const std::pair<const char*, std::string*> texts[] = {
        {"token", &s.token}, {"refresh_token", &s.refresh_token}, {"name", &s.name}, {"surname", &s.surname},
        {"email", &s.email}, {"role", &s.role},                   {"phone", &s.phone}};
    for (auto [key, out] : texts) {
        auto it = doc->find(key);
        if (it == doc->end()) continue;
        if (!it->is_string()) return Unexpected(stored_error(std::string("`") + key + "` is not a string"));
        *out = it->get<std::string>();
    }
    if (auto it = doc->find("user_id"); it != doc->end()) {
        const bool fits = it->is_number_integer() &&
                          (!it->is_number_unsigned() ||
                           it->get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()));
        if (!fits) return Unexpected(stored_error("`user_id` is not a 64-bit integer"));
        s.user_id = it->get<std::int64_t>();
    }
    if (auto it = doc->find("expires_at"); it != doc->end() && !it->is_null()) {
        if (it->is_number_unsigned()) {
            s.expires_at = it->get<std::uint64_t>();
        } else if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
            s.expires_at = std::uint64_t(it->get<std::int64_t>());
        } else {
            return Unexpected(stored_error("`expires_at` is not a non-negative integer"));
        }
    }
    return s;
}

Result<std::optional<Session>> Session::load(const SecretStore& store) {
    auto text = store.get(kSessionEntry);
    if (!text) return Unexpected(std::move(text).error());
    if (!*text) return std::optional<Session>();
    auto s = from_json(**text);
    if (!s) return Unexpected(std::move(s).error());
    return std::optional<Session>(std::move(*s));
}

Status Session::save(SecretStore& store) const { return store.set(kSessionEntry, to_json()); }

Status Session::forget(SecretStore& store) { return store.remove(kSessionEntry); }

Session Session::from_auth(AuthData auth) {
    Session s;
    s.token = std::move(auth.token);
    s.refresh_token = std::move(auth.refresh_token);
    s.user_id = auth.user_id;
    s.name = std::move(auth.name);
    s.surname = std::move(auth.surname);
    s.email = std::move(auth.email);
    s.role = std::move(auth.role);
    s.phone = std::move(auth.phone);
    s.expires_at = token_expiry(s.token);
    return s;
}

Session Session::refreshed(RefreshResponse reply) const {
    Session s = *this;
    s.expires_at = token_expiry(reply.token);
    s.token = std::move(reply.token);
    s.refresh_token = std::move(reply.refresh_token);
    if (reply.user_id != 0) s.user_id = reply.user_id;
    if (!reply.email.empty()) s.email = std::move(reply.email);
    if (!reply.role.empty()) s.role = std::move(reply.role);
    return s;
}

std::string Session::display_name() const {
    std::string joined = name + " " + surname;
    std::string_view trimmed = trim(joined);
    if (!trimmed.empty()) return std::string(trimmed);
    return email;
}

// --- guard

SessionGuard::Snapshot SessionGuard::current() const {
    std::lock_guard lock(state_mutex_);
    return {session_, generation_};
}

std::uint64_t SessionGuard::generation() const {
    std::lock_guard lock(state_mutex_);
    return generation_;
}

bool SessionGuard::adopt_loaded(Session session, std::uint64_t generation) {
    std::lock_guard lock(state_mutex_);
    if (generation != generation_ || session_) return false;
    session_ = std::move(session);
    return true;
}

Result<std::uint64_t> SessionGuard::adopt_sign_in(const Session& session, std::uint64_t generation,
                                                  const CancelToken& token) {
    std::lock_guard lock(state_mutex_);
    // Cancel and sign-out both happen under this lock or before it, so a sign-in the user
    // abandoned never lands, not even in the store.
    if (generation != generation_) return Unexpected(CoreError::cancelled());
    if (auto s = token.commit(); !s) return Unexpected(s.error());
    if (auto s = session.save(*store_); !s) return Unexpected(s.error());
    session_ = session;
    ended_ = false;
    return ++generation_;
}

std::uint64_t SessionGuard::adopt_stored(Session session) {
    std::lock_guard lock(state_mutex_);
    session_ = std::move(session);
    ended_ = false;
    return ++generation_;
}

Status SessionGuard::sign_out() {
    std::lock_guard lock(state_mutex_);
    ++generation_;
    session_.reset();
    return Session::forget(*store_);
}

bool SessionGuard::sign_out_if(std::uint64_t generation, Status* forgot) {
    std::lock_guard lock(state_mutex_);
    if (generation != generation_) return false;
    ++generation_;
    session_.reset();
    Status s = Session::forget(*store_);
    if (forgot) *forgot = std::move(s);
    return true;
}

Result<Session> SessionGuard::renew(std::uint64_t generation, const Session& mine, const RefreshFn& refresh) {
    std::lock_guard serial(refresh_mutex_);
    {
        std::lock_guard lock(state_mutex_);
        if (generation != generation_ || !session_) return Unexpected(CoreError::cancelled());
        if (session_->refresh_token != mine.refresh_token || session_->token != mine.token) return *session_;
    }
    Result<Session> renewed = refresh(mine);
    std::lock_guard lock(state_mutex_);
    if (!renewed) {
        // The refresh token itself was refused: nobody can renew this session any more.
        if (renewed.error().is(ErrorKind::Unauthenticated) && generation == generation_) {
            ++generation_;
            session_.reset();
            (void)Session::forget(*store_);
            ended_ = true;
        }
        return renewed;
    }
    if (generation != generation_) return Unexpected(CoreError::cancelled());
    // The old tokens are spent whether or not the job goes on: keep the new ones.
    session_ = *renewed;
    if (auto s = renewed->save(*store_); !s) return Unexpected(s.error());
    return renewed;
}

Result<std::optional<std::string>> SessionGuard::bearer(std::uint64_t now, const RefreshFn& refresh) {
    Snapshot snap;
    {
        // Waits for a renewal another job has under way.
        std::lock_guard serial(refresh_mutex_);
        snap = current();
    }
    if (!snap.session) return std::optional<std::string>();
    const std::optional<std::uint64_t>& expires = snap.session->expires_at;
    // A token with a minute left still carries a request there.
    if (!expires || *expires > now + 60) return std::optional<std::string>(snap.session->token);
    Result<Session> renewed = renew(snap.generation, *snap.session, refresh);
    if (renewed) return std::optional<std::string>(renewed->token);
    // Refused for good (the session is over) or signed out meanwhile: the request goes
    // as a signed-out one.
    if (renewed.error().is(ErrorKind::Unauthenticated) || renewed.error().is(ErrorKind::Cancelled))
        return std::optional<std::string>();
    return Unexpected(std::move(renewed).error());
}

bool SessionGuard::take_ended() {
    std::lock_guard lock(state_mutex_);
    const bool was = ended_;
    ended_ = false;
    return was;
}

}  // namespace ovisto
