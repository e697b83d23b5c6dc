/*
 * Runs packages through open, read, put, remove and finish and compares the resulting zip bytes,
 * names and errors, first on files converted by LibreOffice and then on small archives built in
 * memory. The zip layer is also driven directly, with headers patched at fixed offsets, to pin its
 * size budget, CRC checks, piecewise reads and write policies. Finishing takes the package by
 * move, so a test reads what it needs beforehand and reopens the bytes to look at the result. The
 * last tests cover helpers for names, images, markers, runs and native markup.
 */
#include "core/document/package/package.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/package/xml.hpp"
#include "core/base/zip.hpp"
#include "tests/core/document/office_fixtures.hpp"

namespace ovisto::document::package {
namespace {

using test::ScratchDir;

// --- packages LibreOffice made, once for the whole binary

class OfficePackages : public ::testing::Test {
protected:
    // The scratch directory is created before the tool checks because the conversion and the tests
    // write into it. A failed check leaves this function early with the four paths still empty, a
    // state the tests look for before they open a file.
    static void SetUpTestSuite() {
        dir_ = new ScratchDir();
        ASSERT_TRUE(test::have_tool("soffice")) << "LibreOffice is missing (scripts/deps.sh installs it)";
        ASSERT_TRUE(test::have_tool("zipinfo") && test::have_tool("unzip")) << "zipinfo/unzip are missing";
        const std::string html =
            "<html><body><h1>Report</h1><p>Hello <b>package</b> world.</p>"
            "<table><tr><td>1</td><td>2</td></tr></table></body></html>";
        const std::string csv = "name,value\nalpha,1\nbeta,2\n";
        const std::string fodp =
            R"(<?xml version="1.0" encoding="UTF-8"?>)"
            R"(<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
            R"(xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" )"
            R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" )"
            R"(xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" office:version="1.2" )"
            R"(office:mimetype="application/vnd.oasis.opendocument.presentation"><office:body><office:presentation>)"
            R"(<draw:page draw:name="p1"><draw:frame svg:x="2cm" svg:y="2cm" svg:width="10cm" svg:height="3cm">)"
            R"(<draw:text-box><text:p>Hello slide</text:p></draw:text-box></draw:frame></draw:page>)"
            R"(</office:presentation></office:body></office:document>)";
        // The sources are joined into one argument, so an edit to any of them changes what
        // shared_fixtures is given. The callback fills the directory it receives and answers
        // whether the four documents are there.
        auto made =
            test::shared_fixtures("package", html + csv + fodp, [&](const std::filesystem::path& out) {
                auto src = out / "src";
                std::filesystem::create_directories(src);
                test::write_bytes(src / "doc.html", html);
                test::write_bytes(src / "sheet.csv", csv);
                test::write_bytes(src / "slides.fodp", fodp);
                // A profile inside the scratch directory keeps these headless runs apart from the
                // user's own LibreOffice settings and from an instance that is already open.
                auto profile = *dir_ / "profile";
                // One HTML source yields both text formats. The import filter is named so that the
                // page opens as a Writer text document, which can be saved as docx and odt.
                for (const char* ext : {"docx", "odt"}) {
                    test::run_tool(
                        {"soffice", "-env:UserInstallation=file://" + profile.string(), "--headless",
                         "--norestore", "--infilter=HTML (StarWriter)", "--convert-to", ext, "--outdir",
                         out.string(), (src / "doc.html").string()},
                        180, (out / "soffice.log").string());
                }
                test::soffice_convert(src / "sheet.csv", "xlsx", ".xlsx", out, profile);
                test::soffice_convert(src / "slides.fodp", "pptx", ".pptx", out, profile);
                // The exit codes of the conversions are not looked at: what counts is that the
                // four files exist. One missing file makes the callback return false.
                for (const char* f : {"doc.docx", "doc.odt", "sheet.xlsx", "slides.pptx"}) {
                    if (!std::filesystem::exists(out / f)) return false;
                }
                return true;
            });
        // A missing file becomes an empty path instead of a failure here, so a test can name the
        // format that was not made.
        auto found = [&](const char* name) {
            return std::filesystem::exists(made / name) ? made / name : std::filesystem::path();
        };
        docx_ = found("doc.docx");
        odt_ = found("doc.odt");
        xlsx_ = found("sheet.xlsx");
        pptx_ = found("slides.pptx");
    }
    // Resetting the pointer after the delete means a late use would hit null instead of a
    // destroyed directory.
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    // The kind serves three purposes in the tests: it labels the trace, it ends the name of the
    // written copy, and it selects the part in main_part.
    static std::vector<std::pair<std::string, std::filesystem::path>> made() {
        return {{"docx", docx_}, {"xlsx", xlsx_}, {"pptx", pptx_}, {"odt", odt_}};
    }

    // With -t, unzip inflates the entries and checks their CRCs without writing files, and it
    // exits with 0 when it found neither errors nor warnings. This gives a judgement independent
    // of the project's own zip reader.
    static bool unzip_accepts(const std::filesystem::path& zip) {
        return test::run_tool({"unzip", "-tq", zip.string()}, 60) == 0;
    }

    // Owned by the suite from set-up to tear-down. It holds the LibreOffice profile as well as the
    // copies the tests write, so the directory has to outlive the last conversion.
    static ScratchDir* dir_;
    static std::filesystem::path docx_, odt_, xlsx_, pptx_;
};
ScratchDir* OfficePackages::dir_ = nullptr;
std::filesystem::path OfficePackages::docx_, OfficePackages::odt_, OfficePackages::xlsx_,
    OfficePackages::pptx_;

TEST_F(OfficePackages, UntouchedFinishKeepsEveryEntry) {
    for (const auto& [kind, path] : made()) {
        SCOPED_TRACE(kind);
        ASSERT_FALSE(path.empty()) << "LibreOffice did not make the " << kind << " (see soffice.log)";
        auto package = Package::open(test::read_bytes(path));
        ASSERT_TRUE(package.has_value()) << package.error().display();
        // Finishing needs an rvalue and uses the package up. The comparison below therefore works
        // from the source file and the written copy, not from the package.
        auto out = std::move(*package).finish();
        ASSERT_TRUE(out.has_value()) << out.error().display();
        auto copy = *dir_ / ("untouched." + kind);
        test::write_bytes(copy, *out);
        auto before = test::zipinfo_entries(path);
        // Without this check, a listing that came back empty for both files would compare equal
        // and prove nothing.
        ASSERT_FALSE(before.empty());
        // The listings are compared as sequences, so a change in entry order fails just as a
        // change in an entry's listed attributes does.
        EXPECT_EQ(test::zipinfo_entries(copy), before);
        EXPECT_TRUE(unzip_accepts(copy));
    }
}

// The main part of each package, parsed and written back by the tree.
std::string main_part(const std::string& kind) {
    // The odt package falls through to the last return, as would a kind not named here.
    if (kind == "docx") return "word/document.xml";
    if (kind == "xlsx") return "xl/workbook.xml";
    if (kind == "pptx") return "ppt/presentation.xml";
    return "content.xml";
}

TEST_F(OfficePackages, PatchedPartKeepsItsPlaceAndEveryOtherEntryRaw) {
    for (const auto& [kind, path] : made()) {
        SCOPED_TRACE(kind);
        ASSERT_FALSE(path.empty());
        auto package = Package::open(test::read_bytes(path));
        ASSERT_TRUE(package.has_value());
        const std::string part = main_part(kind);
        auto names_before = package->names();
        // A read has two layers: the outer result tells of an error, the inner optional of a part
        // that does not exist. Both have to hold a value before the double dereference below.
        auto bytes = package->read(part);
        ASSERT_TRUE(bytes.has_value() && bytes->has_value()) << part;
        auto tree = xml::parse(**bytes);
        ASSERT_TRUE(tree.has_value()) << tree.error().display();
        // The tree's output need not match LibreOffice's bytes, for instance in quoting or
        // spacing, so the later comparison is against this string and not against the part as
        // first read.
        std::string rewritten = xml::serialize(*tree);
        package->put(part, rewritten);
        // Putting a name that exists replaces the content in place; the order of names must not
        // show that anything happened.
        EXPECT_EQ(package->names(), names_before);
        auto out = std::move(*package).finish();
        ASSERT_TRUE(out.has_value()) << out.error().display();
        auto copy = *dir_ / ("patched." + kind);
        test::write_bytes(copy, *out);
        EXPECT_TRUE(unzip_accepts(copy));

        auto before = test::zipinfo_entries(path);
        auto after = test::zipinfo_entries(copy);
        ASSERT_EQ(after.size(), before.size());
        for (std::size_t i = 0; i < before.size(); ++i) {
            // A listing line starts with the entry name followed by " |". Including the separator
            // in the prefix keeps a longer name that begins with the same characters from being
            // taken for the patched part.
            if (before[i].rfind(part + " |", 0) == 0) {
                EXPECT_EQ(after[i].rfind(part + " |", 0), 0u) << "the patched part moved";
                // A part that was put is stamped with the first moment a zip date can express
                // instead of the current time, so the output does not depend on the clock.
                EXPECT_NE(after[i].find("1980 Jan 1 00:00:00"), std::string::npos) << after[i];
            } else {
                // An entry that was not put has to keep its whole listing line, its own date
                // included, which a recompressed or restamped entry would not.
                EXPECT_EQ(after[i], before[i]);
            }
        }
        // Reopening with the same class checks the content, which the listing comparison above
        // cannot do for the patched part.
        auto again = Package::open(*out);
        ASSERT_TRUE(again.has_value());
        auto reread = again->read(part);
        ASSERT_TRUE(reread.has_value() && reread->has_value());
        EXPECT_EQ(**reread, rewritten);
        // OpenDocument wants the mimetype entry first and uncompressed, so that the type can be
        // recognised from the first bytes of the file. Here finish gets no list of stored names:
        // the entry stays stored because it is carried over from the source.
        if (kind == "odt") {
            EXPECT_EQ(again->names().front(), "mimetype");
            EXPECT_NE(after.front().find("none (stored)"), std::string::npos) << after.front();
        }
    }
}

