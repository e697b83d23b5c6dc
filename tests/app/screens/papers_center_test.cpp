// The papers centre against a loopback server playing the documents service, on a test
// clock: a generation followed to its end with the poll pacing of the settings, offline and
// sign-in states, errors as events, the paced history retry, starting over, delivery and
// deletion, results of an earlier sign-in dropped; and the file names.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/screens/papers_center.hpp"
#include "core/base/atomic_write.hpp"
#include "tests/app/app_fixture.hpp"

namespace ovisto::desktop::papers {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = PapersCenter::Clock;

constexpr const char* kGenerate = "/ovisto.documents.v1.DocumentsService/Generate";
constexpr const char* kTask = "/ovisto.documents.v1.DocumentsService/GetTask";
constexpr const char* kHistory = "/ovisto.documents.v1.DocumentsService/ListHistory";
constexpr const char* kUsage = "/ovisto.documents.v1.DocumentsService/GetUsage";
constexpr const char* kDelete = "/ovisto.documents.v1.DocumentsService/DeleteHistoryItem";
constexpr const char* kDownload = "/ovisto.documents.v1.DocumentsService/Download";
constexpr const char* kRefresh = "/ovisto.auth.v1.AuthService/Refresh";

// An unreadable file reads as empty text, so a comparison with expected contents fails instead of
// stopping the test.
std::string text_of(const std::filesystem::path& path) {
    auto r = read_file(path);
    return r ? *r : std::string();
}

test::Reply json_reply(int status, std::string body) {
    test::Reply r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = "application/json";
    return r;
}
// The service sends the task's data as a string that itself holds JSON, so the data is dumped once
// on its own and escaped again as a field of the reply.
test::Reply task(std::string status, json data = json::object()) {
    return json_reply(200, json{{"status", std::move(status)}, {"dataJson", data.dump()}}.dump());
}

// Builds one frame of a Connect stream: a flags byte, the payload length as four bytes with the
// highest first, then the payload. Flags 2 with "{}" gives 02 00 00 00 02 followed by the two
// braces; flag 2 marks the end of the stream.
std::string envelope(std::uint8_t flags, std::string_view payload) {
    std::string out(1, static_cast<char>(flags));
    const auto n = static_cast<std::uint32_t>(payload.size());
    for (int shift : {24, 16, 8, 0}) out += static_cast<char>((n >> shift) & 0xFF);
    out += payload;
    return out;
}

// Fixture that joins a centre, a loopback server and a clock moved by hand. A test scripts
// replies, starts work on the centre, then settles or advances; events from each poll gather in
// one list, so a test can also check that nothing was reported.
class Centre : public test::AppTest {
protected:
    void SetUp() override {
        config::Settings s = test::loopback_settings();
        // The address of the running server has to be in the settings before the context is made
        // from them.
        s.account.api_base_url = test::base_of(server);
        // Replies delayed by 800 or 1500 ms in the tests below still arrive within this time-out.
        s.account.timeout_secs = 2;
        make_context(s);
        ctx->secrets = MemoryStore::shared();
        ctx->account.emplace(ctx->secrets);
        sign_in();
        // Default replies for the two reads of a refresh; a test that needs others registers its
        // own on the same path.
        server.on("POST", kUsage, json_reply(200, R"({"usage":{"referat":{"used":1,"limit":5,"remaining":4}}})"));
        // Ids come both as a string and as numbers, and both forms must be read as the same kind
        // of id.
        server.on("POST", kHistory, json_reply(200, R"({"items":[{"id":"3","taskId":"a","documentType":"referat"},
            {"id":7,"taskId":"b","documentType":"slide"},{"id":9,"taskId":"c","documentType":"dissertation"}]})"));
    }
    // Gives the session to the guard and to the account. A second call counts as a new sign-in
    // although the tokens are identical, which the tests of a refused and of an earlier sign-in
    // rely on.
    void sign_in() {
        Session session;
        session.token = "access-token-secret";
        session.refresh_token = "refresh-token-secret";
        session.expires_at = 4'000'000'000ull;
        ctx->account->guard->adopt_stored(session);
        ctx->account->session = session;
    }
    // Built anew for each call, so a changed address or time-out in the settings applies from the
    // next call on.
    PapersCenter::Env env() { return {*ctx->account, *ctx->jobs, ctx->settings.account}; }
    std::vector<PapersEvent> poll() {
        // The centre is handed the test's own time, so its pauses pass when a test moves the clock
        // and not while jobs run.
        auto events = center.poll(env(), ctx->settings.papers, now);
        all.insert(all.end(), events.begin(), events.end());
        return events;
    }
    bool busy() const {
        return center.usage_job.running() || center.history_job.running() || center.delete_job.running() ||
               center.generate_job.running() || center.task_job.running() || center.download_job.running();
    }
    // Polls at the same instant until every job has ended and been taken.
    void settle(std::chrono::milliseconds limit = 10s) {
        // The limit is counted in real time because the jobs do real network work, while the
        // test's clock stands still here.
        const auto until = std::chrono::steady_clock::now() + limit;
        do {
            // Polling comes before the check because taking one result may start the next job, as
            // a started generation starts its first task poll; the loop then goes on for that one
            // too.
            poll();
            if (!busy()) return;
            std::this_thread::sleep_for(3ms);
        } while (std::chrono::steady_clock::now() < until);
        ADD_FAILURE() << "jobs still running";
    }
    // Makes one jump and then settles. Work that falls due within the jump is seen at its end, so
    // a test that checks a pause steps to just before it and then over it.
    void advance(std::chrono::milliseconds d) {
        now += d;
        settle();
    }
    PaperRequest referat() {
        PaperRequest r = PaperRequest::make(PaperKind::Referat, ctx->settings.papers, "uz");
        // The spaces around the topic are there to be trimmed; a later check expects plain
        // "Iqlim".
        r.topic = "  Iqlim  ";
        return r;
    }
    std::size_t failures() const {
        return std::count_if(all.begin(), all.end(), [](const auto& e) { return e.kind == PapersEvent::Kind::Failed; });
    }

