/*
 * Checks how DocumentKind::detect picks a kind from a file's bytes, its zip members and its name,
 * and checks the tables that map extensions and media types to kinds. MadeFiles converts small
 * sources with soffice and convert once and shares the results, so its tests only read or copy
 * them. Files gives each test its own scratch directory for bytes written by hand. Expected kinds
 * stand beside their inputs, often in a table walked by a loop. The last test needs no files and
 * calls the lookup functions directly.
 */
#include "core/document/package/kind.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/document/package/package.hpp"
#include "core/base/zip.hpp"
#include "tests/core/document/office_fixtures.hpp"

namespace ovisto::document::kind {
namespace {

using test::ScratchDir;
using K = DocumentKind;

std::string describe(DocumentKind k) {
    return std::to_string(static_cast<int>(k.doc_class)) + "/" + std::to_string(k.sub_kind);
}

// Files made by the real tools once for the whole binary: LibreOffice documents, ImageMagick
// images.
class MadeFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new ScratchDir();
        ASSERT_TRUE(test::have_tool("soffice")) << "LibreOffice is missing (scripts/deps.sh installs it)";
        ASSERT_TRUE(test::have_tool("convert")) << "ImageMagick is missing (scripts/deps.sh installs it)";
        const std::string html = "<html><body><p>Detect <i>me</i>.</p></body></html>";
        const std::string csv = "a,b\n1,2\n";
        const std::string fodp =
            R"(<?xml version="1.0" encoding="UTF-8"?><office:document )"
            R"(xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
            R"(xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" )"
            R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2" )"
            R"(office:mimetype="application/vnd.oasis.opendocument.presentation"><office:body>)"
            R"(<office:presentation><draw:page draw:name="p1"/></office:presentation></office:body></office:document>)";
        // The three sources joined go in beside the fixture name, so an edit to any of them
        // changes what shared_fixtures is called with. The callback fills the directory it is
        // given and reports whether every file is there.
        made_ = test::shared_fixtures("kind", html + csv + fodp, [&](const std::filesystem::path& made) {
            auto src = made / "src";
            std::filesystem::create_directories(src);
            test::write_bytes(src / "doc.html", html);
            test::write_bytes(src / "sheet.csv", csv);
            test::write_bytes(src / "slides.fodp", fodp);
            // A profile of its own keeps soffice away from the user's settings and from an
            // instance already running on them, which would otherwise take over the request.
            auto profile = *dir_ / "profile";
            for (const char* ext : {"docx", "odt", "fodt", "doc", "pdf"}) {
                test::run_tool({"soffice", "-env:UserInstallation=file://" + profile.string(), "--headless",
                                "--norestore", "--infilter=HTML (StarWriter)", "--convert-to", ext,
                                "--outdir", made.string(), (src / "doc.html").string()},
                               180, (made / "soffice.log").string());
            }
            test::soffice_convert(src / "sheet.csv", "xlsx", ".xlsx", made, profile);
            test::soffice_convert(src / "slides.fodp", "pptx", ".pptx", made, profile);
            for (const char* ext : {"png", "jpg", "tif", "webp", "bmp", "gif"}) {
                // ImageSizesFromRealHeaders expects 4 by 3 of each of these, so the size here and
                // the pair there change together.
                test::run_tool(
                    {"convert", "-size", "4x3", "xc:red", (made / (std::string("image.") + ext)).string()},
                    60);
            }
            // The results of the tool runs above are not looked at: the fixture counts as made
            // only when these thirteen names exist.
            for (const char* f :
                 {"doc.docx", "doc.odt", "doc.fodt", "doc.doc", "doc.pdf", "sheet.xlsx", "slides.pptx",
                  "image.png", "image.jpg", "image.tif", "image.webp", "image.bmp", "image.gif"}) {
                if (!std::filesystem::exists(made / f)) return false;
            }
            return true;
        });
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::filesystem::path made(const std::string& name) { return made_ / name; }
    // A copy under another name, to show content wins over the extension.
    static std::filesystem::path renamed(const std::string& name, const std::string& as) {
        auto to = *dir_ / "renamed";
        std::filesystem::create_directories(to);
        // Copies instead of moving, because other tests read the original.
        std::filesystem::copy_file(made(name), to / as, std::filesystem::copy_options::overwrite_existing);
        return to / as;
    }
    // Static because gtest builds a new fixture object for each test, while the made files must
    // outlast them all.
    static ScratchDir* dir_;
    static std::filesystem::path made_;
};
ScratchDir* MadeFiles::dir_ = nullptr;
std::filesystem::path MadeFiles::made_;

