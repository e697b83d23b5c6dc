// The models screen: the wording and arithmetic of the batch strip, the import job, loads
// that follow downloads, the batch confirmation, and a model file opened from outside.
#include "app/screens/models/models.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <imgui.h>

#include "app/shell/app.hpp"
#include "app/widgets/model_state.hpp"
#include "tests/app/app_fixture.hpp"
#include "tests/core/recognition/recognition_fixture.hpp"

namespace ovisto::desktop::screens::models {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using downloads::RequestMode;

// One missing size is enough to switch to "about ... or more"; the figure is then the sum of the
// known sizes, so a missing one adds 0. With both known, 2048 + 1024 = 3072 bytes, or 3.0 KB.
TEST(ModelsWording, BatchSizeTextSaysAboutWhenASizeIsMissing) {
    const I18n i18n("en");
    struct Case {
        SizeList sizes;
        std::string expected;
    };
    const Case cases[] = {
        {{}, "Total size: 0 B"},
        {{{"eng", 2048}, {"rus", 1024}}, "Total size: 3.0 KB"},
        {{{"eng", 2048}, {"rus", std::nullopt}}, "Total size: about 2.0 KB or more"},
        {{{"eng", std::nullopt}}, "Total size: about 0 B or more"},
        // Sizes a server made up cannot wrap the sum around.
        {{{"eng", UINT64_MAX}, {"rus", 5}}, "Total size: " + files::human_size(i18n, UINT64_MAX)},
    };
    // In the last row a plain 64-bit sum of UINT64_MAX and 5 would wrap to 4 and read "4 B"; the
    // total has to stay at the maximum instead.
    for (const Case& c : cases) EXPECT_EQ(batch_size_text(i18n, c.sizes), c.expected);

    // Keys are the variant, a colon and the code, with a slash in the code left as it is. An
    // unknown size gets no entry rather than a zero, so it can be told apart from an empty file.
    const auto map = size_map("fast", {{"eng", 10}, {"rus", std::nullopt}, {"script/Latin", 7}});
    EXPECT_EQ(map, (std::map<std::string, std::uint64_t>{{"fast:eng", 10}, {"fast:script/Latin", 7}}));
}

TEST(ModelsWording, StripAmountAndBarFollowBytesThenMembers) {
    const I18n i18n("en");
    struct Case {
        // In order: members in all, members finished, bytes so far, the total of the known sizes,
        // and whether every size is known.
        BatchProgress p;
        std::string amount;
        float fraction;
    };
    const Case cases[] = {
        {{4, 1, 512, 2048, true}, "512 B / 2.0 KB", 0.25f},
        {{4, 1, 512, 2048, false}, "512 B", 0.25f},    // known sizes only
        {{4, 1, 4096, 2048, false}, "4.0 KB", 1.0f},   // past the known total: full, not more
        {{4, 3, 700, 0, false}, "700 B", 0.75f},       // no size known: members
        {{0, 0, 0, 0, true}, "0 B / 0 B", 0.0f},       // no members: empty
    };
    for (const Case& c : cases) {
        EXPECT_EQ(batch_amount(i18n, c.p), c.amount);
        // The first two rows give 0.25 by bytes (512 / 2048) and by members (1 / 4) alike. The row
        // capped at 1.0 shows that bytes decide when a total exists, and the 3 / 4 row shows the
        // fallback to members.
        EXPECT_FLOAT_EQ(batch_fraction(c.p), c.fraction);
    }
    // The filter is trimmed before it is judged: blanks alone mean no filter, while " rus "
    // narrows the list and changes the label to "shown".
    EXPECT_EQ(download_all_label(i18n, " \t ", 3), "Download all (3)");
    EXPECT_EQ(download_all_label(i18n, " rus ", 1), "Download all shown (1)");
    EXPECT_EQ(row_fraction(std::nullopt), 0.0f);
    // A total of 0 must give an empty bar, not a division by zero.
    EXPECT_EQ(row_fraction(Progress{"eng", 5, 0, true}), 0.0f);
    EXPECT_FLOAT_EQ(row_fraction(Progress{"eng", 5, 20, true}), 0.25f);
    // More bytes than announced, 50 of 20, still stop at a full bar.
    EXPECT_FLOAT_EQ(row_fraction(Progress{"eng", 50, 20, true}), 1.0f);
}

// A context over a temporary data folder whose model sources are a loopback server.
class ModelsScreenTest : public test::AppTest {
protected:
    // The model addresses have to be in the settings before the context is built from them. The
    // server is a member, so it already exists and its address is known here.
    void SetUp() override {
        config::Settings settings = test::loopback_settings();
        settings.models = test::model_settings(test::base_of(server));
        ASSERT_NO_FATAL_FAILURE(make_context(std::move(settings)));
    }
    // Frames of the screen (and the context's polling) until `done`, for at most 20 s.
    bool run_until(const std::function<bool()>& done) {
        return host.run_until(
            [&] {
                ctx->poll_background();
                screen.show(*ctx);
            },
            done);
    }
    // Drawing the screen starts the first load, so before any frame there is no job to ask. After
    // a change this may still be true for the earlier load, so waits combine it with a condition
    // on the new contents.
    bool loaded() const { return screen.snapshot_job && screen.snapshot_job->completed; }
    // The reference points into the current snapshot and is good only until the next load replaces
    // it, so use it at once. An unknown code throws and names itself, instead of handing back
    // something empty.
    const rec::CatalogEntry& entry(std::string_view code) const {
        for (const rec::CatalogEntry& e : screen.snapshot.catalog)
            if (e.code == code) return e;
        throw std::runtime_error("no catalogue entry " + std::string(code));
    }
    // Compares the whole text, so a change in the wording breaks the tests that wait for it.
    bool has_toast(std::string_view text) const {
        for (const Toast& t : ctx->toasts)
            if (t.text == text) return true;
        return false;
    }

