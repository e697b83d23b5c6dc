#include "core/crash/crash.hpp"

#include <pthread.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cctype>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/base/atomic_write.hpp"
#include "core/base/paths.hpp"
#include "core/base/utf8.hpp"
#include "programs/probe_process.hpp"
#include "support/temp_dir.hpp"

namespace ovisto {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

config::CrashSettings limits() {
    config::CrashSettings s;
    s.report = true;
    s.log_lines = 200;
    s.log_max_bytes = 65536;
    s.log_file_max_bytes = 1 << 20;
    s.max_pending = 20;
    s.message_limit = 2048;
    s.backtrace_limit = 65536;
    s.log_limit = 65536;
    s.retry_secs = 300;
    return s;
}

TEST(Scrub, Cases) {
    const std::optional<std::string> home = "/home/alice";
    const std::pair<std::string, std::string> cases[] = {
        {"nothing to hide", "nothing to hide"},
        {"Authorization: Bearer abc.def-123/x=", "Authorization: [redacted]"},
        {"authorization:bearer\u00a0tok", "authorization:[redacted]"},  // Unicode white space
        {"sent BEARER   xyz to server", "sent [redacted] to server"},
        {"unbearer abc", "unbearer abc"},  // no word boundary before "bearer"
        {"password=hunter2&user=bob", "password=[redacted]&user=bob"},
        {"PassWord : s3cr3t; next", "PassWord : [redacted]; next"},
        {"api_key=1, api-key:2, apikey = 3", "api_key=[redacted], api-key:[redacted], apikey = [redacted]"},
        {"token=abc secret:def key=ghi passwd=jkl",
         "token=[redacted] secret:[redacted] key=[redacted] passwd=[redacted]"},
        {"monkey=banana", "monkey=banana"},
        {"ключ token=x", "ключ token=[redacted]"},
        {"ключtoken=x", "ключtoken=x"},  // a Cyrillic letter is a word character
        {"tokens=abc", "tokens=abc"},
        {"password=", "password="},
        {"jwt eyJhbGciOiJIUzI1.eyJzdWIiOiIxMjM0.sig_-9 end", "jwt [redacted] end"},
        {"xeyJhbGciOiJIUzI1.eyJzdWIiOiIxMjM0.sig", "xeyJhbGciOiJIUzI1.eyJzdWIiOiIxMjM0.sig"},
        {"eyJshort.eyJzdWIiOiIxMjM0.sig", "eyJshort.eyJzdWIiOiIxMjM0.sig"},
        {"mail alice.b+x@mail.example.co.uk now", "mail [email] now"},
        {"a@b c@d.e f@g.hi", "a@b c@d.e [email]"},
        {"x@y@z.com", "x@[email]"},
        {"user@host.c0m", "user@host.c0m"},
        {"at /home/alice/file and /home/alice/other", "at ~/file and ~/other"},
        {"Authorization: Bearer eyJhbGciOiJIUzI1.eyJzdWIiOiIxMjM0.sig", "Authorization: [redacted]"},
        // A password may hold spaces: its value runs to the end of the line or the next field.
        {"log: password=pw for bob@example.com", "log: password=[redacted]"},
        {"password=pass word 1\nnext", "password=[redacted]\nnext"},
        {"password=pass word 1 user=bob", "password=[redacted] user=bob"},
        {"passphrase: correct horse battery staple; n=1", "passphrase: [redacted]; n=1"},
        {"token=abc def", "token=[redacted] def"},
        // The home folder only as a whole folder.
        {"/home/alice", "~"},
        {"open /home/alicemant/file.txt and /home/alice.bak", "open /home/alicemant/file.txt and /home/alice.bak"},
        {"in /home/alice. Done", "in ~. Done"},
        {"/srv/home/alice/x file:///home/alice/y", "/srv/home/alice/x file://~/y"},
        {"\"/home/alice\": gone", "\"~\": gone"},
        // A sign-in callback's code and state, and API keys standing alone.
        {"GET /callback?code=4/0AbCdE&state=xyz HTTP/1.1", "GET /callback?code=[redacted]&state=[redacted] HTTP/1.1"},
        {"error_code=5 state=idle", "error_code=5 state=idle"},
        {"the key is sk-ant-api03-AbCdEfGhIjKlMnOp_qr", "the key is [redacted]"},
        {"using sk-proj-0123456789abcdefXYZ now", "using [redacted] now"},
        {"ghp_0123456789abcdefghijABCD pushed", "[redacted] pushed"},
        {"risk-assessment sk-short", "risk-assessment sk-short"},
        {std::string("bad \xff byte"), "bad \xef\xbf\xbd byte"},
        // quoted keys and values (JSON, TOML), the OAuth names, cookie headers
        {R"({"token":"abc def","n":1})", R"({"token":"[redacted]","n":1})"},
        {R"({"password": "p\"w d", "user": "bob"})", R"({"password": "[redacted]", "user": "bob"})"},
        {R"(token = "quoted secret")", R"(token = "[redacted]")"},
        {"secret: 'two words' left", "secret: '[redacted]' left"},
        {"access_token=a1b2&state=x", "access_token=[redacted]&state=[redacted]"},
        {"refresh_token: r-9 next", "refresh_token: [redacted] next"},
        {"Cookie: sid=1; theme=dark\nnext line", "Cookie: [redacted]\nnext line"},
        {"Set-Cookie: sid=1; Path=/; HttpOnly", "Set-Cookie: [redacted]"},
        {"cookies are nice", "cookies are nice"},
        {R"("token":"")", R"("token":"")"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(scrub(in, home), out) << in;
}

// The forms credentials take in logs, headers, URLs, JSON and TOML: each loses its value and
// keeps its key. Below them, words that only look like key words stay as they are.
TEST(Scrub, CommonCredentialFormsAndTheirLookAlikes) {
    const std::pair<std::string, std::string> secrets[] = {
        // authorization headers: the scheme word and the credential after it
        {"Authorization: Basic dXNlcjpwYXNz", "Authorization: [redacted]"},
        {"Proxy-Authorization: Basic dXNlcjpwYXNz", "Proxy-Authorization: [redacted]"},
        {"Authorization: Token 9f8e7d6c5b4a", "Authorization: [redacted]"},
        {"authorization: Digest username=\"bob\", response=\"6629fae4\"", "authorization: [redacted]"},
        {"AUTHORIZATION: ApiKey abc123\nnext", "AUTHORIZATION: [redacted]\nnext"},
        {"{\"Authorization\": \"Basic dXNlcjpwYXNz\"}", "{\"Authorization\": \"[redacted]\"}"},
        {"Authorization: Bearer eyJ0eXAiOiJKV1Qi", "Authorization: [redacted]"},
        // key words as the last part of a longer key
        {"client_secret=s3cr3t&grant_type=x", "client_secret=[redacted]&grant_type=x"},
        {"accessToken=at-123", "accessToken=[redacted]"},
        {"refreshToken: rt-456", "refreshToken: [redacted]"},
        {"id_token=eyJhbGciOi", "id_token=[redacted]"},
        {"auth_token=xyz789", "auth_token=[redacted]"},
        {"private_key = \"-----BEGIN KEY-----\"", "private_key = \"[redacted]\""},
        {"{\"accessToken\":\"at-1\",\"user\":\"bob\"}", "{\"accessToken\":\"[redacted]\",\"user\":\"bob\"}"},
        {"X-Api-Key: k-1", "X-Api-Key: [redacted]"},
        {"APIKey=k-2", "APIKey=[redacted]"},
        {"api_key=k-3", "api_key=[redacted]"},
        {"apikey: k-4", "apikey: [redacted]"},
        {"db_password=pw1 host=h", "db_password=[redacted] host=h"},
        {"userPassword: pw2", "userPassword: [redacted]"},
        {"PassWord : pw3; next", "PassWord : [redacted]; next"},
        {"smtp-passwd=pw4", "smtp-passwd=[redacted]"},
        {"aws_secret_access_key=AKIA", "aws_secret_access_key=[redacted]"},
        {"github_token: ghp_abc", "github_token: [redacted]"},
        {"oauth_client_secret='cs'", "oauth_client_secret='[redacted]'"},
        {"_token=hidden", "_token=[redacted]"},
        // sessions, passphrases, cookies
        {"session=abc123; path=/", "session=[redacted]; path=/"},
        {"session_id=sid-9", "session_id=[redacted]"},
        {"SessionID: sid-10", "SessionID: [redacted]"},
        {"passphrase=correct-horse", "passphrase=[redacted]"},
        {"gpg_passphrase: \"two words\"", "gpg_passphrase: \"[redacted]\""},
        {"Cookie: sid=1; theme=dark", "Cookie: [redacted]"},
        {"Set-Cookie: session=s; HttpOnly", "Set-Cookie: [redacted]"},
        {"cookie=a%3Db", "cookie=[redacted]"},
        // in URLs, TOML and plain logs
        {"GET /cb?code=1&access_token=tok&state=s", "GET /cb?code=[redacted]&access_token=[redacted]&state=[redacted]"},
        {"https://h/x?refresh_token=r1&x=1", "https://h/x?refresh_token=[redacted]&x=1"},
        {"token = \"quoted secret\"", "token = \"[redacted]\""},
        {"credentials: user:pw", "credentials: [redacted]"},
        {"sent secret:def to server", "sent secret:[redacted] to server"},
        {"login failed, password=hunter2", "login failed, password=[redacted]"},
    };
    static_assert(std::size(secrets) == 40);
    for (const auto& [in, out] : secrets) EXPECT_EQ(scrub(in, std::nullopt), out) << in;

    const std::string look_alikes[] = {
        "monkey=banana",       "tokens=12",          "token_count=5",   "keyboard: us",
        "passwordless=true",   "secretary: Ann",     "sessions: 3",     "authorization failed for bob",
        "cookies are nice",    "author: Bob Smith",
    };
    static_assert(std::size(look_alikes) == 10);
    for (const std::string& text : look_alikes) EXPECT_EQ(scrub(text, std::nullopt), text);
}

// Random mixtures of the pieces the matchers look for: no crash, valid UTF-8 out, and no
// value after a key word survives.
TEST(Scrub, RandomMixturesStayWellFormed) {
    const std::string pieces[] = {"bearer",  "Bearer", " ",       "\u00a0", "\u2028",   "=",        ":",
                                  "@",       ".",      "-",       "eyJ",    "abcdefgh", "password", "api_",
                                  "key",     "token",  "ж",       "\xff",   "\xe2\x82", "&",        ";",
                                  "example", "com",    "/home/u", "K",      "\u212a"};
    std::uint32_t seed = 12345;
    auto next = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int n = static_cast<int>(next() % 24);
        for (int i = 0; i < n; ++i) text += pieces[next() % std::size(pieces)];
        const std::string out = scrub(text, std::string("/home/u"));
        ASSERT_TRUE(is_valid_utf8(out)) << text;
        EXPECT_EQ(out.find(" password=abcdefgh"), std::string::npos) << text;
        // The home folder survives only as the start or end of another name ("/home/uK").
        for (std::size_t at = out.find("/home/u"); at != std::string::npos; at = out.find("/home/u", at + 1)) {
            auto name_char = [&](std::size_t i) {
                const auto c = static_cast<unsigned char>(out[i]);
                return c >= 0x80 || std::isalnum(c) || c == '_' || c == '-' || c == '.' || c == '@' || c == '~' || c == '+';
            };
            const bool inside = (at > 0 && name_char(at - 1)) || (at + 7 < out.size() && name_char(at + 7));
            EXPECT_TRUE(inside) << text << " -> " << out;
        }
        const std::string cut = cut_chars(out, next() % 16);
        EXPECT_TRUE(is_valid_utf8(cut)) << text;
    }
}

TEST(Scrub, HomeOfRootOrEmptyChangesNothing) {
    EXPECT_EQ(scrub("/usr/lib", std::string("/")), "/usr/lib");
    EXPECT_EQ(scrub("/usr/lib", std::string("")), "/usr/lib");
    EXPECT_EQ(scrub("/usr/lib", std::nullopt), "/usr/lib");
}

TEST(CutChars, NeverSplitsACodePoint) {
    EXPECT_EQ(cut_chars("abc", 0), "");
    EXPECT_EQ(cut_chars("abc", 5), "abc");
    EXPECT_EQ(cut_chars("ёжик", 2), "ёж");
    EXPECT_EQ(cut_chars("a😀b", 2), "a😀");
}

TEST(CrashReport, SanitizedCutsToTheLimits) {
    CrashReport r;
    r.message = std::string(2999, 'm') + "ж";
    r.backtrace = "at /home/alice/x";
    r.device_id = "alice@example.com";  // identity fields are left alone
    auto s = limits();
    s.message_limit = 2048;
    s.log_limit = 0;
    r.log_tail = "anything";
    CrashReport clean = r.sanitized(s, std::string("/home/alice"));
    EXPECT_EQ(clean.message, std::string(2048, 'm'));
    EXPECT_EQ(clean.backtrace, "at ~/x");
    EXPECT_EQ(clean.log_tail, "");
    EXPECT_EQ(clean.device_id, "alice@example.com");
    r.message = std::string(2047, 'm') + "жж";
    EXPECT_EQ(r.sanitized(s, std::nullopt).message, std::string(2047, 'm') + "ж");
}

CrashReport sample() {
    CrashContext c{"dev", "0.2.14", "linux", "12", "x86_64", "uz", "editor", true};
    CrashReport r = c.report(kPanicKind);
    r.message = "boom \"quoted\" ü";
    r.location = "core/x.cpp:10";
    r.backtrace = "0: f\n1: g";
    r.log_tail = "1 INFO a";
    r.thread = "main";
    r.occurred_at = 1700000000;
    return r;
}

TEST(CrashReport, JsonForms) {
    CrashReport r = sample();
    EXPECT_EQ(r.to_file_json(),
              "{\"deviceId\":\"dev\",\"version\":\"0.2.14\",\"os\":\"linux\",\"osVersion\":\"12\",\"arch\":"
              "\"x86_64\","
              "\"locale\":\"uz\",\"kind\":\"panic\",\"message\":\"boom \\\"quoted\\\" "
              "ü\",\"location\":\"core/x.cpp:10\","
              "\"backtrace\":\"0: f\\n1: g\",\"logTail\":\"1 INFO "
              "a\",\"thread\":\"main\",\"occurredAt\":1700000000,"
              "\"screen\":\"editor\",\"offlineMode\":true}");
    auto upload = r.to_upload_json();
    std::vector<std::string> keys;
    const auto parsed = nlohmann::ordered_json::parse(upload);
    for (auto it = parsed.begin(); it != parsed.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"arch", "backtrace", "deviceId", "kind", "locale", "location",
                                              "logTail", "message", "occurredAt", "offlineMode", "os",
                                              "osVersion", "screen", "thread", "version"}));
    auto back = CrashReport::parse(r.to_file_json());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, r);
}

