/*
 * Tests the manifest rules, the model store with its downloads, and the swap from one installed
 * build to the next. Model sets of seeded bytes come from the fixture; ServedStore pairs a store
 * with a loopback server, and Layout puts an old build in place with a new one staged beside it. A
 * new build is downloaded into a staging directory and then promoted, and the later tests break
 * that path at chosen points and look at what is left on disk. The sync log and the rename fault
 * are switched on for one stretch and must be switched off again.
 */
#include "core/offline/model_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "core/base/atomic_write.hpp"
#include "core/offline/engine_cache.hpp"
#include "tests/core/offline/model_store_fixture.hpp"
#include "tests/support/special_files.hpp"
#include "tests/support/temp_dir.hpp"

namespace ovisto::model_store {
namespace {

using test::ModelSet;
using test::TempDir;
using namespace std::chrono_literals;

// Well-formed but made up: manifests with this digest are only parsed, never compared with a file.
const std::string kSha(64, 'a');

// Builds one manifest entry without any escaping. The size is text, so a case can pass "-1" or "0"
// unchanged, and extra is placed after the digest, so it has to bring its own leading comma.
std::string entry(const std::string& path, const std::string& kind, const std::string& extra = "",
                  const std::string& size = "10", const std::string& sha = kSha) {
    return "{\"path\":\"" + path + "\",\"kind\":\"" + kind + "\",\"size\":" + size + ",\"sha256\":\"" + sha +
           "\"" + extra + "}";
}

// head stands for all members before "files", so a case that passes its own must include core_id
// again.
std::string doc(const std::string& files, const std::string& head = "\"core_id\":\"c1\"") {
    return "{" + head + ",\"files\":[" + files + "]}";
}

// A progress sink that remembers every report.
struct Recorder {
    // Held by shared pointers because the progress callback keeps its own copies and so does not
    // depend on the Recorder's lifetime. It also lets the const context() hand out a sink that
    // appends.
    std::shared_ptr<std::vector<Progress>> seen = std::make_shared<std::vector<Progress>>();
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    JobContext context(CancelToken token = {}) const {
        auto s = seen;
        auto m = mutex;
        return JobContext(token, std::make_shared<const ProgressFn>([s, m](Progress p) {
                              std::lock_guard lock(*m);
                              s->push_back(std::move(p));
                          }));
    }
};

TEST(ModelManifest, ParseChecksEveryRule) {
    const std::string core = entry("core.bin", "core");
    struct Case {
        std::string text;
        std::string want;  // empty: parses
    };
    // A repeated key is refused where the parser knows the key, as with "size" or "core_id", but
    // passes in members it does not know, such as "x" or the inside of "extra". Names are checked
    // piece by piece between dots: "a..b" splits into a, an empty piece and b, and the message
    // quotes the empty one. A digest needs 64 hex digits of either case, so 63 digits or a g fail
    // and 64 times F passes.
    const std::vector<Case> cases = {
        {doc(core + "," + entry("uz.pack", "pack", ",\"lang\":\"uzn_Latn\",\"x\":1,\"x\":2")), ""},
        {doc(core, "\"core_id\":\"c1\",\"extra\":{\"name\":1,\"name\":2}"), ""},
        {doc(entry("core.bin", "core", ",\"size\":11")), "duplicate key \"size\""},
        {"{\"files\":[" + core + "],\"name\":null,\"core_id\":\"c1\",\"min_app_version\":null}  \n", ""},
        {doc(core) + " x", "configuration error: model manifest: "},
        {"{\"core_id\":\"c1\",\"core_id\":\"c2\",\"files\":[" + core + "]}", "duplicate key \"core_id\""},
        {"{\"files\":[" + core + "]}", "missing key \"core_id\""},
        {doc(core, "\"core_id\":\"c/1\""), "invalid model name segment 'c/1'"},
        {doc(entry("a..b", "core")), "invalid model name segment ''"},
        {doc(entry(".a", "core")), "invalid model name segment ''"},
        {doc(entry("a b", "core")), "invalid model name segment 'a b'"},
        {doc(entry("x/y", "core")), "invalid model name segment 'x/y'"},
        {doc(entry("core.bin", "core", "", "0")), "model manifest entry core.bin is invalid"},
        {doc(entry("core.bin", "core", "", "10", std::string(63, 'a'))), "entry core.bin is invalid"},
        {doc(entry("core.bin", "core", "", "10", std::string(63, 'a') + "g")), "entry core.bin is invalid"},
        {doc(entry("core.bin", "core", "", "10", std::string(64, 'F'))), ""},
        {doc(entry("core.bin", "core", "", "-1")), "model manifest: "},
        {doc(core + "," + entry("p", "Core")), "entry p is invalid"},
        {doc(core + "," + entry("p", "pack", ",\"lang\":\"x\",\"core_id\":\"c2\"")), "entry p is invalid"},
        {doc(core + "," + entry("core.bin", "pack", ",\"lang\":\"x\"")), "entry core.bin is invalid"},
        {doc(entry("p", "pack", ",\"lang\":\"x\"")), "must list exactly one core file"},
        {doc(core + "," + entry("c2", "core")), "must list exactly one core file"},
        {doc(core, "\"core_id\":\"c1\",\"min_app_version\":\"soon\""), "invalid app version 'soon'"},
    };
    for (const auto& c : cases) {
        auto m = ModelManifest::parse(c.text);
        // An empty want means the text must parse; otherwise want is a part of the message, since
        // several cases pin only the piece that names the broken rule.
        if (c.want.empty()) {
            EXPECT_TRUE(m) << c.text << " -> " << m.error().display();
        } else {
            ASSERT_FALSE(m) << c.text;
            EXPECT_TRUE(m.error().is(ErrorKind::Config));
            EXPECT_NE(m.error().display().find(c.want), std::string::npos) << m.error().display();
        }
    }
}

TEST(ModelManifest, QueriesAndAppVersion) {
    auto m = ModelManifest::parse(doc(
        entry("core.bin", "core", ",\"lang\":\"uz\"") + "," + entry("a", "pack", ",\"lang\":\"uzn_Latn\"") +
        "," + entry("b", "pack", ",\"lang\":\"kaa_Cyrl\"") + "," +
        entry("c", "pack", ",\"lang\":\"uzn_Latn\"") + "," + entry("d", "pack", ",\"lang\":\"deu_Latn\"")));
    ASSERT_TRUE(m) << m.error().display();
    // The core has a lang here, yet only packs are listed. Manifest order and the second uzn_Latn
    // are kept.
    EXPECT_EQ(m->codes(), (std::vector<std::string>{"uzn_Latn", "kaa_Cyrl", "uzn_Latn", "deu_Latn"}));
    EXPECT_EQ(m->pack("uzn_Latn")->path, "a");
    // Lookup needs the full model code, and the core's own "uz" does not make it a pack.
    EXPECT_EQ(m->pack("uz"), nullptr);
    // Codes are matched without regard to case: "UZ" selects both uzn_Latn packs and "kaa" selects
    // kaa_Cyrl, in manifest order. "ru" has no pack here and is passed over without an error.
    EXPECT_EQ(m->default_codes({"UZ", "kaa", "ru"}),
              (std::vector<std::string>{"uzn_Latn", "kaa_Cyrl", "uzn_Latn"}));
    // A code given twice counts once, so the selection is packs a and b. The total includes the
    // core: 10 + 10 + 10 = 30.
    auto sel = m->selection({"uzn_Latn", "uzn_Latn", "kaa_Cyrl"});
    ASSERT_TRUE(sel);
    EXPECT_EQ(sel->packs.size(), 2u);
    EXPECT_EQ(sel->total(), 30u);
    auto missing = m->selection({"fra_Latn"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "configuration error: the offline model has no language fra_Latn");
    EXPECT_EQ(m->remote_path(*m->core()), "c1/core.bin");

    // The running app is 0.2.14, so an equal or older requirement gives no value. Spaces and a
    // leading v do not disturb the comparison, but the text comes back as the manifest wrote it.
    const std::vector<std::pair<std::string, std::optional<std::string>>> versions = {
        {"0.2.15", "0.2.15"}, {" v1.0.0 ", " v1.0.0 "}, {"0.2.14", std::nullopt}, {"0.1.0", std::nullopt}};
    for (const auto& [v, want] : versions) {
        auto mv = ModelManifest::parse(
            doc(entry("core.bin", "core"), "\"core_id\":\"c1\",\"min_app_version\":\"" + v + "\""));
        ASSERT_TRUE(mv) << v << mv.error().display();
        EXPECT_EQ(mv->requires_newer_app("0.2.14"), want) << v;
    }
    auto newer = ModelManifest::parse(
        doc(entry("core.bin", "core"), "\"core_id\":\"c1\",\"min_app_version\":\"9.0.0\""));
    auto refused = newer->ensure_supported("0.2.14");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "the offline model needs Ovisto Desktop 9.0.0 or newer");
}

// The manifest is read at start: anything but a regular file in its place is an Io error at
// once, where a FIFO would have held the start in open().
TEST(ModelManifest, ASpecialFileIsRefusedWithoutBlocking) {
    for (const ovisto::test::Special kind : {ovisto::test::Special::Fifo, ovisto::test::Special::Socket}) {
        SCOPED_TRACE(ovisto::test::special_name(kind));
        TempDir dir;
        const std::filesystem::path file = dir / std::string(kManifestName);
        ASSERT_TRUE(ovisto::test::make_special(kind, file));
        // Starts as a success, so the check for failure below can pass only if read() really ran
        // and returned an error.
        Result<ModelManifest> read = ModelManifest{};
        ASSERT_TRUE(ovisto::test::returns_in_time([&] { read = ModelManifest::read(dir.path()); }, file));
        ASSERT_FALSE(read);
        EXPECT_TRUE(read.error().is(ErrorKind::Io)) << read.error().display();
        EXPECT_EQ(read.error().path, file);
    }
}

TEST(ModelStore, AddressesAndServerCheck) {
    EXPECT_FALSE(valid_channel(""));
    EXPECT_FALSE(valid_channel(std::string(65, 'a')));
    EXPECT_TRUE(valid_channel(std::string(64, 'a')));
    EXPECT_FALSE(valid_channel("Beta"));
    EXPECT_FALSE(valid_channel("a_b"));
    // The channel takes the place of the last path segment once trailing slashes are gone. A name
    // that valid_channel refuses, like "Beta", or an address without a path to replace, like
    // "nohost", leaves the address as it was apart from those slashes.
    EXPECT_EQ(channel_url("https://h/desktop/models/v1//", "beta"), "https://h/desktop/models/beta");
    EXPECT_EQ(channel_url("https://h/desktop/models/v1/", "Beta"), "https://h/desktop/models/v1");
    EXPECT_EQ(channel_url("nohost//", "beta"), "nohost");
    auto store = ModelStore::create("/tmp/x", "https://models.example/v1///");
    ASSERT_TRUE(store);
    EXPECT_EQ(store->url("manifest.json"), "https://models.example/v1/manifest.json");
    EXPECT_TRUE(ModelStore::create("/tmp/x", "http://127.0.0.1:8080/m"));
    EXPECT_TRUE(ModelStore::create("/tmp/x", "http://localhost/m"));
    // Plain http is accepted above for the local machine. The second address merely begins with
    // localhost, which shows that the host must match as a whole.
    for (const char* bad :
         {"http://models.example/v1", "http://localhost.evil.example/m", "ftp://h/x", "file:///x"}) {
        EXPECT_FALSE(ModelStore::create("/tmp/x", bad)) << bad;
    }
    // The bare catalog code gets the script the model uses; a code that already has a script is
    // left alone, even when it is another one.
    EXPECT_EQ(catalog_to_model("kaa"), "kaa_Cyrl");
    EXPECT_EQ(catalog_to_model("kaa_Latn"), "kaa_Latn");
    EXPECT_EQ(model_to_catalog("kaa_Cyrl"), "kaa");
}

TEST(ModelStore, StatusVerifyRemoveAndManifestWrite) {
    TempDir dir;
    auto store = *ModelStore::create(dir.path(), "https://m.example");
    auto none = store.status();
    ASSERT_TRUE(none);
    // No manifest is a normal state, not an error: the call succeeds with an empty optional. That
    // is why the checks below test both st and *st.
    EXPECT_FALSE(*none);

    const ModelSet set = test::make_set("c1", {{"uzn_Latn", "uz.bin"}, {"kaa_Cyrl", "kaa.bin"}});
    test::install_locally(dir.path(), set);
    // Five bytes where the manifest says 1500: the pack then counts as available, not installed,
    // and adds nothing to size(), which is 5000 + 1500 = 6500.
    test::write_bytes(dir / "kaa.bin", "short");
    auto st = store.status();
    ASSERT_TRUE(st && *st);
    EXPECT_EQ((*st)->core_id, "c1");
    EXPECT_EQ((*st)->installed, (std::vector<Pack>{{"uzn_Latn", 1500}}));
    EXPECT_EQ((*st)->available, (std::vector<Pack>{{"kaa_Cyrl", 1500}}));
    EXPECT_EQ((*st)->name, "Tiny model");
    EXPECT_EQ((*st)->size(), 6500u);

    auto m = store.local();
    ASSERT_TRUE(m);
    EXPECT_TRUE(store.verify(dir / "core.bin", *m->core()));
    ModelFile upper = *m->core();
    // The cast matters because toupper is undefined for a negative char. The check after it shows
    // that digests compare without regard to case.
    for (auto& c : upper.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(store.verify(dir / "core.bin", upper));
    auto bad = store.verify(dir / "kaa.bin", *m->pack("kaa_Cyrl"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().display(), "kaa.bin does not match the manifest");

    // Returns the bytes freed. Removing a pack that is already gone succeeds with 0, while a code
    // the manifest does not list is an error.
    EXPECT_EQ(store.remove_language("uzn_Latn"), 1500u);
    EXPECT_FALSE(std::filesystem::exists(dir / "uz.bin"));
    EXPECT_EQ(store.remove_language("uzn_Latn"), 0u);
    auto unknown = store.remove_language("fra_Latn");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().gap, ModelGap::pack_missing("fra_Latn"));

    // The manifest is the commit mark of a promotion: written atomically and synced, data and
    // directory, so that a power loss never leaves it empty.
    {
        std::vector<std::string> synced;
        set_sync_log_for_testing(&synced);
        // The added newline makes the text differ from the file on disk; identical text would be
        // skipped and nothing would be synced.
        const std::string changed = set.manifest + "\n";
        ASSERT_TRUE(write_manifest(dir.path(), changed));
        // The log pointer refers to a local vector, so it is cleared before that goes out of
        // scope.
        set_sync_log_for_testing(nullptr);
        EXPECT_EQ(synced, (std::vector<std::string>{"file " + (dir / "manifest.json").string(),
                                                    "dir " + dir.path().string()}));
        EXPECT_TRUE(test::read_bytes(dir / "manifest.json") == changed);
        // Puts the original text back, so that the next step really writes an identical manifest.
        ASSERT_TRUE(write_manifest(dir.path(), set.manifest));
    }

    // An identical manifest is not rewritten.
    const auto before = std::filesystem::last_write_time(dir / "manifest.json");
    // Gives a rewrite time to show up as a different modification time.
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(write_manifest(dir.path(), set.manifest));
    EXPECT_EQ(std::filesystem::last_write_time(dir / "manifest.json"), before);

    // Staging directories other than the kept one go; files named like one stay.
    std::filesystem::create_directories(dir / "update-a");
    std::filesystem::create_directories(dir / "update-b");
    test::write_bytes(dir / "update-file", "x");
    ASSERT_TRUE(store.clear_staging(dir / "update-b"));
    EXPECT_FALSE(std::filesystem::exists(dir / "update-a"));
    EXPECT_TRUE(std::filesystem::exists(dir / "update-b"));
    EXPECT_TRUE(std::filesystem::exists(dir / "update-file"));
}

// --- downloads against the loopback model server

struct ServedStore {
    // Members are built in this order, and store needs the server's address and the directory, so
    // both must stay above it.
    test::LoopbackServer server;
    TempDir dir;
    ModelSet set =
        test::make_set("c1", {{"uzn_Latn", "uz.bin"}, {"kaa_Cyrl", "kaa.bin"}, {"rus_Cyrl", "ru.bin"}});
    // Points at a subdirectory that does not exist yet, so a test can tell whether a run wrote
    // anything.
    ModelStore store = *ModelStore::create(dir.path() / "offline", server.url("/m/"));
};

TEST(ModelDownloads, InstallVerifiesAndCountsBytes) {
    ServedStore s;
    test::serve(s.server, "/m", s.set);
    auto remote = s.store.fetch_manifest();
    ASSERT_TRUE(remote) << remote.error().display();
    EXPECT_EQ(remote->text, s.set.manifest);
    Recorder rec;
    std::vector<std::string> synced;
    set_sync_log_for_testing(&synced);
    ASSERT_TRUE(s.store.update(*remote, {"kaa_Cyrl", "uzn_Latn"}, rec.context()));
    set_sync_log_for_testing(nullptr);
    // Each downloaded file is synced before its rename, and the model directory after the moves.
    for (const char* name : {"core.bin.part", "uz.bin.part", "kaa.bin.part"}) {
        EXPECT_TRUE(std::any_of(synced.begin(), synced.end(), [&](const std::string& line) {
            return line.starts_with("file ") && line.ends_with(std::string("/") + name);
        })) << name;
    }
    EXPECT_NE(std::find(synced.begin(), synced.end(), "dir " + s.store.dir().string()), synced.end());
    EXPECT_TRUE(test::read_bytes(s.store.dir() / "manifest.json") == s.set.manifest);
    EXPECT_TRUE(test::read_bytes(s.store.dir() / "core.bin") == s.set.file("core.bin").bytes);
    auto st = s.store.status();
    ASSERT_TRUE(st && *st);
    // Manifest order again, although the update asked for kaa_Cyrl first.
    EXPECT_EQ((*st)->installed_codes(), (std::vector<std::string>{"uzn_Latn", "kaa_Cyrl"}));
    EXPECT_EQ((*st)->available, (std::vector<Pack>{{"rus_Cyrl", 1500}}));
    ASSERT_FALSE(rec.seen->empty());
    // The core and two packs: 5000 + 2 * 1500 = 8000.
    EXPECT_EQ(rec.seen->back().done, 8000u);
    EXPECT_EQ(rec.seen->back().total, 8000u);
    EXPECT_TRUE(rec.seen->back().download);

    // A second run finds everything in place: no file request, progress counts it all again.
    const auto requests = s.server.requests().size();
    Recorder again;
    ASSERT_TRUE(s.store.update(*remote, {"kaa_Cyrl", "uzn_Latn"}, again.context()));
    EXPECT_EQ(s.server.requests().size(), requests);
    EXPECT_EQ(again.seen->back().done, 8000u);

    // A missing manifest names the path, not the URL.
    test::LoopbackServer empty;
    auto bare = *ModelStore::create(s.dir.path() / "x", empty.url("/m"));
    auto gone = bare.fetch_manifest();
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().display(), "the model server answered 404 for manifest.json");
}

TEST(ModelDownloads, CutTransferResumesWithRange) {
    TempDir dir;
    const ModelSet set = test::make_set("c1", {}, 200000);
    const std::string& core = set.file("core.bin").bytes;
    auto manifest = *ModelManifest::parse(set.manifest);
    const auto target = dir.path() / "offline";

    {
        // The first server sends half the file and then stalls until it is stopped.
        auto server = std::make_unique<test::LoopbackServer>();
        test::Reply half;
        half.content_type = "application/octet-stream";
        half.pieces = {core.substr(0, 100000)};
        half.stall = true;
        server->on("GET", "/m/c1/core.bin", half);
        auto store = *ModelStore::create(target, server->url("/m"));
        std::optional<Status> result;
        auto received = std::make_shared<std::atomic<std::uint64_t>>(0);
        JobContext job(CancelToken{},
                       std::make_shared<const ProgressFn>([received](Progress p) { *received = p.done; }));
        std::thread worker([&] {
            auto t = Transfer::open(store, target, manifest, core.size(), job);
            result = t->fetch(*manifest.core());
        });
        // Waits until the whole first half has been reported, so that the partial file has a known
        // length when the server goes away. The deadline ends the wait if the bytes never come.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (*received < 100000 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        ASSERT_EQ(*received, 100000u);
        server.reset();  // the connection breaks in the middle of the body
        worker.join();
        ASSERT_TRUE(result);
        ASSERT_FALSE(*result);
        // A broken connection is a network error and keeps the partial file, since its bytes can
        // still be resumed from.
        EXPECT_TRUE(result->error().is(ErrorKind::Network)) << result->error().display();
        EXPECT_EQ(std::filesystem::file_size(target / "core.bin.part"), 100000u);
    }

    test::LoopbackServer server;
    test::serve(server, "/m", set);
    auto store = *ModelStore::create(target, server.url("/m"));
    Recorder rec;
    auto t = Transfer::open(store, target, manifest, core.size(), rec.context());
    auto fetched = t->fetch(*manifest.core());
    ASSERT_TRUE(fetched) << fetched.error().display();
    const auto reqs = server.requests("/m/c1/core.bin");
    // A single request shows that the rest was added to the partial file: a restart from zero
    // would have sent another one, or one without a Range.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].header("Range"), "bytes=100000-");
    EXPECT_TRUE(test::read_bytes(target / "core.bin") == core);
    EXPECT_FALSE(std::filesystem::exists(target / "core.bin.part"));
    EXPECT_EQ(rec.seen->front().done, 100000u);  // the bytes already on disk count first
}

TEST(ModelDownloads, PartialFileStates) {
    const ModelSet set = test::make_set("c1", {}, 3000);
    const std::string& core = set.file("core.bin").bytes;
    struct Case {
        const char* name;
        std::string part;    // partial file before the fetch ("" none)
        std::string served;  // what the server sends (whole file)
        bool ok;
        std::size_t requests;
        std::optional<std::string> range;
    };
    // Same length as the core but other bytes, so only the digest can tell them apart.
    const std::string wrong = test::seeded_bytes(3000, 99);
    // A partial file longer than the entry cannot be a prefix, so it is dropped and the request
    // has no Range. A full-length one is checked by digest first: a match needs no request, a
    // mismatch fetches everything. A 1000-byte prefix looks usable, so the first request resumes
    // at 1000; the joined file then fails its digest and a second request gets the whole core.
    // Wrong bytes after a fresh start are not asked for again.
    const std::vector<Case> cases = {
        {"oversized", core + "xx", core, true, 1, std::nullopt},
        {"complete", core, core, true, 0, std::nullopt},
        {"complete but corrupt", wrong, core, true, 1, std::nullopt},
        {"prefix of another build", wrong.substr(0, 1000), core, true, 2, "bytes=1000-"},
        {"wrong bytes served", "", wrong, false, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        test::LoopbackServer server;
        test::serve(server, "/m", set, {{"core.bin", c.served}});
        auto manifest = *ModelManifest::parse(set.manifest);
        if (!c.part.empty()) test::write_bytes(dir / "core.bin.part", c.part);
        auto store = *ModelStore::create(dir.path(), server.url("/m"));
        auto t = Transfer::open(store, dir.path(), manifest, 3000, JobContext::silent());
        auto r = t->fetch(*manifest.core());
        EXPECT_EQ(r.has_value(), c.ok) << (r ? std::string() : r.error().display());
        const auto reqs = server.requests("/m/c1/core.bin");
        EXPECT_EQ(reqs.size(), c.requests);
        if (!reqs.empty()) {
            EXPECT_EQ(reqs[0].header("Range"), c.range);
        }
        if (c.ok) {
            EXPECT_TRUE(test::read_bytes(dir / "core.bin") == core);
        } else {
            EXPECT_TRUE(r.error().is(ErrorKind::Checksum));
            // Neither the target nor the partial file may remain, or the next attempt would start
            // from bytes known to be wrong.
            EXPECT_FALSE(std::filesystem::exists(dir / "core.bin"));
            EXPECT_FALSE(std::filesystem::exists(dir / "core.bin.part"));
        }
    }
}

TEST(ModelDownloads, StatusErrorsAndOverlongBodies) {
    const ModelSet set = test::make_set("c1", {}, 3000);
    TempDir dir;
    test::LoopbackServer server;
    auto manifest = *ModelManifest::parse(set.manifest);
    auto store = *ModelStore::create(dir.path(), server.url("/m"));

    server.on("GET", "/m/c1/core.bin", test::reply(503, "busy"));
    // Three bytes to resume from; a 503 says nothing about them, so they stay for a later attempt.
    test::write_bytes(dir / "core.bin.part", "abc");
    auto t = Transfer::open(store, dir.path(), manifest, 3000, JobContext::silent());
    auto r = t->fetch(*manifest.core());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "the model server answered 503 for c1/core.bin");
    EXPECT_TRUE(test::read_bytes(dir / "core.bin.part") == "abc");

    // 416 means the server has nothing at the requested offset, so the partial file does not fit
    // and is dropped.
    server.on("GET", "/m/c1/core.bin", test::reply(416, ""));
    r = t->fetch(*manifest.core());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(ErrorKind::Checksum));
    EXPECT_FALSE(std::filesystem::exists(dir / "core.bin.part"));

