// The recognition-model download queue with real jobs against a loopback model server.
#include "app/centres/downloads.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/app/app_fixture.hpp"
#include "tests/core/recognition/recognition_fixture.hpp"

namespace ovisto::desktop::downloads {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Defaults to a download of the "best" variant. The queue knows such a request by variant and code
// joined with a colon, so req("eng") has the key "best:eng".
ModelRequest req(std::string code, std::string variant = "best", RequestMode mode = RequestMode::Download) {
    return ModelRequest{code, code + " name", std::move(variant), mode};
}

// A context without a job runner of its own: the queue runs its jobs on `runner`.
class Queue : public test::AppTest {
protected:
    void SetUp() override {
        config::Settings settings = test::loopback_settings();
        settings.models = test::model_settings(test::base_of(server));
        // The macro ends SetUp when make_context fails, so the rest of the set-up doesn't run on a
        // missing context.
        ASSERT_NO_FATAL_FAILURE(make_context(std::move(settings), /*jobs=*/false));
        auto made = JobRunner::create([] {});
        ASSERT_TRUE(made);
        runner.emplace(std::move(*made));
    }
    // Serves a model after `delay`.
    void serve(const std::string& path, std::chrono::milliseconds delay = 0ms, int status = 200) {
        // The body is derived from the path, so a test can work out a model's size again later by
        // calling traineddata_bytes with the same path.
        test::Reply r = test::reply(status, status == 200 ? test::traineddata_bytes(path) : "nope");
        r.delay = delay;
        // Registering a path again takes the place of its earlier reply. The retry test relies on
        // this to turn a 500 into a success.
        server.on("GET", path, r);
    }
    // Polls (and pumps) until `done` holds, for at most 20 s.
    template <class F>
    std::vector<Finished> poll_until(F done) {
        // Only poll() is called in this loop, so a waiting request starts when the test itself
        // calls pump(). Running out of time is not reported here: the results so far come back,
        // and the caller's assertions have to notice.
        std::vector<Finished> all;
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < until) {
            for (Finished& f : q.poll()) all.push_back(std::move(f));
            if (done()) break;
            std::this_thread::sleep_for(5ms);
        }
        return all;
    }

    // Members are destroyed in reverse order: the queue first, then the runner, and the server
    // last, after everything whose jobs talk to it.
    test::LoopbackServer server;
    std::optional<JobRunner> runner;
    Kit kit() const { return ctx->kit(); }
    ModelDownloads q;
};

TEST_F(Queue, ThreeRunAtOnceTheFourthStartsWhenOneIsPolledFinished) {
    serve("/best/eng.traineddata", 0ms);
    // The 1500 ms delay keeps these three running or waiting while eng finishes, which makes eng
    // the one result of the first poll_until.
    for (const char* code : {"rus", "deu", "fra"}) serve(std::string("/best/") + code + ".traineddata", 1500ms);
    for (const char* code : {"eng", "rus", "deu", "fra"}) ASSERT_TRUE(q.request(req(code)));
    EXPECT_FALSE(q.request(req("eng")));  // queued already
    q.pump(kit(), *runner);
    EXPECT_EQ(q.active.size(), 3u);
    // Three of the four requests are running, so one of the slow models must still wait. The test
    // leaves open which one.
    EXPECT_TRUE(q.is_queued("rus", "best") || q.is_queued("fra", "best") || q.is_queued("deu", "best"));
    EXPECT_FALSE(q.request(req("eng")));  // running
    EXPECT_TRUE(q.is_pending("best:eng"));
    EXPECT_FALSE(q.is_pending("fast:eng"));  // another variant is another key

    auto first = poll_until([&] { return q.active.size() < 3; });
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].request.code, "eng");
    ASSERT_TRUE(first[0].result) << first[0].result.error().text;
    EXPECT_EQ(q.queue.size(), 1u);  // not before the next pump
    q.pump(kit(), *runner);
    EXPECT_EQ(q.active.size(), 3u);
    EXPECT_TRUE(q.queue.empty());
    // The results are dropped here because the counter tells enough: eng plus these three makes 4.
    poll_until([&] { return q.active.empty(); });
    EXPECT_EQ(q.completed, 4u);
    EXPECT_TRUE(q.failures.empty());
}

TEST_F(Queue, FailuresStayUntilQueuedAgainOrRetried) {
    serve("/best/eng.traineddata", 0ms, 500);
    ASSERT_TRUE(q.request(req("eng")));
    q.pump(kit(), *runner);
    poll_until([&] { return q.active.empty(); });
    ASSERT_TRUE(q.failure("eng", "best").has_value());
    // A failed download counts as completed too. This test therefore reaches 1 and 2 with the two
    // 500 replies and 3 with the successful retry.
    EXPECT_EQ(q.completed, 1u);

    // A new request clears the failure.
    ASSERT_TRUE(q.request(req("eng")));
    EXPECT_FALSE(q.failure("eng", "best").has_value());
    q.pump(kit(), *runner);
    poll_until([&] { return q.active.empty(); });
    ASSERT_TRUE(q.failure("eng", "best").has_value());

    EXPECT_EQ(ModelDownloads{}.retry_failed(), 0u);
    serve("/best/eng.traineddata");
    // The return value is the number of requests put back in the queue, one here and zero for the
    // fresh queue above. Retrying only queues them, so a pump has to follow.
    EXPECT_EQ(q.retry_failed(), 1u);
    EXPECT_TRUE(q.failures.empty());
    q.pump(kit(), *runner);
    auto done = poll_until([&] { return q.active.empty(); });
    ASSERT_EQ(done.size(), 1u);
    EXPECT_TRUE(done[0].result);
    EXPECT_EQ(q.completed, 3u);
}

