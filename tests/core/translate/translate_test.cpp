/*
 * Checks the translation client, which splits texts into chunks, asks its engine for admission,
 * runs chunks with a bounded number in flight and joins the results in input order, and the online
 * engine, which sends a chunk over HTTP. Client tests use fake engines that record what they saw
 * in shared state and delay, fail or cancel by chunk text. Online tests talk to a loopback server
 * whose handlers answer late or with errors. Results, kept white space and the reported failure
 * must not depend on which chunk finishes first, and cancelling or failing must not wait for slow
 * chunks.
 */
#include "core/translate/translate.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/http_server.hpp"

using namespace ovisto;
using namespace ovisto::translate;
using namespace std::chrono_literals;

namespace {

// The defaults suit the fake engines, which need no address. The chunk limit and the parallel
// count are the values that tests vary most, so they come first.
TranslateSettings settings(std::size_t chunk_chars = 1800, std::size_t parallel = 4,
                           std::string base_url = "", std::uint64_t timeout_secs = 90) {
    TranslateSettings s;
    s.base_url = std::move(base_url);
    s.translate_path = "/api/v1/translate";
    s.default_source = "uzn_Latn";
    s.default_target = "kaa";
    s.result_case = "latin";
    s.chunk_chars = chunk_chars;
    s.parallel_requests = parallel;
    s.timeout_secs = timeout_secs;
    return s;
}

// What a fake engine saw; shared so the test keeps it after the client owns the engine.
struct Seen {
    // Guards the two vectors, since chunks may run on several threads. The counters are atomic and
    // need no lock.
    std::mutex mutex;
    std::vector<std::size_t> admits;
    std::vector<std::string> chunks;  // in the order they started
    std::atomic<int> in_flight{0};
    std::atomic<int> max_in_flight{0};
};

// Brackets every chunk. Chunks may be slowed down or failed by their text, and a chunk can
// cancel a job token as it runs.
class FakeEngine : public TranslationEngine {
public:
    explicit FakeEngine(std::shared_ptr<Seen> seen) : seen_(std::move(seen)) {}

    // These maps are keyed by the whole chunk text. Running chunks read them without a lock, so
    // they have to be filled before the engine is moved into a client.
    std::map<std::string, std::chrono::milliseconds> delays;
    std::map<std::string, CoreError> failures;
    std::map<std::string, CancelToken> cancels;
    std::optional<CoreError> refuse;

    Result<std::vector<Language>> languages() const override { return std::vector<Language>{{"x", "X"}}; }
    // The total is recorded before the refusal is looked at, so a refused job leaves an entry too.
    Status admit(std::size_t total, std::string_view, std::string_view) const override {
        std::lock_guard lock(seen_->mutex);
        seen_->admits.push_back(total);
        if (refuse) return Unexpected(*refuse);
        return {};
    }
    ChunkTask translate_chunk(std::string_view text, std::string_view, std::string_view) const override {
        // The body runs later than this call and holds text as a view, so the characters behind it
        // must live until the chunk has run.
        return ChunkTask::deferred([this, text](const CancelToken&) -> Result<std::string> {
            const std::string t(text);
            {
                // The lock ends with this block. Held across the sleep below, it would let one
                // chunk through at a time and hide any overlap the tests want to measure.
                std::lock_guard lock(seen_->mutex);
                seen_->chunks.push_back(t);
            }
            // fetch_add returns the value before the addition, so 1 is added to count this chunk
            // as well.
            const int now = seen_->in_flight.fetch_add(1) + 1;
            int prev = seen_->max_in_flight.load();
            // Raises the maximum without a lock. A failed exchange loads the current value into
            // prev, so the loop ends once this chunk has stored its count or another has stored
            // one at least as high.
            while (now > prev && !seen_->max_in_flight.compare_exchange_weak(prev, now)) {
            }
            if (auto it = delays.find(t); it != delays.end()) std::this_thread::sleep_for(it->second);
            // Cancelling does not stop this chunk: it still returns its result. What the test
            // observes is whether further chunks start.
            if (auto it = cancels.find(t); it != cancels.end()) it->second.cancel();
            // Done before the failure check so that failing chunks leave the count too.
            seen_->in_flight.fetch_sub(1);
            if (auto it = failures.find(t); it != failures.end()) return Unexpected(it->second);
            return "[" + t + "]";
        });
    }

private:
    std::shared_ptr<Seen> seen_;
};

struct ProgressLog {
    std::mutex mutex;
    std::vector<Progress> events;
};

// Builds a job context whose reports land in the log. The callback takes the lock because chunks
// can finish, and so report, on different threads; it shares ownership of the log. Without a token
// argument the job gets a fresh one that nobody cancels.
JobContext recording(const std::shared_ptr<ProgressLog>& log, CancelToken token = {}) {
    auto fn = std::make_shared<const ProgressFn>([log](Progress p) {
        std::lock_guard lock(log->mutex);
        log->events.push_back(std::move(p));
    });
    return JobContext(std::move(token), std::move(fn));
}

}  // namespace

