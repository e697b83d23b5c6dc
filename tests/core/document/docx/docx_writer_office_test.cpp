// The writer against the real tools: xmllint, zipinfo, python-docx and LibreOffice open what
// it writes; documents that LibreOffice and python-docx made survive a save untouched except
// for the main part; edited source tables keep each row's and cell's own properties.
#include <gtest/gtest.h>

#include <algorithm>

#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "core/base/zip.hpp"
#include "core/document/formats.hpp"
#include "core/document/io.hpp"
#include "core/document/model_dump.hpp"
#include "core/document/package/preserved.hpp"
#include "tests/core/document/docx/docx_package.hpp"
#include "tests/core/document/office_fixtures.hpp"

namespace ovisto::document::docx {
namespace {

namespace fs = std::filesystem;

const fs::path kHere = fs::path(OVISTO_SOURCE_DIR) / "tests/core/document/docx";

using test::kPngBytes;
// The length is passed because a PNG holds zero bytes, at which a constructor taking a C string
// would stop. One is taken off since sizeof also counts the terminating zero of the array.
const std::string kPng(kPngBytes, sizeof kPngBytes - 1);

// One LibreOffice profile per test process: CTest runs these tests side by side, and two
// instances over one profile hand their work to each other or fail.
fs::path profile_dir() {
    // The process id tells the profiles of processes running side by side apart. Tests within one
    // process share the folder, which works because they run one after another.
    return fs::path(OVISTO_BINARY_DIR) / "test-fixtures" / ("docx-writer-profile-" + std::to_string(::getpid()));
}

// The source fixtures: LibreOffice's DOCX of the reader's flat ODT and python-docx's DOCX.
fs::path fixtures() {
    // The lambda runs once, at the first call; later calls in the same process get the same folder
    // without converting again.
    static const fs::path dir = [] {
        const std::string fodt = test::read_bytes(kHere / "reader_source.fodt");
        const std::string script = test::read_bytes(kHere / "reader_styled.py");
        return test::shared_fixtures("docx-writer", fodt + script, [&](const fs::path& out) {
            test::write_bytes(out / "source.fodt", fodt);
            // The conversion uses a profile inside the output folder instead of profile_dir(), so
            // the fixtures do not depend on the process that makes them. An empty path means that
            // no DOCX came out, and the maker then reports failure before it starts python.
            if (test::soffice_convert(out / "source.fodt", "docx:MS Word 2007 XML", ".docx", out, out / "profile")
                    .empty())
                return false;
            test::write_bytes(out / "styled.py", script);
            return test::run_tool({"/usr/bin/python3", (out / "styled.py").string(), (out / "styled.docx").string()},
                                  120) == 0;
        });
    }();
    return dir;
}

// A failed read is recorded without ending the test, and an empty Document comes back. The caller
// goes on and then fails at its own checks, so the error text printed here is the one to look at
// first.
Document read_file_ok(const fs::path& path) {
    auto doc = read_path(path, DocFormat::Docx);
    EXPECT_TRUE(doc) << (doc ? "" : doc.error().display());
    return doc ? std::move(*doc) : Document{};
}

// The text of the PDF that LibreOffice makes of a DOCX. pdftotext writes to standard output
// because of the "-", and -layout keeps words at about their places on the page.
std::string pdf_text(const fs::path& docx, const fs::path& out) {
    const fs::path pdf = test::soffice_convert(docx, "pdf", ".pdf", out, profile_dir());
    EXPECT_FALSE(pdf.empty()) << "LibreOffice made no PDF of " << docx;
    // EXPECT_FALSE does not leave the function, so the empty path has to be caught before
    // pdftotext is started.
    if (pdf.empty()) return "";
    return test::capture_tool({"pdftotext", "-layout", pdf.string(), "-"}, 60);
}

// The model without what it keeps of the source markup.
Document without_markup(Document d) {
    // The document was taken by value, so the cleaning works on a copy and the caller's document
    // keeps its markup for a later save.
    auto clean = [](std::vector<Paragraph>& ps) {
        for (Paragraph& p : ps) {
            p.native.reset();
            for (Run& r : p.runs) r.wrapper.reset();
        }
    };
    for (Block& b : d.blocks) {
        if (auto* p = std::get_if<Paragraph>(&b)) {
            // The cleaner takes a list of paragraphs, as cells, notes, headers and footers hold
            // them. A paragraph that is a block of its own goes through a list of one and is
            // copied back.
            std::vector<Paragraph> one{*p};
            clean(one);
            *p = one[0];
        } else if (auto* t = std::get_if<Table>(&b)) {
            t->native.reset();
            for (Row& r : t->rows)
                for (Cell& c : r.cells) clean(c.paragraphs);
        }
    }
    for (Image& i : d.images) i.native.reset();
    // A note keeps markup in two places, its own and that of its paragraphs, and both have to go
    // before two dumps can be equal.
    for (Note& n : d.notes) {
        n.native.reset();
        clean(n.paragraphs);
    }
    clean(d.section.header_footer.header);
    clean(d.section.header_footer.footer);
    // The first-page pair is optional; a document without one has nothing to clean here.
    if (d.section.first_page) {
        clean(d.section.first_page->header);
        clean(d.section.first_page->footer);
    }
    // A document read from a file also carries its package and its format, which one built in
    // memory was never given. Both sides of a comparison pass through here and so end up alike.
    d.source.reset();
    d.format = DocFormat::None;
    return d;
}

// One document with a heading, nested list items, a spanning table, an image, a note, a link, an
// insertion, a page break and two header and footer pairs. The test below looks for the words used
// here, so a changed text has to change there too.
Document everything() {
    Document d;
    Paragraph h = Paragraph::plain("Report heading");
    h.style.role = Role::heading(1);
    d.blocks.emplace_back(h);
    // The levels go 0, 1, 0, so the numbering has to step into the inner list and come back out of
    // it.
    for (auto [text, level] : {std::pair{"Outer item", 0}, std::pair{"Inner item", 1}, std::pair{"Outer again", 0}}) {
        Paragraph li = Paragraph::plain(text);
        li.style.list = ListItem{ListKind::Numbered, static_cast<std::uint8_t>(level)};
        d.blocks.emplace_back(li);
    }
    // Two rows of three columns. The first row is cut to two cells and its first cell spans two
    // columns, so 2 + 1 still fills the three columns that the second row uses.
    Table t = Table::grid(2, 3);
    t.rows[0].cells.resize(2);
    t.rows[0].cells[0].span = 2;
    t.rows[0].cells[0].paragraphs = {Paragraph::plain("Spanning cell")};
    t.rows[0].cells[1].paragraphs = {Paragraph::plain("Corner")};
    t.rows[1].cells[0].paragraphs = {Paragraph::plain("Alpha")};
    t.rows[1].cells[1].paragraphs = {Paragraph::plain("Beta")};
    t.rows[1].cells[2].paragraphs = {Paragraph::plain("Gamma")};
    d.blocks.emplace_back(t);
    Paragraph p;
    p.runs.push_back(Run::from_text("See the picture "));
    // Image and note runs refer to their entries by position. The entries are added further down,
    // which is early enough as long as both lists are filled before the document is saved.
    p.runs.push_back(Run::image_run(0));
    p.runs.push_back(Run::from_text(" and the note"));
    p.runs.push_back(Run::note_run(0));
    RunStyle link;
    link.link = Symbol::intern("https://example.org/");
    p.runs.push_back(Run::from_text(" Linked words", link));
    Run ins = Run::from_text(" Inserted words");
    ins.revision = Revision{RevisionKind::Insert, Symbol::intern("Editor")};
    p.runs.push_back(ins);
    d.blocks.emplace_back(p);
    d.blocks.emplace_back(PageBreak{});
    d.blocks.emplace_back(Paragraph::plain("Second page"));
    d.images.push_back(Image{SharedBytes(kPng), "png", std::nullopt, 72, 72});
    d.notes.push_back(Note{{Paragraph::plain("Footnote words")}, std::nullopt});
    Paragraph footer = Paragraph::plain("Page ");
    // The field follows the text "Page ", so the footer of the second page has to come out as
    // "Page 2". The first page shows the opening footer instead.
    footer.runs.push_back(Run::field_run(Field::Page));
    d.section.header_footer = HeaderFooter{{Paragraph::plain("Running header")}, {footer}};
    d.section.first_page = HeaderFooter{{Paragraph::plain("Opening header")}, {Paragraph::plain("Opening footer")}};
    // A4 landscape as whole twips, so that reading back gives the same lengths.
    d.section.page.width = 841.9f;
    // There are twenty twips to a point: 595.3 points are 11906 twips and 841.9 points are 16838.
    // The width is the larger of the two, which makes the page landscape.
    d.section.page.height = 595.3f;
    return d;
}

// One saved file goes through independent readers: the zip and XML tools for its form, python-docx
// for its structure, LibreOffice for what a reader sees, and at the end this program's own reader
// for the model.
TEST(DocxWriterOffice, NewDocumentOpensEverywhere) {
    test::ScratchDir dir;
    const Document d = everything();
    const fs::path path = dir / "new.docx";
    ASSERT_TRUE(save(d, path, DocFormat::Docx));

    const auto entries = test::zipinfo_entries(path);
    std::vector<std::string> names;
    // Each entry line starts with the name, followed by " | " and the other details; the cut keeps
    // the name alone.
    for (const auto& e : entries) names.push_back(e.substr(0, e.find(" | ")));
    // The lists are compared in order, so the place of each part in the package is fixed as well.
    // The first header and footer pair belongs to the running header, the second to the first
    // page.
    EXPECT_EQ(names, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "word/document.xml",
                                               "word/media/ovisto_image1.png", "word/footnotes.xml",
                                               "word/header1.xml", "word/footer1.xml", "word/header2.xml",
                                               "word/footer2.xml", "word/styles.xml", "word/numbering.xml",
                                               "word/_rels/document.xml.rels"}));
    ASSERT_EQ(test::run_tool({"unzip", "-q", path.string(), "-d", (dir / "x").string()}, 60), 0);
    // The PNG is skipped because it is not XML; the content types list is checked too, since its
    // name ends in .xml.
    for (const std::string& name : names) {
        if (!name.ends_with(".xml") && !name.ends_with(".rels")) continue;
        EXPECT_EQ(test::run_tool({"xmllint", "--noout", (dir / "x" / name).string()}, 60), 0) << name;
    }
    // A failed assert makes python exit with a status other than 0. cell(1, 2) counts grid
    // columns, so "Gamma" is in the second row and third column although the row above has only
    // two cells.
    EXPECT_EQ(test::run_tool({"/usr/bin/python3", "-c",
                              "import sys, docx; d = docx.Document(sys.argv[1]); assert d.paragraphs; "
                              "assert d.tables[0].cell(1, 2).text == 'Gamma'",
                              path.string()},
                             120),
              0)
        << "python-docx opens it";

