/*
 * Checks how online translation, the installed model and on-demand pack downloads combine, with
 * loopback servers and a fake engine in place of the real ones. Each Kit holds one set of
 * settings, paths and cells. A test changes the settings or the service, asks for a translator,
 * and tells from the text who answered: "online ..." comes from the service, "[source>target ...]"
 * from the fake model. The cells outlive the single translators, so the engine cache and the
 * connectivity state carry over from one to the next, and the shared log counts the engine loads.
 */
#include "core/offline/offline_kit.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/core/offline/model_store_fixture.hpp"
#include "tests/core/offline/offline_fake_model.hpp"
#include "tests/support/temp_dir.hpp"

namespace ovisto::offline {
namespace {

using namespace std::chrono_literals;

// The vendor's translation service on loopback; `down` makes it answer 503.
struct TranslationService {
    // Held by pointer so that a test can destroy the server midway and have later connections
    // refused, a different failure from a 503.
    std::unique_ptr<test::LoopbackServer> server = std::make_unique<test::LoopbackServer>();
    // The handler keeps its own copy of this pointer, so a test and the handler see the same flag;
    // it is atomic because the test flips it while the server is running.
    std::shared_ptr<std::atomic<bool>> down = std::make_shared<std::atomic<bool>>(false);
    TranslationService() {
        server->handle("POST", "/api/v1/translate", [down = down](const test::Captured& req) {
            test::Reply r;
            r.content_type = "application/json";
            if (*down) {
                r.status = 503;
                r.body = R"({"error":"overloaded"})";
                return r;
            }
            // The marker is 8 characters long, hence at + 8. The text must be the last value in
            // the body with exactly three characters after it, which the - 3 cuts off. The text
            // goes into the reply still JSON-escaped, so it needs no escaping again.
            const auto at = req.body.find("\"text\":\"");
            r.body = "{\"result\":\"online " + req.body.substr(at + 8, req.body.size() - at - 8 - 3) + "\"}";
            return r;
        });
    }
};

// Member order matters: paths is built from root, and cells from settings and log, so those must
// be declared first.
struct Kit {
    test::TempDir root;
    TranslationService service;
    test::LoopbackServer models;
    test::ModelSet set = test::make_set("c1", {{"uzn_Latn", "uzn_Latn.bin"},
                                               {"kaa_Cyrl", "kaa_Cyrl.bin"},
                                               {"rus_Cyrl", "rus_Cyrl.bin"},
                                               {"deu_Latn", "deu_Latn.bin"}});
    std::shared_ptr<test::FakeModelLog> log = std::make_shared<test::FakeModelLog>();
    config::Settings settings = config::Settings::defaults();
    AppPaths paths = AppPaths::rooted(root / "data", root / "config", root / "cache");
    // The fake starts with English only; other languages reach it through add_files, which takes
    // the code from the pack's file name.
    OfflineCells cells = OfflineCells::create(settings.offline, test::fake_loader(log, {"eng_Latn"}));

