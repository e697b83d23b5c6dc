// Every state file of the program behind a link to something that is not a regular file: a
// device node, a FIFO, a socket, a directory. A start and a save never rename, replace or
// write through what the link names, never wait on it, and set nothing aside.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/centres/recovery.hpp"
#include "app/state/history.hpp"
#include "app/state/ui_state.hpp"
#include "core/base/applog.hpp"
#include "core/base/device.hpp"
#include "core/base/paths.hpp"
#include "core/base/toml_file.hpp"
#include "core/release/updates.hpp"
#include "core/settings/config.hpp"
#include "support/special_files.hpp"
#include "support/temp_dir.hpp"

namespace ovisto::desktop {
namespace {

namespace fs = std::filesystem;

struct StateFile {
    const char* name;
    // A function rather than a fixed path, because every case has its own temporary roots.
    std::function<fs::path(const AppPaths&)> path;
    // What a start and a later save do with the file.
    std::function<void(const AppPaths&)> start_and_save;
};

// Each entry pairs a file's location with the real load and save calls for it. A new state file
// needs an entry here to be covered by the link test. Results are discarded, since what matters is
// the state of the disk afterwards.
const std::vector<StateFile>& state_files() {
    static const std::vector<StateFile> files = {
        {"settings", [](const AppPaths& p) { return p.settings_file(); },
         [](const AppPaths& p) {
             config::LoadReport loaded = config::Settings::load_keeping(p);
             loaded.settings.ui_language = "ru";
             (void)loaded.settings.save(p);
         }},
        {"ui state", [](const AppPaths& p) { return ui_state_file(p.config); },
         [](const AppPaths& p) {
             const AppLog log(p.app_log(), 1 << 20);
             UiState state = UiState::load(p.config, &log).state;
             // Flipping the value makes the saved state differ from the loaded one.
             state.dark_mode = !state.dark_mode;
             (void)state.save(p.config);
         }},
        {"history", [](const AppPaths& p) { return history::history_file(p.data); },
         [](const AppPaths& p) {
             history::History h = history::History::load(p.data);
             (void)h.save(p.data);
         }},
        {"update ledger", [](const AppPaths& p) { return p.update_ledger(); },
         [](const AppPaths& p) {
             ovisto::updates::UpdateLedger ledger = ovisto::updates::UpdateLedger::load(p.update_ledger());
             ledger.last_check = 7;
             (void)ledger.save(p.update_ledger());
         }},
        {"device id", [](const AppPaths& p) { return p.device_id(); },
         [](const AppPaths& p) {
             (void)load_or_create(p.device_id());
             (void)load_or_create(p.device_id());
         }},
        {"recovery manifest",
         [](const AppPaths& p) {
             // The name is derived from the same document path that the autosave below is given,
             // so the link sits exactly where the manifest belongs.
             return recovery::recovery_dir(p) / (recovery::stem_of("/docs/a.docx") + ".toml");
         },
         [](const AppPaths& p) {
             (void)recovery::pending_at(p, recovery::WallClock::now() + std::chrono::hours(24 * 30));
             recovery::Autosave autosave(p, recovery::RecoveryDoc::for_path("/docs/a.docx", "docx"));
             (void)autosave.write("bytes");
         }},
        {"log", [](const AppPaths& p) { return p.app_log(); },
         [](const AppPaths& p) {
             const AppLog log(p.app_log(), 16);
             log.record(LogEvent::session_started("1"));
             log.record(LogEvent::session_ended());
         }},
    };
    return files;
}

// Identity of a file system entry. The inode exposes a replacement by a new entry of the same
// type, which type and mode alone would miss.
struct Seen {
    fs::file_type type;
    ino_t inode;
    mode_t mode;
    bool operator==(const Seen&) const = default;
};

Seen seen(const fs::path& p) {
    struct stat st {};
    // lstat does not follow links, so an entry that was swapped for a symlink shows up as a
    // change.
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return {fs::symlink_status(p).type(), st.st_ino, st.st_mode};
}

std::vector<std::string> invalid_names(const fs::path& dir) {
    std::vector<std::string> out;
    // With the error code, a directory that cannot be opened gives an empty list instead of an
    // exception.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().filename().string().find(".invalid") != std::string::npos)
            out.push_back(e.path().filename().string());
    return out;
}

// Runs every state file against every kind of target, 7 files by 4 kinds, so up to 28 cases, each
// in a fresh directory.
TEST(StateLinks, NothingALinkNamesIsRenamedOrWrittenThrough) {
    using test::Special;
    bool device_skipped = false;
    for (const Special kind : {Special::Device, Special::Fifo, Special::Socket, Special::Directory}) {
        for (const StateFile& file : state_files()) {
            SCOPED_TRACE(std::string(file.name) + " -> " + test::special_name(kind));
            test::TempDir dir;
            const AppPaths paths = AppPaths::rooted(dir / "data", dir / "config", dir / "cache");
            fs::create_directories(paths.config);
            fs::create_directories(paths.data);
            const fs::path target = dir / "targets" / test::special_name(kind);
            if (!test::make_special(kind, target)) {
                // Only the device node may fail to be made. The break leaves the loop over files,
                // since the other files would fail alike, and the next kind still runs.
                ASSERT_EQ(kind, Special::Device) << "could not make the target";
                device_skipped = true;
                break;
            }
            const fs::path link = file.path(paths);
            // Some files live in a subdirectory, such as the recovery manifest, that does not
            // exist yet.
            fs::create_directories(link.parent_path());
            fs::create_symlink(target, link);
            const Seen before = seen(target);
            set_aside_log(AppLog(dir / "set_aside.log", 1 << 20));
            // Opening a FIFO can block until the other end is opened, so the calls run under a
            // time limit and a hang becomes a failed expectation.
            const bool in_time = test::returns_in_time([&] { file.start_and_save(paths); }, target);
            // The log setting is shared by the whole process, so it is cleared before the
            // temporary directory goes away and the next case begins.
            set_aside_log(std::nullopt);
            EXPECT_TRUE(in_time);
            EXPECT_EQ(seen(target), before);
            EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
            EXPECT_EQ(fs::read_symlink(link), target);
            // Both directories are searched, because a file set aside could land next to the
            // target or next to the link.
            EXPECT_EQ(invalid_names(target.parent_path()), std::vector<std::string>{});
            EXPECT_EQ(invalid_names(link.parent_path()), std::vector<std::string>{});
            if (kind == Special::Directory) {
                // An unchanged inode and mode do not show new entries inside a directory, so its
                // emptiness is checked separately.
                EXPECT_TRUE(fs::is_empty(target));
            }
        }
    }
    if (device_skipped) std::cout << "a device node could not be made here (mknod needs root): that case is skipped\n";
}

// A FIFO in the file's own place is left as it is, and the one warning says the state of this
// run is kept in memory.
TEST(StateLinks, AFifoInAStateFilesPlaceIsWarnedAboutOnce) {
    test::TempDir dir;
    const AppPaths paths = AppPaths::rooted(dir / "data", dir / "config", dir / "cache");
    fs::create_directories(paths.config);
    const fs::path file = ui_state_file(paths.config);
    ASSERT_TRUE(test::make_special(test::Special::Fifo, file));
    const Seen before = seen(file);
    const AppLog log(dir / "app.log", 1 << 20);
    set_aside_log(log);
    ASSERT_TRUE(test::returns_in_time(
        [&] {
            UiState state = UiState::load(paths.config, &log).state;
            for (int i = 0; i < 3; ++i) {
                state.dark_mode = !state.dark_mode;
                // A save still reports success when the state is only held in memory.
                EXPECT_TRUE(state.save(paths.config));
            }
        },
        file));
    set_aside_log(std::nullopt);
    EXPECT_EQ(seen(file), before);
    // The text up to the first space is cut off and all the rest compared. Up to 10 lines are
    // read, so a second warning from the load or the three saves would break the equality.
    const std::string logged = tail(dir / "app.log", 10, 4096);
    EXPECT_EQ(logged.substr(logged.find(' ') + 1),
              "WARN not a regular file, kept in memory for this run: ui_state.toml in " + paths.config.string());
}

}  // namespace
}  // namespace ovisto::desktop
