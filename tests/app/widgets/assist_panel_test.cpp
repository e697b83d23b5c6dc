// The writing-assistant panel in a small probe host, against a loopback server playing the
// assistant service: the status, a streamed write growing in the preview, Replace, Stop on a
// stalled stream, the signed-out and failed-status states.
#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include <nlohmann/json.hpp>

#include "app/widgets/assist_panel.hpp"
#include "app/ui/fonts.hpp"
#include "tests/app/app_fixture.hpp"

namespace ovisto::desktop::widgets::assist_panel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Wraps a message in the Connect stream envelope: one flags byte, the payload length as four bytes
// with the highest first, then the payload. A payload of 300 bytes gets the length bytes 00 00 01
// 2C.
std::string env(std::uint8_t flags, std::string_view payload) {
    std::string out(1, static_cast<char>(flags));
    const auto n = static_cast<std::uint32_t>(payload.size());
    for (int shift : {24, 16, 8, 0}) out += static_cast<char>((n >> shift) & 0xFF);
    out += payload;
    return out;
}
// Goes through the JSON library so that quotes and other special characters in the text are
// escaped.
std::string delta(std::string_view text) { return env(0, nlohmann::json{{"delta", {{"text", text}}}}.dump()); }

test::Reply json_reply(int status, std::string body) {
    test::Reply r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = "application/json";
    return r;
}

// The order of the operations matters: the panel picks the first one, and the write test expects
// it in the request. The 9 remaining requests differ from the 8 sent with the write, which shows
// which reply the panel took its number from.
constexpr const char* kStatus =
    R"({"usage":{"used":1,"limit":10,"remaining":9},"operations":["OPERATION_REWRITE","OPERATION_PROMPT"],
        "languages":[{"code":"ru","name":"Русский"}]})";

// Each test drives the panel by calling draw once per frame and reads the panel's fields between
// frames. Sign-in is a separate step, so a test can also begin signed out.
class Probe : public test::AppTest {
protected:
    void SetUp() override {
        // The server's address has to be in the settings before the context is made from them.
        config::Settings s = test::loopback_settings();
        s.account.api_base_url = test::base_of(server);
        make_context(s);
        // The account is built from this store, so the store is replaced first.
        ctx->secrets = MemoryStore::shared();
        ctx->account.emplace(ctx->secrets);
    }
    void sign_in() {
        Session session;
        session.token = "access-token";
        session.refresh_token = "refresh-token";
        session.expires_at = 4'000'000'000ull;
        // The guard and the account both get the same session, so the two agree on who is signed
        // in.
        ctx->account->guard->adopt_stored(session);
        ctx->account->session = session;
    }
    void draw() {
        // Keeps the last answer: show returns nothing on most frames, and a plain assignment would
        // wipe the result of a click on the next frame.
        if (auto a = panel.show(*ctx, selection)) applied = std::move(a);
    }
    // ImGui hashes a caption with ### from that mark on, so such a button is found whatever its
    // visible text or language. Other captions must match in full, icon included.
    ImGuiID button(std::string_view caption) { return host.id_in({"assist-panel"}, std::string(caption).c_str()); }
    std::string t(std::string_view key) { return std::string(ctx->i18n.t(key)); }

    // Members are destroyed in reverse order, so the server outlives the panel that may still be
    // talking to it.
    test::LoopbackServer server;
    AssistPanel panel{assist::EditorKind::Word};
    std::string selection = "Bu gap qayta yozilsin.";
    std::optional<AssistApply> applied;
    test::HostFrames host{"host", ImVec2(420, 760)};
};

TEST_F(Probe, PreviewGrowsWhileWritingAndReplaceReturnsTheText) {
    sign_in();
    server.on("POST", "/ovisto.assist.v1.AssistService/GetStatus", json_reply(200, kStatus));
    test::Reply write;
    write.content_type = "application/connect+json";
    // The first and last pieces hold two envelopes each, so the reader must split messages by
    // their length and not by how the bytes arrive.
    write.pieces = {env(0, R"({"started":{"usage":{"limit":10,"remaining":8}}})") + delta("Bir "), delta("ikki "),
                    delta("uch") + env(0, R"({"done":{"finishReason":"stop","usage":{"limit":10,"remaining":8}}})")};
    // The gap leaves time for frames between the pieces; without it the partial texts could pass
    // unseen.
    write.piece_delay = 250ms;
    server.on("POST", "/ovisto.assist.v1.AssistService/Write", write);

    ASSERT_TRUE(host.run_until([&] { draw(); }, [&] { return panel.status.has_value(); }));
    EXPECT_EQ(panel.operation, assist::Operation::Rewrite) << "the first offered operation";
    EXPECT_EQ(remaining_text(ctx->i18n, *panel.usage), "9 of 10 requests left today");
    host.press([&] { draw(); }, button("###assist-write"));
    ASSERT_TRUE(panel.write_task.running());
    // Collects every preview that was drawn, so the check does not depend on which frame a piece
    // arrives in.
    std::set<std::string> seen;
    ASSERT_TRUE(host.run_until(
        [&] {
            draw();
            seen.insert(panel.preview_text());
        },
        [&] { return panel.result.has_value(); }));
    EXPECT_TRUE(seen.count("Bir ")) << "the preview showed the text while it was written";
    EXPECT_TRUE(seen.count("Bir ikki "));
    ASSERT_TRUE(std::holds_alternative<PanelResult::Text>(panel.result->value));
    // The count now comes from the write stream and no longer from the status reply.
    EXPECT_EQ(panel.usage->remaining, 8);
    const auto body = server.requests("/ovisto.assist.v1.AssistService/Write").at(0).body;
    EXPECT_NE(body.find(R"("operation":"OPERATION_REWRITE")"), std::string::npos) << body;
    EXPECT_NE(body.find(R"("text":"Bu gap qayta yozilsin.")"), std::string::npos) << body;
    host.press([&] { draw(); }, button(ui::icon_caption(0xE182, t("assist.replace"))), 2);
    ASSERT_TRUE(applied);
    EXPECT_EQ(*applied, (AssistApply{AssistApply::Kind::Replace, "Bir ikki uch"}));
    // Applying the text also clears the result and the preview, so the same answer is not offered
    // again.
    EXPECT_FALSE(panel.result);
    EXPECT_EQ(panel.preview_text(), "");
}