    // Declared before the centre, so it is destroyed after it and still stands while the centre is
    // torn down.
    test::LoopbackServer server;
    PapersCenter center;
    Clock::time_point now = Clock::now();
    std::vector<PapersEvent> all;
};

TEST_F(Centre, GenerationIsFollowedAtThePaceOfTheSettings) {
    server.on("POST", kGenerate, json_reply(200, R"({"success":true,"taskId":"t-9"})"));
    // The three replies are served in order, one to each poll: an empty status, work at 40
    // percent, and a finished result with three slides.
    server.script("POST", kTask,
                  {task(""), task("processing", {{"progress", 40}}),
                   task("completed", {{"result", {{"title", "Iqlim va qishloq"}, {"slides", {1, 2, 3}}}}})});
    center.generate(env(), referat());
    // Pending holds from the call until the reply has been taken by a poll.
    EXPECT_TRUE(center.pending);
    settle();
    ASSERT_TRUE(center.generation);
    EXPECT_EQ(center.generation->topic, "Iqlim");
    EXPECT_EQ(center.generation->task_id, "t-9");
    EXPECT_FALSE(center.pending);
    // The frame that took the start sent the first poll at once.
    EXPECT_EQ(server.count(kTask), 1u);
    ASSERT_TRUE(center.generation->state);
    // A status the service leaves empty is read as pending, not as an error.
    EXPECT_EQ(center.generation->state->status, TaskStatus::Pending);
    EXPECT_EQ(json::parse(server.requests(kTask)[0].body), json({{"taskId", "t-9"}}));

    // One millisecond short of the 3000 ms pause nothing is sent; the next millisecond sends the
    // second poll.
    advance(2999ms);
    EXPECT_EQ(server.count(kTask), 1u);
    advance(1ms);
    EXPECT_EQ(server.count(kTask), 2u);
    EXPECT_EQ(center.generation->state->status, TaskStatus::Processing);
    // The service counts progress to 100, the state keeps a fraction: 40 becomes 0.4.
    EXPECT_FLOAT_EQ(*center.generation->state->progress, 0.4f);
    // Nothing read the usage while the task was still running, so the single read counted further
    // down belongs to the completion.
    EXPECT_EQ(server.count(kUsage), 0u);

    advance(3000ms);
    EXPECT_EQ(center.generation->state->status, TaskStatus::Completed);
    // The parts are counted from the result's list of slides, which has three entries.
    EXPECT_EQ(center.generation->state->parts, 3u);
    // The completion read usage and history once, with page 1 of 20.
    EXPECT_EQ(server.count(kUsage), 1u);
    ASSERT_EQ(server.count(kHistory), 1u);
    EXPECT_EQ(server.requests(kHistory)[0].body, R"({"page":1,"perPage":20})");
    ASSERT_TRUE(center.history);
    // Fifteen more seconds bring no request: a completed task is not polled again, and a history
    // that was read is not read again.
    for (int i = 0; i < 5; ++i) advance(3000ms);
    EXPECT_EQ(server.count(kTask), 3u);
    EXPECT_EQ(server.count(kHistory), 1u);
    EXPECT_TRUE(all.empty());
}

