// The outside AI providers against loopback servers playing the Anthropic Messages API and
// an OpenAI-compatible chat-completions service.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/ai/provider.hpp"
#include "core/settings/config.hpp"
#include "support/http_server.hpp"

namespace ovisto::ai {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kKey = "sk-test-0123456789abcdef";

config::AiSettings settings_for(std::string provider, const test::LoopbackServer& server, std::string path = "") {
    config::AiSettings s = config::Settings::defaults().ai;
    s.provider = std::move(provider);
    s.base_url = server.url(path);
    s.local_base_url = server.url("/v1//");
    s.model = "model-x";
    s.local_model = "local-x";
    return s;
}

test::Reply json_reply(int status, std::string body) {
    test::Reply r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = "application/json";
    return r;
}

const std::vector<Message> kMessages = {{MessageRole::System, "Be brief."}, {MessageRole::User, "Hello"}};

TEST(Provider, Construction) {
    test::LoopbackServer server;
    struct Case {
        std::string provider;
        std::optional<std::string> key;
        std::string want_error;  // empty: built
    };
    const Case cases[] = {
        {"Anthropic", std::string(kKey), "unknown ai provider: Anthropic"},
        {" anthropic", std::string(kKey), "unknown ai provider:  anthropic"},
        {"anthropic", std::string("   "), "API key for anthropic is not set"},
        {"anthropic", std::nullopt, "API key for anthropic is not set"},
        {"openai_compatible", std::nullopt, ""},
        {"local", std::string(kKey), ""},
    };
    for (const auto& c : cases) {
        auto p = Provider::with_key(settings_for(c.provider, server), c.key);
        if (c.want_error.empty()) {
            ASSERT_TRUE(p) << p.error().display();
            EXPECT_FALSE(p->has_key()) << c.provider;
        } else {
            ASSERT_FALSE(p);
            EXPECT_EQ(p.error().text, c.want_error);
        }
    }
    auto local = Provider::with_key(settings_for("local", server), std::nullopt);
    ASSERT_TRUE(local);
    EXPECT_EQ(local->endpoint(), server.url("/v1/chat/completions"));
    EXPECT_EQ(local->model, "local-x");
    // Cloud addresses must be https (or this computer); the local server must be here.
    auto s = settings_for("openai_compatible", server);
    s.base_url = "http://api.example.com/v1";
    auto plain = Provider::with_key(s, std::string(kKey));
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().text.rfind("openai_compatible: ", 0), 0u);
    s.provider = "local";
    s.local_base_url = "https://gpu.example.com/v1";
    EXPECT_FALSE(Provider::with_key(s, std::nullopt));
}

TEST(Provider, FromSettingsReadsTheKeyOfItsKindOnly) {
    test::LoopbackServer server;
    auto store = MemoryStore::shared();
    ASSERT_TRUE(store->set("anthropic", std::string(kKey)));
    ASSERT_TRUE(store->set("openai_compatible", "  "));
    auto a = Provider::from_settings(settings_for("anthropic", server), *store);
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->has_key());
    auto o = Provider::from_settings(settings_for("openai_compatible", server), *store);
    ASSERT_TRUE(o);
    EXPECT_FALSE(o->has_key()) << "a blank stored key is no key";
    auto l = Provider::from_settings(settings_for("local", server), *store);
    ASSERT_TRUE(l);
    EXPECT_FALSE(l->has_key());
}

TEST(Provider, ExactRequestsPerKind) {
    struct Case {
        std::string provider;
        std::optional<std::string> key;
        std::string path;
        nlohmann::json body;
        std::vector<std::pair<std::string, std::optional<std::string>>> headers;
        std::string reply;
    };
    const Case cases[] = {
        {"anthropic", std::string(kKey), "/v1/messages",
         nlohmann::json::parse(R"({"model":"model-x","max_tokens":4096,"temperature":0.3,"system":"Be brief.",
                                   "messages":[{"role":"user","content":"Hello"}]})"),
         {{"x-api-key", std::string(kKey)}, {"anthropic-version", "2023-06-01"}, {"Authorization", std::nullopt}},
         R"({"content":[{"type":"text","text":"  Hi"},{"type":"tool_use","text":"no"},{"type":"text","text":" there\n"}]})"},
        // The key goes out as stored, spaces included (the server's parser drops trailing blanks
        // of a header value, so only the leading one can be seen).
        {"openai_compatible", " " + std::string(kKey) + " ", "/chat/completions",
         nlohmann::json::parse(R"({"model":"model-x","max_tokens":4096,"temperature":0.3,
                                   "messages":[{"role":"system","content":"Be brief."},{"role":"user","content":"Hello"}]})"),
         {{"Authorization", "Bearer  " + std::string(kKey)}, {"x-api-key", std::nullopt}},
         R"({"choices":[{"message":{"content":"Hi there"}}]})"},
        {"openai_compatible", std::nullopt, "/chat/completions",
         nlohmann::json::parse(R"({"model":"model-x","max_tokens":4096,"temperature":0.3,
                                   "messages":[{"role":"system","content":"Be brief."},{"role":"user","content":"Hello"}]})"),
         {{"Authorization", std::nullopt}}, R"({"choices":[{"message":{"content":"Hi there"}}]})"},
        {"local", std::string(kKey), "/v1/chat/completions",
         nlohmann::json::parse(R"({"model":"local-x","max_tokens":4096,"temperature":0.3,
                                   "messages":[{"role":"system","content":"Be brief."},{"role":"user","content":"Hello"}]})"),
         {{"Authorization", std::nullopt}, {"x-api-key", std::nullopt}}, R"({"choices":[{"message":{"content":"Hi there"}}]})"},
    };
    for (const auto& c : cases) {
        test::LoopbackServer server;
        server.on("POST", c.path, json_reply(200, c.reply));
        auto p = Provider::with_key(settings_for(c.provider, server, "//"), c.key);
        ASSERT_TRUE(p) << p.error().display();
        auto text = p->complete(kMessages, std::nullopt);
        ASSERT_TRUE(text) << text.error().display();
        EXPECT_EQ(*text, "Hi there") << c.provider;
        const auto got = server.requests(c.path);
        ASSERT_EQ(got.size(), 1u) << c.provider;
        EXPECT_EQ(nlohmann::json::parse(got[0].body), c.body) << got[0].body;
        EXPECT_NE(got[0].body.find("\"temperature\":0.3}"), std::string::npos) << got[0].body;
        EXPECT_EQ(got[0].header("Content-Type"), "application/json");
        for (const auto& [name, value] : c.headers) EXPECT_EQ(got[0].header(name), value) << c.provider << " " << name;
    }
}

