/*
 * Runs the wipe of local data on a real folder tree and checks both what goes and what has to
 * stay. The fixture lays out data, config and cache folders, an "outside" tree that links will
 * point to, and a store with two secrets, and it points HOME into the same temporary folder.
 * wipe_files() deletes the translation history and the contents of the cache, and
 * wipe_local_data() also prunes the caller's list of recent files. Both return a Wipe, which lists
 * the removed paths and pairs each failure with a text. local_targets() and refused_cache_root()
 * are checked directly, since they decide what may be touched at all.
 */
#include "app/centres/local_wipe.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>

#include "core/net/session.hpp"
#include "support/temp_dir.hpp"

namespace ovisto::desktop::account_deletion {
namespace {

namespace fs = std::filesystem;

// Creates missing parent folders first, because ofstream does not. An existing file is
// overwritten.
void write(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// `sha256sum` of every file under `root`, sorted: what must not change.
std::string listing(const fs::path& root) {
    // Names are passed on separated by null bytes, so spaces and line breaks in them do no harm.
    // Sorting makes two listings comparable as plain strings, and changing into the folder first
    // keeps the names relative to it.
    const std::string cmd = "cd '" + root.string() + "' && find . -type f -print0 | sort -z | xargs -0 sha256sum";
    std::string out;
    if (FILE* f = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        ::pclose(f);
    }
    return out;
}

// HOME pointed at a folder of the test for its lifetime.
class HomeAt {
public:
    explicit HomeAt(const fs::path& home) {
        // Copied into a string, because setenv may invalidate the pointer that getenv returned.
        if (const char* h = std::getenv("HOME")) old_ = h;
        ::setenv("HOME", home.c_str(), 1);
    }
    ~HomeAt() {
        if (old_)
            ::setenv("HOME", old_->c_str(), 1);
        else
            ::unsetenv("HOME");
    }

private:
    // Empty means HOME was not set at all, which is restored with unsetenv and differs from an
    // empty value.
    std::optional<std::string> old_;
};

class WipeTest : public ::testing::Test {
protected:
    void SetUp() override {
        paths = AppPaths::rooted(dir / "data", dir / "config", dir / "cache");
        ASSERT_TRUE(AppPaths::ensure(paths));
        write(dir / "outside/tree/keep/a.txt", "outside a");
        write(dir / "outside/tree/b.txt", "outside b");
        write(dir / "outside/file.txt", "outside file");
        write(paths.data / "translate_history.toml", "[[entries]]\n");
        write(paths.data / "offline/model.gguf", "model");
        write(paths.config / "settings.toml", "ui_language = \"en\"\n");
        ASSERT_TRUE(store.set("account", R"({"token":"t"})"));
        ASSERT_TRUE(store.set("anthropic", "sk-test"));
    }

    // `dir` has to come before `home`, whose initializer uses it. In the reverse order of
    // destruction HOME is restored before the temporary folder goes.
    test::TempDir dir;
    HomeAt home{dir / "home"};
    AppPaths paths;
    MemoryStore store;
};

TEST_F(WipeTest, LinksAreRemovedNeverFollowed) {
    const std::string before = listing(dir / "outside");
    fs::create_directory_symlink(dir / "outside/tree", paths.cache / "b_link_dir");
    fs::create_symlink(dir / "outside/file.txt", paths.cache / "c_link_file");
    write(paths.cache / "papers/report.docx", "paper");
    fs::create_directories(paths.cache / "papers/deep");
    // A link further down matters as much as one at the top: a recursive delete of "papers" would
    // meet it and could walk into the outside tree.
    fs::create_directory_symlink(dir / "outside/tree", paths.cache / "papers/deep/link_in_sub");
    write(paths.cache / "a.txt", "cache");

    std::vector<fs::path> recent = {paths.cache / "papers/report.docx", dir / "cache-old/kept.docx",
                                    dir / "elsewhere/kept.docx"};
    const Wipe wipe = wipe_local_data(paths, store, recent);

    // The streamed part is evaluated only when the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(wipe.failed.empty()) << wipe.failed.front().first << ": " << wipe.failed.front().second;
    // The history file comes first, then the direct entries of the cache by name: a.txt leads
    // although it was written last. A folder is one entry whatever it holds, and the removed
    // secret is not listed.
    const std::vector<fs::path> want = {paths.data / "translate_history.toml", paths.cache / "a.txt",
                                        paths.cache / "b_link_dir", paths.cache / "c_link_file",
                                        paths.cache / "papers"};
    EXPECT_EQ(wipe.removed, want);
    EXPECT_TRUE(fs::is_empty(paths.cache));
    EXPECT_EQ(listing(dir / "outside"), before);
    EXPECT_TRUE(fs::exists(dir / "outside/file.txt"));
    EXPECT_TRUE(fs::exists(dir / "outside/tree/keep/a.txt"));
    // What stays: settings, models, the other secrets.
    EXPECT_TRUE(fs::exists(paths.config / "settings.toml"));
    EXPECT_TRUE(fs::exists(paths.data / "offline/model.gguf"));
    EXPECT_EQ(store.get("anthropic").value(), std::optional<std::string>("sk-test"));
    EXPECT_EQ(store.get("account").value(), std::nullopt);
    // Recent files inside the cache go; a sibling whose name merely begins like it stays.
    EXPECT_EQ(recent, (std::vector<fs::path>{dir / "cache-old/kept.docx", dir / "elsewhere/kept.docx"}));
}

TEST_F(WipeTest, NothingThereIsNoFailure) {
    fs::remove(paths.data / "translate_history.toml");
    const Wipe empty = wipe_files(paths, store);
    EXPECT_TRUE(empty.removed.empty());
    EXPECT_TRUE(empty.failed.empty());
    fs::remove_all(paths.cache);
    // The history file is named although it was deleted above: these are the paths to try, not the
    // files found. A missing cache folder adds nothing.
    EXPECT_EQ(local_targets(paths), (std::vector<fs::path>{paths.data / "translate_history.toml"}));
}

TEST_F(WipeTest, RefusedCacheRoots) {
    fs::create_directories(dir / "home/.cache");
    write(dir / "home/precious.txt", "mine");
    const fs::path linked = dir / "linked_cache";
    // Spelled differently from the home directory but leading to it, so comparing path text alone
    // would let it through.
    fs::create_directory_symlink(dir / "home", linked);
    struct Case {
        fs::path cache;
        bool refused;
    };
    const Case cases[] = {
        {"/", true},
        {dir / "home", true},
        {dir.path(), true},  // an ancestor of the home directory
        {linked, true},      // resolves to the home directory
        {dir / "home/.cache", true},
        {paths.data.parent_path(), true},  // holds the data directory
        {paths.cache, false},
    };
    for (const Case& c : cases) {
        AppPaths p = paths;
        p.cache = c.cache;
        EXPECT_EQ(refused_cache_root(p).has_value(), c.refused) << c.cache;
    }

    AppPaths p = paths;
    p.cache = linked;
    const Wipe wipe = wipe_files(p, store);
    // The refusal is one failure under the name "cache". The history file is still handled, since
    // it does not depend on the cache root.
    ASSERT_EQ(wipe.failed.size(), 1u);
    EXPECT_EQ(wipe.failed[0].first, "cache");
    EXPECT_TRUE(fs::exists(dir / "home/precious.txt"));
    EXPECT_EQ(local_targets(p), (std::vector<fs::path>{paths.data / "translate_history.toml"}));
}

// A read-only folder stops root from nothing, so the wipe runs as an unprivileged user there.
TEST_F(WipeTest, ReadOnlyFolderIsReportedAndTheRestGoes) {
    // Deleting a file needs write permission on its folder, so mode 0555 on "locked" protects
    // inner.txt, while other.txt beside it can go.
    write(paths.cache / "locked/inner.txt", "x");
    write(paths.cache / "other.txt", "y");
    ::chmod((paths.cache / "locked").c_str(), 0555);

    std::string failed_paths;
    if (::geteuid() == 0) {
        constexpr uid_t kNobody = 65534;
        ::chmod(dir.path().c_str(), 0755);
        // Hands the whole tree to the unprivileged user, so that the read-only mode is the one
        // thing left to stop it. lchown changes a link itself and not its target.
        for (const auto& e : fs::recursive_directory_iterator(dir.path()))
            (void)::lchown(e.path().c_str(), kNobody, kNobody);
        (void)::lchown(dir.path().c_str(), kNobody, kNobody);
        // The child has its own copy of memory after fork, so the failed paths come back through a
        // pipe.
        int pipefd[2];
        ASSERT_EQ(::pipe(pipefd), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(pipefd[0]);
            // The group goes first: once setuid has given up root, the process may no longer
            // change its group. _exit skips destructors and exit handlers, which belong to the
            // parent test process.
            if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(3);
            MemoryStore child_store;
            const Wipe w = wipe_files(paths, child_store);
            std::string out;
            for (const auto& [path, text] : w.failed) out += path + "\n";
            if (::write(pipefd[1], out.data(), out.size()) < 0) ::_exit(4);
            ::_exit(0);
        }
        ::close(pipefd[1]);
        // The parent's write end has to be closed by now, or read would never report the end of
        // the data.
        char buf[4096];
        ssize_t n;
        while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) failed_paths.append(buf, std::size_t(n));
        ::close(pipefd[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    } else {
        const Wipe w = wipe_files(paths, store);
        for (const auto& [path, text] : w.failed) failed_paths += path + "\n";
    }
    // One line for the folder as a whole: the file inside it gets no entry of its own.
    EXPECT_EQ(failed_paths, (paths.cache / "locked").string() + "\n");
    EXPECT_FALSE(fs::exists(paths.cache / "other.txt"));
    EXPECT_TRUE(fs::exists(paths.cache / "locked/inner.txt"));
    ::chmod((paths.cache / "locked").c_str(), 0755);
}

}  // namespace
}  // namespace ovisto::desktop::account_deletion
