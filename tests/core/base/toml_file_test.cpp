#include "core/base/toml_file.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/base/atomic_write.hpp"
#include "support/special_files.hpp"
#include "support/temp_dir.hpp"

namespace ovisto {
namespace {

namespace fs = std::filesystem;

// "a.a.a…" of `parts` parts.
std::string dotted(std::size_t parts) {
    std::string key = "a";
    for (std::size_t i = 1; i < parts; ++i) key += ".a";
    return key;
}

// Each of these made the parser recurse once per part until the stack ran out (a crash at
// every start when the file was one the app reads at start).
TEST(TomlFile, DeepDottedKeysAreRefusedBeforeTheParserSeesThem) {
    const std::string deep = dotted(50'000);
    const std::pair<const char*, std::string> cases[] = {
        {"key", deep + " = 1\n"},
        {"table header", "x = 1\n[" + deep + "]\n"},
        {"array of tables", "[[" + deep + "]]\n"},
        {"inline table", "x = { " + deep + " = 1 }\n"},
    };
    for (const auto& [name, text] : cases) {
        auto parsed = parse_toml(text);
        ASSERT_FALSE(parsed.has_value()) << name;
        EXPECT_TRUE(parsed.error().is(ErrorKind::Config)) << name;
        EXPECT_NE(parsed.error().text.find("50000 dotted parts, more than the limit of 256"), std::string::npos)
            << name << ": " << parsed.error().text;
    }
    // At the limit the text is TOML like any other; dots inside strings and comments do not count.
    EXPECT_TRUE(parse_toml(dotted(limits::kTomlMaxKeyParts) + " = 1\n").has_value());
    EXPECT_TRUE(parse_toml("x = \"" + deep + "\" # " + deep + "\n").has_value());
}

TEST(TomlFile, AParseErrorQuotesAtMostTheStartOfItsLine) {
    const std::string junk(600'000, 'y');
    auto parsed = parse_toml("ok = 1\nbad = " + junk + "\n");
    ASSERT_FALSE(parsed.has_value());
    const std::string& text = parsed.error().text;
    EXPECT_LT(text.size(), 1000u) << text.substr(0, 2000);
    EXPECT_NE(text.find("TOML parse error at line 2, column 7"), std::string::npos) << text;
    EXPECT_NE(text.find("2 | bad = " + std::string(114, 'y') + "\u2026\n"), std::string::npos) << text;
    // A short line is shown whole, with the caret under the column.
    auto short_line = parse_toml("a = [1,\n");
    ASSERT_FALSE(short_line.has_value());
    EXPECT_EQ(short_line.error().text.find("\u2026"), std::string::npos) << short_line.error().text;
    EXPECT_NE(short_line.error().text.find("1 | a = [1,\n  |         ^\n"), std::string::npos)
        << short_line.error().text;
}

TEST(TomlFile, ReadingCapsTheSizeAndTellsAMissingFile) {
    test::TempDir dir;
    auto missing = read_toml_file(dir / "none.toml");
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(is_missing_file(missing.error()));

    const fs::path big = dir / "big.toml";
    {
        std::ofstream out(big);
        out << "x = 1\n";
    }
    fs::resize_file(big, limits::kTomlMaxFileBytes + 1);  // a sparse tail: the size is what counts
    auto refused = read_toml_file(big);
    ASSERT_FALSE(refused.has_value());
    EXPECT_FALSE(is_missing_file(refused.error()));
    EXPECT_EQ(refused.error().io_error, std::errc::file_too_large);
    EXPECT_NE(refused.error().display().find("big.toml"), std::string::npos) << refused.error().display();

    ASSERT_TRUE(write_atomic(dir / "bad.toml", std::string("x = \"\xff\"\n")));
    auto bytes = read_toml_file(dir / "bad.toml");
    ASSERT_FALSE(bytes.has_value());
    EXPECT_EQ(bytes.error().io_error, std::errc::illegal_byte_sequence);

    ASSERT_TRUE(write_atomic(dir / "good.toml", "x = 1\n"));
    auto good = read_toml_file(dir / "good.toml");
    ASSERT_TRUE(good.has_value());
    EXPECT_EQ((*good)["x"].value<std::int64_t>(), 1);
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

std::uint64_t inode_of(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0;
}

// The refused file itself moves to "<name>.invalid" (the same inode: never a copy, so a huge or
// sparse file costs nothing), replacing an older one. Only a regular file moves: a FIFO, a
// socket or a directory is not ours to take from its place.
TEST(TomlFile, SetAsideRenamesTheFileBesideIt) {
    const struct {
        const char* name;
        std::function<bool(const fs::path&)> make;
        bool kept;  // renamed; else refused and left where it is
    } cases[] = {
        {"text", [](const fs::path& p) { return write_atomic(p, "first").has_value(); }, true},
        {"sparse gigabyte",
         [](const fs::path& p) {
             std::ofstream(p) << "x";
             std::error_code ec;
             fs::resize_file(p, std::uint64_t(1) << 30, ec);
             return !ec;
         },
         true},
        {"fifo", [](const fs::path& p) { return test::make_special(test::Special::Fifo, p); }, false},
        {"socket", [](const fs::path& p) { return test::make_special(test::Special::Socket, p); }, false},
        {"directory", [](const fs::path& p) { return test::make_special(test::Special::Directory, p); },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path file = dir / "ui_state.toml";
        ASSERT_TRUE(write_atomic(dir / "ui_state.toml.invalid", "older"));
        ASSERT_TRUE(c.make(file));
        const std::uint64_t inode = inode_of(file);
        Result<fs::path> aside = fs::path();
        ASSERT_TRUE(test::returns_in_time([&] { aside = set_aside_unreadable(file); }, file));
        if (!c.kept) {
            ASSERT_FALSE(aside);
            EXPECT_EQ(inode_of(file), inode);
            EXPECT_EQ(*read_file(dir / "ui_state.toml.invalid"), "older");
            continue;
        }
        ASSERT_TRUE(aside) << aside.error().display();
        EXPECT_EQ(*aside, dir / "ui_state.toml.invalid");
        EXPECT_EQ(inode_of(*aside), inode);
        EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"ui_state.toml.invalid"});
        struct stat st {};
        ASSERT_EQ(::stat(aside->c_str(), &st), 0);
        EXPECT_LT(st.st_blocks * 512, 1 << 20);  // a sparse file stays sparse
    }
    test::TempDir dir;
    auto missing = set_aside_unreadable(dir / "none.toml");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(is_missing_file(missing.error()));
}

// A settings file linked from a dotfiles folder stays linked: the file it names is set aside in
// its own folder, and the next save through the link makes a fresh one there.
TEST(TomlFile, SetAsideThroughALinkMovesTheFileItNames) {
    test::TempDir dir;
    fs::create_directories(dir / "dotfiles");
    fs::create_directories(dir / "config");
    ASSERT_TRUE(write_atomic(dir / "dotfiles/settings.toml", "broken ="));
    fs::create_symlink("../dotfiles/settings.toml", dir / "config/settings.toml");
    auto aside = set_aside_unreadable(dir / "config/settings.toml");
    ASSERT_TRUE(aside) << aside.error().display();
    EXPECT_EQ(aside->filename(), "settings.toml.invalid");
    EXPECT_TRUE(fs::equivalent(aside->parent_path(), dir / "dotfiles"));
    EXPECT_EQ(*read_file(*aside), "broken =");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "config/settings.toml")));
    ASSERT_TRUE(write_atomic(dir / "config/settings.toml", "fresh = 1\n"));
    EXPECT_EQ(*read_file(dir / "dotfiles/settings.toml"), "fresh = 1\n");
}

// Every set-aside is one log line naming the file and where it went: in the log given, else in
// the one set for the process, else nowhere.
TEST(TomlFile, EverySetAsideIsLoggedOnce) {
    test::TempDir dir;
    const AppLog given(dir / "given.log", 1 << 20);
    const AppLog process(dir / "process.log", 1 << 20);
    const std::string line = "WARN unreadable a.toml kept as a.toml.invalid in " + dir.path().string();
    const auto logged = [&](const fs::path& log) { return tail(log, 10, 4096); };
    const auto strip = [](std::string text) {
        std::string out;
        std::size_t at = 0;
        while (at < text.size()) {
            std::size_t nl = text.find('\n', at);
            if (nl == std::string::npos) nl = text.size();
            const std::string l = text.substr(at, nl - at);
            out += l.substr(l.find(' ') + 1) + "\n";
            at = nl + 1;
        }
        return out;
    };

    ASSERT_TRUE(write_atomic(dir / "a.toml", "x"));
    ASSERT_TRUE(set_aside_unreadable(dir / "a.toml"));  // no log anywhere
    EXPECT_FALSE(fs::exists(dir / "given.log"));
    EXPECT_FALSE(fs::exists(dir / "process.log"));

    set_aside_log(process);
    ASSERT_TRUE(write_atomic(dir / "a.toml", "x"));
    ASSERT_TRUE(set_aside_unreadable(dir / "a.toml"));
    ASSERT_TRUE(write_atomic(dir / "a.toml", "x"));
    ASSERT_TRUE(set_aside_unreadable(dir / "a.toml", &given));
    ASSERT_FALSE(set_aside_unreadable(dir / "a.toml"));  // nothing there: nothing logged
    set_aside_log(std::nullopt);
    ASSERT_TRUE(write_atomic(dir / "a.toml", "x"));
    ASSERT_TRUE(set_aside_unreadable(dir / "a.toml"));

    EXPECT_EQ(strip(logged(dir / "process.log")), line + "\n");
    EXPECT_EQ(strip(logged(dir / "given.log")), line + "\n");
}

}  // namespace
}  // namespace ovisto