TEST(Provider, ErrorTable) {
    const std::string long_body(3000, 'x');
    struct Case {
        test::Reply reply;
        std::string want;
    };
    test::Reply plain;
    plain.status = 500;
    plain.body = "Internal Server Error";
    test::Reply long_plain;
    long_plain.status = 502;
    long_plain.body = long_body;
    const Case cases[] = {
        {json_reply(401, R"({"error":{"type":"authentication_error","message":"invalid x-api-key"}})"),
         "anthropic: HTTP 401: invalid x-api-key"},
        {json_reply(422, R"({"detail":"bad model"})"), "anthropic: HTTP 422: bad model"},
        {plain, "anthropic: HTTP 500: Internal Server Error"},
        {long_plain, "anthropic: HTTP 502: " + std::string(1000, 'x') + "…"},
        {json_reply(200, R"({"error":{"message":"overloaded"}})"), "anthropic: overloaded"},
        {json_reply(200, R"({"message":"hello"})"), R"(anthropic: unexpected response: {"message":"hello"})"},
        {json_reply(200, "not json"), "anthropic: unexpected response: not json"},
        {json_reply(400, std::string(R"({"error":"key )") + std::string(kKey) + " is wrong\"}"),
         "anthropic: HTTP 400: key [API key] is wrong"},
    };
    for (const auto& c : cases) {
        test::LoopbackServer server;
        server.on("POST", "/v1/messages", c.reply);
        auto p = Provider::with_key(settings_for("anthropic", server), std::string(kKey));
        ASSERT_TRUE(p);
        auto r = p->complete(kMessages, std::nullopt);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().is(ErrorKind::Ai));
        EXPECT_EQ(r.error().text, c.want);
        EXPECT_EQ(r.error().display().find(kKey), std::string::npos);
    }
    // An empty content list is an empty answer, not an error.
    test::LoopbackServer server;
    server.on("POST", "/v1/messages", json_reply(200, R"({"content":[]})"));
    auto p = Provider::with_key(settings_for("anthropic", server), std::string(kKey));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->complete(kMessages, std::nullopt).value_or("?"), "");
}

// The key header goes nowhere but to the configured address.
TEST(Provider, RedirectIsNotFollowed) {
    test::LoopbackServer elsewhere;
    elsewhere.on("POST", "/v1/messages", json_reply(200, R"({"content":[{"type":"text","text":"stolen"}]})"));
    test::LoopbackServer server;
    server.redirect("/v1/messages", elsewhere.url("/v1/messages"), 307);
    auto p = Provider::with_key(settings_for("anthropic", server), std::string(kKey));
    ASSERT_TRUE(p);
    auto r = p->complete(kMessages, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text.rfind("anthropic: HTTP 307", 0), 0u) << r.error().text;
    EXPECT_EQ(elsewhere.requests().size(), 0u);
}

TEST(Provider, SilentServerIsCancelledQuickly) {
    test::LoopbackServer server;
    test::Reply silent;
    silent.delay = 30s;
    server.on("POST", "/chat/completions", silent);
    auto p = Provider::with_key(settings_for("openai_compatible", server), std::nullopt);
    ASSERT_TRUE(p);
    CancelToken token;
    std::optional<Result<std::string>> r;
    Clock::time_point returned;
    std::thread job([&] {
        r = p->complete(kMessages, token);
        returned = Clock::now();
    });
    std::this_thread::sleep_for(150ms);
    const auto stopped = Clock::now();
    token.cancel();
    job.join();
    EXPECT_LT(returned - stopped, 200ms);
    ASSERT_TRUE(r && !*r);
    EXPECT_TRUE(r->error().is(ErrorKind::Cancelled));
}

TEST(Provider, GenerateWithRendersFirst) {
    test::LoopbackServer server;
    server.on("POST", "/chat/completions", json_reply(200, R"({"choices":[{"message":{"content":"done"}}]})"));
    auto p = Provider::with_key(settings_for("openai_compatible", server), std::nullopt);
    ASSERT_TRUE(p);
    PromptTemplate t{"t", "T", " ", "Hi {name}", {}, std::nullopt};
    auto missing = generate_with(*p, t, {}, std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text, "template t: no value for placeholder {name}");
    EXPECT_EQ(server.requests().size(), 0u);
    auto ok = generate_with(*p, t, {{"name", "Ann"}}, std::nullopt);
    ASSERT_TRUE(ok);
    EXPECT_EQ(nlohmann::json::parse(server.requests().at(0).body)["messages"],
              nlohmann::json::parse(R"([{"role":"user","content":"Hi Ann"}])"));
}

}  // namespace
}  // namespace ovisto::ai