TEST(TranslateClient, EmptyAndWhitespaceInputsStillAdmitOnce) {
    struct Case {
        const char* name;
        std::vector<std::string> texts;
    };
    const std::vector<Case> cases = {
        {"no texts", {}},
        {"one empty text", {""}},
        {"whitespace only", {" \n\n\t "}},
    };
    for (const auto& c : cases) {
        auto seen = std::make_shared<Seen>();
        TranslateClient client(settings(), std::make_unique<FakeEngine>(seen));
        auto out = client.translate_many(c.texts, "uzn_Latn", "kaa", JobContext::silent());
        ASSERT_TRUE(out) << c.name;
        EXPECT_EQ(*out, c.texts) << c.name;
        // The braces make a list with the single element 0, not an empty list: admission was asked
        // once, for zero characters.
        EXPECT_EQ(seen->admits, std::vector<std::size_t>{0}) << c.name;
        EXPECT_TRUE(seen->chunks.empty()) << c.name;
    }
}

TEST(TranslateClient, WhitespaceAroundAndBetweenChunksComesBackVerbatim) {
    auto seen = std::make_shared<Seen>();
    // With a limit of 12, "Hello", the blank line and "world" fit exactly: 5 + 2 + 5. "A longer
    // paragraph" has 18 characters and has to be cut.
    TranslateClient client(settings(12, 4), std::make_unique<FakeEngine>(seen));
    const std::vector<std::string> texts = {"  Hello\n\nworld \n\n\nA longer paragraph\t\n"};
    auto out = client.translate_many(texts, "uzn_Latn", "kaa", JobContext::silent());
    ASSERT_TRUE(out) << out.error().display();
    // "Hello" and "world" pack into one chunk with their blank line; the next paragraph
    // is split at its spaces; the outer whitespace and the break before it are kept.
    EXPECT_EQ(out->at(0), "  [Hello\n\nworld] \n\n\n[A longer] [paragraph]\t\n");
    // A multiset ignores the order, which is open here because up to four chunks start side by
    // side.
    std::multiset<std::string> sent(seen->chunks.begin(), seen->chunks.end());
    EXPECT_EQ(sent, (std::multiset<std::string>{"Hello\n\nworld", "A longer", "paragraph"}));
    // Kept whitespace is not counted; whitespace inside a chunk is.
    EXPECT_EQ(seen->admits, std::vector<std::size_t>{12 + 8 + 9});
}