TEST_F(OfficePackages, LibreOfficeOpensAPatchedDocument) {
    ASSERT_FALSE(docx_.empty());
    auto package = Package::open(test::read_bytes(docx_));
    ASSERT_TRUE(package.has_value());
    auto bytes = package->read("word/document.xml");
    ASSERT_TRUE(bytes && *bytes);
    std::string xml = **bytes;
    // The first match has to be the bold word of the HTML source. If the search hit some other
    // text in the part, the sentence looked for at the end would not appear.
    auto at = xml.find("package");
    ASSERT_NE(at, std::string::npos);
    xml.replace(at, 7, "patched");
    package->put("word/document.xml", xml);
    auto out = std::move(*package).finish();
    ASSERT_TRUE(out.has_value());
    auto patched_dir = *dir_ / "check";
    std::filesystem::create_directories(patched_dir);
    test::write_bytes(patched_dir / "patched.docx", *out);
    // Converting to plain text joins the runs around the bold word, so the whole sentence can be
    // searched for even though the XML holds it in separate elements. The profile from set-up is
    // used again.
    auto txt = test::soffice_convert(patched_dir / "patched.docx", "txt:Text (encoded):UTF8", ".txt",
                                     patched_dir / "txt", *dir_ / "profile");
    ASSERT_FALSE(txt.empty()) << "LibreOffice could not read the patched package";
    EXPECT_NE(test::read_bytes(txt).find("Hello patched world."), std::string::npos);
}

// --- package semantics over a small archive

std::string small_archive() {
    // The images are numbered 1 and 2 so that unique_name has taken numbers to step over. A failed
    // build is recorded and gives an empty string, which Package::open then refuses.
    auto bytes =
        zip::build({{"a.xml", "<a/>"}, {"word/media/image1.png", "png1"}, {"word/media/image2.png", "png2"}});
    EXPECT_TRUE(bytes.has_value());
    return bytes ? *bytes : std::string();
}

// Reads the names through the zip layer instead of Package, so that a check of finished bytes does
// not lean on the class under test. The names are copied into strings because the archive is gone
// when the function returns.
std::vector<std::string> archive_names(const std::string& zip_bytes) {
    auto archive = zip::Archive::open(std::make_shared<const std::string>(zip_bytes));
    EXPECT_TRUE(archive.has_value());
    std::vector<std::string> out;
    if (archive) {
        for (const auto& e : archive->entries()) out.emplace_back(e.name);
    }
    return out;
}

TEST(Package, PutRemoveNamesAndUniqueNames) {
    auto p = Package::open(small_archive());
    ASSERT_TRUE(p.has_value());
    // Numbers 1 and 2 are taken, so the first free one is 3. Once image1.png is removed further
    // down, the same call gives 1: gaps are filled and the count does not just move on.
    EXPECT_EQ(p->unique_name("word/media/image", "png"), "word/media/image3.png");

    // A new name put and removed leaves no trace.
    p->put("new.xml", "<n/>");
    EXPECT_TRUE(p->contains("new.xml"));
    p->remove("new.xml");
    EXPECT_FALSE(p->contains("new.xml"));

    // Replacing an entry keeps it once, in archive order.
    p->put("a.xml", "<b/>");
    EXPECT_EQ(p->names(),
              (std::vector<std::string>{"a.xml", "word/media/image1.png", "word/media/image2.png"}));
    auto a = p->read("a.xml");
    ASSERT_TRUE(a && *a);
    EXPECT_EQ(**a, "<b/>");

    // A removed entry reads as absent and its name is free again.
    p->remove("word/media/image1.png");
    EXPECT_FALSE(p->contains("word/media/image1.png"));
    // Absence is not an error: the outer result holds a value and the inner optional is empty. A
    // caller that treated the two alike would report an optional part as a broken package.
    auto gone = p->read("word/media/image1.png");
    ASSERT_TRUE(gone.has_value());
    EXPECT_FALSE(gone->has_value());
    EXPECT_EQ(p->unique_name("word/media/image", "png"), "word/media/image1.png");

    // The two new names are deliberately out of alphabetical order: z.xml stays ahead of m.xml, so
    // added parts follow the order of the puts and are not sorted.
    p->put("z.xml", "<z/>");
    p->put("m.xml", "<m/>");
    p->remove("word/media/image2.png");
    p->put("word/media/image2.png", "again");  // back at its own place, not at the end
    EXPECT_EQ(p->names(), (std::vector<std::string>{"a.xml", "word/media/image2.png", "z.xml", "m.xml"}));
    auto missing = p->read("nothing.xml");
    ASSERT_TRUE(missing.has_value());
    EXPECT_FALSE(missing->has_value());

    auto out = std::move(*p).finish();
    ASSERT_TRUE(out.has_value());
    // The written archive must have the order that names() promised, with the replaced image in
    // its old slot ahead of the added parts.
    EXPECT_EQ(archive_names(*out),
              (std::vector<std::string>{"a.xml", "word/media/image2.png", "z.xml", "m.xml"}));
    auto reread = Package::open(*out);
    ASSERT_TRUE(reread.has_value());
    EXPECT_EQ(**reread->read("word/media/image2.png"), "again");
    EXPECT_EQ(**reread->read("a.xml"), "<b/>");
}

TEST(Package, XmlPartsInUtf16ReadAsUtf8) {
    // "<?xml version='1.0' encoding='UTF-16'?><a>x\u00E9\U0001F600</a>" in UTF-16 of either order.
    const std::u16string text = u"<?xml version='1.0' encoding='UTF-16'?><a>x\u00E9\U0001F600</a>";
    // Encodes code units by hand in either byte order, with or without the mark. The unit for '<',
    // 0x003C, becomes 3C 00 in little-endian order and 00 3C in big-endian order.
    const auto utf16 = [&](bool little, bool mark, std::u16string_view units) {
        std::string out = mark ? (little ? "\xFF\xFE" : "\xFE\xFF") : "";
        for (char16_t u : units) {
            const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
            out += little ? std::string{lo, hi} : std::string{hi, lo};
        }
        return out;
    };
    // The expected text also has its declaration changed from UTF-16 to UTF-8. Left alone, the
    // declaration would contradict the bytes handed on. The accented letter becomes two bytes and
    // the emoji, a surrogate pair in UTF-16, becomes four.
    const std::string want = "<?xml version='1.0' encoding='UTF-8'?><a>x\xC3\xA9\xF0\x9F\x98\x80</a>";
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::string> read;  // none: refused
    };
    // The first x is the one in "<?xml", at index 2, so the high surrogate lands between "<?" and
    // "xml" and is followed by a unit that is no low surrogate. The byte order mark still
    // identifies the part as UTF-16, so it is refused instead of passed through.
    std::u16string lone = text;
    lone.insert(lone.find(u"x"), 1, char16_t{0xD800});
    // The two declared cases have no mark and must be recognised from their "<?xml" opening. The
    // .rels part has no declaration, so there the mark decides. The extra byte in odd.xml leaves
    // half a unit at the end.
    const std::vector<Case> cases = {
        {"le_mark.xml", utf16(true, true, text), want},
        {"be_mark.xml", utf16(false, true, text), want},
        {"le_declared.xml", utf16(true, false, text), want},
        {"be_declared.xml", utf16(false, false, text), want},
        {"_rels/.rels", utf16(true, true, u"<r/>"), std::string("<r/>")},
        {"utf8.xml", want, want},
        // Not XML by its name: its bytes as they are.
        {"media/picture.bin", utf16(true, true, u"<r/>"), utf16(true, true, u"<r/>")},
        // A lone surrogate or a half unit is no text.
        {"lone.xml", utf16(true, true, lone), std::nullopt},
        {"odd.xml", utf16(true, true, text) + "x", std::nullopt},
    };
    // The parts pass through a finished zip and a reopened package, so the decoding is tested on
    // entries read from an archive and not on content still held from a put.
    Package made;
    for (const Case& c : cases) made.put(c.name, c.bytes);
    auto bytes = std::move(made).finish();
    ASSERT_TRUE(bytes) << bytes.error().display();
    auto p = Package::open(*bytes);
    ASSERT_TRUE(p) << p.error().display();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = p->read(c.name);
        // A refused part comes back as an error and not as absent, so that broken text cannot be
        // mistaken for a missing part.
        if (!c.read) {
            EXPECT_FALSE(read.has_value());
            continue;
        }
        ASSERT_TRUE(read && *read) << (read ? "absent" : read.error().display());
        EXPECT_EQ(**read, *c.read);
    }
    // Parsing shows that the decoded part is usable as XML, with the character outside the basic
    // plane still whole.
    auto root = xml::parse(**p->read("be_declared.xml"));
    ASSERT_TRUE(root) << root.error().display();
    EXPECT_EQ(root->text(), "x\xC3\xA9\xF0\x9F\x98\x80");
}