TEST_F(Probe, StopOnAStalledStreamKeepsLateTextOut) {
    sign_in();
    server.on("POST", "/ovisto.assist.v1.AssistService/GetStatus", json_reply(200, kStatus));
    test::Reply write;
    write.content_type = "application/connect+json";
    // The test presses Stop once the first piece shows, while the second is still up to 700 ms
    // away.
    write.pieces = {delta("first"), delta("late")};
    write.piece_delay = 700ms;
    write.stall = true;
    server.on("POST", "/ovisto.assist.v1.AssistService/Write", write);
    ASSERT_TRUE(host.run_until([&] { draw(); }, [&] { return panel.status.has_value(); }));
    host.press([&] { draw(); }, button("###assist-write"));
    ASSERT_TRUE(host.run_until([&] { draw(); }, [&] { return panel.preview_text() == "first"; }));
    // Kept for comparing addresses and not for reading, as the panel may let go of this buffer on
    // Stop.
    auto* old = panel.preview.get();
    host.press([&] { draw(); }, button(ui::icon_caption(0xE46C, t("assist.stop"))), 2);
    EXPECT_FALSE(panel.write_task.running());
    EXPECT_EQ(panel.preview_text(), "");
    EXPECT_NE(panel.preview.get(), old) << "a fresh buffer after a stop";
    // Waits longer than the 700 ms gap and keeps drawing, so a late piece would have both the time
    // and the frames to show up.
    const auto until = Clock::now() + 1200ms;
    while (Clock::now() < until) host.frame([&] { draw(); });
    EXPECT_EQ(panel.preview_text(), "");
    EXPECT_FALSE(panel.result);
}

TEST_F(Probe, SignedOutOffersSignInAndAsksNothing) {
    // Several frames, because a request could also start after the first one.
    host.frames(3, [&] { draw(); });
    EXPECT_FALSE(panel.status_requested);
    EXPECT_EQ(server.requests().size(), 0u);
    // Sign in opens the login dialog and starts nothing by itself.
    EXPECT_FALSE(ctx->login_dialog.open);
    host.press([&] { draw(); }, button("###assist-sign-in"));
    EXPECT_TRUE(ctx->login_dialog.open);
    EXPECT_EQ(server.requests().size(), 0u);
    // Once signed in, the status is asked for.
    server.on("POST", "/ovisto.assist.v1.AssistService/GetStatus", json_reply(200, kStatus));
    // The reply is registered before signing in, since the next frame may already ask for the
    // status.
    sign_in();
    ASSERT_TRUE(host.run_until([&] { draw(); }, [&] { return panel.status.has_value(); }));
}

TEST_F(Probe, FailedStatusShowsItsTextAndTriesAgain) {
    sign_in();
    // The replies are handed out in order: the first request fails with 503 and the second
    // succeeds.
    server.script("POST", "/ovisto.assist.v1.AssistService/GetStatus",
                  {json_reply(503, R"({"code":"unavailable","message":"down"})"), json_reply(200, kStatus)});
    ASSERT_TRUE(host.run_until([&] { draw(); }, [&] { return panel.status_error.has_value(); }));
    host.press([&] { draw(); }, button(t("common.retry")), 1);
    ASSERT_TRUE(host.run_until([&] { draw(); }, [&] { return panel.status.has_value(); }));
    // Exactly two requests: the failed one and the one from the button. A panel that repeated the
    // request by itself on each frame would go past that.
    EXPECT_EQ(server.count("/ovisto.assist.v1.AssistService/GetStatus"), 2u);
}

TEST(AssistPanelTexts, ResetTimeIssueKeysAndQuotaLine) {
    // The T becomes a space and the text is cut after the minutes, at 16 characters; shorter input
    // is not cut or filled up.
    EXPECT_EQ(reset_time("2025-03-01T14:30:00Z"), "2025-03-01 14:30");
    EXPECT_EQ(reset_time("2025-03T1"), "2025-03 1");
    EXPECT_EQ(reset_time(""), "");
    // An empty text has no message key, while a missing operation has one.
    EXPECT_EQ(issue_key(assist::RequestIssue::EmptyText), std::nullopt);
    EXPECT_EQ(issue_key(assist::RequestIssue::NoOperation), "assist.issue_operation");
    I18n en("en");
    // The unlimited flag wins over the numbers beside it, and a negative remainder is shown as it
    // is, without being raised to zero.
    EXPECT_EQ(remaining_text(en, assist::Usage{0, 5, 3, true, ""}), "Unlimited");
    EXPECT_EQ(remaining_text(en, assist::Usage{0, 5, -1, false, ""}), "-1 of 5 requests left today");
}

}  // namespace
}  // namespace ovisto::desktop::widgets::assist_panel
