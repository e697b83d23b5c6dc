/*
 * Drives the application context without background jobs and checks what each call leaves behind:
 * the pending navigation request, toasts, dialog flags, interface state and files on disk. Errors
 * are built by the fixture or converted from core errors, then passed to report(), which ends in
 * either a toast or a dialog flag. The fixture can build the context again over the same paths,
 * which stands for the next start of the program; state must be saved with persist_ui() before
 * that. Toasts pile up in the context, so tests that count them clear the list between steps.
 */
#include "app/context/context.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/base/atomic_write.hpp"
#include "tests/app/app_fixture.hpp"

namespace ovisto::desktop {
namespace {

// A context without a job runner: nothing here starts a job.
struct Context : test::AppTest {
    void SetUp() override { make(); }
    // Also called in the middle of a test to replace the context, so that the new one loads what
    // the old one saved.
    void make() { make_context(test::loopback_settings(), /*jobs=*/false); }
    // The key stays unset, so error_text() has just the kind and the text to work with unless a
    // test fills the key in.
    JobError error(JobError::Kind kind, std::string text = {}, bool day = false) {
        JobError e;
        e.kind = kind;
        e.text = std::move(text);
        e.day = day;
        return e;
    }
};

TEST_F(Context, NavigationKeepsOnlyTheNewestRequest) {
    ctx->navigate(Route::Settings, {});
    // There is a single slot and no queue: this request overwrites the one for Settings.
    ctx->navigate(Route::Ocr, {"/a.pdf"});
    ASSERT_TRUE(ctx->pending);
    EXPECT_EQ(ctx->pending->route, Route::Ocr);
    EXPECT_EQ(ctx->pending->files, std::vector<std::filesystem::path>{"/a.pdf"});
    // A file nothing opens: one info toast, the request stays as it was.
    ctx->open_document("/words.dic");
    EXPECT_EQ(ctx->pending->route, Route::Ocr);
    ASSERT_EQ(ctx->toasts.size(), 1u);
    EXPECT_EQ(ctx->toasts[0].kind, Toast::Kind::Info);
    EXPECT_EQ(ctx->toasts[0].text, ctx->i18n.t("drop.unsupported"));
}

TEST_F(Context, ReportsByKind) {
    using K = JobError::Kind;
    const std::string cancelled(ctx->i18n.t("job.cancelled"));
    struct Case {
        JobError error;
        std::optional<Toast::Kind> toast;  // none: a dialog state instead
        std::string text;
    };
    // Rows with a toast kind expect exactly one toast with that text, and rows without one expect
    // none. A failure with an empty text still shows the general sentence and its joining space.
    // Tesseract is reported by a toast, while LibreOffice and DjVuLibre set a dialog state.
    const Case cases[] = {
        {error(K::Cancelled), Toast::Kind::Info, cancelled},
        {error(K::Failed, ""), Toast::Kind::Error, std::string(ctx->i18n.t("job.failed")) + " "},
        {error(K::Rejected, "server says no"), Toast::Kind::Error, "server says no"},
        {error(K::NeedsInternet, "xyz_Latn"), Toast::Kind::Error,
         ctx->i18n.tf("hybrid.needs_internet", {{"language", "xyz_Latn"}})},
        {error(K::ToolMissing, "Tesseract"), Toast::Kind::Error,
         ctx->i18n.tf("tool.missing", {{"tool", "Tesseract"}})},
        {error(K::ToolMissing, "LibreOffice"), std::nullopt, ""},
        {error(K::ToolMissing, "DjVuLibre"), std::nullopt, ""},
        {error(K::FairUse, "", true), std::nullopt, ""},
    };
    for (const Case& c : cases) {
        // Without this the toast of the row before would break the count of one.
        ctx->toasts.clear();
        ctx->report(c.error);
        if (c.toast) {
            ASSERT_EQ(ctx->toasts.size(), 1u) << c.text;
            EXPECT_EQ(ctx->toasts[0].kind, *c.toast) << c.text;
            EXPECT_EQ(ctx->toasts[0].text, c.text);
        } else {
            EXPECT_TRUE(ctx->toasts.empty());
        }
    }
    // Both dialog tools write this field and the later row wins, so 1 belongs to DjVuLibre.
    EXPECT_EQ(ctx->missing_tool, 1);
    // Holds the day flag of the last row, which was passed as true.
    EXPECT_EQ(ctx->fair_notice, true);
}

// The PDF and DjVu failures the core words for the user show in the interface language,
// as toasts and wherever a screen shows a job's error; the core's English stays out.
TEST_F(Context, FailuresTheCoreWordsShowInTheInterfaceLanguage) {
    // Each error has an English text and a catalogue key; the loops below demand that the key
    // decides what is shown.
    const CoreError errors[] = {
        CoreError::pdf("damaged PDF: no page could be read").keyed("job.pdf_damaged"),
        CoreError::pdf("page too complex to render").keyed("job.pdf_too_complex"),
        CoreError::convert("damaged DjVu: no page could be read").keyed("job.djvu_no_page"),
        CoreError::convert("damaged DjVu: the document could not be read").keyed("job.djvu_unreadable"),
        CoreError::ocr("no page to write: no page could be read").keyed("job.no_page_to_write"),
        CoreError::service("[json.exception.parse_error.101] parse error at line 1").keyed("assist.reply_unreadable"),
        CoreError::service("the writing stream stalled: timed out").keyed("assist.stalled"),
    };
    for (i18n::Locale locale : i18n::kLocales) {
        ctx->i18n.locale = locale;
        for (const CoreError& core : errors) {
            SCOPED_TRACE(std::string(i18n::locale_code(locale)) + " " + core.key);
            // Looks in this locale's own catalogue and not through t(), so that a fallback could
            // not hide a missing translation. The count comes first because at() throws for an
            // unknown key.
            const std::string* own = ctx->i18n.catalog(locale).count(core.key) ? &ctx->i18n.catalog(locale).at(core.key)
                                                                                 : nullptr;
            // Must be fatal, since the pointer is dereferenced below.
            ASSERT_NE(own, nullptr) << "missing from this catalogue";
            const JobError job = JobError::from(core);
            EXPECT_EQ(ctx->error_text(job), *own);
            ctx->toasts.clear();
            ctx->report(job);
            ASSERT_EQ(ctx->toasts.size(), 1u);
            EXPECT_EQ(ctx->toasts[0].text, *own);
            EXPECT_EQ(ctx->toasts[0].text.find(core.text), std::string::npos);
        }
    }
    // A key no catalogue has: the general sentence with the core's words, never the key.
    ctx->i18n.locale = i18n::Locale::En;
    JobError unknown = error(JobError::Kind::Failed, "pdf error: odd");
    unknown.key = "job.no_such_text";
    EXPECT_EQ(ctx->error_text(unknown), std::string(ctx->i18n.t("job.failed")) + " pdf error: odd");
}

TEST_F(Context, SessionsCountedOnceAndStoppingAtTheTop) {
    // The context made in SetUp has counted the first session.
    EXPECT_EQ(ctx->ui.usage.sessions, 1u);
    // This is the largest 32-bit unsigned value; counting one more session would wrap it to 0.
    ctx->ui.usage.sessions = 4294967295u;
    ASSERT_TRUE(ctx->persist_ui());
    // The new context loads the saved count and tries to add its own session, which must leave the
    // count at the top.
    make();
    EXPECT_EQ(ctx->ui.usage.sessions, 4294967295u);
}

TEST_F(Context, AFailedSettingsSaveSaysSoAndNotSaved) {
    // The settings file's place is taken by a directory: the save must fail.
    std::filesystem::create_directories(paths.settings_file() / "blocker");
    ctx->save_settings();
    ASSERT_EQ(ctx->toasts.size(), 1u);
    EXPECT_EQ(ctx->toasts[0].kind, Toast::Kind::Error);
    EXPECT_TRUE(ctx->toasts[0].text.starts_with(std::string(ctx->i18n.t("common.error")) + ": "));
    // With the obstacle gone the same call must succeed, and must then give one success toast and
    // no error.
    std::filesystem::remove_all(paths.settings_file());
    ctx->toasts.clear();
    ctx->save_settings();
    ASSERT_EQ(ctx->toasts.size(), 1u);
    EXPECT_EQ(ctx->toasts[0].text, ctx->i18n.t("settings.saved"));
}

TEST_F(Context, OnlyWebAddressesAreOpened) {
    // Covers other schemes, a text that a command could read as an option, an address without a
    // host and an empty one. Each is refused with one message to the user.
    for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "-n", "http://", ""}) {
        ctx->toasts.clear();
        EXPECT_FALSE(ctx->open_url(bad)) << bad;
        EXPECT_EQ(ctx->toasts.size(), 1u) << bad;
    }
}