    // 3004 bytes for an entry of 3000: a body that runs past the manifest size is refused, even
    // though its first 3000 bytes are right.
    server.on("GET", "/m/c1/core.bin", test::reply(200, set.file("core.bin").bytes + "tail"));
    r = t->fetch(*manifest.core());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(ErrorKind::Checksum));
    EXPECT_FALSE(std::filesystem::exists(dir / "core.bin.part"));

    // The reply ends normally after 10 of 3000 bytes. Unlike a cut connection this counts as wrong
    // content, and the partial file goes.
    server.on("GET", "/m/c1/core.bin", test::reply(200, set.file("core.bin").bytes.substr(0, 10)));
    r = t->fetch(*manifest.core());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(ErrorKind::Checksum));
    EXPECT_FALSE(std::filesystem::exists(dir / "core.bin.part"));
}

TEST(ModelDownloads, CancelBetweenChunksKeepsThePartialFile) {
    const ModelSet set = test::make_set("c1", {}, 60000);
    const std::string& core = set.file("core.bin").bytes;
    TempDir dir;
    test::LoopbackServer server;
    test::Reply slow;
    slow.content_type = "application/octet-stream";
    // Six pieces of 10000 bytes with a pause at each leave time for the cancel to land before the
    // body ends.
    for (std::size_t i = 0; i < core.size(); i += 10000) slow.pieces.push_back(core.substr(i, 10000));
    slow.piece_delay = 30ms;
    server.on("GET", "/m/c1/core.bin", slow);
    auto manifest = *ModelManifest::parse(set.manifest);
    auto store = *ModelStore::create(dir.path(), server.url("/m"));
    CancelToken token;
    auto seen = std::make_shared<std::atomic<std::uint64_t>>(0);
    // The callback cancels the job that reports to it. The captured token is a copy, but copies
    // share one state, so the transfer sees the cancel.
    JobContext job(token, std::make_shared<const ProgressFn>([token, seen](Progress p) {
                       *seen = p.done;
                       if (p.done >= 20000) token.cancel();
                   }));
    auto t = Transfer::open(store, dir.path(), manifest, core.size(), job);
    auto r = t->fetch(*manifest.core());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(ErrorKind::Cancelled)) << r.error().display();
    // How much is kept depends on timing, so only bounds are checked: what was reported by then is
    // on disk, and the end is not reached.
    const auto kept = std::filesystem::file_size(dir / "core.bin.part");
    EXPECT_GE(kept, 20000u);
    EXPECT_LT(kept, core.size());
    EXPECT_TRUE(test::read_bytes(dir / "core.bin.part") == core.substr(0, kept));
}

