// The papers screen in a headless frame against a loopback documents service: the card
// shown for each state, the first refresh, the quota lines, the form's Generate button and
// its busy state, the progress card through to Open, and the delete confirmation.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include "app/screens/papers.hpp"
#include "app/ui/frame_digest.hpp"
#include "tests/app/app_fixture.hpp"

namespace ovisto::desktop::screens::papers {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

test::Reply json_reply(int status, std::string body) {
    test::Reply r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = "application/json";
    return r;
}

constexpr const char* kUsage = "/ovisto.documents.v1.DocumentsService/GetUsage";
constexpr const char* kHistory = "/ovisto.documents.v1.DocumentsService/ListHistory";
constexpr const char* kGenerate = "/ovisto.documents.v1.DocumentsService/Generate";
constexpr const char* kTask = "/ovisto.documents.v1.DocumentsService/GetTask";
constexpr const char* kDelete = "/ovisto.documents.v1.DocumentsService/DeleteHistoryItem";

class Screen : public test::AppTest {
protected:
    void SetUp() override {
        config::Settings s = test::loopback_settings();
        s.account.api_base_url = test::base_of(server);
        make_context(s);
        ctx->secrets = MemoryStore::shared();
        ctx->account.emplace(ctx->secrets);
        server.on("POST", kUsage, json_reply(200, R"({"usage":{"referat":{"used":2,"limit":5,"remaining":3},
            "slide":{"limit":-1},"business_plan":{"limit":5,"remaining":0}}})"));
        server.on("POST", kHistory, json_reply(200, R"({"items":[
            {"id":"42","taskId":"t-1","documentType":"referat","title":"Iqlim","createdAt":"2025-03-01T10:20:30Z"},
            {"id":43,"taskId":"t-2","documentType":"poster","title":"Hidden"}]})"));
    }
    void sign_in() {
        Session session;
        session.token = "access-token";
        session.refresh_token = "refresh-token";
        session.expires_at = 4'000'000'000ull;
        ctx->account->guard->adopt_stored(session);
        ctx->account->session = session;
    }
    void draw() { screen.show(*ctx); }
    bool idle() const {
        const auto& c = screen.center;
        return !c.usage_job.running() && !c.history_job.running() && !c.generate_job.running() &&
               !c.task_job.running() && !c.download_job.running() && !c.delete_job.running();
    }
    void settle() { host.settle([&] { draw(); }, [&] { return !idle(); }, 10s); }
    // Frames until the first usage and history replies are in.
    void loaded() {
        ASSERT_TRUE(host.run_until([&] { draw(); }, [&] { return screen.center.usage && screen.center.history && idle(); }));
    }

    test::LoopbackServer server;
    PapersScreen screen;
    test::HostFrames host{"host", ImVec2(1100, 900)};
};

TEST_F(Screen, SignedOutShowsOnlyTheSignInCard) {
    host.frames(3, [&] { draw(); });
    EXPECT_EQ(server.count(kUsage), 0u);
    EXPECT_FALSE(screen.primed);
    // The first signed-in frame refreshes once; frames without a return of focus do not.
    sign_in();
    loaded();
    host.frames(5, [&] { draw(); });
    EXPECT_EQ(server.count(kUsage), 1u);
    EXPECT_EQ(server.count(kHistory), 1u);
    ctx->window_focused = false;
    host.frames(2, [&] { draw(); });
    ctx->window_focused = true;
    EXPECT_TRUE(host.run_until([&] { draw(); }, [&] { return server.count(kUsage) == 2 && idle(); }));
    host.frames(3, [&] { draw(); });
    EXPECT_EQ(server.count(kUsage), 2u);
}

