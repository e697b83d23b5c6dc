#include "core/base/toml_file.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/base/atomic_write.hpp"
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

TEST(TomlFile, SetAsideKeepsACopyBesideTheFile) {
    test::TempDir dir;
    const fs::path file = dir / "ui_state.toml";
    ASSERT_TRUE(write_atomic(file, "first"));
    auto aside = set_aside_unreadable(file);
    ASSERT_TRUE(aside.has_value()) << aside.error().display();
    EXPECT_EQ(*aside, dir / "ui_state.toml.invalid");
    EXPECT_EQ(*read_file(*aside), "first");
    EXPECT_EQ(*read_file(file), "first");  // the file itself is untouched
    ASSERT_TRUE(write_atomic(file, "second"));
    ASSERT_TRUE(set_aside_unreadable(file).has_value());
    EXPECT_EQ(*read_file(*aside), "second");  // an older copy is replaced
    EXPECT_FALSE(set_aside_unreadable(dir / "none.toml").has_value());
    std::size_t names = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++names;
    EXPECT_EQ(names, 2u);  // no temporary left behind
}

}  // namespace
}  // namespace ovisto
