/*
 * Feeds TOML text and whole files to UiState and checks what survives bad input. Damage has two
 * costs: a wrong value in a plain key such as dark_mode or recent refuses everything, while a
 * damaged table such as [ads] or [window] falls back to its own defaults and leaves the rest
 * alone. UiState::from_toml is tried on bare strings; save and load are tried in a temporary
 * folder, where ui_state.toml is the live file and ui_state.toml.invalid holds the copy set aside.
 * The file tests depend on their order, since each load sees what the previous write left.
 */
#include "app/state/ui_state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "core/base/atomic_write.hpp"
#include "support/temp_dir.hpp"

namespace ovisto::desktop {
namespace {

namespace fs = std::filesystem;

// One row is one independent parse. A row with ok = false expects no state at all; a row with ok =
// true may still hold damage, and its check then says which part went back to defaults and which
// part was kept.
TEST(UiState, ReaderCases) {
    struct Case {
        const char* text;
        bool ok;
        // Null in the rows that must be refused, because they yield no state to look at.
        std::function<bool(const UiState&)> check;
    };
    // Limits worth knowing before changing a row: 4294967296 is 2^32, one more than 32 unsigned
    // bits hold, and it must not wrap to 0. In the usage row it also costs the valid documents =
    // 2, because a table is taken whole or not at all. Negative counters are damage, yet last_seen
    // = -7 and a window x of -1280 are valid. The reader keeps the repeated "/a", so three entries
    // stay three; removing duplicates is left to remember().
    const Case cases[] = {
        {"", true, [](const UiState& s) { return s == UiState{}; }},
        {"dark_mode = true", true,
         [](const UiState& s) { return s.dark_mode && s.recent.empty() && !s.onboarded; }},
        {"dark_mode = 1\nrecent = [\"/a\"]", false, nullptr},
        {"dark_mode = \"true\"", false, nullptr},
        {"future_key = { x = [1, \"y\"] }\nonboarded = true", true,
         [](const UiState& s) { return s.onboarded; }},
        {"Onboarded = true", true, [](const UiState& s) { return !s.onboarded; }},
        {"recent = [\"/a\", \"/b\", \"/a\"]", true, [](const UiState& s) { return s.recent.size() == 3; }},
        {"recent = []", true, [](const UiState& s) { return s.recent.empty(); }},
        {"recent = \"/a\"", false, nullptr},
        {"recent = [\"/a\", 3]", false, nullptr},
        {"[ads]", true, [](const UiState& s) { return s.ads == AdLedger{}; }},
        {"[usage]\nsessions = 3", true,
         [](const UiState& s) { return s.usage.sessions == 3 && s.usage.documents == 0; }},
        // A damaged table of the ads, the feed or the counters falls back alone.
        {"dark_mode = true\n[usage]\nsessions = -1", true,
         [](const UiState& s) { return s.dark_mode && s.usage == UsageCounters{}; }},
        {"[usage]\nsessions = 4294967296\ndocuments = 2", true, [](const UiState& s) { return s.usage == UsageCounters{}; }},
        {"recent = [\"/keep\"]\n[ads]\nshown_today = -1\n[notifications]\nlast_seen = 4", true,
         [](const UiState& s) { return s.recent.size() == 1 && s.ads == AdLedger{} && s.notifications.last_seen == 4; }},
        {"[ads]\nhidden = [\"a\", 1]\n[usage]\nsessions = 2", true,
         [](const UiState& s) { return s.ads.hidden.entries.empty() && s.usage.sessions == 2; }},
        {"[ads]\nunknown = \"x\"\nsince_last = 2", true, [](const UiState& s) { return s.ads.since_last == 2; }},
        {"[notifications]\nlast_read = \"5\"\n[usage]\nsessions = 2", true,
         [](const UiState& s) { return s.notifications == NotificationLedger{} && s.usage.sessions == 2; }},
        {"[notifications]\nlast_seen = -7", true,
         [](const UiState& s) { return s.notifications.last_seen == -7; }},
        {"[ads]\nhidden = [\"k1\"]\nday = 19000", true,
         [](const UiState& s) { return s.ads.hidden.entries.size() == 1 && s.ads.day == 19000; }},
        {"dark_mode = true\ndark_mode = false", false, nullptr},
        {"ads = 3", true, [](const UiState& s) { return s.ads == AdLedger{}; }},
        // The window's place: whole or not at all, and a damaged one costs only itself.
        {"[window]\nx = -1280\ny = 40\nwidth = 1100\nheight = 700", true,
         [](const UiState& s) { return s.window == WindowPlace{-1280, 40, 1100, 700}; }},
        {"dark_mode = true\n[window]\nx = 10\ny = 40\nwidth = 1100", true,
         [](const UiState& s) { return s.dark_mode && !s.window; }},
        {"[window]\nx = 10\ny = 40\nwidth = 0\nheight = 700", true, [](const UiState& s) { return !s.window; }},
        {"[window]\nx = 10\ny = 40\nwidth = 4294967296\nheight = 700", true, [](const UiState& s) { return !s.window; }},
        {"[window]\nx = \"10\"\ny = 40\nwidth = 900\nheight = 700", true, [](const UiState& s) { return !s.window; }},
        {"window = 3\nonboarded = true", true, [](const UiState& s) { return s.onboarded && !s.window; }},
    };
    for (const Case& c : cases) {
        auto s = UiState::from_toml(c.text);
        EXPECT_EQ(s.has_value(), c.ok) << c.text;
        // The value is tested before it is used, so a row that is wrongly refused reports its text
        // and the later rows still run.
        if (s && c.check) {
            EXPECT_TRUE(c.check(*s)) << c.text;
        }
    }
}

TEST(UiState, RecentFiles) {
    UiState s;
    // Thirteen paths, f0 to f12, go into a list that holds twelve. Each new one enters at the
    // front, so the oldest, f0, falls off and f1 becomes the last.
    for (int i = 0; i < 13; ++i) s.remember("/docs/f" + std::to_string(i));
    ASSERT_EQ(s.recent.size(), 12u);
    EXPECT_EQ(s.recent.front(), "/docs/f12");
    EXPECT_EQ(s.recent.back(), "/docs/f1");
    // A path already in the list moves to the front instead of being added again, so nothing is
    // pushed off the end.
    s.remember("/docs/f5");
    EXPECT_EQ(s.recent.front(), "/docs/f5");
    EXPECT_EQ(s.recent.size(), 12u);
    // The doubled and trailing slashes name the same file. In a full list the size would be 12
    // even with a second entry, so the real proof comes later: after one forget() the front is
    // f12, with no other spelling of f5 before it.
    s.remember("/docs//f5/");
    EXPECT_EQ(s.recent.size(), 12u);
    // Forgetting a path that is not listed changes nothing.
    s.forget("/nowhere");
    EXPECT_EQ(s.recent.size(), 12u);
    s.forget("/docs/f5");
    EXPECT_EQ(s.recent.size(), 11u);
    EXPECT_EQ(s.recent.front(), "/docs/f12");
}

TEST(UiState, SaveRoundTripsAndKeepsARefusedFileAside) {
    test::TempDir dir;
    UiState s;
    s.dark_mode = true;
    // The quotation marks in the name have to be escaped on writing and restored on reading, or
    // the loaded state would differ.
    s.remember("/home/u/Hujjatlar/hisobot \"2026\".docx");
    s.recent_languages = {"kaa", "ru"};
    s.ads.hidden.entries = {"ad-1"};
    s.usage.online_translations = 9;
    s.window = WindowPlace{-1280, 24, 1180, 760};
    ASSERT_TRUE(s.save(dir.path()));
    EXPECT_EQ(stored_window_place(dir.path()), s.window);
    auto loaded = UiState::load(dir.path());
    EXPECT_FALSE(loaded.refused);
    EXPECT_EQ(loaded.state, s);

    // An integer is not accepted for dark_mode, so the whole file is refused, its valid recent
    // list included. The unnamed stream closes at the end of this statement, which puts the bytes
    // in the file before the next line reads it.
    std::ofstream(dir / "ui_state.toml", std::ios::trunc) << "dark_mode = 1\nrecent = [\"/precious\"]\n";
    // Read before the window opens, a refused file is only read: nothing is set aside yet.
    EXPECT_EQ(stored_window_place(dir.path()), std::nullopt);
    EXPECT_FALSE(fs::exists(dir / "ui_state.toml.invalid"));
    loaded = UiState::load(dir.path());
    EXPECT_TRUE(loaded.refused);
    EXPECT_EQ(loaded.state, UiState{});
    // Marks this state so that the later loads can tell the file saved here from any other.
    loaded.state.onboarded = true;
    ASSERT_TRUE(loaded.state.save(dir.path()));
    // The save after a refusal must leave the user's original text readable in the copy, byte for
    // byte.
    EXPECT_EQ(*read_file(dir / "ui_state.toml.invalid"), "dark_mode = 1\nrecent = [\"/precious\"]\n");
    EXPECT_TRUE(UiState::load(dir.path()).state.onboarded);

    // The fault is a process-wide setting: it stays on until it is set back to None, and a save
    // made before that would fail too.
    set_atomic_write_fault_for_testing(AtomicWriteFault::BeforeRename);
    s.dark_mode = false;
    EXPECT_FALSE(s.save(dir.path()));
    set_atomic_write_fault_for_testing(AtomicWriteFault::None);
    // `s` never had onboarded set, so a true value here can only come from the earlier save and
    // not from the one that failed.
    EXPECT_TRUE(UiState::load(dir.path()).state.onboarded);  // the old file is intact
}

// A broken "ads" table costs only itself: the recent files survive, and the file as it was
// is set aside before the next save writes the defaults of that table.
TEST(UiState, ABrokenAdsTableKeepsTheRecentFiles) {
    test::TempDir dir;
    // Only install_translations is bad, but the valid hidden entry beside it is given up as well,
    // since the table falls back as a unit. The keys before it and the [usage] table after it must
    // come through.
    const std::string text = "recent = [\"/home/u/report.docx\"]\nrecent_languages = [\"ru\"]\n"
                             "[ads]\ninstall_translations = -3\nhidden = [\"0123456789abcdef\"]\n"
                             "[usage]\nsessions = 5\n";
    ASSERT_TRUE(write_atomic(dir / "ui_state.toml", text));
    auto loaded = UiState::load(dir.path());
    // Falling back in one table does not count as a refusal; that flag is for a file whose whole
    // content was given up.
    EXPECT_FALSE(loaded.refused);
    ASSERT_EQ(loaded.state.recent.size(), 1u);
    EXPECT_EQ(loaded.state.recent[0], "/home/u/report.docx");
    EXPECT_EQ(loaded.state.recent_languages, std::vector<std::string>{"ru"});
    EXPECT_EQ(loaded.state.usage.sessions, 5u);
    EXPECT_EQ(loaded.state.ads, AdLedger{});
    ASSERT_TRUE(loaded.state.save(dir.path()));
    EXPECT_EQ(*read_file(dir / "ui_state.toml.invalid"), text);
    // The saved file now holds the defaults for the ads, so a second load must give the same state
    // as the first.
    auto again = UiState::load(dir.path());
    EXPECT_EQ(again.state, loaded.state);
}

// A file that would crash the TOML parser, or one far larger than any real state, must not
// stop the app from starting: the defaults are used and the file is kept aside at once.
TEST(UiState, AHostileFileIsRefusedAndKeptAsideAtLoad) {
    // Builds "a.a.a" and so on, about 100 KB of text. That is tiny beside the 5 MiB of the last
    // row, so these two rows are about nesting and not about size.
    std::string deep = "a";
    for (int i = 0; i < 50'000; ++i) deep += ".a";
    const std::pair<const char*, std::string> cases[] = {
        {"a dotted key of 50,000 parts", deep + " = 1\n"},
        {"a table header of 50,000 parts", "[" + deep + "]\n"},
        {"more than the size cap", "dark_mode = true\n#" + std::string(5u << 20, 'x') + "\n"},
    };
    for (const auto& [name, text] : cases) {
        test::TempDir dir;
        ASSERT_TRUE(write_atomic(dir / "ui_state.toml", text));
        const auto loaded = UiState::load(dir.path());
        EXPECT_TRUE(loaded.refused) << name;
        EXPECT_EQ(loaded.state, UiState{}) << name;
        // Read before any save, so the copy must have been made by load itself.
        auto aside = read_file(dir / "ui_state.toml.invalid");
        ASSERT_TRUE(aside.has_value()) << name;
        // Compared as a plain truth value so that a failure does not print megabytes of text.
        EXPECT_TRUE(*aside == text) << name;
        ASSERT_TRUE(loaded.state.save(dir.path())) << name;
        EXPECT_FALSE(UiState::load(dir.path()).refused) << name;
    }
}

// A refused file is copied aside once: the defaults take its place at once, so the next start
// reads them and neither refuses nor copies again (nor overwrites the copy with defaults). The
// log gets one line.
TEST(UiState, ARefusedFileIsSetAsideOnceAndLogged) {
    test::TempDir dir;
    const std::string hostile = "recent = [\"/precious\"]\n" + std::string(5u << 20, '#') + "\n";
    ASSERT_TRUE(write_atomic(dir / "ui_state.toml", hostile));
    const AppLog log(dir / "app.log", 1 << 20);

    const auto first = UiState::load(dir.path(), &log);
    EXPECT_TRUE(first.refused);
    EXPECT_EQ(first.set_aside, dir / "ui_state.toml.invalid");
    EXPECT_EQ(*read_file(dir / "ui_state.toml"), UiState{}.to_toml()) << "the defaults in its place";
    // The time of the copy is remembered because equal bytes alone would not show whether later
    // starts wrote it again.
    const auto stamp = fs::last_write_time(dir / "ui_state.toml.invalid");

    for (int start = 0; start < 3; ++start) {
        const auto next = UiState::load(dir.path(), &log);
        EXPECT_FALSE(next.refused);
        EXPECT_FALSE(next.set_aside);
    }
    EXPECT_EQ(fs::last_write_time(dir / "ui_state.toml.invalid"), stamp);
    EXPECT_TRUE(*read_file(dir / "ui_state.toml.invalid", 8u << 20) == hostile);
    const std::string logged = tail(dir / "app.log", 10, 4096);
    // With no line break inside the returned text there is at most one line, and the search below
    // then requires that line to be the warning. Three more starts have therefore added nothing.
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 0) << logged;
    EXPECT_NE(logged.find("WARN unreadable ui_state.toml kept as ui_state.toml.invalid"), std::string::npos)
        << logged;
}

}  // namespace
}  // namespace ovisto::desktop
