/*
 * Checks where the program looks for its resources and keeps its data, settings and cache, and how
 * those folders come into being. Tests that depend on the environment change it through EnvGuard,
 * which puts the old values back, since variables are shared by the whole process. Tests that need
 * real folders build them in a temporary directory, and the remaining ones compare paths alone.
 */
#include "core/base/paths.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <optional>

#include "support/temp_dir.hpp"

namespace ovisto {
namespace {

namespace fs = std::filesystem;

// Sets environment variables for one test and restores them after it.
class EnvGuard {
public:
    // A nullopt value unsets the variable. Just the first call for a name saves the old value:
    // OVISTO_RESOURCES is set three times in one test below, and saving again would restore "" or
    // "/opt/res" instead of what was there before.
    void set(const char* name, std::optional<std::string> value) {
        if (!saved_.count(name)) {
            const char* old = std::getenv(name);
            // The value is copied at once, because setenv or unsetenv may invalidate the pointer
            // getenv returned.
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    // Runs also when a failed ASSERT leaves the test early, so later tests see the old
    // environment.
    ~EnvGuard() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    // Name to value before the test; nullopt means it was not set, which differs from set but
    // empty.
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST(AppPaths, ResourcesBesideExecutable) {
    // The Resources folder is chosen only for a program in a folder spelled exactly MacOS inside
    // Contents. With another case, or without Contents, the answer is "resources" beside the
    // program.
    const std::pair<fs::path, fs::path> cases[] = {
        {"/Applications/X.app/Contents/MacOS/prog", "/Applications/X.app/Contents/Resources"},
        {"build/prog", "build/resources"},
        {"Contents/MacOS/prog", "Contents/Resources"},
        {"x/macos/prog", "x/macos/resources"},
        {"x/MacOS/prog", "x/MacOS/resources"},
        {"prog", "resources"},
    };
    for (const auto& [exe, expected] : cases) EXPECT_EQ(resources_beside(exe), expected) << exe;
}

TEST(AppPaths, InstalledBinaryUsesShareFolder) {
    test::TempDir dir;
    fs::create_directories(dir / "usr/bin");
    fs::create_directories(dir / "usr/share/ovisto-desktop");
    // The share folder is used here because it exists and usr/bin has no resources folder. The
    // same call below answers differently once that folder is made, so the result depends on the
    // disk at the time of the call.
    EXPECT_EQ(resources_beside(dir / "usr/bin/ovisto_desktop"), dir / "usr/share/ovisto-desktop");
    // A build-tree bin folder with its own resources keeps them.
    fs::create_directories(dir / "usr/bin/resources");
    EXPECT_EQ(resources_beside(dir / "usr/bin/ovisto_desktop"), dir / "usr/bin/resources");
}

TEST(AppPaths, DiscoverFollowsXdgAndResourcesVariable) {
    EnvGuard env;
    env.set("HOME", "/home/u");
    env.set("XDG_DATA_HOME", std::nullopt);
    env.set("XDG_CONFIG_HOME", std::nullopt);
    // A relative XDG path is ignored, as the XDG specification demands, so the cache falls back to
    // .cache under HOME.
    env.set("XDG_CACHE_HOME", "relative/ignored");
    env.set("OVISTO_RESOURCES", "/opt/res");
    auto p = AppPaths::discover();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->data, "/home/u/.local/share/ovisto-desktop");
    EXPECT_EQ(p->config, "/home/u/.config/ovisto-desktop");
    EXPECT_EQ(p->cache, "/home/u/.cache/ovisto-desktop");
    EXPECT_EQ(p->resources, "/opt/res");

    env.set("XDG_DATA_HOME", "/xdg/data");
    env.set("XDG_CONFIG_HOME", "/xdg/config");
    // Empty still counts as set: it gives an empty resources path and does not trigger the search
    // beside the executable.
    env.set("OVISTO_RESOURCES", "");
    p = AppPaths::discover();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->data, "/xdg/data/ovisto-desktop");
    EXPECT_EQ(p->config, "/xdg/config/ovisto-desktop");
    EXPECT_EQ(p->resources, fs::path());

    // Without the variable, the folder beside this test executable.
    env.set("OVISTO_RESOURCES", std::nullopt);
    p = AppPaths::discover();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->resources, resources_beside(fs::read_symlink("/proc/self/exe")));
}

TEST(AppPaths, AccessorsNeverTouchTheDisk) {
    // The three roots are data, config and cache; resources is derived from data.
    const AppPaths p = AppPaths::rooted("/nonexistent/d", "/nonexistent/c", "/nonexistent/k");
    EXPECT_EQ(p.resources, "/nonexistent/d/resources");
    EXPECT_EQ(p.app_log(), "/nonexistent/d/logs/app.log");
    EXPECT_EQ(p.settings_file(), "/nonexistent/c/settings.toml");
    EXPECT_EQ(p.update_ledger(), "/nonexistent/d/updates.toml");
    EXPECT_EQ(p.session_lock(), "/nonexistent/d/session.lock");
    EXPECT_EQ(p.pdfium(), "/nonexistent/d/pdfium");
    EXPECT_EQ(p.bundled_pdfium(), "/nonexistent/d/resources/pdfium");
    EXPECT_EQ(p.crashes(), "/nonexistent/d/crashes");
    EXPECT_EQ(p.offline(), "/nonexistent/d/offline");
    EXPECT_EQ(p.prompts(), "/nonexistent/c/prompts");
    EXPECT_EQ(p.device_id(), "/nonexistent/d/device_id");
    EXPECT_FALSE(fs::exists("/nonexistent"));
}

TEST(AppPaths, EnsureStopsAtFirstDirectoryItCannotCreate) {
    test::TempDir dir;
    const AppPaths p = AppPaths::rooted(dir / "data", dir / "config", dir / "blocked/cache");
    // The temporary stream closes at the end of this statement, so the file is on disk before
    // ensure runs.
    std::ofstream(dir / "blocked") << "a file where a directory must go";
    const Status s = AppPaths::ensure(p);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind, ErrorKind::Io);
    // The error names the folder that was wanted, not the file standing in its way.
    EXPECT_EQ(s.error().path, dir / "blocked/cache");
    EXPECT_TRUE(fs::is_directory(dir / "data"));
    EXPECT_TRUE(fs::is_directory(dir / "config"));
    // The three roots are made before any subfolder, so a failure at the cache root leaves data
    // and config in place but empty of these.
    EXPECT_FALSE(fs::exists(dir / "data/tessdata"));
    EXPECT_FALSE(fs::exists(dir / "data/pdfium"));
    EXPECT_FALSE(fs::exists(dir / "config/prompts"));

