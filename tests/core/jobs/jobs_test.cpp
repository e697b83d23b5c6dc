/*
 * Tests background jobs from the small parts up: cancellation tokens and contexts, retry delays,
 * the mapping of core errors to job errors, handles fed by hand through a channel, and then real
 * jobs started by a JobRunner. A job's reports and its outcome travel through one channel, and the
 * test thread sees them only by polling the handle, as wait_done does. Where the order of
 * cancelling and returning matters, latches fix it, not sleeps. Repaint counts come from job
 * threads and are awaited with eventually, since the last one may follow the outcome.
 */
#include "core/jobs/jobs.hpp"

#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <atomic>
#include <barrier>
#include <chrono>
#include <condition_variable>
#include <future>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/jobs/jobs_async.hpp"

namespace ovisto {
namespace {

using namespace std::chrono_literals;
using Kind = JobError::Kind;

// Polls like a frame loop until the job completes; fails the test instead of hanging.
template <class T>
void wait_done(JobHandle<T>& handle, std::chrono::milliseconds limit = 10s) {
    // The steady clock does not jump when the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!handle.completed && std::chrono::steady_clock::now() < deadline) {
        // Events reach the handle only through poll; without this call completed would stay false.
        handle.poll();
        if (!handle.completed) std::this_thread::sleep_for(1ms);
    }
    // A failed ASSERT returns from this helper only, so callers check handle.result themselves
    // before using it.
    ASSERT_TRUE(handle.completed) << "job did not finish in time";
}

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 10s) {
    // The condition is tested before the deadline, so one that already holds succeeds even with a
    // zero limit. A timeout gives false, which lets the caller word the failure.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Counts repaint requests. The counter is shared and atomic because the callbacks run on job
// threads.
struct Repaints {
    std::shared_ptr<std::atomic<int>> count = std::make_shared<std::atomic<int>>(0);
    JobRunner::Repaint fn() const {
        // Captures the counter's pointer and not this, so a callback still held by a job stays
        // valid after the Repaints object is gone.
        return [c = count] { c->fetch_add(1); };
    }
};

JobRunner make_runner(const Repaints& repaints) {
    auto runner = JobRunner::create(repaints.fn());
    // ASSERT macros work only in functions returning void, so this one uses EXPECT.
    EXPECT_TRUE(runner.has_value());
    return std::move(*runner);
}

// --- cancellation and progress

TEST(CancelToken, CheckFailsOnlyOnceSetAndSetIsFinal) {
    CancelToken token;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(token.check());
    // A copy shares its state with the original: cancelling the copy must show on token. The
    // second cancel changes nothing.
    CancelToken copy = token;
    copy.cancel();
    copy.cancel();
    EXPECT_TRUE(token.is_cancelled());
    auto r = token.check();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(ErrorKind::Cancelled));
    EXPECT_EQ(r.error().display(), "operation cancelled");
    EXPECT_FALSE(CancelToken().is_cancelled()) << "a new token shares nothing";
}

TEST(CancelToken, CommitChecksFirstThenHolds) {
    CancelToken late;
    late.cancel();
    // A commit that comes after the cancellation is refused and leaves the token uncommitted.
    EXPECT_FALSE(late.commit());
    EXPECT_FALSE(late.committed());

    CancelToken token;
    EXPECT_TRUE(token.commit());
    // Cancelling after a commit still sets the flag but does not undo the commit, so both states
    // hold together. A job relies on this to deliver its value once it has committed.
    token.cancel();
    EXPECT_TRUE(token.committed());
    EXPECT_TRUE(token.is_cancelled());
}

TEST(JobContext, EmitReachesSinkOnceWithTheFourValues) {
    std::vector<Progress> seen;
    // The sink writes to seen by reference, so seen is declared before the context.
    JobContext ctx(std::make_shared<const ProgressFn>([&](Progress p) { seen.push_back(std::move(p)); }));
    ctx.token.cancel();  // emit ignores the token
    ctx.emit(3, 10, "model.gguf", true);
    // The label and the flag default to empty and false, and a total of zero is passed on
    // unchanged.
    ctx.emit(0, 0);
    ASSERT_EQ(seen.size(), 2u);
    // Progress puts the label first, while emit takes the two numbers first.
    EXPECT_EQ(seen[0], (Progress{"model.gguf", 3, 10, true}));
    EXPECT_EQ(seen[1], (Progress{"", 0, 0, false}));
}

