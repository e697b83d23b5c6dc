// core/ai: the outside AI chat services the user chooses in the [ai] settings: the Anthropic
// Messages API, any OpenAI-compatible chat-completions service, and such a server on this
// computer. One request, one reply; every failure after construction is an Ai error whose
// text begins with the kind's settings name and a colon.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/ai/ai.hpp"
#include "core/ai/templates.hpp"
#include "core/base/error.hpp"
#include "core/instance/secrets.hpp"
#include "core/jobs/jobs.hpp"
#include "core/net/http.hpp"

namespace ovisto::config {
struct AiSettings;
}

namespace ovisto::ai {

// A silent service must not hold a job for ever, and a long answer may take minutes: the
// connection gets 30 s, every stretch without a byte 10 minutes, the whole exchange no limit.
inline constexpr std::chrono::seconds kConnectTimeout{30};
inline constexpr std::chrono::minutes kIdleTimeout{10};
// Error texts that quote a reply body keep at most this many characters of it.
inline constexpr std::size_t kQuotedBodyChars = 1000;

class ChatProvider {
public:
    virtual ~ChatProvider() = default;
    // The reply text, trimmed. A set token ends the exchange with Cancelled within 100 ms.
    virtual Result<std::string> complete(const std::vector<Message>& messages,
                                         const std::optional<CancelToken>& cancel) const = 0;
};

class Provider final : public ChatProvider {
public:
    ProviderKind kind = ProviderKind::Anthropic;
    std::string base_url;  // trailing "/" removed
    std::string model;
    std::uint32_t max_tokens = 0;
    float temperature = 0;

    // The kind from the settings, its key read from the store under the kind's name (the
    // local kind reads nothing).
    static Result<Provider> from_settings(const config::AiSettings& settings, const SecretStore& secrets);
    // A key that is blank is no key; the local kind never keeps one. Anthropic needs one.
    // The address must be https (plain http only to this computer) for the cloud kinds and
    // on this computer for the local kind. Redirects are never followed: the key headers
    // would go wherever a redirect pointed.
    static Result<Provider> with_key(const config::AiSettings& settings, std::optional<std::string> key);

    std::string endpoint() const;
    std::vector<http::Header> headers() const;
    nlohmann::json request_body(const std::vector<Message>& messages) const;
    std::optional<std::string> extract_text(const nlohmann::json& reply) const;
    // Ai "{label}: {message}", the key itself masked should a reply quote it.
    CoreError error(std::string_view message) const;

    Result<std::string> complete(const std::vector<Message>& messages,
                                 const std::optional<CancelToken>& cancel) const override;

    bool has_key() const { return key_.has_value(); }

private:
    std::optional<std::string> key_;
    std::optional<http::Client> http_;
};

// The error message a service put into a JSON reply: error.message, error, message, detail
// (the first that is a string).
std::optional<std::string> api_error_message(const nlohmann::json& reply);

// The text cut to `kQuotedBodyChars` characters with "…" when longer.
std::string quote_body(std::string_view body);
// An answer cut to `limits::kAiAnswerMaxBytes` (whole characters) with "…" when longer.
std::string cap_answer(std::string text);

// Renders the template with the values, then asks the provider; a render failure is
// returned before anything is sent.
Result<std::string> generate_with(const ChatProvider& provider, const PromptTemplate& prompt, const Values& values,
                                  const std::optional<CancelToken>& cancel);

}  // namespace ovisto::ai