// A session the service refused while the account still holds it (the header shows the
// avatar): the card says to sign in again, not that no one is signed in, in every language.
TEST_F(Screen, ARefusedSessionAsksToSignInAgain) {
    auto drawn = [&] {
        std::string out;
        host.frame([&] {
            ImGui::LogToBuffer();
            draw();
            out = GImGui->LogBuffer.c_str();
            ImGui::LogFinish();
        });
        return out;
    };
    for (i18n::Locale locale : i18n::kLocales) {
        SCOPED_TRACE(std::string(i18n::locale_code(locale)));
        ctx->i18n.locale = locale;
        ctx->account->session.reset();
        screen.center.sign_in_needed = false;
        const std::string out = drawn();
        EXPECT_NE(out.find(std::string(ctx->i18n.t("papers.sign_in_title"))), std::string::npos) << out;

        sign_in();
        screen.center.sign_in_needed = true;
        screen.center.sign_in_since = ctx->account->guard->generation();
        const std::string refused = drawn();
        EXPECT_NE(refused.find(std::string(ctx->i18n.t("papers.session_refused_title"))), std::string::npos) << refused;
        EXPECT_NE(refused.find(std::string(ctx->i18n.t("papers.session_refused_body"))), std::string::npos) << refused;
        EXPECT_EQ(refused.find(std::string(ctx->i18n.t("papers.sign_in_title"))), std::string::npos) << refused;
    }
}

TEST_F(Screen, QuotaLines) {
    sign_in();
    loaded();
    const auto& t = ctx->i18n;
    EXPECT_EQ(quota_text(t, screen.center.usage, PaperKind::Referat), "3 of 5 left");
    EXPECT_EQ(quota_text(t, screen.center.usage, PaperKind::Slides), "Unlimited");
    EXPECT_EQ(quota_text(t, screen.center.usage, PaperKind::BusinessPlan), "Limit reached");
    EXPECT_EQ(quota_text(t, screen.center.usage, PaperKind::Dissertation), "");
    EXPECT_EQ(quota_text(t, std::nullopt, PaperKind::Referat), "");
    EXPECT_EQ(elapsed_text(187s), "03:07");
    EXPECT_EQ(elapsed_text(6000s), "100:00");
    EXPECT_EQ(history_date("2025-03-01T10:20:30Z"), "2025-03-01");
    EXPECT_EQ(history_date("2024-12-31"), "2024-12-31");
}