// The document readers and the translator share one decoder: the translator also takes a part
// that opens with a bare '<' and words its faults its own way; both refuse a UTF-32 mark.
TEST(Package, Utf16ReadingsOfBothCallers) {
    // The default settings do not accept a bare '<' and word the fault as "malformed xml: broken
    // UTF-16". The second object overrides both, and the cases below show each difference on the
    // same bytes.
    const xml::Utf16Reading reader{};
    const xml::Utf16Reading translator{.error_prefix = "document xml: malformed UTF-16", .bare_open = true};
    // The lengths are given because these literals contain zero bytes: a string built from the
    // bare pointer would stop at the first one, after "<".
    const std::string bare_le("<\0r\0/\0>\0", 8), bare_be("\0<\0r\0/\0>", 8);
    // Bytes 0 and 1 are the mark, bytes 2 to 9 hold the four units of "<w/>", and bytes 10 and 11
    // are the low surrogate DC00 with nothing before it to pair with. This is where the "at byte
    // 10" in the expected messages comes from.
    const std::string lone("\xFF\xFE<\0w\0/\0>\0\x00\xDC", 12);
    struct Case {
        const char* name;
        std::string bytes;
        const xml::Utf16Reading* how;
        // The UTF-32 little-endian mark, FF FE 00 00, begins with the UTF-16 mark FF FE. The two
        // bytes after it have to be looked at first, or the text would be decoded as UTF-16
        // starting with a zero character.
        const char* want;  // nullptr: not UTF-16; "!..." an error with these words
    } cases[] = {
        {"bare little-endian, reader", bare_le, &reader, nullptr},
        {"bare little-endian, translator", bare_le, &translator, "<r/>"},
        {"bare big-endian, translator", bare_be, &translator, "<r/>"},
        {"two bytes, translator", std::string("<\0", 2), &translator, "<"},
        {"UTF-32 mark", std::string("\xFF\xFE\0\0<\0\0\0", 8), &translator, nullptr},
        {"UTF-8", "<r/>", &translator, nullptr},
        {"lone low surrogate, reader", lone, &reader, "!malformed xml: broken UTF-16 in p.xml at byte 10"},
        {"lone low surrogate, translator", lone, &translator, "!document xml: malformed UTF-16 in p.xml at byte 10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = xml::utf8_of_utf16("p.xml", c.bytes, *c.how);
        // The leading '!' is this table's own sign for an expected error and is skipped before the
        // words are searched for in the message.
        if (c.want && c.want[0] == '!') {
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error().display().find(c.want + 1) != std::string::npos, true) << got.error().display();
            continue;
        }
        ASSERT_TRUE(got.has_value()) << got.error().display();
        // Text that is not UTF-16 is no error: the result holds an empty optional, which leaves
        // the caller to use the bytes it already has.
        if (!c.want) {
            EXPECT_FALSE(got->has_value());
        } else {
            ASSERT_TRUE(got->has_value());
            EXPECT_EQ(**got, c.want);
        }
    }
}

// In the last case b.xml comes first in the archive, yet a.xml is the answer: its second entry, at
// index 2, comes before the second b.xml at index 3. The name that appears first is thus not
// automatically the one reported.
TEST(Package, RepeatedNameIsTheFirstNameHeldTwice) {
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> entries;
        std::optional<std::string> want;
    } cases[] = {
        {"distinct", {{"a.xml", "1"}, {"b.xml", "2"}}, std::nullopt},
        {"twice", {{"a.xml", "1"}, {"b.xml", "2"}, {"a.XML", "3"}}, std::string("a.xml")},
        {"twice each", {{"b.xml", "1"}, {"a.xml", "2"}, {"a.XML", "3"}, {"b.XML", "4"}}, std::string("a.xml")},
    };
    for (const auto& c : cases) {
        auto zipped = zip::build(c.entries);
        ASSERT_TRUE(zipped) << c.name;
        // The zip writer refuses a name twice: upper-case twins are renamed in the bytes.
        std::string bytes = *zipped;
        for (const char* from : {"a.XML", "b.XML"}) {
            // A zip holds each name in a local header and again in the central directory, so the
            // loop runs until no upper-case form is left. Both spellings have five bytes, which
            // keeps the recorded lengths and offsets valid, and the CRCs cover the content and not
            // the name.
            for (std::size_t at; (at = bytes.find(from)) != std::string::npos;) bytes.replace(at, 5, std::string(from, 2) + "xml");
        }
        // Opening tolerates a repeated name; it is for the caller to ask for it through
        // repeated_name().
        auto pkg = Package::open(bytes);
        ASSERT_TRUE(pkg) << c.name << ": " << pkg.error().display();
        EXPECT_EQ(pkg->repeated_name(), c.want) << c.name;
    }
    EXPECT_EQ(Package().repeated_name(), std::nullopt);
}

// Before cloning, the package has a replaced part, an added one and a removed one, so the copy
// must take over pending changes of each sort and not just the archive underneath.
TEST(Package, CloneIsDeepAndKeepsTheCaps) {
    auto p = Package::open(small_archive());
    ASSERT_TRUE(p.has_value());
    p->put("a.xml", "<mine/>");
    p->put("new.xml", "<n/>");
    p->remove("word/media/image1.png");
    auto c = p->clone();
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->names(), p->names());
    EXPECT_EQ(**c->read("a.xml"), "<mine/>");
    EXPECT_FALSE(c->contains("word/media/image1.png"));

    // Changes on either side stay there.
    c->put("a.xml", "<theirs/>");
    c->remove("new.xml");
    c->put("word/media/image1.png", "back");
    p->remove("word/media/image2.png");
    EXPECT_EQ(**p->read("a.xml"), "<mine/>");
    EXPECT_TRUE(p->contains("new.xml"));
    EXPECT_FALSE(p->contains("word/media/image1.png"));
    // Removing image2.png from the original only marks it there. The clone still lists the entry
    // and can read it from the archive.
    EXPECT_TRUE(c->contains("word/media/image2.png"));
    EXPECT_TRUE(c->read("word/media/image2.png").has_value());

    // Each finishes on its own; the copy reads from the archive both share.
    auto mine = std::move(*p).finish();
    ASSERT_TRUE(mine.has_value());
    auto theirs = std::move(*c).finish();
    ASSERT_TRUE(theirs.has_value());
    EXPECT_EQ(archive_names(*mine), (std::vector<std::string>{"a.xml", "new.xml"}));
    EXPECT_EQ(archive_names(*theirs), (std::vector<std::string>{"a.xml", "word/media/image1.png", "word/media/image2.png"}));

    // The caps the package was opened with hold in the copy too.
    auto big = zip::build({{"big.xml", std::string(100000, 'x')}});
    zip::Limits small;
    small.entry_bytes = 1000;
    auto capped = Package::open(*big, small);
    ASSERT_TRUE(capped.has_value());
    auto copy = capped->clone();
    ASSERT_TRUE(copy.has_value());
    EXPECT_FALSE(copy->read("big.xml").has_value());

    Package empty;
    auto empty_copy = empty.clone();
    ASSERT_TRUE(empty_copy.has_value());
    EXPECT_TRUE(empty_copy->names().empty());
}