TEST(CrashReport, ParseRules) {
    auto partial = CrashReport::parse(" {\"kind\":\"panic\",\"extra\":[1,{\"a\":2}]} \n");
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->kind, "panic");
    EXPECT_EQ(partial->occurred_at, 0);
    EXPECT_FALSE(partial->offline_mode);
    const std::string bad[] = {
        "{\"kind\":\"a\",\"kind\":\"b\"}",
        "{\"kind\":\"a\"} x",
        "{\"kind\":\"a\xff\"}",
        "{\"message\":null}",
        "{\"occurredAt\":1.5}",
        "{\"offlineMode\":1}",
        "[]",
        "",
        "{\"occurredAt\":18446744073709551615}",
    };
    for (const auto& text : bad) EXPECT_FALSE(CrashReport::parse(text)) << text;
    EXPECT_EQ(CrashReport::parse("{\"occurredAt\":-5}")->occurred_at, -5);
}

struct StoreFixture : ::testing::Test {
    test::TempDir tmp;
    CrashStore store{tmp / "crashes", std::string("/home/alice"), limits()};
};

TEST_F(StoreFixture, SaveWritesSanitizedCompactFile) {
    CrashReport r = sample();
    r.message = "for /home/alice: password=x";
    auto path = store.save(r);
    ASSERT_TRUE(path) << path.error().display();
    const std::string name = path->filename().string();
    EXPECT_EQ(name.find('-'), 19u) << name;
    EXPECT_EQ(name.substr(20), std::to_string(::getpid()) + ".json");
    auto text = read_file(*path);
    ASSERT_TRUE(text);
    EXPECT_NE(text->back(), '\n');
    EXPECT_NE(text->find("\"message\":\"for ~: password=[redacted]\""), std::string::npos) << *text;
    auto pending = store.pending();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].first, *path);
}