TEST(TranslateClient, OutOfOrderChunksComeBackInInputOrder) {
    auto seen = std::make_shared<Seen>();
    auto engine = std::make_unique<FakeEngine>(seen);
    // Earlier chunks are slower, so they finish last.
    const std::vector<std::string> words = {"a1", "a2", "a3", "a4", "b1", "b2", "b3"};
    // a1 sleeps 70 ms, a2 60 ms, down to 10 ms for b3.
    for (std::size_t i = 0; i < words.size(); ++i)
        engine->delays[words[i]] = std::chrono::milliseconds(10 * (7 - i));
    // A limit of 3 makes each word its own chunk, since "a1 a2" already has 5 characters. The maps
    // are complete by now, so the engine can be moved.
    TranslateClient client(settings(3, 4), std::move(engine));
    const std::vector<std::string> texts = {"a1 a2 a3 a4", "b1\n\nb2\n\nb3"};
    auto log = std::make_shared<ProgressLog>();
    auto out = client.translate_many(texts, "uzn_Latn", "kaa", recording(log));
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_EQ(*out, (std::vector<std::string>{"[a1] [a2] [a3] [a4]", "[b1]\n\n[b2]\n\n[b3]"}));
    EXPECT_LE(seen->max_in_flight.load(), 4);
    EXPECT_GE(seen->max_in_flight.load(), 2);
    // One report per translated chunk, steps 1..7 of 7, each labelled "translating".
    std::vector<std::uint64_t> steps;
    for (const auto& p : log->events) {
        EXPECT_EQ(p.total, 7u);
        EXPECT_EQ(p.label, "translating");
        steps.push_back(p.done);
    }
    // Sorted first, because the reports come from chunks that finish on different threads and
    // their order in the log is not part of the check.
    std::sort(steps.begin(), steps.end());
    EXPECT_EQ(steps, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7}));
}

// Finishing pieces advance the window from whatever thread they finish on; a piece that only
// the calling thread can collect (one that ran on a thread of its own) still brings that thread
// in. An engine mixing the kinds, launched pieces completing on a thread of their own out of
// order, keeps the list order, the bound on pieces in flight and the first failure in list order.
TEST(TranslateClient, MixedPieceKindsKeepOrderBoundAndFirstFailure) {
    struct Mixed : TranslationEngine {
        std::shared_ptr<Seen> seen = std::make_shared<Seen>();
        mutable std::mutex threads_mutex;
        mutable std::vector<std::thread> threads;
        std::string failing;
        // The threads use members of this object, so they are joined here, before any member is
        // destroyed.
        ~Mixed() override {
            for (auto& t : threads) t.join();
        }
        Result<std::vector<Language>> languages() const override { return std::vector<Language>{{"x", "X"}}; }
        ChunkTask translate_chunk(std::string_view text, std::string_view, std::string_view) const override {
            const std::string t(text);
            // Skips the leading "t", so "t40" gives 40.
            const int n = std::atoi(t.c_str() + 1);
            // Comes before the choice of kind: 40 % 3 is 1, so t40 would otherwise be a deferred
            // piece.
            if (t == failing) return ChunkTask::ready(Unexpected(CoreError::network("refused " + t)));
            if (n % 3 == 1) {
                return ChunkTask::deferred([t](const CancelToken&) -> Result<std::string> {
                    std::this_thread::sleep_for(std::chrono::microseconds(300));
                    return "<" + t + ">";
                });
            }
            // Starts the work on a thread of its own and reports through done. Only these pieces
            // touch in_flight; the deferred ones stay out of the measured maximum.
            return ChunkTask::launched([this, t, n](const CancelToken&, ChunkTask::Completion done) {
                const int now = seen->in_flight.fetch_add(1) + 1;
                int prev = seen->max_in_flight.load();
                while (now > prev && !seen->max_in_flight.compare_exchange_weak(prev, now)) {
                }
                // The vector needs its own lock because pieces can be started from more than one
                // thread: a finishing piece may launch the next.
                std::lock_guard lock(threads_mutex);
                threads.emplace_back([this, t, n, done = std::move(done)] {
                    // Every fifth piece dawdles, so later ones overtake it.
                    std::this_thread::sleep_for(std::chrono::microseconds(n % 5 == 0 ? 2000 : 100));
                    // Must come before done, which can start the next piece at once. Counted the
                    // other way round, the finished piece and its successor would overlap and the
                    // maximum could pass 3 without the bound being broken.
                    seen->in_flight.fetch_sub(1);
                    done("[" + t + "]");
                });
                return std::function<void()>();
            });
        }
    };
    // The empty string matches no text, so the first round succeeds throughout; the second fails
    // at t40.
    for (const char* failing : {"", "t40"}) {
        SCOPED_TRACE(failing);
        auto engine = std::make_unique<Mixed>();
        engine->failing = failing;
        auto seen = engine->seen;
        TranslateClient client(settings(1800, 3), std::move(engine));
        std::vector<std::string> texts, want;
        for (int i = 0; i < 90; ++i) {
            texts.push_back("t" + std::to_string(i));
            // The brackets show which kind of piece produced a result: t1 ran deferred and gives
            // "<t1>", t2 was launched and gives "[t2]".
            want.push_back(i % 3 == 1 ? "<t" + std::to_string(i) + ">" : "[t" + std::to_string(i) + "]");
        }
        auto out = client.translate_many(texts, "uzn_Latn", "kaa", JobContext::silent());
        if (*failing) {
            ASSERT_FALSE(out);
            EXPECT_EQ(out.error().display(), CoreError::network("refused t40").display());
        } else {
            ASSERT_TRUE(out) << out.error().display();
            EXPECT_EQ(*out, want);
        }
        EXPECT_LE(seen->max_in_flight.load(), 3);
        // Pieces such as t2 and t3 are neighbours and both launched, so a working window of three
        // has two of them running together at some point.
        EXPECT_GE(seen->max_in_flight.load(), 2);
    }
}

