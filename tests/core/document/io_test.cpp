// Reading, writing and saving by format; what each format would lose; the package parts the
// editors keep but cannot edit.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "core/base/atomic_write.hpp"
#include "core/base/zip.hpp"
#include "core/document/io.hpp"
#include "core/document/package/preserved.hpp"
#include "tests/core/document/bounded_child.hpp"
#include "tests/core/document/docx/docx_package.hpp"
#include "tests/core/document/office_fixtures.hpp"
#include "tests/support/memory_bound.hpp"

namespace ovisto::document {
namespace {

namespace fs = std::filesystem;
using preserved::Preserved;

// A document of one plain paragraph. Tests rely on that paragraph being block 0 and on
// plain_text() giving the text back.
Document text_document(const std::string& text) {
    Document d;
    d.blocks.emplace_back(Paragraph::plain(text));
    return d;
}

TEST(DocumentIo, DocxThroughTheDispatch) {
    auto bytes = write(text_document("dispatched"), DocFormat::Docx);
    ASSERT_TRUE(bytes);
    // The bytes are passed without being moved from, since they are compared again below.
    auto doc = read(SharedBytes(*bytes), DocFormat::Docx);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->plain_text(), "dispatched");
    EXPECT_EQ(doc->format, DocFormat::Docx);
    // Codes without a reader or writer of their own are DOCX.
    EXPECT_EQ(*write(text_document("dispatched"), DocFormat::None), *bytes);
}

TEST(DocumentIo, RtfdIsReadFromItsBundleAndNeverWritten) {
    // The bytes don't matter: the format alone is refused, because a directory can't be passed as
    // one string, and the message names the call that works.
    auto r = read(SharedBytes("x"), DocFormat::Rtfd);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::Convert);
    EXPECT_EQ(r.error().display(), "conversion error: rtfd is a directory bundle; use read_path");
    // Reading and writing fail with the same kind but different messages, so both texts are
    // pinned.
    auto w = write(text_document("x"), DocFormat::Rtfd);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().kind, ErrorKind::Convert);
    EXPECT_EQ(w.error().display(), "conversion error: saving rtfd is not supported");
    // RTF itself refuses bytes without its header.
    auto rtf = read(SharedBytes("x"), DocFormat::Rtf);
    ASSERT_FALSE(rtf);
    EXPECT_EQ(rtf.error().display(), "conversion error: not an RTF document");
}