TEST_F(Centre, FailedPollWaitsTheRetryPause) {
    server.on("POST", kGenerate, json_reply(200, R"({"success":true,"taskId":"t-9"})"));
    server.script("POST", kTask, {json_reply(500, R"({"code":"internal","message":"boom"})"), task("processing")});
    center.generate(env(), referat());
    settle();
    EXPECT_EQ(server.count(kTask), 1u);
    EXPECT_FALSE(center.generation->state);
    // After a failure the pause is 5000 ms instead of the usual 3000 ms, so nothing is sent at
    // 4999 ms.
    advance(4999ms);
    EXPECT_EQ(server.count(kTask), 1u);
    advance(1ms);
    EXPECT_EQ(server.count(kTask), 2u);
    EXPECT_TRUE(all.empty());  // a failed poll is only retried
}

TEST_F(Centre, OfflineUntilUsageComesBack) {
    ctx->settings.account.api_base_url = std::string(test::kNowhere);
    center.refresh(env(), 20);
    settle();
    // An unreachable service raises the flag and reports no event.
    EXPECT_TRUE(center.offline);
    EXPECT_TRUE(all.empty());

    // A server that answers nothing within the time-out counts as unreachable too.
    ctx->settings.account.api_base_url = test::base_of(server);
    ctx->settings.account.timeout_secs = 1;
    // Lowered by hand, so that the check below can pass only if the stalled reply raises it again.
    center.offline = false;
    test::Reply stalled = json_reply(200, "{}");
    // Four seconds against a time-out of one: the client gives up long before the reply comes.
    stalled.delay = 4s;
    server.on("POST", kUsage, stalled);
    center.refresh(env(), 20);
    settle();
    EXPECT_TRUE(center.offline);

    // A usage reply without any kinds is still an answer: it lowers the flag and is stored.
    server.on("POST", kUsage, json_reply(200, R"({"usage":{}})"));
    center.refresh(env(), 20);
    settle();
    EXPECT_FALSE(center.offline);
    EXPECT_TRUE(center.usage);
}

