#include "core/ai/provider.hpp"

#include <cmath>
#include <string>

#include <fmt/format.h>

#include "core/base/limits.hpp"
#include "core/base/url.hpp"
#include "core/base/utf8.hpp"
#include "core/settings/config.hpp"

namespace ovisto::ai {
namespace {

bool blank(std::string_view text) { return trim(text).empty(); }

// The 32-bit value through its shortest decimal text, so 0.3f goes out as 0.3.
nlohmann::json temperature_json(float value) {
    if (!std::isfinite(value)) return nullptr;
    return std::stod(fmt::format("{}", value));
}

void replace_all(std::string& text, std::string_view what, std::string_view with) {
    if (what.empty()) return;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// The key of a transfer that did not bring an answer.
std::string_view transfer_key(const CoreError& error) {
    if (error.key == http::kKeyTooLarge) return "ai.error_too_long";
    if (error.key == http::kKeyNoAnswer) return "ai.error_no_answer";
    if (error.key == http::kKeyAddressRefused || error.key == http::kKeyInsecure) return "ai.error_address";
    if (error.key == http::kKeyDamaged) return "ai.error_unreadable";
    return "ai.error_unreachable";
}

}  // namespace

std::string cap_answer(std::string text) {
    if (text.size() <= limits::kAiAnswerMaxBytes) return text;
    std::size_t cut = limits::kAiAnswerMaxBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // whole characters
    text.resize(cut);
    text += "…";
    return text;
}

std::string quote_body(std::string_view body) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < body.size(); ++i) {
        if ((static_cast<unsigned char>(body[i]) & 0xC0) == 0x80) continue;
        if (chars == kQuotedBodyChars) return lossy_utf8(body.substr(0, i)) + "…";
        ++chars;
    }
    return lossy_utf8(body);
}

Result<Provider> Provider::from_settings(const config::AiSettings& settings, const SecretStore& secrets) {
    auto kind = parse(settings.provider);
    if (!kind) return Unexpected(std::move(kind).error());
    std::optional<std::string> key;
    if (needs_key(*kind)) {
        auto stored = secrets.get(name(*kind));
        if (!stored) return Unexpected(std::move(stored).error());
        key = std::move(*stored);
    }
    return with_key(settings, std::move(key));
}

Result<Provider> Provider::with_key(const config::AiSettings& settings, std::optional<std::string> key) {
    auto kind = parse(settings.provider);
    if (!kind) return Unexpected(std::move(kind).error());
    Provider p;
    p.kind = *kind;
    if (*kind != ProviderKind::Local && key && !blank(*key)) p.key_ = std::move(key);
    if (*kind == ProviderKind::Anthropic && !p.key_) return Unexpected(CoreError::ai("API key for anthropic is not set").keyed("ai.error_no_key"));
    const bool local = *kind == ProviderKind::Local;
    p.base_url = local ? settings.local_base_url : settings.base_url;
    p.model = local ? settings.local_model : settings.model;
    while (!p.base_url.empty() && p.base_url.back() == '/') p.base_url.pop_back();
    const std::string label(name(*kind));
    if (local) {
        // The banner promises that documents stay on this computer.
        if (!http::is_loopback_url(p.base_url))
            return Unexpected(CoreError::ai(label + ": the address of the local server must be on this computer").keyed("ai.error_local_address"));
    } else if (!is_service_url(p.base_url)) {
        return Unexpected(CoreError::ai(label + ": the address must use https (plain http only to this computer)").keyed("ai.error_address"));
    }
    http::ClientOptions options;
    options.timeouts.connect = std::chrono::duration_cast<std::chrono::milliseconds>(kConnectTimeout);
    options.timeouts.read = std::chrono::duration_cast<std::chrono::milliseconds>(kIdleTimeout);
    options.redirects = http::RedirectPolicy::none();
    auto client = http::build(options);
    if (!client) return Unexpected(CoreError::network(client.error().text));
    p.http_ = std::move(*client);
    p.max_tokens = settings.max_tokens;
    p.temperature = settings.temperature;
    return p;
}

std::string Provider::endpoint() const {
    return base_url + (kind == ProviderKind::Anthropic ? "/v1/messages" : "/chat/completions");
}

std::vector<http::Header> Provider::headers() const {
    std::vector<http::Header> out;
    if (kind == ProviderKind::Anthropic) {
        if (key_) out.push_back({"x-api-key", *key_});
        out.push_back({"anthropic-version", "2023-06-01"});
    } else if (key_) {
        out.push_back({"Authorization", "Bearer " + *key_});
    }
    return out;
}