    const fs::path pdf = test::soffice_convert(path, "pdf", ".pdf", dir / "pdf", profile_dir());
    ASSERT_FALSE(pdf.empty());
    const std::string text = test::capture_tool({"pdftotext", pdf.string(), "-"}, 60);
    // "Page 2" shows two things at once: the page field was worked out by LibreOffice, and the
    // running footer stands on the page after the break.
    for (const char* want : {"Report heading", "Outer item", "Inner item", "Spanning cell", "Gamma", "See the picture",
                             "Footnote words", "Linked words", "Inserted words", "Opening header", "Opening footer",
                             "Running header", "Second page", "Page 2"}) {
        EXPECT_NE(text.find(want), std::string::npos) << want << " in\n" << text;
    }
    const std::string info = test::capture_tool({"pdfinfo", pdf.string()}, 60);
    // The pattern leaves room for how the size is rounded on its way into the PDF: 841.89 and
    // 841.92 both match the width, 595.28 and 595.3 both match the height.
    EXPECT_TRUE(std::regex_search(info, std::regex(R"(Page size:\s+841\.[89]\d* x 595\.[23]\d*)"))) << info;
    const std::string images = test::capture_tool({"pdfimages", "-list", pdf.string()}, 60);
    EXPECT_GE(std::count(images.begin(), images.end(), '\n'), 3) << images;  // two header lines, one image