TEST(TranslateClient, ParallelZeroSendsOneAtATime) {
    auto seen = std::make_shared<Seen>();
    auto engine = std::make_unique<FakeEngine>(seen);
    engine->delays["x1"] = 20ms;
    engine->delays["x2"] = 20ms;
    // A parallel count of 0 behaves as 1. With one chunk at a time the start order is fixed, which
    // is why the list below can be compared exactly.
    TranslateClient client(settings(2, 0), std::move(engine));
    auto out = client.translate("x1 x2 x3", "uzn_Latn", "kaa");
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, "[x1] [x2] [x3]");
    EXPECT_EQ(seen->max_in_flight.load(), 1);
    EXPECT_EQ(seen->chunks, (std::vector<std::string>{"x1", "x2", "x3"}));
}

TEST(TranslateClient, FirstFailureInListOrderWins) {
    auto seen = std::make_shared<Seen>();
    auto engine = std::make_unique<FakeEngine>(seen);
    // Chunk 3 fails late; chunk 4 fails first in time; chunk 3's error must be the answer.
    engine->delays["c3"] = 80ms;
    engine->failures.emplace("c3", CoreError::network("chunk three"));
    engine->failures.emplace("c4", CoreError::network("chunk four"));
    // A limit of 2 turns the text into nine chunks, c1 to c9, with at most four in flight.
    TranslateClient client(settings(2, 4), std::move(engine));
    const std::vector<std::string> texts = {"c1 c2 c3 c4 c5 c6 c7 c8 c9"};
    auto out = client.translate_many(texts, "uzn_Latn", "kaa", JobContext::silent());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().display(), "network error: chunk three");
    // Nothing past the window of four around the failure was started.
    std::lock_guard lock(seen->mutex);
    // While c3 is still running the window reaches from c3 to c6, so c7 must not start. The names
    // have one digit each, so comparing strings follows the list order.
    for (const auto& c : seen->chunks) EXPECT_TRUE(c < "c7") << c;
}

// The refusal must reach the caller with its own error kind, and the empty chunk list shows that
// admission is settled before any chunk runs.
TEST(TranslateClient, AdmitRefusalSendsNothing) {
    auto seen = std::make_shared<Seen>();
    auto engine = std::make_unique<FakeEngine>(seen);
    engine->refuse = CoreError::fair_use(FairLimit::Day);
    TranslateClient client(settings(), std::move(engine));
    auto out = client.translate("some text", "uzn_Latn", "kaa");
    ASSERT_FALSE(out);
    EXPECT_TRUE(out.error().is(ErrorKind::FairUse));
    EXPECT_TRUE(seen->chunks.empty());
}

TEST(TranslateClient, CancelStopsChunksNotYetStarted) {
    auto seen = std::make_shared<Seen>();
    auto engine = std::make_unique<FakeEngine>(seen);
    CancelToken token;
    // The engine gets a copy of the token, and cancelling through that copy cancels the job, so
    // copies share one state.
    engine->cancels.emplace("k2", token);
    // One chunk at a time makes the cut-off exact: k2 cancels while it runs, so k3 and k4 are
    // never begun.
    TranslateClient client(settings(2, 1), std::move(engine));
    const std::vector<std::string> texts = {"k1 k2 k3 k4"};
    auto log = std::make_shared<ProgressLog>();
    auto out = client.translate_many(texts, "uzn_Latn", "kaa", recording(log, token));
    ASSERT_FALSE(out);
    EXPECT_TRUE(out.error().is(ErrorKind::Cancelled));
    EXPECT_EQ(out.error().display(), "operation cancelled");
    EXPECT_EQ(seen->chunks, (std::vector<std::string>{"k1", "k2"}));
}