// Whether a part is the same stored entry in two packages: what a reader may take from the
// one instead of reading the other.
TEST(Package, SameStoredPartOnlyForTheSameStoredBytes) {
    const std::string longer(5000, 'q');
    auto source_bytes = zip::build({{"a.xml", "<a/>"}, {"b.xml", longer}, {"c.xml", "<c/>"}});
    ASSERT_TRUE(source_bytes);
    auto source = Package::open(*source_bytes);
    ASSERT_TRUE(source);
    // Finished untouched but for c.xml: a.xml and b.xml are copied as they are stored.
    auto copy_of = [&](const std::function<void(Package&)>& change) {
        auto p = Package::open(*source_bytes);
        EXPECT_TRUE(p);
        change(*p);
        auto out = std::move(*p).finish();
        EXPECT_TRUE(out);
        auto reopened = Package::open(out ? *out : std::string());
        EXPECT_TRUE(reopened);
        return std::move(*reopened);
    };
    Package rewritten = copy_of([](Package& p) { p.put("c.xml", "<c2/>"); });
    // Other bytes of the same size put in b.xml's place.
    Package same_size_put = copy_of([&](Package& p) { p.put("b.xml", std::string(longer.size(), 'r')); });
    // One byte of b.xml's compressed bytes changed, CRC and sizes left: the bytes decide.
    std::string tampered_bytes = *source_bytes;
    {
        // stored_data gives a view into the archive's own buffer, so subtracting the buffer's
        // start gives the position of the compressed bytes in the file. The same position is valid
        // in tampered_bytes, a copy of the same string, and half the data size further on lies
        // inside the compressed data.
        auto archive = zip::Archive::open(std::make_shared<const std::string>(*source_bytes));
        ASSERT_TRUE(archive);
        const auto data = archive->stored_data(*archive->find("b.xml"));
        ASSERT_TRUE(data && !data->empty());
        tampered_bytes[static_cast<std::size_t>(data->data() - archive->bytes()->data()) + data->size() / 2] ^= 0x01;
    }
    // The changed byte does not stop the archive from opening, since compressed data is not
    // examined until an entry is read. The comparison can thus be asked about it.
    auto tampered = Package::open(tampered_bytes);
    ASSERT_TRUE(tampered);
    auto clone = source->clone();
    ASSERT_TRUE(clone);
    auto clone_changed = source->clone();
    ASSERT_TRUE(clone_changed);
    // The text put here equals what a.xml already holds, yet the part is expected to count as
    // different: pending content is not a stored entry, even when it would read the same.
    clone_changed->put("a.xml", "<a/>");
    clone_changed->remove("b.xml");
    const std::string_view all[] = {"a.xml", "b.xml", "c.xml", "absent.xml"};
    // For each pairing, the last member lists the names expected to be the same; a name left out
    // must give false. A null package stands for the empty one created after the table.
    const struct {
        const char* name;
        const Package* other;
        std::vector<std::string_view> same;
    } cases[] = {
        {"itself", &*source, {"a.xml", "b.xml", "c.xml"}},
        {"a clone sharing the archive", &*clone, {"a.xml", "b.xml", "c.xml"}},
        {"a clone with a part put and one removed", &*clone_changed, {"c.xml"}},
        {"a finished copy with c.xml put", &rewritten, {"a.xml", "b.xml"}},
        {"a finished copy with b.xml put anew, of the same size", &same_size_put, {"a.xml", "c.xml"}},
        {"one compressed byte of b.xml changed", &*tampered, {"a.xml", "c.xml"}},
        {"an empty package", nullptr, {}},
    };
    const Package empty;
    for (const auto& c : cases) {
        const Package& other = c.other ? *c.other : empty;
        // The list includes absent.xml, which none of the packages holds: a part missing from both
        // sides is not the same stored part.
        for (std::string_view name : all) {
            const bool want = std::find(c.same.begin(), c.same.end(), name) != c.same.end();
            EXPECT_EQ(source->same_stored_part(name, other), want) << c.name << ": " << name;
            // Asking in the opposite direction must give the same answer, so a caller need not
            // care which package it starts from.
            EXPECT_EQ(other.same_stored_part(name, *source), want) << c.name << ", the other way: " << name;
        }
    }
    // An archive read from a file is not held in memory: nothing is known to be the same.
    ScratchDir dir;
    const auto path = dir / "source.zip";
    test::write_bytes(path, *source_bytes);
    auto from_file = zip::Archive::open_file(path);
    ASSERT_TRUE(from_file);
    // A file-backed archive gives no view of its stored bytes, and without such a view two entries
    // cannot be compared byte for byte.
    EXPECT_FALSE(from_file->stored_data(0));
}

TEST(Package, NewOpenDocumentPackageHasMimetypeFirstAndStored) {
    Package p;
    EXPECT_TRUE(p.names().empty());
    EXPECT_FALSE(p.contains("mimetype"));
    p.put("mimetype", "application/vnd.oasis.opendocument.text");
    p.put("content.xml", std::string(4000, 'x'));
    p.put("META-INF/manifest.xml", "<manifest/>");
    // Names in this list are written without compression, while parts left out of it are deflated,
    // as the check on content.xml shows. The list does not set the order: mimetype is first
    // because it was put first.
    const std::vector<std::string> stored = {"mimetype"};
    auto out = std::move(p).finish(stored);
    ASSERT_TRUE(out.has_value()) << out.error().display();
    ScratchDir dir;
    test::write_bytes(dir / "new.odt", *out);
    EXPECT_EQ(test::run_tool({"unzip", "-tq", (dir / "new.odt").string()}, 60), 0);
    auto entries = test::zipinfo_entries(dir / "new.odt");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].rfind("mimetype |", 0), 0u);
    EXPECT_NE(entries[0].find("none (stored)"), std::string::npos) << entries[0];
    EXPECT_NE(entries[1].find("deflated"), std::string::npos) << entries[1];
    EXPECT_NE(entries[0].find("1980 Jan 1 00:00:00"), std::string::npos) << entries[0];
    // The local header of "mimetype" sits at offset 0 with its bytes readable at 38.
    EXPECT_EQ(out->substr(30, 8), "mimetype");
    EXPECT_EQ(out->substr(38, 39), "application/vnd.oasis.opendocument.text");

    // Deterministic: the same puts give the same bytes.
    Package q;
    // Equal output relies on the fixed date stamp and on putting the parts in the same order,
    // which is the order they are written in.
    q.put("mimetype", "application/vnd.oasis.opendocument.text");
    q.put("content.xml", std::string(4000, 'x'));
    q.put("META-INF/manifest.xml", "<manifest/>");
    EXPECT_EQ(*std::move(q).finish(stored), *out);

    // Nothing at all is still a readable, empty archive.
    auto empty = Package().finish();
    ASSERT_TRUE(empty.has_value());
    auto reopened = Package::open(*empty);
    ASSERT_TRUE(reopened.has_value()) << reopened.error().display();
    EXPECT_TRUE(reopened->names().empty());
}

TEST(Package, BrokenInputFailsWithBrokenPackage) {
    // The third input starts with a genuine local header signature but has no central directory,
    // so recognising the first four bytes is not enough to accept a file.
    for (const std::string& bytes :
         {std::string(), std::string("not a zip at all"), std::string("PK\x03\x04garbage")}) {
        auto p = Package::open(bytes);
        ASSERT_FALSE(p.has_value());
        EXPECT_TRUE(p.error().is(ErrorKind::Convert));
        // The prefix is checked on the bare text because display() puts "conversion error: " in
        // front of it, as the last line of this test shows.
        EXPECT_EQ(p.error().text.rfind("broken package: ", 0), 0u) << p.error().text;
    }
    // Damaged compressed data: the archive opens, the entry does not read.
    auto good = zip::build({{"a.xml", std::string(10000, 'a') + "end"}});
    ASSERT_TRUE(good.has_value());
    std::string bad = *good;
    // The data begins after the 30 header bytes and the five of "a.xml", at 35, so the flips hit
    // bytes 45 and 46. The headers stay intact, which is why the failure shows up in the read and
    // not in the open.
    bad[30 + 5 + 10] ^= 0x55;  // inside the deflated bytes of the first entry
    bad[30 + 5 + 11] ^= 0x55;
    auto p = Package::open(bad);
    ASSERT_TRUE(p.has_value());
    auto r = p->read("a.xml");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text.rfind("broken package: ", 0), 0u);
    EXPECT_EQ(CoreError::convert("broken package: x").display(), "conversion error: broken package: x");
}

TEST(Package, InflationIsCappedWhateverTheHeadersSay) {
    auto bomb = zip::build({{"big.xml", std::string(1 << 20, '\0')},
                            {"small.xml", std::string(40000, 'a')},
                            {"small2.xml", std::string(40000, 'b')}});
    ASSERT_TRUE(bomb.has_value());
    zip::Limits limits;
    // The entry cap is 65,536 bytes and the total 71,680. One part of 40,000 bytes passes both; a
    // second would bring the sum to 80,000 and passes the entry cap but not the total.
    limits.entry_bytes = 64 * 1024;
    // big.xml is refused from its declared size before inflating; small.xml fits, small2.xml
    // would pass the total.
    limits.total_bytes = 70 * 1024;
    auto p = Package::open(*bomb, limits);
    ASSERT_TRUE(p.has_value());
    auto big = p->read("big.xml");
    ASSERT_FALSE(big.has_value());
    EXPECT_EQ(big.error().text.rfind("broken package: entry too large", 0), 0u) << big.error().text;
    // The key is what the interface looks its message up by, so the refusal must carry it beside
    // the technical text.
    EXPECT_EQ(big.error().key, "files.too_large") << "the refusal has no interface text of its own";
    // The refused big.xml must not have used up the budget: were its declared size charged, this
    // smaller part could no longer be read.
    EXPECT_TRUE(p->read("small.xml").has_value());
    auto second = p->read("small2.xml");
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().text.rfind("broken package: package too large", 0), 0u) << second.error().text;

    // Headers that understate the size do not let more through: patch the declared size of
    // big.xml to 100 bytes in the local and central headers.
    std::string lying = *bomb;
    auto patch_sizes = [&](std::size_t header, std::size_t size_at) {
        // Writes the value 100 as four little-endian bytes: 64 00 00 00 in hexadecimal.
        for (int k = 0; k < 4; ++k) lying[header + size_at + k] = k == 0 ? 100 : 0;
    };
    patch_sizes(0, 22);  // local header: uncompressed size
    auto central = lying.find("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    // In a central directory record the uncompressed size sits at offset 24, two bytes further
    // than in the local header. Both copies are changed so that the headers agree with each other
    // and only the data contradicts them.
    patch_sizes(central, 24);
    auto q = Package::open(lying, limits);
    // The archive may be refused on opening or on reading, and either is accepted here. What must
    // not happen is a successful read larger than the entry cap.
    if (q) {
        auto r = q->read("big.xml");
        EXPECT_TRUE(!r || (*r && (*r)->size() <= limits.entry_bytes));
    }
}