TEST_F(MadeFiles, ClassesOfRealFiles) {
    struct Case {
        std::string file;
        DocumentKind kind;
    };
    const std::vector<Case> cases = {
        {"doc.docx", K::rich(RichFormat::Docx)},
        {"doc.odt", K::rich(RichFormat::Odt)},
        {"doc.fodt", K::rich(RichFormat::Odt)},
        {"doc.doc", K::legacy(LegacyFormat::Doc)},
        {"doc.pdf", K::pdf()},
        {"sheet.xlsx", K::spreadsheet(SheetFormat::Ooxml)},
        {"slides.pptx", K::presentation(SlideFormat::Ooxml)},
        {"image.png", K::image()},
        {"image.jpg", K::image()},
        {"image.tif", K::image()},
        {"image.webp", K::image()},
        {"image.bmp", K::image()},
        {"image.gif", K::image()},
    };
    for (const auto& c : cases) {
        // Stops at the first missing file: detect gives unknown for a path that does not exist,
        // and the mismatch alone would hide the cause.
        ASSERT_TRUE(std::filesystem::exists(made(c.file)))
            << c.file << " was not made (see soffice.log in " << made_.string() << ")";
        EXPECT_EQ(describe(DocumentKind::detect(made(c.file))), describe(c.kind)) << c.file;
    }
    // Content over name.
    EXPECT_EQ(DocumentKind::detect(renamed("doc.pdf", "letter.docx")), K::pdf());
    EXPECT_EQ(DocumentKind::detect(renamed("doc.docx", "mystery")), K::rich(RichFormat::Docx));
    EXPECT_EQ(DocumentKind::detect(renamed("image.png", "photo.txt")), K::image());
    EXPECT_EQ(DocumentKind::detect(renamed("doc.fodt", "flat.xml")), K::rich(RichFormat::Odt));
    // An OLE file keeps an office extension's class, else it is a Word document.
    EXPECT_EQ(DocumentKind::detect(renamed("doc.doc", "sheet.xls")), K::spreadsheet(SheetFormat::Binary));
    // The same Word bytes were a spreadsheet as sheet.xls, where the name is believed. docx names
    // a zip format, which an OLE file cannot be, so here and with no extension the answer is Doc.
    EXPECT_EQ(DocumentKind::detect(renamed("doc.doc", "sheet.docx")), K::legacy(LegacyFormat::Doc));
    EXPECT_EQ(DocumentKind::detect(renamed("doc.doc", "sheet")), K::legacy(LegacyFormat::Doc));
}

TEST_F(MadeFiles, ImageSizesFromRealHeaders) {
    for (const char* name : {"image.png", "image.jpg", "image.tif", "image.webp", "image.bmp", "image.gif"}) {
        auto size = package::image_pixel_size(test::read_bytes(made(name)));
        ASSERT_TRUE(size.has_value()) << name;
        // The pair is width, then height. The images are not square, so a swapped reading gives
        // {3, 4} and fails.
        EXPECT_EQ(*size, (std::pair<std::uint32_t, std::uint32_t>{4, 3})) << name;
    }
}

// --- small files made here

class Files : public ::testing::Test {
protected:
    std::filesystem::path file(const std::string& name, std::string_view bytes) {
        auto p = dir_ / name;
        test::write_bytes(p, bytes);
        return p;
    }
    std::filesystem::path zip(const std::string& name,
                              std::vector<std::pair<std::string, std::string>> entries) {
        auto bytes = zip::build(entries);
        EXPECT_TRUE(bytes.has_value());
        return file(name, *bytes);
    }
    ScratchDir dir_;
};

