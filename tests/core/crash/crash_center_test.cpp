/*
 * Takes the crash center through whole sessions: a start over what an earlier session left on
 * disk, notes taken while running, and the upload of stored reports to a loopback HTTP server.
 * Reports, the session marker and the log are files under a temporary root, so tests judge by
 * listing files, reading log lines and counting requests. crash::bootstrap hands back the center
 * and a marker, which has to be ended for a clean exit. Uploads are jobs: one poll starts the job
 * and a later one returns its outcome, after which the center is drained or waits for retry_at.
 */
#include "core/crash/crash_center.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/base/atomic_write.hpp"
#include "programs/probe_process.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

namespace ovisto {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Replies are set and requests are counted under this exact path, so it must be the one the
// uploader posts to.
constexpr const char* kReportCrash = "/ovisto.desktop.v1.DesktopService/ReportCrash";

// The content type says JSON even when the body is not, so bodies such as "<html>" test the
// parsing and not a check of the header.
test::Reply reply(int status, std::string body) {
    test::Reply r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = "application/json";
    return r;
}

// Drops everything up to the first space of a line, which leaves level and message to compare. A
// line without a space is kept whole, because npos + 1 wraps round to 0. A log that does not exist
// gives an empty list.
std::vector<std::string> log_events(const AppLog& log) {
    std::vector<std::string> out;
    auto text = read_file(log.path());
    if (!text) return out;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) out.push_back(line.substr(line.find(' ') + 1));
    return out;
}

struct CenterFixture : ::testing::Test {
    // The order of the members matters: paths is built from tmp, and destruction runs backwards,
    // so the runner goes before the server and the directory its jobs may be using.
    test::TempDir tmp;
    AppPaths paths = AppPaths::rooted(tmp / "data", tmp / "config", tmp / "cache");
    config::Settings settings = config::Settings::defaults();
    test::LoopbackServer server;
    JobRunner runner = *JobRunner::create([] {});

    CenterFixture() {
        settings.account.api_base_url = "http://127.0.0.1:" + std::to_string(server.port());
        settings.account.timeout_secs = 10;
        // Long enough that no second upload starts by itself during a test. Tests that want one
        // set retry_at themselves.
        settings.crash.retry_secs = 300;
    }

    void add_report(const std::string& message) {
        // Saves through a separate store on the same directory, as an earlier session would have
        // done, so the center under test finds the report on disk.
        CrashStore store{paths.crashes(), std::nullopt, settings.crash};
        CrashReport r =
            CrashContext{"dev", "0.2.14", "linux", "12", "x86_64", "uz", "home", false}.report(kPanicKind);
        r.message = message;
        ASSERT_TRUE(store.save(r));
        std::this_thread::sleep_for(2ms);  // distinct, ordered names
    }

    // Polls like the frame loop until a started upload has ended; gives its outcome.
    std::optional<UploadOutcome> run_upload(CrashCenter& center,
                                            std::optional<std::string> token = std::nullopt) {
        // The first poll starts the job and has no outcome yet. The token is passed only here: the
        // later polls give none, so the upload must use the one it was started with.
        EXPECT_FALSE(center.poll(runner, settings.account, settings, token));
        EXPECT_TRUE(center.job.has_value()) << "no upload started";
        // Longer than the request timeout of 10 s set above, so one request that gets no answer
        // can still end as an outcome.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (center.job && std::chrono::steady_clock::now() < deadline) {
            if (auto outcome = center.poll(runner, settings.account, settings, std::nullopt)) return outcome;
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_FALSE(center.job.has_value()) << "the upload did not end";
        return std::nullopt;
    }
};

TEST_F(CenterFixture, CleanStartWritesNoReport) {
    auto [center, marker] = crash::bootstrap(paths, settings);
    EXPECT_TRUE(center.store.files().empty());
    // The version is spelled out here and in other tests of this file, so a version change has to
    // be made in them too.
    EXPECT_EQ(log_events(center.log), std::vector<std::string>{"INFO session started v0.2.14"});
    CrashContext c = center.snapshot();
    EXPECT_EQ(c.version, "0.2.14");
    EXPECT_EQ(c.os, "linux");
    EXPECT_EQ(c.arch, "x86_64");
    EXPECT_EQ(c.device_id.size(), 32u);
    EXPECT_EQ(c.locale, settings.ui_language);
    EXPECT_TRUE(fs::exists(paths.session_lock()));
    // Ending the marker removes the lock file and writes no log line, so the closing event is
    // recorded separately, while the session still counts as running.
    center.log.record(LogEvent::session_ended());
    std::move(marker).end();
    EXPECT_FALSE(fs::exists(paths.session_lock()));
}