    // Markup is taken off both sides because only the document that was read has any; what remains
    // has to be the same model.
    EXPECT_EQ(dump(without_markup(read_file_ok(path))), dump(without_markup(d)));
}

// The zipinfo line of every entry but the main part.
std::vector<std::string> untouched(const fs::path& zip) {
    // The prefix ends in a space, so only the entry with exactly that name is left out. The rest
    // of each line is kept for comparing, not only the name.
    std::vector<std::string> out;
    for (const auto& e : test::zipinfo_entries(zip))
        if (!e.starts_with("word/document.xml ")) out.push_back(e);
    return out;
}

// Chapters whose style starts a new page, as LibreOffice writes them: read as page breaks, and
// saved back with as many pages as LibreOffice gives its own file, whether the document was
// edited or not.
TEST(DocxWriterOffice, ChaptersThatStartPagesKeepTheirPages) {
    // Four chapters need three breaks: the first chapter already starts the document, so its style
    // adds no page there.
    test::ScratchDir dir;
    std::string chapters;
    for (int i = 1; i <= 4; ++i)
        chapters += "<text:h text:style-name=\"Chapter\" text:outline-level=\"1\">Chapter " + std::to_string(i) +
                    "</text:h><text:p>Words of chapter " + std::to_string(i) + ".</text:p>";
    test::write_bytes(dir / "chapters.fodt",
                      R"(<?xml version="1.0" encoding="UTF-8"?>)"
                      R"(<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0")"
                      R"( xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0")"
                      R"( xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0")"
                      R"( xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0")"
                      R"( office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">)"
                      R"(<office:styles><style:style style:name="Chapter" style:family="paragraph">)"
                      R"(<style:paragraph-properties fo:break-before="page"/></style:style></office:styles>)"
                      R"(<office:body><office:text>)" +
                          chapters + R"(</office:text></office:body></office:document>)");
    const fs::path source = test::soffice_convert(dir / "chapters.fodt", "docx:MS Word 2007 XML", ".docx", dir.path(), profile_dir());
    ASSERT_FALSE(source.empty());
    // Each call gets a folder of its own, so the PDFs do not overwrite each other. When pdfinfo
    // prints no page count the result is -1, which fails the comparison with 4.
    const auto pages = [&](const fs::path& docx, const char* folder) {
        const fs::path pdf = test::soffice_convert(docx, "pdf", ".pdf", dir / folder, profile_dir());
        EXPECT_FALSE(pdf.empty()) << "LibreOffice made no PDF of " << docx;
        const std::string info = test::capture_tool({"pdfinfo", pdf.string()}, 60);
        std::smatch m;
        return std::regex_search(info, m, std::regex(R"(Pages:\s+(\d+))")) ? std::stoi(m[1]) : -1;
    };
    // This is the yardstick for the rest: if LibreOffice did not give its own file four pages, the
    // counts further down would prove nothing.
    ASSERT_EQ(pages(source, "pdf-source"), 4);

    Document d = read_file_ok(source);
    EXPECT_EQ(std::count_if(d.blocks.begin(), d.blocks.end(), [](const Block& b) { return std::holds_alternative<PageBreak>(b); }), 3)
        << dump(d);
    ASSERT_TRUE(save(d, dir / "saved.docx", DocFormat::Docx));
    EXPECT_EQ(pages(dir / "saved.docx", "pdf-saved"), 4);
    // Every paragraph keeps one property list (Word refuses a file with two).
    const std::string saved_xml = test::capture_tool({"unzip", "-p", (dir / "saved.docx").string(), "word/document.xml"}, 60);
    ASSERT_FALSE(saved_xml.empty());
    EXPECT_EQ(saved_xml.find("</w:pPr><w:pPr>"), std::string::npos) << saved_xml;

    // A word typed into the first chapter: the whole body is written anew.
    for (Block& b : d.blocks)
        if (auto* p = std::get_if<Paragraph>(&b); p && !p->runs.empty() && p->runs[0].is_text_run()) {
            // Only the first paragraph that starts with a text run is changed. One changed word is
            // enough to make the document differ from its source.
            p->runs[0].text += " edited";
            break;
        }
    ASSERT_TRUE(save(d, dir / "edited.docx", DocFormat::Docx));
    EXPECT_EQ(pages(dir / "edited.docx", "pdf-edited"), 4);
    // Read once more, the edited file has to show the same three breaks. A break written both as a
    // property and as a paragraph of its own would raise the count, a lost one would lower it.
    const Document again = read_file_ok(dir / "edited.docx");
    EXPECT_EQ(std::count_if(again.blocks.begin(), again.blocks.end(),
                            [](const Block& b) { return std::holds_alternative<PageBreak>(b); }),
              3);
}

