// The context's offline actions over a real job runner, a model server on loopback and a
// model set made by the test.
#include <gtest/gtest.h>

#include <thread>

#include "app/context/context.hpp"
#include "app/state/files.hpp"
#include "app/screens/screen_jobs.hpp"
#include "app/state/ui_state.hpp"
#include "core/base/disk.hpp"
#include "core/offline/offline_kit.hpp"
#include "core/base/utf8.hpp"
#include "tests/app/app_fixture.hpp"
#include "tests/core/offline/model_store_fixture.hpp"
#include "tests/core/offline/offline_fake_model.hpp"

namespace ovisto::desktop {
namespace {

using namespace std::chrono_literals;
using offline_models::ModelAction;

struct OfflineContext : test::AppTest {
    test::LoopbackServer models;
    test::ModelSet set = test::make_set(
        "c1", {{"eng_Latn", "eng_Latn.bin"}, {"uzn_Latn", "uzn_Latn.bin"}, {"rus_Cyrl", "rus_Cyrl.bin"}});
    std::shared_ptr<test::FakeModelLog> log = std::make_shared<test::FakeModelLog>();

    void SetUp() override {
        // The set lists three packs, while the defaults below name two languages. The tests use
        // that gap to have one pack, rus_Cyrl, which is listed but not installed.
        test::serve(models, "/m", set);
        config::Settings settings = test::loopback_settings();
        settings.offline.models_url = models.url("/m");
        settings.offline.default_languages = {"en", "uz"};
        // A short pause between download attempts keeps a retry well within the 10 s limit of
        // poll_until.
        settings.offline.download_backoff_ms = 1;
        // The context starts without a job runner so that the fake loader is in place before any
        // job can run; give_jobs adds the runner last. The macro is needed because a fatal
        // assertion inside a helper leaves just the helper, and SetUp would go on with a half-made
        // context.
        ASSERT_NO_FATAL_FAILURE(make_context(std::move(settings), /*jobs=*/false));
        ctx->cells.loader = test::fake_loader(log, {"eng_Latn"});
        ASSERT_NO_FATAL_FAILURE(test::give_jobs(*ctx));
    }
    // Polls until `done` holds (or 10 s pass).
    template <class F>
    bool poll_until(F done) {
        // The steady clock keeps the limit right even if the system time is changed during the
        // run.
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < until) {
            // Results of background work reach the context through this call on the test's own
            // thread, so the condition is tested after it and not before.
            ctx->poll_background();
            if (done()) return true;
            std::this_thread::sleep_for(5ms);
        }
        // Running out of time is reported as a value, not a failure, so callers wrap the call in
        // ASSERT_TRUE.
        return false;
    }
    // Returns copies. Callers take back() of the result, which needs at least one toast to be
    // present.
    std::vector<std::string> toast_texts() const {
        std::vector<std::string> out;
        for (const auto& t : ctx->toasts) out.push_back(t.text);
        return out;
    }
};

TEST_F(OfflineContext, SwitchingOnWithoutAModelInstallsItThenTurnsItOn) {
    // With nothing installed the request is just noted: the dialog opens and enable_on_install
    // carries the wish until the download job has succeeded.
    ctx->request_offline(true);
    EXPECT_TRUE(ctx->offline.prompt);
    EXPECT_TRUE(ctx->offline.enable_on_install);
    EXPECT_FALSE(ctx->settings.offline.enabled);  // not before the installation succeeds
    // The size to download can be worked out only once the server's listing has arrived.
    ASSERT_TRUE(poll_until([&] { return ctx->offline.remote.has_value(); }));
    ASSERT_TRUE(ctx->offline.download_size(ctx->model_jobs()));

    // No language is named, so the default ones are installed: en and uz give eng_Latn and
    // uzn_Latn, and rus_Cyrl stays on the server.
    ctx->apply_model_action({ModelAction::Kind::Download, {}});
    ASSERT_TRUE(ctx->offline.job_running());
    // Waits for both conditions, since the lines below read the status through a pointer-like
    // access that needs a value.
    ASSERT_TRUE(poll_until([&] { return !ctx->offline.job && ctx->offline.status; }));
    EXPECT_EQ(ctx->offline.status->installed_codes(), (std::vector<std::string>{"eng_Latn", "uzn_Latn"}));
    EXPECT_TRUE(ctx->settings.offline.enabled);
    EXPECT_FALSE(ctx->offline.prompt);
    EXPECT_FALSE(ctx->offline.enable_on_install);
    EXPECT_EQ(toast_texts().back(), ctx->i18n.t("offline_model.ready"));
    // Saved, and the languages are remembered for the next run.
    auto saved = config::Settings::load(paths);
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->offline.enabled);
    // The remembered languages are those the server lists, so ru is among them although its pack
    // was not installed.
    EXPECT_EQ(ctx->ui.model_languages, (std::vector<std::string>{"en", "uz", "ru"}));

