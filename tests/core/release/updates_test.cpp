/*
 * Checks UpdateLedger, which remembers dismissed updates, and UpdateReport, the result it filters.
 * The ledger is loaded from and saved to updates.toml in a temporary directory, also when that
 * file is damaged, huge or not a regular file. In memory, dismiss stores the identity of what a
 * report showed, and pending removes exactly that from later reports. Tests that look at warnings
 * install a log through set_aside_log before the load and take it out afterwards, because that
 * setting belongs to no ledger object.
 */
#include "core/release/updates.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "core/base/applog.hpp"
#include "core/base/atomic_write.hpp"
#include "core/base/toml_file.hpp"
#include "support/special_files.hpp"
#include "support/temp_dir.hpp"

namespace ovisto::updates {
namespace {

using models::UpdateCheck;
using State = UpdateCheck::State;

// The variant is fixed to best, so the ledger key of a check built here is "best:" followed by the
// code.
UpdateCheck check(std::string code, State state, std::optional<std::string> sha = std::nullopt,
                  std::optional<std::string> etag = std::nullopt) {
    return UpdateCheck{std::move(code), "best", std::move(sha), std::move(etag), state};
}

// The temporary stream closes at the end of the statement, so the bytes are written out before the
// function returns.
void write(const std::filesystem::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

TEST(UpdateLedger, LoadCases) {
    test::TempDir dir;
    const auto file = dir / "updates.toml";
    struct Case {
        std::string text;
        UpdateLedger expected;
    };
    // A text that does not parse, a value of the wrong type or range and a repeated key all give
    // the empty ledger, with no error to handle. An unknown key such as other does no harm to
    // dismissed_app beside it.
    const Case cases[] = {
        {"last_check = 5\n", {5, std::nullopt, {}}},
        {"last_check = -1\n", {}},
        {"last_check = 1.5\n", {}},
        {"this is not toml", {}},
        {"dismissed_app = \"0.3.0\"\nother = true\n", {std::nullopt, "0.3.0", {}}},
        {"[dismissed_models]\n\"best:uzb\" = \"abc\"\n", {std::nullopt, std::nullopt, {{"best:uzb", "abc"}}}},
        {"[dismissed_models]\n\"best:uzb\" = 3\n", {}},
        {"last_check = 1\nlast_check = 2\n", {}},
        {"\xFF", {}},
        // would make the parser recurse past the stack; refused before it
        {[] {
             std::string key = "a";
             // Gives a dotted key of 50,001 parts, each of which would nest one table deeper.
             for (int i = 0; i < 50'000; ++i) key += ".a";
             return key + " = 1\n";
         }(),
         {}},
    };
    for (const Case& c : cases) {
        write(file, c.text);
        EXPECT_EQ(UpdateLedger::load(file), c.expected) << c.text;
    }
    // A missing file, as on a first run, loads like an empty ledger.
    EXPECT_EQ(UpdateLedger::load(dir / "missing.toml"), UpdateLedger{});
}

TEST(UpdateLedger, SaveRoundTripsAndEmptyWritesNothing) {
    test::TempDir dir;
    const auto file = dir / "updates.toml";
    ASSERT_TRUE(UpdateLedger{}.save(file));
    EXPECT_EQ(*read_file(file), "");

    // The quotes and the backslash have to be escaped in TOML, so the final comparison also proves
    // that escaping and reading back agree.
    UpdateLedger ledger{1700000000, "0.3.0 \"beta\"", {{"best:uzb", "sha-a"}, {"fast:rus", "etag\\x"}}};
    ASSERT_TRUE(ledger.save(file));
    const std::string text = *read_file(file);
    // The two plain values have to precede the table: in TOML, a key written after the
    // dismissed_models header would belong to that table.
    EXPECT_TRUE(text.starts_with("last_check = 1700000000\ndismissed_app = ")) << text;
    // The key is quoted because a colon is not allowed in a bare TOML key.
    EXPECT_NE(text.find("\"best:uzb\" = \"sha-a\""), std::string::npos) << text;
    EXPECT_EQ(UpdateLedger::load(file), ledger);
}

TEST(UpdateLedger, AnUnreadableFileIsKeptAsideBeforeTheSave) {
    test::TempDir dir;
    const auto file = dir / "updates.toml";
    write(file, "last_check = \"broken\n");
    // No load comes first, so the save itself has to notice that the existing file does not read.
    ASSERT_TRUE((UpdateLedger{7, std::nullopt, {}}.save(file)));
    EXPECT_EQ(*read_file(dir / "updates.toml.invalid"), "last_check = \"broken\n");
    EXPECT_EQ(UpdateLedger::load(file).last_check, 7u);
}

// A ledger that does not read, however large, costs nothing: the load gives
// an empty ledger at once, and the save renames the file aside (never a copy: the same inode,
// a sparse gigabyte stays sparse) with one log line, then writes the ledger in its place.
TEST(UpdateLedger, ARefusedFileIsRenamedAsideAndLoggedOnce) {
    const struct {
        const char* name;
        // Returns false when the file could not be set up, which ends the test before anything is
        // measured.
        std::function<bool(const std::filesystem::path&)> make;
    } cases[] = {
        {"broken text",
         [](const std::filesystem::path& p) { return write_atomic(p, "last_check = [[[").has_value(); }},
        {"sparse gigabyte",
         [](const std::filesystem::path& p) {
             write(p, "last_check = 1\n");
             std::error_code ec;
             // Growing the file to 2^30 bytes adds a hole that reads as zeros but takes almost no
             // disk blocks where the file system supports sparse files.
             std::filesystem::resize_file(p, std::uint64_t(1) << 30, ec);
             return !ec;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const auto file = dir / "updates.toml";
        ASSERT_TRUE(c.make(file));
        struct stat before {};
        // The inode number is the evidence for a rename: it survives one, while a copy would get a
        // new inode.
        ASSERT_EQ(::lstat(file.c_str(), &before), 0);
        set_aside_log(AppLog(dir / "app.log", 1 << 20));
        // Starting with last_check set to 1 makes the later comparison with an empty ledger prove
        // that the load ran and assigned its result.
        UpdateLedger loaded{1, std::nullopt, {}};
        Status saved;
        const bool in_time = test::returns_in_time(
            [&] {
                loaded = UpdateLedger::load(file);
                saved = UpdateLedger{7, std::nullopt, {}}.save(file);
            },
            file);
        // The log is removed before the assertions, since a failed ASSERT leaves the test at once
        // and would keep it installed for the tests that follow.
        set_aside_log(std::nullopt);
        ASSERT_TRUE(in_time);
        EXPECT_EQ(loaded, UpdateLedger{});
        ASSERT_TRUE(saved) << saved.error().display();
        struct stat aside {};
        ASSERT_EQ(::lstat((dir / "updates.toml.invalid").c_str(), &aside), 0);
        EXPECT_EQ(aside.st_ino, before.st_ino);
        // st_blocks counts units of 512 bytes, so this allows less than 1 MiB of real storage for
        // a file one gigabyte long.
        EXPECT_LT(aside.st_blocks * 512, 1 << 20);
        EXPECT_EQ(UpdateLedger::load(file).last_check, 7u);
        const std::string log = tail(dir / "app.log", 10, 4096);
        // The text up to the first space is not compared. The whole remainder has to equal one
        // message, so a second log line would fail here.
        EXPECT_EQ(log.substr(log.find(' ') + 1),
                  "WARN unreadable updates.toml kept as updates.toml.invalid in " + dir.path().string());
        // The next save finds a good file and sets nothing aside.
        ASSERT_TRUE((UpdateLedger{8, std::nullopt, {}}.save(file)));
        EXPECT_EQ(tail(dir / "app.log", 10, 4096), log);
    }
}

// A FIFO or a socket in the ledger's place is not ours: it is never read (that would wait),
// renamed or written; the ledger lives in memory for the run, and one warning says so.
TEST(UpdateLedger, ASpecialFileIsLeftWhereItIs) {
    for (const test::Special kind : {test::Special::Fifo, test::Special::Socket}) {
        SCOPED_TRACE(test::special_name(kind));
        test::TempDir dir;
        const auto file = dir / "updates.toml";
        ASSERT_TRUE(test::make_special(kind, file));
        struct stat before {};
        ASSERT_EQ(::lstat(file.c_str(), &before), 0);
        set_aside_log(AppLog(dir / "app.log", 1 << 20));
        UpdateLedger loaded{1, std::nullopt, {}};
        Status saved;
        const bool in_time = test::returns_in_time(
            [&] {
                loaded = UpdateLedger::load(file);
                saved = UpdateLedger{7, std::nullopt, {}}.save(file);
                // The second save shows that the single warning expected below covers the load and
                // both saves.
                saved = UpdateLedger{8, std::nullopt, {}}.save(file);
            },
            file);
        set_aside_log(std::nullopt);
        ASSERT_TRUE(in_time);
        EXPECT_EQ(loaded, UpdateLedger{});
        // The save reports success although nothing reaches the disk, so callers do not see this
        // case as an error.
        EXPECT_TRUE(saved);
        struct stat after {};
        ASSERT_EQ(::lstat(file.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        // symlink_status looks at the name itself, so even a dangling link left there would be
        // noticed.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "updates.toml.invalid")));
        const std::string log = tail(dir / "app.log", 10, 4096);
        EXPECT_EQ(log.substr(log.find(' ') + 1),
                  "WARN not a regular file, kept in memory for this run: updates.toml in " + dir.path().string());
    }
}

TEST(UpdateLedger, DismissHidesExactlyWhatWasShown) {
    // The three models cover the cases dismiss tells apart: uzb is available with a digest, rus is
    // available with neither digest nor tag, and eng is current.
    UpdateReport shown{release::AppRelease{"0.3.0", "https://d", std::nullopt},
                       {check("uzb", State::Available, "A"), check("rus", State::Available),
                        check("eng", State::Current, "C")},
                       std::nullopt,
                       true};
    UpdateLedger ledger;
    ledger.dismiss(shown);
    EXPECT_EQ(ledger.dismissed_app, "0.3.0");
    // Only uzb is stored. Without an identity there is nothing to recognise rus by later, and eng
    // had no update to dismiss.
    EXPECT_EQ(ledger.dismissed_models, (std::map<std::string, std::string>{{"best:uzb", "A"}}));

    UpdateReport again = shown;
    again.models.push_back(check("kaz", State::Available, std::nullopt, "etag-1"));
    // pending returns a filtered copy: version 0.3.0 and uzb with digest A match what was
    // dismissed, and eng is dropped because it is current.
    const UpdateReport p = ledger.pending(again);
    EXPECT_FALSE(p.app);
    ASSERT_EQ(p.models.size(), 2u);  // rus has no identity, kaz was never dismissed
    EXPECT_EQ(p.models[0].code, "rus");
    EXPECT_EQ(p.models[1].code, "kaz");

    UpdateReport newer = shown;
    newer.app->version = "0.3.1";
    newer.models[0].remote_sha256 = "B";
    // A dismissal holds for one identity only. 0.3.1 is not the dismissed 0.3.0, and digest B is
    // not A, so the app and uzb come back, with rus beside them.
    const UpdateReport q = ledger.pending(newer);
    EXPECT_TRUE(q.app);
    EXPECT_EQ(q.models.size(), 2u);
}

TEST(UpdateReport, OutstandingAndHasUpdates) {
    // A minimum version alone is not an update, nor is a model that is current or undetermined.
    // outstanding() drops both models but still carries the minimum.
    UpdateReport only_minimum{
        std::nullopt, {check("a", State::Current), check("b", State::Undetermined)}, "0.2.0", true};
    EXPECT_FALSE(only_minimum.has_updates());
    EXPECT_TRUE(only_minimum.outstanding().models.empty());
    EXPECT_EQ(only_minimum.outstanding().min_supported_version, "0.2.0");
    only_minimum.models.push_back(check("c", State::Available));
    EXPECT_TRUE(only_minimum.has_updates());
    ASSERT_EQ(only_minimum.available().size(), 1u);
    EXPECT_EQ(only_minimum.available()[0]->code, "c");
}

}  // namespace
}  // namespace ovisto::updates