TEST_F(StoreFixture, PruningKeepsMaxPendingNewest) {
    fs::create_directories(store.dir);
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(
            write_atomic(store.dir / ("10000000000000000" + std::to_string(10 + i) + "-1.json"), "{}"));
    }
    ASSERT_TRUE(write_atomic(store.dir / "zzz.json", "{}"));  // a letter sorts after every digit
    ASSERT_TRUE(write_atomic(store.dir / "upper.JSON", "{}"));
    ASSERT_TRUE(write_atomic(store.dir / "other.txt", "{}"));
    auto files = store.files();
    ASSERT_EQ(files.size(), 21u);
    EXPECT_EQ(files.back().filename(), "zzz.json");

    ASSERT_TRUE(store.save(sample()));
    files = store.files();
    ASSERT_EQ(files.size(), 20u);
    EXPECT_EQ(files.front().filename(), "1000000000000000012-1.json");  // the two oldest went
    EXPECT_EQ(files.back().filename(), "zzz.json");
    EXPECT_TRUE(fs::exists(store.dir / "upper.JSON"));

    CrashStore none = store;
    none.settings.max_pending = 0;
    auto path = none.save(sample());
    ASSERT_TRUE(path);
    EXPECT_FALSE(fs::exists(*path));
    EXPECT_TRUE(none.files().empty());
}

