#include "platform/file_dialog.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>
#include <string>

#include "support/temp_dir.hpp"

namespace ovisto::platform {
namespace {

namespace fs = std::filesystem;

// A stand-in chooser first on PATH, and SIGTERM blocked in the calling thread as the app's
// termination watcher leaves it; both undone at the end.
class FileDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("PATH");
        old_path_ = old ? old : "";
        ::setenv("PATH", (dir_.path().string() + ":" + old_path_).c_str(), 1);
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &term, &old_mask_);
    }
    void TearDown() override {
        pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
        ::setenv("PATH", old_path_.c_str(), 1);
    }
    // Python, not a shell script: the shell would clear the blocked signals itself.
    void chooser(const std::string& body) {
        const fs::path file = dir_ / "zenity";
        std::ofstream(file) << "#!/usr/bin/python3\nimport sys\n" << body << "\n";
        ::chmod(file.c_str(), 0755);
    }

    test::TempDir dir_;
    std::string old_path_;
    sigset_t old_mask_{};
};

// The chooser answers with its arguments and the signals it was started with blocked.
TEST_F(FileDialogTest, ArgumentsAsGivenAndNoBlockedSignals) {
    chooser(R"(blocked = [l for l in open("/proc/self/status") if l.startswith("SigBlk")][0]
print("|".join(sys.argv[1:] + [blocked.strip()]))
)");
    FileDialog dialog;
    dialog.title = "Save";
    dialog.save = true;
    dialog.suggested = "../../etc/a b.txt";  // only the bare name reaches the chooser
    dialog.filters = {{"Text", {"*.txt", "*.md"}}};
    const auto chosen = choose_file(dialog);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->string(),
              "--file-selection|--title=Save|--save|--confirm-overwrite|--filename=a b.txt|"
              "--file-filter=Text | *.txt *.md|SigBlk:\t0000000000000000");
}

TEST_F(FileDialogTest, CancelledEmptyOrMissingChooserGivesNone) {
    chooser("sys.exit(1)");
    EXPECT_FALSE(choose_file({}));
    chooser("print()");
    EXPECT_FALSE(choose_file({}));
    fs::remove(dir_ / "zenity");
    ::setenv("PATH", dir_.path().c_str(), 1);
    EXPECT_FALSE(choose_file({}));
}

TEST_F(FileDialogTest, ChooserErrorsAreFailuresNotCancels) {
    using Outcome = ChooserResult::Outcome;
    chooser("sys.exit(1)");
    EXPECT_EQ(choose_file({}).outcome, Outcome::Cancelled);
    chooser("sys.exit(255)");  // what zenity does when GTK cannot start
    const ChooserResult bad = choose_file({});
    EXPECT_EQ(bad.outcome, Outcome::Failed);
    EXPECT_NE(bad.detail.find("255"), std::string::npos) << bad.detail;
    fs::remove(dir_ / "zenity");
    ::setenv("PATH", dir_.path().c_str(), 1);
    EXPECT_EQ(choose_file({}).outcome, Outcome::Failed);
}

TEST_F(FileDialogTest, ChooserRunsUnderALocaleThatExists) {
    // A locale this system lacks (as Karakalpak often is) becomes C.UTF-8; a real one stays.
    struct Case {
        std::vector<std::string> env;
        std::string lc_all;
    } cases[] = {
        {{"LANG=kaa_UZ.UTF-8", "HOME=/h"}, "C.UTF-8"},
        {{"LC_ALL=xx_YY.UTF-8"}, "C.UTF-8"},
        {{}, "C.UTF-8"},
        {{"LC_ALL=C.UTF-8"}, "C.UTF-8"},
    };
    for (auto& c : cases) {
        std::vector<char*> env;
        for (auto& v : c.env) env.push_back(v.data());
        env.push_back(nullptr);
        const auto out = chooser_environment(env.data());
        std::string lc_all;
        for (const auto& v : out)
            if (v.starts_with("LC_ALL=")) lc_all = v.substr(7);
        EXPECT_EQ(lc_all, c.lc_all) << (c.env.empty() ? "" : c.env[0]);
        if (!c.env.empty() && c.env.back() == "HOME=/h") {
            EXPECT_NE(std::find(out.begin(), out.end(), "HOME=/h"), out.end());
        }
    }
    // And the chooser really receives it, with a non-ASCII filter name intact.
    chooser(R"(import os
print(os.environ.get("LC_ALL", "") + "|" + sys.argv[-1]))");
    ::setenv("LANG", "kaa_UZ.UTF-8", 1);
    FileDialog d;
    d.filters = {{"Tekst faylları", {"*.txt"}}};
    const ChooserResult r = choose_file(d);
    ::unsetenv("LANG");
    ASSERT_TRUE(r) << r.detail;
    EXPECT_EQ(r->string(), "C.UTF-8|--file-filter=Tekst faylları | *.txt");
}

// Several files come back one per line; a folder choice and a starting directory reach the
// chooser as its own arguments.
TEST_F(FileDialogTest, SeveralFilesFoldersAndStartingDirectory) {
    chooser(R"(open(sys.argv[0] + ".args", "w").write("|".join(sys.argv[1:]))
print("/tmp/a b.pdf\n/tmp/c|d.pdf\n"))");
    FileDialog many;
    many.multiple = true;
    many.start_dir = "/srv/docs";
    many.filters = {{"PDF", {"*.pdf"}}};
    const ChooserResult chosen = choose_file(many);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen.paths, (std::vector<fs::path>{"/tmp/a b.pdf", "/tmp/c|d.pdf"}));
    EXPECT_EQ(chosen.path, "/tmp/a b.pdf");
    auto args = [&] {
        std::ifstream f(dir_ / "zenity.args");
        return std::string(std::istreambuf_iterator<char>(f), {});
    };
    EXPECT_EQ(args(), "--file-selection|--filename=/srv/docs/|--multiple|--separator=\n|--file-filter=PDF | *.pdf");

    chooser(R"(open(sys.argv[0] + ".args", "w").write("|".join(sys.argv[1:]))
print("/srv/out"))");
    FileDialog folder;
    folder.directory = true;
    folder.multiple = true;  // a folder choice is always one folder
    folder.start_dir = "/srv/";
    const ChooserResult dir = choose_file(folder);
    ASSERT_TRUE(dir);
    EXPECT_EQ(dir.paths, (std::vector<fs::path>{"/srv/out"}));
    EXPECT_EQ(args(), "--file-selection|--directory|--filename=/srv/");

    FileDialog save;
    save.save = true;
    save.suggested = "../x/report_merge.pdf";
    save.start_dir = "/srv/docs";
    EXPECT_EQ(file_dialog_argv(save), (std::vector<std::string>{"zenity", "--file-selection", "--save",
                                                                 "--confirm-overwrite",
                                                                 "--filename=/srv/docs/report_merge.pdf"}));
}

}  // namespace
}  // namespace ovisto::platform