TEST(JobContext, SilentDropsReportsAndOwnsItsToken) {
    JobContext a = JobContext::silent();
    JobContext b = JobContext::silent();
    // With no sink behind it the report is simply dropped.
    a.emit(1, 2, "x");
    EXPECT_TRUE(a.check());
    a.token.cancel();
    EXPECT_FALSE(a.check());
    EXPECT_TRUE(b.check()) << "each silent context has its own token";
}

// --- retry back-off

TEST(RetryPolicy, DelayTable) {
    using std::chrono::nanoseconds;
    // The clamp for products that do not fit the type.
    constexpr auto kMax = nanoseconds::max();
    struct Case {
        nanoseconds base;
        std::uint32_t attempt;
        nanoseconds expected;
    };
    // The delay is base times 2 to the power of attempt, with the exponent held at 16. So 1000 ms
    // gives 8000 ms at attempt 3, and 65536 s at attempts 16, 17 and four billion alike. From 2^47
    // ns, 15 doublings reach 2^62, which still fits a signed 64-bit count; 16 would reach 2^63,
    // one past its maximum, and are clamped.
    const Case cases[] = {
        {1000ms, 0, 1000ms},
        {1000ms, 3, 8000ms},
        {1000ms, 16, 65536s},
        {1000ms, 17, 65536s},
        {1000ms, 4'000'000'000u, 65536s},
        {600ms, 1, 1s + 200'000'000ns},
        {nanoseconds(1), 16, nanoseconds(65536)},
        {0ns, 5, 0ns},
        // 2^60 ns does not survive 2^4; the clamp is the largest duration the type holds.
        {nanoseconds(1ll << 60), 4, kMax},
        {nanoseconds(1ll << 47), 16, kMax},
        {nanoseconds(1ll << 47), 15, nanoseconds(1ll << 62)},
        {kMax, 0, kMax},
        {kMax, 1, kMax},
    };
    for (const auto& c : cases) {
        // The number of attempts plays no part in the delay, so one value serves the whole table.
        RetryPolicy policy{c.base, 4};
        EXPECT_EQ(policy.delay(c.attempt), c.expected)
            << "base " << c.base.count() << " ns, attempt " << c.attempt;
    }
}

TEST(RetryBlocking, RepeatsOnlyNetworkFailuresUpToAttempts) {
    struct Case {
        std::uint32_t attempts;
        ErrorKind failure;
        int expected_tries;
    };
    // The attempts value counts tries in total, the first included: 4 means four calls, and 0
    // still means one. A failure that is not a network failure ends the loop after its first try,
    // whatever the policy allows.
    const Case cases[] = {
        {4, ErrorKind::Network, 4},   {0, ErrorKind::Network, 1}, {1, ErrorKind::Network, 1},
        {4, ErrorKind::Cancelled, 1}, {4, ErrorKind::Io, 1},      {4, ErrorKind::Service, 1},
    };
    for (const auto& c : cases) {
        int tries = 0;
        // A short base keeps the real waits small: four tries sleep 1 + 2 + 4 = 7 ms.
        RetryPolicy policy{1ms, c.attempts};
        Result<int> r = retry_blocking(policy, [&]() -> Result<int> {
            ++tries;
            CoreError e = c.failure == ErrorKind::Network     ? CoreError::network("down")
                          : c.failure == ErrorKind::Cancelled ? CoreError::cancelled()
                          : c.failure == ErrorKind::Io
                              ? CoreError::io("/x", std::make_error_code(std::errc::io_error))
                              : CoreError::service("no");
            return Unexpected(e);
        });
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().is(c.failure));
        EXPECT_EQ(tries, c.expected_tries) << "attempts " << c.attempts;
    }
}

TEST(RetryBlocking, StopsAtFirstSuccess) {
    int tries = 0;
    Result<int> r = retry_blocking(RetryPolicy{1ms, 5}, [&]() -> Result<int> {
        // Tries 1 and 2 fail and the third succeeds, leaving two of the five allowed tries unused.
        if (++tries < 3) return Unexpected(CoreError::network("flaky"));
        return 42;
    });
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 42);
    EXPECT_EQ(tries, 3);
}

