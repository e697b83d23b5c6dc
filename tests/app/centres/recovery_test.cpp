/*
 * Checks how unsaved documents are kept in a recovery folder, listed again and restored as copies.
 * Autosave writes a pair of files for a document, the content in a .bin and a manifest in a .toml,
 * both named by a hash of the document's key. load() and pending_at() turn manifests back into
 * entries; restore() copies the content out under a free name and drops the pair. Time points are
 * passed in by the tests, so the 30 s timer and the 14-day limit need no waiting.
 */
#include "app/centres/recovery.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>

#include "core/base/atomic_write.hpp"
#include "support/temp_dir.hpp"

namespace ovisto::desktop::recovery {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class RecoveryTest : public ::testing::Test {
protected:
    // Members are initialised in this order and each path is built from the one above, so dir has
    // to stay first.
    test::TempDir dir;
    AppPaths paths = AppPaths::rooted(dir / "data", dir / "config", dir / "cache");
    // Only the path is worked out here. The folder itself does not exist until something is
    // written, and one test relies on that.
    fs::path rdir = recovery_dir(paths);

    std::vector<std::string> files() const {
        std::vector<std::string> out;
        std::error_code ec;
        // With the error code a missing folder gives an empty range instead of throwing, so
        // files() then returns an empty list.
        for (const auto& e : fs::directory_iterator(rdir, ec)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    // An entry written as another process would have written it.
    void plant(const std::string& stem, std::uint64_t saved_at, const std::string& session = "1-1",
               const std::string& extra = "") {
        fs::create_directories(rdir);
        std::ofstream(rdir / (stem + ".bin")) << "bytes of " << stem;
        // extra lands between two keys, so it must consist of whole TOML lines, each ending in a
        // newline. No original path is written unless extra brings one.
        std::ofstream(rdir / (stem + ".toml"))
            << "key = \"k" << stem << "\"\nname = \"report.docx\"\n"
            << extra << "extension = \"docx\"\nsaved_at = " << saved_at
            << "\napp_version = \"0.2.14\"\nsession = \"" << session << "\"\n";
    }
};

Result<std::string> bytes(std::string s) { return s; }

TEST_F(RecoveryTest, StemIsFnv1aOfTheKey) {
    // The fixed values pin the hash. Since the stem names the files, a different result would give
    // the same document a second pair instead of replacing its first.
    EXPECT_EQ(stem_of(""), "cbf29ce484222325");
    EXPECT_EQ(stem_of("a"), "af63dc4c8601ec8c");
    EXPECT_EQ(stem_of("untitled-docx").size(), 16u);
    // The id stays the same within a process and begins with its pid; entries are told apart as
    // own or foreign by it.
    EXPECT_EQ(session_id(), session_id());
    EXPECT_TRUE(session_id().starts_with(std::to_string(::getpid()) + "-"));
}

TEST_F(RecoveryTest, TickWritesOnTheTimerAndOnlyChangedContent) {
    Autosave a(paths, RecoveryDoc::for_path(dir / "docs/report.docx", "docx"));
    const auto t0 = Clock::now();
    int produced = 0;
    auto produce = [&] {
        ++produced;
        return bytes("v1");
    };
    // The first tick only starts the timer. Comparing with false means the tick succeeded and
    // wrote nothing; a tick that failed holds no value and is tested with EXPECT_FALSE on the
    // result itself.
    EXPECT_EQ(a.tick(t0, true, produce), false);
    EXPECT_EQ(a.tick(t0 + 29s, true, produce), false);
    // Before the timer runs out the producer is not even called, so a document is not serialized
    // on every tick.
    EXPECT_EQ(produced, 0);
    EXPECT_EQ(a.tick(t0 + 30s, true, produce), true);
    EXPECT_EQ(files(), (std::vector<std::string>{a.stem() + ".bin", a.stem() + ".toml"}));
    EXPECT_EQ(*read_file(rdir / (a.stem() + ".bin")), "v1");
    const auto manifest_before = *read_file(rdir / (a.stem() + ".toml"));
    // Unchanged content: serialized again every 30 s, written once.
    EXPECT_EQ(a.tick(t0 + 59s, true, produce), false);
    EXPECT_EQ(a.tick(t0 + 60s, true, produce), false);
    // Of the ticks at 0, 29, 30, 59 and 60 s, only those at 30 and 60 called produce. The second
    // gave v1 again, and comparing the content stopped the write.
    EXPECT_EQ(produced, 2);
    auto e = load(rdir / (a.stem() + ".toml"));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->key, (dir / "docs/report.docx").string());
    EXPECT_EQ(e->name, "report.docx");
    EXPECT_EQ(e->original, dir / "docs/report.docx");
    EXPECT_EQ(e->extension, "docx");
    EXPECT_EQ(e->session, session_id());
    // A failed serialization is returned and retried 30 s later.
    EXPECT_FALSE(a.tick(t0 + 90s, true,
                        [] { return Result<std::string>(Unexpected(CoreError::convert("no workbook"))); }));
    // The failure at 90 s restarted the timer: 100 s is 10 s later and too early, 120 s is the
    // full 30 s.
    EXPECT_EQ(a.tick(t0 + 100s, true, [] { return bytes("v2"); }), false);
    EXPECT_EQ(a.tick(t0 + 120s, true, [] { return bytes("v2"); }), true);
    EXPECT_EQ(*read_file(rdir / (a.stem() + ".bin")), "v2");
    a.discard();
    EXPECT_TRUE(files().empty());
}

TEST_F(RecoveryTest, SavedBeforeThirtySecondsLeavesNothing) {
    Autosave a(paths, RecoveryDoc::untitled(RecoveryDoc::untitled_key("docx"), "Untitled", "docx"));
    const auto t0 = Clock::now();
    EXPECT_EQ(a.tick(t0, true, [] { return bytes("x"); }), false);
    EXPECT_EQ(a.tick(t0 + 29s, true, [] { return bytes("x"); }), false);
    // Nothing has been written yet, so discard() has nothing to remove, and it must not create the
    // folder either.
    a.discard();
    EXPECT_FALSE(fs::exists(rdir));
}

TEST_F(RecoveryTest, TwoUntitledDocumentsKeepTwoCopies) {
    Autosave a(paths, RecoveryDoc::untitled(RecoveryDoc::untitled_key("docx"), "Untitled", "docx"));
    Autosave b(paths, RecoveryDoc::untitled(RecoveryDoc::untitled_key("docx"), "Untitled", "docx"));
    ASSERT_TRUE(a.write("first"));
    ASSERT_TRUE(b.write("second"));
    // Both documents have the same name and extension. Their stems differ because untitled_key
    // gives a new key on each of the two calls, so neither overwrites the other's pair.
    EXPECT_NE(a.stem(), b.stem());
    EXPECT_EQ(files().size(), 4u);
    // Both pairs carry the id of this session, and ending it removes all four files.
    end_session(paths);
    EXPECT_TRUE(files().empty());
}

TEST_F(RecoveryTest, NonUtf8PathIsStillSavedAndComesBackExactly) {
    // A lone E9 byte is not valid UTF-8, and a TOML file must be UTF-8, so this path cannot go
    // into the manifest as it is.
    const fs::path odd = dir / std::string("caf\xE9.docx");
    Autosave a(paths, RecoveryDoc::for_path(odd, "docx"));
    ASSERT_TRUE(a.write("data"));
    auto e = load(rdir / (a.stem() + ".toml"));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->original, odd);
    // The name is for display and has the bad byte replaced by U+FFFD, the bytes EF BF BD. The
    // path compared above keeps its exact bytes, since a copy has to land beside the real file.
    EXPECT_EQ(e->name, "caf\xEF\xBF\xBD.docx");
}

TEST_F(RecoveryTest, PendingExpiresSortsAndSkipsOwnSession) {
    // Cut to whole seconds, as saved_at is. The first entry is then exactly 14 * 86400 = 1209600 s
    // old and not a fraction more, which puts it right on the limit.
    const auto now = std::chrono::time_point_cast<std::chrono::seconds>(WallClock::now());
    const auto t = static_cast<std::uint64_t>(now.time_since_epoch().count());
    plant("0000000000000001", t - 1209600);  // exactly 14 days: still offered
    plant("0000000000000002", t - 1209601);  // one second more: deleted
    plant("0000000000000003", t - 10);
    plant("0000000000000004", t + 100);  // in the future: offered
    plant("0000000000000005", t - 10, session_id());
    std::ofstream(rdir / "0000000000000006.toml") << "key = \"x\"\n";  // does not load
    std::ofstream(rdir / "orphan.bin") << "no manifest";
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 15);
    // There is no manifest to give this file a time, so its own modification time is set 15 days
    // back. The sweep takes it and leaves fresh.tmp, which has just been written.
    fs::last_write_time(rdir / "orphan.bin", old);
    std::ofstream(rdir / "fresh.tmp") << "x";