TEST_F(Queue, ABatchCountsFailedAndCancelledMembersAsDone) {
    serve("/best/eng.traineddata");
    serve("/best/rus.traineddata", 0ms, 500);
    serve("/best/deu.traineddata", 5000ms);
    // The map gives expected sizes by key: 999 + 700 + 300 = 1999. fra has no entry, so it adds
    // nothing to the total and turns sizes_known off.
    q.start_batch({req("eng"), req("rus"), req("deu"), req("fra")}, {{"best:eng", 999}, {"best:rus", 700}, {"best:deu", 300}});
    auto progress = q.batch_progress();
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->total, 4u);
    EXPECT_EQ(progress->bytes_total, 1999u);
    EXPECT_FALSE(progress->sizes_known);  // fra has no size
    q.pump(kit(), *runner);
    // fra waits behind three running downloads; the queue is emptied before it runs.
    ASSERT_EQ(q.queue.size(), 1u);
    // Dropping fra leaves it neither queued nor running, which is enough for the batch to treat it
    // as done. It never ran, so completed ends at 3 and not 4.
    q.queue.clear();
    // deu answers after 5 s, so the one still active once eng and rus are through is deu, ready to
    // be cancelled.
    poll_until([&] { return q.active.size() == 1; });
    q.job("deu", "best")->token.cancel();
    poll_until([&] { return q.active.empty(); });
    EXPECT_FALSE(q.batch.has_value());  // nothing of it pending any more
    EXPECT_EQ(q.completed, 3u);
    EXPECT_TRUE(q.failure("rus", "best").has_value());
    EXPECT_FALSE(q.failure("deu", "best").has_value());  // a cancel is no failure

    // Credits while it ran: the installed size of eng, the expected sizes of rus and deu.
    q.start_batch({req("eng")}, {});
    EXPECT_EQ(q.batch_progress()->sizes_known, false);
    q.pump(kit(), *runner);
    poll_until([&] { return q.active.empty(); });
    EXPECT_FALSE(q.batch.has_value());

    // A batch without members ends at the next poll.
    q.start_batch({}, {});
    // With no members there is no size missing, so sizes_known is true. The batch still exists
    // until poll() looks at it.
    EXPECT_EQ(q.batch_progress(), (BatchProgress{0, 0, 0, 0, true}));
    q.poll();
    EXPECT_FALSE(q.batch.has_value());
}

TEST_F(Queue, BatchBytesAddFinishedSizesAndRunningProgress) {
    serve("/best/eng.traineddata");
    serve("/best/rus.traineddata", 0ms, 500);
    // eng has no expected size on purpose: its share of bytes_done has to come from the finished
    // download. rus fails, and its expected 700 bytes are credited instead.
    q.start_batch({req("eng"), req("rus"), req("deu")}, {{"best:rus", 700}});
    server.on("GET", "/best/deu.traineddata", test::pieces_reply({"abc"}, 0ms, true));
    q.pump(kit(), *runner);
    poll_until([&] { return q.active.size() == 1; });
    auto p = q.batch_progress();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->done, 2u);
    const std::uint64_t eng_size = test::traineddata_bytes("/best/eng.traineddata").size();
    // A lower bound, since bytes that deu has received so far are added on top and their number
    // depends on timing.
    EXPECT_GE(p->bytes_done, eng_size + 700);
    q.job("deu", "best")->token.cancel();
    poll_until([&] { return q.active.empty(); });
    EXPECT_FALSE(q.batch.has_value());
}

TEST_F(Queue, TheContextQueuesUpdatesAndMarksThemCurrent) {
    serve("/best/eng.traineddata");
    AppCtx& ctx = *this->ctx;
    // The fixture built the context without a job runner, so it gets the fixture's one before
    // update_models() needs it. The test must not use `runner` after this move.
    ctx.jobs.emplace(std::move(*runner));
    models::UpdateCheck check;
    check.code = "eng";
    check.variant = "best";
    check.name = "English";
    check.state = models::UpdateCheck::State::Available;
    ctx.update_models({check});
    // Unlike a bare request(), update_models() has started the download by the time it returns,
    // with no pump by the test.
    EXPECT_EQ(ctx.model_downloads.active.size(), 1u);
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!ctx.model_downloads.active.empty() && std::chrono::steady_clock::now() < until) {
        ctx.poll_background();
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(ctx.model_downloads.active.empty());
    ASSERT_FALSE(ctx.toasts.empty());
    EXPECT_EQ(ctx.toasts.back().text, "The language model was updated.");
    EXPECT_TRUE(fs::exists(paths.data / "tessdata" / "best" / "eng.traineddata"));
}

}  // namespace
}  // namespace ovisto::desktop::downloads
