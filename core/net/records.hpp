// The reply records of the account server and the one strict way of reading them: exactly
// one JSON object, every member optional, unknown members skipped, a member given twice or
// of another JSON type (null included) refuses the whole reply. 64-bit integers are read
// with int64, which takes a number or a decimal string.
//
// Index
//   --- numbers        int64
//   --- reading        json_object, Members
//   --- auth           AuthData, ExchangeResponse, RefreshResponse, Ack
//   --- profile        User, Details, UsageInfo, Usage
//   --- desktop        AdAttribution, AdInfo
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/base/error.hpp"

namespace ovisto {

// --- numbers

// A number or a decimal string in the signed 64-bit range gives its value; any other value
// (a fraction, an exponent, out of range, null, a boolean, an array, an object) gives 0.
std::int64_t int64(const nlohmann::json& value);

// --- reading

// How an error names a JSON value's kind: "null", "a boolean", "a string", "an array",
// "an object", "a number".
std::string_view json_type_name(const nlohmann::json& value);
// A member of the wrong type (Service): "invalid type for `key`: a string, expected u32".
CoreError wrong_type(std::string_view key, const nlohmann::json& value, std::string_view expected);


// The text read as one JSON object; the error (Service) names the expected record when the
// text holds another kind of value.
Result<nlohmann::json> json_object(std::string_view text, std::string_view record);

// The typed members of one object. Each reader leaves its output alone when the member is
// missing and fails (Service, naming the member) when it has another type.
class Members {
public:
    explicit Members(const nlohmann::json& object) : object_(object) {}

    Status text(std::string_view key, std::string& out) const;
    Status boolean(std::string_view key, bool& out) const;
    Status i64(std::string_view key, std::int64_t& out) const;  // the int64 rule
    Status i32(std::string_view key, std::int32_t& out) const;
    Status u32(std::string_view key, std::uint32_t& out) const;
    // The member when it is an object; Service when it has another type; null when missing.
    Result<const nlohmann::json*> object(std::string_view key) const;

private:
    const nlohmann::json* find(std::string_view key) const;
    const nlohmann::json& object_;
};

// --- auth

struct AuthData {
    std::string token;          // "token"
    std::string refresh_token;  // "refreshToken"
    std::int64_t user_id = 0;   // "userId"
    std::string name;
    std::string surname;
    std::string email;
    std::string role;
    std::string phone;
    std::string telegram_username;  // "telegramUsername", read and not kept

    static Result<AuthData> read(const nlohmann::json& object);
    bool operator==(const AuthData&) const = default;
};

// Login, Signup, PasswordlessVerify, ExchangeDesktopCode.
struct ExchangeResponse {
    AuthData data;  // "data"
    static Result<ExchangeResponse> parse(std::string_view text);
};

// Refresh: a flat object. An empty e-mail or role and a user id of 0 mean "not sent".
struct RefreshResponse {
    std::string token;
    std::string refresh_token;
    std::int64_t user_id = 0;
    std::string email;
    std::string role;
    static Result<RefreshResponse> parse(std::string_view text);
};

// PasswordlessSend, TrackImpression: any object.
struct Ack {
    static Result<Ack> parse(std::string_view text);
};

// --- profile

struct User {
    std::int64_t id = 0;
    std::string name;
    std::string surname;
    std::string email;
    std::string role;
    std::string phone;
    std::string telegram_username;
    std::string avatar;      // address of the picture; empty when there is none
    std::string created_at;  // "createdAt", as the server writes it

    static Result<User> read(const nlohmann::json& object);
    bool operator==(const User&) const = default;
};

// GetDetails.
struct Details {
    User user;
    std::string roles;
    static Result<Details> parse(std::string_view text);
    bool operator==(const Details&) const = default;
};

struct UsageInfo {
    std::int64_t used = 0;
    std::int64_t limit = 0;  // 0 or less: no bar
    std::int64_t remaining = 0;

    // used / limit clamped to 0…1; 0 when the limit is 0 or less.
    float fraction() const;
    bool operator==(const UsageInfo&) const = default;
};

// GetUsage: one counter per feature key, sorted by key; a key given twice keeps its last value.
struct Usage {
    std::map<std::string, UsageInfo> usage;
    static Result<Usage> parse(std::string_view text);
    bool operator==(const Usage&) const = default;
};

// --- desktop

struct AdAttribution {
    std::string label;
    std::string url;
    std::string info_url;       // "infoUrl"
    std::string advertise_url;  // "advertiseUrl"
    static Result<AdAttribution> read(const nlohmann::json& object);
    bool operator==(const AdAttribution&) const = default;
};

// GetAd.
struct AdInfo {
    bool has_ad = false;  // "hasAd"
    std::string type;
    std::string title;
    std::string text;
    std::string image_url;  // "imageUrl"
    std::string click_url;  // "clickUrl"
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::string cta;
    std::string impression_token;  // "impressionToken"
    std::string ad_key;            // "adKey"
    AdAttribution attribution;
    std::uint32_t refresh_seconds = 0;  // "refreshSeconds"

    static Result<AdInfo> parse(std::string_view text);
    bool operator==(const AdInfo&) const = default;
};

}  // namespace ovisto
