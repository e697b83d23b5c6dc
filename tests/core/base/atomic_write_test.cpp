#include "core/base/atomic_write.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <vector>

#include "support/special_files.hpp"
#include "support/temp_dir.hpp"

namespace ovisto {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
}

TEST(WriteAtomic, ReplacesContentAndKeepsMode) {
    test::TempDir dir;
    const fs::path file = dir / "settings.toml";
    ASSERT_TRUE(write_atomic(file, "first"));
    EXPECT_EQ(*read_file(file), "first");
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    ASSERT_TRUE(write_atomic(file, std::string(100000, 'x')));
    EXPECT_EQ(read_file(file)->size(), 100000u);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    ASSERT_TRUE(write_atomic(file, ""));
    EXPECT_EQ(*read_file(file), "");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"settings.toml"});
}

TEST(WriteAtomic, FailedRenameLeavesOldFile) {
    test::TempDir dir;
    const fs::path file = dir / "ui_state.toml";
    ASSERT_TRUE(write_atomic(file, "old"));
    set_atomic_write_fault_for_testing(AtomicWriteFault::BeforeRename);
    const Status s = write_atomic(file, "new");
    set_atomic_write_fault_for_testing(AtomicWriteFault::None);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind, ErrorKind::Io);
    EXPECT_EQ(s.error().path, file);
    EXPECT_EQ(*read_file(file), "old");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"ui_state.toml"});
}

TEST(WriteAtomic, MissingDirectoryAndFullDiskFailCleanly) {
    test::TempDir dir;
    EXPECT_FALSE(write_atomic(dir / "no/such/dir/file", "x"));

    // A file-size limit makes the write fail half-way, as a full disk does.
    const fs::path file = dir / "history.toml";
    ASSERT_TRUE(write_atomic(file, "old content"));
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit lim{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        const Status s = write_atomic(file, std::string(1 << 20, 'n'));
        ::_exit(s ? 1 : (s.error().kind == ErrorKind::Io ? 0 : 2));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(*read_file(file), "old content");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"history.toml"});
}

// A writer killed at random moments: the file always holds one whole version.
TEST(WriteAtomic, SurvivesSigkillAtAnyMoment) {
    test::TempDir dir;
    const fs::path file = dir / "ledger.toml";
    const std::string a(300000, 'a');
    const std::string b(170000, 'b');
    ASSERT_TRUE(write_atomic(file, a));
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> delay_us(0, 4000);
    int saw_b = 0;
    std::vector<std::string> killed;
    for (int kill_no = 0; kill_no < 300; ++kill_no) {
        // The writer reports each finished write, and the kill comes only after the first:
        // on a loaded machine a fixed delay may otherwise never let one finish.
        int done[2];
        ASSERT_EQ(::pipe(done), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(done[0]);
            ::fcntl(done[1], F_SETFL, O_NONBLOCK);
            for (unsigned i = 0;; ++i) {
                (void)write_atomic(file, i % 2 ? a : b);
                (void)!::write(done[1], "w", 1);
            }
        }
        ::close(done[1]);
        char first = 0;
        const bool wrote = ::read(done[0], &first, 1) == 1;
        if (wrote) ::usleep(static_cast<useconds_t>(delay_us(rng)));
        ::kill(pid, SIGKILL);
        killed.push_back(".ledger.toml." + std::to_string(pid) + ".");
        ::close(done[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(wrote) << "the writer never finished a write";
        auto content = read_file(file);
        ASSERT_TRUE(content);
        ASSERT_TRUE(*content == a || *content == b)
            << "kill " << kill_no << ": " << content->size() << " bytes";
        saw_b += *content == b;
        // A killed writer may leave a named temporary only in the instant between naming
        // it and the rename; it carries a dead writer's pid, and a later write removes it.
        for (const std::string& name : entries(dir.path())) {
            if (name == "ledger.toml") continue;
            const bool from_killed_writer = std::any_of(
                killed.begin(), killed.end(), [&](const std::string& p) { return name.starts_with(p); });
            ASSERT_TRUE(from_killed_writer) << name;
        }
    }
    EXPECT_GT(saw_b, 0);
    ASSERT_TRUE(write_atomic(file, "final"));
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"ledger.toml"});
}