TEST(DocumentIo, OdtHtmlAndTextThroughTheDispatch) {
    struct Case {
        DocFormat format;
        // Just the first bytes are compared, enough to tell the formats apart: an ODT is a zip and
        // starts with "PK", while text and Markdown start with the content itself.
        const char* starts;  // the written bytes begin so
    };
    const Case cases[] = {
        {DocFormat::Odt, "PK"},
        {DocFormat::Html, "<!DOCTYPE html>"},
        {DocFormat::Text, "Salom, dunyo"},
        {DocFormat::Rtf, "{\\rtf1"},
        {DocFormat::Markdown, "Salom, dunyo"},
    };
    for (const Case& c : cases) {
        // The dash and the Cyrillic word lie outside ASCII, so a format that mishandles encoding
        // fails the comparison after the round trip.
        auto bytes = write(text_document("Salom, dunyo \u2014 \u0421\u0430\u043b\u043e\u043c"), c.format);
        ASSERT_TRUE(bytes) << bytes.error().display();
        EXPECT_TRUE(bytes->starts_with(c.starts)) << bytes->substr(0, 40);
        auto doc = read(SharedBytes(*bytes), c.format);
        ASSERT_TRUE(doc) << doc.error().display();
        // The reader sets the format, and a later save can depend on it, so each one is checked.
        EXPECT_EQ(doc->format, c.format);
        EXPECT_EQ(doc->plain_text(), "Salom, dunyo \u2014 \u0421\u0430\u043b\u043e\u043c");
    }
    // A page in a legacy encoding reads through the text decoder and is written back as the
    // UTF-8 its own head declares.
    const std::string cp1251 = "<html><head><meta charset=\"windows-1251\"></head><body><p>\xcf\xf0\xe8\xe2\xe5\xf2! \xdd\xf2\xee \xef\xf0\xee\xe2\xe5\xf0\xea\xe0 \xea\xee\xe4\xe8\xf0\xee\xe2\xea\xe8 \xf1\xf2\xf0\xe0\xed\xe8\xf6\xfb, \xed\xe0\xef\xe8\xf1\xe0\xed\xed\xee\xe9 \xe2 \xf1\xf2\xe0\xf0\xee\xe9 \xea\xee\xe4\xe8\xf0\xee\xe2\xea\xe5 Windows.</p></body></html>";
    auto page = read(SharedBytes(cp1251), DocFormat::Html);
    ASSERT_TRUE(page) << page.error().display();
    EXPECT_EQ(page->plain_text(), "\u041f\u0440\u0438\u0432\u0435\u0442! \u042d\u0442\u043e \u043f\u0440\u043e\u0432\u0435\u0440\u043a\u0430 \u043a\u043e\u0434\u0438\u0440\u043e\u0432\u043a\u0438 \u0441\u0442\u0440\u0430\u043d\u0438\u0446\u044b, \u043d\u0430\u043f\u0438\u0441\u0430\u043d\u043d\u043e\u0439 \u0432 \u0441\u0442\u0430\u0440\u043e\u0439 \u043a\u043e\u0434\u0438\u0440\u043e\u0432\u043a\u0435 Windows.");
    auto again = write(*page, DocFormat::Html);
    ASSERT_TRUE(again);
    // The declaration and the bytes have to change together: UTF-8 text under the old declaration
    // would be read wrongly the next time.
    EXPECT_NE(again->find("<meta charset=\"utf-8\">"), std::string::npos);
    EXPECT_NE(again->find("\u041f\u0440\u0438\u0432\u0435\u0442! \u042d\u0442\u043e \u043f\u0440\u043e\u0432\u0435\u0440\u043a\u0430 \u043a\u043e\u0434\u0438\u0440\u043e\u0432\u043a\u0438 \u0441\u0442\u0440\u0430\u043d\u0438\u0446\u044b, \u043d\u0430\u043f\u0438\u0441\u0430\u043d\u043d\u043e\u0439 \u0432 \u0441\u0442\u0430\u0440\u043e\u0439 \u043a\u043e\u0434\u0438\u0440\u043e\u0432\u043a\u0435 Windows."), std::string::npos);
}

// A tracked move keeps its text at its new place only, and a symbol its character, in every
// format a Word document is saved as.
TEST(DocumentIo, TrackedMovesAndSymbolsIntoOtherFormats) {
    // The moved word stands once in moveTo and once in moveFrom, and just the first counts: "One "
    // + "moved" + " two " + "three " + the symbol. The runs that end or begin with a space need
    // xml:space to keep it.
    const std::string docx = test::make_docx(
        R"(<w:p><w:r><w:t xml:space="preserve">One </w:t></w:r><w:moveTo w:id="1" w:author="A"><w:r><w:t>moved</w:t></w:r></w:moveTo>)"
        R"(<w:r><w:t xml:space="preserve"> two </w:t></w:r><w:moveFrom w:id="2" w:author="A"><w:r><w:t>moved</w:t></w:r></w:moveFrom>)"
        R"(<w:r><w:t xml:space="preserve">three </w:t></w:r><w:r><w:sym w:font="Symbol" w:char="F0DA"/></w:r></w:p>)");
    auto doc = read(SharedBytes(docx), DocFormat::Docx);
    ASSERT_TRUE(doc) << doc.error().display();
    for (DocFormat format : {DocFormat::Odt, DocFormat::Rtf, DocFormat::Html, DocFormat::Markdown}) {
        // Names the format in a failure, as the checks in the loop are the same for all four.
        SCOPED_TRACE(static_cast<int>(format));
        auto bytes = write(*doc, format);
        ASSERT_TRUE(bytes) << bytes.error().display();
        auto back = read(SharedBytes(*bytes), format);
        ASSERT_TRUE(back) << back.error().display();
        // The symbol is stored as a code of the Symbol font, F0DA. Other formats need the real
        // character, U+2228, since the code means nothing without that font.
        EXPECT_EQ(back->plain_text(), "One moved two three \u2228");
    }
    // The Word document itself keeps both places of the move.
    auto again = write(*doc, DocFormat::Docx);
    ASSERT_TRUE(again);
    // The part is read out of the package because its markup, and not the text, is in question:
    // plain_text() would give the same with moveFrom dropped.
    auto archive = zip::Archive::open(std::make_shared<const std::string>(*again));
    ASSERT_TRUE(archive);
    const std::string main = *archive->read(*archive->find("word/document.xml"));
    EXPECT_NE(main.find("<w:moveFrom"), std::string::npos);
    EXPECT_NE(main.find(R"(<w:sym w:font="Symbol" w:char="F0DA"/>)"), std::string::npos);
}

