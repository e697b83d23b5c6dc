/*
 * Exercises the update check end to end against a loopback HTTP server that plays the release
 * manifest. Some tests call run_check() directly and read the report; others start the check
 * through UpdateCenter on a job runner and poll until it finishes, because the centre decides what
 * is shown, remembered or kept silent. Model updates come from a canned source, except in one test
 * that uses the real recognition store. A reply must be registered on the server before the check
 * that reads it starts. The schedule test at the end is pure arithmetic on a ledger.
 */
#include "app/centres/updates.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/base/sha256.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

namespace ovisto::desktop::updates {
namespace {

using models::UpdateCheck;
using State = UpdateCheck::State;
using Kind = CheckOutcome::Kind;

// Hands back the same stored result on each call, error results included, so a test can choose the
// model side of a check without any request.
class FakeModels : public ModelUpdateSource {
public:
    explicit FakeModels(Result<std::vector<UpdateCheck>> r) : result(std::move(r)) {}
    Result<std::vector<UpdateCheck>> check_updates() override { return result; }
    Result<std::vector<UpdateCheck>> result;
};

test::Reply reply(int status, std::string body) {
    test::Reply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

// The kind is fixed to "best", so model("uzb", ...) is found later as available("uzb", "best") and
// under the key "best:uzb". An empty sha becomes no value at all, not an empty hash.
UpdateCheck model(std::string code, State state, std::string sha = "") {
    return UpdateCheck{std::move(code), "best", sha.empty() ? std::nullopt : std::optional(sha), std::nullopt,
                       state};
}

class UpdatesTest : public ::testing::Test {
protected:
    test::LoopbackServer server;
    // Declared after the server and so destroyed before it. The callback does nothing because
    // finish() polls on a timer.
    JobRunner runner = *JobRunner::create([] {});
    const std::string page = "https://ovisto.uz/download";

    // Without a model source the check covers only the manifest, and checks_models() is then
    // false.
    CheckInputs inputs(std::shared_ptr<ModelUpdateSource> models = nullptr) {
        return CheckInputs{config::UpdateSettings{server.url("/release.json"), page, 24}, std::move(models)};
    }
    // Calling this again replaces the earlier reply, which tests with several rounds depend on.
    void serve(const std::string& json) { server.on("GET", "/release.json", reply(200, json)); }

    // Polls like the frame loop until the check has finished.
    std::optional<CheckOutcome> finish(UpdateCenter& center) {
        // The limit turns a check that never ends into a failed expectation below instead of a
        // hung test run.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::optional<CheckOutcome> last;
        while (center.running() && std::chrono::steady_clock::now() < deadline) {
            // An outcome shows up in a single poll, so it is kept while later polls return
            // nothing. The loop relies on running() staying true until poll() has collected the
            // result.
            if (auto o = center.poll()) last = o;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_FALSE(center.running());
        // Empty here means the check ended with nothing to tell the user, which is how the tests
        // recognise a silent automatic check.
        return last;
    }
};

TEST_F(UpdatesTest, CheckOffersThisPlatformsAsset) {
    serve(R"({"version":"0.3.0","min_supported_version":"0.2.0",
              "assets":{"linux-x64":{"url":"https://cdn.ovisto.uz/ovisto-0.3.0-linux-x64.tar.gz","size":42},
                        "macos-x64":{"url":"https://cdn.ovisto.uz/mac.dmg"}}})");
    // Two platforms are listed and the linux-x64 one is expected, so these expectations hold for a
    // linux-x64 build.
    const UpdateReport r = run_check(inputs());
    ASSERT_TRUE(r.app);
    EXPECT_EQ(r.app->url, "https://cdn.ovisto.uz/ovisto-0.3.0-linux-x64.tar.gz");
    EXPECT_EQ(r.app->size, 42u);
    EXPECT_EQ(r.min_supported_version, "0.2.0");
    EXPECT_TRUE(r.reachable);
    ASSERT_EQ(server.requests("/release.json").size(), 1u);
    // The running version is 0.2.14. Other tests serve that same number to mean "nothing new", so
    // a version bump has to change them together.
    EXPECT_EQ(server.requests("/release.json")[0].header("User-Agent"), "Ovisto-Desktop/0.2.14");
}

// The side panel shows the manifest's release notes; blank notes are none.
TEST_F(UpdatesTest, ReleaseNotesComeWithTheirVersion) {
    struct Case {
        std::string notes;  // the JSON member, or nothing
        std::optional<ovisto::updates::ReleaseNotes> want;
    } cases[] = {
        {R"(,"notes":"  Faster start.\n")", ovisto::updates::ReleaseNotes{"0.3.0", "Faster start."}},
        {R"(,"notes":" \n ")", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        // The fragment brings its own leading comma, so an empty one still leaves valid JSON:
        // {"version":"0.3.0"}.
        serve(R"({"version":"0.3.0")" + c.notes + "}");
        EXPECT_EQ(run_check(inputs()).notes, c.want) << c.notes;
    }
}

TEST_F(UpdatesTest, UnsafeLinksAreNeverOffered) {
    for (const char* link : {"javascript:alert(1)", "file:///etc/passwd"}) {
        serve(std::string(R"({"version":"0.3.0","assets":{"linux-x64":{"url":")") + link + "\"}}}");
        const UpdateReport r = run_check(inputs());
        // The new version is still announced; only its link is replaced, by the download page from
        // the settings.
        ASSERT_TRUE(r.app);
        EXPECT_EQ(r.app->url, page) << link;
    }
}

TEST_F(UpdatesTest, ReachabilityFromManifestAndModels) {
    server.on("GET", "/release.json", reply(404, "missing"));
    EXPECT_FALSE(run_check(inputs()).reachable);
    auto undetermined =
        std::make_shared<FakeModels>(std::vector<UpdateCheck>{model("uzb", State::Undetermined)});
    // A model whose state could not be determined does not count as contact with a service,
    // whereas a model found current does, even while the manifest still answers 404.
    EXPECT_FALSE(run_check(inputs(undetermined)).reachable);
    auto current = std::make_shared<FakeModels>(std::vector<UpdateCheck>{model("uzb", State::Current)});
    const UpdateReport r = run_check(inputs(current));
    EXPECT_TRUE(r.reachable);
    EXPECT_FALSE(r.app);
    auto broken = std::make_shared<FakeModels>(Unexpected(CoreError::network("down")));
    serve(R"({"version":"0.2.14"})");
    // A failing model source does not spoil the report: the manifest alone makes it reachable, and
    // the model list is simply empty.
    const UpdateReport s = run_check(inputs(broken));
    EXPECT_TRUE(s.reachable);
    EXPECT_TRUE(s.models.empty());
}

TEST_F(UpdatesTest, CentreOutcomesByOrigin) {
    serve(R"({"version":"0.3.0"})");
    UpdateCenter center;
    ASSERT_TRUE(center.start_check(runner, inputs(), CheckOrigin::Automatic, 1000));
    // The time is recorded when the check starts, before any result is in.
    EXPECT_EQ(center.ledger.last_check, 1000u);
    EXPECT_FALSE(center.start_check(runner, inputs(), CheckOrigin::Manual, 2000));  // one at a time
    EXPECT_FALSE(center.checks_models());
    auto o = finish(center);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->kind, Kind::Available);
    ASSERT_TRUE(center.prompt);
    EXPECT_EQ(center.prompt->app->version, "0.3.0");

    // Dismissed: an automatic check stays silent, a manual one shows it again.
    center.ledger.dismiss(*center.prompt);
    // Cleared by hand so that the empty prompt after the next check proves the automatic run did
    // not set it again.
    center.prompt.reset();
    center.start_check(runner, inputs(), CheckOrigin::Automatic, 3000);
    EXPECT_FALSE(finish(center));
    EXPECT_FALSE(center.prompt);
    center.start_check(runner, inputs(), CheckOrigin::Manual, 4000);
    o = finish(center);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->kind, Kind::Available);

    // Nothing new: manual says up to date and keeps the earlier prompt; unreachable likewise.
    serve(R"({"version":"0.2.14"})");
    center.start_check(runner, inputs(), CheckOrigin::Manual, 5000);
    o = finish(center);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->kind, Kind::UpToDate);
    EXPECT_TRUE(center.prompt);
    server.on("GET", "/release.json", reply(500, ""));
    center.start_check(runner, inputs(), CheckOrigin::Manual, 6000);
    o = finish(center);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->kind, Kind::Unreachable);
    center.start_check(runner, inputs(), CheckOrigin::Automatic, 7000);
    EXPECT_FALSE(finish(center));
}