    const auto list = pending_at(paths, now);
    std::vector<std::string> ids;
    for (const auto& e : list) ids.push_back(e.id);
    // Equal times keep directory order, so compare the set for 3 and 5.
    ASSERT_EQ(ids.size(), 4u);
    // Newest first: t + 100, then the two at t - 10, then the one at the 14-day limit.
    EXPECT_EQ(ids[0], "0000000000000004");
    EXPECT_EQ(ids[3], "0000000000000001");
    EXPECT_FALSE(fs::exists(rdir / "0000000000000002.toml"));
    EXPECT_FALSE(fs::exists(rdir / "0000000000000002.bin"));
    EXPECT_FALSE(fs::exists(rdir / "orphan.bin"));
    EXPECT_TRUE(fs::exists(rdir / "fresh.tmp"));
    // A manifest that does not load is left out of the list but stays on disk.
    EXPECT_TRUE(fs::exists(rdir / "0000000000000006.toml"));

    auto others = pending(paths);
    ASSERT_TRUE(others) << others.error().display();
    // Entry 5 belongs to the running session. pending_at() above counted it, while pending()
    // leaves it out, since the document is still open in this process.
    for (const auto& e : *others) EXPECT_NE(e.session, session_id());
}

// Unsaved work in a folder that cannot be listed must be told, not taken for none: the folder
// is named in the error. Not being there yet is the usual start and no error.
TEST_F(RecoveryTest, AFolderThatCannotBeListedIsAnErrorNamingIt) {
    const struct {
        const char* name;
        // Prepares the folder and tells whether the case can be checked on this system; false
        // skips the expectations below.
        std::function<bool(const fs::path&)> make;  // given the folder's path
        std::optional<std::errc> error;             // none: listed, no entries
    } cases[] = {
        {"not there", [](const fs::path&) { return true; }, std::nullopt},
        {"empty", [](const fs::path& p) { return fs::create_directories(p); }, std::nullopt},
        {"a file in its place",
         [](const fs::path& p) {
             fs::create_directories(p.parent_path());
             std::ofstream(p) << "not a folder";
             return true;
         },
         std::errc::not_a_directory},
        {"a link to itself",
         [](const fs::path& p) {
             fs::create_directories(p.parent_path());
             // The link's target is its own name, so resolving it never ends and the system
             // reports too many levels.
             fs::create_symlink(p.filename(), p);
             return true;
         },
         std::errc::too_many_symbolic_link_levels},
        // Permission bits bind all but the superuser (a CI runner may be root).
        {"no permission",
         [](const fs::path& p) {
             fs::create_directories(p);
             fs::permissions(p, fs::perms::none);
             return ::geteuid() != 0;
         },
         std::errc::permission_denied},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own root, since several of them put something other than a folder at
        // the recovery path.
        test::TempDir root;
        const AppPaths at = AppPaths::rooted(root / "data", root / "config", root / "cache");
        const fs::path folder = recovery_dir(at);
        const bool applies = c.make(folder);
        if (applies) {
            auto listed = pending(at);
            if (!c.error) {
                ASSERT_TRUE(listed) << listed.error().display();
                EXPECT_TRUE(listed->empty());
            } else {
                ASSERT_FALSE(listed);
                EXPECT_EQ(listed.error().path, folder);
                EXPECT_EQ(*listed.error().source(), *c.error) << listed.error().display();
                // The same folder looks empty through pending_at(); only pending() reports the
                // error.
                EXPECT_TRUE(pending_at(at, WallClock::now()).empty());
            }
        }
        std::error_code ec;
        // Gives the folder its rights back so that it can be listed and removed again. This runs
        // for skipped cases too, and ec takes the error where no folder was made.
        fs::permissions(folder, fs::perms::owner_all, ec);
    }
}