TEST(WithRetries, FourNetworkFailuresAreFourTriesWithDoublingWaits) {
    asio::io_context loop;
    std::vector<std::chrono::steady_clock::time_point> stamps;
    // Stays empty unless the coroutine runs to its end, which tells an unfinished run from a
    // failed result.
    std::optional<Result<int>> out;
    constexpr auto kBase = 30ms;
    asio::co_spawn(
        loop,
        [&]() -> asio::awaitable<void> {
            auto attempt = [&]() -> asio::awaitable<Result<int>> {
                // Each try notes its start, so the gaps between stamps contain the waits.
                stamps.push_back(std::chrono::steady_clock::now());
                co_return Unexpected(CoreError::network("unreachable"));
            };
            const RetryPolicy policy{kBase, 4};
            out = co_await with_retries(policy, std::move(attempt));
        },
        asio::detached);
    // Runs the coroutine on this thread and returns when no work is left, so the locals it
    // captured by reference are still alive.
    loop.run();
    ASSERT_TRUE(out);
    ASSERT_FALSE(*out);
    EXPECT_EQ(out->error().text, "unreachable");
    ASSERT_EQ(stamps.size(), 4u);
    for (std::size_t i = 1; i < stamps.size(); ++i) {
        // Four tries have three gaps, of at least 30, 60 and 120 ms. There is no upper bound,
        // because a busy machine may wake a timer late.
        EXPECT_GE(stamps[i] - stamps[i - 1], kBase * (1 << (i - 1))) << "wait after try " << i - 1;
    }
}

// --- job errors

TEST(JobError, FromCoreErrorTable) {
    // The values of a JobError stand in this order: kind, text, model gap, a flag that is set for
    // the day limit but not for the minute limit, and catalogue key.
    struct Case {
        CoreError in;
        JobError out;
    };
    // An I/O error becomes DiskFull only when no space is left; otherwise it is Failed with its
    // full display text. Network and service failures keep their bare text, while pdf, ocr and
    // similar ones keep the prefix that display adds. A key on a network failure is not always
    // kept: "net.no_answer" stays, "job.pdf_damaged" is dropped.
    const Case cases[] = {
        {CoreError::io("/d/f", std::make_error_code(std::errc::no_space_on_device)),
         {Kind::DiskFull, "", {}, false, {}}},
        {CoreError::io("/d/f", std::make_error_code(std::errc::permission_denied)),
         {Kind::Failed,
          CoreError::io("/d/f", std::make_error_code(std::errc::permission_denied)).display(),
          {},
          false,
          {}}},
        {CoreError::network("timed out"), {Kind::Offline, "timed out", {}, false, {}}},
        {CoreError::needs_internet("kaa"), {Kind::NeedsInternet, "kaa", {}, false, {}}},
        {CoreError::tool_missing("soffice", "install LibreOffice"),
         {Kind::ToolMissing, "soffice", {}, false, {}}},
        {CoreError::checksum("model.gguf"), {Kind::Integrity, "", {}, false, {}}},
        {CoreError::unauthenticated("session expired"), {Kind::Rejected, "session expired", {}, false, {}}},
        {CoreError::model(ModelGap::pack_missing("ru")),
         {Kind::Model, "", ModelGap::pack_missing("ru"), false, {}}},
        {CoreError::fair_use(FairLimit::Day), {Kind::FairUse, "", {}, true, {}}},
        {CoreError::fair_use(FairLimit::Minute), {Kind::FairUse, "", {}, false, {}}},
        {CoreError::cancelled(), {Kind::Cancelled, "", {}, false, {}}},
        {CoreError::service("quota"), {Kind::Failed, "quota", {}, false, {}}},
        {CoreError::refused(RpcCode::NotFound, ""), {Kind::Failed, "", {}, false, {}}},
        {CoreError::pdf("bad xref"), {Kind::Failed, "pdf error: bad xref", {}, false, {}}},
        {CoreError::ocr("x"), {Kind::Failed, "ocr error: x", {}, false, {}}},
        {CoreError::model_missing("eng"),
         {Kind::Failed, CoreError::model_missing("eng").display(), {}, false, {}}},
        {CoreError::convert("x"), {Kind::Failed, "conversion error: x", {}, false, {}}},
        {CoreError::ai("x"), {Kind::Failed, "ai provider error: x", {}, false, {}}},
        {CoreError::config("x"), {Kind::Failed, "configuration error: x", {}, false, {}}},
        // A failure the core words for the user keeps its catalogue key beside its text.
        {CoreError::pdf("damaged").keyed("job.pdf_damaged"),
         {Kind::Failed, "pdf error: damaged", {}, false, "job.pdf_damaged"}},
        {CoreError::convert("no page").keyed("job.djvu_no_page"),
         {Kind::Failed, "conversion error: no page", {}, false, "job.djvu_no_page"}},
        {CoreError::ocr("none").keyed("job.no_page_to_write"),
         {Kind::Failed, "ocr error: none", {}, false, "job.no_page_to_write"}},
        {CoreError::network("down").keyed("job.pdf_damaged"), {Kind::Offline, "down", {}, false, {}}},
        // What happened to a request that reached its service stays beside the network's text.
        {CoreError::network("timed out").keyed("net.no_answer"), {Kind::Offline, "timed out", {}, false, "net.no_answer"}},
        {CoreError::unauthenticated("unauthenticated").keyed("assist.signed_out"),
         {Kind::Rejected, "unauthenticated", {}, false, "assist.signed_out"}},
    };
    for (const auto& c : cases) {
        // The display text names the failing row.
        EXPECT_EQ(JobError::from(c.in), c.out) << c.in.display();
    }
}