// Entries that each inflate far: a read the total refuses counts what it inflated, and every
// later read fails at once, so a package cannot make each entry inflate up to the budget again.
TEST(ZipLayer, RefusedReadsCountAndEndTheBudget) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (int i = 0; i < 6; ++i) entries.emplace_back("e" + std::to_string(i), std::string(1 << 20, '\0'));
    auto bytes = zip::build(entries);
    ASSERT_TRUE(bytes.has_value());
    zip::Limits limits;
    // Each entry of 1 MiB fits the entry cap of 4 MiB, while the total of 1.5 MiB has room for one
    // of them. The second read would need 2 MiB and so meets the total, not the entry cap.
    limits.entry_bytes = 4u << 20;
    limits.total_bytes = (3u << 20) / 2;
    auto a = zip::Archive::open(std::make_shared<const std::string>(std::move(*bytes)), limits);
    ASSERT_TRUE(a.has_value());
    ASSERT_TRUE(a->read(0).has_value());
    EXPECT_EQ(a->inflated(), 1u << 20);
    auto refused = a->read(1);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text.rfind("package too large", 0), 0u) << refused.error().text;
    EXPECT_EQ(a->inflated(), 1u << 20);  // refused from its declared size: nothing inflated
    const std::uint64_t spent = a->inflated();
    for (std::size_t i = 2; i < 6; ++i) {
        auto whole = a->read(i);
        // Sixteen bytes would fit into the half MiB that is left, but the earlier refusal has
        // ended the budget, so even this small read fails.
        auto prefix = a->read_prefix(i, 16);
        ASSERT_FALSE(whole.has_value());
        ASSERT_FALSE(prefix.has_value());
        EXPECT_EQ(whole.error().text.rfind("package too large", 0), 0u) << whole.error().text;
    }
    EXPECT_EQ(a->inflated(), spent);  // nothing more was inflated
}

// Reading an entry again inflates the bytes already counted: a re-read is never refused for the
// total, while a distinct entry still is.
TEST(ZipLayer, ReadingAnEntryAgainCountsOnce) {
    auto bytes = zip::build({{"a", std::string(600 * 1024, 'a')},
                             {"b", std::string(600 * 1024, 'b')},
                             {"c", std::string(600 * 1024, 'c')}});
    ASSERT_TRUE(bytes.has_value());
    zip::Limits limits;
    // One entry is 614,400 bytes and fits the total of 1,048,576; two would be 1,228,800 and do
    // not. A re-read charged a second time would therefore be refused at the second step.
    limits.total_bytes = 1u << 20;
    auto a = zip::Archive::open(std::make_shared<const std::string>(*bytes), limits);
    ASSERT_TRUE(a.has_value());
    struct Step {
        const char* what;
        std::size_t entry;
        bool whole;
        bool read;
        std::uint64_t inflated_after;
    };
    // The steps share one archive and depend on their order: b must come last, because its refusal
    // ends the budget for the reads after it.
    const Step steps[] = {
        {"first read of a", 0, true, true, 600 * 1024},
        {"a again", 0, true, true, 600 * 1024},
        {"a a third time", 0, true, true, 600 * 1024},
        {"a prefix of a", 0, false, true, 600 * 1024},
        {"b, past the total", 1, true, false, 600 * 1024},
    };
    for (const Step& s : steps) {
        auto r = s.whole ? a->read(s.entry) : a->read_prefix(s.entry, 100);
        EXPECT_EQ(r.has_value(), s.read) << s.what;
        if (r && s.whole) {
            EXPECT_EQ(*r, std::string(600 * 1024, static_cast<char>('a' + s.entry))) << s.what;
        }
        if (!r) {
            EXPECT_EQ(r.error().text.rfind("package too large", 0), 0u) << s.what << ": " << r.error().text;
        }
        // The counter is checked after refused reads as well, so a refusal must leave it as it
        // was.
        EXPECT_EQ(a->inflated(), s.inflated_after) << s.what;
    }

    // Through a package: a part read twice under a cap that holds it once.
    auto p = Package::open(*bytes, limits);
    ASSERT_TRUE(p.has_value());
    for (int k = 0; k < 3; ++k) {
        auto r = p->read("c");
        ASSERT_TRUE(r.has_value()) << "read " << k << ": " << r.error().text;
        ASSERT_TRUE(r->has_value());
        EXPECT_EQ((*r)->size(), 600u * 1024);
    }
    EXPECT_FALSE(p->read("a").has_value());  // a distinct part still counts

    // A prefix read does not make the entry counted: its whole read counts in full.
    auto q = zip::Archive::open(std::make_shared<const std::string>(*bytes), limits);
    ASSERT_TRUE(q.has_value());
    // The prefix charges its 100 bytes and the whole read then charges 614,400 more, giving
    // 614,500. The 100 bytes are thus counted twice, a small overcharge in exchange for not
    // treating a partly read entry as paid for.
    ASSERT_TRUE(q->read_prefix(2, 100).has_value());
    EXPECT_EQ(q->inflated(), 100u);
    ASSERT_TRUE(q->read(2).has_value());
    EXPECT_EQ(q->inflated(), 100u + 600 * 1024);
}

// What an entry declares is judged before a byte is inflated: a size past the cap, a ratio
// past the limit on a large entry, a size past what is left of the total.
TEST(ZipLayer, DeclaredSizesAndRatioAreCheckedBeforeInflating) {
    std::string varied(17u << 20, '\0');
    std::uint32_t x = 1;
    for (char& c : varied) {
        // A fixed generator makes the same text on each run, and the unsigned arithmetic wraps by
        // definition. Bits 16 to 19 pick the character because the lowest bits of such a sequence
        // repeat after a few steps, which would let the text deflate too well.
        x = x * 1103515245u + 12345u;
        c = "0123456789abcdef"[(x >> 16) & 15];
    }
    // A generated part: one shape repeated with only its id changing, as in a slide of 200,000
    // shapes, deflates past 100:1 and is read.
    const std::string paragraph = "<a:p><a:r><a:rPr lang=\"en-US\" dirty=\"0\"/><a:t>Shape text</a:t></a:r></a:p>";
    const std::string shape_body =
        "<p:spPr><a:xfrm><a:off x=\"914400\" y=\"914400\"/><a:ext cx=\"1828800\" cy=\"914400\"/></a:xfrm>"
        "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom><a:solidFill><a:srgbClr val=\"4472C4\"/></a:solidFill>"
        "</p:spPr><p:txBody><a:bodyPr/><a:lstStyle/>" +
        paragraph + paragraph + paragraph + paragraph + "</p:txBody></p:sp>";
    std::string like_elements;
    // Ids start at 2 and whole shapes are added until the text passes 17 MiB, so the size ends
    // slightly above that and no shape is cut off.
    for (int id = 2; like_elements.size() < (17u << 20); ++id)
        like_elements += "<p:sp><p:nvSpPr><p:cNvPr id=\"" + std::to_string(id) +
                         "\" name=\"Shape\"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr>" + shape_body;
    struct Case {
        const char* name;
        std::string data;
        zip::Limits limits;
        const char* refused;  // the start of the error, or null when read
    };
    zip::Limits small_cap;
    small_cap.entry_bytes = 1u << 20;
    zip::Limits small_total;
    small_total.total_bytes = 1u << 20;
    // Zeros deflate far beyond what markup reaches, so 17 MiB of them is refused by ratio while 1
    // MiB, under the size where the ratio matters, is read. The two other large texts show that
    // size alone is not the reason. The last two cases are one byte over their limit: 1,048,577
    // against 1,048,576.
    const Case cases[] = {
        {"zeros past the floor", std::string(17u << 20, '\0'), {}, "entry too large: e declares 17825792 bytes from"},
        {"zeros under the floor", std::string(1u << 20, '\0'), {}, nullptr},
        {"varied text past the floor", varied, {}, nullptr},
        {"like elements past the floor", like_elements, {}, nullptr},
        {"past the entry cap", std::string((1u << 20) + 1, 'a'), small_cap, "entry too large: e declares 1048577 bytes"},
        {"past the total", std::string((1u << 20) + 1, 'a'), small_total, "package too large"},
    };
    for (const Case& c : cases) {
        auto bytes = zip::build({{"e", c.data}});
        ASSERT_TRUE(bytes.has_value()) << c.name;
        // Picks out the repeated shapes by their content. If they deflated less well than 100:1,
        // reading them would no longer show that generated markup beyond this ratio is accepted.
        if (c.data == like_elements) {
            EXPECT_GT(c.data.size(), bytes->size() * 100) << "not past 100:1";
        }
        auto a = zip::Archive::open(std::make_shared<const std::string>(std::move(*bytes)), c.limits);
        ASSERT_TRUE(a.has_value()) << c.name;
        auto r = a->read(0);
        if (!c.refused) {
            ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().text;
            EXPECT_EQ(*r, c.data) << c.name;
            continue;
        }
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error().text.rfind(c.refused, 0), 0u) << c.name << ": " << r.error().text;
        // A count of zero proves that the refusal came from the headers alone, before any data was
        // inflated.
        EXPECT_EQ(a->inflated(), 0u) << c.name;
    }
}

// Text of `size` bytes drawn from `letters` by a fixed sequence: it deflates as markup does.
std::string drawn_text(std::size_t size, std::uint32_t seed, std::string_view letters) {
    std::string data(size, '\0');
    for (char& c : data) {
        seed = seed * 1103515245u + 12345u;
        c = letters[(seed >> 16) % letters.size()];
    }
    return data;
}