// This process's start time in clock ticks since boot, as the temporaries' names carry it.
std::uint64_t own_start_ticks() {
    std::ifstream in("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22; ++i) fields >> field;
    return std::stoull(field);
}

// Saves killed with their temporary named, in a folder of the user's and with the ledger set:
// each leaves a full-size temporary, which the next start removes (and so does a later save of
// the same file), leaving the document whole.
TEST(WriteAtomic, TemporariesOfKilledSavesAreRemovedAtTheNextStart) {
    test::TempDir dir;
    const fs::path docs = dir / "Hujjatlar";
    const fs::path ledger = dir / "data" / "pending_saves";
    fs::create_directories(docs);
    // Ten documents, each saved twice by a writer killed at the worst moment: the second
    // save of a file removes the first one's temporary, the next start the rest.
    auto file = [&](int i) { return docs / ("hisobot " + std::to_string(i) + ".docx"); };
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(write_atomic(file(i), "old"));
    for (int kill_no = 0; kill_no < 20; ++kill_no) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            set_temporary_ledger(ledger);
            set_atomic_write_fault_for_testing(AtomicWriteFault::KillBeforeRename);
            (void)write_atomic(file(kill_no % 10), std::string(100000, 'n'));
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
    EXPECT_EQ(entries(docs).size(), 20u) << "one temporary left beside each file";
    EXPECT_EQ(entries(ledger).size(), 20u) << "a marker for each kill";

    EXPECT_EQ(remove_stale_temporaries(ledger), 10u);
    EXPECT_EQ(entries(docs).size(), 10u);
    EXPECT_TRUE(entries(ledger).empty());
    for (int i = 0; i < 10; ++i) EXPECT_EQ(*read_file(file(i)), "old");
}

// Only our temporaries whose writer is gone go: look-alikes of other programs, files a marker
// points to that are not of our shape, and a save in progress in a running process stay.
TEST(WriteAtomic, ASweepNeverTouchesAnotherProgramsFileOrASaveInProgress) {
    test::TempDir dir;
    const fs::path ledger = dir / "ledger";
    fs::create_directories(ledger);
    const std::string self = std::to_string(::getpid());
    const std::string start = std::to_string(own_start_ticks());
    const std::string kept[] = {
        ".a.docx.123.tmp",                                      // another program's temporary
        ".a.docx.999999.1.2.0123456789abcdef.tmp",             // our fields without our ending
        "a.docx.999999.1.2.0123456789abcdef.ovisto.tmp",       // not hidden
        ".a.docx.999999.1.2.0123456789ABCDEF.ovisto.tmp",      // not our random field
        ".a.docx.x.1.2.0123456789abcdef.ovisto.tmp",           // no process id
        "." + std::string("a.docx.") + self + "." + start + ".7.0123456789abcdef.ovisto.tmp",  // in progress here
        "notes.txt",
    };
    const std::string gone[] = {
        ".a.docx.999999999.1.2.0123456789abcdef.ovisto.tmp",                     // no such process
        ".a.docx." + self + "." + std::to_string(own_start_ticks() + 1) + ".3.0123456789abcdef.ovisto.tmp",  // id reused
    };
    for (const std::string& name : kept) ASSERT_TRUE(write_atomic(dir / name, "x"));
    for (const std::string& name : gone) ASSERT_TRUE(write_atomic(dir / name, "x"));
    // Markers for every one of them, and one of our shape that names a file of another shape.
    for (const std::string& name : kept) ASSERT_TRUE(write_atomic(ledger / name, (dir / name).string()));
    for (const std::string& name : gone) ASSERT_TRUE(write_atomic(ledger / name, (dir / name).string()));
    const std::string odd = ".b.docx.999999999.1.2.0123456789abcdef.ovisto.tmp";
    ASSERT_TRUE(write_atomic(ledger / odd, (dir / "notes.txt").string()));

    EXPECT_EQ(remove_stale_temporaries(ledger), 2u);
    for (const std::string& name : kept) EXPECT_TRUE(fs::exists(dir / name)) << name;
    for (const std::string& name : gone) EXPECT_FALSE(fs::exists(dir / name)) << name;
    EXPECT_TRUE(fs::exists(ledger / kept[5])) << "the marker of a save in progress stays";

    // A later save of the file removes the stale temporaries beside it, and only those.
    ASSERT_TRUE(write_atomic(dir / gone[0], "x"));
    ASSERT_TRUE(write_atomic(dir / "a.docx", "new"));
    EXPECT_FALSE(fs::exists(dir / gone[0]));
    for (const std::string& name : kept) EXPECT_TRUE(fs::exists(dir / name)) << name;
}

// A document with a name near the longest a file may have can still be saved: its temporary's
// name is cut to fit.
TEST(WriteAtomic, ALongFileNameStillGetsATemporary) {
    test::TempDir dir;
    const fs::path file = dir / (std::string(240, 'x') + ".docx");
    ASSERT_TRUE(write_atomic(file, "long"));
    EXPECT_EQ(*read_file(file), "long");
}

TEST(ReadFile, ReportsPath) {
    test::TempDir dir;
    auto r = read_file(dir / "missing");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().path, dir / "missing");
    EXPECT_EQ(*r.error().source(), std::errc::no_such_file_or_directory);
}