    Kit() {
        test::serve(models, "/m", set);
        settings.translate.base_url = service.server->url("");
        settings.offline.models_url = models.url("/m");
        // Keeps any retry of a download from slowing the tests.
        settings.offline.download_backoff_ms = 1;
        // After a failure the service is left alone for this long. The fallback test sleeps 200 ms
        // to get past the 150 ms window, so the two values must change together.
        cells.connectivity = hybrid::Connectivity(150ms);
    }
    // Reads the settings as they are at the call, so a test changes them first and then asks for a
    // new translator.
    Result<Translator> translator(const JobContext& job = JobContext::silent()) {
        return translator_with_source(settings, paths, cells, job);
    }
};

TEST(OfflineKit, OnlineOnlyWhenOfflineIsOff) {
    Kit k;
    auto t = k.translator();
    ASSERT_TRUE(t) << t.error().display();
    // With offline off the source is known before any text is translated; in hybrid mode it stays
    // empty until the first answer.
    EXPECT_EQ(t->probe.get(), (hybrid::Source{hybrid::Source::Kind::Online, {}}));
    EXPECT_EQ(t->client.translate("Salom", "uzn_Latn", "eng_Latn"), "online Salom");

    k.settings.offline.enabled = true;
    // An absent model is reported when the translator is built, not at the first translation.
    auto missing = k.translator();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "the offline model is not installed");
}

TEST(OfflineKit, InstallThenHybridFallsBackAndComesBack) {
    Kit k;
    // Installing works before offline is enabled; the setting matters when the translator is
    // built.
    auto installed = sync_offline_model(k.settings, k.paths, k.cells, JobContext::silent());
    ASSERT_TRUE(installed) << installed.error().display();
    auto store = model_store_for(k.settings, k.paths, k.cells);
    auto st = store->status();
    ASSERT_TRUE(st && *st);
    // The default languages the manifest offers; German is not among them.
    EXPECT_EQ((*st)->installed_codes(), (std::vector<std::string>{"uzn_Latn", "kaa_Cyrl", "rus_Cyrl"}));
    // Four packs are offered and three are installed, which leaves deu_Latn.
    EXPECT_EQ((*st)->available.size(), 1u);

    k.settings.offline.enabled = true;
    auto t = k.translator();
    ASSERT_TRUE(t) << t.error().display();
    EXPECT_FALSE(t->probe.get());
    EXPECT_EQ(t->client.translate("Privet", "rus_Cyrl", "uzn_Latn"), "online Privet");
    EXPECT_EQ(t->probe.get(), (hybrid::Source{hybrid::Source::Kind::Online, {}}));

    *k.service.down = true;
    // The 503 does not reach the caller: the same call is answered by the model, and the probe
    // then names the model's id, "c1".
    EXPECT_EQ(t->client.translate("Privet", "rus_Cyrl", "uzn_Latn"), "[rus_Cyrl>uzn_Latn Privet]");
    EXPECT_EQ(t->probe.get(), (hybrid::Source{hybrid::Source::Kind::OfflineModel, "c1"}));

    *k.service.down = false;
    EXPECT_EQ(t->client.translate("Privet", "rus_Cyrl", "uzn_Latn"),
              "[rus_Cyrl>uzn_Latn Privet]");  // within the window
    // Longer than the 150 ms window, so the next call tries the service again.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(t->client.translate("Privet", "rus_Cyrl", "uzn_Latn"), "online Privet");

    // The service stops for real: the connection is refused, the model answers.
    k.service.server.reset();
    EXPECT_EQ(t->client.translate("Privet", "rus_Cyrl", "uzn_Latn"), "[rus_Cyrl>uzn_Latn Privet]");
    // Both fallbacks used the same open engine.
    EXPECT_EQ(k.log->loads, 1);
}

TEST(OfflineKit, EngineOpensOncePerTag) {
    Kit k;
    test::install_locally(k.paths.offline(), k.set);
    k.settings.offline.enabled = true;
    // The service is up in this test, so only force explains the bracketed answers below.
    k.settings.offline.force = true;
    for (int i = 0; i < 3; ++i) {
        auto t = k.translator();
        ASSERT_TRUE(t) << t.error().display();
        EXPECT_EQ(t->client.translate("Hi", "rus_Cyrl", "uzn_Latn").value_or("failed"),
                  "[rus_Cyrl>uzn_Latn Hi]");
    }
    EXPECT_EQ(k.log->loads, 1);
    // A cached engine is reused only while the settings it was opened with still match. Changing
    // beam and then result_case each costs one load, giving counts of 2 and 3. No text is
    // translated here, so the load happens while the translator is built.
    k.settings.offline.beam = 5;
    ASSERT_TRUE(k.translator());
    EXPECT_EQ(k.log->loads, 2);
    k.settings.translate.result_case = "cyrill";
    ASSERT_TRUE(k.translator());
    EXPECT_EQ(k.log->loads, 3);

    // Removing a pack empties the cache: the next translator opens the model again.
    EXPECT_EQ(remove_offline_language(k.settings, k.paths, k.cells, "deu_Latn"), 1500u);
    ASSERT_TRUE(k.translator());
    EXPECT_EQ(k.log->loads, 4);
}

TEST(OfflineKit, MissingPackIsFetchedOnFirstUseThroughTheJob) {
    Kit k;
    test::install_locally(k.paths.offline(), k.set);
    // The manifest still lists the pack but its file is gone, so the first use has to download it.
    std::filesystem::remove(k.paths.offline() / "kaa_Cyrl.bin");
    k.settings.offline.enabled = true;
    k.settings.offline.force = true;
    auto reports = std::make_shared<std::atomic<int>>(0);
    // Counts only download reports for this one pack, which shows that a fetch started by a
    // translation reports through the job given to translator().
    JobContext job(CancelToken{}, std::make_shared<const ProgressFn>([reports](Progress p) {
                       if (p.download && p.label == "kaa_Cyrl.bin") ++*reports;
                   }));
    auto t = k.translator(job);
    ASSERT_TRUE(t) << t.error().display();
    // The short code "kaa" is resolved to the pack's code before the model sees it, as the
    // brackets show.
    EXPECT_EQ(t->client.translate("Salom", "kaa", "uzn_Latn"), "[kaa_Cyrl>uzn_Latn Salom]");
    EXPECT_TRUE(test::read_bytes(k.paths.offline() / "kaa_Cyrl.bin") == k.set.file("kaa_Cyrl.bin").bytes);
    EXPECT_GT(*reports, 0);
    EXPECT_EQ(k.models.count("/m/c1/kaa_Cyrl.bin"), 1u);
    // The second call finds the pack in place, so the request count stays at 1.
    EXPECT_EQ(t->client.translate("Salom", "kaa", "uzn_Latn"), "[kaa_Cyrl>uzn_Latn Salom]");
    EXPECT_EQ(k.models.count("/m/c1/kaa_Cyrl.bin"), 1u);

    // A language no pack serves needs the internet.
    auto r = t->client.translate("x", "fra_Latn", "uzn_Latn");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "fra_Latn needs an internet connection");
}