// A whole read checks the CRC of what it inflated, a large entry's as much as a small one's
// (a large one is summed in two halves where the process has the cores).
TEST(ZipLayer, AWholeReadRefusesAnEntryWhoseCrcDiffers) {
    for (const std::size_t size : {std::size_t{100'000}, std::size_t{9u << 20}}) {
        const std::string data = drawn_text(size, 7, "<>/=\"abcdefghij0123456789 ");
        auto bytes = zip::build({{"e", data}});
        ASSERT_TRUE(bytes.has_value());
        std::string flipped = *bytes;
        const std::size_t central = flipped.find("PK\x01\x02");
        ASSERT_NE(central, std::string::npos);
        // The CRC sits at offset 14 of a local header and 16 of a central record. Flipping the
        // same bit in both keeps the headers in agreement, so the mismatch can only be found by
        // summing the inflated bytes.
        for (std::size_t at : {std::size_t{14}, central + 16}) flipped[at] = static_cast<char>(flipped[at] ^ 1);
        for (const bool damaged : {false, true}) {
            SCOPED_TRACE(std::to_string(size) + (damaged ? " bytes, CRC flipped" : " bytes"));
            auto a = zip::Archive::open(std::make_shared<const std::string>(damaged ? flipped : *bytes), {});
            ASSERT_TRUE(a.has_value());
            auto r = a->read(0);
            if (!damaged) {
                ASSERT_TRUE(r.has_value()) << r.error().text;
                EXPECT_TRUE(*r == data);
                continue;
            }
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().text, "e: CRC error");
            // A prefix is not checked: it reads.
            auto prefix = a->read_prefix(0, 1000);
            ASSERT_TRUE(prefix.has_value());
            EXPECT_EQ(*prefix, data.substr(0, 1000));
        }
    }
}

// A whole read inflates a small entry in one call and streams a large one; both give the
// same bytes and the same refusals: an entry longer than its header says, a damaged CRC.
TEST(ZipLayer, SmallAndLargeWholeReadsAgree) {
    // Stores a number with its lowest byte first, as zip headers do. For the smaller size less
    // one, 3,145,727 or 0x2FFFFF, the bytes are FF FF 2F 00.
    auto le32 = [](std::string& b, std::size_t at, std::uint32_t v) {
        for (int k = 0; k < 4; ++k) b[at + k] = static_cast<char>((v >> (8 * k)) & 0xff);
    };
    for (const std::size_t size : {std::size_t{3u << 20}, std::size_t{40u << 20}}) {
        const std::string data = drawn_text(size, 11, "<w:t>abc defghij</w:t>0123456789");
        auto bytes = zip::build({{"e", data}});
        ASSERT_TRUE(bytes.has_value());
        const std::size_t central = bytes->find("PK\x01\x02");
        ASSERT_NE(central, std::string::npos);
        std::string shorter = *bytes;  // both headers say one byte less than the entry holds
        le32(shorter, 22, static_cast<std::uint32_t>(size - 1));
        le32(shorter, central + 24, static_cast<std::uint32_t>(size - 1));
        std::string flipped = *bytes;
        for (std::size_t at : {std::size_t{14}, central + 16}) flipped[at] = static_cast<char>(flipped[at] ^ 1);
        const struct {
            const char* name;
            const std::string* archive;
            const char* refused;  // empty: reads back as written
        } cases[] = {
            {"intact", &*bytes, ""},
            {"size understated", &shorter, "entry too large: e inflates past its declared"},
            {"CRC flipped", &flipped, "e: CRC error"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(size >> 20) + " MiB, " + c.name);
            for (const bool in_memory : {true, false}) {
                std::optional<zip::Archive> a;
                // The process id in the name keeps test processes that run at the same time from
                // overwriting each other's file.
                const auto path = std::filesystem::temp_directory_path() / ("ovisto-zip-agree-" + std::to_string(::getpid()));
                if (in_memory) {
                    auto opened = zip::Archive::open(std::make_shared<const std::string>(*c.archive), {});
                    ASSERT_TRUE(opened.has_value());
                    a = std::move(*opened);
                } else {
                    // The stream is a temporary, so it is flushed and closed at the end of this
                    // statement, before the archive opens the file.
                    std::ofstream(path, std::ios::binary) << *c.archive;
                    auto opened = zip::Archive::open_file(path, {});
                    ASSERT_TRUE(opened.has_value());
                    a = std::move(*opened);
                }
                auto r = a->read(0);
                // The archive is destroyed before its file is removed. The result stays usable
                // because it owns its bytes.
                a.reset();
                std::filesystem::remove(path);
                if (!*c.refused) {
                    ASSERT_TRUE(r.has_value()) << r.error().text;
                    EXPECT_TRUE(*r == data);
                    // Room for the entry its header declares, not a string grown to twice
                    // some room before it: the read-back check of a large slide holds this.
                    EXPECT_LE(r->capacity(), size + size / 16) << "a whole read's string grew by doubling";
                } else {
                    ASSERT_FALSE(r.has_value());
                    EXPECT_EQ(r.error().text.rfind(c.refused, 0), 0u) << r.error().text;
                }
            }
        }
    }
}

// An entry read in pieces is the whole read's bytes, each piece at most the size asked, with
// the whole read's refusals (an entry longer than its header says, a damaged CRC, damaged
// data, the entry cap, a bomb past the ratio), counted once against the total however it is
// read after, and the same in memory and from a file (where it is read whole and sliced).
TEST(ZipLayer, ReadsInPiecesAreTheWholeReads) {
    auto le32 = [](std::string& b, std::size_t at, std::uint32_t v) {
        for (int k = 0; k < 4; ++k) b[at + k] = static_cast<char>((v >> (8 * k)) & 0xff);
    };
    zip::Limits small_cap;
    small_cap.entry_bytes = 1u << 20;
    // The sizes cover a tiny entry, a middling one and one large enough for the ratio check. The
    // largest is made of zeros, so even its intact archive is refused, while the 1 MiB cap of the
    // last case has no effect on the 5,000-byte entry.
    for (const std::size_t size : {std::size_t{5000}, std::size_t{3u << 20}, std::size_t{17u << 20}}) {
        const std::string data = size == (17u << 20) ? std::string(size, '\0') : drawn_text(size, 5, "<p:sp>abc de</p:sp>0123");
        auto bytes = zip::build({{"e", data}});
        ASSERT_TRUE(bytes.has_value());
        const std::size_t central = bytes->find("PK\x01\x02");
        ASSERT_NE(central, std::string::npos);
        std::string shorter = *bytes;
        le32(shorter, 22, static_cast<std::uint32_t>(size - 1));
        le32(shorter, central + 24, static_cast<std::uint32_t>(size - 1));
        std::string flipped = *bytes;
        for (std::size_t at : {std::size_t{14}, central + 16}) flipped[at] = static_cast<char>(flipped[at] ^ 1);
        // The compressed bytes' middle overwritten.
        std::string damaged = *bytes;
        const std::size_t data_at = 30 + 1;  // past the local header and the name "e"
        // Up to 64 bytes from the middle of the compressed data are altered. The bound at the
        // central directory keeps the damage out of the headers when the data is short.
        for (std::size_t i = data_at + (central - data_at) / 2; i < std::min(central, data_at + (central - data_at) / 2 + 64); ++i)
            damaged[i] = static_cast<char>(damaged[i] ^ 0x5a);
        const struct {
            const char* name;
            const std::string* archive;
            zip::Limits limits;
        } cases[] = {
            {"intact", &*bytes, {}},
            {"size understated", &shorter, {}},
            {"CRC flipped", &flipped, {}},
            {"data damaged", &damaged, {}},
            {"past the entry cap", &*bytes, small_cap},
        };
        for (const auto& c : cases) {
            for (const std::size_t piece : {std::size_t{1}, std::size_t{4096}, std::size_t{256} << 10}) {
                // Pieces of one byte mean one callback per byte: 5,000 calls for the smallest
                // entry but millions for the larger ones.
                if (piece == 1 && size > 5000) continue;
                for (const bool in_memory : {true, false}) {
                    SCOPED_TRACE(fmt::format("{} bytes, {}, pieces of {}, {}", size, c.name, piece, in_memory ? "in memory" : "a file"));
                    const auto path = std::filesystem::temp_directory_path() / ("ovisto-zip-pieces-" + std::to_string(::getpid()));
                    // Gives a fresh archive with its own budget on each call. The whole read and
                    // the piecewise read need separate ones, or the second would find the entry
                    // already counted.
                    auto open = [&]() -> std::optional<zip::Archive> {
                        if (in_memory) {
                            auto opened = zip::Archive::open(std::make_shared<const std::string>(*c.archive), c.limits);
                            if (!opened) return std::nullopt;
                            return std::move(*opened);
                        }
                        std::ofstream(path, std::ios::binary) << *c.archive;
                        auto opened = zip::Archive::open_file(path, c.limits);
                        if (!opened) return std::nullopt;
                        return std::move(*opened);
                    };
                    auto whole_archive = open();
                    auto pieces_archive = open();
                    ASSERT_TRUE(whole_archive && pieces_archive);
                    auto whole = whole_archive->read(0);
                    std::string joined;
                    std::size_t largest = 0;
                    // The callback gets views and appends them at once, so nothing here relies on
                    // a piece staying valid after the call returns.
                    auto pieces = pieces_archive->read_pieces(
                        0,
                        [&](std::string_view p) {
                            joined.append(p);
                            largest = std::max(largest, p.size());
                        },
                        piece);
                    // The file is gone before the last read of this case, which must still
                    // succeed, so an open archive may not depend on its path still existing.
                    std::filesystem::remove(path);
                    ASSERT_EQ(pieces.has_value(), whole.has_value()) << (whole ? pieces.error().text : whole.error().text);
                    EXPECT_LE(largest, piece);
                    if (!whole) {
                        // The same refusal, bar the figures a streamed read finds on the way.
                        const std::string& w = whole.error().text;
                        const std::string& p = pieces.error().text;
                        // The messages are compared up to their first digit. Of "entry too large:
                        // e declares 17825792 bytes" this leaves "entry too large: e declares ",
                        // which is the kind of refusal without its figures.
                        EXPECT_EQ(p.substr(0, p.find_first_of("0123456789")), w.substr(0, w.find_first_of("0123456789"))) << p << " / " << w;
                        continue;
                    }
                    EXPECT_TRUE(joined == data);
                    EXPECT_EQ(pieces_archive->inflated(), whole_archive->inflated());
                    // Read to its end and checked, the entry counts once.
                    ASSERT_TRUE(pieces_archive->read(0));
                    EXPECT_EQ(pieces_archive->inflated(), whole_archive->inflated());
                }
            }
        }
    }
}

// The string of a whole-entry read never grows past the entry cap: an entry of three times the
// cap is refused at a peak of about the cap (doubling would reach twice the cap). Measured in a
// child process so that the peak is this read's alone.
TEST(ZipLayer, RefusedEntryCostsAtMostItsCapInMemory) {
#if OVISTO_SANITIZED
    GTEST_SKIP() << "the sanitizer's allocator keeps freed buffers resident";
#else
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit with a code for the step that failed, so it neither returns
    // into the test runner nor runs the exit handlers it inherited from the parent.
    if (child == 0) {
        constexpr std::uint64_t kCap = 32u << 20;
        std::shared_ptr<const std::string> archive;
        {
            // The source of 96 MiB and the builder's result live only in this block, so they are
            // released before the measurement starts and just the small compressed archive
            // remains.
            auto built = zip::build({{"big.xml", std::string(3 * kCap, '\0')}});
            if (!built) ::_exit(2);
            archive = std::make_shared<const std::string>(std::move(*built));
        }
        zip::Limits limits;
        limits.entry_bytes = kCap;
        auto a = zip::Archive::open(archive, limits);
        if (!a) ::_exit(3);
        // VmHWM is the kernel's record of the largest resident size, given in kB. The number
        // follows the six characters of the label; stoull skips the blanks before it and stops at
        // the unit.
        auto peak_kib = [] {
            std::ifstream status("/proc/self/status");
            for (std::string line; std::getline(status, line);)
                if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6));
            return 0ull;
        };
        // On Linux, writing 5 to this file resets the recorded peak. Otherwise the 96 MiB used to
        // build the archive would stay the maximum and hide what the read costs.
        std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
        const auto before = peak_kib();
        const auto r = a->read(0);
        // The growth may be at most 40 MiB: the cap of 32 plus 8 for the allocator and other
        // noise. A string grown by doubling would reach 64 MiB and fail.
        const auto grown = peak_kib() - before;
        std::printf("refused entry of %llu MiB with a cap of %llu MiB: peak grew by %llu MiB\n",
                    static_cast<unsigned long long>(3 * kCap >> 20), static_cast<unsigned long long>(kCap >> 20),
                    grown >> 10);
        // _exit does not flush the stdio buffers, so without this the printed line could be lost.
        std::fflush(stdout);
        if (r.has_value()) ::_exit(4);
        ::_exit(grown * 1024 <= kCap + (8u << 20) ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code to read, so this is checked before the status is
    // decoded.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2-3: set-up failed, 4: not refused, 5: peak above cap + 8 MiB";
#endif
}

TEST(Package, TooManyEntriesIsRefused) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (int i = 0; i < 20; ++i) entries.emplace_back("e" + std::to_string(i), "x");
    auto bytes = zip::build(entries);
    ASSERT_TRUE(bytes.has_value());
    zip::Limits limits;
    // Twenty entries against a cap of ten are refused by open itself, unlike the size caps, which
    // let the package open and act on reads.
    limits.entries = 10;
    auto p = Package::open(*bytes, limits);
    ASSERT_FALSE(p.has_value());
    EXPECT_NE(p.error().text.find("too many entries"), std::string::npos);
}