// A file linked from elsewhere (a dotfiles folder) stays linked: the file the link points to is
// replaced, in its own directory, and a relative or dangling link works the same.
TEST(WriteAtomic, ASymlinkStaysALinkAndItsTargetIsReplaced) {
    test::TempDir dir;
    fs::create_directories(dir / "dotfiles");
    fs::create_directories(dir / "config");
    ASSERT_TRUE(write_atomic(dir / "dotfiles/settings.toml", "old"));
    fs::permissions(dir / "dotfiles/settings.toml", fs::perms(0640));
    fs::create_symlink("../dotfiles/settings.toml", dir / "config/settings.toml");
    ASSERT_TRUE(write_atomic(dir / "config/settings.toml", "new"));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "config/settings.toml")));
    EXPECT_EQ(*read_file(dir / "dotfiles/settings.toml"), "new");
    EXPECT_EQ(fs::status(dir / "dotfiles/settings.toml").permissions(), fs::perms(0640));
    EXPECT_EQ(entries(dir / "config"), std::vector<std::string>{"settings.toml"});

    // A chain of two links, the last one dangling: the file is created where it points.
    fs::create_symlink(dir / "dotfiles/absent.toml", dir / "dotfiles/link2");
    fs::create_symlink(dir / "dotfiles/link2", dir / "config/chained.toml");
    ASSERT_TRUE(write_atomic(dir / "config/chained.toml", "made"));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "config/chained.toml")));
    EXPECT_EQ(*read_file(dir / "dotfiles/absent.toml"), "made");
}

// What the helpers sync, in order: the data before the rename, the directory after it.
TEST(WriteAtomic, SyncsTheFileBeforeAndTheDirectoryAfterTheRename) {
    test::TempDir dir;
    std::vector<std::string> log;
    set_sync_log_for_testing(&log);
    ASSERT_TRUE(write_atomic(dir / "a.json", "{}"));
    ASSERT_TRUE(write_atomic(dir / "b.part", "data"));
    fs::create_directories(dir / "sub");
    ASSERT_TRUE(rename_durably(dir / "b.part", dir / "sub/b.bin"));
    set_sync_log_for_testing(nullptr);
    const std::vector<std::string> expected = {
        "file " + (dir / "a.json").string(),   "dir " + dir.path().string(),
        "file " + (dir / "b.part").string(),   "dir " + dir.path().string(),
        "file " + (dir / "b.part").string(),   "dir " + (dir / "sub").string(),
        "dir " + dir.path().string(),
    };
    EXPECT_EQ(log, expected);
    EXPECT_EQ(*read_file(dir / "sub/b.bin"), "data");
    auto missing = rename_durably(dir / "none", dir / "other");
    ASSERT_FALSE(missing);
    EXPECT_FALSE(fs::exists(dir / "other"));
}

