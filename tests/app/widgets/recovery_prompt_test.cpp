#include "app/widgets/recovery_prompt.hpp"

#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <fstream>

#include "app/shell/app.hpp"
#include "core/base/applog.hpp"
#include "core/base/atomic_write.hpp"
#include "tests/app/app_fixture.hpp"

namespace ovisto::desktop::widgets {
namespace {

struct Prompt : ::testing::Test {
    test::TempDir dir;
    AppPaths paths = test::app_paths(dir, test::source_resources());
    ui::Headless ui;
    std::unique_ptr<app::OvistoApp> app;

    void SetUp() override {
        app = std::make_unique<app::OvistoApp>(test::app_context(paths, test::loopback_settings(), /*jobs=*/false));
    }
    // A copy as an earlier process would have left it (this process's own are never offered).
    recovery::RecoveryEntry entry(const std::string& name, const std::filesystem::path& original) {
        recovery::Autosave save(paths, recovery::RecoveryDoc::for_path(original, "txt"));
        EXPECT_TRUE(save.write("text of " + name));
        auto loaded = recovery::load(recovery::recovery_dir(paths) / (save.stem() + ".toml"));
        EXPECT_TRUE(loaded);
        return *loaded;
    }
    bool modal_open() const {
        ImGuiWindow* w = ImGui::FindWindowByName("###recovery_prompt");
        return w != nullptr && w->Active;
    }
};

TEST_F(Prompt, EscapePutsTheOfferOffAndKeepsTheFiles) {
    RecoveryPrompt& prompt = app->recovery_prompt;
    EXPECT_TRUE(prompt.entries.empty());  // nothing left behind: never shown
    prompt.entries = {entry("a", dir / "a.txt")};
    ui.frames(2, [&] { app->update(); });
    ui.press_key(ImGuiKey_Escape);
    ui.frames(2, [&] { app->update(); });
    EXPECT_TRUE(prompt.entries.empty());
    EXPECT_TRUE(std::filesystem::exists(recovery::recovery_dir(paths)));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(recovery::recovery_dir(paths)), {}), 2);
}

// A recovery folder that cannot be listed may hide unsaved work: the start names it in an
// error toast, as it names a config or data folder it cannot make, and logs it, once.
TEST_F(Prompt, AFolderThatCannotBeListedIsToldOnce) {
    AppCtx& ctx = app->ctx();
    ctx.crash.emplace(paths, ctx.settings, CrashContext{});
    const std::filesystem::path folder = recovery::recovery_dir(paths);
    std::filesystem::remove_all(folder);
    std::ofstream(folder) << "a file where the folder should be";
    app->recovery_prompt = RecoveryPrompt::load(paths);
    ctx.toasts.clear();
    ui.frames(3, [&] { app->update(); });
    std::size_t named = 0;
    for (const auto& toast : ctx.toasts)
        named += toast.kind == Toast::Kind::Error && toast.text.find(folder.string()) != std::string::npos;
    EXPECT_EQ(named, 1u);
    // Worded by the catalogue, in the interface language; the system's words are for the log.
    for (const auto& toast : ctx.toasts) {
        if (toast.kind != Toast::Kind::Error) continue;
        EXPECT_EQ(toast.text, ctx.i18n.tf("recovery.unreadable", {{"folder", folder.string()}}));
        EXPECT_EQ(toast.text.find("io error"), std::string::npos) << toast.text;
    }
    const std::string log = tail(paths.app_log(), 100, 1 << 16);
    EXPECT_NE(log.find("WARN unreadable folder: io error at " + folder.string() + ": "), std::string::npos)
        << log;
    EXPECT_EQ(log.find("WARN unreadable folder"), log.rfind("WARN unreadable folder")) << log;
    EXPECT_FALSE(modal_open());
}

TEST_F(Prompt, RestoreWritesACopyAndDeleteRemovesTheEntry) {
    const I18n& t = app->ctx().i18n;
    RecoveryPrompt prompt{{entry("a", dir / "a.txt"), entry("b", dir / "gone" / "b.txt")}, dir / "restored"};
    EXPECT_FALSE(prompt.apply(5, RowAction::Restore, t));
    auto restored = prompt.apply(0, RowAction::Restore, t);
    ASSERT_TRUE(restored);
    ASSERT_EQ(restored->kind, RecoveryOutcome::Kind::Restored);
    EXPECT_EQ(restored->path.parent_path(), dir.path());
    EXPECT_EQ(read_file(restored->path).value_or(""), "text of a");
    ASSERT_EQ(prompt.entries.size(), 1u);
    const auto manifest = prompt.entries[0].manifest;
    auto deleted = prompt.apply(0, RowAction::Delete, t);
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->kind, RecoveryOutcome::Kind::Discarded);
    EXPECT_TRUE(prompt.entries.empty());
    EXPECT_FALSE(std::filesystem::exists(manifest));
}

// A copy that cannot be restored or deleted: the user reads which document, the cause and what
// to do, in the interface language; the copy stays offered and the system's words go to the log.
TEST_F(Prompt, AFailedRestoreOrDeleteSaysWhatFailedAndWhatToDo) {
    std::ofstream(dir / "file") << "a file where the restore folder's parent belongs";
    for (const char* code : {"uz", "kaa", "ru", "en"}) {
        SCOPED_TRACE(code);
        const I18n t(code);
        // The document's own folder is gone and the fallback folder cannot be made.
        RecoveryPrompt prompt{{entry("report", dir / "gone" / "report.txt")}, dir / "file" / "restored"};
        const auto restored = prompt.apply(0, RowAction::Restore, t);
        ASSERT_TRUE(restored);
        ASSERT_EQ(restored->kind, RecoveryOutcome::Kind::Failed);
        EXPECT_EQ(restored->message, t.tf("recovery.restore_failed",
                                          {{"name", "report.txt"}, {"problem", t.t("files.problem_not_folder")}}));
        EXPECT_EQ(restored->message.find("io error"), std::string::npos) << restored->message;
        EXPECT_NE(restored->detail.find("io error at " + (dir / "file" / "restored").string()), std::string::npos)
            << restored->detail;
        ASSERT_EQ(prompt.entries.size(), 1u);
        EXPECT_TRUE(std::filesystem::exists(prompt.entries[0].data));

        // A folder in the manifest's place cannot be deleted as a file.
        const std::filesystem::path manifest = prompt.entries[0].manifest;
        std::filesystem::remove(manifest);
        std::filesystem::create_directories(manifest / "inside");
        const auto deleted = prompt.apply(0, RowAction::Delete, t);
        ASSERT_TRUE(deleted);
        ASSERT_EQ(deleted->kind, RecoveryOutcome::Kind::Failed);
        const std::string head = t.tf("recovery.delete_failed", {{"name", "report.txt"}, {"problem", ""}});
        EXPECT_EQ(deleted->message.substr(0, head.size()), head) << deleted->message;
        EXPECT_GT(deleted->message.size(), head.size());
        EXPECT_EQ(deleted->message.find("io error"), std::string::npos) << deleted->message;
        EXPECT_EQ(prompt.entries.size(), 1u);
        std::filesystem::remove_all(manifest);
        std::filesystem::remove(prompt.entries[0].data);
    }
}

TEST(RecoveryTime, LocalTimeText) {
    EXPECT_EQ(local_time_text(std::uint64_t(1) << 62), "");  // no calendar date: no text, no crash
    EXPECT_EQ(local_time_text(0).size(), std::string("01.01.1970 00:00").size());
}

}  // namespace
}  // namespace ovisto::desktop::widgets