// --- the workbook policy of the same zip layer

TEST(ZipLayer, WorkbookPolicyKeepsCommentMethodAndRefusesDuplicates) {
    ASSERT_TRUE(test::have_tool("zip")) << "zip is missing (scripts/deps.sh installs it)";
    ScratchDir dir;
    test::write_bytes(dir / "stored.xml", std::string(3000, 's'));
    test::write_bytes(dir / "deflated.xml", std::string(3000, 'd'));
    test::write_bytes(dir / "comment.txt", "workbook comment");
    auto zip_path = (dir / "wb.zip").string();
    // The argument after the script becomes $0, so the directory reaches the shell without being
    // pasted into the command text. The separate calls store one file and deflate the other, which
    // gives the archive both methods, and -z takes the comment from standard input.
    ASSERT_EQ(test::run_tool({"sh", "-c",
                              "cd \"$0\" && zip -q -0 wb.zip stored.xml && zip -q -9 wb.zip deflated.xml"
                              " && zip -q -z wb.zip < comment.txt",
                              dir.path().string()},
                             60),
              0);
    auto bytes = std::make_shared<const std::string>(test::read_bytes(zip_path));
    auto archive = zip::Archive::open(bytes);
    ASSERT_TRUE(archive.has_value()) << archive.error().text;
    EXPECT_EQ(archive->comment(), "workbook comment");

    // With these two switches the rewrite keeps the archive comment and gives a replaced entry the
    // method and time of the entry it replaces. The default policy used further down does neither
    // for the comment and the method.
    zip::WritePolicy workbook;
    workbook.keep_comment = true;
    workbook.replaced_like_source = true;
    zip::Changes changes;
    changes.replaced = {{"stored.xml", std::string(2000, 'S')}, {"deflated.xml", std::string(2000, 'D')}};
    changes.added = {{"new.xml", "<new/>"}};
    auto out = zip::rewrite(&*archive, changes, workbook);
    ASSERT_TRUE(out.has_value()) << out.error().text;
    auto written = zip::Archive::open(std::make_shared<const std::string>(*out));
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->comment(), "workbook comment");
    ASSERT_EQ(written->entries().size(), 3u);
    // Three thousand equal letters would deflate well, so an entry that is still stored shows that
    // the method came from the source and not from what would be smaller.
    EXPECT_EQ(written->entries()[0].method, zip::kStored);
    EXPECT_EQ(written->entries()[1].method, zip::kDeflated);
    EXPECT_EQ(written->entries()[0].mtime, archive->entries()[0].mtime);
    EXPECT_EQ(*written->read(0), std::string(2000, 'S'));
    // Added entries follow those of the source, so the new name has index 2 after the two replaced
    // ones.
    EXPECT_EQ(written->entries()[2].name, "new.xml");

    // The document policy drops the comment and deflates what it replaces.
    auto doc = zip::rewrite(&*archive, changes, zip::WritePolicy{});
    ASSERT_TRUE(doc.has_value());
    auto doc_archive = zip::Archive::open(std::make_shared<const std::string>(*doc));
    ASSERT_TRUE(doc_archive.has_value());
    EXPECT_EQ(doc_archive->comment(), "");
    EXPECT_EQ(doc_archive->entries()[0].method, zip::kDeflated);

    zip::Changes dup;
    // Adding a name the source still holds would give two entries with one name, so the rewrite
    // fails. Removing it in the same set of changes, as below, makes the addition valid and places
    // the entry at the end.
    dup.added = {{"deflated.xml", "again"}};
    EXPECT_FALSE(zip::rewrite(&*archive, dup, workbook).has_value());
    zip::Changes moved;  // a move removes the old name and adds it anew
    moved.removed = {"deflated.xml"};
    moved.added = {{"deflated.xml", "moved"}};
    auto ok = zip::rewrite(&*archive, moved, workbook);
    ASSERT_TRUE(ok.has_value()) << ok.error().text;
    auto m = zip::Archive::open(std::make_shared<const std::string>(*ok));
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->entries().back().name, "deflated.xml");
    EXPECT_EQ(*m->read(m->entries().size() - 1), "moved");
    // Building from scratch applies the same rule as rewriting: a name given twice is refused, not
    // overwritten.
    EXPECT_FALSE(zip::build({{"a", "1"}, {"a", "2"}}).has_value());
}

TEST(ZipLayer, UnixModeFromExternalAttributes) {
    // With 3 as its second argument the function takes the mode from the upper 16 bits. Attributes
    // of zero mean that nothing was recorded, while 0x20 is something recorded with an empty upper
    // half and so gives mode 0 and not none.
    EXPECT_EQ(zip::unix_mode(0, 3), std::nullopt);
    EXPECT_EQ(zip::unix_mode(0100755u << 16, 3), 0100755u);
    EXPECT_EQ(zip::unix_mode(0x20, 3), 0u);
    EXPECT_EQ(zip::unix_mode(0x20, 0), 0100664u);
    // The read-only bit of the DOS attributes takes the write permissions away: 0100664 masked
    // with 0140555 leaves 0100444. The directory bit, 0x10 in the next line, gives a directory
    // mode instead.
    EXPECT_EQ(zip::unix_mode(0x21, 0), 0100664u & 0140555u);
    EXPECT_EQ(zip::unix_mode(0x10, 0), 040775u);
    EXPECT_EQ(zip::unix_mode(0x20, 11), std::nullopt);
}