// The unsynced replacement: the same file, link and refusal rules, no sync at all.
TEST(WriteAtomicUnsynced, ReplacesAsWriteAtomicDoesWithoutSyncing) {
    test::TempDir dir;
    fs::create_directories(dir / "real");
    ASSERT_TRUE(write_atomic(dir / "real/target.txt", "old"));
    fs::create_symlink(dir / "real/target.txt", dir / "link.txt");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    ASSERT_TRUE(write_atomic(dir / "kept.txt", "before"));
    fs::permissions(dir / "kept.txt", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    std::vector<std::string> log;
    set_sync_log_for_testing(&log);
    struct Case {
        const char* name;
        fs::path path;
        bool written;
        fs::path holds;  // where the new bytes land
    };
    const std::vector<Case> cases = {
        {"a new file", dir / "new.txt", true, dir / "new.txt"},
        {"an existing file", dir / "kept.txt", true, dir / "kept.txt"},
        {"through a link", dir / "link.txt", true, dir / "real/target.txt"},
        {"a FIFO", dir / "pipe", false, {}},
        {"a directory", dir / "real", false, {}},
    };
    for (const Case& c : cases) {
        const Status s = write_atomic_unsynced(c.path, "new bytes");
        EXPECT_EQ(static_cast<bool>(s), c.written) << c.name;
        if (c.written) {
            EXPECT_EQ(*read_file(c.holds), "new bytes") << c.name;
        }
    }
    set_sync_log_for_testing(nullptr);
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "link.txt")));
    EXPECT_EQ(fs::status(dir / "kept.txt").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(fs::status(dir / "pipe").type(), fs::file_type::fifo);
    // Nothing but the files themselves is left in the folders.
    std::size_t entries = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) entries += e.path().filename().string()[0] == '.';
    EXPECT_EQ(entries, 0u);
}

TEST(ReadFile, ACapRefusesALargerFileWithoutReadingIt) {
    test::TempDir dir;
    ASSERT_TRUE(write_atomic(dir / "f", "12345"));
    EXPECT_EQ(*read_file(dir / "f", 5), "12345");
    auto r = read_file(dir / "f", 4);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().path, dir / "f");
    EXPECT_EQ(*r.error().source(), std::errc::file_too_large);
}

// Anything but a regular file where a file is read is refused at once, as a directory is: a
// FIFO would otherwise hold the reader in open() until something writes to it, a device would
// feed it without end.
TEST(ReadFile, AnythingButARegularFileIsRefusedWithoutBlocking) {
    const struct {
        test::Special kind;
        std::errc error;  // none: whatever open(2) says (a socket cannot be opened)
    } cases[] = {
        {test::Special::Fifo, std::errc::invalid_argument},
        {test::Special::Directory, std::errc::is_a_directory},
        {test::Special::Socket, std::errc{}},
        {test::Special::Device, std::errc::invalid_argument},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(test::special_name(c.kind));
        test::TempDir dir;
        const fs::path file = dir / "state.toml";
        if (!test::make_special(c.kind, file)) {
            // Making a device node takes a privilege a developer's account may lack.
            ASSERT_EQ(c.kind, test::Special::Device);
            std::cout << "a device node could not be made here: that case is skipped\n";
            continue;
        }
        for (const std::uint64_t cap : {std::uint64_t(4096), UINT64_MAX}) {
            Result<std::string> read = std::string();
            ASSERT_TRUE(test::returns_in_time([&] { read = read_file(file, cap); }, file));
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().path, file);
            if (c.error != std::errc{}) {
                EXPECT_EQ(*read.error().source(), c.error) << read.error().display();
            }
        }
        const int fd = open_regular(file, O_WRONLY | O_APPEND | O_CREAT);
        EXPECT_LT(fd, 0);
        if (fd >= 0) ::close(fd);
    }
}