TEST(TranslateClient, ScriptPairsNeverReachTheEngine) {
    auto seen = std::make_shared<Seen>();
    TranslateClient client(settings(), std::make_unique<FakeEngine>(seen));
    // The empty text in the middle must keep its place, so the results still match the inputs by
    // index.
    const std::vector<std::string> texts = {"O\u2018zbekiston", "", "Shahar"};
    auto out = client.translate_many(texts, "uz_latin", "uz_cyrillic", JobContext::silent());
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, (std::vector<std::string>{"Ўзбекистон", "", "Шаҳар"}));
    EXPECT_TRUE(seen->admits.empty());
    EXPECT_TRUE(seen->chunks.empty());

    const auto script = TranslateClient::script_only(settings());
    // The script given is the one the text is written in: Cyrillic input comes back in Latin
    // letters.
    auto t = script.transliterate("Шаҳар", Transliteration{ScriptLanguage::Uzbek, Script::Cyrillic});
    ASSERT_TRUE(t);
    EXPECT_EQ(*t, "Shahar");
    EXPECT_EQ(*script.translate("ЎА", "kaa_cyrillic", "kaa_latin"), "WA");
    // A real translation pair is refused before anything is sent.
    auto refused = script.translate("salom", "uzn_Latn", "kaa");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is(ErrorKind::Config));
    // The client without a translation service still lists the full catalogue of 205 languages.
    ASSERT_TRUE(script.engine().languages());
    EXPECT_EQ(script.engine().languages()->size(), 205u);
}

// --- online engine

TEST(OnlineEngine, EndpointAndBody) {
    // Trailing slashes of the base are dropped however many there are, so joining it with the path
    // leaves exactly one.
    for (const char* base : {"http://h", "http://h/", "http://h///"}) {
        auto engine = OnlineEngine::create(settings(1800, 4, base));
        ASSERT_TRUE(engine);
        EXPECT_EQ((*engine)->endpoint(), "http://h/api/v1/translate") << base;
    }
    // The comparison is on the exact text, so it fixes the key order as well as the escaping.
    // Further down, the letter beyond ASCII is written as it is, and the malformed byte becomes
    // U+FFFD.
    EXPECT_EQ(
        OnlineEngine::request_body("Say \"hi\"\nnow", "uzn_Latn", "kaa", "latin"),
        R"({"body":{"lang_from":"uzn_Latn","lang_to":"kaa","resultCase":"latin","text":"Say \"hi\"\nnow"}})");
    EXPECT_EQ(OnlineEngine::request_body("O\u02bbzbek \xff", "a", "b", "cyrill"),
              "{\"body\":{\"lang_from\":\"a\",\"lang_to\":\"b\",\"resultCase\":\"cyrill\",\"text\":"
              "\"O\u02bbzbek \uFFFD\"}}");
}

TEST(OnlineEngine, RepliesMapToMessages) {
    struct Case {
        std::uint16_t status;
        std::string body;
        std::string want;  // the translation, or the error's display text after "!"
    };
    // Status 200 and 201 both count as success, and the result is trimmed. For a failure status a
    // string under "error" becomes the message, untrimmed; if it is missing or no string, as with
    // {"error":7}, the whole body is quoted instead. A success status with an unusable body is a
    // network error too.
    const std::vector<Case> cases = {
        {200, R"({"result":"  salom \n"})", "salom"},
        {200, R"({"result":""})", ""},
        {201, R"({"result":"ok","other":1})", "ok"},
        {200, R"({"result":5})", "!network error: unexpected translation response: {\"result\":5}"},
        {200, "<html>busy</html>", "!network error: unexpected translation response: <html>busy</html>"},
        {503, R"({"error":" overloaded "})", "!network error: translation failed (HTTP 503):  overloaded "},
        {502, "<html><body>Bad gateway</body></html>",
         "!network error: translation failed (HTTP 502): <html><body>Bad gateway</body></html>"},
        {500, "", "!network error: translation failed (HTTP 500): "},
        {404, R"({"error":7})", "!network error: translation failed (HTTP 404): {\"error\":7}"},
        {200, "{\"result\":\"a\xff\"}", "a\uFFFD"},
    };
    for (const auto& c : cases) {
        auto r = OnlineEngine::parse_reply(c.status, c.body);
        // The "!" lets one string column hold both outcomes, so an error can never pass for a
        // translation with the same words.
        const std::string got = r ? *r : "!" + r.error().display();
        EXPECT_EQ(got, c.want) << c.status << " " << c.body;
    }
}