// --- helpers

TEST(PackageHelpers, ExtensionsMediaTypesAndTimestamps) {
    EXPECT_EQ(extension_of("photo.JPG"), "jpg");
    EXPECT_EQ(extension_of("noext"), "");
    EXPECT_EQ(extension_of("ends."), "");
    // The text after the last dot is taken without regard to slashes, so a dot in a directory name
    // counts too. A caller with a full path should pass the file name alone if it wants a true
    // extension.
    EXPECT_EQ(extension_of("a.b/c"), "b/c");
    EXPECT_EQ(media_type("JPEG"), "image/jpeg");
    EXPECT_EQ(media_type("png"), "image/png");
    EXPECT_EQ(media_type("Tif"), "image/tiff");
    EXPECT_EQ(media_type("svg"), "image/svg+xml");
    // A type without an entry gets the general binary type, as does an empty extension, so the
    // caller has a usable value in either case.
    EXPECT_EQ(media_type("webp"), "application/octet-stream");
    EXPECT_EQ(media_type(""), "application/octet-stream");
    EXPECT_EQ(iso_timestamp(0), "1970-01-01T00:00:00");
    // A leap day in a century year, 11,016 days after the epoch, and then its last second, check
    // the calendar arithmetic. The 2100 value is larger than a signed 32-bit number can hold.
    EXPECT_EQ(iso_timestamp(951782400), "2000-02-29T00:00:00");
    EXPECT_EQ(iso_timestamp(951782400 + 86399), "2000-02-29T23:59:59");
    EXPECT_EQ(iso_timestamp(4102444800ull), "2100-01-01T00:00:00");
}

TEST(PackageHelpers, ImageSignaturesAndSizes) {
    // Eight signature bytes, four of length and four of "IHDR" come first, then width and height
    // as big-endian numbers: 0x190 is 400 and 0xC8 is 200. These 24 bytes are all that is needed.
    std::string png("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR\0\0\x01\x90\0\0\0\xC8", 24);
    EXPECT_EQ(guess_image_extension(png), "png");
    EXPECT_EQ(image_pixel_size(png), (std::pair<std::uint32_t, std::uint32_t>{400, 200}));
    // GIF stores its size right after the six signature bytes in little-endian order, so 20 00 is
    // 32 and 10 00 is 16.
    std::string gif("GIF89a\x20\x00\x10\x00", 10);
    EXPECT_EQ(guess_image_extension(gif), "gif");
    EXPECT_EQ(image_pixel_size(gif), (std::pair<std::uint32_t, std::uint32_t>{32, 16}));
    // The size sits in a later segment, so the first one must be skipped by its length of 4, which
    // includes the two length bytes. In the frame header the height comes before the width: 0x30
    // is 48 and 0x40 is 64, returned as 64 by 48.
    std::string jpeg("\xFF\xD8\xFF\xE0\x00\x04\x00\x00\xFF\xC0\x00\x0B\x08\x00\x30\x00\x40", 17);
    EXPECT_EQ(guess_image_extension(jpeg), "jpg");
    EXPECT_EQ(image_pixel_size(jpeg), (std::pair<std::uint32_t, std::uint32_t>{64, 48}));
    EXPECT_EQ(guess_image_extension("<svg/>"), "");
    EXPECT_EQ(image_pixel_size("<svg/>"), std::nullopt);
    // The signature alone is enough to name the format but not to give a size; input cut short
    // gives none instead of reading past the end.
    EXPECT_EQ(image_pixel_size(std::string("\x89PNG\r\n\x1A\n", 8)), std::nullopt);
}

TEST(PackageHelpers, MarkersWriteAndSplitBack) {
    Markers m;
    // The second argument tells which side of the content the marker belongs to: false puts it
    // before, true after.
    m.push(xml::Element("w:bookmarkStart"), false);
    m.push(xml::Element("w:bookmarkEnd"), true);
    xml::Element p("w:p");
    m.write_into(p, "w:r");
    EXPECT_EQ(p.to_xml(), "<w:p><w:bookmarkStart/><w:r/><w:bookmarkEnd/></w:p>");
    // split works on pointers into p's children, so p has to stay alive and unchanged while they
    // are used.
    std::vector<const xml::Element*> kids;
    for (const auto& e : p.elements()) kids.push_back(&e);
    Markers back = Markers::split(kids, "w:r");
    EXPECT_EQ(back.before, m.before);
    EXPECT_EQ(back.after, m.after);

    Markers only_before;
    only_before.push(xml::Element("w:x"), false);
    xml::Element q("w:p");
    only_before.write_into(q, "w:r");
    // No w:r is written when there is nothing after it. The element serves as a divider between
    // the two sides, and with markers on one side there is nothing to divide.
    EXPECT_EQ(q.to_xml(), "<w:p><w:x/></w:p>");
}

}  // namespace
}  // namespace ovisto::document::package

namespace ovisto::document::package {
namespace {

TEST(PackageModelHelpers, ImageExtensionAndExtent) {
    // A format that is set answers the question on its own, in lower case, with no image data
    // needed.
    Image named;
    named.format = "PNG";
    EXPECT_EQ(image_extension(named), "png");
    Image png;
    png.data = SharedBytes(std::string("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR\0\0\0\x08\0\0\0\x04", 24));
    EXPECT_EQ(image_extension(png), "png");
    // The picture is 8 by 4 pixels, and at three quarters of a point per pixel that makes 6 by 3.
    EXPECT_EQ(image_extent(png), (std::pair<float, float>{6.0f, 3.0f}));
    png.width = 10;
    EXPECT_EQ(image_extent(png), (std::pair<float, float>{6.0f, 3.0f}));  // one size alone is not enough
    png.height = 20;
    EXPECT_EQ(image_extent(png), (std::pair<float, float>{10.0f, 20.0f}));
    // The data has no signature the helpers know, so there is no extension and no pixel size, and
    // the extent falls back to 144 by 144.
    Image svg;
    svg.data = SharedBytes(std::string("<svg xmlns=\"http://www.w3.org/2000/svg\"/>"));
    EXPECT_EQ(image_extension(svg), "");
    EXPECT_EQ(image_extent(svg), (std::pair<float, float>{144.0f, 144.0f}));
}

TEST(PackageModelHelpers, MergeRuns) {
    RunStyle bold;
    bold.bold = true;
    std::vector<document::Run> runs = {document::Run::from_text("Hel"),
                                       document::Run::from_text("lo"),
                                       document::Run::from_text(" big", bold),
                                       document::Run::from_text(" world", bold),
                                       document::Run::note_run(0),
                                       document::Run::from_text("!", bold)};
    // Neighbours of equal style are joined: two plain runs, then two bold ones. The note stays a
    // run of its own and separates the last bold run from the earlier bold text, so six runs
    // become four.
    auto merged = merge_runs(runs);
    ASSERT_EQ(merged.size(), 4u);
    EXPECT_EQ(merged[0].text, RunText("Hello"));
    EXPECT_EQ(merged[1].text, RunText(" big world"));
    EXPECT_TRUE(merged[2].note.has_value());
    EXPECT_EQ(merged[3].text, RunText("!"));

    document::Run a = document::Run::from_text("a"), b = document::Run::from_text("b");
    // The revision mark alone keeps the two apart, although their styles match. Joining them would
    // make the inserted text indistinguishable from the rest.
    b.revision = Revision{RevisionKind::Insert, std::nullopt};
    EXPECT_EQ(merge_runs({a, b}).size(), 2u);
    EXPECT_EQ(merge_runs({}).size(), 0u);
}

TEST(PackageModelHelpers, StructuralAndParseNative) {
    // The element goes through markup and back and must come out equal, attribute included, so a
    // native fragment can be kept as text without losing structure.
    xml::Element drawing =
        xml::Element("w:drawing").with_child(xml::Element("wp:inline").with_attr("a", "1"));
    Native n = structural(DocFormat::Docx, drawing);
    EXPECT_EQ(n.markup, "<w:drawing><wp:inline a=\"1\"/></w:drawing>");
    EXPECT_TRUE(n.text.empty());
    EXPECT_EQ(parse_native(n, DocFormat::Docx, true), drawing);
    // Markup of another format is not handed back, nor is it when the last argument is false or
    // there is no fragment at all. The caller sees the same empty result in each case.
    EXPECT_EQ(parse_native(n, DocFormat::Odt, true), std::nullopt);
    EXPECT_EQ(parse_native(n, DocFormat::Docx, false), std::nullopt);
    EXPECT_EQ(parse_native(std::nullopt, DocFormat::Docx, true), std::nullopt);
    // An unclosed element does not parse. The error is turned into an empty result, so damaged
    // markup counts as no markup and does not fail the caller.
    Native broken{DocFormat::Docx, "<a>", ""};
    EXPECT_EQ(parse_native(broken, DocFormat::Docx, true), std::nullopt);
}

}  // namespace
}  // namespace ovisto::document::package