TEST(ReadFile, ARegularFileBehindALinkIsRead) {
    test::TempDir dir;
    ASSERT_TRUE(write_atomic(dir / "real", "kept"));
    fs::create_symlink("real", dir / "link");
    EXPECT_EQ(*read_file(dir / "link", 16), "kept");
    const int fd = open_regular(dir / "new", O_WRONLY | O_CREAT);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_TRUE(fs::is_regular_file(dir / "new"));
}

// Only a regular file is ever replaced: a FIFO, socket, device or directory in the target's
// place, or behind a link there, stays exactly as it was, and no temporary is left beside it.
TEST(WriteAtomic, NothingButARegularFileIsReplaced) {
    for (const test::Special kind : {test::Special::Device, test::Special::Fifo, test::Special::Socket,
                                     test::Special::Directory}) {
        for (const bool linked : {false, true}) {
            SCOPED_TRACE(std::string(test::special_name(kind)) + (linked ? " behind a link" : ""));
            test::TempDir dir;
            const fs::path node = dir / "nodes" / "n";
            if (!test::make_special(kind, node)) {
                ASSERT_EQ(kind, test::Special::Device);
                std::cout << "a device node could not be made here (mknod needs root): that case is skipped\n";
                break;
            }
            const fs::path target = linked ? dir / "state.toml" : node;
            if (linked) fs::create_symlink(node, target);
            struct stat before {};
            ASSERT_EQ(::lstat(node.c_str(), &before), 0);
            const Status written = write_atomic(target, "fresh");
            ASSERT_FALSE(written);
            EXPECT_EQ(written.error().path, target);
            struct stat after {};
            ASSERT_EQ(::lstat(node.c_str(), &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_mode, before.st_mode);
            EXPECT_EQ(after.st_rdev, before.st_rdev);
            std::vector<std::string> left;
            for (const auto& e : fs::directory_iterator(dir / "nodes")) left.push_back(e.path().filename().string());
            EXPECT_EQ(left, std::vector<std::string>{"n"});
        }
    }
}

// A new file takes the first free name and never replaces one; a fill that fails leaves nothing,
// with unnamed temporaries and with named ones.
TEST(CreateNewDurably, TakesTheFirstFreeNameOrLeavesNothing) {
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporaries" : "unnamed temporaries");
        test::TempDir dir;
        set_temporary_ledger(dir / "ledger");
        set_atomic_write_fault_for_testing(named ? AtomicWriteFault::NamedTemporaries : AtomicWriteFault::None);
        const auto name_of = [](int n) { return "copy " + std::to_string(n); };
        std::ofstream(dir / "copy 1") << "mine";
        const auto fill = [](std::string_view bytes) {
            return [bytes](int fd) -> Status {
                if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
                    return Unexpected(CoreError::io_errno("fill"));
                return {};
            };
        };
        auto made = create_new_durably(dir.path(), name_of, 3, fill("new"));
        ASSERT_TRUE(made) << made.error().display();
        EXPECT_EQ(*made, dir / "copy 2");
        auto failed = create_new_durably(dir.path(), name_of, 3, [](int) -> Status {
            return Unexpected(CoreError::io("fill", std::make_error_code(std::errc::no_space_on_device)));
        });
        ASSERT_FALSE(failed);
        std::ofstream(dir / "copy 3") << "mine too";
        auto full = create_new_durably(dir.path(), name_of, 3, fill("more"));
        ASSERT_FALSE(full);
        EXPECT_EQ(full.error().io_error, std::errc::file_exists);
        set_atomic_write_fault_for_testing(AtomicWriteFault::None);
        set_temporary_ledger(std::nullopt);
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"copy 1", "copy 2", "copy 3", "ledger"}));
        EXPECT_TRUE(fs::is_empty(dir / "ledger"));
        std::ifstream in(dir / "copy 1");
        std::string kept;
        in >> kept;
        EXPECT_EQ(kept, "mine");
    }
}

}  // namespace
}  // namespace ovisto
