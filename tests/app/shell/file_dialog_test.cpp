#include "platform/file_dialog.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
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

}  // namespace
}  // namespace ovisto::platform