    // Marks: every listed pack counts as offline, the missing one can be downloaded.
    const widgets::OfflineMarks marks = ctx->offline_marks();
    EXPECT_TRUE(marks.offline.covers("rus_Cyrl"));
    ASSERT_EQ(marks.packs.size(), 1u);
    EXPECT_EQ(marks.packs[0].first, "rus_Cyrl");

    // Switching off is immediate and drops the cached engine.
    auto t = ctx->kit().translator_with_source(JobContext::silent());
    ASSERT_TRUE(t) << t.error().display();
    // The tag shows that the cache holds an engine; without this check the later "no tag" could
    // pass on a cache that was never filled.
    EXPECT_TRUE(ctx->cells.engine_cache->tag());
    ctx->request_offline(false);
    EXPECT_FALSE(ctx->settings.offline.enabled);
    EXPECT_FALSE(ctx->cells.engine_cache->tag());
    EXPECT_TRUE(ctx->offline_marks().offline.bases().empty());
}

TEST_F(OfflineContext, AddAndRemoveALanguage) {
    // Installs the default packs directly and in this thread, so the test starts from two packs
    // with no dialog or download job involved.
    ASSERT_TRUE(ctx->kit().sync_offline_model(JobContext::silent()));
    ctx->prepare_offline();
    ASSERT_TRUE(ctx->offline.status);
    // Lets the check started by prepare_offline end first, so that it cannot overlap with the job
    // that adds the language.
    ASSERT_TRUE(poll_until([&] { return !ctx->offline.check_running(); }));

    // A picker's "download" on a pack goes through the combo action.
    screen_jobs::apply_combo_action(*ctx, {widgets::ComboAction::Kind::AddLanguage, "rus_Cyrl"});
    ASSERT_TRUE(poll_until([&] { return !ctx->offline.job; }));
    // Two default packs and the added one make three.
    EXPECT_EQ(ctx->offline.status->installed_codes().size(), 3u);
    EXPECT_EQ(toast_texts().back(), ctx->i18n.t("offline_model.language_added"));
    EXPECT_TRUE(ctx->offline_marks().packs.empty());

    ctx->apply_model_action({ModelAction::Kind::RemoveLanguage, "rus_Cyrl"});
    // No polling comes before this check: removal has to be complete when the call returns, unlike
    // the download.
    EXPECT_FALSE(std::filesystem::exists(paths.offline() / "rus_Cyrl.bin"));
    EXPECT_EQ(ctx->offline.status->installed_codes().size(), 2u);  // re-read at once
    EXPECT_EQ(toast_texts().back(), "Russian removed, " + files::human_size(ctx->i18n, 1500) + " freed");

    // A pack that is not there frees nothing.
    ctx->apply_model_action({ModelAction::Kind::RemoveLanguage, "rus_Cyrl"});
    EXPECT_EQ(toast_texts().back(), "Russian removed, " + files::human_size(ctx->i18n, 0) + " freed");
}