TEST_F(Centre, ServiceErrorsBecomeEvents) {
    // Besides error codes the list has a gateway's HTML page, JSON cut off in the middle, and a
    // success without a task id; none of them may leave a generation behind.
    const test::Reply replies[] = {
        json_reply(400, R"({"code":"invalid_argument","message":"bad topic"})"),
        json_reply(403, R"({"code":"permission_denied","message":"no"})"),
        json_reply(429, R"({"code":"resource_exhausted","message":"slow down"})"),
        json_reply(409, R"({"code":"failed_precondition","message":"x"})"),
        json_reply(404, R"({"code":"not_found","message":"x"})"),
        json_reply(409, R"({"code":"already_exists","message":"x"})"),
        json_reply(503, R"({"code":"unavailable","message":"x"})"),
        json_reply(500, R"({"code":"internal","message":"x"})"),
        json_reply(502, "<html><body>Bad gateway</body></html>"),
        json_reply(200, "{\"success\":"),
        json_reply(200, R"({"success":true})"),
    };
    for (const auto& reply : replies) {
        SCOPED_TRACE(reply.body);
        // Cleared for each reply, so the count of one below belongs to that reply alone.
        all.clear();
        server.on("POST", kGenerate, reply);
        center.generate(env(), referat());
        settle();
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].kind, PapersEvent::Kind::Failed);
        EXPECT_FALSE(center.generation);
        EXPECT_FALSE(center.pending);
        // Even "unavailable" with status 503 is an answer from the service, so it does not count
        // as being offline.
        EXPECT_FALSE(center.offline);
    }
    // A limit refusal is kept for the form, not reported.
    all.clear();
    // The refusal comes with status 200, so it is told apart by the body and not by the status.
    server.on("POST", kGenerate, json_reply(200, R"({"success":false,"limitInfo":{"error":"limit_exceeded","message":"Limit tugadi"}})"));
    center.generate(env(), referat());
    settle();
    EXPECT_TRUE(all.empty());
    ASSERT_TRUE(center.limit);
    EXPECT_EQ(center.limit->message, "Limit tugadi");
    server.on("POST", kGenerate, json_reply(200, R"({"success":true,"taskId":"t-1"})"));
    // The old refusal goes as soon as a new generation is asked for; no poll runs before the
    // check.
    center.generate(env(), referat());
    EXPECT_FALSE(center.limit);
}

TEST_F(Centre, RefusedSessionStopsPollingAndAsksForSignIn) {
    server.on("POST", kGenerate, json_reply(200, R"({"success":true,"taskId":"t-9"})"));
    server.on("POST", kTask, json_reply(401, R"({"code":"unauthenticated","message":"expired"})"));
    // The renewal succeeds but the task call is refused again with the new token, so the session
    // itself counts as refused.
    server.on("POST", kRefresh, json_reply(200, R"({"token":"access-token-2","refreshToken":"refresh-token-2"})"));
    center.generate(env(), referat());
    settle();
    EXPECT_TRUE(center.needs_sign_in(*ctx->account));
    const std::size_t asked = server.count(kTask);
    EXPECT_EQ(asked, 2u);  // the call and its one retry after the renewal
    // Twenty seconds pass on the test's clock, well over the longest pause seen above, and the
    // task is not asked about again.
    for (int i = 0; i < 4; ++i) advance(5000ms);
    EXPECT_EQ(server.count(kTask), asked);
    EXPECT_TRUE(all.empty());
    // A new sign-in clears it.
    sign_in();
    EXPECT_FALSE(center.needs_sign_in(*ctx->account));
}

TEST_F(Centre, RevokedRefreshTokenSignsOut) {
    server.on("POST", kUsage, json_reply(401, R"({"code":"unauthenticated","message":"expired"})"));
    // Here the renewal is refused too, which ends the session instead of asking for a new sign-in
    // beside a kept one. The account's own poll runs before its session is checked.
    server.on("POST", kRefresh, json_reply(401, R"({"code":"unauthenticated","message":"revoked"})"));
    center.refresh(env(), 20);
    settle();
    (void)ctx->account->poll(*ctx->jobs, ctx->settings.account);
    EXPECT_FALSE(ctx->account->session);
    EXPECT_TRUE(all.empty());
}