TEST(DocumentIo, ReadPathErrors) {
    test::ScratchDir dir;
    auto missing = read_path(dir / "none.docx", DocFormat::Docx);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::Io);
    // The error carries the path apart from its message, so a caller can name the file.
    EXPECT_EQ(missing.error().path, dir / "none.docx");
    test::write_bytes(dir / "bad.docx", "not a zip");
    auto bad = read_path(dir / "bad.docx", DocFormat::Docx);
    ASSERT_FALSE(bad);
    // The file could be read but isn't a package, hence Convert and not Io: the kind tells a file
    // that can't be reached from one that can't be understood.
    EXPECT_EQ(bad.error().kind, ErrorKind::Convert);
}

TEST(DocumentSave, ReplacesTheFileWhole) {
    test::ScratchDir dir;
    const fs::path path = dir / "a.docx";
    ASSERT_TRUE(save(text_document("first"), path, DocFormat::Docx));
    // The second save meets an existing file and must replace all of it.
    ASSERT_TRUE(save(text_document("second"), path, DocFormat::Docx));
    EXPECT_EQ(read_path(path, DocFormat::Docx)->plain_text(), "second");
    // Counting the entries catches a leftover under any name, so the test needn't know how
    // temporaries are called.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
        << "no temporary is left";
}

TEST(DocumentSave, FailedRenameKeepsTheOldDocument) {
    test::ScratchDir dir;
    const fs::path path = dir / "a.docx";
    ASSERT_TRUE(save(text_document("old"), path, DocFormat::Docx));
    // The fault is set for the whole process and stops the save once the new content is prepared
    // but before it takes the file's name.
    set_atomic_write_fault_for_testing(AtomicWriteFault::BeforeRename);
    auto st = save(text_document("new"), path, DocFormat::Docx);
    // Cleared before the first assertion: a failing ASSERT leaves the test at once, and a fault
    // still set would break the saves of later tests.
    set_atomic_write_fault_for_testing(AtomicWriteFault::None);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().kind, ErrorKind::Io);
    EXPECT_EQ(read_path(path, DocFormat::Docx)->plain_text(), "old");
    // The prepared temporary must be removed on failure too, so the old document is the one entry
    // left.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(DocumentSave, FailuresWriteNothing) {
    test::ScratchDir dir;
    // Missing directories are not created, and the message has to show which path failed.
    auto missing_dir = save(text_document("x"), dir / "no/such/dir/a.docx", DocFormat::Docx);
    ASSERT_FALSE(missing_dir);
    EXPECT_EQ(missing_dir.error().kind, ErrorKind::Io);
    EXPECT_NE(missing_dir.error().display().find("no/such/dir"), std::string::npos);

    auto unwritable = save(text_document("x"), dir / "a.rtfd", DocFormat::Rtfd);
    ASSERT_FALSE(unwritable);
    // The format is refused without leaving an empty file behind.
    EXPECT_FALSE(fs::exists(dir / "a.rtfd"));
}