TEST(ModelRuns, WrongDigestPromotesNothing) {
    ServedStore s;
    const ModelSet old_set = test::make_set("c0", {{"uzn_Latn", "uz.bin"}});
    test::install_locally(s.store.dir(), old_set);
    const ModelSet new_set = test::make_set("c2", {{"uzn_Latn", "uz.bin"}});
    // The replaced pack has the right length of 1500 bytes, so it is the digest that gives it
    // away.
    test::serve(s.server, "/m", new_set, {{"uz.bin", test::seeded_bytes(1500, 7)}});
    auto remote = s.store.fetch_manifest();
    ASSERT_TRUE(remote);
    auto r = s.store.update(*remote, {"uzn_Latn"}, JobContext::silent());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "uz.bin does not match the manifest");
    auto st = s.store.status();
    ASSERT_TRUE(st && *st);
    EXPECT_EQ((*st)->core_id, "c0");
    EXPECT_TRUE(test::read_bytes(s.store.dir() / "uz.bin") == old_set.file("uz.bin").bytes);
    // The verified core stays staged for the next attempt.
    EXPECT_TRUE(std::filesystem::exists(s.store.dir() / "update-c2" / "core.bin"));
}

TEST(ModelRuns, NewBuildIsStagedPromotedAndClearsTheEngineCache) {
    ServedStore s;
    const ModelSet old_set = test::make_set("c0", {{"uzn_Latn", "uz.bin"}, {"kaa_Cyrl", "old-only.bin"}});
    test::install_locally(s.store.dir(), old_set);
    std::filesystem::create_directories(s.store.dir() / "update-stale");
    auto cache = std::make_shared<engine_cache::EngineCache>();
    // The cache needs an entry beforehand, or the check for an empty tag after the update would
    // prove nothing.
    ASSERT_TRUE(cache->get_or_open({}, [] {
        return Result<std::unique_ptr<translate::TranslationEngine>>(
            std::make_unique<translate::ScriptOnlyEngine>());
    }));
    auto store = s.store.with_engine_cache(cache);
    test::serve(s.server, "/m", s.set);
    auto remote = store.fetch_manifest();
    ASSERT_TRUE(remote);
    ASSERT_TRUE(store.update(*remote, {"kaa_Cyrl"}, JobContext::silent()));
    // An engine opened from the old files must not be handed out after the swap.
    EXPECT_FALSE(cache->tag());
    auto st = store.status();
    ASSERT_TRUE(st && *st);
    EXPECT_EQ((*st)->core_id, "c1");
    EXPECT_EQ((*st)->installed_codes(), (std::vector<std::string>{"kaa_Cyrl"}));
    EXPECT_TRUE(test::read_bytes(store.dir() / "core.bin") == s.set.file("core.bin").bytes);
    // Old files go with "previous"; no staging directory is left.
    EXPECT_FALSE(std::filesystem::exists(store.dir() / "old-only.bin"));
    EXPECT_FALSE(std::filesystem::exists(store.dir() / "previous"));
    EXPECT_FALSE(std::filesystem::exists(store.dir() / "update-c1"));
    EXPECT_FALSE(std::filesystem::exists(store.dir() / "update-stale"));
}