TEST_F(Centre, FailingHistoryAfterCompletionIsPaced) {
    server.on("POST", kGenerate, json_reply(200, R"({"success":true,"taskId":"t-9"})"));
    server.on("POST", kTask, task("completed"));
    server.on("POST", kHistory, json_reply(500, R"({"code":"internal","message":"down"})"));
    center.generate(env(), referat());
    settle();
    // Small steps would show an unpaced retry as about forty requests; four or five in 20 s fit a
    // pause of about 5 s.
    for (int i = 0; i < 40; ++i) advance(500ms);  // 20 s
    const std::size_t asked = server.count(kHistory);
    EXPECT_GE(asked, 4u);
    EXPECT_LE(asked, 5u);
    // Unlike a failed task poll, every failed history read is reported as an event.
    EXPECT_EQ(failures(), asked);
    EXPECT_EQ(server.count(kTask), 1u);
}

TEST_F(Centre, StartingOverCancelsThePollInFlight) {
    server.on("POST", kGenerate, json_reply(200, R"({"success":true,"taskId":"t-9"})"));
    test::Reply slow = task("completed");
    // Shorter than the time-out, so without the cancel this reply would arrive as a valid
    // completion.
    slow.delay = 1500ms;
    server.on("POST", kTask, slow);
    center.generate(env(), referat());
    const auto until = std::chrono::steady_clock::now() + 5s;
    // Settling would wait until the slow poll had ended, so the loop polls by hand and stops once
    // that job is running.
    while (!center.task_job.running() && std::chrono::steady_clock::now() < until) {
        poll();
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(center.task_job.running());
    center.start_over();
    EXPECT_FALSE(center.generation);
    EXPECT_FALSE(center.task_job.running());
    // Sleeps past the 1500 ms delay, so that a reply that was not dropped would be ready for the
    // polls that follow.
    std::this_thread::sleep_for(1700ms);
    settle();
    EXPECT_FALSE(center.generation);
    EXPECT_FALSE(center.history_job.running());
    // Taking the completion would have read the history; no such request shows that the late reply
    // had no effect.
    EXPECT_EQ(server.count(kHistory), 0u);
}

TEST_F(Centre, DeliveryAndDeletion) {
    // The history is loaded first because the deletion below is checked against this list.
    center.refresh(env(), 20);
    settle();
    ASSERT_TRUE(center.history);

    // The space after the last escape ends it; a hexadecimal digit there would be read as part of
    // the same character.
    const std::string docx = "PK\x03\x04 a paper";
    server.on("POST", kDownload, [&] {
        test::Reply r;
        r.content_type = "application/connect+json";
        // The service's file name tries to climb out of the folder. The file is still written to
        // the target chosen here, under the target's own name.
        r.pieces = {envelope(0, R"({"meta":{"fileName":"../../../x.docx"}})"),
                    envelope(0, R"({"chunk":"UEsDBCBhIHBhcGVy"})"), envelope(2, "{}")};
        return r;
    }());
    auto target = PapersCenter::open_target(paths.cache, "t-9", "Iqlim.docx");
    ASSERT_TRUE(target);
    EXPECT_EQ(*target, paths.cache / "papers" / "t-9" / "Iqlim.docx");
    center.deliver(env(), "t-9", PaperFormat::Docx, Delivery::Open, *target);
    center.deliver(env(), "t-9", PaperFormat::Pdf, Delivery::Open, *target);  // ignored while one runs
    settle();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].kind, PapersEvent::Kind::Opened);
    EXPECT_EQ(all[0].path, *target);
    EXPECT_EQ(text_of(*target), docx);
    // One request in all: the second delivery was dropped, not queued behind the first.
    EXPECT_EQ(server.count(kDownload), 1u);
    EXPECT_FALSE(std::filesystem::exists(paths.cache / "x.docx"));

    // A task id that is not one plain folder name writes nothing.
    for (std::string_view bad : {"../x", "..", ".", "", "a/b"})
        EXPECT_FALSE(PapersCenter::open_target(paths.cache, bad, "Iqlim.docx")) << bad;

    all.clear();
    // The contents of the reply do not matter; status 200 is enough for the entry to count as
    // deleted.
    server.on("POST", kDelete, json_reply(200, R"({"whatever":[1]})"));
    center.delete_entry(env(), 7);
    center.delete_entry(env(), 9);  // ignored while one runs
    settle();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].kind, PapersEvent::Kind::Deleted);
    // The server would still list three items, so the entry was removed from the list in memory
    // and not by reading the history again.
    ASSERT_EQ(center.history->items.size(), 2u);
    EXPECT_EQ(center.history->items[0].id, 3);
    EXPECT_EQ(center.history->items[1].id, 9);
    // The id goes out as a string, the JSON form of 64-bit integers in protobuf; the sign of a
    // negative id is kept.
    EXPECT_EQ(server.requests(kDelete).at(0).body, R"({"id":"7"})");
    center.delete_entry(env(), -7);
    settle();
    EXPECT_EQ(server.requests(kDelete).at(1).body, R"({"id":"-7"})");

    // No token was written anywhere under the test's folders.
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
        if (!e.is_regular_file()) continue;
        const std::string text = text_of(e.path());
        // The searched text is the common ending of both the access and the refresh token, so one
        // search covers the two.
        EXPECT_EQ(text.find("token-secret"), std::string::npos) << e.path();
    }
}