TEST(PanicMessage, TextOfWhatStringsAndNothingElse) {
    // Taking the argument by value turns the string literal into a const char*, so the "static
    // text" case throws a plain pointer.
    auto of = [](auto thrown) {
        try {
            throw thrown;
        } catch (...) {
            // The current exception exists only while it is being handled, so the message is read
            // inside the catch block.
            return panic_message(std::current_exception());
        }
    };
    EXPECT_EQ(of(std::runtime_error("page 3 of 7 failed")), "page 3 of 7 failed");
    EXPECT_EQ(of(std::string("owned text")), "owned text");
    EXPECT_EQ(of("static text"), "static text");
    // A thrown value that carries no text gives an empty message, and so does a null exception
    // pointer.
    EXPECT_EQ(of(42), "");
    EXPECT_EQ(panic_message(nullptr), "");
}

// --- job handles, driven through a channel by hand

TEST(JobHandle, PollKeepsNewestProgressAndStopsAtOutcome) {
    // The test keeps the sending end and plays the job, which makes the order of events exact
    // without any threads.
    auto [tx, rx] = job_channel<int>();
    JobHandle<int> handle(std::move(rx), CancelToken());

    // Polling an empty channel returns at once and leaves the handle as it was.
    handle.poll();
    EXPECT_FALSE(handle.completed);
    EXPECT_FALSE(handle.progress);

    // One poll takes all queued events, and each report replaces the one before, so only the third
    // is left to see.
    for (std::uint64_t i = 1; i <= 3; ++i) tx.send({Progress{"step", i, 3, false}});
    tx.send({JobEvent<int>::Done{7}});
    // Queued after the outcome, so poll must stop before it: the progress stays at 3 and not 99.
    tx.send({Progress{"behind the outcome", 99, 99, false}});
    handle.poll();
    ASSERT_TRUE(handle.completed);
    EXPECT_EQ(handle.progress->done, 3u);
    ASSERT_TRUE(handle.result);
    // The first star opens the optional, the second the Result inside it.
    EXPECT_EQ(**handle.result, 7);

    handle.poll();  // after completion: nothing moves
    EXPECT_EQ(handle.progress->done, 3u);
    auto taken = handle.take_result();
    ASSERT_TRUE(taken);
    EXPECT_EQ(**taken, 7);
    EXPECT_FALSE(handle.take_result()) << "the outcome is yielded once";
    handle.poll();
    EXPECT_TRUE(handle.completed);
    // Completed stays true after the outcome is taken, so a completed handle with no result is one
    // whose outcome was already collected.
    EXPECT_FALSE(handle.result);
}