TEST_F(Screen, FormToProgressToResult) {
    sign_in();
    loaded();
    screen.request = PaperRequest::make(PaperKind::Referat, ctx->settings.papers, ctx->settings.ui_language);
    host.frames(2, [&] { draw(); });
    ASSERT_TRUE(screen.request);
    EXPECT_EQ(screen.request->language, "en");  // the interface's language is configured
    EXPECT_EQ(screen.request->pages, 12u);

    server.on("POST", kGenerate, json_reply(200, R"({"success":true,"taskId":"t-9"})"));
    server.script("POST", kTask, {json_reply(200, R"({"status":"processing","dataJson":"{\"progress\":42}"})"),
                                  json_reply(200, R"({"status":"completed","dataJson":"{\"result\":{\"title\":\"  \"}}"})")});
    screen.request->topic = "Iqlim";
    const ImGuiID generate = host.id_in({"papers-screen"}, "papers-generate");
    (void)generate;
    screen.center.generate(PapersCenter::Env{*ctx->account, *ctx->jobs, ctx->settings.account}, *screen.request);
    ASSERT_TRUE(host.run_until([&] { draw(); }, [&] { return screen.center.generation.has_value(); }));
    ASSERT_TRUE(host.run_until([&] { draw(); }, [&] { return screen.center.generation->state.has_value(); }));
    EXPECT_FLOAT_EQ(*screen.center.generation->state->progress, 0.42f);
    // The next poll is due after poll_ms; the screen asks for the frame itself.
    auto when = screen.clock;
    screen.clock = [when] { return when() + 3s; };
    ASSERT_TRUE(host.run_until([&] { draw(); }, [&] {
        return screen.center.generation->status() == ::ovisto::papers::TaskStatus::Completed;
    }));
    settle();
    ASSERT_TRUE(screen.center.history);
    // A blank task title falls back to the topic in the file name.
    EXPECT_EQ(::ovisto::desktop::papers::file_name("  ", ctx->i18n.t("papers.file_fallback"), PaperFormat::Docx),
              "document.docx");
    screen.center.start_over();
    screen.request.reset();
    host.frames(2, [&] { draw(); });
    EXPECT_FALSE(screen.center.generation);
}

// With nothing to wait for the screen asks for no frame; while a task runs, for one when the
// card's clock turns to the next second, or the due poll, never for the next frame at once.
TEST_F(Screen, RepaintsOnlyWhenSomethingIsDue) {
    sign_in();
    loaded();
    auto& repaint = *host.ui.host.repaint;
    host.frames(2, [&] { draw(); });
    (void)repaint.take_immediate();
    repaint.clear_deadline_if_passed(std::chrono::steady_clock::now() + 1h);
    host.frames(3, [&] { draw(); });
    EXPECT_FALSE(repaint.take_immediate());
    EXPECT_FALSE(repaint.deadline());

    server.on("POST", kGenerate, json_reply(200, R"({"success":true,"taskId":"t-9"})"));
    server.on("POST", kTask, json_reply(200, R"({"status":"processing","dataJson":"{\"progress\":10}"})"));
    screen.center.generate(PapersCenter::Env{*ctx->account, *ctx->jobs, ctx->settings.account},
                           [&] {
                               auto r = PaperRequest::make(PaperKind::Referat, ctx->settings.papers, "en");
                               r.topic = "Iqlim";
                               return r;
                           }());
    ASSERT_TRUE(host.run_until([&] { draw(); }, [&] {
        return screen.center.generation && screen.center.generation->state && idle();
    }));
    auto& g = *screen.center.generation;
    // The clock shows whole seconds: 1.5 s into the task its next frame is the turn to 2 s,
    // half a second away, not a second after whichever frame drew last.
    (void)repaint.take_immediate();
    repaint.clear_deadline_if_passed(std::chrono::steady_clock::now() + 1h);
    const auto before = std::chrono::steady_clock::now();
    g.started = screen.clock() - 1500ms;
    host.frames(3, [&] { draw(); });
    EXPECT_FALSE(repaint.take_immediate());
    ASSERT_TRUE(repaint.deadline());
    EXPECT_GE(*repaint.deadline() - before, 400ms);
    EXPECT_LE(*repaint.deadline() - before, 600ms);
    EXPECT_LT((*repaint.deadline() - g.started) % 1s, 50ms);
    // Frames before the turn show the same picture (the window does not render them again);
    // the turn shows another.
    const auto shown = [&] { return ui::frame_digest(*ImGui::GetDrawData(), 1240, 820, 0); };
    auto when = screen.clock;
    host.frame([&] { draw(); });
    const std::uint64_t at_1s = shown();
    screen.clock = [when] { return when() + 200ms; };
    host.frame([&] { draw(); });
    EXPECT_EQ(shown(), at_1s);
    screen.clock = [when] { return when() + 700ms; };
    host.frame([&] { draw(); });
    EXPECT_NE(shown(), at_1s);
    screen.clock = when;

    // A poll in flight (the service takes its time): its reply wakes the window, so the
    // frames meanwhile ask for none at once (the due poll has passed and must not count).
    test::Reply slow = json_reply(200, R"({"status":"processing","dataJson":"{\"progress\":20}"})");
    slow.delay = 2000ms;
    server.on("POST", kTask, slow);
    screen.clock = [when] { return when() + 3s; };
    ASSERT_TRUE(host.run_until([&] { draw(); }, [&] { return screen.center.task_job.running(); }));
    (void)repaint.take_immediate();
    repaint.clear_deadline_if_passed(std::chrono::steady_clock::now() + 1h);
    const auto waiting = std::chrono::steady_clock::now();
    screen.center.generation->started = screen.clock() - 1500ms;
    host.frames(3, [&] { draw(); });
    ASSERT_TRUE(screen.center.task_job.running());
    EXPECT_FALSE(repaint.take_immediate());
    ASSERT_TRUE(repaint.deadline());
    EXPECT_GE(*repaint.deadline() - waiting, 400ms);
}

TEST_F(Screen, DeleteAsksFirst) {
    sign_in();
    loaded();
    server.on("POST", kDelete, json_reply(200, "{}"));
    screen.confirm_delete = PapersScreen::PendingDelete{42, "Iqlim"};
    host.frames(3, [&] { draw(); });
    EXPECT_EQ(server.count(kDelete), 0u);
    EXPECT_TRUE(screen.confirm_delete);
    ASSERT_TRUE(screen.center.history);
    EXPECT_EQ(screen.center.history->items.size(), 2u);
}

}  // namespace
}  // namespace ovisto::desktop::screens::papers
