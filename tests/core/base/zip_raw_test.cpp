// Rewriting archives that other programs made: untouched entries are copied from the source's
// bytes, and what comes out is checked by unzip, Python's zipfile and zipinfo, not by the zip
// layer alone.
#include "core/base/zip_raw.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/base/zip.hpp"
#include "tests/core/base/zip_check.hpp"

namespace ovisto::zip {
namespace {

using test::ScratchDir;

std::shared_ptr<const std::string> shared(std::string bytes) { return std::make_shared<const std::string>(std::move(bytes)); }

// What Python's zipfile says of each entry: name, comment, CRC and size, one line each.
std::string python_listing(const std::filesystem::path& zip) {
    return test::capture_tool({"python3", "-c",
                               "import sys, zipfile\n"
                               "with zipfile.ZipFile(sys.argv[1]) as z:\n"
                               "    for i in z.infolist():\n"
                               "        print(i.filename, i.comment, i.CRC, i.file_size, i.date_time)\n",
                               zip.string()},
                              60);
}

TEST(ZipRewrite, ArchivesOfOtherProgramsKeepTheirUntouchedEntries) {
    ASSERT_TRUE(test::have_tool("zip") && test::have_tool("unzip") && test::have_tool("zipinfo"))
        << "zip, unzip and zipinfo are missing (scripts/deps.sh installs them)";
    for (const test::MadeArchive& m : test::kMadeArchives) {
        SCOPED_TRACE(m.what);
        ScratchDir dir;
        test::write_bytes(dir / "a.xml", std::string(4000, 'a'));
        std::string varied;
        for (int i = 0; i < 3000; ++i) varied += std::to_string(i * 7919 % 1013) + ",";
        test::write_bytes(dir / "b.xml", varied);
        test::write_bytes(dir / "c.bin", std::string(100, '\x01'));
        ASSERT_EQ(test::run_tool({"sh", "-c", std::string("cd \"$0\" && ") + m.command, dir.path().string()}, 60), 0);
        auto source = Archive::open(shared(test::read_bytes(dir / "src.zip")));
        ASSERT_TRUE(source.has_value()) << source.error().text;

        Changes changes;
        changes.replaced = {{"a.xml", "<replaced/>"}};
        changes.added = {{"new.xml", "<new/>"}};
        WritePolicy keep;
        keep.keep_comment = true;
        auto out = rewrite(&*source, changes, keep);
        ASSERT_TRUE(out.has_value()) << out.error().text;
        test::write_bytes(dir / "out.zip", *out);
        EXPECT_TRUE(test::others_accept(*out));

        // Every untouched entry as zipinfo and Python see it (method, CRC, sizes, time, comment).
        const auto before = test::zipinfo_entries(dir / "src.zip");
        const auto after = test::zipinfo_entries(dir / "out.zip");
        ASSERT_EQ(after.size(), before.size() + 1);
        for (std::size_t i = 0; i < before.size(); ++i) {
            if (before[i].rfind("a.xml |", 0) == 0) continue;
            EXPECT_EQ(after[i], before[i]);
        }
        std::string listed = python_listing(dir / "src.zip");
        std::string relisted = python_listing(dir / "out.zip");
        for (std::string* l : {&listed, &relisted}) {
            std::string kept;
            std::size_t at = 0;
            for (std::size_t end; (end = l->find('\n', at)) != std::string::npos; at = end + 1) {
                std::string line = l->substr(at, end + 1 - at);
                if (!line.starts_with("a.xml ") && !line.starts_with("new.xml ")) kept += line;
            }
            *l = kept;
        }
        EXPECT_EQ(relisted, listed);

        // The compressed bytes of untouched entries are the source's, byte for byte.
        auto written = Archive::open(shared(*out));
        ASSERT_TRUE(written.has_value()) << written.error().text;
        EXPECT_EQ(written->comment(), source->comment());
        const auto from = raw::directory(*source->bytes());
        const auto to = raw::directory(*out);
        ASSERT_TRUE(from && to);
        for (std::size_t i = 0; i < from->size(); ++i) {
            const std::string_view name = raw::name_of(*source->bytes(), (*from)[i]);
            if (name == "a.xml") continue;
            auto j = written->find(name);
            ASSERT_TRUE(j.has_value()) << name;
            EXPECT_EQ(*written->read(*j), *source->read(i)) << name;
            EXPECT_EQ((*to)[*j].compressed_size, (*from)[i].compressed_size) << name;
        }
        EXPECT_EQ(*written->read(*written->find("a.xml")), "<replaced/>");
        EXPECT_EQ(written->entries().back().name, "new.xml");
        // No data descriptors are left: each local header gives its sizes.
        EXPECT_EQ(test::local_entries(*out).size(), written->entries().size());
    }
}

// Past 65,535 entries the archive needs zip64 records; what is written says so, and unzip,
// Python and the zip library read every entry.
TEST(ZipRewrite, ManyEntriesGetZip64Records) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (int i = 0; i < 70000; ++i) entries.emplace_back("e/" + std::to_string(i), std::to_string(i));
    auto bytes = build(entries);
    ASSERT_TRUE(bytes.has_value()) << bytes.error().text;
    auto source = Archive::open(shared(std::move(*bytes)));
    ASSERT_TRUE(source.has_value());
    ASSERT_TRUE(raw::directory(*source->bytes()).has_value()) << "the zip library's own zip64 records do not read";
    Changes changes;
    changes.replaced = {{"e/5", "five"}};
    changes.removed = {"e/6"};
    changes.added = {{"last", "added"}};
    auto out = rewrite(&*source, changes, WritePolicy{});
    ASSERT_TRUE(out.has_value()) << out.error().text;
    EXPECT_NE(out->find(std::string_view("PK\6\6", 4)), std::string::npos) << "no zip64 end record";
    EXPECT_TRUE(test::others_accept(*out));
    auto written = Archive::open(shared(*out));
    ASSERT_TRUE(written.has_value()) << written.error().text;
    ASSERT_EQ(written->entries().size(), 70000u);
    EXPECT_EQ(*written->read(5), "five");
    EXPECT_EQ(written->entries()[6].name, "e/7");
    EXPECT_EQ(*written->read(69998), "69999");
    EXPECT_EQ(*written->read(69999), "added");
}

// A directory that does not agree with its bytes is not read: the library writes such a source.
TEST(ZipRewrite, DirectoriesThatDoNotFitTheirBytesAreNotRead) {
    auto bytes = build({{"a.xml", "<a/>"}, {"b.xml", "<b/>"}});
    ASSERT_TRUE(bytes.has_value());
    ASSERT_TRUE(raw::directory(*bytes).has_value());
    const std::size_t end = bytes->rfind(std::string_view("PK\5\6", 4));
    ASSERT_NE(end, std::string::npos);
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"cut before its end", bytes->substr(0, bytes->size() - 1)});
    cases.push_back({"bytes before the first entry", "junk" + *bytes});
    std::string far = *bytes;
    far[end + 19] = '\x7f';  // the directory's offset past the bytes
    cases.push_back({"directory offset past the bytes", far});
    std::string many = *bytes;
    many[end + 10] = '\x50';  // more entries than the directory can hold
    cases.push_back({"count past the directory", many});
    std::string moved = *bytes;
    const std::size_t central = bytes->find(std::string_view("PK\1\2", 4));
    moved[central + 42] = '\x03';  // a local header offset that points at no header
    cases.push_back({"local offset at no header", moved});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(raw::directory(c.bytes).has_value());
        // When the zip library still opens it, a rewrite is still sound.
        auto source = Archive::open(shared(c.bytes));
        if (!source) continue;
        Changes changes;
        changes.added = {{"c.xml", "<c/>"}};
        auto out = rewrite(&*source, changes, WritePolicy{});
        if (out) {
            EXPECT_TRUE(test::others_accept(*out));
        }
    }
}

TEST(ZipRewrite, EncryptedEntriesAreRefused) {
    ASSERT_TRUE(test::have_tool("zip"));
    ScratchDir dir;
    test::write_bytes(dir / "secret.xml", std::string(500, 's'));
    ASSERT_EQ(test::run_tool({"sh", "-c", "cd \"$0\" && zip -q -P word src.zip secret.xml", dir.path().string()}, 60), 0);
    auto source = Archive::open(shared(test::read_bytes(dir / "src.zip")));
    ASSERT_TRUE(source.has_value());
    Changes changes;
    changes.added = {{"c.xml", "<c/>"}};
    auto out = rewrite(&*source, changes, WritePolicy{});
    ASSERT_FALSE(out.has_value());
    EXPECT_NE(out.error().text.find("encrypted entries are not supported"), std::string::npos) << out.error().text;
}

}  // namespace
}  // namespace ovisto::zip
