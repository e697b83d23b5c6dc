// What the user reads when a request fails: "No internet connection" only where no
// connection was made; a service that answered, broke off or was refused says so, in the
// interface language, with the transport's English kept for the log.
#include "app/context/context.hpp"

#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "core/ai/provider.hpp"
#include "core/base/limits.hpp"
#include "core/base/utf8.hpp"
#include "core/net/http.hpp"
#include "core/recognition/download.hpp"
#include "core/settings/config.hpp"
#include "core/translate/translate.hpp"
#include "tests/app/app_fixture.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace ovisto::desktop {
namespace {

using namespace std::chrono_literals;

struct NetworkMessages : test::AppTest {
    // The cases call the network code directly and use the context only for its texts, so it is
    // built without the job runner.
    void SetUp() override { make_context(test::loopback_settings(), /*jobs=*/false); }

    test::LoopbackServer server;
    test::TempDir scratch;
};

test::Reply reply(int status, std::string body) {
    test::Reply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

// The 900 spaces push the page beyond the 400 bytes allowed for an error text, so the cut for the
// log is really put to the test.
test::Reply html(int status) {
    test::Reply r;
    r.status = status;
    r.content_type = "text/html";
    r.body = "<html><head><title>" + std::to_string(status) + "</title></head><body><h1>Bad gateway</h1>" +
             std::string(900, ' ') + "</body></html>";
    return r;
}

// Drops the value and keeps the error, so that requests of different kinds fit the same table.
Status status_of(const Result<std::string>& r) { return r ? Status() : Status(Unexpected(r.error())); }

// Builds a fresh engine for each call. The path is appended to the base, so a base ending in /busy
// reaches the reply registered for /busy/translate. A failed create comes back through the same
// result as a failed request.
Result<std::string> translate_at(const std::string& base, std::uint64_t timeout_secs) {
    config::TranslateSettings settings;
    settings.base_url = base;
    settings.translate_path = "/translate";
    settings.result_case = "latin";
    settings.timeout_secs = timeout_secs;
    auto engine = translate::OnlineEngine::create(settings);
    if (!engine) return Unexpected(engine.error());
    return (*engine)->request("salom", "uz", "en", nullptr);
}

TEST_F(NetworkMessages, SayWhatHappenedToTheRequest) {
    test::Reply silent;
    silent.delay = 30s;  // accepts and never answers; cut short when the server stops
    server.on("POST", "/silent/translate", silent);
    server.on("POST", "/busy/translate", html(503));
    server.on("POST", "/gateway/translate", html(502));
    server.on("POST", "/odd/translate", reply(200, "<html>not json</html>"));
    // The body starts with 4096 bytes and then the connection is broken off, which must read as a
    // damaged transfer and not as a missing connection.
    test::Reply cut;
    cut.pieces = {std::string(4096, 'x')};
    cut.cut = true;
    server.on("GET", "/cut.traineddata", cut);
    // The target scheme is the reason for refusal, so nothing has to listen at that address.
    server.redirect("/away", "ftp://127.0.0.1/file");
    server.on("GET", "/missing", reply(404, "no"));

    const auto download = [&](const std::string& url) -> Status {
        auto got = models::download_file(url, scratch.path() / "file.part", "file", JobContext::silent());
        if (!got) return Unexpected(got.error());
        return {};
    };
    // The request sits in a function, so it runs inside the loop under its own trace name and not
    // while the table is being built.
    struct Case {
        const char* name;
        std::function<Status()> run;
        std::string_view key;  // the catalogue text the user reads
    };
    // The silent server holds its answer for 30 seconds against a 1 second timeout, so that case
    // ends by timeout. Only the first row, where no connection is made, may read as offline.
    const Case cases[] = {
        {"connection refused", [&] { return status_of(translate_at(std::string(test::kNowhere), 5)); },
         "job.offline"},
        {"accepted, never answered", [&] { return status_of(translate_at(server.url("/silent"), 1)); },
         http::kKeyNoAnswer},
        {"503 with an HTML page", [&] { return status_of(translate_at(server.url("/busy"), 5)); },
         http::kKeyServiceError},
        {"502 with an HTML page", [&] { return status_of(translate_at(server.url("/gateway"), 5)); },
         http::kKeyServiceError},
        {"an answer that is not the service's", [&] { return status_of(translate_at(server.url("/odd"), 5)); },
         http::kKeyBadReply},
        {"a download cut off", [&] { return download(server.url("/cut.traineddata")); }, http::kKeyDamaged},
        {"a download the server does not have", [&] { return download(server.url("/missing")); },
         http::kKeyServiceError},
        {"a download from a plain http address", [&] { return download("http://cdn.example.org/a.traineddata"); },
         http::kKeyAddressRefused},
        {"a redirect that leaves https", [&] {
             // Called directly because the loopback server speaks plain http and so cannot play
             // the https side that the redirect leaves.
             return models::check_redirect("https://cdn.example.org/a", "http://cdn.example.org/b");
         },
         http::kKeyAddressRefused},
        {"a redirect to another scheme", [&] {
             // This one goes through the real client, which shows that the redirect rule is
             // applied during a transfer as well.
             auto c = http::client(5s);
             if (!c) return Status(Unexpected(c.error()));
             auto r = c->send(http::Request::get(server.url("/away")));
             return r ? Status() : Status(Unexpected(r.error()));
         },
         http::kKeyAddressRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Status outcome = c.run();
        // Has to stop the test here, since the lines below read the error, which exists only on
        // failure.
        ASSERT_FALSE(outcome);
        // Keep the class: every one of these is still a network failure to the callers that retry.
        EXPECT_TRUE(outcome.error().is(ErrorKind::Network)) << outcome.error().display();
        const JobError job = JobError::from(outcome.error());
        // The offline flag and the offline text must agree: true for job.offline and false for
        // each other key in the table.
        EXPECT_EQ(job.no_connection(), c.key == "job.offline");
        EXPECT_LE(job.text.size(), 400u) << "a gateway's page is cut for the log";
        for (i18n::Locale locale : i18n::kLocales) {
            // error_text() uses the context's current locale, so it is switched before the text is
            // read.
            ctx->i18n.locale = locale;
            const auto& catalog = ctx->i18n.catalog(locale);
            // A missing key stops the test with the locale and key named; at() below would throw
            // instead.
            ASSERT_TRUE(catalog.count(std::string(c.key))) << i18n::locale_code(locale) << " " << c.key;
            // Equality with the catalogue entry also shows that none of the transport's English
            // has been mixed into what the user reads.
            EXPECT_EQ(ctx->error_text(job), catalog.at(std::string(c.key))) << i18n::locale_code(locale);
        }
        ctx->i18n.locale = i18n::Locale::En;
    }
}

// Sets the address and model for both the remote and the local provider, so the provider name
// alone decides which pair is used. The base is copied first and moved last; swapping those two
// lines would leave base_url with a moved-from string.
config::AiSettings ai_at(std::string provider, std::string base) {
    config::AiSettings s = config::Settings::defaults().ai;
    s.provider = std::move(provider);
    s.base_url = base;
    s.local_base_url = std::move(base);
    s.model = "model-x";
    s.local_model = "local-x";
    return s;
}

test::Reply json(int status, std::string body) {
    test::Reply r = reply(status, std::move(body));
    r.content_type = "application/json";
    return r;
}

// A newcomer's first question, a refused key, a hostile or runaway reply: each reads as what
// to do in the interface language; the provider's English stays in the error for the log.
TEST_F(NetworkMessages, AssistantFailuresSayWhatToDo) {
    // The Anthropic provider posts to /v1/messages under its base, the other two to
    // /chat/completions, which is why the replies are registered under different paths.
    server.on("POST", "/v1/messages", json(401, R"({"error":{"message":"invalid x-api-key"}})"));
    server.on("POST", "/broken/chat/completions", json(200, "{not json"));
    server.on("POST", "/empty/chat/completions", json(200, R"({"choices":[]})"));
    server.on("POST", "/html/chat/completions", html(500));
    // The status is 200, so only the content can reveal that this is no answer. It has to read as
    // unreadable, while the same page with status 500 reads as a service error.
    server.on("POST", "/portal/chat/completions", html(200));  // a captive portal's page
    server.on("POST", "/portal/v1/messages", html(200));
    test::Reply silent;
    silent.delay = 30s;
    server.on("POST", "/silent/chat/completions", silent);
    const std::vector<ai::Message> asked = {{ai::MessageRole::User, "Hello"}};
    // A missing key or a refused address may already fail when the provider is made, other cases
    // only when it is asked. Both ways out return the error alike, so the table need not know at
    // which stage a case fails.
    const auto ask = [&](config::AiSettings settings, std::optional<std::string> key) -> Status {
        auto p = ai::Provider::with_key(settings, std::move(key));
        if (!p) return Unexpected(p.error());
        auto r = p->complete(asked, std::nullopt);
        if (!r) return Unexpected(r.error());
        return {};
    };
    struct Case {
        const char* name;
        std::function<Status()> run;
        std::string_view key;
    };
    // A missing key is an error for Anthropic only; the local and compatible providers are asked
    // without one and must get as far as the request.
    const Case cases[] = {
        {"no key yet", [&] { return ask(ai_at("anthropic", server.url()), std::nullopt); }, "ai.error_no_key"},
        {"key refused", [&] { return ask(ai_at("anthropic", server.url()), "sk-wrong"); }, "ai.error_key_refused"},
        {"plain http to another computer", [&] { return ask(ai_at("anthropic", "http://ai.example.org"), "k"); },
         "ai.error_address"},
        {"a local server elsewhere", [&] { return ask(ai_at("local", "https://ai.example.org"), std::nullopt); },
         "ai.error_local_address"},
        {"nothing listening", [&] { return ask(ai_at("local", std::string(test::kNowhere)), std::nullopt); },
         "ai.error_unreachable"},
        {"invalid JSON", [&] { return ask(ai_at("openai_compatible", server.url("/broken")), std::nullopt); },
         "ai.error_unreadable"},
        {"no choices", [&] { return ask(ai_at("openai_compatible", server.url("/empty")), std::nullopt); },
         "ai.error_unreadable"},
        {"an HTML error page", [&] { return ask(ai_at("openai_compatible", server.url("/html")), std::nullopt); },
         "ai.error_service"},
        {"an HTML page as the answer", [&] { return ask(ai_at("openai_compatible", server.url("/portal")), std::nullopt); },
         "ai.error_unreadable"},
        {"an HTML page as Anthropic's answer", [&] { return ask(ai_at("anthropic", server.url("/portal")), "sk-k"); },
         "ai.error_unreadable"},
        {"an HTML page as the local server's answer", [&] { return ask(ai_at("local", server.url("/portal")), std::nullopt); },
         "ai.error_unreadable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Status outcome = c.run();
        ASSERT_FALSE(outcome);
        // Assistant failures keep their own class even when the cause is the network, as with
        // nothing listening, unlike the translation and download failures tested above.
        EXPECT_TRUE(outcome.error().is(ErrorKind::Ai)) << outcome.error().display();
        const JobError job = JobError::from(outcome.error());
        for (i18n::Locale locale : i18n::kLocales) {
            ctx->i18n.locale = locale;
            const auto& catalog = ctx->i18n.catalog(locale);
            ASSERT_TRUE(catalog.count(std::string(c.key))) << i18n::locale_code(locale) << " " << c.key;
            const std::string shown = ctx->error_text(job);
            EXPECT_EQ(shown, catalog.at(std::string(c.key))) << i18n::locale_code(locale);
            // Guards against a provider's HTML page reaching the user inside the message.
            EXPECT_EQ(shown.find("<html"), std::string::npos);
        }
        ctx->i18n.locale = i18n::Locale::En;
    }
    // The catalogue has the texts of the transfers that bring no answer.
    for (std::string_view key : {"ai.error_no_answer", "ai.error_too_long"})
        for (i18n::Locale locale : i18n::kLocales) EXPECT_TRUE(ctx->i18n.catalog(locale).count(std::string(key))) << key;
}

// A runaway answer is cut to its cap, on a character's boundary, and says it was cut.
TEST_F(NetworkMessages, RunawayAnswerIsCut) {
    // Each piece is 13 bytes, because the letter after the O takes two. The loop stops at 161,539
    // pieces or 2,100,007 bytes, and a cut at an arbitrary byte could split that letter.
    std::string answer;
    while (answer.size() < 2'100'000) answer += "Oʻzbekiston ";
    // The extra braces make choices an array holding one object. The JSON library reads a braced
    // list as an object only if each element is a pair that starts with a string.
    const nlohmann::json reply = {{"choices", {{{"message", {{"role", "assistant"}, {"content", answer}}}}}}};
    server.on("POST", "/chat/completions", json(200, reply.dump()));
    auto p = ai::Provider::with_key(ai_at("openai_compatible", server.url()), std::nullopt);
    ASSERT_TRUE(p);
    auto r = p->complete({{ai::MessageRole::User, "Hello"}}, std::nullopt);
    ASSERT_TRUE(r) << r.error().display();
    // The cap applies to the answer itself; the ellipsis, 3 bytes in UTF-8, comes on top of it.
    EXPECT_LE(r->size(), limits::kAiAnswerMaxBytes + std::string_view("…").size());
    EXPECT_TRUE(r->ends_with("…"));
    EXPECT_TRUE(is_valid_utf8(*r));
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // text before the ellipsis is an unchanged beginning of the answer.
    EXPECT_EQ(answer.rfind(r->substr(0, r->size() - std::string_view("…").size()), 0), 0u);
}

// The libcurl results that reach a service or are refused before leaving, against those
// that are a connection not made.
TEST(NetworkCauses, CurlResultsByWhatHappened) {
    // The numbers are libcurl's own result codes. Codes 6 and 7 end before any connection exists
    // and get no key of their own, so they must not be confused with a service that answered badly
    // or broke off.
    const std::pair<int, std::string_view> cases[] = {
        {28, http::kKeyNoAnswer},         // operation timed out
        {18, http::kKeyDamaged},          // partial file: the body ended early
        {52, http::kKeyDamaged},          // got nothing
        {1, http::kKeyAddressRefused},    // unsupported protocol
        {47, http::kKeyAddressRefused},   // too many redirects
        {60, http::kKeyInsecure},         // peer failed verification
        {6, ""},                          // could not resolve host
        {7, ""},                          // could not connect
    };
    // The code is printed on failure, because the rows carry no name.
    for (const auto& [code, key] : cases) EXPECT_EQ(http::failure_key(code), key) << code;
}

}  // namespace
}  // namespace ovisto::desktop