TEST_F(RecoveryTest, ManifestRules) {
    plant("00000000000000aa", 5);
    auto e = load(rdir / "00000000000000aa.toml");
    ASSERT_TRUE(e);
    EXPECT_FALSE(e->original);
    // Five seconds after the epoch is far past 14 days, yet the entry loads: the age limit is
    // applied when listing, not in load().
    EXPECT_EQ(e->saved_at, 5u);
    fs::remove(rdir / "00000000000000aa.bin");
    EXPECT_FALSE(load(rdir / "00000000000000aa.toml"));  // manifest without data
    std::ofstream(rdir / "bb.bin") << "x";
    std::ofstream(rdir / "bb.toml")
        << "key=\"k\"\nname=\"n\"\nextension=\"docx\"\napp_version=\"v\"\nsession=\"s\"\n";
    EXPECT_FALSE(load(rdir / "bb.toml"));  // no saved_at
}

TEST_F(RecoveryTest, StemForRestoredCopies) {
    RecoveryEntry e;
    e.id = "0123456789abcdef";
    // Characters such as : | ? become underscores, so a|b? gives a_b_. A name of blanks alone
    // gives way to the entry's id, and an entry without an original path uses its name.
    const std::pair<std::optional<fs::path>, std::string> cases[] = {
        {fs::path("/x/report:final.docx"), "report_final"},
        {fs::path("/x/   .docx"), "0123456789abcdef"},
        {fs::path("/x/a|b?.docx"), "a_b_"},
        {std::nullopt, "Untitled"},
    };
    e.name = "Untitled";
    for (const auto& [original, expected] : cases) {
        e.original = original;
        // This stem is the base name for the restored copy, not the hash that names the files in
        // the recovery folder.
        EXPECT_EQ(e.stem(), expected);
    }
}