TEST(OnlineEngine, AgainstLoopbackService) {
    test::LoopbackServer server;
    ASSERT_NE(server.port(), 0);
    // Chooses the answer by chunk text. The words w1 to w6 wait 40 ms times the distance of their
    // digit from 9, so w1 takes 320 ms and w6 120 ms.
    server.handle("POST", "/api/v1/translate", [](const test::Captured& req) {
        const auto make = [](int status, std::string body, std::string type) {
            test::Reply r;
            r.status = status;
            r.body = std::move(body);
            r.content_type = std::move(type);
            return r;
        };
        test::Reply reply;
        const auto text_at = req.body.find("\"text\":\"");
        // Takes the text out without parsing: 8 is the length of "text":" with its quotes, and 3
        // that of the closing "}} at the end of the body. This works because text is the last key.
        // Escapes stay as sent, so they remain valid when echoed into the JSON reply.
        const std::string text = req.body.substr(text_at + 8, req.body.size() - text_at - 8 - 3);
        if (text == "fail") return make(503, R"({"error":"overloaded"})", "application/json");
        if (text == "html") return make(502, "<html>Bad gateway</html>", "text/html");
        if (text == "empty") return make(500, "", "text/plain");
        if (text == "slow") reply.delay = 2500ms;
        // Earlier chunks answer later, so replies complete out of order.
        if (text.size() == 2 && text[0] == 'w') reply.delay = std::chrono::milliseconds(40 * ('9' - text[1]));
        reply.status = 200;
        reply.content_type = "application/json";
        // The blanks around the angle brackets have to be trimmed by the client.
        reply.body = "{\"result\":\" <" + text + "> \"}";
        return reply;
    });
    // The last argument gives this engine a time-out of one second, which the "slow" reply of 2.5
    // s overruns.
    auto engine = OnlineEngine::create(settings(1800, 4, server.url("/"), 1));
    ASSERT_TRUE(engine);

    auto ok = (*engine)->request("Say \"hi\"", "uzn_Latn", "kaa");
    ASSERT_TRUE(ok) << ok.error().display();
    EXPECT_EQ(*ok, "<Say \"hi\">");
    const auto captured = server.requests("/api/v1/translate");
    ASSERT_EQ(captured.size(), 1u);
    EXPECT_EQ(
        captured[0].body,
        R"({"body":{"lang_from":"uzn_Latn","lang_to":"kaa","resultCase":"latin","text":"Say \"hi\""}})");
    EXPECT_EQ(captured[0].header("Content-Type"), "application/json");

    const std::vector<std::pair<std::string, std::string>> failures = {
        {"fail", "network error: translation failed (HTTP 503): overloaded"},
        {"html", "network error: translation failed (HTTP 502): <html>Bad gateway</html>"},
        {"empty", "network error: translation failed (HTTP 500): "},
    };
    for (const auto& [text, want] : failures) {
        auto r = (*engine)->request(text, "uzn_Latn", "kaa");
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().display(), want);
    }
    // The one-second time-out of these settings ends a slow reply as a network error.
    const auto started = std::chrono::steady_clock::now();
    auto slow = (*engine)->request("slow", "uzn_Latn", "kaa");
    ASSERT_FALSE(slow);
    EXPECT_TRUE(slow.error().is(ErrorKind::Network)) << slow.error().display();
    // The bound lies below the reply's 2.5 s delay, so passing it shows that the call did not wait
    // for the answer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2400ms);

    // Through the client: four in flight, replies out of order, the result in input order.
    TranslateClient client(settings(4, 4, server.url("/"), 10), std::move(*engine));
    // At a limit of 4 no two words fit together: "w1 w2" has 5 characters and "w4", blank line,
    // "w5" has 6. That gives six chunks.
    const std::vector<std::string> texts = {"w1 w2 w3", "w4\n\nw5 w6"};
    auto out = client.translate_many(texts, "uzn_Latn", "kaa", JobContext::silent());
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_EQ(*out, (std::vector<std::string>{"<w1> <w2> <w3>", "<w4>\n\n<w5> <w6>"}));
    // A failure at chunk k reports chunk k's error.
    const std::vector<std::string> failing = {"w1 w2 html w4 fail"};
    // "html" is answered at once while w1 and w2 are still pending, and a later chunk would fail
    // with 503. The error must still be the one of chunk 3.
    auto bad = client.translate_many(failing, "uzn_Latn", "kaa", JobContext::silent());
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().display(),
              "network error: translation failed (HTTP 502): <html>Bad gateway</html>");

    // A failure abandons the requests still in flight instead of waiting them out.
    server.handle("POST", "/api/v1/stall", [](const test::Captured& req) {
        test::Reply reply;
        const bool fail = req.body.find("html") != std::string::npos;
        reply.status = fail ? 502 : 200;
        // The failing reply waits 200 ms so that the other request is under way by then; that one
        // would take 8 s.
        reply.delay = fail ? 200ms : 8000ms;
        return reply;
    });
    // A 30 s time-out is longer than the stalled reply, so it cannot be what ends the call early.
    auto stall_settings = settings(4, 4, server.url("/"), 30);
    stall_settings.translate_path = "/api/v1/stall";
    auto stall_engine = OnlineEngine::create(stall_settings);
    ASSERT_TRUE(stall_engine);
    TranslateClient stall_client(stall_settings, std::move(*stall_engine));
    const std::vector<std::string> stalled = {"html stal"};
    const auto begun = std::chrono::steady_clock::now();
    auto abandoned = stall_client.translate_many(stalled, "uzn_Latn", "kaa", JobContext::silent());
    ASSERT_FALSE(abandoned);
    // The reply has no body, so nothing follows the colon.
    EXPECT_EQ(abandoned.error().display(), "network error: translation failed (HTTP 502): ");
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 5000ms);
}

