// The document generator against a loopback OpenAI-compatible service: templates from the
// seeded folder, a generation, the result box, Save as; and the failure paths.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "app/screens/ai/ai_screen.hpp"
#include "tests/app/app_fixture.hpp"

namespace ovisto::desktop::screens::ai {
namespace {

test::Reply json_reply(int status, std::string body) {
    test::Reply r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = "application/json";
    return r;
}

// Work on the screen finishes between frames, so a test starts it, then draws through
// host.run_until until the awaited state shows, and checks only after that. Members are destroyed
// in reverse order, so the screen goes before the server its requests were sent to.
class Generator : public test::AppTest {
protected:
    // The server member already exists when SetUp runs, so its address can go into the settings
    // before make_context takes them. The secret store is swapped afterwards because it is set on
    // ctx.
    void SetUp() override {
        config::Settings s = test::loopback_settings();
        s.ai.provider = "openai_compatible";
        s.ai.base_url = test::base_of(server);
        make_context(s);
        ctx->secrets = MemoryStore::shared();
    }
    void draw() { screen.show(*ctx); }
    // Call it only once loaded() is non-null, since the list is dereferenced unchecked. The result
    // points into that list and is null for an unknown id.
    const ::ovisto::ai::PromptTemplate* find(std::string_view id) {
        for (const auto& t : *screen.loaded())
            if (t.id == id) return &t;
        return nullptr;
    }