TEST(ModelRuns, NewerAppRequiredWritesNothing) {
    ServedStore s;
    ModelSet set = s.set;
    set.manifest.insert(1, "\"min_app_version\":\"1.0.0\",");
    test::serve(s.server, "/m", set);
    auto remote = s.store.fetch_manifest();
    ASSERT_TRUE(remote) << remote.error().display();
    // Fetching such a manifest succeeds; update() is what refuses it, before the store directory
    // is even created.
    auto r = s.store.update(*remote, {}, JobContext::silent());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().gap, ModelGap::needs_newer_app("1.0.0"));
    EXPECT_FALSE(std::filesystem::exists(s.store.dir()));
}

TEST(ModelRuns, EnsureLanguage) {
    ServedStore s;
    auto missing = s.store.ensure_language("kaa", JobContext::silent());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "the offline model is not installed");

    test::install_locally(s.store.dir(), s.set);
    std::filesystem::remove(s.store.dir() / "kaa.bin");
    // No server answers: the error names the model's code.
    auto offline = *ModelStore::create(s.store.dir(), "http://127.0.0.1:1/m");
    auto down = offline.ensure_language("kaa", JobContext::silent());
    ASSERT_FALSE(down);
    EXPECT_EQ(down.error().display(), "the offline language pack kaa_Cyrl is not installed");

    test::serve(s.server, "/m", s.set);
    ASSERT_TRUE(s.store.ensure_language("kaa", JobContext::silent()));
    EXPECT_TRUE(test::read_bytes(s.store.dir() / "kaa.bin") == s.set.file("kaa.bin").bytes);
    // The count is taken once the pack is in place; neither the full code of the same pack nor a
    // language that is not offered may add a request.
    const auto n = s.server.requests().size();
    ASSERT_TRUE(s.store.ensure_language("kaa_Cyrl", JobContext::silent()));
    ASSERT_TRUE(s.store.ensure_language("fra_Latn", JobContext::silent()));  // not offered: nothing to do
    EXPECT_EQ(s.server.requests().size(), n);
}