TEST_F(CenterFixture, KilledSessionBecomesOneUncleanExitReport) {
    test::Probe probe({test::probe_path("crash_probe"), paths.data.string(), "session"});
    // Waiting for this line makes sure the other process has set up its session before it is
    // killed.
    ASSERT_EQ(probe.read_line(), "ready");
    // SIGKILL cannot be caught, so no handler runs and the marker left behind is the sign of the
    // crash.
    probe.kill9();
    EXPECT_TRUE(fs::exists(paths.session_lock())) << "a killed session leaves its marker";
    // Read before bootstrap, which adds lines of its own to the same log.
    const auto old_lines = log_events(AppLog(paths.app_log(), 1 << 20));
    ASSERT_FALSE(old_lines.empty());
    EXPECT_EQ(old_lines.back(), "INFO screen editor");

    auto [center, marker] = crash::bootstrap(paths, settings);
    auto pending = center.store.pending();
    ASSERT_EQ(pending.size(), 1u);
    const CrashReport& r = pending[0].second;
    EXPECT_EQ(r.kind, "unclean_exit");
    // The new session does not know which screen the old one was on. That is found only in the log
    // tail, which must end with the old session's last line.
    EXPECT_EQ(r.screen, "");
    EXPECT_TRUE(r.message.empty() && r.location.empty() && r.backtrace.empty() && r.thread.empty());
    const std::string tail_end = "INFO screen editor";
    // Fatal, because the subtraction below is unsigned and would wrap round if the tail were
    // shorter. The check on lines.size() further down has the same reason.
    ASSERT_GE(r.log_tail.size(), tail_end.size());
    EXPECT_EQ(r.log_tail.substr(r.log_tail.size() - tail_end.size()), tail_end) << r.log_tail;
    auto lines = log_events(center.log);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "WARN previous session ended uncleanly");
    EXPECT_EQ(lines.back(), "INFO session started v0.2.14");
    // The killed process's (empty) signal record is gone; only this process's own remains.
    const std::string own = "-" + std::to_string(::getpid()) + ".signal";
    for (const auto& e : fs::directory_iterator(paths.crashes())) {
        const std::string name = e.path().filename().string();
        if (e.path().extension() == ".signal") {
            EXPECT_TRUE(name.ends_with(own)) << name;
        }
    }
}

// A process that has ended: its id names nobody for the rest of the test.
long dead_pid() {
    const pid_t child = ::fork();
    // _exit leaves at once, without running the exit handlers or flushing the buffers copied from
    // the test program. The parent then waits for the child, since a process not yet waited for
    // still holds its id.
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

TEST_F(CenterFixture, EmptyOrTornSignalRecordsAreNoReports) {
    // A process killed before its handler wrote anything, or whose write met a full disk,
    // leaves such a record beside its marker: the end counts once, as an unclean exit.
    struct Case {
        const char* what;
        std::string record;
    };
    const Case cases[] = {
        {"empty", ""},
        {"no signal line", "thread main\ncontext {\"screen\":\"editor\"}\n"},
        {"cut in its first line", "sig"},
    };
    for (const Case& c : cases) {
        // A new root for each case, so the report made by one does not count in the next.
        test::TempDir root;
        AppPaths here = AppPaths::rooted(root / "data", root / "config", root / "cache");
        const long pid = dead_pid();
        fs::create_directories(here.crashes());
        // The marker names a process that has ended, which is how bootstrap tells a dead session
        // from one still running. The record's file name carries the same id.
        ASSERT_TRUE(write_atomic(here.session_lock(), std::to_string(pid)));
        const fs::path record = here.crashes() / ("1700000000000000000-" + std::to_string(pid) + ".signal");
        {
            // The inner block closes the stream, so the record is complete on disk before
            // bootstrap reads it.
            std::ofstream out(record, std::ios::binary);
            out << c.record;
        }
        auto [center, marker] = crash::bootstrap(here, settings);
        auto pending = center.store.pending();
        ASSERT_EQ(pending.size(), 1u) << c.what;
        EXPECT_EQ(pending[0].second.kind, "unclean_exit") << c.what;
        EXPECT_EQ(center.store.files().size(), 1u) << c.what;
        EXPECT_FALSE(fs::exists(record)) << c.what;
        // Ends this case's session before its directory goes away at the end of the pass.
        std::move(marker).end();
    }
}

TEST_F(CenterFixture, ScreenAndStateNotes) {
    // Built directly and not through bootstrap, so there is no marker and no "session started"
    // line, and the log holds only what the test causes.
    CrashCenter center(paths, settings, CrashContext{});
    for (int i = 0; i < 5; ++i) center.note_screen("home");
    center.note_screen("editor");
    center.note_screen("editor");
    // Seven notes give two lines: a screen is logged when it differs from the one before.
    EXPECT_EQ(log_events(center.log), (std::vector<std::string>{"INFO screen home", "INFO screen editor"}));
    center.note_state("kaa", true);
    CrashContext c = center.snapshot();
    EXPECT_EQ(c.locale, "kaa");
    EXPECT_TRUE(c.offline_mode);
    EXPECT_EQ(c.screen, "editor");
}

TEST_F(CenterFixture, AcceptedThenRefused) {
    add_report("first");
    add_report("second");
    // The replies are used in order, one for each report: the older is accepted, the newer
    // refused.
    server.script("POST", kReportCrash,
                  {reply(200, "{\"accepted\":true}"), reply(200, "{\"accepted\":false}")});
    CrashCenter center(paths, settings, CrashContext{});
    const auto files = center.store.files();
    ASSERT_EQ(files.size(), 2u);

    auto outcome = run_upload(center, std::string("tok"));
    ASSERT_TRUE(outcome);
    // One report sent and not drained. The accepted file is deleted, while the refused one stays
    // for the next try.
    EXPECT_EQ(*outcome, (UploadOutcome{1, false}));
    EXPECT_FALSE(fs::exists(files[0]));
    EXPECT_TRUE(fs::exists(files[1]));
    EXPECT_EQ(log_events(center.log), std::vector<std::string>{"INFO crash reports sent: 1"});
    auto got = server.requests(kReportCrash);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(nlohmann::json::parse(got[0].body)["message"], "first");
    EXPECT_EQ(nlohmann::json::parse(got[1].body)["message"], "second");
    EXPECT_EQ(got[0].header("Authorization"), "Bearer tok");
    EXPECT_EQ(got[0].header("Connect-Protocol-Version"), "1");

    // Waiting: nothing starts before retry_secs have passed.
    ASSERT_TRUE(center.retry_at);
    // The wait was set to 300 s, so the margin of 50 s allows for a slow machine.
    EXPECT_GT(*center.retry_at, CrashCenter::Clock::now() + 250s);
    EXPECT_FALSE(center.drained);
    EXPECT_FALSE(center.poll(runner, settings.account, settings, std::nullopt));
    EXPECT_FALSE(center.job);
    // Once the time has come the whole list goes again, beginning with the refused report.
    center.retry_at = CrashCenter::Clock::now();
    server.on("POST", kReportCrash, reply(200, "{\"accepted\":true}"));
    outcome = run_upload(center);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, (UploadOutcome{1, true}));
    got = server.requests(kReportCrash);
    // The server's list covers both uploads: two requests from the first and one from the second,
    // so the accepted report was not sent again.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(nlohmann::json::parse(got[2].body)["message"], "second");
    EXPECT_FALSE(got[2].header("Authorization")) << "signed out: no authorization header";
    EXPECT_TRUE(center.store.files().empty());
    // Drained: quiet for the rest of the session.
    center.retry_at = CrashCenter::Clock::now();
    // Even a report that is waiting and a retry time that has come start nothing once the center
    // is drained.
    add_report("later");
    EXPECT_FALSE(center.poll(runner, settings.account, settings, std::nullopt));
    EXPECT_FALSE(center.job);
}