TEST_F(OfflineContext, AMissingModelRaisesTheDialogOnceThenToasts) {
    ctx->settings.offline.enabled = true;
    // The error comes from the kit itself, so the test also covers its conversion to a JobError
    // that report() recognises as a missing model.
    auto t = ctx->kit().translator_with_source(JobContext::silent());
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().display(), "the offline model is not installed");
    const JobError missing = JobError::from(t.error());
    ctx->report(missing);
    EXPECT_TRUE(ctx->offline.prompt);
    EXPECT_TRUE(ctx->toasts.empty());
    ctx->close_model_prompt();
    EXPECT_FALSE(ctx->offline.prompt);
    // The same error again: the dialog has been shown once and closed, so this time a toast must
    // carry the message.
    ctx->report(missing);
    EXPECT_FALSE(ctx->offline.prompt);
    ASSERT_EQ(ctx->toasts.size(), 1u);
    EXPECT_EQ(ctx->toasts[0].text, ctx->i18n.t("offline_model.missing"));
}

TEST_F(OfflineContext, StartUpWithOfflineOnAndNoModelPromptsAndChecks) {
    ctx->settings.offline.enabled = true;
    ctx->prepare_offline();
    EXPECT_TRUE(ctx->offline.prompt);
    EXPECT_TRUE(ctx->offline.prompted);
    // A check counts as started whether it is still running or its job is merely still held.
    EXPECT_TRUE(ctx->offline.check_running() || ctx->offline.check_job);
    // Closing the dialog drops the wish to switch on later.
    ctx->offline.enable_on_install = true;
    ctx->close_model_prompt();
    EXPECT_FALSE(ctx->offline.enable_on_install);
}

TEST_F(OfflineContext, LanguageListsFallBackToRememberedThenDefaults) {
    // Nothing is remembered and no listing has arrived, so the configured defaults are the answer.
    EXPECT_EQ(ctx->model_languages(), (std::vector<std::string>{"en", "uz"}));
    ctx->ui.model_languages = {"kaa"};
    EXPECT_EQ(ctx->model_languages(), (std::vector<std::string>{"kaa"}));
    // The fresh list comes from the server alone; a remembered language does not fill it.
    EXPECT_TRUE(ctx->fresh_model_languages().empty());
    ctx->offline.check(ctx->model_jobs());
    ASSERT_TRUE(poll_until([&] { return ctx->offline.remote.has_value(); }));
    // Once the listing is there it replaces the remembered "kaa" and is not merged with it.
    EXPECT_EQ(ctx->model_languages(), (std::vector<std::string>{"en", "uz", "ru"}));
}

TEST(ScreenJobs, ComboActionsAndDocumentText) {
    test::TempDir dir;
    const AppPaths paths = test::app_paths(dir);
    AppCtx ctx(paths, test::loopback_settings());
    // Choosing a language again moves it to the front without a duplicate: [eng], then [rus, eng],
    // then [eng, rus].
    for (const char* code : {"eng_Latn", "rus_Cyrl", "eng_Latn"})
        screen_jobs::apply_combo_action(ctx, {widgets::ComboAction::Kind::Select, code});
    EXPECT_EQ(ctx.ui.recent_languages, (std::vector<std::string>{"eng_Latn", "rus_Cyrl"}));
    // Reading the state back from disk shows that a selection is saved at once.
    EXPECT_EQ(UiState::load(paths.config).state.recent_languages, ctx.ui.recent_languages);
    screen_jobs::apply_combo_action(ctx, {widgets::ComboAction::Kind::ManageLanguages, {}});
    ASSERT_TRUE(ctx.pending);
    EXPECT_EQ(ctx.pending->route, Route::Languages);

    // The byte 0xFF never occurs in UTF-8, so the text must be repaired while the words around it
    // stay. The space after \xff is needed: without it the "d" of "dunyo" would be read as another
    // hex digit.
    test::write_bytes(dir / "a.txt", "salom\n\xff dunyo");
    auto text = screen_jobs::document_text(dir / "a.txt");
    ASSERT_TRUE(text);
    EXPECT_TRUE(is_valid_utf8(*text));
    EXPECT_NE(text->find("dunyo"), std::string::npos);
    test::write_bytes(dir / "b.pdf", "%PDF-1.4");
    EXPECT_FALSE(screen_jobs::document_text(dir / "b.pdf"));
    EXPECT_FALSE(screen_jobs::document_text(dir / "missing.txt"));
    // Neither directory exists yet, and the query must still give an answer.
    EXPECT_TRUE(disk::free_space(dir / "not" / "yet"));
}

}  // namespace
}  // namespace ovisto::desktop