TEST_F(RecoveryTest, RestoreTwiceGivesTwoNamesAndFallsBack) {
    fs::create_directories(dir / "docs");
    Autosave a(paths, RecoveryDoc::for_path(dir / "docs/report.docx", "docx"));
    ASSERT_TRUE(a.write("one"));
    auto first = load(rdir / (a.stem() + ".toml"))->restore(dir / "fallback", "recovered");
    ASSERT_TRUE(first) << first.error().display();
    EXPECT_EQ(*first, dir / "docs/report (recovered).docx");
    // The first restore removed the pair, so the content has to be written again before there is
    // anything to load.
    ASSERT_TRUE(a.write("two"));
    auto second = load(rdir / (a.stem() + ".toml"))->restore(dir / "fallback", "recovered");
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, dir / "docs/report (recovered 2).docx");
    EXPECT_EQ(*read_file(*second), "two");
    EXPECT_TRUE(files().empty());

    // With the original's folder gone the copy goes to the fallback folder, which restore()
    // creates. Numbering starts afresh there, as no copy holds the plain name.
    fs::remove_all(dir / "docs");
    ASSERT_TRUE(a.write("three"));
    auto third = load(rdir / (a.stem() + ".toml"))->restore(dir / "fallback", "recovered");
    ASSERT_TRUE(third);
    EXPECT_EQ(*third, dir / "fallback/report (recovered).docx");
}

// The snapshot comes back through the copy buffer, byte for byte, whatever its size; a
// snapshot whose data is gone fails without writing a copy; a copy cut short is removed.
TEST_F(RecoveryTest, RestoreCopiesLargeSnapshotsAndLeavesNoHalfCopy) {
    fs::create_directories(dir / "docs");
    // The 7 bytes over 3 MiB make the size no multiple of a power-of-two buffer, so the last read
    // is a short one.
    std::string big((3u << 20) + 7, '\0');
    // i * 131 alone would repeat every 256 bytes and hide a misplaced block. Moving on by 4096
    // leaves that part unchanged modulo 256, but i / 4093 grows by 1 or 2, so the bytes differ.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131 + i / 4093) & 0xFF);
    Autosave a(paths, RecoveryDoc::for_path(dir / "docs/big.docx", "docx"));
    ASSERT_TRUE(a.write(big));
    auto restored = load(rdir / (a.stem() + ".toml"))->restore(dir / "fallback", "recovered");
    ASSERT_TRUE(restored) << restored.error().display();
    EXPECT_EQ(*read_file(*restored), big);
    EXPECT_TRUE(files().empty());

    ASSERT_TRUE(a.write("lost"));
    auto entry = load(rdir / (a.stem() + ".toml"));
    ASSERT_TRUE(entry);
    // The entry was loaded while its data was still there, so the failure comes from restore() and
    // not from load().
    fs::remove(entry->data);
    EXPECT_FALSE(entry->restore(dir / "fallback", "recovered"));
    EXPECT_FALSE(fs::exists(dir / "docs/big (recovered 2).docx"));
    EXPECT_FALSE(fs::exists(dir / "fallback"));

    fs::create_directories(dir / "cut");
    // Opened for writing only, so reading from it fails. copy_unique then meets a read error in
    // the middle of its work and has to leave the folder empty.
    const int unreadable = ::open((dir / "sink").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(unreadable, 0);
    EXPECT_FALSE(copy_unique(dir / "cut", "r", "recovered", "docx", unreadable));
    ::close(unreadable);
    EXPECT_TRUE(fs::is_empty(dir / "cut"));
}

TEST_F(RecoveryTest, WriteUniqueGivesUpAfterAThousandNames) {
    fs::create_directories(dir / "full");
    ASSERT_EQ(*write_unique(dir / "full", "r", "recovered", "docx", "x"), dir / "full/r (recovered).docx");
    ASSERT_EQ(*write_unique(dir / "full", "r", "recovered", "docx", "x"), dir / "full/r (recovered 2).docx");
    // The first name has no number and the second has 2, so filling up to 1000 uses exactly a
    // thousand names. Writing the files directly avoids searching from the start for each one.
    for (int n = 3; n <= 1000; ++n)
        std::ofstream(dir / "full" / ("r (recovered " + std::to_string(n) + ").docx")) << "x";
    EXPECT_TRUE(fs::exists(dir / "full/r (recovered 1000).docx"));
    auto p = write_unique(dir / "full", "r", "recovered", "docx", "x");
    ASSERT_FALSE(p);
    EXPECT_EQ(*p.error().source(), std::errc::file_exists);
}

}  // namespace
}  // namespace ovisto::desktop::recovery
