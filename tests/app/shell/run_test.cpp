#include "app/shell/run.hpp"

#include <gtest/gtest.h>

#include <fstream>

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

}  // namespace
}  // namespace ovisto::desktop
