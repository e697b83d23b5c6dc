#include "core/base/applog.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "core/base/atomic_write.hpp"
#include "support/special_files.hpp"
#include "support/temp_dir.hpp"

namespace ovisto {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Strips the time and the space before the event text.
std::string event_of(const std::string& line) { return line.substr(line.find(' ') + 1); }

TEST(AppLog, EventTexts) {
    const std::pair<LogEvent, std::string> cases[] = {
        {LogEvent::session_started("0.2.14"), "INFO session started v0.2.14"},
        {LogEvent::session_ended(), "INFO session ended"},
        {LogEvent::screen_shown("home"), "INFO screen home"},
        {LogEvent::job_failed("network error: x"), "ERROR job failed: network error: x"},
        {LogEvent::unclean_exit(), "WARN previous session ended uncleanly"},
        {LogEvent::crash_reports_sent(2), "INFO crash reports sent: 2"},
        {LogEvent::file_set_aside("/c/ovisto/ui_state.toml", "/c/ovisto/ui_state.toml.invalid"),
         "WARN unreadable ui_state.toml kept as ui_state.toml.invalid in /c/ovisto"},
        {LogEvent::file_set_aside("/c/settings.toml", "/d/real.toml.invalid"),
         "WARN unreadable settings.toml kept as real.toml.invalid in /d"},
        {LogEvent::folder_unreadable("io error at /d/recovery: Not a directory (os error 20)"),
         "WARN unreadable folder: io error at /d/recovery: Not a directory (os error 20)"},
    };
    for (const auto& [event, text] : cases) EXPECT_EQ(event.text_line(), text);
}

TEST(AppLog, FirstRecordCreatesDirectoryAndLine) {
    test::TempDir dir;
    const AppLog log(dir / "logs/app.log", 1048576);
    log.record(LogEvent::session_ended());
    const auto lines = lines_of(*read_file(dir / "logs/app.log"));
    ASSERT_EQ(lines.size(), 1u);
    const std::string secs = lines[0].substr(0, lines[0].find(' '));
    EXPECT_GT(std::stoll(secs), 1700000000);
    EXPECT_EQ(event_of(lines[0]), "INFO session ended");
}

// Something else where the log should be (a FIFO would hold every line in open() until a
// reader came) takes no line and gives no tail, at once.
TEST(AppLog, ASpecialFileInTheLogsPlaceIsLeftAlone) {
    for (const test::Special kind : {test::Special::Fifo, test::Special::Socket, test::Special::Directory}) {
        SCOPED_TRACE(test::special_name(kind));
        test::TempDir dir;
        const fs::path file = dir / "logs/app.log";
        ASSERT_TRUE(test::make_special(kind, file));
        std::string kept = "unset";
        ASSERT_TRUE(test::returns_in_time(
            [&] {
                AppLog(file, 1 << 20).record(LogEvent::session_started("1.0"));
                kept = tail(file, 10, 4096);
            },
            file));
        EXPECT_EQ(kept, "");
        EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(file)));
    }
}

TEST(AppLog, OversizedLogIsCutToNewestLinesWithinHalf) {
    test::TempDir dir;
    const fs::path file = dir / "app.log";
    std::string content;
    for (int i = 0; content.size() < 1048577; ++i)
        content += std::to_string(i) + " INFO screen line-" + std::to_string(i) + "\n";
    content.resize(1048576);
    content.back() = '\n';
    content.insert(content.size() - 1, "x");  // 1048577 bytes
    ASSERT_EQ(content.size(), 1048577u);
    std::ofstream(file, std::ios::binary) << content;

    AppLog(file, 1048576).record(LogEvent::screen_shown("ocr"));
    const std::string after = *read_file(file);
    const auto lines = lines_of(after);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(event_of(lines.back()), "INFO screen ocr");
    EXPECT_LE(after.size() - lines.back().size() - 1, 524288u);
    EXPECT_GT(after.size(), 500000u);
    // What is kept is the old file's tail, cut at a line boundary.
    const std::string kept = after.substr(0, after.size() - lines.back().size() - 1);
    EXPECT_TRUE(content.ends_with(kept));
    EXPECT_EQ(content[content.size() - kept.size() - 1], '\n');
}

TEST(AppLog, LongLastLineEmptiesTheLog) {
    test::TempDir dir;
    const fs::path file = dir / "app.log";
    std::ofstream(file, std::ios::binary) << "1 INFO a\n" << std::string(1200, 'z') << "\n";
    AppLog(file, 1000).record(LogEvent::session_ended());
    const auto lines = lines_of(*read_file(file));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(event_of(lines[0]), "INFO session ended");
}

