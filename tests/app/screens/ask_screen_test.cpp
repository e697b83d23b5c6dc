// The ask-the-document screen against a loopback OpenAI-compatible service: a long text file
// goes out cut to the template's limit, questions wait for the pending answer, handed files
// are filtered by kind.
#include <gtest/gtest.h>

#include <fstream>

#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include "app/screens/ask/ask_screen.hpp"
#include "core/ai/assist.hpp"
#include "tests/app/app_fixture.hpp"

namespace ovisto::desktop::screens::ask {
namespace {

using namespace std::chrono_literals;

test::Reply json_reply(std::string body, std::chrono::milliseconds delay = {}) {
    test::Reply r;
    r.body = std::move(body);
    r.content_type = "application/json";
    r.delay = delay;
    return r;
}

class Ask : public test::AppTest {
protected:
    void SetUp() override {
        config::Settings s = test::loopback_settings();
        s.ai.provider = "openai_compatible";
        s.ai.base_url = test::base_of(server);
        make_context(s);
        ctx->secrets = MemoryStore::shared();
    }
    void draw() { screen.show(*ctx); }
    bool loaded() const { return screen.load_job && screen.load_job->result && screen.load_job->result->has_value(); }

    test::LoopbackServer server;
    AskScreen screen;
    test::HostFrames host{"host", ImVec2(1000, 800)};
};

TEST_F(Ask, LongDocumentGoesOutCutToItsFirst60000Characters) {
    server.on("POST", "/chat/completions", json_reply(R"({"choices":[{"message":{"content":"  Javob: 3-band.  "}}]})"));
    std::string text;
    for (int i = 0; text.size() < 200000; ++i) text += "Ҳужжат " + std::to_string(i) + " ж\n";
    // 70,000 characters exactly, many of them two bytes long.
    std::string doc;
    std::size_t chars = 0;
    for (std::size_t i = 0; chars < 70000; ++i) {
        doc.push_back(text[i]);
        if ((static_cast<unsigned char>(text[i + 1]) & 0xC0) != 0x80) ++chars;
    }
    const auto path = dir / "long.txt";
    std::ofstream(path, std::ios::binary) << doc;
    screen.open_files({dir / "photo.png", path, dir / "other.pdf"}, *ctx);
    ASSERT_EQ(screen.chosen, std::vector<std::filesystem::path>{path});
    ASSERT_TRUE(host.run_until([&] { draw(); }, [&] { return screen.load_job && screen.load_job->completed; }));
    ASSERT_TRUE(loaded()) << ctx->error_text(screen.load_job->result->error());
    screen.question = "   ";
    EXPECT_FALSE(screen.send(*ctx));
    EXPECT_EQ(screen.question, "   ");
    screen.question = "  Qaysi band?  ";
    ASSERT_TRUE(screen.send(*ctx));
    EXPECT_EQ(screen.question, "");
    ASSERT_EQ(screen.exchanges.size(), 1u);
    EXPECT_EQ(screen.exchanges[0].question, "  Qaysi band?  ");
    ASSERT_TRUE(host.run_until([&] { draw(); }, [&] { return screen.exchanges[0].job.completed; }));
    ASSERT_TRUE(screen.exchanges[0].job.result->has_value()) << ctx->error_text(screen.exchanges[0].job.result->error());
    EXPECT_EQ(screen.exchanges[0].job.result->value(), "Javob: 3-band.");
    const auto body = nlohmann::json::parse(server.requests("/chat/completions").at(0).body);
    const std::string user = body["messages"].back()["content"];
    const auto open = user.find("<document>\n");
    const auto close = user.find("\n</document>");
    ASSERT_NE(open, std::string::npos);
    ASSERT_NE(close, std::string::npos);
    const std::string sent = user.substr(open + 11, close - open - 11);
    EXPECT_EQ(sent, ::ovisto::ai::truncate_chars(doc, 60000u));
    EXPECT_EQ(::ovisto::assist::char_count(sent), 60000u);
    EXPECT_NE(user.find("Question:   Qaysi band?"), std::string::npos);
    EXPECT_EQ(body["messages"][0]["role"], "system");
    EXPECT_EQ(ctx->ui.recent.front(), path);
}

TEST_F(Ask, OneQuestionAtATimeAndAPendingAnswerCanBeCancelled) {
    server.on("POST", "/chat/completions", json_reply(R"({"choices":[{"message":{"content":"late"}}]})", 5000ms));
    const auto path = dir / "short.txt";
    std::ofstream(path) << "Qisqa hujjat.";
    screen.open_files({path}, *ctx);
    ASSERT_TRUE(host.run_until([&] { draw(); }, [&] { return loaded(); }));
    screen.question = "Birinchi?";
    ASSERT_TRUE(screen.send(*ctx));
    screen.question = "Ikkinchi?";
    EXPECT_FALSE(screen.send(*ctx)) << "the first answer is pending";
    EXPECT_EQ(screen.question, "Ikkinchi?");
    const auto start = std::chrono::steady_clock::now();
    screen.exchanges[0].job.cancel();
    ASSERT_TRUE(host.run_until([&] { draw(); }, [&] { return screen.exchanges[0].job.completed; }));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2000ms);
    EXPECT_TRUE(screen.send(*ctx));
    EXPECT_EQ(screen.exchanges.size(), 2u);
}

// The scroll area of the page: its position and how far it can go.
std::pair<float, float> page_scroll() {
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (std::string_view(w->Name).find("ask-screen") != std::string_view::npos) return {w->Scroll.y, w->ScrollMax.y};
    return {-1.0f, -1.0f};
}

// A chat longer than the window follows its newest answer: it comes into view from its start.
TEST_F(Ask, TheNewestAnswerIsScrolledIntoView) {
    std::string long_answer;
    while (long_answer.size() < 4000) long_answer += "Bu javobning uzun bir qatori. ";
    const nlohmann::json reply = {{"choices", {{{"message", {{"content", long_answer}}}}}}};
    server.on("POST", "/chat/completions", json_reply(reply.dump()));
    const auto path = dir / "short.txt";
    std::ofstream(path) << "Qisqa hujjat.";
    screen.open_files({path}, *ctx);
    ASSERT_TRUE(host.run_until([&] { draw(); }, [&] { return loaded(); }));
    for (int i = 0; i < 3; ++i) {
        screen.question = "Savol " + std::to_string(i) + "?";
        ASSERT_TRUE(screen.send(*ctx));
        ASSERT_TRUE(host.run_until([&] { draw(); }, [&] { return screen.exchanges.back().job.completed; }));
        host.frames(3, [&] { draw(); });
    }
    std::pair<float, float> scroll;
    host.frame([&] { draw(); }, [&] { scroll = page_scroll(); });
    ASSERT_GT(scroll.second, 0.0f) << "three long answers overflow the window";
    EXPECT_GT(scroll.first, 0.0f) << "the chat stayed at its top";
    // The user's own scrolling is left alone until the next answer.
    host.frame([&] { draw(); }, [&] {
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (std::string_view(w->Name).find("ask-screen") != std::string_view::npos) ImGui::SetScrollY(w, 0.0f);
    });
    host.frames(3, [&] { draw(); });
    host.frame([&] { draw(); }, [&] { scroll = page_scroll(); });
    EXPECT_EQ(scroll.first, 0.0f);
}

// A Word file LibreOffice wrote: its text is extracted once and goes to the provider.
TEST_F(Ask, LibreOfficeDocxIsReadAndAsked) {
    paths.resources = test::build_resources();  // the PDF library the build makes
    make_context(ctx->settings);
    ctx->secrets = MemoryStore::shared();
    server.on("POST", "/chat/completions", json_reply(R"({"choices":[{"message":{"content":"Narx 3-bandda."}}]})"));
    ASSERT_EQ(std::system("command -v soffice >/dev/null"), 0) << "LibreOffice is needed";
    std::ofstream(dir / "contract.html") << "<html><body><h1>Shartnoma</h1><p>3. Narx: yuz ming so'm.</p>"
                                            "<p>Срок: один год.</p></body></html>";
    const std::string cmd = "cd '" + dir.path().string() + "' && HOME='" + dir.path().string() +
                            "' timeout 180 soffice --headless --norestore --convert-to docx:\"MS Word 2007 XML\" "
                            "contract.html >soffice.log 2>&1";
    const int rc = std::system(cmd.c_str());
    std::ifstream log(dir / "soffice.log");
    const std::string said((std::istreambuf_iterator<char>(log)), {});
    ASSERT_EQ(rc, 0) << said;
    ASSERT_TRUE(std::filesystem::exists(dir / "contract.docx")) << said;
    screen.open_files({dir / "contract.docx"}, *ctx);
    ASSERT_TRUE(host.run_until([&] { draw(); }, [&] { return screen.load_job && screen.load_job->completed; }, 120s));
    ASSERT_TRUE(loaded()) << ctx->error_text(screen.load_job->result->error());
    screen.question = "Narx qancha?";
    ASSERT_TRUE(screen.send(*ctx));
    ASSERT_TRUE(host.run_until([&] { draw(); }, [&] { return screen.exchanges[0].job.completed; }));
    ASSERT_TRUE(screen.exchanges[0].job.result->has_value()) << ctx->error_text(screen.exchanges[0].job.result->error());
    const auto body = nlohmann::json::parse(server.requests("/chat/completions").at(0).body);
    const std::string user = body["messages"].back()["content"];
    EXPECT_NE(user.find("Narx: yuz ming so'm."), std::string::npos) << user;
    EXPECT_NE(user.find("Срок: один год."), std::string::npos) << user;
}

TEST_F(Ask, HandedFilesOfOtherKindsChangeNothing) {
    screen.open_files({dir / "a.png", dir / "b.jpg"}, *ctx);
    EXPECT_TRUE(screen.chosen.empty());
    EXPECT_FALSE(screen.load_job);
}

TEST(AskWith, ShortDocumentGoesWhole) {
    struct Echo : ::ovisto::ai::ChatProvider {
        mutable std::vector<::ovisto::ai::Message> got;
        Result<std::string> complete(const std::vector<::ovisto::ai::Message>& m,
                                     const std::optional<CancelToken>&) const override {
            got = m;
            return std::string("ok");
        }
    } echo;
    ::ovisto::ai::PromptTemplate t{"document_qa", "Q", "", "{document}|{question}", {}, 3u};
    ASSERT_TRUE(ask_with(echo, t, "абвгд", "?", std::nullopt));
    EXPECT_EQ(echo.got.back().content, "абв|?");
    t.max_document_chars.reset();
    ASSERT_TRUE(ask_with(echo, t, "абвгд", "?", std::nullopt));
    EXPECT_EQ(echo.got.back().content, "абвгд|?");
}

}  // namespace
}  // namespace ovisto::desktop::screens::ask
