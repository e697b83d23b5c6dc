#include "app/shell/run.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "core/base/paths.hpp"
#include "support/temp_dir.hpp"

namespace ovisto::desktop {
namespace {

TEST(Startup, LaunchFilesKeepExistingPathsInCanonicalFormAndOrder) {
    test::TempDir dir;
    std::ofstream(dir / "b.pdf") << "x";
    std::ofstream(dir / "a.txt") << "x";
    std::filesystem::create_directories(dir / "sub");
    const std::string b = (dir / "sub" / ".." / "b.pdf").string();
    const std::string missing = (dir / "missing.pdf").string();
    const std::string a = (dir / "a.txt").string();
    std::vector<std::string> args = {"ovisto_desktop", b, missing, "--flag", "", a};
    std::vector<char*> argv;
    for (auto& s : args) argv.push_back(s.data());
    const auto files = launch_files(int(argv.size()), argv.data());
    const auto root = std::filesystem::canonical(dir.path());
    EXPECT_EQ(files, (std::vector<std::filesystem::path>{root / "b.pdf", root / "a.txt"}));
    EXPECT_TRUE(launch_files(1, argv.data()).empty());
}

TEST(Startup, FirstRunLanguageFollowsOnlyKarakalpakAndRussian) {
    EXPECT_EQ(first_run_language(std::string("kaa")), "kaa");
    EXPECT_EQ(first_run_language(std::string("ru")), "ru");
    EXPECT_EQ(first_run_language(std::string("en")), "uz");
    EXPECT_EQ(first_run_language(std::string("uz")), "uz");
    EXPECT_EQ(first_run_language(std::string("")), "uz");
    EXPECT_EQ(first_run_language(std::nullopt), "uz");
}

// The start's one notice about the settings file, in the interface's language: the file set
// aside, or the values set back by name; a value only raised to its floor is not the user's loss.
TEST(Startup, TheSettingsNoticeNamesWhatWasSetBack) {
    for (const char* code : {"uz", "kaa", "ru", "en"}) {
        SCOPED_TRACE(code);
        const I18n i18n(code);
        config::LoadReport report{config::Settings::defaults(), {}, std::nullopt, false, std::nullopt};
        EXPECT_FALSE(settings_notice(i18n, report));
        report.resets = {{"ai.base_url", "refused", false}, {"analytics.heartbeat_minutes", "low", true},
                         {"translate.base_url", "refused", false}};
        EXPECT_EQ(settings_notice(i18n, report), i18n.tf("settings.values_reset", {{"keys", "ai.base_url, translate.base_url"}}));
        report.resets.erase(report.resets.begin());
        report.resets.pop_back();
        EXPECT_FALSE(settings_notice(i18n, report));
        report.set_aside = "/home/u/.config/ovisto/settings.toml.invalid";
        const auto aside = settings_notice(i18n, report);
        ASSERT_TRUE(aside);
        EXPECT_EQ(*aside, i18n.tf("settings.file_set_aside", {{"name", "settings.toml.invalid"}}));
        EXPECT_NE(aside->find("settings.toml.invalid"), std::string::npos);
    }
}

// A settings file that cannot be read or is no ordinary file: one notice, in the interface
// language, naming the file, the cause and what to do, with the defaults used and the file
// kept; the system's words of the failure stay for the log.
TEST(Startup, ASettingsFileThatCannotBeReadIsToldInTheInterfaceLanguage) {
    test::TempDir dir;
    std::filesystem::create_directories(dir / "folder" / "settings.toml");
    ASSERT_EQ(::mkfifo((dir / "settings.toml").c_str(), 0600), 0);
    const config::LoadReport folder = config::Settings::load_keeping_from(dir / "folder" / "settings.toml");
    ASSERT_TRUE(folder.error);
    const config::LoadReport fifo = config::Settings::load_keeping_from(dir / "settings.toml");
    ASSERT_TRUE(fifo.special_file);
    config::LoadReport damaged{config::Settings::defaults(), {}, std::nullopt, false,
                               CoreError::config("expected a value at line 3")};
    struct Case {
        const config::LoadReport* report;
        const char* key;
        const char* problem;  // none: no cause to name
    };
    const Case cases[] = {{&folder, "settings.file_unreadable", "files.problem_folder"},
                          {&damaged, "settings.file_unreadable", "files.problem_damaged"},
                          {&fifo, "settings.file_not_regular", nullptr}};
    for (const char* code : {"uz", "kaa", "ru", "en"}) {
        const I18n i18n(code);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(code) + " " + c.key);
            const std::optional<std::string> notice = settings_notice(i18n, *c.report);
            ASSERT_TRUE(notice);
            std::vector<i18n::Arg> args{{"name", "settings.toml"}};
            if (c.problem) args.push_back({"problem", i18n.t(c.problem)});
            EXPECT_EQ(*notice, i18n.tf(c.key, args));
            for (const char* system_words : {"io error", "configuration error", "Is a directory", "line 3"})
                EXPECT_EQ(notice->find(system_words), std::string::npos) << *notice;
        }
    }
    // The defaults stand in for the run, and nothing of the user's is moved or written over.
    EXPECT_EQ(folder.settings, config::Settings::defaults());
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder" / "settings.toml"));
    EXPECT_FALSE(folder.set_aside);
}

// A folder of the program's own that cannot be made is named with its cause and what to do.
TEST(Startup, AFolderThatCannotBeMadeIsNamedWithItsCause) {
    test::TempDir dir;
    std::ofstream(dir / "config") << "a file where the folder belongs";
    const AppPaths paths = AppPaths::rooted(dir / "data", dir / "config" / "ovisto", dir / "cache");
    const Status ensured = AppPaths::ensure(paths);
    ASSERT_FALSE(ensured);
    for (const char* code : {"uz", "kaa", "ru", "en"}) {
        SCOPED_TRACE(code);
        const I18n i18n(code);
        const std::string notice = folder_notice(i18n, ensured.error());
        EXPECT_EQ(notice, i18n.tf("files.folder_unusable", {{"folder", (dir / "config" / "ovisto").string()},
                                                            {"problem", std::string(i18n.t("files.problem_not_folder"))}}));
        EXPECT_EQ(notice.find("io error"), std::string::npos) << notice;
    }
}

}  // namespace
}  // namespace ovisto::desktop
