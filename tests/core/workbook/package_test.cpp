// The workbook package over real zip files: raw copies, replaced entries keeping their
// method, time and mode, the comment, duplicate names, and the part-name arithmetic.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/zip.hpp"
#include "core/workbook/package.hpp"
#include "tests/core/document/office_fixtures.hpp"

using namespace ovisto::workbook;
namespace fs = std::filesystem;

namespace {

// A zip made by Info-ZIP: one stored entry, one deflated, a comment.
std::string info_zip(const ovisto::test::ScratchDir& dir) {
    // Three hundred equal characters compress well, so this entry really ends up deflated.
    ovisto::test::write_bytes(dir / "a.xml", "<a>" + std::string(300, 'x') + "</a>");
    ovisto::test::write_bytes(dir / "s.txt", "stored text");
    // The directory is passed as $0, so a path with spaces needs no escaping in the script. The
    // stored s.txt is added first and a.xml second, and the tests on the rewritten archive rely on
    // that order.
    int rc = ovisto::test::run_tool({"sh", "-c", "cd \"$0\" && zip -q -0 p.zip s.txt && zip -q -9 p.zip a.xml && "
                                                 "echo 'a comment' | zip -q -z p.zip",
                                     dir.path().string()},
                                    60);
    // Not an ASSERT, because GoogleTest's fatal checks can be used only in functions that return
    // void.
    EXPECT_EQ(rc, 0);
    return ovisto::test::read_bytes(dir / "p.zip");
}

TEST(WorkbookPackage, RewriteWithoutChangesKeepsEveryEntryAndTheComment) {
    ovisto::test::ScratchDir dir;
    const std::string bytes = info_zip(dir);
    auto pkg = package::Package::create(bytes);
    ASSERT_TRUE(pkg) << pkg.error().display();
    auto out = pkg->rewrite({});
    ASSERT_TRUE(out) << out.error().display();
    ovisto::test::write_bytes(dir / "out.zip", *out);
    // Compares the entry listings that zipinfo gives for both archives, so the check does not
    // depend on our own zip reader.
    EXPECT_EQ(ovisto::test::zipinfo_entries(dir / "p.zip"), ovisto::test::zipinfo_entries(dir / "out.zip"));
    auto reread = package::Package::create(*out);
    ASSERT_TRUE(reread);
    auto a = reread->open();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->archive().comment(), "a comment");
    // A read has two layers: the outer result tells whether reading worked, and the inner optional
    // whether the part exists. Names are matched by exact case, so S.TXT is a successful read that
    // finds nothing.
    EXPECT_EQ(*a->read("s.txt"), std::optional<std::string>("stored text"));
    EXPECT_EQ(*a->read("S.TXT"), std::nullopt);
}

TEST(WorkbookPackage, ReplacedRemovedAndAddedEntries) {
    ovisto::test::ScratchDir dir;
    auto pkg = package::Package::create(info_zip(dir));
    ASSERT_TRUE(pkg);
    package::Edits edits;
    edits.replaced["s.txt"] = "new stored";
    edits.replaced["a.xml"] = "<a/>";
    // a.xml is both replaced and removed, and removal wins: the name is gone from the list below.
    edits.removed.insert("a.xml");
    // The names are deliberately out of alphabetical order, since added entries follow the kept
    // ones in the order given.
    edits.added = {{"z/new.xml", "<n/>"}, {"b.xml", "<b/>"}};
    auto out = pkg->rewrite(edits);
    ASSERT_TRUE(out) << out.error().display();
    auto reread = package::Package::create(*out);
    ASSERT_TRUE(reread);
    EXPECT_EQ(*reread->names(), (std::vector<std::string>{"s.txt", "z/new.xml", "b.xml"}));
    auto r = reread->open();
    ASSERT_TRUE(r);
    const auto& entries = r->archive().entries();
    EXPECT_EQ(entries[0].method, ovisto::zip::kStored) << "a replaced stored entry stays stored";
    // An added entry is deflated, however short its content.
    EXPECT_EQ(entries[1].method, ovisto::zip::kDeflated);
    ovisto::test::write_bytes(dir / "out.zip", *out);
    const auto listing = ovisto::test::capture_tool({"zipinfo", (dir / "out.zip").string()}, 30);
    EXPECT_NE(listing.find("-rw-r--r--") , std::string::npos);
    // Added entries get midnight of 1980-01-01, the earliest time the zip format can hold, so the
    // output does not depend on the clock.
    EXPECT_NE(listing.find("80-Jan-01 00:00 z/new.xml"), std::string::npos) << listing;

    package::Edits clash;
    // Adding a name that is already there is refused, not treated as a replacement. The earlier
    // rewrite returned new bytes and left pkg as it was, so s.txt is still in it.
    clash.added = {{"s.txt", "again"}};
    auto refused = pkg->rewrite(clash);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().display().starts_with("conversion error: workbook package: "));
}