TEST_F(StoreFixture, PendingSkipsUnreadableFilesAndKeepsThem) {
    fs::create_directories(store.dir);
    ASSERT_TRUE(write_atomic(store.dir / "1000000000000000001-1.json", "{\"kind\":\"a\",\"kind\":\"b\"}"));
    ASSERT_TRUE(write_atomic(store.dir / "1000000000000000002-1.json", "{\"kind\":\"panic\"} trailing"));
    ASSERT_TRUE(write_atomic(store.dir / "1000000000000000003-1.json", "{\"kind\":\"\xc3\"}"));
    ASSERT_TRUE(write_atomic(store.dir / "1000000000000000004-1.json",
                             "{\"kind\":\"panic\",\"mine\":1,\"message\":\"mail bob@example.com\"}"));
    auto pending = store.pending();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].second.message, "mail [email]");  // sanitized again on the way out
    EXPECT_EQ(store.files().size(), 4u);
    store.remove(pending[0].first);
    store.remove(pending[0].first);  // already gone: ignored
    EXPECT_EQ(store.files().size(), 3u);
}

TEST(SessionMarker, RevealsAnUncleanExit) {
    test::TempDir tmp;
    const fs::path path = tmp / "data" / "session.lock";
    auto [first, unclean1] = SessionMarker::begin(path);
    EXPECT_FALSE(unclean1);
    EXPECT_EQ(*read_file(path), std::to_string(::getpid()));
    // Not ended: the next begin sees it and overwrites it.
    ASSERT_TRUE(write_atomic(path, "stale"));
    auto [second, unclean2] = SessionMarker::begin(path);
    EXPECT_TRUE(unclean2);
    EXPECT_EQ(*read_file(path), std::to_string(::getpid()));
    std::move(second).end();
    EXPECT_FALSE(fs::exists(path));
    auto [third, unclean3] = SessionMarker::begin(path);
    EXPECT_FALSE(unclean3);
    std::move(third).end();
}