TEST(AppLog, TailLimits) {
    test::TempDir dir;
    struct Case {
        std::string content;
        std::size_t max_lines, max_bytes;
        std::string expected;
    };
    std::string ten;
    for (int i = 0; i < 10; ++i) ten += "line" + std::to_string(i) + "\n";
    const Case cases[] = {
        {ten, 200, 65536, ten.substr(0, ten.size() - 1)},
        {"a\nb\nc", 200, 65536, "a\nb\nc"},  // last partial line counts
        {"a\r\nb\r\n", 200, 65536, "a\nb"},  // Windows line breaks
        {"a\nb\nc\n", 2, 65536, "b\nc"},
        {"aaaa\nbb\ncc\n", 200, 6, "bb\ncc"},  // 3 + 3 bytes fit, 5 more do not
        {"a\nbbbbbbbb\n", 200, 4, ""},         // newest line alone is too big
        {"", 200, 65536, ""},
        {"ok\n\xFF\n", 200, 65536, ""},  // not UTF-8
    };
    for (const Case& c : cases) {
        std::ofstream(dir / "log", std::ios::binary | std::ios::trunc) << c.content;
        EXPECT_EQ(tail(dir / "log", c.max_lines, c.max_bytes), c.expected) << c.content;
    }
    EXPECT_EQ(tail(dir / "missing", 10, 10), "");
}

// The tail comes from the end of the file: the same lines as from the whole text, for lines of
// every length around the window the reader takes.
TEST(AppLog, TailReadsFromTheEndAsFromTheWholeText) {
    test::TempDir dir;
    const fs::path file = dir / "log";
    struct Case {
        std::string content;
        std::size_t max_lines, max_bytes;
        std::string expected;
    };
    const std::string long_line(300, 'x');
    const Case cases[] = {
        {std::string(5000, 'p') + "\nq\nr\n", 200, 10, "q\nr"},  // the cut line is never shown
        {std::string(5000, 'p') + "\nq\nr\n", 200, 4, "q\nr"},   // exactly the budget
        {std::string(5000, 'p') + "\nq\nr\n", 200, 3, "r"},
        {"a\r\nb\r\nc\r\nd\r\n", 200, 6, "b\nc\nd"},     // CRLF lines count without the '\r'
        {"start\n" + long_line + "\nend\n", 200, 305, long_line + "\nend"},
        {"start\n" + long_line + "\nend\n", 200, 304, "end"},
        {"a\xD0\xB6\nz\nz\n", 200, 2, "z"},  // the window starts inside a character
    };
    for (const Case& c : cases) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.content;
        EXPECT_EQ(tail(file, c.max_lines, c.max_bytes), c.expected) << c.content.substr(0, 40);
    }
}

// A 1 GiB log (sparse: zeros, then lines) gives its newest lines without being read whole,
// and the first record after it cuts it to its tail.
TEST(AppLog, HugeLogIsReadOnlyAtItsEnd) {
    test::TempDir dir;
    const fs::path file = dir / "app.log";
    {
        std::ofstream out(file, std::ios::binary);
        out.seekp((1ll << 30) - 1);
        out << '\n';
        out << "1 INFO one\n2 INFO two\n3 INFO three\n";
    }
    EXPECT_EQ(tail(file, 2, 65536), "2 INFO two\n3 INFO three");
    // A whole-file ask is held to the cap: the line of zeros, longer than any tail, is not shown.
    EXPECT_EQ(tail(file, 200, std::size_t(-1)), "1 INFO one\n2 INFO two\n3 INFO three");
    AppLog(file, 1 << 20).record(LogEvent::session_ended());
    EXPECT_LT(fs::file_size(file), 1u << 20);
    const auto lines = lines_of(*read_file(file, 1 << 20));
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(event_of(lines.back()), "INFO session ended");
}

TEST(AppLog, CopiesShareOneLockSoLinesNeverInterleave) {
    test::TempDir dir;
    const AppLog log(dir / "app.log", 1 << 20);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([copy = log, t] {
            for (int i = 0; i < 200; ++i)
                copy.record(LogEvent::screen_shown("t" + std::to_string(t) + std::string(50, 'x')));
        });
    for (auto& th : threads) th.join();
    const auto lines = lines_of(*read_file(dir / "app.log"));
    ASSERT_EQ(lines.size(), 1600u);
    for (const auto& line : lines) EXPECT_TRUE(event_of(line).starts_with("INFO screen t")) << line;
}

}  // namespace
}  // namespace ovisto
