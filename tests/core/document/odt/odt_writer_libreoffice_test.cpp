// The ODT writer against LibreOffice and the XML and zip tools: a new document with every kind
// of content opens, prints and converts with all of it, and files LibreOffice made survive an
// unedited save byte for byte and a table of edits with only what each edit must change.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <regex>
#include <set>

#include "core/document/formats.hpp"
#include "core/document/model_dump.hpp"
#include "core/document/odt/odt_writer.hpp"
#include "core/document/package/package.hpp"
#include "tests/core/document/odt/odt_fixture.hpp"
#include "tests/core/document/office_fixtures.hpp"

namespace ovisto::document::odt {
namespace {

namespace fs = std::filesystem;
using test::capture_tool;
using test::read_bytes;
using test::run_tool;
using test::write_bytes;

// A fixed time handed to the writer on each save, so that a test can compare two saves byte for
// byte without the clock making them differ.
constexpr std::uint64_t kDate = 1700000000;

// A failed write records a non-fatal test failure and comes back as an empty string, so the caller
// goes on. Tests that need the bytes check for an empty result before they use them.
std::string save(const Document& d) {
    auto bytes = write_with(d, WriteOptions{[] { return kDate; }});
    EXPECT_TRUE(bytes) << (bytes ? "" : bytes.error().display());
    return bytes ? *bytes : std::string();
}

document::Run styled(std::string text, RunStyle style) { return document::Run::from_text(std::move(text), style); }

// Text that carries a tracked change. The text of a deletion stays in the paragraph like any other
// text; only the revision kind tells the two apart.
document::Run revised(std::string text, RevisionKind kind, std::string author) {
    document::Run r = document::Run::from_text(std::move(text));
    r.revision = Revision{kind, Symbol::intern(author)};
    return r;
}

// The level counts from zero: the outer items pass 0 and the inner ones 1.
Paragraph list_item(std::string text, ListKind kind, std::uint8_t level) {
    Paragraph p = Paragraph::plain(std::move(text));
    p.style.list = ListItem{kind, level};
    return p;
}

Paragraph with_field(std::string before, Field field) {
    Paragraph p = Paragraph::plain(std::move(before));
    p.runs.push_back(document::Run::field_run(field));
    return p;
}

// Far longer than the 1,024 spaces that the Word comparison asks for at the end, while the plain
// text export is searched for all 3,000.
const std::string kSpaces(3000, ' ');

// Every kind of content the model holds, on an A5 landscape page.
Document models() {
    Document d;
    Paragraph h1 = Paragraph::plain("Heading One");
    h1.style.role = Role::heading(1);
    Paragraph h2 = Paragraph::plain("Heading Two");
    h2.style.role = Role::heading(2);
    d.blocks.push_back(h1);
    RunStyle bold;
    bold.bold = true;
    Paragraph intro;
    intro.runs.push_back(document::Run::from_text("Intro with "));
    intro.runs.push_back(styled("bold", bold));
    intro.runs.push_back(document::Run::from_text(" words and a note"));
    // Notes, pictures and comments are referred to by their index in the document's own lists.
    // Index 0 here is the footnote pushed onto d.notes near the end, so the lists must keep the
    // order these runs count on.
    intro.runs.push_back(document::Run::note_run(0));
    d.blocks.push_back(intro);
    d.blocks.push_back(h2);
    d.blocks.push_back(list_item("Outer bullet", ListKind::Bullet, 0));
    d.blocks.push_back(list_item("Inner number", ListKind::Numbered, 1));
    d.blocks.push_back(list_item("Inner number two", ListKind::Numbered, 1));
    d.blocks.push_back(list_item("Outer again", ListKind::Bullet, 0));
    Table t = Table::grid(3, 3);
    // The first row gives up one of its three cells because its first cell spans two columns: 2 +
    // 1 still fills the grid of three. A row with a span that kept three cells would be one column
    // too wide.
    t.rows[0].cells.pop_back();
    t.rows[0].cells[0] = Cell{{Paragraph::plain("Spanning head")}, 2, std::nullopt};
    t.rows[0].cells[1].paragraphs = {Paragraph::plain("Head C")};
    const char* names[] = {"A2", "B2", "C2", "A3", "B3", "C3"};
    // Fills the two body rows in reading order. For i = 4, 1 + 4 / 3 is row 2 and 4 % 3 is cell 1,
    // which gets "B3".
    for (int i = 0; i < 6; ++i) t.rows[1 + i / 3].cells[i % 3].paragraphs = {Paragraph::plain(names[i])};
    t.widths = {80, 80, 120};
    d.blocks.push_back(t);
    Paragraph picture = Paragraph::plain("Picture: ");
    picture.runs.push_back(document::Run::image_run(0));
    d.blocks.push_back(picture);
    d.images.push_back(Image::from_data(SharedBytes(test::odt::png_bytes(40, 30)), "png"));
    Paragraph commented = Paragraph::plain("Commented words");
    document::Run c;
    // The object replacement character stands in the text at the place the comment is attached to;
    // the index on the next line ties it to d.comments.
    c.text = "\uFFFC";
    c.comment = 0;
    commented.runs.push_back(c);
    d.blocks.push_back(commented);
    d.comments.push_back(Comment{"c1", "Reviewer", "2024-02-03T04:05:06", "A remark"});
    // With both changes still in place the line reads "Kept inserted and deleted text.", which is
    // what the Word round trip looks for. The two authors differ so that the export can be checked
    // for each of them.
    Paragraph changes = Paragraph::plain("Kept ");
    changes.runs.push_back(revised("inserted", RevisionKind::Insert, "Ivan"));
    changes.runs.push_back(document::Run::from_text(" and "));
    changes.runs.push_back(revised("deleted", RevisionKind::Delete, "Olga"));
    changes.runs.push_back(document::Run::from_text(" text."));
    d.blocks.push_back(changes);
    d.blocks.push_back(Paragraph::plain("Wide" + kSpaces + "gap\tand\ttabs"));
    d.blocks.push_back(PageBreak{});
    d.blocks.push_back(Paragraph::plain("Second page"));
    d.notes.push_back(Note{{Paragraph::plain("The footnote text")}, std::nullopt});
    // Points, at 72 to the inch: 210 mm / 25.4 * 72 is about 595.276, and 148 mm gives about
    // 419.528. The width is the larger one, which makes the page landscape.
    d.section.page.width = 595.27563f;
    d.section.page.height = 419.52756f;
    d.section.header_footer.header = {Paragraph::plain("Default header")};
    // The page fields stand only in the default footer. The first page has a footer of its own, so
    // "Page N of M" can be seen from page 2 on.
    Paragraph footer = with_field("Page ", Field::Page);
    footer.runs.push_back(document::Run::from_text(" of "));
    footer.runs.push_back(document::Run::field_run(Field::Pages));
    d.section.header_footer.footer = {footer};
    d.section.first_page = HeaderFooter{{Paragraph::plain("First page header")}, {Paragraph::plain("First footer")}};
    return d;
}

// The document as a writer without its source sees it: kept markup and skeletons dropped.
Document model_only(Document d) {
    // Strips a list of paragraphs down to what the model itself says. Change markers are runs of
    // their own that exist only as kept markup, so they are removed whole. For other runs the
    // native markup goes only when the run is a comment or a field; otherwise it stays and takes
    // part in the comparison.
    auto clear = [](std::vector<Paragraph>& ps) {
        for (Paragraph& p : ps) {
            p.native.reset();
            std::erase_if(p.runs, [](const document::Run& r) { return r.native && r.native->markup.starts_with("<text:change"); });
            for (document::Run& r : p.runs) {
                r.wrapper.reset();
                if (r.comment || r.field) r.native.reset();
            }
        }
    };
    for (Block& b : d.blocks) {
        if (auto* p = as_paragraph(b)) {
            // The helper takes a vector, so a single paragraph is moved into a vector of one,
            // cleaned, and moved back into its block.
            std::vector<Paragraph> one{std::move(*p)};
            clear(one);
            *p = std::move(one[0]);
        } else if (auto* t = as_table(b)) {
            t->native.reset();
            for (Row& row : t->rows) {
                for (Cell& c : row.cells) clear(c.paragraphs);
            }
        }
    }
    clear(d.section.header_footer.header);
    clear(d.section.header_footer.footer);
    if (d.section.first_page) {
        clear(d.section.first_page->header);
        clear(d.section.first_page->footer);
    }
    for (Note& n : d.notes) {
        n.native.reset();
        clear(n.paragraphs);
    }
    for (Image& i : d.images) {
        i.native.reset();
        // Names the format by the extension the package code picks for the image, so that a
        // picture built in memory and one read from a file compare by the same name.
        i.format = package::image_extension(i);
    }
    // The kept source and the format tell where a document came from, not what it holds. With them
    // in place, a document read from a file would not match one built in memory.
    d.source.reset();
    d.format = DocFormat::None;
    return d;
}

// Converts several files in one LibreOffice run.
void convert_all(const std::vector<fs::path>& files, const std::string& filter, const fs::path& out_dir,
                 const fs::path& profile) {
    // The directory must exist before the run because the log is written into it.
    fs::create_directories(out_dir);
    // LibreOffice locks its user profile, so a profile directory of its own keeps this run apart
    // from an office that is already open on the machine. Outputs are named after the stem of each
    // input: files in one call need different stems, or one result replaces another.
    std::vector<std::string> argv = {"soffice", "-env:UserInstallation=file://" + profile.string(), "--headless",
                                     "--norestore", "--convert-to", filter, "--outdir", out_dir.string()};
    for (const fs::path& f : files) argv.push_back(f.string());
    // The exit status is not passed on. Callers learn of a failed conversion from the output file
    // that is not there.
    run_tool(argv, 300, (out_dir / "soffice.log").string());
}

// The path LibreOffice gives a converted file: the directory "pdf" with the file "x/word.odt" and
// ".pdf" gives "pdf/word.pdf".
fs::path with_ext(const fs::path& dir, const fs::path& file, const std::string& ext) {
    fs::path out = dir / file.filename();
    out.replace_extension(ext);
    return out;
}

std::string pdf_text(const fs::path& pdf) { return capture_tool({"pdftotext", "-layout", pdf.string(), "-"}, 60); }
// Counts the lines that pdfimages prints and takes off the two lines of its table heading, so
// three lines mean one picture. With fewer than two lines the answer is 0, which also keeps the
// unsigned subtraction from wrapping round.
std::size_t pdf_images(const fs::path& pdf) {
    std::string list = capture_tool({"pdfimages", "-list", pdf.string()}, 60);
    std::size_t lines = 0;
    for (char c : list) lines += c == '\n' ? 1 : 0;
    return lines >= 2 ? lines - 2 : 0;
}

// LibreOffice keeps page sizes in its own units: within a tenth of a point.
bool page_is(const std::string& info, double width, double height) {
    // Reads the page size from the output of pdfinfo. If the label is missing or two numbers do
    // not follow it, the answer is false, so a test fails instead of comparing zeros.
    std::size_t at = info.find("Page size:");
    if (at == std::string::npos) return false;
    double w = 0, h = 0;
    if (std::sscanf(info.c_str() + at, "Page size: %lf x %lf", &w, &h) != 2) return false;
    return std::abs(w - width) < 0.1 && std::abs(h - height) < 0.1;
}

// Gives an empty string both for bytes that do not open as a package and for an entry that cannot
// be read, so a search for wanted text in the result then fails.
std::string part_of(const std::string& zip, std::string_view name) {
    auto pkg = package::Package::open(zip);
    if (!pkg) return {};
    auto b = pkg->read(name);
    return b && *b ? **b : std::string();
}

// "content.xml" of a package, the whole of a flat file.
std::string content_of(const std::string& odt) { return odt.starts_with("<") ? odt : part_of(odt, "content.xml"); }

struct Made {
    // The directory that holds all the conversions. The tests only read from it and put their own
    // files into a scratch directory.
    fs::path dir;
    bool ok = false;
};

// Our new document, LibreOffice's conversions of it, and LibreOffice's own ODT and flat ODT of it.
const Made& made() {
    // A function-level static is set up on first use, so the slow LibreOffice runs are started at
    // most once per test process, whichever test comes first.
    static const Made m = [] {
        Made out;
        const std::string ours = save(models());
        out.dir = test::shared_fixtures("odt-writer", ours, [&](const fs::path& dir) {
            const fs::path profile = dir / "profile";
            write_bytes(dir / "ours.odt", ours);
            // Each target has its own directory since all results share the stem "ours". Without
            // "lo", LibreOffice's ODT would land on the very file it was made from.
            convert_all({dir / "ours.odt"}, "pdf", dir / "pdf", profile);
            convert_all({dir / "ours.odt"}, "txt:Text (encoded):UTF8", dir / "txt", profile);
            convert_all({dir / "ours.odt"}, "docx:MS Word 2007 XML", dir / "docx", profile);
            fs::create_directories(dir / "lo");
            convert_all({dir / "ours.odt"}, "odt:writer8", dir / "lo", profile);
            convert_all({dir / "ours.odt"}, "fodt:OpenDocument Text Flat XML", dir / "lo", profile);
            // All five outputs must exist for the set to count as built, as convert_all does not
            // report a failure itself.
            return fs::exists(dir / "pdf/ours.pdf") && fs::exists(dir / "txt/ours.txt") && fs::exists(dir / "docx/ours.docx") &&
                   fs::exists(dir / "lo/ours.odt") && fs::exists(dir / "lo/ours.fodt");
        });
        // Success is read from the marker file in the directory, not from what the lambda above
        // returned. Each test asserts it first, so a failed conversion is reported as such and not
        // as a wrong document.
        out.ok = fs::exists(out.dir / ".done");
        return out;
    }();
    return m;
}

// --- a new document

TEST(OdtWriterLibreOffice, NewPackageIsValidXmlInAnOrderedZip) {
    const Made& m = made();
    ASSERT_TRUE(m.ok) << m.dir;
    const fs::path odt = m.dir / "ours.odt";
    const auto entries = test::zipinfo_entries(odt);
    ASSERT_EQ(entries.size(), 5u);
    // The OpenDocument format wants "mimetype" as the first entry and uncompressed, so that the
    // file type can be told from the leading bytes. Its content,
    // "application/vnd.oasis.opendocument.text", is 39 characters long, hence equal stored and
    // full sizes.
    EXPECT_TRUE(entries[0].starts_with("mimetype | none (stored) | ")) << entries[0];
    EXPECT_NE(entries[0].find(" | 39 bytes | 39 bytes"), std::string::npos) << entries[0];
    const char* order[] = {"mimetype", "content.xml", "styles.xml", "Pictures/ovisto_image1.png", "META-INF/manifest.xml"};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_TRUE(entries[i].starts_with(std::string(order[i]) + " |")) << entries[i];
    test::ScratchDir scratch;
    const std::string bytes = read_bytes(odt);
    for (const char* part : {"content.xml", "styles.xml", "META-INF/manifest.xml"}) {
        // Only the last part of the name is used, because the scratch directory has no "META-INF"
        // to write into.
        const fs::path f = scratch / fs::path(part).filename();
        write_bytes(f, part_of(bytes, part));
        EXPECT_EQ(run_tool({"xmllint", "--noout", f.string()}, 60), 0) << part;
    }
    // The same document gives the same bytes.
    EXPECT_EQ(save(models()), bytes);
}

TEST(OdtWriterLibreOffice, LibreOfficePrintsEveryTextThePageAndThePicture) {
    const Made& m = made();
    ASSERT_TRUE(m.ok) << m.dir;
    const fs::path pdf = m.dir / "pdf/ours.pdf";
    const std::string text = pdf_text(pdf);
    // "Intro with bold words" runs across three separate runs, so it is found only if no space is
    // lost or added where they meet. "Page 3 of 3" needs both fields to be worked out by
    // LibreOffice.
    for (const char* want : {"Heading One", "Heading Two", "Intro with bold words", "Outer bullet", "Inner number two",
                             "Spanning head", "C3", "Commented words", "Second page", "The footnote text",
                             "Default header", "First page header", "First footer", "Page 3 of 3"}) {
        EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
    }
    const std::string info = capture_tool({"pdfinfo", pdf.string()}, 60);
    EXPECT_TRUE(page_is(info, 595.28, 419.53)) << info;
    EXPECT_NE(info.find("Pages:           3"), std::string::npos) << info;
    EXPECT_EQ(pdf_images(pdf), 1u);
}

TEST(OdtWriterLibreOffice, TextExportKeepsSpacesTabsAndListNesting) {
    const Made& m = made();
    ASSERT_TRUE(m.ok) << m.dir;
    const std::string txt = read_bytes(m.dir / "txt/ours.txt");
    // XML readers of this format fold plain runs of spaces into one, so the full 3,000 come
    // through only if the writer marks them as repeated spaces.
    EXPECT_NE(txt.find("Wide" + kSpaces + "gap\tand\ttabs"), std::string::npos);
    // Inner items are indented deeper than outer ones.
    auto indent = [&](std::string_view item) {
        // Counts the characters before the item on its line, label included. In "a\n    - Inner
        // number" the item is at 8 and its line starts at 2, which gives 6. On the first line
        // there is no newline before it, so the line starts at 0.
        std::size_t at = txt.find(item);
        if (at == std::string::npos) return std::string::npos;
        std::size_t line = txt.rfind('\n', at);
        line = line == std::string::npos ? 0 : line + 1;
        return at - line;
    };
    EXPECT_GT(indent("Inner number"), indent("Outer bullet")) << txt.substr(0, 2000);
    EXPECT_EQ(indent("Outer again"), indent("Outer bullet"));
}

TEST(OdtWriterLibreOffice, WordExportHoldsBothAuthorsChangesAndTheComment) {
    const Made& m = made();
    ASSERT_TRUE(m.ok) << m.dir;
    const std::string docx = read_bytes(m.dir / "docx/ours.docx");
    // A Word file is a zip package too, so the same helper reads its parts.
    const std::string body = part_of(docx, "word/document.xml");
    EXPECT_NE(body.find(R"(<w:ins w:id=)"), std::string::npos);
    EXPECT_NE(body.find(R"(w:author="Ivan")"), std::string::npos);
    EXPECT_NE(body.find(R"(<w:del w:id=)"), std::string::npos);
    EXPECT_NE(body.find(R"(w:author="Olga")"), std::string::npos);
    const std::string comments = part_of(docx, "word/comments.xml");
    EXPECT_NE(comments.find("A remark"), std::string::npos);
    EXPECT_NE(comments.find(R"(w:author="Reviewer")"), std::string::npos);
}

TEST(OdtWriterLibreOffice, OurReaderReadsTheNewPackageBackToTheSameDocument) {
    const Document d = models();
    auto back = read(SharedBytes(save(d)));
    ASSERT_TRUE(back) << back.error().display();
    // The built document goes through model_only as well as the one read back, because that step
    // also rewrites image formats; cleaning one side alone could leave a difference that is not in
    // the content.
    Document expected = d;
    // The model keeps no page break after its last paragraph but as a break before the next one.
    EXPECT_EQ(dump(model_only(*back)), dump(model_only(expected)));
}

// --- across formats

TEST(OdtWriterLibreOffice, ALibreOfficeWordFileWrittenAsOdtKeepsItsText) {
    const Made& m = made();
    ASSERT_TRUE(m.ok) << m.dir;
    const fs::path docx = m.dir / "docx/ours.docx";
    auto doc = docx::read(SharedBytes(read_bytes(docx)));
    ASSERT_TRUE(doc) << doc.error().display();
    test::ScratchDir scratch;
    write_bytes(scratch / "from-word.odt", save(*doc));
    // Both files are turned into text by the same LibreOffice run with the same filter, so a
    // difference must come from the path through our reader and writer.
    convert_all({docx, scratch / "from-word.odt"}, "txt:Text (encoded):UTF8", scratch / "txt", scratch / "profile");
    // Line indents and list labels aside: the Word file numbers its headings as an outline list,
    // which the document model does not hold.
    static const std::regex label(R"(^[ \t]*((•|◦|▪|–|-|\d+\.)[ \t]+)?)", std::regex::multiline);
    auto text = [&](const fs::path& f) {
        std::string s = read_bytes(f);
        // The export may begin with a three-byte UTF-8 mark. It has to go first, or the indent and
        // label of the first line would not be at the start of the line and would stay.
        if (s.starts_with("\xEF\xBB\xBF")) s.erase(0, 3);
        // Turns a line such as "  1. Inner number" into "Inner number". A line without a label
        // loses only its leading spaces and tabs.
        return std::regex_replace(s, label, "");
    };
    const std::string want = text(scratch / "txt/ours.txt");
    const std::string got = text(scratch / "txt/from-word.txt");
    // Two empty files would compare equal, so the reference must hold text before the comparison
    // means anything.
    ASSERT_FALSE(want.empty());
    EXPECT_NE(got.find("Kept inserted and deleted text."), std::string::npos);
    EXPECT_EQ(got, want);
}

TEST(OdtWriterLibreOffice, ALibreOfficeOdtWrittenAsWordKeepsItsText) {
    const Made& m = made();
    ASSERT_TRUE(m.ok) << m.dir;
    const fs::path odt = m.dir / "lo/ours.odt";
    auto doc = odt::read(SharedBytes(read_bytes(odt)));
    ASSERT_TRUE(doc) << doc.error().display();
    auto word = docx::write(*doc);
    ASSERT_TRUE(word) << word.error().display();
    test::ScratchDir scratch;
    write_bytes(scratch / "from-odt.docx", *word);
    write_bytes(scratch / "lo.odt", read_bytes(odt));
    convert_all({scratch / "lo.odt", scratch / "from-odt.docx"}, "txt:Text (encoded):UTF8", scratch / "txt",
                scratch / "profile");
    // List labels aside (LibreOffice prints the Word file's lettered labels, not the ODT's), and
    // blank lines: the page break before the second page is an empty paragraph in Word. Runs of
    // spaces are compared on their own: our reader takes at most 1,024 of one run from any file.
    static const std::regex label(R"(^[ \t]*((•|◦|▪|–|-|\d+\.|[a-z]\.)[ \t]+)?)", std::regex::multiline);
    static const std::regex spaces(" {2,}");
    static const std::regex blank("\n{2,}");
    std::size_t longest_run = 0;
    auto text = [&](const fs::path& f, std::size_t* run) {
        std::string s = read_bytes(f);
        if (s.starts_with("\xEF\xBB\xBF")) s.erase(0, 3);
        // The longest run of spaces is measured here, before the replacements below fold it. For
        // "a  b" the counter goes 0, 1, 2, 0 and the result is 2.
        if (run) {
            std::size_t n = 0;
            for (char c : s) {
                n = c == ' ' ? n + 1 : 0;
                *run = std::max(*run, n);
            }
        }
        // The order matters: this step empties lines that hold only spaces, and the last one then
        // folds them away. "A\n  \nB" becomes "A\n\nB" and then "A\nB".
        s = std::regex_replace(s, label, "");
        s = std::regex_replace(s, spaces, " ");
        return std::regex_replace(s, blank, "\n");
    };
    const std::string want = text(scratch / "txt/lo.txt", nullptr);
    const std::string got = text(scratch / "txt/from-odt.txt", &longest_run);
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(got, want);
    // The comparison above treats one space and a thousand as the same, so this floor is what
    // shows that the wide gap reached the Word file.
    EXPECT_GE(longest_run, 1024u);
}

// --- LibreOffice's files, patched

struct Source {
    // The file name inside the "lo" directory.
    std::string name;
    // True for a single XML file instead of a zip package; the checks on zip entries are then left
    // out.
    bool flat;
};

// Each test of this suite runs once per source file: LibreOffice's package and its flat file.
class Patched : public ::testing::TestWithParam<Source> {};

TEST_P(Patched, AnUnchangedDocumentKeepsEveryOtherEntryAndSavesTheSameTwice) {
    const Made& m = made();
    ASSERT_TRUE(m.ok) << m.dir;
    const fs::path src = m.dir / "lo" / GetParam().name;
    const std::string bytes = read_bytes(src);
    auto doc = read(SharedBytes(bytes));
    ASSERT_TRUE(doc) << doc.error().display();
    const std::string once = save(*doc);
    ASSERT_FALSE(once.empty());
    // Saving must not change the document or depend on an earlier save.
    EXPECT_EQ(save(*doc), once);
    auto again = read(SharedBytes(once));
    ASSERT_TRUE(again);
    EXPECT_EQ(dump(model_only(*again)), dump(model_only(*doc)));
    // What the writer puts out is also a fixed point: read back and saved again, it gives the same
    // bytes.
    EXPECT_EQ(save(*again), once);
    if (GetParam().flat) {
        EXPECT_TRUE(once.starts_with("<?xml"));
        return;
    }
    test::ScratchDir scratch;
    write_bytes(scratch / "out.odt", once);
    auto before = test::zipinfo_entries(src), after = test::zipinfo_entries(scratch / "out.odt");
    ASSERT_EQ(before.size(), after.size());
    // Entries are compared by position, so their order must hold as well as their names, sizes and
    // methods. "content.xml" is written anew and may differ in size, but it must stay in its
    // place.
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (before[i].starts_with("content.xml |")) {
            EXPECT_TRUE(after[i].starts_with("content.xml |"));
            continue;
        }
        EXPECT_EQ(after[i], before[i]);
    }
}

// One edit of the table: what it does, the entries it may change besides "content.xml", and
// what LibreOffice's PDF must then show.
struct Edit {
    std::string name;
    // Works on a copy of the document that was read, so one edit never sees another.
    std::function<void(Document&)> apply;
    // Full entry names, except that "Pictures/" stands for every entry below it.
    std::set<std::string> changes;
    // Gets the saved bytes, the text of the PDF, its number of pictures and the output of pdfinfo,
    // in that order.
    std::function<void(const std::string& odt, const std::string& pdf_text, std::size_t images, const std::string& info)> check;
};

// Finds the first run whose own text holds the words; words split over two runs are not found. The
// pointer leads into the document and lasts only until its runs or blocks are moved.
document::Run* find_run(Document& d, std::string_view text) {
    for (Block& b : d.blocks) {
        for (Paragraph* p : Document::block_paragraphs(b)) {
            for (document::Run& r : p->runs) {
                if (r.text.str().find(text) != std::string::npos) return &r;
            }
        }
    }
    return nullptr;
}

// Looks at top-level paragraphs only, not into table cells. It searches the joined text, so unlike
// find_run it can match words that cross runs.
Paragraph* paragraph_with(Document& d, std::string_view text) {
    for (Block& b : d.blocks) {
        if (auto* p = as_paragraph(b); p && p->text().find(text) != std::string::npos) return p;
    }
    return nullptr;
}

std::vector<Edit> edits() {
    // The table is built afresh on each call, and the test calls it twice, so an entry must not
    // keep state between apply and check. An ASSERT inside one of these lambdas leaves only the
    // lambda, not the test around it.
    return {
        {"word",
         [](Document& d) {
             document::Run* r = find_run(d, "Second page");
             ASSERT_NE(r, nullptr);
             r->text = "Second sheet";
         },
         {},
         [](const std::string&, const std::string& text, std::size_t, const std::string&) {
             EXPECT_NE(text.find("Second sheet"), std::string::npos);
             EXPECT_EQ(text.find("Second page"), std::string::npos);
         }},
        {"new-image",
         [](Document& d) {
             d.images.push_back(Image::from_data(SharedBytes(test::odt::png_bytes(20, 10)), "png"));
             // The picture is added to the list first, so its index is the new size less one.
             paragraph_with(d, "Second page")->runs.push_back(document::Run::image_run(d.images.size() - 1));
         },
         {"META-INF/manifest.xml", "Pictures/ovisto_image1.png"},
         [](const std::string& odt, const std::string&, std::size_t images, const std::string&) {
             EXPECT_EQ(images, 2u);
             if (odt.starts_with("<")) return;
             EXPECT_NE(part_of(odt, "META-INF/manifest.xml").find("Pictures/ovisto_image1.png"), std::string::npos);
         }},
        {"deleted-image",
         [](Document& d) {
             Paragraph* p = paragraph_with(d, "Picture:");
             ASSERT_NE(p, nullptr);
             // Only the run goes; the picture stays in d.images. The writer has to see that
             // nothing refers to it any more and leave out both its entry and its line in the
             // manifest.
             std::erase_if(p->runs, [](const document::Run& r) { return r.image.has_value(); });
         },
         {"META-INF/manifest.xml", "Pictures/"},
         [](const std::string& odt, const std::string&, std::size_t images, const std::string&) {
             EXPECT_EQ(images, 0u);
             // A flat file has no picture entries: it holds pictures as encoded data inside the
             // XML, so the element for that data must be gone instead.
             if (odt.starts_with("<")) {
                 EXPECT_EQ(odt.find("binary-data"), std::string::npos);
                 return;
             }
             auto pkg = package::Package::open(odt);
             ASSERT_TRUE(pkg);
             for (const std::string& n : pkg->names()) EXPECT_FALSE(n.starts_with("Pictures/")) << n;
             EXPECT_EQ(part_of(odt, "META-INF/manifest.xml").find("Pictures/"), std::string::npos);
         }},
        {"new-footnote",
         [](Document& d) {
             d.notes.push_back(Note{{Paragraph::plain("A second footnote")}, std::nullopt});
             paragraph_with(d, "Second page")->runs.push_back(document::Run::note_run(d.notes.size() - 1));
         },
         {},
         [](const std::string&, const std::string& text, std::size_t, const std::string&) {
             EXPECT_NE(text.find("A second footnote"), std::string::npos);
         }},
        {"first-page-header",
         [](Document& d) { d.section.first_page = HeaderFooter{{Paragraph::plain("A new first header")}, {}}; },
         {"styles.xml"},
         [](const std::string&, const std::string& text, std::size_t, const std::string&) {
             EXPECT_NE(text.find("A new first header"), std::string::npos);
         }},
        {"portrait",
         [](Document& d) { d.section.page.set_orientation(page::Orientation::Portrait); },
         {"styles.xml"},
         [](const std::string&, const std::string&, std::size_t, const std::string& info) {
             EXPECT_TRUE(page_is(info, 419.53, 595.28)) << info;
         }},
        {"deleted-change",
         [](Document& d) {
             Paragraph* p = paragraph_with(d, "Kept ");
             ASSERT_NE(p, nullptr);
             // The revised runs and the change markers go together, so no marker is left pointing
             // at a change that the text no longer has.
             std::erase_if(p->runs, [](const document::Run& r) {
                 return r.revision || (r.native && r.native->markup.starts_with("<text:change"));
             });
         },
         {},
         [](const std::string& odt, const std::string& text, std::size_t, const std::string&) {
             EXPECT_EQ(content_of(odt).find("changed-region"), std::string::npos);
             EXPECT_NE(text.find("Kept and text."), std::string::npos) << text;
             EXPECT_EQ(text.find("inserted"), std::string::npos) << text;
         }},
        {"unused-style",
         [](Document& d) {
             document::Run* r = find_run(d, "bold");
             ASSERT_NE(r, nullptr);
             r->style.bold = false;
             // The wrapper is markup kept from the source. Clearing the flag alone would leave the
             // run with the old formatting around it.
             r->wrapper.reset();
         },
         {},
         [](const std::string& odt, const std::string& text, std::size_t, const std::string&) {
             // The bold text style nothing uses any more is gone from the automatic styles.
             auto root = xml::parse(content_of(odt));
             ASSERT_TRUE(root);
             const xml::Element* automatic = root->child("automatic-styles");
             ASSERT_NE(automatic, nullptr);
             // Bold may still appear in styles of other families, such as a heading's paragraph
             // style, so only text styles are checked.
             for (const xml::Element& e : automatic->elements()) {
                 const xml::Element* props = e.child("text-properties");
                 if (e.attr("family") == "text" && props) {
                     EXPECT_NE(props->qattr("fo:font-weight"), "bold") << e.to_xml();
                 }
             }
             EXPECT_NE(text.find("Intro with bold words"), std::string::npos);
         }},
    };
}

TEST_P(Patched, EditsChangeOnlyWhatTheyMust) {
    const Made& m = made();
    ASSERT_TRUE(m.ok) << m.dir;
    const fs::path src = m.dir / "lo" / GetParam().name;
    const std::string bytes = read_bytes(src);
    auto doc = read(SharedBytes(bytes));
    ASSERT_TRUE(doc) << doc.error().display();
    test::ScratchDir scratch;
    std::vector<fs::path> files;
    std::map<std::string, std::string> outputs;
    for (const Edit& e : edits()) {
        // A fresh copy for each edit; without it the changes would pile up and the allowed entries
        // would no longer fit.
        Document edited = *doc;
        e.apply(edited);
        const std::string out = save(edited);
        ASSERT_FALSE(out.empty()) << e.name;
        // The edit's name becomes the file stem and later that of the PDF, so names in the table
        // must be unique.
        const fs::path f = scratch / (e.name + src.extension().string());
        write_bytes(f, out);
        files.push_back(f);
        outputs[e.name] = out;
        if (GetParam().flat) continue;
        // Only the entries the edit may touch differ from the source.
        auto before = test::zipinfo_entries(src), after = test::zipinfo_entries(f);
        std::map<std::string, std::string> was;
        // Keyed by the part before the first " |", so "content.xml | ..." is filed under
        // "content.xml" and can be found wherever it stands.
        for (const std::string& line : before) was[line.substr(0, line.find(" |"))] = line;
        for (const std::string& line : after) {
            const std::string name = line.substr(0, line.find(" |"));
            bool may = name == "content.xml" || e.changes.contains(name) ||
                       (e.changes.contains("Pictures/") && name.starts_with("Pictures/"));
            if (!may) {
                // An entry the source never had looks up an empty string here, so an unexpected
                // new entry fails too.
                EXPECT_EQ(line, was[name]) << e.name;
            }
        }
    }
    // All edited files go through one LibreOffice run, so the checks on the PDFs have to wait for
    // a second loop.
    convert_all(files, "pdf", scratch / "pdf", scratch / "profile");
    for (const Edit& e : edits()) {
        // Puts the edit's name on each failure below, including those inside its check function.
        SCOPED_TRACE(e.name);
        // The ".x" is only there to be replaced: "word.x" becomes "word.pdf" in the output
        // directory.
        const fs::path pdf = with_ext(scratch / "pdf", scratch / (e.name + ".x"), ".pdf");
        ASSERT_TRUE(fs::exists(pdf));
        const std::string info = capture_tool({"pdfinfo", pdf.string()}, 60);
        e.check(outputs[e.name], pdf_text(pdf), pdf_images(pdf), info);
    }
}

// Test names may hold only letters, digits and underscores, so the file names with their dots
// cannot serve as suffixes.
INSTANTIATE_TEST_SUITE_P(LibreOfficeFiles, Patched,
                         ::testing::Values(Source{"ours.odt", false}, Source{"ours.fodt", true}),
                         [](const auto& info) { return info.param.flat ? std::string("Flat") : std::string("Package"); });

}  // namespace
}  // namespace ovisto::document::odt