TEST(DocxWriterOffice, FixturesRoundTripUntouched) {
    for (const char* name : {"source.docx", "styled.docx"}) {
        SCOPED_TRACE(name);
        test::ScratchDir dir;
        const fs::path source = fixtures() / name;
        ASSERT_TRUE(fs::exists(source)) << "fixture not made (LibreOffice, python3-docx)";
        const Document d = read_file_ok(source);
        const fs::path once = dir / "once.docx";
        ASSERT_TRUE(save(d, once, DocFormat::Docx));
        EXPECT_EQ(untouched(once), untouched(source));
        const fs::path twice = dir / "twice.docx";
        // The first save may word the main part differently from the source, so only its other
        // entries are compared with it. The second save starts from this program's own output and
        // has to repeat it byte for byte.
        ASSERT_TRUE(save(read_file_ok(once), twice, DocFormat::Docx));
        EXPECT_EQ(test::read_bytes(twice), test::read_bytes(once));
    }
}

TEST(DocxWriterOffice, EditsOfTheLibreOfficeFixtureShowInItsPdf) {
    const fs::path source = fixtures() / "source.docx";
    ASSERT_TRUE(fs::exists(source));
    const Document original = read_file_ok(source);
    std::vector<std::string> source_names;
    for (const auto& e : test::zipinfo_entries(source)) source_names.push_back(e.substr(0, e.find(" | ")));
    // Lambdas without captures turn into plain function pointers, so an edit can use only the
    // document handed to it. A null `shows` marks an edit that leaves no text to look for and is
    // checked by counting images.
    struct Case {
        const char* what;
        void (*edit)(Document&);
        const char* shows;
    };
    const Case cases[] = {
        {"a word",
         [](Document& d) {
             for (Block& b : d.blocks)
                 if (auto* p = std::get_if<Paragraph>(&b); p && !p->runs.empty() && p->runs[0].is_text_run()) {
                     p->runs[0].text = "Replacedword";
                     return;
                 }
         },
         "Replacedword"},
        {"a new note",
         [](Document& d) {
             // The note is added before its run, so that size() - 1 is its position. The first
             // block has to be a paragraph, otherwise std::get throws.
             d.notes.push_back(Note{{Paragraph::plain("Added footnote")}, std::nullopt});
             std::get<Paragraph>(d.blocks[0]).runs.push_back(Run::note_run(d.notes.size() - 1));
         },
         "Added footnote"},
        {"a first-page header",
         [](Document& d) {
             d.section.first_page = HeaderFooter{{Paragraph::plain("New opening header")}, {}};
         },
         "New opening header"},
        {"a new image",
         [](Document& d) {
             d.images.push_back(Image{SharedBytes(kPng), "png", std::nullopt, 40, 40});
             std::get<Paragraph>(d.blocks[0]).runs.push_back(Run::image_run(d.images.size() - 1));
         },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::ScratchDir dir;
        // Each case edits a fresh copy, so no edit sees what an earlier case did.
        Document d = original;
        c.edit(d);
        const fs::path path = dir / "edited.docx";
        ASSERT_TRUE(save(d, path, DocFormat::Docx));
        // Nothing of the source is lost (its comments, settings, theme, fonts among them).
        std::vector<std::string> names;
        for (const auto& e : test::zipinfo_entries(path)) names.push_back(e.substr(0, e.find(" | ")));
        // Only the loss of a source part is an error; an edit may add parts, such as a new header
        // or image.
        for (const std::string& n : source_names)
            EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
        const std::string text = pdf_text(path, dir / "pdf");
        if (c.shows) {
            EXPECT_NE(text.find(c.shows), std::string::npos) << text;
        }
        if (!c.shows) {
            // pdf_text has just made this PDF in the same folder, named after edited.docx, so it
            // is used again instead of converting twice.
            const fs::path pdf = dir / "pdf" / "edited.pdf";
            const std::string images = test::capture_tool({"pdfimages", "-list", pdf.string()}, 60);
            // Two header lines and at least two images have to be listed, one more than in the
            // test of the new document.
            EXPECT_GE(std::count(images.begin(), images.end(), '\n'), 4) << images;
        }
    }
}

// A source table with a header row, a row height, shading and a vertical merge.
std::string merged_table() {
    // Three rows of two columns. The merge starts in the second row with val="restart" and goes on
    // in the third, where a w:vMerge without a value means "continue".
    return test::make_docx(
        R"(<w:tbl><w:tblPr><w:tblW w:w="6000" w:type="dxa"/></w:tblPr><w:tblGrid><w:gridCol w:w="3000"/><w:gridCol w:w="3000"/></w:tblGrid>)"
        R"(<w:tr><w:trPr><w:tblHeader/></w:trPr><w:tc><w:tcPr><w:tcW w:w="3000" w:type="dxa"/></w:tcPr><w:p><w:r><w:t>H1</w:t></w:r></w:p></w:tc>)"
        R"(<w:tc><w:tcPr><w:tcW w:w="3000" w:type="dxa"/></w:tcPr><w:p><w:r><w:t>H2</w:t></w:r></w:p></w:tc></w:tr>)"
        R"(<w:tr><w:trPr><w:trHeight w:val="700"/></w:trPr><w:tc><w:tcPr><w:tcW w:w="3000" w:type="dxa"/><w:vMerge w:val="restart"/><w:shd w:val="clear" w:color="auto" w:fill="FF0000"/></w:tcPr><w:p><w:r><w:t>Merged</w:t></w:r></w:p></w:tc>)"
        R"(<w:tc><w:tcPr><w:tcW w:w="3000" w:type="dxa"/></w:tcPr><w:p><w:r><w:t>B</w:t></w:r></w:p></w:tc></w:tr>)"
        R"(<w:tr><w:tc><w:tcPr><w:tcW w:w="3000" w:type="dxa"/><w:vMerge/></w:tcPr><w:p/></w:tc>)"
        R"(<w:tc><w:tcPr><w:tcW w:w="3000" w:type="dxa"/></w:tcPr><w:p><w:r><w:t>Lastcell</w:t></w:r></w:p></w:tc></w:tr></w:tbl><w:p/>)");
}

TEST(DocxWriterOffice, EditedSourceTablesMergeOnlyWhereTheSourceDid) {
    struct Case {
        const char* what;
        void (*edit)(Table&);
        int rowspans;
    };
    // LibreOffice's HTML marks a vertical merge with a rowspan, so the number counts the merges it
    // saw. Deleting the header row moves the merge as a whole, while deleting its start or putting
    // a row between start and continuation leaves nothing to join. Merging two header cells
    // sideways does not touch it.
    const Case cases[] = {
        {"unedited", [](Table&) {}, 1},
        {"first row deleted", [](Table& t) { t.delete_row(0); }, 1},
        {"merge start deleted", [](Table& t) { t.delete_row(1); }, 0},
        {"column inserted", [](Table& t) { t.insert_column(0); }, 1},
        {"row inserted inside the merge", [](Table& t) { t.insert_row(2); }, 0},
        {"cells merged", [](Table& t) { t.merge_right(0, 0); }, 1},
    };
    // One LibreOffice run converts every case.
    test::ScratchDir dir;
    std::vector<std::string> argv = {"soffice",      "-env:UserInstallation=file://" + profile_dir().string(),
                                     "--headless",   "--norestore",
                                     "--convert-to", "html:HTML (StarWriter)",
                                     "--outdir",     (dir / "html").string()};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto doc = read(SharedBytes(merged_table()), DocFormat::Docx);
        ASSERT_TRUE(doc);
        cases[i].edit(std::get<Table>(doc->blocks[0]));
        const fs::path path = dir / ("case" + std::to_string(i) + ".docx");
        ASSERT_TRUE(save(*doc, path, DocFormat::Docx));
        // The index in the file name ties each HTML file back to its case after the shared run.
        argv.push_back(path.string());
    }
    // The exit status is not looked at here; a conversion that failed shows below as a missing
    // HTML file, under the name of its case.
    test::run_tool(argv, 240, (dir / "soffice.log").string());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        const fs::path html = dir / "html" / ("case" + std::to_string(i) + ".html");
        ASSERT_TRUE(fs::exists(html)) << "LibreOffice made no HTML";
        const std::string page = test::read_bytes(html);
        int rowspans = 0;
        for (std::size_t at = page.find("rowspan"); at != std::string::npos; at = page.find("rowspan", at + 1))
            ++rowspans;
        EXPECT_EQ(rowspans, cases[i].rowspans) << page;
        // The cell beside the merge's continuation has to be there in each case, so a row lost
        // while the merge was resolved would show.
        EXPECT_NE(page.find("Lastcell"), std::string::npos);
    }
}