TEST(JobHandle, ClosedChannelWithoutOutcomeIsUnavailableAfterQueuedReports) {
    auto [tx, rx] = job_channel<std::string>();
    JobHandle<std::string> handle(std::move(rx), CancelToken());
    tx.send({Progress{"a", 1, 2, false}});
    tx.send({Progress{"b", 2, 2, false}});
    // Assigning an empty sender destroys the only real one and so closes the channel, as a job
    // that ended without an outcome would.
    tx = JobSender<std::string>();  // the last sender goes
    handle.poll();
    ASSERT_TRUE(handle.completed);
    EXPECT_EQ(handle.progress->label, "b");
    ASSERT_TRUE(handle.result);
    ASSERT_FALSE(*handle.result);
    // The reports already queued were read first, then the closed channel became an error without
    // text.
    EXPECT_EQ(handle.result->error(), JobError::unavailable(""));
}

TEST(JobHandle, SendFailsOnceReceiverIsGoneAndDropsTheEvent) {
    auto [tx, rx] = job_channel<std::shared_ptr<int>>();
    auto payload = std::make_shared<int>(5);
    // Watches the payload without keeping it alive, to show when the last event holding it is
    // destroyed.
    std::weak_ptr<int> watch = payload;
    {
        JobHandle<std::shared_ptr<int>> handle(std::move(rx), CancelToken());
        // The payload is copied into this event, so the queue and the test each hold a reference.
        ASSERT_TRUE(tx.send({JobEvent<std::shared_ptr<int>>::Done{payload}}));
    }  // queued events go with the receiver
    // Here the payload is moved, so the test keeps no reference of its own. If the watch has
    // expired afterwards, both the queued event and the refused one were destroyed.
    EXPECT_FALSE(tx.send({JobEvent<std::shared_ptr<int>>::Done{std::move(payload)}}));
    EXPECT_TRUE(watch.expired());
}

// --- job runner

TEST(JobRunner, SpawnDeliversValueAndProgress) {
    Repaints repaints;
    JobRunner runner = make_runner(repaints);
    auto handle = runner.spawn([](JobContext& ctx) -> Result<std::string> {
        ctx.emit(1, 2, "half");
        ctx.emit(2, 2, "all");
        return std::string("done");
    });
    wait_done(handle);
    ASSERT_TRUE(handle.result && *handle.result);
    EXPECT_EQ(**handle.result, "done");
    EXPECT_EQ(handle.progress->label, "all");
    // Two reports and one outcome make three.
    EXPECT_TRUE(eventually([&] { return repaints.count->load() == 3; })) << "one per report, one at the end";
}

TEST(JobRunner, VoidPayload) {
    Repaints repaints;
    JobRunner runner = make_runner(repaints);
    // A Status carries no value: an empty one means success, and the handle then holds a
    // successful result with nothing inside.
    auto ok = runner.spawn([](JobContext&) -> Status { return {}; });
    auto bad = runner.spawn([](JobContext&) -> Status { return Unexpected(CoreError::checksum("f")); });
    wait_done(ok);
    wait_done(bad);
    EXPECT_TRUE(ok.result && *ok.result);
    ASSERT_TRUE(bad.result && !*bad.result);
    EXPECT_EQ(bad.result->error().kind, Kind::Integrity);
}