TEST(ModelRuns, CancelDuringBackOffReturnsPromptly) {
    CancelToken token;
    int attempts = 0;
    // The ten-second pause is far longer than the 100 ms allowed below, so a wait that ignored the
    // cancel would fail.
    const RetryPolicy policy{std::chrono::seconds(10), 4};
    std::atomic<std::chrono::steady_clock::rep> cancelled_at{0};
    std::thread canceller([token, &cancelled_at] {
        std::this_thread::sleep_for(50ms);
        // Stored before the cancel, so that the measured time cannot come out too short.
        cancelled_at = std::chrono::steady_clock::now().time_since_epoch().count();
        token.cancel();
    });
    auto r = with_retries(policy, token, [&]() -> Status {
        ++attempts;
        return Unexpected(CoreError::network("down"));
    });
    const auto returned = std::chrono::steady_clock::now();
    canceller.join();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(ErrorKind::Cancelled));
    // The cancel came during the first pause, so no second try was made.
    EXPECT_EQ(attempts, 1);
    // Measured from the cancel itself, so a slow start of the canceller costs nothing.
    const std::chrono::steady_clock::time_point cancelled{
        std::chrono::steady_clock::duration{cancelled_at.load()}};
    EXPECT_LT(returned - cancelled, 100ms);

    // Four tries at most; a non-network error ends at once.
    attempts = 0;
    r = with_retries(RetryPolicy{1ms, 4}, CancelToken{}, [&]() -> Status {
        ++attempts;
        return Unexpected(CoreError::network("down"));
    });
    EXPECT_EQ(attempts, 4);
    attempts = 0;
    r = with_retries(RetryPolicy{1ms, 4}, CancelToken{}, [&]() -> Status {
        ++attempts;
        return Unexpected(CoreError::checksum("x"));
    });
    EXPECT_EQ(attempts, 1);
}