TEST_F(Files, DirectoriesAndEmptyFiles) {
    std::filesystem::create_directories(dir_ / "Report.rtfd");
    EXPECT_EQ(DocumentKind::detect(dir_ / "Report.rtfd"), K::unknown());
    // The directory was unknown while empty and becomes RTFD through the TXT.rtf inside it, so the
    // check above must come first.
    file("Report.rtfd/TXT.rtf", "{\\rtf1 x}");
    EXPECT_EQ(DocumentKind::detect(dir_ / "Report.rtfd"), K::rich(RichFormat::Rtfd));
    EXPECT_EQ(DocumentKind::detect(dir_ / "missing.pdf"), K::unknown());
    // Exists but is neither a regular file nor a directory. It reads as empty and gets unknown,
    // whereas the empty regular file noext below is text.
    EXPECT_EQ(DocumentKind::detect("/dev/null"), K::unknown());
    // With no bytes to judge, only the name is left. That is enough for Markdown, while pdf and
    // docx need matching content and become unknown.
    EXPECT_EQ(DocumentKind::detect(file("notes.md", "")), K::rich(RichFormat::Markdown));
    EXPECT_EQ(DocumentKind::detect(file("a.pdf", "")), K::unknown());
    EXPECT_EQ(DocumentKind::detect(file("a.docx", "")), K::unknown());
    EXPECT_EQ(DocumentKind::detect(file("noext", "")), K::text());
}

TEST_F(Files, PdfSignatureWithinTheFirstKilobyte) {
    // The signature counts if its five bytes %PDF- end within the first 1024. From offset 1019
    // they fill 1019 to 1023 and just fit; from 1020 the last one lands on 1024, and the file is
    // text. The 5000 spaces behind carry both files well past that limit, so file length does not
    // decide.
    std::string at_1019(1019, ' ');
    at_1019 += "%PDF-1.7\n";
    at_1019 += std::string(5000, ' ');
    EXPECT_EQ(DocumentKind::detect(file("late.bin", at_1019)), K::pdf());
    std::string at_1020(1020, ' ');
    at_1020 += "%PDF-1.7\n";
    at_1020 += std::string(5000, ' ');
    EXPECT_EQ(DocumentKind::detect(file("later.bin", at_1020)), K::text());
    EXPECT_EQ(DocumentKind::detect(file("tiny.pdf", "%PDF")), K::unknown());
}

TEST_F(Files, Signatures) {
    struct Case {
        std::string name;
        std::string bytes;
        DocumentKind kind;
    };
    // Strings with zero bytes are built with an explicit length, as a plain literal would end at
    // the first zero. For DjVu that is 8 bytes of AT&TFORM, 4 of length and 8 of DJVUINFO or
    // DJVMDIRM, 20 in all. The literal is split after \x10 because a hex escape takes in every hex
    // digit that follows, and the D of DJVU is one.
    const std::vector<Case> cases = {
        {"a.djvu",
         std::string("AT&TFORM\0\0\0\x10"
                     "DJVUINFO",
                     20),
         K::djvu()},
        {"b.djvu",
         std::string("AT&TFORM\0\0\0\x10"
                     "DJVMDIRM",
                     20),
         K::djvu()},
        {"c.bmp", std::string("BM\x10\0\0\0\0\0\0\0\x36\0", 12), K::image()},
        {"short.bmp", std::string("BM\0\0\0\0", 6), K::unknown()},
        {"d.tiff", std::string("MM\0*\0\0\0\x08", 8), K::image()},
        {"e.rtf", "{\\rtf1\\ansi hello}", K::rich(RichFormat::Rtf)},
        {"e.txt", "{\\rtf1\\ansi hello}", K::rich(RichFormat::Rtf)},
        {"f.wpd", std::string("\xFFWPC\x10\0\0\0", 8), K::legacy(LegacyFormat::WordPerfect)},
        {"g.gif", "GIF87a\x01\x00\x01\x00", K::image()},
        {"fake.png", "just text, no signature", K::unknown()},
        {"fake.docx", "just text", K::unknown()},
        {"fake.xlsx", "just text", K::spreadsheet(SheetFormat::Ooxml)},
    };
    // The rows also fix how far a name helps. BM in a six-byte file is no image even as bmp, and
    // plain text named png or docx is unknown, whereas xlsx keeps its class from the name alone.
    for (const auto& c : cases) {
        EXPECT_EQ(describe(DocumentKind::detect(file(c.name, c.bytes))), describe(c.kind)) << c.name;
    }
}