    fs::remove(dir / "blocked");
    ASSERT_TRUE(AppPaths::ensure(p));
    ASSERT_TRUE(AppPaths::ensure(p));  // existing directories are fine
    for (const char* sub : {"data/tessdata", "data/pdfium", "config/prompts", "blocked/cache"})
        EXPECT_TRUE(fs::is_directory(dir / sub)) << sub;
}

TEST(AppPaths, TemporaryFallbackIsPrivate) {
    EnvGuard env;
    test::TempDir dir;
    // With no runtime directory the fallback goes under TMPDIR, in a folder named after the
    // effective user.
    env.set("XDG_RUNTIME_DIR", std::nullopt);
    env.set("TMPDIR", dir.path().string());
    const fs::path mine = dir / ("ovisto-desktop-" + std::to_string(::geteuid()));

    // A name taken by somebody else (here a symlink to a folder we do not own) is refused.
    fs::create_directories(dir / "elsewhere");
    // The link's target was made by this same user, so it is the symlink itself that gets the name
    // refused.
    fs::create_directory_symlink(dir / "elsewhere", mine);
    AppPaths p = AppPaths::temporary_fallback();
    EXPECT_NE(p.data.parent_path(), mine);
    // The replacement is another folder directly under TMPDIR, with data one level below it.
    EXPECT_EQ(p.data.parent_path().parent_path(), dir.path());
    EXPECT_EQ(p.data.filename(), "data");

    // Removes the link, not the folder it points to, which frees the name for the next call.
    fs::remove(mine);
    p = AppPaths::temporary_fallback();
    EXPECT_EQ(p.data, mine / "data");
    EXPECT_EQ(p.config, mine / "config");
    EXPECT_EQ(p.cache, mine / "cache");
    struct stat st {};
    ASSERT_EQ(::stat(mine.c_str(), &st), 0);
    // The fallback creates the folder itself, open to its owner only; the mask drops the file type
    // bits from st_mode.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    env.set("XDG_RUNTIME_DIR", (dir / "run").string());
    fs::create_directories(dir / "run");
    p = AppPaths::temporary_fallback();
    // The runtime directory wins over TMPDIR, which is still set, and the folder name there has no
    // user number.
    EXPECT_EQ(p.data, dir / "run/ovisto-desktop/data");
}

}  // namespace
}  // namespace ovisto
