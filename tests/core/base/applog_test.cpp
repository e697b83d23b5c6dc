#include "core/base/applog.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "core/base/atomic_write.hpp"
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