    test::LoopbackServer server;
    AiScreen screen;
    test::HostFrames host{"host", ImVec2(1200, 800)};
};

TEST_F(Generator, GenerateFillsTheBoxOnceAndSaveAsWritesIt) {
    // Inside the raw string each \n stays a JSON escape and becomes a line break only when the
    // body is parsed.
    server.on("POST", "/chat/completions", json_reply(200, R"({"choices":[{"message":{"content":"\n# Ariza\n\nMatn.\n"}}]})"));
    ASSERT_TRUE(host.run_until([&] { draw(); }, [&] { return screen.loaded() != nullptr; }));
    // An ASSERT, because front() on an empty list would be undefined.
    ASSERT_EQ(screen.loaded()->size(), 10u);
    EXPECT_EQ(screen.loaded()->front().title, "Ariza / Application");
    const auto* prompt = find("application");
    ASSERT_TRUE(prompt);
    screen.selected = 0;
    screen.values = initial_values(prompt->fields);
    EXPECT_EQ(screen.values.front(), (std::pair<std::string, std::string>{"language", "O'zbek (lotin)"}));
    screen.step = 1;
    host.frames(2, [&] { draw(); });
    // The values are a list of pairs, so a field is set by walking it. Were no key "request", the
    // loop would change nothing and the check of the sent message would fail.
    for (auto& [key, value] : screen.values)
        if (key == "request") value = "Taʼtil berishingizni soʻrayman";
    screen.start_generate(*ctx, *prompt);
    ASSERT_TRUE(host.run_until([&] { draw(); }, [&] { return screen.result_filled; }));
    // The reply's outer line breaks are gone, while the blank line between heading and text stays.
    EXPECT_EQ(screen.result_text, "# Ariza\n\nMatn.");
    const auto sent = nlohmann::json::parse(server.requests("/chat/completions").at(0).body);
    EXPECT_EQ(sent["temperature"], 0.3);
    EXPECT_NE(sent["messages"][1]["content"].get<std::string>().find("Request: Taʼtil berishingizni soʻrayman"),
              std::string::npos);
    // A box the user emptied stays empty.
    screen.result_text.clear();
    // The finished reply is still there during these frames, so filling the box whenever it is
    // empty would bring the text back.
    host.frames(3, [&] { draw(); });
    EXPECT_EQ(screen.result_text, "");
    screen.result_text = "Tahrirlangan matn\n";
    const auto path = dir / "ariza.txt";
    screen.save_to(*ctx, path);
    // Binary mode keeps line ends untranslated, so the comparison is byte for byte.
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "Tahrirlangan matn\n");
    ASSERT_FALSE(ctx->ui.recent.empty());
    EXPECT_EQ(ctx->ui.recent.front(), path);
}

TEST_F(Generator, MissingKeyShowsTheErrorAndNoRequestLeaves) {
    ctx->settings.ai.provider = "anthropic";
    ASSERT_TRUE(host.run_until([&] { draw(); }, [&] { return screen.loaded() != nullptr; }));
    screen.selected = 0;
    screen.values = initial_values(screen.loaded()->front().fields);
    screen.start_generate(*ctx, screen.loaded()->front());
    ASSERT_TRUE(host.run_until([&] { draw(); }, [&] { return screen.generate && screen.generate->completed; }));
    // Completed does not mean successful: the outer check finds a result, the inner one that it
    // holds an error, which makes the error() calls below valid.
    ASSERT_TRUE(screen.generate->result && !screen.generate->result->has_value());
    // What to do, in the interface language; the provider's English stays for the log.
    EXPECT_EQ(ctx->error_text(screen.generate->result->error()), ctx->i18n.t("ai.error_no_key"));
    EXPECT_NE(screen.generate->result->error().text.find("API key for anthropic is not set"), std::string::npos);
    EXPECT_EQ(server.requests().size(), 0u);
    // This test never sets step, so the failed generation itself led to 2.
    EXPECT_EQ(screen.step, 2u);
}

TEST_F(Generator, ABrokenTemplateFileIsNamedAndTheOthersStayUsable) {
    // Seeding comes first so that the folder is there for the bad file to be written into.
    ASSERT_TRUE(::ovisto::ai::ensure_seeded(ctx->paths.prompts()));
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // first draw reads the folder.
    std::ofstream(ctx->paths.prompts() / "bad.toml") << "id = \"bad\"\n";
    ASSERT_TRUE(host.run_until([&] { draw(); }, [&] { return screen.loaded() != nullptr; }));
    EXPECT_EQ(screen.loaded()->size(), 10u) << "every good template stays";
    EXPECT_EQ(screen.broken_files(), std::vector<std::string>{"bad.toml"});
    EXPECT_NE(ctx->i18n.tf("ai.template_broken", {{"file", "bad.toml"}}).find("bad.toml"), std::string::npos);
    host.frames(2, [&] { draw(); });
    // The file must go before the reset, or the next load would find it again.
    std::filesystem::remove(ctx->paths.prompts() / "bad.toml");
    screen.templates.reset();  // what "Try again" does
    ASSERT_TRUE(host.run_until([&] { draw(); }, [&] { return screen.loaded() != nullptr; }));
    EXPECT_EQ(screen.loaded()->size(), 10u);
    EXPECT_TRUE(screen.broken_files().empty());
}

TEST(GeneratorNames, ProposedFileName) {
    EXPECT_EQ(proposed_name("letter"), "letter.md");
    // Dots, slashes and the space are dropped, which leaves "etcpasswd" and no way out of the
    // chosen folder.
    EXPECT_EQ(proposed_name("../../etc/pass wd"), "etcpasswd.md");
    // No Cyrillic letter is kept, so nothing remains and the name falls back as it does for an
    // empty id.
    EXPECT_EQ(proposed_name("мой"), "document.md");
    EXPECT_EQ(proposed_name(""), "document.md");
    EXPECT_EQ(proposed_name("a_b-c"), "a_b-c.md");
}

TEST(GeneratorValues, DefaultThenFirstOptionThenEmpty) {
    std::vector<::ovisto::ai::TemplateField> fields = {
        {"a", "A", false, "x", {"p", "q"}}, {"b", "B", false, std::nullopt, {"p", "q"}}, {"c", "C", true, std::nullopt, {}}};
    // "a" takes its default "x" over the options, "b" has no default and takes the first option
    // "p", and "c" has neither and starts empty.
    EXPECT_EQ(initial_values(fields), (::ovisto::ai::Values{{"a", "x"}, {"b", "p"}, {"c", ""}}));
}

}  // namespace
}  // namespace ovisto::desktop::screens::ai