TEST_F(Files, ZipMembersDecide) {
    const std::string odt_template = "application/vnd.oasis.opendocument.text-template";
    EXPECT_EQ(DocumentKind::detect(zip("t.zip", {{"mimetype", odt_template}, {"content.xml", "<x/>"}})),
              K::rich(RichFormat::Odt));
    // Blanks and line ends around the media type do not count, or the leading space and the
    // newline would miss the table.
    EXPECT_EQ(DocumentKind::detect(zip("s.zip", {{"mimetype", " application/vnd.sun.xml.calc\n"}})),
              K::spreadsheet(SheetFormat::StarCalc));
    EXPECT_EQ(DocumentKind::detect(zip("wb.docx", {{"xl/workbook.xml", "<w/>"}})),
              K::spreadsheet(SheetFormat::Ooxml));
    EXPECT_EQ(DocumentKind::detect(zip("p.zip", {{"ppt/presentation.xml", "<p/>"}})),
              K::presentation(SlideFormat::Ooxml));
    // With no known member the name is asked, but docx still gives unknown, while pptx below keeps
    // its presentation class.
    EXPECT_EQ(DocumentKind::detect(zip("nothing.docx", {{"other.xml", "<o/>"}})), K::unknown());
    EXPECT_EQ(DocumentKind::detect(zip("nothing.pptx", {{"other.xml", "<o/>"}})),
              K::presentation(SlideFormat::Ooxml));
    EXPECT_EQ(DocumentKind::detect(zip("pages.zip", {{"Index/Document.iwa", "x"}})),
              K::legacy(LegacyFormat::Pages));
    EXPECT_EQ(DocumentKind::detect(zip("deck.key", {{"Index.zip", "x"}})),
              K::presentation(SlideFormat::Keynote));
    // Member order does not matter, the prefix table order does.
    EXPECT_EQ(DocumentKind::detect(zip("mixed.zip", {{"ppt/a.xml", "a"}, {"word/document.xml", "d"}})),
              K::rich(RichFormat::Docx));
    // A broken archive falls back to an office extension, else unknown.
    std::string broken = "PK\x03\x04" + std::string(100, 'x');
    // PK\x03\x04 opens a zip entry, but the 100 letters after it form no archive. The outcome then
    // follows the same split as for archives without a known member.
    EXPECT_EQ(DocumentKind::detect(file("broken.docx", broken)), K::unknown());
    EXPECT_EQ(DocumentKind::detect(file("broken.ods", broken)), K::spreadsheet(SheetFormat::Odf));
}

// Widens each ASCII byte to a 16-bit unit, low byte first: "hi" becomes 68 00 69 00, preceded by
// FF FE when bom is set. Right for ASCII only, since the high byte is always zero.
std::string utf16le(std::string_view ascii, bool bom) {
    std::string out = bom ? std::string("\xFF\xFE", 2) : std::string();
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}
// Puts the zero byte first, so "hi" becomes 00 68 00 69. No byte order mark is written, so
// detection has to work without one.
std::string utf16be(std::string_view ascii) {
    std::string out;
    for (char c : ascii) {
        out.push_back('\0');
        out.push_back(c);
    }
    return out;
}