// Each job waits until the test has cancelled it (or not), then does what the case says.
TEST(JobRunner, OutcomeAfterCancellationTable) {
    // The two commit cases differ in order: CommitThenReturn commits before the test cancels,
    // CommitAfterCancel tries to commit after it.
    enum class Does { ReturnValue, CheckToken, NetworkError, CommitThenReturn, CommitAfterCancel };
    struct Case {
        Does does;
        bool cancel;
        std::optional<Kind> error;  // none: the value arrives
    };
    // A returned value is replaced by Cancelled when the token was set and the job had not
    // committed. An error the job returns itself keeps its kind, so a network failure after a
    // cancel is still Offline.
    const Case cases[] = {
        {Does::ReturnValue, false, std::nullopt},     {Does::ReturnValue, true, Kind::Cancelled},
        {Does::CheckToken, true, Kind::Cancelled},    {Does::NetworkError, true, Kind::Offline},
        {Does::CommitThenReturn, true, std::nullopt}, {Does::CommitAfterCancel, true, Kind::Cancelled},
    };
    Repaints repaints;
    JobRunner runner = make_runner(repaints);
    for (const auto& c : cases) {
        // The latches are shared, so the job's copies stay valid however this iteration ends.
        auto go = std::make_shared<std::latch>(1);
        auto committed = std::make_shared<std::latch>(1);
        auto handle = runner.spawn([&c, go, committed](JobContext& ctx) -> Result<int> {
            if (c.does == Does::CommitThenReturn) {
                // This commit happens before the wait on go, and therefore before the test can
                // cancel.
                if (auto s = ctx.commit(); !s) return Unexpected(s.error());
                committed->count_down();
            }
            // Holds the job until the test has cancelled or decided not to, so the outcome does
            // not depend on timing.
            go->wait();
            switch (c.does) {
                case Does::CheckToken:
                    if (auto s = ctx.check(); !s) return Unexpected(s.error());
                    return 1;
                case Does::NetworkError:
                    return Unexpected(CoreError::network("lost"));
                case Does::CommitAfterCancel:
                    if (auto s = ctx.commit(); !s) return Unexpected(s.error());
                    return 1;
                default:
                    return 1;
            }
        });
        // Only this case counts the latch down; waiting in the others would never return.
        if (c.does == Does::CommitThenReturn) committed->wait();
        if (c.cancel) handle.cancel();
        // Released after the cancel, so a job that goes on already sees the token set.
        go->count_down();
        wait_done(handle);
        ASSERT_TRUE(handle.result);
        if (c.error) {
            ASSERT_FALSE(*handle.result) << static_cast<int>(c.does);
            EXPECT_EQ(handle.result->error().kind, *c.error) << static_cast<int>(c.does);
        } else {
            ASSERT_TRUE(*handle.result) << static_cast<int>(c.does);
            EXPECT_EQ(**handle.result, 1);
        }
    }
}

TEST(JobRunner, EscapingExceptionFailsTheJobNotTheProcess) {
    Repaints repaints;
    JobRunner runner = make_runner(repaints);
    // Static, so the hook can count without capturing anything from this test.
    static std::atomic<int> hook_calls{0};
    hook_calls.store(0);
    set_job_panic_hook([](std::string_view) { hook_calls.fetch_add(1); });
    auto thrown =
        runner.spawn([](JobContext&) -> Result<int> { throw std::runtime_error("index 9 out of range"); });
    // Not a standard exception and not text, so its error has an empty message, yet the hook must
    // still be called.
    auto odd = runner.spawn([](JobContext&) -> Result<int> { throw 3.5; });
    wait_done(thrown);
    wait_done(odd);
    // The hook is not tied to this runner, so it is removed before later tests run their jobs.
    set_job_panic_hook(nullptr);
    ASSERT_TRUE(thrown.result && !*thrown.result);
    EXPECT_EQ(thrown.result->error(), JobError::unavailable("index 9 out of range"));
    ASSERT_TRUE(odd.result && !*odd.result);
    EXPECT_EQ(odd.result->error(), JobError::unavailable(""));
    EXPECT_EQ(hook_calls.load(), 2);
}

// Counts living objects. Copies and moves count as well, because a moved-from object is still
// destroyed later; the count returns to its start only when every instance is gone.
struct Tracked {
    static inline std::atomic<int> alive{0};
    Tracked() { alive.fetch_add(1); }
    Tracked(const Tracked&) { alive.fetch_add(1); }
    Tracked(Tracked&&) noexcept { alive.fetch_add(1); }
    ~Tracked() { alive.fetch_sub(1); }
};

TEST(JobRunner, DroppedHandleLetsTheJobFinishAndReleasesEverything) {
    Repaints repaints;
    JobRunner runner = make_runner(repaints);
    auto go = std::make_shared<std::latch>(1);
    // Captured by the job's function, so its expiry shows that the function itself was destroyed.
    auto sentinel = std::make_shared<int>(0);
    std::weak_ptr<int> fn_alive = sentinel;
    std::weak_ptr<std::latch> go_alive = go;
    const int before = Tracked::alive.load();
    {
        // The handle dies at the end of this block while the job still waits on the latch, so
        // everything the job sends has no receiver.
        auto handle = runner.spawn([go, sentinel](JobContext& ctx) -> Result<Tracked> {
            go->wait();
            // Reports without a receiver still ask for a repaint: five here and one at the end
            // make the six expected below.
            for (int i = 0; i < 5; ++i) ctx.emit(i, 5);
            return Tracked();
        });
    }
    go->count_down();
    // Only the job's references are left after this, which lets go_alive expire.
    go.reset();
    EXPECT_TRUE(eventually([&] { return repaints.count->load() == 6; })) << repaints.count->load();
    EXPECT_EQ(Tracked::alive.load(), before) << "the outcome was destroyed on the job's thread";
    // The test's own reference has to go first, or fn_alive could not expire.
    sentinel.reset();
    EXPECT_TRUE(eventually([&] { return fn_alive.expired() && go_alive.expired(); }));
}