// --- promotion and repair

struct Layout {
    TempDir dir;
    // kaa.bin is in both builds with the same length and different bytes, and zz.bin only in the
    // old one, so mixed or leftover files can be told.
    ModelSet old_set =
        test::make_set("c0", {{"uzn_Latn", "uz.bin"}, {"kaa_Cyrl", "kaa.bin"}, {"zzz_Latn", "zz.bin"}});
    // New packs on both sides of "manifest.json" in name order.
    ModelSet new_set =
        test::make_set("c1", {{"uzn_Latn", "a-uz.bin"}, {"kaa_Cyrl", "kaa.bin"}, {"rus_Cyrl", "ru.bin"}});
    ModelStore store = *ModelStore::create(dir.path(), "https://m.example");

    // Sets up the state just before a promotion: the old build live, the new one complete in its
    // staging directory.
    Layout() {
        test::install_locally(dir.path(), old_set);
        test::install_locally(store.staging_dir("c1"), new_set);
    }

    // The directory holds one complete build, every file verified.
    std::string complete_build() const {
        // Returns the core id if the build is whole, or a sentence that says what differs. The
        // manifest on disk decides which set to compare with. Bytes are compared too, because
        // after a broken swap kaa.bin could have the right size and still belong to the other
        // build.
        auto st = store.status();
        if (!st || !*st) return "no model";
        const ModelSet& set = (*st)->core_id == "c0" ? old_set : new_set;
        if (!(*st)->available.empty()) return "packs missing in " + (*st)->core_id;
        for (const auto& f : set.files) {
            if (test::read_bytes(dir / f.path) != f.bytes) return f.path + " differs in " + (*st)->core_id;
        }
        return (*st)->core_id;
    }
};