    test::LoopbackServer server;
    test::HostFrames host{"central", ImVec2(1000, 800)};
    ModelsScreen screen;
};

TEST_F(ModelsScreenTest, ImportsNameModelsByFileAndStopAtTheFirstError) {
    // The manager is used directly, with no frames or screen, so each import has finished when its
    // call returns.
    const rec::ModelManager manager = ctx->kit().models();
    test::write_bytes(dir / "in" / "Eng.TRAINEDDATA", test::traineddata_bytes("one"));
    test::write_bytes(dir / "in" / "broken.traineddata", "not a model");
    test::write_bytes(dir / "in" / "later.traineddata", test::traineddata_bytes("two"));
    JobContext job = JobContext::silent();

    auto first = import_paths(manager, {dir / "in" / "Eng.TRAINEDDATA"}, job);
    ASSERT_TRUE(first) << first.error().display();
    ASSERT_EQ(first->size(), 1u);
    // The extension is recognised in any case, but the code is the file's stem exactly as written:
    // "Eng", not "eng".
    EXPECT_EQ(first->at(0).code, "Eng");
    EXPECT_TRUE(first->at(0).custom);

    // The second path fails: the first stays imported, the third is never looked at.
    auto failed = import_paths(manager,
                               {dir / "in" / "later.traineddata", dir / "in" / "broken.traineddata",
                                dir / "in" / "Eng.TRAINEDDATA"},
                               job);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(manager.exact("later", "custom").has_value());

    // A folder that is no pack is the pack reader's error.
    fs::create_directories(dir / "empty_pack");
    EXPECT_FALSE(import_paths(manager, {dir / "empty_pack"}, job));

    JobContext cancelled = JobContext::silent();
    // The token is cancelled before the call, so the import has to check it before doing any work.
    cancelled.token.cancel();
    auto none = import_paths(manager, {dir / "in" / "later.traineddata"}, cancelled);
    ASSERT_FALSE(none);
    // Cancelling has its own error kind, which lets callers tell it from a real failure.
    EXPECT_EQ(none.error().kind, ErrorKind::Cancelled);
}

TEST_F(ModelsScreenTest, OnlyModelFilesAreImportedAndTheListLoadsAgainAfterwards) {
    ASSERT_TRUE(run_until([&] { return loaded(); }));
    EXPECT_GT(screen.snapshot.catalog.size(), 100u);
    EXPECT_TRUE(screen.snapshot.installed.empty());

    test::write_bytes(dir / "a.pdf", "%PDF-1.4\n");
    screen.open_files({dir / "a.pdf"}, *ctx);
    EXPECT_FALSE(screen.change_job.has_value());

    test::write_bytes(dir / "zzq.TRAINEDDATA", test::traineddata_bytes());
    // The PDF comes first on purpose. The import stops at its first error, so unless other files
    // are filtered out beforehand the model behind it would never be reached.
    screen.open_files({dir / "a.pdf", dir / "zzq.TRAINEDDATA"}, *ctx);
    ASSERT_TRUE(screen.change_job.has_value());
    // All three parts are needed: the job has to end, the list has to load again, and the new
    // contents have to be in. The first two alone could be met by the snapshot from before the
    // import.
    ASSERT_TRUE(run_until([&] { return !screen.change_job && loaded() && !screen.snapshot.installed.empty(); }));
    EXPECT_TRUE(has_toast("Import finished."));
    // Not in the catalogue: one custom row whatever the search.
    screen.filter = "nothing matches this";
    const auto custom = screen.snapshot.uncatalogued();
    ASSERT_EQ(custom.size(), 1u);
    EXPECT_EQ(custom[0].code, "zzq");

    // Removing it reports and loads again.
    screen.remove(*ctx, custom[0]);
    // Removal runs as a change job just like the import, so it is awaited in the same way, this
    // time for an empty list.
    ASSERT_TRUE(run_until([&] { return !screen.change_job && loaded() && screen.snapshot.installed.empty(); }));
    EXPECT_TRUE(has_toast("The language was removed."));
    // The file itself has to be gone, not just its row.
    EXPECT_FALSE(fs::exists(custom[0].path));
}

TEST_F(ModelsScreenTest, ADownloadEndsInAnInstalledRowAndAFailureRetriesAsAnUpdateWhenInstalled) {
    server.on("GET", "/best/eng.traineddata", test::reply(200, test::traineddata_bytes("english")));
    // A server error gives a failed download without any need for a broken file.
    server.on("GET", "/best/rus.traineddata", test::reply(500, "broken"));
    ASSERT_TRUE(run_until([&] { return loaded(); }));

    // A language installed only in "fast" still offers "best".
    test::write_bytes(paths.data / "tessdata" / "fast" / "eng.traineddata", test::traineddata_bytes("fast"));
    // The file was put in the folder behind the screen's back, so it shows up only after an
    // explicit load.
    screen.refresh(*ctx);
    ASSERT_TRUE(run_until([&] { return loaded() && !screen.snapshot.installed.empty(); }));
    // The fast copy of "eng" does not count as having "best", so it is offered; "nope" is not in
    // the catalogue and is dropped without an error.
    EXPECT_EQ(screen.recommended_entries({"eng", "nope"}).size(), 1u);

    screen.apply(*ctx, entry("eng"), RowAction{RowAction::Kind::Download, std::nullopt});
    // The download counts as pending as soon as the action returns, before any frame is drawn,
    // under the same variant and code key as the size map.
    EXPECT_TRUE(ctx->model_downloads.is_pending("best:eng"));
    // The screen loads again by itself once the download is recorded.
    ASSERT_TRUE(run_until([&] {
        return !ctx->model_downloads.is_pending("best:eng") && loaded() &&
               model_state::model_status(screen.snapshot.installed, "eng", "best")->variant == "best";
    }));
    EXPECT_EQ(screen.downloads_seen, 1u);
    // With the best copy installed there is nothing left to recommend.
    EXPECT_TRUE(screen.recommended_entries({"eng"}).empty());

    screen.apply(*ctx, entry("rus"), RowAction{RowAction::Kind::Download, std::nullopt});
    ASSERT_TRUE(run_until([&] { return ctx->model_downloads.failure("rus", "best").has_value(); }));

    // A failed update of an installed model retries as an update in the model's own variant.
    test::write_bytes(paths.data / "tessdata" / "pack" / "rus.traineddata", test::traineddata_bytes("pack"));
    screen.refresh(*ctx);
    // Asked for "best", the status falls back to the copy in "pack", which is enough to make the
    // row an installed one.
    ASSERT_TRUE(run_until([&] { return loaded() && model_state::model_status(screen.snapshot.installed, "rus", "best"); }));
    screen.apply(*ctx, entry("rus"), RowAction{RowAction::Kind::Update, std::nullopt});
    ASSERT_FALSE(ctx->model_downloads.active.empty());
    // The variant comes from the installed copy, not from the "best" the failed download asked
    // for; otherwise the update would fetch a second copy beside the first.
    EXPECT_EQ(ctx->model_downloads.active.begin()->second.request,
              (ModelRequest{"rus", entry("rus").name, "pack", RequestMode::Update}));
    // Lets the update end before the fixture is taken down.
    ASSERT_TRUE(run_until([&] { return ctx->model_downloads.active.empty(); }));
}

TEST_F(ModelsScreenTest, TheBatchDialogQueuesWithTheKnownSizesOrNothing) {
    // 3000 bytes that are no model: the size probe gets a proper answer, while the download itself
    // fails later. "rus" has no reply at all, so its size stays unknown.
    server.on("GET", "/best/eng.traineddata", test::reply(200, std::string(3000, 'e')));
    ASSERT_TRUE(run_until([&] { return loaded(); }));
    const std::vector<ModelRequest> plan = {ModelRequest::make(entry("eng"), "best", RequestMode::Download),
                                            ModelRequest::make(entry("rus"), "best", RequestMode::Download)};

    // Cancel (or Escape, or a click outside): nothing queued, the probe is cancelled.
    screen.ask_batch(*ctx, plan);
    ASSERT_TRUE(screen.batch.has_value());
    // Copied before answering, because the answer destroys the batch and its job. The copy shares
    // its state with the original and still shows the cancellation.
    const CancelToken probe = screen.batch->job.token;
    screen.answer_batch(*ctx, ModelsScreen::BatchAnswer::Cancel);
    EXPECT_FALSE(screen.batch.has_value());
    EXPECT_TRUE(probe.is_cancelled());
    EXPECT_TRUE(ctx->model_downloads.queue.empty());
    EXPECT_TRUE(ctx->model_downloads.active.empty());

    // Escape closes the drawn dialog the same way.
    screen.ask_batch(*ctx, plan);
    // Running frames until the probe is done also makes sure the dialog has been drawn and can
    // receive the key.
    ASSERT_TRUE(run_until([&] { return screen.batch && screen.batch->job.completed; }));
    host.ui.press_key(ImGuiKey_Escape);
    ASSERT_TRUE(run_until([&] { return !screen.batch; }));
    EXPECT_FALSE(ctx->model_downloads.batch.has_value());

    // Confirmed once the sizes are in: only the known size goes into the map.
    screen.ask_batch(*ctx, plan);
    ASSERT_TRUE(run_until([&] { return screen.batch->job.completed; }));
    screen.answer_batch(*ctx, ModelsScreen::BatchAnswer::Start);
    ASSERT_TRUE(ctx->model_downloads.batch.has_value());
    // "rus" is missing here but still counts in `keys` below: an unknown size does not take a
    // language out of the batch.
    EXPECT_EQ(ctx->model_downloads.batch->sizes, (std::map<std::string, std::uint64_t>{{"best:eng", 3000}}));
    EXPECT_EQ(ctx->model_downloads.batch->keys.size(), 2u);
    EXPECT_EQ(ctx->model_downloads.active.size(), 2u);
    ASSERT_TRUE(run_until([&] { return !ctx->model_downloads.batch; }));
    EXPECT_EQ(ctx->model_downloads.failures.size(), 2u);  // neither is a valid model here

    // Confirmed before the probe answers: an empty size map.
    server.on("GET", "/best/deu.traineddata", [] {
        test::Reply r = test::reply(200, "x");
        r.delay = 3000ms;
        return r;
    }());
    screen.ask_batch(*ctx, {ModelRequest::make(entry("deu"), "best", RequestMode::Download)});
    screen.answer_batch(*ctx, ModelsScreen::BatchAnswer::Start);
    ASSERT_TRUE(ctx->model_downloads.batch.has_value());
    EXPECT_TRUE(ctx->model_downloads.batch->sizes.empty());
    // With no sizes known, the strip shows the bytes received without a total.
    EXPECT_FALSE(ctx->model_downloads.batch_progress()->sizes_known);

    // "Cancel all" empties the queue and cancels what runs; nothing of it is a failure.
    ctx->model_downloads.request(ModelRequest::make(entry("fra"), "best", RequestMode::Download));
    ctx->model_downloads.request(ModelRequest::make(entry("ita"), "best", RequestMode::Download));
    ctx->model_downloads.request(ModelRequest::make(entry("spa"), "best", RequestMode::Download));
    ctx->model_downloads.pump(ctx->kit(), *ctx->jobs);
    // "deu" is still running, so "fra" and "ita" fill the places left and "spa" waits: three
    // downloads at a time.
    ASSERT_EQ(ctx->model_downloads.queue.size(), 1u);
    // Removes the failures of the earlier batch, so that whatever is recorded later comes from the
    // cancellation.
    ctx->model_downloads.failures.clear();
    ctx->model_downloads.cancel_all();
    EXPECT_TRUE(ctx->model_downloads.queue.empty());
    ASSERT_TRUE(run_until([&] { return ctx->model_downloads.active.empty(); }));
    EXPECT_FALSE(ctx->model_downloads.batch.has_value());
    // "deu" was running and "spa" was still queued, so the two checks cover both ways a request
    // can be cancelled.
    EXPECT_FALSE(ctx->model_downloads.failure("deu", "best").has_value());
    EXPECT_FALSE(ctx->model_downloads.failure("spa", "best").has_value());
}

TEST_F(ModelsScreenTest, EveryRowStateDraws) {
    ASSERT_TRUE(run_until([&] { return loaded(); }));
    // Installed, custom, queued, running, failed and missing rows in one frame, then the strip.
    test::write_bytes(paths.data / "tessdata" / "best" / "deu.traineddata", test::traineddata_bytes("german"));
    test::write_bytes(paths.data / "tessdata" / "custom" / "own.traineddata", test::traineddata_bytes("own"));
    screen.refresh(*ctx);
    ASSERT_TRUE(run_until([&] { return loaded() && screen.snapshot.installed.size() == 2; }));
    EXPECT_EQ(screen.snapshot.uncatalogued().size(), 1u);
    server.on("GET", "/best/afr.traineddata", test::pieces_reply({"abc"}, 0ms, true));
    // Four requests for three places: "asm" stays queued while the others run, which gives both
    // kinds of row.
    for (const char* code : {"afr", "amh", "ara", "asm"})
        ctx->model_downloads.request(ModelRequest::make(entry(code), "best", RequestMode::Download));
    ctx->model_downloads.pump(ctx->kit(), *ctx->jobs);
    // Recorded by hand under the variant and code key, so the failed row needs no exchange with
    // the server.
    ctx->model_downloads.failures.insert_or_assign(
        "best:aze", std::pair{ModelRequest::make(entry("aze"), "best", RequestMode::Download),
                              JobError::failed("HTTP 500")});
    // The batch names a download that is already running; it is started only to make the strip
    // appear.
    ctx->model_downloads.start_batch({ModelRequest::make(entry("afr"), "best", RequestMode::Download)}, {});
    // A condition that holds at once makes this step through the screen rather than wait for a
    // state.
    for (int i = 0; i < 20; ++i) run_until([] { return true; });
    // "afr" must still have a job after those frames, or no running row would have been drawn.
    ASSERT_NE(ctx->model_downloads.job("afr", "best"), nullptr);
    // Blanks alone count as no filter, so the full list has to draw again.
    screen.filter = "   ";
    run_until([] { return true; });
    ctx->model_downloads.cancel_all();
    ASSERT_TRUE(run_until([&] { return ctx->model_downloads.active.empty() && !ctx->model_downloads.batch; }));
}

TEST_F(ModelsScreenTest, LanguagesTheSystemProvidesAreNeitherRecommendedNorDownloaded) {
    ASSERT_TRUE(run_until([&] { return loaded(); }));
    // Placed straight into the snapshot with no file behind it. A new load would drop it, so
    // nothing after this line draws the screen or runs its polling.
    screen.snapshot.installed.push_back(
        rec::InstalledModel{"eng", std::string(rec::kSystemVariant), paths.data / "system" / "eng.traineddata", 10, false});
    const std::vector<rec::CatalogEntry> offered = screen.recommended_entries({"eng", "rus"});
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0].code, "rus");
    // The filter is exactly the system's language, the case in which the plan would be most likely
    // to pick it up.
    for (const auto& request : model_state::plan_batch(screen.snapshot.catalog, screen.snapshot.installed, "eng",
                                                       screen.variant, ctx->model_downloads))
        EXPECT_NE(request.code, "eng");
    // Its row draws as installed, with nothing to press.
    host.frame([&] { EXPECT_FALSE(screen.row_state(*ctx, entry("eng")).has_value()); });
}