TEST_F(CenterFixture, EmptyDirectoryDrainsSilently) {
    CrashCenter center(paths, settings, CrashContext{});
    // A job starts even with no reports, finds nothing to send, and ends as drained without a
    // request or a log line.
    auto outcome = run_upload(center);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, (UploadOutcome{0, true}));
    EXPECT_TRUE(center.drained);
    EXPECT_TRUE(log_events(center.log).empty());
    EXPECT_EQ(server.count(kReportCrash), 0u);
}

TEST_F(CenterFixture, FailuresAndRefusalsWaitSilently) {
    const std::pair<const char*, test::Reply> cases[] = {
        {"unparsable error reply", reply(503, "<html>")},
        {"success reply that is not JSON", reply(200, "ok")},
        {"empty object counts as a refusal", reply(200, "{}")},
    };
    add_report("kept");
    for (const auto& [name, r] : cases) {
        server.on("POST", kReportCrash, r);
        // A new center for each case, since the one before is waiting for its retry time. The same
        // report serves all three cases because none of the replies counts as accepted.
        CrashCenter center(paths, settings, CrashContext{});
        (void)run_upload(center);
        EXPECT_TRUE(center.retry_at) << name;
        EXPECT_FALSE(center.drained) << name;
        EXPECT_EQ(center.store.files().size(), 1u) << name;
        EXPECT_TRUE(log_events(center.log).empty()) << name;
    }
}

TEST_F(CenterFixture, ReportingSwitchedOff) {
    add_report("waiting");
    settings.crash.report = false;
    CrashCenter center(paths, settings, CrashContext{});
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(center.poll(runner, settings.account, settings, std::nullopt));
    EXPECT_FALSE(center.job);
    EXPECT_EQ(server.count(kReportCrash), 0u);
    settings.crash.report = true;
    server.on("POST", kReportCrash, reply(200, "{\"accepted\":true}"));
    // The same center uploads once reporting is on again: polls made while it is off do not mark
    // it as drained.
    auto outcome = run_upload(center);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->sent, 1u);
}

TEST(CrashCenterClock, HugeRetryDoesNotOverflow) {
    // Adding so many seconds to the current time would overflow the clock's range, so the result
    // stops at the latest time it can hold.
    EXPECT_EQ(CrashCenter::after(std::numeric_limits<std::uint64_t>::max()),
              CrashCenter::Clock::time_point::max());
    EXPECT_GT(CrashCenter::after(10), CrashCenter::Clock::now());
}

}  // namespace
}  // namespace ovisto