TEST_F(UpdatesTest, ModelQueries) {
    UpdateCenter center;
    auto models = std::make_shared<FakeModels>(std::vector<UpdateCheck>{model("uzb", State::Available, "A"),
                                                                        model("rus", State::Available, "B"),
                                                                        model("eng", State::Current)});
    // The manifest matches the running version, so the Available outcome below can only come from
    // the models.
    serve(R"({"version":"0.2.14"})");
    center.start_check(runner, inputs(models), CheckOrigin::Manual, 1);
    EXPECT_TRUE(center.checks_models());
    ASSERT_EQ(finish(center)->kind, Kind::Available);
    ASSERT_NE(center.available("uzb", "best"), nullptr);
    // The predicate names keys to leave out. Of uzb and rus, rus is skipped and one remains; once
    // uzb is marked current the list is empty, although rus is still available.
    EXPECT_EQ(center.pending_updates([](std::string_view k) { return k == "best:rus"; }).size(), 1u);
    center.mark_current("best:uzb");
    EXPECT_EQ(center.available("uzb", "best"), nullptr);
    EXPECT_TRUE(center.pending_updates([](std::string_view k) { return k == "best:rus"; }).empty());
}

TEST_F(UpdatesTest, TheRecognitionStoreReportsAChangedModel) {
    serve(R"({"version":"0.2.14"})");
    test::TempDir dir;
    std::string base = server.url("");
    // Drops the last character of the root URL, since the source template adds its own slash
    // before "best".
    base.pop_back();
    models::ModelManager manager;
    manager.root = dir / "tessdata";
    manager.settings.sources = {{"tessdata_best", "best", base + "/best/{code}.traineddata"}};
    for (const char* code : {"uzb", "rus"}) {
        std::filesystem::create_directories(manager.root / "best");
        // The temporary stream closes at the end of this statement, so the content is on disk
        // before the check compares it.
        std::ofstream(manager.root / "best" / (std::string(code) + ".traineddata")) << "local " << code;
    }
    auto header = [](const std::string& sha) {
        test::Reply r = reply(200, "remote");
        // The remote hash travels as a quoted etag header. The body "remote" is 6 bytes long,
        // which is the remote_size expected below.
        r.headers = {{"x-linked-etag", "\"" + sha + "\""}};
        return r;
    };
    server.on("GET", "/best/uzb.traineddata", header(std::string(64, 'a')));
    // This hash equals that of the local rus file, so rus counts as current, while the made-up
    // hash for uzb differs and is offered.
    server.on("GET", "/best/rus.traineddata", header(sha256_hex("local rus")));

    UpdateCenter center;
    ASSERT_TRUE(center.start_check(runner, inputs(std::make_shared<RecognitionUpdates>(manager)),
                                   CheckOrigin::Manual, 1'700'000'000));
    EXPECT_TRUE(center.checks_models());
    auto outcome = finish(center);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, Kind::Available);
    ASSERT_TRUE(center.prompt);
    ASSERT_EQ(center.prompt->models.size(), 1u);
    EXPECT_EQ(center.prompt->models[0].key(), "best:uzb");
    EXPECT_EQ(center.prompt->models[0].name, "Uzbek");
    EXPECT_EQ(center.prompt->models[0].remote_size, 6u);
    const UpdateCheck* offered = center.available("uzb", "best");
    ASSERT_NE(offered, nullptr);
    EXPECT_EQ(offered->remote_sha256, std::string(64, 'a'));
    EXPECT_EQ(center.available("rus", "best"), nullptr);
}

TEST(UpdateSchedule, AutomaticCheckDue) {
    const std::uint64_t t = 1'700'000'000;
    UpdateLedger ledger;
    EXPECT_TRUE(automatic_check_due(ledger, 24, t));
    ledger.last_check = t;
    // 24 hours are 86400 seconds: one second short is not due, the exact second is.
    EXPECT_FALSE(automatic_check_due(ledger, 24, t + 86399));
    EXPECT_TRUE(automatic_check_due(ledger, 24, t + 86400));
    EXPECT_TRUE(automatic_check_due(ledger, 24, t - 1));  // clock set back
    EXPECT_TRUE(automatic_check_due(ledger, 0, t));
    // An interval too long to express in 64-bit seconds must still read as not due, however late
    // the clock is.
    EXPECT_FALSE(automatic_check_due(ledger, std::numeric_limits<std::uint64_t>::max(), UINT64_MAX));
}

}  // namespace
}  // namespace ovisto::desktop::updates