TEST(OfflineKit, SyncCancelledDuringBackOff) {
    Kit k;
    // Nothing is expected to listen on this port, so the manifest request fails at once and the
    // run goes into its back-off.
    k.settings.offline.models_url = "http://127.0.0.1:1/m";
    // Far above the 1 s limit checked below: a wait that ignored the token would last 10 s and
    // fail the test.
    k.settings.offline.download_backoff_ms = 10000;
    CancelToken token;
    JobContext job(token, nullptr);
    // The copied token shares its state with the one in the job, so cancelling here reaches the
    // sync.
    std::thread canceller([token] {
        std::this_thread::sleep_for(100ms);
        token.cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    auto r = sync_offline_model(k.settings, k.paths, k.cells, job);
    const auto took = std::chrono::steady_clock::now() - start;
    // Join before the first ASSERT, which returns from the test on failure; destroying a joinable
    // thread would end the whole process.
    canceller.join();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(ErrorKind::Cancelled)) << r.error().display();
    EXPECT_LT(took, 1s);
}

TEST(OfflineKit, ContextLanguageLists) {
    model_store::ModelStatus st;
    st.installed = {{"uzn_Latn", 1}, {"uz", 2}};
    st.available = {{"kaa_Cyrl", 3}};
    // Codes are shortened and duplicates dropped: uzn_Latn and uz both become "uz". status_codes
    // keeps them as they are, installed before available.
    EXPECT_EQ(offline_codes(st), (std::vector<std::string>{"uz", "kaa"}));
    EXPECT_EQ(status_codes(st), (std::vector<std::string>{"uzn_Latn", "uz", "kaa_Cyrl"}));
    EXPECT_EQ(downloadable_packs(st), (std::vector<std::pair<std::string, std::uint64_t>>{{"kaa_Cyrl", 3}}));
    // With the third list empty the fourth is used; a filled third list replaces it entirely.
    EXPECT_EQ(model_languages(std::nullopt, nullptr, {}, {"uz", "kaa", "ru", "en"}),
              (std::vector<std::string>{"uz", "kaa", "ru", "en"}));
    EXPECT_EQ(model_languages(std::nullopt, nullptr, {"de"}, {"uz"}), (std::vector<std::string>{"de"}));

    auto manifest = model_store::ModelManifest::parse(
        test::make_set("c1", {{"uzn_Latn", "a"}, {"deu_Latn", "b"}, {"rus_Cyrl", "c"}}).manifest);
    config::Settings s = config::Settings::defaults();
    // Defaults found in the manifest come first (uzn_Latn, rus_Cyrl), though uzn_Latn was not
    // asked for. The requested deu_Latn follows, and fra_Latn is dropped because no pack offers
    // it.
    EXPECT_EQ(model_selection(s, *manifest, {"deu_Latn", "rus_Cyrl", "fra_Latn"}),
              (std::vector<std::string>{"uzn_Latn", "rus_Cyrl", "deu_Latn"}));
}

}  // namespace
}  // namespace ovisto::offline