TEST_F(Centre, ADownloadCutByTheServerKeepsTheResultWithItsErrorAndARetry) {
    server.on("POST", kGenerate, json_reply(200, R"({"success":true,"taskId":"t-9"})"));
    server.on("POST", kTask, task("completed", {{"result", {{"title", "Iqlim"}}}}));
    center.generate(env(), referat());
    settle();
    ASSERT_TRUE(center.generation);
    ASSERT_EQ(center.generation->status(), TaskStatus::Completed);

    test::Reply cut;
    cut.content_type = "application/connect+json";
    // No closing envelope follows the chunk, so what arrived cannot pass for a complete file.
    cut.pieces = {envelope(0, R"({"meta":{"fileName":"x.docx"}})"), envelope(0, R"({"chunk":"UEsDBCBh"})")};
    cut.cut = true;
    // Same pieces with the closing envelope added, so the two replies differ only in how the
    // stream ends.
    test::Reply whole = cut;
    whole.cut = false;
    whole.pieces.push_back(envelope(2, "{}"));
    server.script("POST", kDownload, {cut, whole});
    auto target = PapersCenter::open_target(paths.cache, "t-9", "Iqlim.docx");
    ASSERT_TRUE(target);
    std::filesystem::create_directories(target->parent_path());
    // A file already stands at the target, to show that a failed download leaves it as it was
    // instead of replacing it with half a paper.
    ASSERT_TRUE(write_atomic(*target, "old paper"));
    all.clear();
    center.deliver(env(), "t-9", PaperFormat::Docx, Delivery::Open, *target);
    settle();
    EXPECT_FALSE(center.offline) << "the service answered: no offline card";
    EXPECT_TRUE(center.generation) << "the result stays";
    ASSERT_TRUE(center.download_failure);
    EXPECT_EQ(center.download_failure->task_id, "t-9");
    EXPECT_EQ(center.download_failure->error.kind, JobError::Kind::Failed) << center.download_failure->error.text;
    EXPECT_EQ(failures(), 0u) << "the error is shown beside the result, not as well elsewhere";
    EXPECT_EQ(text_of(*target), "old paper");

    // The call names no task, format or path; they come from what the centre kept of the failed
    // delivery. Success clears that failure and replaces the old file.
    center.retry_download(env());
    settle();
    EXPECT_FALSE(center.download_failure);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].kind, PapersEvent::Kind::Opened);
    EXPECT_EQ(text_of(*target), "PK\x03\x04 a");
    const auto asked = server.requests(kDownload);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].body, asked[1].body) << "the retry asks for the same file";
}