// A start does not wait on the disk for the marker: only its presence is ever read.
TEST(SessionMarker, WrittenWithoutASync) {
    test::TempDir tmp;
    const fs::path path = tmp / "data" / "session.lock";
    std::vector<std::string> log;
    set_sync_log_for_testing(&log);
    auto [marker, unclean] = SessionMarker::begin(path);
    set_sync_log_for_testing(nullptr);
    EXPECT_FALSE(unclean);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(*read_file(path), std::to_string(::getpid()));
    std::move(marker).end();
}

TEST(PanicReport, ThreadNamesAndBacktrace) {
    test::TempDir tmp;
    AppLog log(tmp / "app.log", 1 << 20);
    log.record(LogEvent::screen_shown("home"));
    CrashContext ctx{"dev", "0.2.14", "linux", "12", "x86_64", "ru", "ocr", false};
    CrashReport named, unnamed;
    std::thread([&] {
        pthread_setname_np(pthread_self(), "worker-7");
        named = panic_report(ctx, {"boom", "a.cpp:1"}, log, limits());
    }).join();
    std::thread([&] { unnamed = panic_report(ctx, {"", "b.cpp:2"}, log, limits()); }).join();
    CrashReport main_report = panic_report(ctx, {"m", "c.cpp:3"}, log, limits());
    EXPECT_EQ(named.thread, "worker-7");
    EXPECT_EQ(unnamed.thread, "unnamed");
    EXPECT_EQ(main_report.thread, "main");
    EXPECT_EQ(named.kind, "panic");
    EXPECT_EQ(named.message, "boom");
    EXPECT_EQ(named.location, "a.cpp:1");
    EXPECT_EQ(named.screen, "ocr");
    EXPECT_FALSE(named.backtrace.empty());
    EXPECT_NE(named.log_tail.find("INFO screen home"), std::string::npos);
    EXPECT_GT(named.occurred_at, 1600000000);

    CrashReport unclean = unclean_exit_report(ctx, log, limits());
    EXPECT_EQ(unclean.kind, "unclean_exit");
    EXPECT_TRUE(unclean.message.empty() && unclean.backtrace.empty() && unclean.thread.empty());
}