TEST_F(Context, DismissedUpdatesAreRecordedInTheLedger) {
    updates::UpdateReport report;
    report.app = release::AppRelease{"9.0.0", "https://example.org/get", std::nullopt};
    ctx->updates.prompt = report;
    // Dismissing does two things: it clears the prompt and writes the version to the ledger, which
    // is read back from disk below.
    ctx->dismiss_updates();
    EXPECT_FALSE(ctx->updates.prompt);
    const auto ledger = updates::UpdateLedger::load(paths.update_ledger());
    EXPECT_EQ(ledger.dismissed_app, "9.0.0");
    // The kit is a snapshot: later changes do not reach it.
    Kit kit = ctx->kit();
    ctx->settings.translate.chunk_chars += 1;
    EXPECT_NE(kit.settings.translate.chunk_chars, ctx->settings.translate.chunk_chars);
}

// The program's own working copies (an office file's PDF in the cache) are never recent
// files, neither when opened nor when an earlier run listed them.
TEST_F(Context, WorkingCopiesInTheCacheAreNoRecentFiles) {
    const std::filesystem::path copy = paths.cache / "preview" / "b722c00805b131c3.pdf";
    const std::filesystem::path mine = dir / "documents" / "report.ods";
    // The path is joined as plain text, giving a sibling of the cache folder whose name begins the
    // same way. A comparison of characters would take it for a cached file; one by path components
    // does not.
    const std::filesystem::path beside = paths.cache.string() + "-other/report.pdf";  // a prefix, not a folder
    ctx->remember_file(mine);
    ctx->remember_file(copy);
    ctx->remember_file(beside);
    // Newest first, with the cached copy left out.
    EXPECT_EQ(ctx->ui.recent, (std::vector<std::filesystem::path>{beside, mine}));
    // The path is resolved before it is compared: x/../y.pdf is y.pdf directly in the cache,
    // although x does not exist.
    EXPECT_TRUE(ctx->is_working_copy(paths.cache / "x" / ".." / "y.pdf"));
    EXPECT_FALSE(ctx->is_working_copy(beside));

    // Put in directly because remember_file() would refuse it. This stands for a list saved by an
    // earlier run, so the filter has to work on loading too.
    ctx->ui.recent.insert(ctx->ui.recent.begin(), copy);
    ASSERT_TRUE(ctx->persist_ui());
    make();
    EXPECT_EQ(ctx->ui.recent, (std::vector<std::filesystem::path>{beside, mine}));
}

}  // namespace
}  // namespace ovisto::desktop