TEST_F(Files, TextSniffingAndEncodings) {
    struct Case {
        std::string name;
        std::string bytes;
        DocumentKind kind;
    };
    // Stacks a UTF-8 byte order mark, an XML declaration, a comment and an upper-case doctype:
    // detection has to get past the first three and ignore case.
    const std::string html_head =
        "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- generated -->\n<!DOCTYPE HTML PUBLIC \"x\"><HTML></HTML>";
    const std::vector<Case> cases = {
        {"page.dat", html_head, K::rich(RichFormat::Html)},
        {"notes.txt", "<html><body>x</body></html>", K::rich(RichFormat::Html)},
        {"notes.md", "  <HTML>", K::rich(RichFormat::Html)},
        {"readme.md", "# Title\n", K::rich(RichFormat::Markdown)},
        {"abi.xml", "<?xml version=\"1.0\"?><abiword version=\"1\"/>", K::legacy(LegacyFormat::AbiWord)},
        {"flat.fodt",
         "<?xml version=\"1.0\"?><office:document xmlns:office=\"o\" "
         "office:mimetype=\"application/vnd.oasis.opendocument.text\"/>",
         K::rich(RichFormat::Odt)},
        {"nomime.fodt", "<?xml version=\"1.0\"?><office:document xmlns:office=\"o\"/>", K::unknown()},
        // The sniffed text is lower-cased, so letter case does not matter here.
        {"upper.xml", "<OFFICE:DOCUMENT OFFICE:MIMETYPE=\"Application/VND.oasis.opendocument.spreadsheet\"/>",
         K::spreadsheet(SheetFormat::Odf)},
        {"binary.log", std::string("\x01\x02\x03\0binary", 10), K::unknown()},
        {"plain.unknownext", "just some words\n", K::text()},
        {"noext", "more words", K::text()},
        {"cp1251.txt", "\xCF\xF0\xE8\xE2\xE5\xF2 \xEC\xE8\xF0", K::text()},
        {"u16.txt", utf16le("hello text", true), K::text()},
        {"u16-html", utf16le("<html><p>x</p></html>", true), K::rich(RichFormat::Html)},
        {"u16le-nobom", utf16le("<!doctype html><p>x</p>", false), K::rich(RichFormat::Html)},
        {"u16be-nobom.txt", utf16be("plain words here"), K::text()},
        {"comment-only.htm", "<!-- never closed", K::rich(RichFormat::Html)},
        {"pi.bin", "<?x?>", K::text()},
        {"unclosed-pi", "<?xml <html>", K::text()},
    };
    // HTML in the bytes beats the names txt and md. The cp1251 row is not valid UTF-8 and still
    // counts as text, while the control bytes of binary.log make it unknown. In unclosed-pi the
    // <html> comes after an instruction that no ?> ends, so it does not count. comment-only.htm
    // shows no element at all and is still HTML.
    for (const auto& c : cases) {
        EXPECT_EQ(describe(DocumentKind::detect(file(c.name, c.bytes))), describe(c.kind)) << c.name;
    }
}

TEST(KindTables, ExtensionsAndMediaTypes) {
    auto exts = open_extensions();
    // An extension added to the table needs this count raised. It is an ASSERT because front and
    // back below need a list that is not empty.
    ASSERT_EQ(exts.size(), 102u);  // the 101 of the table, and gif
    EXPECT_EQ(exts.front(), "pdf");
    EXPECT_EQ(exts.back(), "nfo");
    for (std::string_view e : exts) EXPECT_TRUE(extension_kind(e).has_value()) << e;
    EXPECT_EQ(extension_kind("gif"), K::image());
    EXPECT_EQ(extension_kind("pps"), K::presentation(SlideFormat::Binary));
    EXPECT_EQ(extension_kind("DOCX"), std::nullopt);  // callers lower-case first

    // Every image name tells its encoding, and no other name has one.
    for (std::string_view e : exts)
        EXPECT_EQ(image_extension_format(e).has_value(), extension_kind(e) == K::image()) << e;
    EXPECT_EQ(image_extension_format("jpeg"), ImageFormat::Jpeg);
    EXPECT_EQ(image_extension_format("tif"), ImageFormat::Tiff);

    const struct {
        const char* path;
        std::optional<std::string> ext;
    } names[] = {{"A/Report.DOCX", "docx"}, {"a.tar.GZ", "gz"}, {"name.", std::nullopt},
                 {".hidden", std::nullopt}, {"plain", std::nullopt}, {"x.\xff", std::nullopt}};
    // Only what follows the last dot counts, so a.tar.GZ gives gz. A final dot, a dot that starts
    // the name and a byte that is not valid UTF-8 give no extension.
    for (const auto& n : names) EXPECT_EQ(lower_extension(n.path), n.ext) << n.path;

    EXPECT_EQ(mimetype_kind("application/vnd.oasis.opendocument.presentation-template"),
              K::presentation(SlideFormat::Odf));
    EXPECT_EQ(mimetype_kind("application/vnd.sun.xml.writer.global"), K::legacy(LegacyFormat::StarWriter));
    // The lookup is exact, letter case included, so the caller has to lower-case the text first.
    EXPECT_EQ(mimetype_kind("Application/vnd.oasis.opendocument.text"), std::nullopt);
    EXPECT_EQ(mimetype_kind(""), std::nullopt);
}

}  // namespace
}  // namespace ovisto::document::kind