TEST(ModelPromotion, CleanSwap) {
    Layout l;
    ASSERT_TRUE(l.store.promote(l.store.staging_dir("c1")));
    EXPECT_EQ(l.complete_build(), "c1");
    // zz.bin is not listed in the new build, so only the removal of the old set can make it go.
    EXPECT_FALSE(std::filesystem::exists(l.dir / "zz.bin"));
}

TEST(ModelPromotion, InterruptedAtAnyRenameLeavesOneCompleteBuild) {
    int renames = 0;
    {
        // A first run without a fault counts the renames, so the loops below reach each of them
        // even if promotion changes.
        Layout l;
        set_rename_fault_for_testing(RenameFault::Off, -1);
        ASSERT_TRUE(l.store.promote(l.store.staging_dir("c1")));
        renames = renames_for_testing();
    }
    // Guards the loops against a counter that stays near zero, which would let them pass without
    // testing much.
    ASSERT_GT(renames, 8);
    for (RenameFault mode : {RenameFault::Fail, RenameFault::Crash}) {
        for (int at = 0; at < renames; ++at) {
            SCOPED_TRACE(std::string(mode == RenameFault::Fail ? "fail" : "crash") + " at rename " +
                         std::to_string(at));
            Layout l;
            // The result of this promotion is ignored: only the state after recover() counts.
            set_rename_fault_for_testing(mode, at);
            (void)l.store.promote(l.store.staging_dir("c1"));
            // Switched off here so that the repair itself runs without a fault.
            set_rename_fault_for_testing(RenameFault::Off, -1);
            // The next start repairs whatever is left.
            ASSERT_TRUE(l.store.recover());
            const std::string build = l.complete_build();
            // Either build is right, depending on how far the swap got, but never a mixture; other
            // results are the sentences from complete_build().
            EXPECT_TRUE(build == "c0" || build == "c1") << build;
            EXPECT_FALSE(std::filesystem::exists(l.dir / "previous"));
            EXPECT_FALSE(std::filesystem::exists(l.dir / "previous.part"));
            if (build == "c0") {
                // The staged files survive for the next attempt.
                EXPECT_TRUE(l.store.promote(l.store.staging_dir("c1")));
                EXPECT_EQ(l.complete_build(), "c1");
            }
        }
    }
}