TEST(OnlineEngine, UnreachableAndInvalidEndpointsAreNetworkErrors) {
    for (const char* base : {"http://127.0.0.1:1", "not a url", "ftp://127.0.0.1"}) {
        // Creation succeeds even for a malformed address or another scheme; the failure appears
        // with the first request.
        auto engine = OnlineEngine::create(settings(1800, 4, base, 5));
        ASSERT_TRUE(engine);
        auto r = (*engine)->request("x", "uzn_Latn", "kaa");
        ASSERT_FALSE(r) << base;
        EXPECT_TRUE(r.error().is(ErrorKind::Network)) << base << ": " << r.error().display();
    }
    auto client = TranslateClient::create(settings(1800, 4, "http://127.0.0.1:1", 5));
    ASSERT_TRUE(client);
    // Nothing answers at this address, so the list cannot have come from the service.
    EXPECT_EQ(client->engine().languages()->front().code, "eng_Latn");
}

// Many one-chunk texts against a service whose replies finish out of order: the results keep
// input order, the service never has more than parallel_requests requests at once, and the
// client keeps that many connections and no more, one after another request.
TEST(OnlineEngine, ChunksInFlightStayWithinParallelRequestsOverReusedConnections) {
    for (const std::size_t parallel : {std::size_t{1}, std::size_t{3}}) {
        SCOPED_TRACE(parallel);
        test::LoopbackServer server;
        ASSERT_NE(server.port(), 0);
        std::atomic<int> in_flight{0};
        std::atomic<int> most{0};
        server.handle("POST", "/api/v1/translate", [&](const test::Captured& req) {
            const int now = in_flight.fetch_add(1) + 1;
            int prev = most.load();
            while (now > prev && !most.compare_exchange_weak(prev, now)) {
            }
            const auto at = req.body.find("\"text\":\"t");
            // The searched text, including the "t", is 9 characters long, so atoi starts at the
            // digits and stops at the closing quote.
            const int n = std::atoi(req.body.c_str() + at + 9);
            // Every third chunk dawdles, so later ones overtake it.
            std::this_thread::sleep_for(std::chrono::milliseconds(n % 3 == 0 ? 6 : 1));
            // Lowered before the reply goes out. The client sends its next request after receiving
            // this reply, so the two are never counted together.
            in_flight.fetch_sub(1);
            test::Reply reply;
            reply.content_type = "application/json";
            reply.body = "{\"result\":\"T" + std::to_string(n) + "\"}";
            return reply;
        });
        auto client = TranslateClient::create(settings(1800, parallel, server.url("/"), 10));
        ASSERT_TRUE(client);
        std::vector<std::string> texts, want;
        for (int i = 0; i < 60; ++i) {
            texts.push_back("t" + std::to_string(i));
            want.push_back("T" + std::to_string(i));
        }
        auto log = std::make_shared<ProgressLog>();
        auto out = client->translate_many(texts, "uzn_Latn", "kaa", recording(log));
        ASSERT_TRUE(out) << out.error().display();
        EXPECT_EQ(*out, want);
        EXPECT_LE(most.load(), static_cast<int>(parallel));
        if (parallel > 1) {
            EXPECT_GT(most.load(), 1) << "requests were never in flight together";
        }
        // Each connection has its own client port, so the number of different ports is the number
        // of connections used: at most 3 for 60 requests.
        std::set<int> ports;
        for (const auto& r : server.requests("/api/v1/translate")) ports.insert(r.remote_port);
        EXPECT_LE(ports.size(), parallel);
        // One report per chunk, counting up to the total.
        ASSERT_EQ(log->events.size(), texts.size());
        std::set<std::uint64_t> steps;
        for (const auto& p : log->events) steps.insert(p.done);
        // Sixty different values with 60 as the largest: no step was reported twice.
        EXPECT_EQ(steps.size(), texts.size());
        EXPECT_EQ(*steps.rbegin(), texts.size());
    }
}