TEST(JobRunner, TwoJobsRunAtOnceWithTheirOwnTokens) {
    Repaints repaints;
    JobRunner runner = make_runner(repaints);
    // Needs two arrivals. If jobs ran one after the other, the first would wait here and neither
    // would complete.
    auto meet = std::make_shared<std::barrier<>>(2);
    auto job = [meet](JobContext& ctx) -> Result<bool> {
        meet->arrive_and_wait();  // only returns when both threads are here
        return ctx.is_cancelled();
    };
    auto a = runner.spawn(job);
    auto b = runner.spawn(job);
    EXPECT_FALSE(a.token.same_as(b.token));
    wait_done(a);
    wait_done(b);
    // The last star reads the job's value, which is false because nothing cancelled its token.
    EXPECT_TRUE(a.result && *a.result && !**a.result);
    EXPECT_TRUE(b.result && *b.result && !**b.result);
}

TEST(JobRunner, ReportsFromTwoThreadsAllArrive) {
    Repaints repaints;
    JobRunner runner = make_runner(repaints);
    constexpr int kEach = 2000;
    auto handle = runner.spawn([](JobContext& ctx) -> Result<int> {
        // The second thread works on its own copy of the context, which reports to the same
        // handle.
        std::thread other([ctx] {
            for (int i = 0; i < kEach; ++i) ctx.emit(i, kEach, "other");
        });
        for (int i = 0; i < kEach; ++i) ctx.emit(i, kEach, "own");
        // Joining before the return puts all 4000 reports ahead of the outcome; a later one would
        // be ignored by the handle.
        other.join();
        return 0;
    });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Polls without sleeping, so reading overlaps with both senders as much as possible.
    while (!handle.completed && std::chrono::steady_clock::now() < deadline) {
        handle.poll();
    }
    ASSERT_TRUE(handle.completed);
    ASSERT_TRUE(handle.progress);
    // The last report in the queue is the final one of one of the two threads, and both finish
    // with 1999.
    EXPECT_EQ(handle.progress->done, kEach - 1u);
    EXPECT_TRUE(eventually([&] { return repaints.count->load() == 2 * kEach + 1; }));
}

// --- asynchronous jobs

TEST(JobRunnerAsync, NetworkFailingTaskIsTriedFourTimes) {
    Repaints repaints;
    JobRunner runner = make_runner(repaints);
    auto tries = std::make_shared<std::atomic<int>>(0);
    // The context is taken by value, so it lives in the coroutine's frame across every suspension.
    auto handle = runner.spawn_async([tries](JobContext ctx) -> asio::awaitable<Result<int>> {
        // Named first: see the note on temporaries in core/jobs/jobs_async.hpp.
        auto attempt = [tries, ctx]() -> asio::awaitable<Result<int>> {
            tries->fetch_add(1);
            // Checking at the start of each try lets a cancelled job end there: Cancelled is not a
            // network failure, so it is not retried.
            if (auto s = ctx.check(); !s) co_return Unexpected(s.error());
            co_return Unexpected(CoreError::network("connection refused"));
        };
        // Three waits of 5, 10 and 20 ms lie between the four tries.
        const RetryPolicy policy{5ms, 4};
        co_return co_await with_retries(policy, std::move(attempt));
    });
    wait_done(handle);
    EXPECT_EQ(tries->load(), 4);
    ASSERT_TRUE(handle.result && !*handle.result);
    EXPECT_EQ(handle.result->error(), (JobError{Kind::Offline, "connection refused", {}, false, {}}));
}