TEST(WorkbookPackage, RefusesWhatIsNoZipAndTwoEntriesOfOneName) {
    // Text that is no archive is refused by create itself, before any part is asked for.
    auto junk = package::Package::create("not a zip at all");
    ASSERT_FALSE(junk);
    EXPECT_NE(junk.error().display().find("workbook package: "), std::string::npos);

    // Two entries of one name, made by patching the second name of a fresh archive.
    auto bytes = package::build({{"xl/a.xml", "1"}, {"xl/b.xml", "2"}});
    ASSERT_TRUE(bytes);
    std::string twice = *bytes;
    // A zip holds each name twice, in the local header and in the central directory, so the loop
    // patches both. Position 3 is the b of xl/b.xml, and the equal length keeps all offsets valid.
    // The step of 8 is the length of the name.
    for (std::size_t at = 0; (at = twice.find("xl/b.xml", at)) != std::string::npos; at += 8) twice[at + 3] = 'a';
    auto dup = package::Package::create(twice);
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().display(), "conversion error: workbook package: duplicate entry xl/a.xml");
}

// One archive serves a whole operation, so every part read counts against one inflation
// budget: a package cannot pass the cap by spreading its bytes over many parts.
TEST(WorkbookPackage, OneOperationHasOneInflationBudget) {
    auto bytes = package::build({{"a.xml", std::string(600, 'a')}, {"b.xml", std::string(600, 'b')}});
    ASSERT_TRUE(bytes);
    ovisto::zip::Limits limits;
    // Each part of 600 bytes fits the budget of 1000 alone, but both together need 1200. The first
    // read passes and the second fails on the total.
    limits.total_bytes = 1000;
    auto pkg = package::Package::create(*bytes, limits);
    ASSERT_TRUE(pkg);
    auto reader = pkg->open();
    ASSERT_TRUE(reader);
    ASSERT_TRUE(reader->read("a.xml"));
    auto second = reader->read("b.xml");
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().display().starts_with("conversion error: workbook package: package too large"));
    // A fresh operation starts a fresh budget.
    EXPECT_TRUE(pkg->read("b.xml"));
}

TEST(WorkbookPackage, EncryptedEntriesFailCleanly) {
    ovisto::test::ScratchDir dir;
    ovisto::test::write_bytes(dir / "a.xml", "<a/>");
    ASSERT_EQ(ovisto::test::run_tool({"sh", "-c", "cd \"$0\" && zip -q -P secret e.zip a.xml", dir.path().string()}, 60), 0);
    auto pkg = package::Package::create(ovisto::test::read_bytes(dir / "e.zip"));
    // Encryption does not stop the archive from opening. The error comes when the part is read.
    ASSERT_TRUE(pkg);
    auto read = pkg->read("a.xml");
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().display().starts_with("conversion error: workbook package: "));
    // Rewriting fails as well, even though no edit is asked for.
    EXPECT_FALSE(pkg->rewrite({}));
}

// A leading slash ignores the base, empty and single-dot segments vanish, and going up stops at
// the root: three steps up from xl/worksheets still give x.xml. Percent escapes and fragments are
// kept as written.
TEST(WorkbookPackage, PartNames) {
    const struct {
        std::string base, target, want;
    } resolves[] = {
        {"xl", "worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
        {"xl/worksheets", "../drawings/drawing1.xml", "xl/drawings/drawing1.xml"},
        {"xl", "/xl/styles.xml", "xl/styles.xml"},
        {"", "xl/workbook.xml", "xl/workbook.xml"},
        {"xl", "", "xl"},
        {"xl/worksheets", "../../../x.xml", "x.xml"},
        {"xl", "./a//b.xml", "xl/a/b.xml"},
        {"xl", "a%20b.xml#x", "xl/a%20b.xml#x"},
    };
    for (const auto& c : resolves) EXPECT_EQ(package::resolve(c.base, c.target), c.want) << c.base << " " << c.target;
    // The base is cut off only where a slash follows it, so xlsx/a.xml does not count as lying
    // inside xl. A part outside the base gets an absolute name with a leading slash, not a path
    // with dots.
    EXPECT_EQ(package::relative("xl", "xl/worksheets/sheet2.xml"), "worksheets/sheet2.xml");
    EXPECT_EQ(package::relative("xl", "docProps/app.xml"), "/docProps/app.xml");
    EXPECT_EQ(package::relative("", "xl/workbook.xml"), "/xl/workbook.xml");
    EXPECT_EQ(package::relative("xl", "xlsx/a.xml"), "/xlsx/a.xml");
    EXPECT_EQ(package::directory("xl/workbook.xml"), "xl");
    EXPECT_EQ(package::directory("[Content_Types].xml"), "");
    EXPECT_EQ(package::rels_path("xl/workbook.xml"), "xl/_rels/workbook.xml.rels");
    // The empty name stands for the package itself, whose relationships lie in _rels/.rels.
    EXPECT_EQ(package::rels_path(""), "_rels/.rels");
    EXPECT_EQ(package::rels_path("[Content_Types].xml"), "_rels/[Content_Types].xml.rels");
}

}  // namespace