TEST_F(Centre, ResultsOfAnEarlierSignInAreDropped) {
    test::Reply slow = json_reply(200, R"({"usage":{"referat":{"limit":5,"remaining":1}}})");
    // Long enough for the sign-out and the new sign-in to happen while the usage call is still on
    // its way, yet within the time-out.
    slow.delay = 800ms;
    server.on("POST", kUsage, slow);
    center.refresh(env(), 20);
    ASSERT_TRUE(center.usage_job.running());
    ASSERT_TRUE(ctx->account->guard->sign_out());
    sign_in();
    // Nothing polls during this sleep, so both jobs can finish and their results wait until the
    // new sign-in is in place. The tokens are the same as before, so they cannot tell the results
    // apart.
    std::this_thread::sleep_for(1000ms);
    settle();
    EXPECT_FALSE(center.usage);
    EXPECT_FALSE(center.history);  // it finished at once, but was not taken before the sign-out
}

TEST_F(Centre, WhileSignedOutNothingStarts) {
    ASSERT_TRUE(ctx->account->guard->sign_out());
    center.refresh(env(), 20);
    center.deliver(env(), "t", PaperFormat::Pdf, Delivery::Open, dir / "x.pdf");
    center.delete_entry(env(), 1);
    // Checked without a poll in between: each of the three calls must decline by itself, not start
    // a job and drop it later.
    EXPECT_FALSE(busy());
}

TEST(FileNames, Table) {
    // Characters not allowed in file names and control characters become spaces, runs of blanks
    // shrink to one and the ends are trimmed. The title is cut at 80 characters and trimmed again:
    // 79 letters, a space and "b" leave the 79 letters. A title with nothing left takes the
    // fallback name.
    struct Case {
        std::string title;
        PaperFormat format;
        std::string name;
    } cases[] = {
        {"  Climate: causes/effects?  ", PaperFormat::Docx, "Climate causes effects.docx"},
        {" \t  ", PaperFormat::Pdf, "document.pdf"},
        {"Iqlim\t va\n qishloq", PaperFormat::Docx, "Iqlim va qishloq.docx"},
        {std::string(100, 'a'), PaperFormat::Pptx, std::string(80, 'a') + ".pptx"},
        {std::string(79, 'a') + " b", PaperFormat::Docx, std::string(79, 'a') + ".docx"},
        {"v2.1 plan", PaperFormat::Pptx, "v2.1 plan.pptx"},
        {"???", PaperFormat::Docx, "document.docx"},  // never a bare ".docx"
        {"Oʻzbekiston — Ўзбекистон عربي", PaperFormat::Pdf, "Oʻzbekiston — Ўзбекистон عربي.pdf"},
        {"a\x01<b>|c\\d\"e*f", PaperFormat::Pdf, "a b c d e f.pdf"},
        {"..", PaperFormat::Pdf, "...pdf"},
    };
    for (const Case& c : cases) EXPECT_EQ(file_name(c.title, "document", c.format), c.name) << c.title;

    // 80 four-byte characters would pass the file system's 255-byte limit: cut whole.
    std::string wide;
    // Each of these takes four bytes in UTF-8, so the 80 characters allowed by the first limit
    // make 320 bytes.
    for (int i = 0; i < 80; ++i) wide += "\U0001F600";
    const std::string name = file_name(wide, "document", PaperFormat::Docx);
    EXPECT_LE(name.size(), 255u);
    EXPECT_TRUE(name.ends_with(".docx"));
    // Without the five bytes of ".docx" the length must divide by four, or a character was cut in
    // the middle.
    EXPECT_EQ((name.size() - 5) % 4, 0u);
    // 255 less 5 leaves 250 bytes, room for 62 whole characters: 248 bytes, 253 with the
    // extension.
    EXPECT_EQ(name.size(), 62u * 4 + 5);
}

}  // namespace
}  // namespace ovisto::desktop::papers