// A .traineddata file handed to the program (command line, second launch) lands in custom.
TEST(ModelsOpened, AModelFileFromOutsideIsImported) {
    test::TempDir dir;
    const AppPaths paths = test::app_paths(dir, test::source_resources());
    auto ctx = test::app_context(paths);
    ui::Headless ui;
    // The context moves into the application, so from here on it is reached through
    // `application.ctx()`.
    app::OvistoApp application(std::move(ctx));
    test::write_bytes(dir / "kaa_Latn.traineddata", test::traineddata_bytes("karakalpak"));
    // Only the inbox is filled; the application's own update has to notice the file, switch
    // screens and start the import.
    application.ctx().inbox.deliver({dir / "kaa_Latn.traineddata"});
    const auto until = std::chrono::steady_clock::now() + 20s;
    bool done = false;
    while (!done && std::chrono::steady_clock::now() < until) {
        ui.frame([&] { application.update(); });
        // Checked after every frame and remembered in `done`, so the message need not still be
        // showing when the loop ends.
        for (const Toast& t : application.ctx().toasts) done = done || t.text == "Import finished.";
        // Gives the background import time to run between frames instead of spinning.
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(done);
    // No navigation was requested here, so the delivered file alone brought the models screen up.
    EXPECT_EQ(application.current_route, Route::Models);
    EXPECT_TRUE(fs::exists(paths.data / "tessdata" / "custom" / "kaa_Latn.traineddata"));
}

}  // namespace
}  // namespace ovisto::desktop::screens::models
