/*
 * Exercises the helpers that sort a path by its extension, word a byte count, and find or claim an
 * output name that is still free. The kind, size and recent-list cases are plain calls on made-up
 * names. The naming cases work in a temporary directory that fills up as the test runs, so an
 * expected number such as "(3)" depends on the files created above it and the statements can't be
 * reordered. unique_path works out a name, while create_unique and create_unique_dir also make the
 * file or folder.
 */
#include "app/state/files.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "app/state/i18n.hpp"
#include "core/document/package/kind.hpp"
#include "support/temp_dir.hpp"

namespace ovisto::desktop::files {
namespace {

// Builds the second-choice name without calling the code under test, so a mistake there can't hide
// in the expectation: "r0.txt" becomes "r0 (2).txt" in the same folder.
std::filesystem::path numbered_for_test(const std::filesystem::path& p) {
    return p.parent_path() / (p.stem().string() + " (2)" + p.extension().string());
}

TEST(Files, KindByExtension) {
    EXPECT_EQ(kind_of("SCAN.JPEG"), FileKind::Image);
    EXPECT_EQ(kind_of("notes.Md"), FileKind::Text);
    EXPECT_EQ(kind_of("eng.traineddata"), FileKind::OcrModel);
    EXPECT_EQ(kind_of("uz.dic"), FileKind::Dictionary);
    // The last three have no usable extension: "Makefile" has no dot, "dot." ends in one, and
    // std::filesystem treats ".hidden" as all stem.
    for (const char* none : {"book.djvu", "page.gif", "data.csv", "Makefile", "dot.", ".hidden"}) {
        EXPECT_EQ(kind_of(none), std::nullopt) << none;
    }
}

TEST(Files, EachKnownExtensionKeepsItsRoute) {
    // The routes from when the screens kept a table of their own; every other name the
    // document layer knows stays unrouted.
    const std::map<std::string, FileKind> routed = {
        {"pdf", FileKind::Pdf},          {"png", FileKind::Image},       {"jpg", FileKind::Image},
        {"jpeg", FileKind::Image},       {"tif", FileKind::Image},       {"tiff", FileKind::Image},
        {"bmp", FileKind::Image},        {"webp", FileKind::Image},      {"doc", FileKind::Office},
        {"docx", FileKind::Office},      {"odt", FileKind::Office},      {"rtf", FileKind::Office},
        {"ppt", FileKind::Office},       {"pptx", FileKind::Office},     {"odp", FileKind::Office},
        {"xls", FileKind::Office},       {"xlsx", FileKind::Office},     {"ods", FileKind::Office},
        {"txt", FileKind::Text},         {"md", FileKind::Text},         {"traineddata", FileKind::OcrModel},
        {"aff", FileKind::Dictionary},   {"dic", FileKind::Dictionary},
    };
    std::set<std::string> names;
    for (const auto& [ext, kind] : routed) names.insert(ext);
    // Adding the document layer's own list means an extension it can open but the table above
    // lacks is checked too, and must give nullopt.
    for (std::string_view ext : document::kind::open_extensions()) names.insert(std::string(ext));
    // The table holds 23 names, so passing 60 shows that open_extensions() really contributed; an
    // empty list would leave the loop checking the table against itself.
    ASSERT_GT(names.size(), 60u);
    for (const std::string& ext : names) {
        const auto it = routed.find(ext);
        const std::optional<FileKind> want = it == routed.end() ? std::nullopt : std::optional(it->second);
        std::string shouted = ext;
        for (char& c : shouted)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        // The dot in "dir.x" catches a lookup that searches the whole path for a dot instead of
        // the file name.
        for (const std::string& name : {"file." + ext, "dir.x/File." + shouted}) {
            EXPECT_EQ(kind_of(name), want) << name;
        }
    }
}

TEST(Files, HumanSizes) {
    const I18n en("en");
    // Units step by 1024 and the values sit at the edges: 1023 is still bytes, 1536 / 1024 gives
    // 1.5, and 123456789 / 1048576 is about 117.74, shown as 117.7. The last value is 2048 GB,
    // which shows that GB is the largest unit used here.
    const struct {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {{0, "0 B"},
                 {1023, "1023 B"},
                 {1024, "1.0 KB"},
                 {1536, "1.5 KB"},
                 {1048576, "1.0 MB"},
                 {123456789, "117.7 MB"},
                 {2199023255552ull, "2048.0 GB"}};
    for (const auto& c : cases) EXPECT_EQ(human_size(en, c.bytes), c.text);
    // The unit's name follows the language, while the decimal point stays a dot.
    EXPECT_EQ(human_size(I18n("ru"), 1536), "1.5 КБ");
}

TEST(Files, UniquePathNeverReplacesAFile) {
    test::TempDir dir;
    // The temporary stream closes at the end of the statement, so the file is on disk before the
    // next unique_path call looks for it.
    auto touch = [&](const char* name) { std::ofstream(dir / name) << "x"; };
    EXPECT_EQ(unique_path(dir / "free.txt"), dir / "free.txt");
    touch("x.txt");
    touch("x (2).txt");
    EXPECT_EQ(unique_path(dir / "x.txt"), dir / "x (3).txt");
    touch("archive.tar.gz");
    // Just the last extension is split off, so the number lands before ".gz" and not before
    // ".tar.gz".
    EXPECT_EQ(unique_path(dir / "archive.tar.gz"), dir / "archive.tar (2).gz");
    touch("README");
    EXPECT_EQ(unique_path(dir / "README"), dir / "README (2)");
    std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
    // A link whose target is missing counts as a free name and comes back unnumbered.
    EXPECT_EQ(unique_path(dir / "dangling"), dir / "dangling");
    EXPECT_EQ(output_in(dir.path(), "/a/Report.pdf", "_ocr", "txt"), dir / "Report_ocr.txt");
    // With an empty suffix the wanted name is "x.txt"; that and "x (2).txt" were touched above, so
    // the number is 3.
    EXPECT_EQ(output_in(dir.path(), "/a/x.pdf", "", "txt"), dir / "x (3).txt");
    // The same answer as output_in gave two lines up: asking for a name doesn't create it.
    EXPECT_EQ(sibling_output(dir / "Report.pdf", "_ocr", "txt"), dir / "Report_ocr.txt");
}

TEST(Files, ConcurrentJobsAskingForOneNameGetTwoFiles) {
    test::TempDir dir;
    std::ofstream(dir / "out.txt") << "kept";
    // Many rounds: a check-then-create would hand both threads the same name sooner or later.
    for (int round = 0; round < 200; ++round) {
        const std::filesystem::path wanted = dir / ("r" + std::to_string(round) + ".txt");
        Result<std::filesystem::path> a, b;
        // Each thread writes its own result and both are joined before the results are read, so
        // the race under test is the one on the file name.
        std::thread ta([&] { a = create_unique(wanted); });
        std::thread tb([&] { b = create_unique(wanted); });
        ta.join();
        tb.join();
        ASSERT_TRUE(a && b);
        ASSERT_NE(*a, *b);
        const std::set<std::filesystem::path> names{*a, *b};
        // Comparing sets leaves open which thread wins the plain name; the loser must get "(2)"
        // and not a higher number.
        ASSERT_EQ(names, (std::set<std::filesystem::path>{wanted, numbered_for_test(wanted)}));
    }
    Result<std::filesystem::path> taken = create_unique(dir / "out.txt");
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, dir / "out (2).txt");
    std::ifstream kept(dir / "out.txt");
    std::string text;
    kept >> text;
    EXPECT_EQ(text, "kept");
    Result<std::filesystem::path> folder = create_unique_dir(dir / "out.txt");
    ASSERT_TRUE(folder);
    // Files and folders share one numbering: "out.txt" and "out (2).txt" are files, so the folder
    // becomes "out (3).txt".
    EXPECT_EQ(*folder, dir / "out (3).txt");
    EXPECT_TRUE(std::filesystem::is_directory(*folder));
    // A missing parent folder is reported as a failure and not created.
    EXPECT_FALSE(create_unique(dir / "missing" / "x.txt"));
}

TEST(Files, NamesAndRecentLists) {
    EXPECT_EQ(file_name("/a/b/c.pdf"), "c.pdf");
    EXPECT_EQ(file_name("/"), "/");
    // Neither "/" nor a path ending in ".." has a name worth showing, so the whole path is
    // returned.
    EXPECT_EQ(file_name("/a/.."), "/a/..");
    const std::vector<std::filesystem::path> recent = {"1.pdf", "2.txt", "3.pdf", "4.png", "5.pdf", "6.pdf"};
    const FileKind pdf[] = {FileKind::Pdf};
    const auto three = recent_of(recent, pdf, 3);
    ASSERT_EQ(three.size(), 3u);
    // The limit counts matches, not entries looked at: "2.txt" and "4.png" are skipped, the third
    // hit is "5.pdf", and "6.pdf" is cut off.
    EXPECT_EQ(*three[2], "5.pdf");
    EXPECT_TRUE(recent_of(recent, pdf, 0).empty());
}

}  // namespace
}  // namespace ovisto::desktop::files
