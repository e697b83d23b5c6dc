// The screen over real jobs and a real translation client against a loopback server.
#include <gtest/gtest.h>

#include <thread>

#include "app/screens/text_translate.hpp"
#include "core/translate/translate.hpp"
#include "support/http_server.hpp"

namespace ovisto::desktop::screens::text_translate {
namespace {

using namespace std::chrono_literals;

// Runs the screen twice: first through the server, then through script conversion, with updates in
// a loop standing in for frames.
TEST(TextTranslateLoopback, ServerTranslationThenCyrillicScript) {
    test::LoopbackServer server;
    ASSERT_NE(server.port(), 0);
    test::Reply reply;
    reply.status = 200;
    reply.body = R"({"result":"hello world"})";
    server.on("POST", "/api/v1/translate", reply);
    config::TranslateSettings settings;
    settings.base_url = server.url("");
    // The path begins with a slash, so one at the end of the base address would be doubled when
    // the two are joined.
    if (!settings.base_url.empty() && settings.base_url.back() == '/') settings.base_url.pop_back();
    settings.translate_path = "/api/v1/translate";
    settings.chunk_chars = 1800;
    settings.parallel_requests = 2;
    settings.timeout_secs = 10;

    auto runner = JobRunner::create([] {});
    ASSERT_TRUE(runner);
    TranslateJobs jobs;
    jobs.translate = [&](std::string text, std::string source, std::string target, Mode mode) {
        // The job runs after this call has returned, so it captures text, languages, mode and
        // settings by value.
        return runner->spawn([=](JobContext&) -> Result<Translated> {
            if (mode == Mode::Transliterate) {
                auto out = translate::TranslateClient::script_only(settings).translate(text, source, target);
                if (!out) return std::unexpected(out.error());
                // Script conversion uses no translation source, so none is reported; the server
                // branch below returns a default one, which the test expects to be of the online
                // kind.
                return Translated{*out, std::nullopt};
            }
            auto client = translate::TranslateClient::create(settings);
            if (!client) return std::unexpected(client.error());
            auto out = client->translate(text, source, target);
            if (!out) return std::unexpected(out.error());
            return Translated{*out, hybrid::Source{}};
        });
    };
    const I18n i18n("en");
    // The process id keeps test runs at the same time from sharing a history folder.
    const auto dir = std::filesystem::temp_directory_path() / ("tt_loop_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    Env env{i18n, dir, "uzn_Latn", "en", [](const JobError& e) { return e.text; }, nullptr, "latin", {}, {}};

    TextTranslateScreen s(jobs);
    s.target = "en";
    s.input = "salom dunyo";
    // Moves the last edit back by the whole delay, so the automatic translation is due at the
    // first update instead of after a pause.
    s.edited_at = Clock::now() - kAutoDelay;
    auto wait_output = [&](std::string_view want) {
        const auto until = Clock::now() + 15s;
        // An error ends the loop early, so a failed request is reported at once and does not use
        // up the fifteen seconds.
        while (Clock::now() < until && s.output != want && !s.error) {
            s.update(env, Clock::now(), false);
            std::this_thread::sleep_for(5ms);
        }
    };
    wait_output("hello world");
    EXPECT_FALSE(s.error) << *s.error;
    EXPECT_EQ(s.output, "hello world");
    ASSERT_TRUE(s.source_used);
    EXPECT_EQ(s.source_used->kind, hybrid::Source::Kind::Online);
    ASSERT_FALSE(server.requests("/api/v1/translate").empty());
    EXPECT_NE(server.requests("/api/v1/translate").front().body.find("salom dunyo"), std::string::npos);

    // Script conversion needs no server.
    s.mode = Mode::Transliterate;
    s.source = "uz_latin";
    s.target = "uz_cyrillic";
    s.requested.reset();  // what the variant bar does on a pair change
    s.edited_at = Clock::now() - kAutoDelay;
    wait_output("салом дунё");
    EXPECT_EQ(s.output, "салом дунё");
    // Each of the two runs must have stored one entry in the environment's folder, which is read
    // here before it is removed.
    EXPECT_EQ(history::History::load(dir).entries.size(), 2u);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ovisto::desktop::screens::text_translate