TEST(PanicHook, ContextLockedElsewhereGivesAnEmptyContext) {
    test::TempDir tmp;
    auto cell = std::make_shared<CrashContextCell>();
    cell->context = CrashContext{"dev", "0.2.14", "linux", "12", "x86_64", "kaa", "home", true};
    CrashStore store{tmp / "crashes", std::nullopt, limits()};
    install_panic_hook(cell, store, AppLog(tmp / "app.log", 1 << 20), limits());

    report_panic("with context", "x.cpp:1");
    {
        std::lock_guard held(cell->mutex);
        std::thread([] { report_panic("without context", "y.cpp:2"); }).join();
    }
    auto pending = store.pending();
    ASSERT_EQ(pending.size(), 2u);
    const CrashReport& with =
        pending[0].second.message == "with context" ? pending[0].second : pending[1].second;
    const CrashReport& without =
        pending[0].second.message == "with context" ? pending[1].second : pending[0].second;
    EXPECT_EQ(with.locale, "kaa");
    EXPECT_TRUE(with.offline_mode);
    EXPECT_EQ(without.message, "without context");
    EXPECT_TRUE(without.device_id.empty() && without.version.empty() && without.os.empty() &&
                without.os_version.empty() && without.arch.empty() && without.locale.empty() &&
                without.screen.empty());
    EXPECT_FALSE(without.offline_mode);
    EXPECT_EQ(without.location, "y.cpp:2");
    EXPECT_EQ(without.thread, "unnamed");
    EXPECT_FALSE(without.backtrace.empty());
}

// --- whole processes

std::vector<CrashReport> reports_in(const fs::path& crashes) {
    CrashStore store{crashes, std::nullopt, limits()};
    std::vector<CrashReport> out;
    for (auto& [path, r] : store.pending()) out.push_back(r);
    return out;
}

int run_probe(const fs::path& data, const std::string& mode) {
    test::Probe p({test::probe_path("crash_probe"), data.string(), mode});
    EXPECT_TRUE(p.started());
    auto st = p.wait();
    EXPECT_TRUE(st) << mode << " did not end";
    return st ? *st : -1;
}

void expect_scrubbed_message(const CrashReport& r) {
    EXPECT_NE(r.message.find("[email]"), std::string::npos) << r.message;
    // After the authorization header name the rest of the line goes, the password with it.
    EXPECT_TRUE(r.message.ends_with("Authorization: [redacted]")) << r.message;
    EXPECT_EQ(r.message.find("hunter2"), std::string::npos);
    EXPECT_EQ(r.message.find("alice@"), std::string::npos);
    EXPECT_EQ(r.message.find("abc.def"), std::string::npos);
}

TEST(PanicHookProcess, ThreadThatThrowsLeavesAReport) {
    test::TempDir data;
    const int st = run_probe(data.path(), "throw");
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGABRT) << st;
    auto reports = reports_in(data / "crashes");
    ASSERT_EQ(reports.size(), 1u) << "the abort after terminate must not add a second report";
    const CrashReport& r = reports[0];
    EXPECT_EQ(r.kind, "panic");
    expect_scrubbed_message(r);
    EXPECT_EQ(r.thread, "worker");
    EXPECT_FALSE(r.backtrace.empty());
    EXPECT_NE(r.backtrace.find("crash_probe.cpp"), std::string::npos) << r.backtrace;
    EXPECT_NE(r.location.find("crash_probe.cpp:"), std::string::npos) << r.location;
    EXPECT_EQ(r.screen, "home");
    EXPECT_EQ(r.version, "0.2.14");
    EXPECT_NE(r.log_tail.find("INFO session started v0.2.14"), std::string::npos);
}