nlohmann::json Provider::request_body(const std::vector<Message>& messages) const {
    nlohmann::json body = nlohmann::json::object();
    body["model"] = model;
    body["max_tokens"] = max_tokens;
    body["temperature"] = temperature_json(temperature);
    nlohmann::json list = nlohmann::json::array();
    std::string system;
    for (const auto& m : messages) {
        if (kind == ProviderKind::Anthropic && m.role == MessageRole::System) {
            if (!system.empty()) system += "\n\n";
            system += m.content;
            continue;
        }
        list.push_back({{"role", wire_name(m.role)}, {"content", m.content}});
    }
    body["messages"] = std::move(list);
    if (kind == ProviderKind::Anthropic && !system.empty()) body["system"] = system;
    return body;
}

std::optional<std::string> Provider::extract_text(const nlohmann::json& reply) const {
    if (kind == ProviderKind::Anthropic) {
        if (!reply.is_object()) return std::nullopt;
        auto content = reply.find("content");
        if (content == reply.end() || !content->is_array()) return std::nullopt;
        std::string out;
        for (const auto& item : *content) {
            if (!item.is_object()) continue;
            auto type = item.find("type");
            auto text = item.find("text");
            if (type != item.end() && type->is_string() && *type == "text" && text != item.end() && text->is_string())
                out += text->get<std::string>();
        }
        return out;
    }
    if (!reply.is_object()) return std::nullopt;
    auto choices = reply.find("choices");
    if (choices == reply.end() || !choices->is_array() || choices->empty()) return std::nullopt;
    const auto& first = (*choices)[0];
    if (!first.is_object()) return std::nullopt;
    auto message = first.find("message");
    if (message == first.end() || !message->is_object()) return std::nullopt;
    auto content = message->find("content");
    if (content == message->end() || !content->is_string()) return std::nullopt;
    return content->get<std::string>();
}

CoreError Provider::error(std::string_view message) const {
    std::string text(message);
    if (key_) replace_all(text, *key_, "[API key]");
    return CoreError::ai(std::string(name(kind)) + ": " + text);
}

std::optional<std::string> api_error_message(const nlohmann::json& reply) {
    if (!reply.is_object()) return std::nullopt;
    if (auto e = reply.find("error"); e != reply.end()) {
        if (e->is_object())
            if (auto m = e->find("message"); m != e->end() && m->is_string()) return m->get<std::string>();
        if (e->is_string()) return e->get<std::string>();
    }
    for (const char* key : {"message", "detail"})
        if (auto m = reply.find(key); m != reply.end() && m->is_string()) return m->get<std::string>();
    return std::nullopt;
}

Result<std::string> Provider::complete(const std::vector<Message>& messages,
                                       const std::optional<CancelToken>& cancel) const {
    if (!http_) return Unexpected(error("the provider is not set up"));
    http::Request request = http::Request::post(endpoint(), request_body(messages).dump(), "application/json");
    for (auto& h : headers()) request.headers.push_back(std::move(h));
    request.token = cancel;
    request.max_body_bytes = limits::kAiReplyMaxBytes;
    auto reply = http_->send(request);
    if (!reply) {
        if (reply.error().is(ErrorKind::Cancelled)) return Unexpected(std::move(reply).error());
        return Unexpected(error(reply.error().text).keyed(transfer_key(reply.error())));
    }
    const std::string& text = reply->body;
    nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded()) json = nullptr;
    if (reply->success()) {
        if (auto message = api_error_message(json); message && json.contains("error"))
            return Unexpected(error(quote_body(*message)).keyed("ai.error_service"));
        auto out = extract_text(json);
        if (!out) return Unexpected(error("unexpected response: " + quote_body(text)).keyed("ai.error_unreadable"));
        return cap_answer(std::string(trim(*out)));
    }
    const std::string message = api_error_message(json).value_or(text);
    // A refused key is the user's to mend; anything else is the service's.
    const bool refused = reply->status == 401 || reply->status == 403;
    CoreError failure = error("HTTP " + std::to_string(reply->status) + ": " + quote_body(message));
    return Unexpected(refused ? std::move(failure).keyed("ai.error_key_refused")
                              : std::move(failure).keyed("ai.error_service"));
}

Result<std::string> generate_with(const ChatProvider& provider, const PromptTemplate& prompt, const Values& values,
                                  const std::optional<CancelToken>& cancel) {
    auto messages = prompt.render(values);
    if (!messages) return Unexpected(std::move(messages).error());
    return provider.complete(*messages, cancel);
}

}  // namespace ovisto::ai
