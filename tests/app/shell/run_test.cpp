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

}  // namespace
}  // namespace ovisto::desktop