TEST(ModelPromotion, EmptyOrIncompleteStagingIsRefused) {
    Layout l;
    std::filesystem::create_directories(l.dir / "update-empty");
    auto empty = l.store.promote(l.dir / "update-empty");
    ASSERT_FALSE(empty);
    EXPECT_TRUE(empty.error().is(ErrorKind::Config));
    // The manifest is still staged but a file it lists is not; the old build must stay live.
    std::filesystem::remove(l.store.staging_dir("c1") / "core.bin");
    EXPECT_FALSE(l.store.promote(l.store.staging_dir("c1")));
    EXPECT_EQ(l.complete_build(), "c0");
}

TEST(ModelPromotion, SettleRepairsEachLeftoverState) {
    {
        // Stopped while moving the old set aside.
        Layout l;
        // previous.part is the old set only half moved: manifest and core are inside, the packs
        // still outside. Repair has to move the two back, not treat the directory as a finished
        // copy.
        std::filesystem::create_directories(l.dir / "previous.part");
        std::filesystem::rename(l.dir / "manifest.json", l.dir / "previous.part" / "manifest.json");
        std::filesystem::rename(l.dir / "core.bin", l.dir / "previous.part" / "core.bin");
        ASSERT_TRUE(l.store.recover());
        EXPECT_EQ(l.complete_build(), "c0");
    }
    {
        // Old set aside, a few new files moved, new manifest not yet there: roll back.
        Layout l;
        std::filesystem::create_directories(l.dir / "previous");
        for (const auto& f : l.old_set.files)
            std::filesystem::rename(l.dir / f.path, l.dir / "previous" / f.path);
        std::filesystem::rename(l.dir / "manifest.json", l.dir / "previous" / "manifest.json");
        std::filesystem::rename(l.store.staging_dir("c1") / "a-uz.bin", l.dir / "a-uz.bin");
        ASSERT_TRUE(l.store.recover());
        EXPECT_EQ(l.complete_build(), "c0");
        // The new file goes back to staging, so the next attempt finds a complete set there.
        EXPECT_TRUE(std::filesystem::exists(l.store.staging_dir("c1") / "a-uz.bin"));
    }
}

}  // namespace
}  // namespace ovisto::model_store