TEST(JobRunnerAsync, TaskRunsOnJobThreadAndCanUseTheSharedRuntime) {
    Repaints repaints;
    JobRunner runner = make_runner(repaints);
    auto runtime = runner.runtime();
    const auto ui = std::this_thread::get_id();
    // The checks inside the coroutine return errors, because an ASSERT contains a plain return,
    // which a coroutine does not allow. The error text then tells which check failed.
    auto handle = runner.spawn_async([runtime, ui](JobContext ctx) -> asio::awaitable<Result<std::string>> {
        const auto job_thread = std::this_thread::get_id();
        // The timer uses the coroutine's own executor, so the wait ends back on the job's thread.
        asio::steady_timer timer(co_await asio::this_coro::executor, 5ms);
        co_await timer.async_wait(asio::use_awaitable);
        ctx.emit(1, 1, "timer");
        // Hand a piece to the pool and wait for it on our own loop.
        std::promise<std::thread::id> where;
        auto fut = where.get_future();
        asio::post(runtime->executor(), [&where] { where.set_value(std::this_thread::get_id()); });
        // This blocks the job's thread, not just the coroutine. The posted piece can still run
        // because the pool has threads of its own.
        const auto pool_thread = fut.get();
        // A sub-task spawned on the pool runs there; awaiting it keeps the job's own loop
        // alive meanwhile, and the job resumes on its own thread.
        auto where_sub = []() -> asio::awaitable<std::thread::id> { co_return std::this_thread::get_id(); };
        const auto sub_thread = co_await asio::co_spawn(runtime->executor(), where_sub, asio::use_awaitable);
        if (sub_thread == job_thread)
            co_return Unexpected(CoreError::config("the sub-task did not reach the pool"));
        if (std::this_thread::get_id() != job_thread)
            co_return Unexpected(CoreError::config("did not come back"));
        if (job_thread == ui) co_return Unexpected(CoreError::config("ran on the caller's thread"));
        if (std::this_thread::get_id() != job_thread)
            co_return Unexpected(CoreError::config("moved threads"));
        if (pool_thread == job_thread) co_return Unexpected(CoreError::config("pool ran on the job thread"));
        co_return std::string("ok");
    });
    wait_done(handle);
    ASSERT_TRUE(handle.result);
    // Prints the text of whichever check failed inside the job.
    ASSERT_TRUE(*handle.result) << handle.result->error().text;
    EXPECT_EQ(**handle.result, "ok");
    EXPECT_EQ(handle.progress->label, "timer");
}

TEST(JobRunnerAsync, ExceptionAndCancellationInTasks) {
    Repaints repaints;
    JobRunner runner = make_runner(repaints);
    auto thrown = runner.spawn_async([](JobContext) -> asio::awaitable<Result<int>> {
        // The co_return below makes this lambda a coroutine, so the exception leaves through the
        // awaitable and not from the call that creates it.
        throw std::runtime_error("bad frame");
        co_return 0;
    });
    auto go = std::make_shared<std::latch>(1);
    auto late = runner.spawn_async([go](JobContext) -> asio::awaitable<Result<int>> {
        // Blocking is harmless to the other job, since each runs on its own thread.
        go->wait();
        co_return 5;
    });
    late.cancel();
    // The cancel is already in place when the task goes on, so its 5 must turn into Cancelled.
    go->count_down();
    wait_done(thrown);
    wait_done(late);
    ASSERT_TRUE(thrown.result && !*thrown.result);
    EXPECT_EQ(thrown.result->error(), JobError::unavailable("bad frame"));
    ASSERT_TRUE(late.result && !*late.result);
    EXPECT_EQ(late.result->error().kind, Kind::Cancelled);
}

TEST(JobRunnerAsync, RunningJobKeepsRuntimeAfterRunnerIsGone) {
    Repaints repaints;
    // Declared outside the block so the handle outlives the runner; optional because it can be
    // filled only inside.
    std::optional<JobHandle<int>> handle;
    {
        JobRunner runner = make_runner(repaints);
        handle.emplace(runner.spawn_async([](JobContext) -> asio::awaitable<Result<int>> {
            // The wait is meant to last past the end of the block, so the job finishes after the
            // runner is destroyed and must itself keep alive whatever it runs on.
            asio::steady_timer timer(co_await asio::this_coro::executor, 30ms);
            co_await timer.async_wait(asio::use_awaitable);
            co_return 11;
        }));
    }
    wait_done(*handle);
    ASSERT_TRUE(handle->result && *handle->result);
    EXPECT_EQ(**handle->result, 11);
}

}  // namespace
}  // namespace ovisto