TEST(DocumentSave, TwoThreadsSavingOnePathLeaveOneOfTheDocuments) {
    test::ScratchDir dir;
    const fs::path path = dir / "a.docx";
    // The texts differ in both letter and length, so a file mixed from the two, or cut short,
    // equals neither.
    const Document a = text_document(std::string(20000, 'a'));
    const Document b = text_document(std::string(30000, 'b'));
    // Two threads may happen not to overlap, so the race is run ten times on the same path; from
    // the second round on there is also a file to replace.
    for (int round = 0; round < 10; ++round) {
        std::thread ta([&] { EXPECT_TRUE(save(a, path, DocFormat::Docx)); });
        std::thread tb([&] { EXPECT_TRUE(save(b, path, DocFormat::Docx)); });
        ta.join();
        tb.join();
        auto doc = read_path(path, DocFormat::Docx);
        ASSERT_TRUE(doc) << doc.error().display();
        const std::string text = doc->plain_text();
        // Which thread finishes last is open, so either text will do, but it must be one of them
        // whole.
        EXPECT_TRUE(text == a.plain_text() || text == b.plain_text());
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// --- what a format would lose

TEST(DocumentLossy, ByFormat) {
    // Each variant starts from the same text, page break and rule, then gets one edit. The cases
    // that expect no loss therefore also show that breaks and rules don't count as one.
    auto with = [](auto edit) {
        Document d = text_document("text");
        d.blocks.emplace_back(PageBreak{});
        d.blocks.emplace_back(Rule{});
        edit(d);
        return d;
    };
    // The return type is spelled out because a plain lambda would return a copy, and the edits
    // would be lost.
    auto first_para = [](Document& d) -> Paragraph& { return std::get<Paragraph>(d.blocks[0]); };
    const Document plain = with([](Document&) {});
    const Document bold = with([&](Document& d) { first_para(d).runs[0].style.bold = true; });
    const Document heading = with([&](Document& d) { first_para(d).style.role = Role::heading(1); });
    const Document revised = with([&](Document& d) {
        // A default revision is enough: the cases ask whether having one counts, and as plain text
        // it doesn't.
        first_para(d).runs[0].revision = Revision{};
    });
    const Document letter = with([](Document& d) {
        // 612 by 792 points is 8.5 by 11 inches, the Letter size. A page size set by the document
        // has no place in HTML, so it counts as a loss.
        d.section.page.width = 612;
        d.section.page.height = 792;
    });
    const Document commented = with([](Document& d) { d.comments.push_back(Comment{"0", "A", std::nullopt, "c"}); });
    const Document centred = with([&](Document& d) { first_para(d).style.align = Align::Center; });
    const Document imaged = with([](Document& d) { d.images.push_back(Image{}); });
    // Markup kept from ODT survives in ODT alone; saving as DOCX would drop it.
    const Document odt_kept = with([&](Document& d) { first_para(d).native = Native{DocFormat::Odt, "<p/>", ""}; });
    const Document listed = with([&](Document& d) {
        first_para(d).style.list = ListItem{};
        first_para(d).runs[0].style.link = Symbol::intern("https://example.org");
        first_para(d).runs[0].style.italic = true;
    });
    Document docx_commented = commented;
    // The same comment now comes with DOCX source bytes, which turns the verdict from lossy to not
    // lossy: DOCX comments are carried by the source. Four bytes are no readable package, yet no
    // loss is expected.
    docx_commented.source = SharedBytes("PK..");
    docx_commented.format = DocFormat::Docx;

    struct Case {
        const char* what;
        // Cases point at the documents above, which must stay in place until the loop ends.
        const Document* doc;
        DocFormat format;
        bool lossy;
    };
    const Case cases[] = {
        {"plain as text", &plain, DocFormat::Text, false},
        {"bold as text", &bold, DocFormat::Text, true},
        {"heading as text", &heading, DocFormat::Text, true},
        {"revision as text", &revised, DocFormat::Text, false},
        {"headings, lists, links as HTML", &listed, DocFormat::Html, false},
        {"Letter page as HTML", &letter, DocFormat::Html, true},
        {"comment as HTML", &commented, DocFormat::Html, true},
        {"centred as Markdown", &centred, DocFormat::Markdown, true},
        {"image as Markdown", &imaged, DocFormat::Markdown, true},
        {"lists, bold, links as Markdown", &listed, DocFormat::Markdown, false},
        {"centred as HTML", &centred, DocFormat::Html, false},
        {"ODT markup as DOCX", &odt_kept, DocFormat::Docx, true},
        {"ODT markup as ODT", &odt_kept, DocFormat::Odt, false},
        {"built in memory as DOCX", &bold, DocFormat::Docx, false},
        {"comment without a DOCX source as DOCX", &commented, DocFormat::Docx, true},
        {"comment in its DOCX source as DOCX", &docx_commented, DocFormat::Docx, false},
        {"comment as ODT", &commented, DocFormat::Odt, false},
    };
    // The label is printed because a bare true or false wouldn't say which pair of document and
    // format failed.
    for (const Case& c : cases) EXPECT_EQ(c.doc->is_lossy_as(c.format), c.lossy) << c.what;
}

// --- preserved parts

TEST(DocumentPreserved, CodesOfMemberNames) {
    struct Case {
        std::vector<std::string> names;
        std::vector<Preserved> codes;
    };
    // Codes come in the order of the names and repeat. One name can even count twice:
    // "ppt/comments/comment1.xml" is expected to give Comments two times. Ordinary parts give
    // none, and a name needs no directory to match.
    const Case cases[] = {
        {{"xl/charts/chart1.xml", "xl/comments1.xml", "xl/vbaProject.bin"},
         {Preserved::Charts, Preserved::Comments, Preserved::Macros}},
        {{"word/document.xml", "word/styles.xml"}, {}},
        {{"ppt/comments/comment1.xml"}, {Preserved::Comments, Preserved::Comments}},
        {{"comments.xml"}, {Preserved::Comments}},
        {{"word/embeddings/oleObject1.bin", "word/activeX/activeX1.xml", "xl/pivotCache/a.xml"},
         {Preserved::Objects, Preserved::Objects, Preserved::PivotTables}},
        {{"xl/chartsheets/sheet1.xml", "word/diagrams/data1.xml"}, {Preserved::Charts, Preserved::Diagrams}},
    };
    for (const Case& c : cases) EXPECT_EQ(preserved::preserved_in(c.names), c.codes) << c.names[0];
}

TEST(DocumentPreserved, FilesSortedAndDistinct) {
    test::ScratchDir dir;
    // Four members make three codes, as the two charts fall together. The expected order is
    // neither the archive's nor the alphabet's, so it has to come from sorting the codes.
    auto zipped = zip::build({{"xl/vbaProject.bin", "x"}, {"xl/comments1.xml", "<a/>"},
                              {"xl/charts/chart1.xml", "<a/>"}, {"xl/charts/chart2.xml", "<a/>"}});
    ASSERT_TRUE(zipped);
    test::write_bytes(dir / "book.xlsm", *zipped);
    EXPECT_EQ(*preserved::preserved_file(dir / "book.xlsm"),
              (std::vector<Preserved>{Preserved::Charts, Preserved::Macros, Preserved::Comments}));

    test::write_bytes(dir / "broken.xlsx", "not a zip");
    auto broken = preserved::preserved_file(dir / "broken.xlsx");
    ASSERT_FALSE(broken);
    // Just the prefix is checked; the zip layer's own wording follows it.
    EXPECT_NE(broken.error().display().find("broken package: "), std::string::npos);
    auto missing = preserved::preserved_file(dir / "none.xlsx");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::Io);
}

// The kept parts of a file are named from its directory alone: a sparse file of 2 GiB that is
// no zip is refused without being read, in little memory.
TEST(DocumentPreserved, AFileThatIsNoZipIsNotRead) {
    test::ScratchDir dir;
    const std::filesystem::path file = dir / "sparse.pptx";
    test::write_bytes(file, "");
    // Growing an empty file sets its length without writing data, so on a file system with sparse
    // files it takes almost no disk. The ull matters: 2 << 30 doesn't fit in a 32-bit int.
    std::filesystem::resize_file(file, 2ull << 30);
    // The call is run in a child so that its peak memory isn't mixed with what earlier tests used.
    const test::ChildOutcome got = test::in_child(dir / "outcome.txt", [&] {
        auto codes = preserved::preserved_file(file);
        // Success returns a word without the expected prefix, so a file wrongly accepted fails the
        // check below and shows "read".
        return codes ? std::string("read") : codes.error().display();
    });
    EXPECT_TRUE(got.ended);
    EXPECT_NE(got.text.find("broken package: "), std::string::npos) << got.text;
    // The base bound is 64 MiB against a file of 2 GiB, so reading even a small part of it into
    // memory would show. The shift by 20 prints the peak in megabytes.
    EXPECT_LE(got.peak, test::memory_bound(64L << 20)) << (got.peak >> 20) << " MB";
}

}  // namespace
}  // namespace ovisto::document