TEST(DocxWriterOffice, SpreadsheetWithChartAndCommentIsPreserved) {
    test::ScratchDir dir;
    const std::string script =
        "import sys\n"
        "from openpyxl import Workbook\n"
        "from openpyxl.chart import BarChart, Reference\n"
        "from openpyxl.comments import Comment\n"
        "wb = Workbook(); ws = wb.active\n"
        "for i in range(1, 5): ws.append([i, i * i])\n"
        "ws['A1'].comment = Comment('A note', 'Ann')\n"
        "c = BarChart(); c.add_data(Reference(ws, min_col=2, min_row=1, max_row=4)); ws.add_chart(c, 'D2')\n"
        "wb.save(sys.argv[1])\n";
    test::write_bytes(dir / "make.py", script);
    ASSERT_EQ(test::run_tool({"/usr/bin/python3", (dir / "make.py").string(), (dir / "made.xlsx").string()}, 120), 0);
    // The workbook is made by openpyxl and then converted once more, so the package being examined
    // is one that LibreOffice laid out.
    const fs::path xlsx =
        test::soffice_convert(dir / "made.xlsx", "xlsx:Calc MS Excel 2007 XML", ".xlsx", dir / "office", profile_dir());
    ASSERT_FALSE(xlsx.empty());
    auto codes = preserved::preserved_file(xlsx);
    ASSERT_TRUE(codes);
    // The whole list is compared: both findings in this order and nothing else.
    EXPECT_EQ(*codes, (std::vector<preserved::Preserved>{preserved::Preserved::Charts, preserved::Preserved::Comments}));
}

}  // namespace
}  // namespace ovisto::document::docx