TEST(PanicHookProcess, FatalSignalsAreReportedAtTheNextStart) {
    struct Case {
        const char* mode;
        int signal;
        const char* message;
        const char* thread;
    };
    const Case cases[] = {
        {"abort", SIGABRT, "fatal signal 6 (SIGABRT)", "unnamed"},
        {"segv", SIGSEGV, "fatal signal 11 (SIGSEGV)", "main"},
    };
    for (const Case& c : cases) {
        test::TempDir data;
        const int st = run_probe(data.path(), c.mode);
        // The handler that had the signal before ours takes it over: normally the default
        // action, in a sanitizer build the sanitizer's reporter, which exits instead.
        EXPECT_TRUE((WIFSIGNALED(st) && WTERMSIG(st) == c.signal) || (WIFEXITED(st) && WEXITSTATUS(st) != 0))
            << c.mode << " " << st;
        EXPECT_TRUE(reports_in(data / "crashes").empty()) << c.mode;
        EXPECT_FALSE(fs::exists(data / "session.lock")) << c.mode << ": the record stands for the end";
        EXPECT_EQ(run_probe(data.path(), "clean"), 0);
        auto reports = reports_in(data / "crashes");
        // One crash, one report: the record stands for the end, no unclean exit beside it.
        ASSERT_EQ(reports.size(), 1u) << c.mode;
        auto panic = reports.begin();
        ASSERT_EQ(panic->kind, "panic") << c.mode;
        EXPECT_EQ(panic->message, c.message);
        EXPECT_EQ(panic->thread, c.thread);
        EXPECT_EQ(panic->screen, "home");
        EXPECT_EQ(panic->locale, "uz");
        EXPECT_EQ(panic->version, "0.2.14");
        EXPECT_FALSE(panic->backtrace.empty());
        EXPECT_FALSE(panic->location.empty());
        EXPECT_GT(panic->occurred_at, 1600000000);
        // The record file is gone once turned into a report.
        for (const auto& e : fs::directory_iterator(data / "crashes"))
            EXPECT_NE(e.path().extension(), ".signal");
    }
}

TEST(PanicHookProcess, ACrashOnAFullDiskIsOneUncleanExitAndLeavesNoEmptyRecord) {
    test::TempDir data;
    const int st = run_probe(data.path(), "segv-full");
    EXPECT_TRUE((WIFSIGNALED(st) && WTERMSIG(st) == SIGSEGV) || (WIFEXITED(st) && WEXITSTATUS(st) != 0)) << st;
    for (const auto& e : fs::directory_iterator(data / "crashes"))
        EXPECT_NE(e.path().extension(), ".signal") << "a record that could not be written goes";
    EXPECT_TRUE(fs::exists(data / "session.lock")) << "without a record the marker tells";
    EXPECT_EQ(run_probe(data.path(), "clean"), 0);
    auto reports = reports_in(data / "crashes");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].kind, "unclean_exit");
}

TEST(PanicHookProcess, ATerminatedProgramIsReportedOnceAfterTheRestart) {
    test::TempDir data;
    const int st = run_probe(data.path(), "throw");
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGABRT) << st;
    EXPECT_FALSE(fs::exists(data / "session.lock")) << "the report stands for the end";
    EXPECT_EQ(run_probe(data.path(), "clean"), 0);
    auto reports = reports_in(data / "crashes");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].kind, "panic");
    expect_scrubbed_message(reports[0]);
}

TEST(PanicHookProcess, JobThatThrowsIsReportedAndTheProgramGoesOn) {
    test::TempDir data;
    EXPECT_EQ(run_probe(data.path(), "job"), 0);
    auto reports = reports_in(data / "crashes");
    ASSERT_EQ(reports.size(), 1u);
    expect_scrubbed_message(reports[0]);
    EXPECT_FALSE(reports[0].backtrace.empty());
    EXPECT_FALSE(reports[0].location.empty());
    EXPECT_FALSE(fs::exists(data / "session.lock"));
}

}  // namespace
}  // namespace ovisto