// A cancelled job does not wait for slow replies: the requests in flight end, no new ones
// start, and the call fails as cancelled.
TEST(OnlineEngine, CancelEndsRequestsInFlight) {
    test::LoopbackServer server;
    ASSERT_NE(server.port(), 0);
    test::Reply slow;
    slow.delay = 8000ms;
    slow.content_type = "application/json";
    slow.body = R"({"result":"late"})";
    server.on("POST", "/api/v1/translate", slow);
    // The time-out of 30 s exceeds the 8 s reply delay, so an early end can only come from the
    // cancellation.
    auto client = TranslateClient::create(settings(1800, 4, server.url("/"), 30));
    ASSERT_TRUE(client);
    const std::vector<std::string> texts = {"a", "b", "c", "d", "e", "f", "g", "h"};
    CancelToken token;
    // Lets the canceller leave its loop if the call returns before four requests have arrived; the
    // 5 s deadline covers the case where they never do.
    std::atomic<bool> over{false};
    std::chrono::steady_clock::time_point cancelled_at;
    std::thread canceller([&] {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!over && server.count("/api/v1/translate") < 4 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(2ms);
        // Taken before the cancel, so the measured time includes the whole reaction. The main
        // thread reads it after the join.
        cancelled_at = std::chrono::steady_clock::now();
        token.cancel();
    });
    auto out = client->translate_many(texts, "uzn_Latn", "kaa", JobContext(token, nullptr));
    // Read before the join, so the time the canceller needs to finish is not counted.
    const auto ended = std::chrono::steady_clock::now();
    over = true;
    canceller.join();
    ASSERT_FALSE(out);
    EXPECT_TRUE(out.error().is(ErrorKind::Cancelled)) << out.error().display();
    EXPECT_LT(ended - cancelled_at, 2000ms);
    // Four requests filled the window. A fifth would mean that a chunk was started after the
    // cancellation.
    EXPECT_EQ(server.count("/api/v1/translate"), 4u);
}
