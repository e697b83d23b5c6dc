// The PDF export against real peers: LibreOffice's PDF of the same python-docx files (page
// count and size from pdfinfo, the words of every page from pdftotext), qpdf's check, the
// fonts as pdffonts lists them, glyph coverage of the interface languages' alphabets, and
// the drawing details read back from qpdf's uncompressed form.
#include "core/document/pdf_export/export.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

#include "core/document/io.hpp"
#include "tests/core/document/model_builders.hpp"
#include "tests/core/document/office_fixtures.hpp"
#include "tests/core/fonts/font_files.hpp"
#include "tests/support/temp_dir.hpp"

namespace ovisto::document::pdf_export {
namespace {

namespace fs = std::filesystem;
using test::paragraph;
using test::text_run;

const fs::path kHere = fs::path(OVISTO_SOURCE_DIR) / "tests/core/document/pdf_export";

// The two DOCX files and LibreOffice's PDF of each, made once per build.
fs::path fixtures() {
    // The static holds the folder for the whole process, so the script is read and the fixtures
    // are asked for only on the first call.
    static const fs::path dir = [] {
        const std::string script = test::read_bytes(kHere / "export_pages.py");
        return test::shared_fixtures("pdf-export", script + "+odt", [&](const fs::path& out) {
            test::write_bytes(out / "make.py", script);
            // The empty mode makes pages.docx without an extra argument. The mode "flow" makes
            // flow.docx and is passed to the script as its last argument.
            for (const char* mode : {"", "flow"}) {
                const std::string name = *mode ? "flow.docx" : "pages.docx";
                std::vector<std::string> argv = {"/usr/bin/python3", (out / "make.py").string(), (out / name).string()};
                if (*mode) argv.push_back(mode);
                // A failed step ends the maker with false, and the tests then find out by checking
                // that LibreOffice's PDF exists before they compare anything.
                if (test::run_tool(argv, 120, (out / "python.log").string()) != 0) return false;
                if (test::soffice_convert(out / name, "pdf", ".pdf", out / "office", out / "profile").empty()) return false;
            }
            // LibreOffice's OpenDocument copy of the pages, and its PDF of that copy.
            if (test::soffice_convert(out / "pages.docx", "odt", ".odt", out, out / "profile").empty()) return false;
            // This PDF is also called pages.pdf, so it goes to office-odt; in office it would
            // collide with the PDF made from the DOCX.
            return !test::soffice_convert(out / "pages.odt", "pdf", ".pdf", out / "office-odt", out / "profile").empty();
        });
    }();
    return dir;
}

pdf::PdfEngine engine() {
    Result<pdf::PdfEngine> e = pdf::PdfEngine::create(fs::path(OVISTO_BINARY_DIR) / "resources" / "pdfium");
    EXPECT_TRUE(e) << (e ? "" : e.error().display());
    return *e;
}

// Reads OpenDocument as well when the format says so. A file that cannot be read is recorded as a
// failed expectation and gives an empty document, so the test goes on and reports its other
// differences too.
Document read_docx(const fs::path& p, DocFormat format = DocFormat::Docx) {
    Result<Document> d = read(SharedBytes(test::read_bytes(p)), format);
    EXPECT_TRUE(d) << (d ? "" : d.error().display());
    return d ? std::move(*d) : Document{};
}

// Returns the value pdfinfo prints after a key, or an empty string if no line has that key. The
// colon belongs to the match. For "Pages:   3" the search for the value starts at offset 6, just
// after the colon, and the result is "3".
std::string info(const fs::path& pdf, const std::string& key) {
    std::istringstream in(test::capture_tool({"pdfinfo", pdf.string()}, 60));
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + ":", 0) == 0) return line.substr(line.find_first_not_of(' ', key.size() + 1));
    return {};
}

// The words of a page (all pages for 0), list labels and marks without letters or digits
// set aside.
std::vector<std::string> words(const fs::path& pdf, int page = 0) {
    // Physical layout: table rows read across, as on the page.
    std::vector<std::string> argv = {"pdftotext", "-q", "-layout", "-enc", "UTF-8"};
    // The same number as first and last page limits pdftotext to that one page. Without the two
    // options it reads the whole file.
    if (page > 0) argv.insert(argv.end(), {"-f", std::to_string(page), "-l", std::to_string(page)});
    argv.insert(argv.end(), {pdf.string(), "-"});
    std::istringstream in(test::capture_tool(argv, 60));
    // Matches numbers and lower-case ASCII words followed by a full stop, such as "12.", "b." and
    // "iv.". An ordinary word that ends a sentence, such as "end.", matches as well and is left
    // out on both sides of a comparison.
    static const std::regex label(R"(^([0-9]+|[a-z]+|[ivxlc]+)\.$)");
    std::vector<std::string> out;
    for (std::string w; in >> w;) {
        // Any byte from 0x80 up counts as a letter here, so Cyrillic and Arabic words are kept.
        // The cast matters because isalnum is undefined for negative values other than EOF.
        const bool mark = std::none_of(w.begin(), w.end(), [](char c) {
            return static_cast<unsigned char>(c) >= 0x80 || std::isalnum(static_cast<unsigned char>(c));
        });
        // Bullets are UTF-8 sequences of bytes above 0x7F, so the test for marks takes them for
        // letters and they have to be named one by one.
        const bool symbols_only = w == "\u2022" || w == "\u25E6" || w == "\u25AA" || w == "\uF0B7";
        if (mark || symbols_only || std::regex_match(w, label)) continue;
        out.push_back(w);
    }
    return out;
}

class Export : public ::testing::Test {
protected:
    void SetUp() override { test::use_builtin_fonts(); }
    // Exports into the test's own folder with a new engine and the shared font catalogue. A failed
    // export is only recorded, and the path comes back either way. A second export under the same
    // name writes to the same path.
    fs::path ours(const Document& doc, const std::string& name, const ExportOptions& options = {}) {
        const fs::path out = dir / name;
        Status s = export_pdf(doc, engine(), fonts::FontCatalog::shared(), out, options);
        EXPECT_TRUE(s) << (s ? "" : s.error().display());
        return out;
    }
    test::TempDir dir;
};

// qpdf has to exit with 0 and print no warning. The status starts at -1, so the check cannot pass
// unless capture_tool stores a real exit code of 0.
void expect_clean(const fs::path& pdf) {
    int status = -1;
    const std::string out = test::capture_tool({"qpdf", "--check", pdf.string()}, 60, &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
}

// Each source is compared with LibreOffice's PDF of that same source, not of the other format, so
// differences between the DOCX and its ODT copy do not count against the export.
TEST_F(Export, PagesMatchLibreOffice) {
    struct Case {
        const char* source;
        DocFormat format;
        const char* office;
    } cases[] = {{"pages.docx", DocFormat::Docx, "office/pages.pdf"}, {"pages.odt", DocFormat::Odt, "office-odt/pages.pdf"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const fs::path office = fixtures() / c.office;
        ASSERT_TRUE(fs::exists(office)) << "fixture not made (python3-docx, LibreOffice)";
        const fs::path pdf = ours(read_docx(fixtures() / c.source, c.format), "pages.pdf");
        expect_clean(pdf);
        EXPECT_EQ(info(pdf, "Pages"), info(office, "Pages"));
        EXPECT_EQ(info(pdf, "Page size"), info(office, "Page size"));
        const int pages = std::stoi(info(office, "Pages"));
        // Compared page by page, so a word that slips over a page break fails on both pages even
        // though the document's whole text is unchanged.
        for (int p = 1; p <= pages; ++p) EXPECT_EQ(words(pdf, p), words(office, p)) << "page " << p;
    }
}

// Here the page breaks may differ from LibreOffice's, but the running text may not: the words are
// compared over the whole file, and the number of pages only roughly.
TEST_F(Export, FlowingTextLikeLibreOffice) {
    const fs::path office = fixtures() / "office" / "flow.pdf";
    ASSERT_TRUE(fs::exists(office)) << "fixture not made (python3-docx, LibreOffice)";
    const fs::path pdf = ours(read_docx(fixtures() / "flow.docx"), "flow.pdf");
    expect_clean(pdf);
    const double theirs = std::stod(info(office, "Pages")), mine = std::stod(info(pdf, "Pages"));
    // With 20 pages from LibreOffice, anything from 17 to 23 pages passes.
    EXPECT_NEAR(mine / theirs, 1.0, 0.15) << mine << " pages against " << theirs;
    EXPECT_EQ(words(pdf), words(office));
    EXPECT_LE(static_cast<double>(fs::file_size(pdf)), 1.5 * static_cast<double>(fs::file_size(office)));
}

TEST_F(Export, FontsAreSubsetCidTrueType) {
    const fs::path pdf = ours(read_docx(fixtures() / "pages.docx"), "fonts.pdf");
    const std::string listing = test::capture_tool({"pdffonts", pdf.string()}, 60);
    std::istringstream in(listing);
    std::string line;
    // The first two lines of pdffonts are the column titles and a row of dashes, so they are
    // dropped before the rows are matched.
    std::getline(in, line);
    std::getline(in, line);
    std::vector<std::string> names;
    // The six capitals and the plus sign are the tag of a subset font. The second group is the
    // font's name without that tag, and the three "yes" columns mean embedded, subset and mapped
    // to Unicode.
    static const std::regex row(R"(^([A-Z]{6})\+(\S+)\s+CID TrueType\s+Identity-H\s+yes yes yes\s+\d+\s+\d+$)");
    while (std::getline(in, line)) {
        std::smatch m;
        EXPECT_TRUE(std::regex_match(line, m, row)) << line;
        // A row that does not match leaves the result empty and has already been reported, so
        // there is no name to take from it.
        if (!m.empty()) names.push_back(m[2]);
    }
    for (const char* family : {"NotoSerif-Regular", "NotoSansMono-Regular", "DejaVuSans-Bold"})
        EXPECT_NE(std::find(names.begin(), names.end(), family), names.end()) << family << "\n" << listing;
    // Subset: far below the sum of the whole font files.
    EXPECT_LT(fs::file_size(pdf), 300'000u);
}

TEST_F(Export, AlphabetsSurviveInEveryFamily) {
    const std::string letters =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz oʻ gʻ Oʻ Gʻ maʼno "
        "Á á Ǵ ǵ Í í ı Ń ń Ó ó Ú ú "
        "АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ абвгдеёжзийклмнопрстуфхцчшщъыьэюя "
        "Ғ ғ Қ қ Ҳ ҳ Ў ў Ә ә Ң ң Ө ө Ү ү";
    Document doc;
    for (const char* family : {"Noto Sans", "Noto Serif", "Noto Sans Mono"}) {
        for (int style = 0; style < 4; ++style) {
            RunStyle s;
            s.font = Symbol::intern(family);
            // The lowest bit of the style is bold and the next is italic: 0 is regular, 1 bold, 2
            // italic and 3 both.
            s.bold = style & 1;
            s.italic = style & 2;
            doc.blocks.push_back(paragraph({text_run(letters, s)}));
        }
    }
    const fs::path pdf = ours(doc, "letters.pdf");
    expect_clean(pdf);
    std::vector<std::string> expected;
    std::istringstream in(letters);
    for (std::string w; in >> w;) expected.push_back(w);
    const std::vector<std::string> got = words(pdf);
    // Three families in four styles make 12 paragraphs with the same words. The loop below runs
    // over what was read back and would accept a shorter text, so the number of words has to be
    // settled first.
    ASSERT_EQ(got.size(), 12 * expected.size());
    // The remainder starts the expected words afresh for each paragraph. How the lines were
    // wrapped does not matter, because the words are split at any white space.
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i % expected.size()]);
    // No glyph drawn is the missing-glyph box.
    const std::string trace = test::capture_tool({"mutool", "trace", pdf.string()}, 60);
    // At least one glyph has to appear in the trace; an empty trace would satisfy the two checks
    // that follow.
    EXPECT_NE(trace.find("<g "), std::string::npos);
    EXPECT_EQ(trace.find("glyph=\".notdef\""), std::string::npos);
    EXPECT_EQ(trace.find("glyph=\"0\""), std::string::npos);
}

TEST_F(Export, DrawingDetails) {
    // A family with only an upright regular face: bold and italic are simulated.
    const fonts::FontCatalog solo = fonts::FontCatalog::of({{test::kDejaVu / "DejaVuSans.ttf", 0, {"Solo"}, 400, 100, {}}});
    RunStyle bold_italic;
    bold_italic.font = Symbol::intern("Solo");
    bold_italic.bold = bold_italic.italic = true;
    RunStyle link;
    link.link = Symbol::intern("https://example.org/a?b=1");
    Document doc = test::of({paragraph({text_run("Slanted", bold_italic), text_run(" "), text_run("link", link)}),
                             paragraph({Run::field_run(Field::Pages)}), PageBreak{}, paragraph({Run::field_run(Field::Pages)}),
                             PageBreak{}, paragraph({Run::field_run(Field::Pages)})});
    ExportOptions pinned;
    // A fixed clock makes the date written with the link predictable: 15 January 2025, 10:30 UTC,
    // which is looked for below.
    pinned.clock = [] { return std::chrono::sys_days{std::chrono::year{2025} / 1 / 15} + std::chrono::hours{10} + std::chrono::minutes{30}; };
    const fs::path pdf = dir / "details.pdf";
    // Calls export_pdf directly, because the fixture's helper uses the shared catalogue and this
    // test needs the one with the single upright face.
    ASSERT_TRUE(export_pdf(doc, engine(), solo, pdf, pinned));
    expect_clean(pdf);
    const fs::path qdf = dir / "details.qdf";
    // The QDF form has its streams uncompressed, so drawing operators can be searched for as plain
    // text.
    test::run_tool({"qpdf", "--qdf", "--object-streams=disable", pdf.string(), qdf.string()}, 60);
    const std::string q = test::read_bytes(qdf);
    // The third number of the text matrix shears the glyphs to the right as they rise. For 12
    // degrees it is tan 12° = 0.21255657, and the two free numbers are the position.
    EXPECT_TRUE(std::regex_search(q, std::regex(R"(\n1 0 0?\.21255657 1 [0-9.]+ [0-9.]+ Tm\n)")));  // 12° slant
    EXPECT_NE(q.find("\n2 Tr\n"), std::string::npos);  // fill then stroke
    // The simulated bold strokes the outline with a width that follows the font size: 0.03 × 11 =
    // 0.33. The pattern also takes 0.32999…, which float arithmetic can give.
    EXPECT_TRUE(std::regex_search(q, std::regex(R"(\n0?\.3(3|2999\d*) w\n)")));  // 0.03 × 11 pt
    EXPECT_NE(q.find("/URI (https://example.org/a?b=1)"), std::string::npos);
    EXPECT_NE(q.find("/M (D:20250115103000Z00'00')"), std::string::npos);
    EXPECT_EQ(std::count(q.begin(), q.end(), '\n') > 0, true);
    // The field stands last on each of the three pages, so its value is the page's last word. Page
    // 1 shows 3 too, although pages 2 and 3 are laid out after it.
    for (int p = 1; p <= 3; ++p) EXPECT_EQ(words(pdf, p).back(), "3") << p;  // the final count on every page
}

// Arabic and Persian letters are drawn joined, as the shaper forms them (one letter in up to
// four forms, two letters in one glyph), and read back as the letters they are, in the order
// they are read, never as the presentation forms.
TEST_F(Export, JoinedLettersReadBackAsTheirLetters) {
    // The text is stored in reading order, with a Latin word and Arabic-Indic digits inside it
    // that run left to right. The first word has lam followed by alef, a pair that Arabic fonts
    // draw as one glyph.
    Paragraph right_to_left = paragraph({text_run("\u0633\u0644\u0627\u0645 \u062F\u0646\u06CC\u0627 Latin \u0661\u0662")});
    right_to_left.inherited.right_to_left = true;
    Document doc;
    doc.blocks.resize(3);
    // The three words bring out each form of meem: alone in the first, initial and final in the
    // second, initial, medial and final in the third.
    doc.blocks[0] = paragraph({text_run("\u0645 \u0645\u0645 \u0645\u0645\u0645")});
    doc.blocks[1] = paragraph({text_run("\u0627\u0644\u0644\u0647 \u0645\u0631\u062D\u0628\u0627")});
    doc.blocks[2] = std::move(right_to_left);
    const fs::path pdf = ours(doc, "joined.pdf");
    expect_clean(pdf);
    std::string text = test::capture_tool({"pdftotext", "-q", "-enc", "UTF-8", pdf.string(), "-"}, 60);
    // pdftotext puts these direction marks around runs of text, where they would stick to the
    // words. Each is three bytes in UTF-8, hence the 3 in the replacement; the space put in its
    // place cannot match again, so the loop ends.
    for (const char* mark : {"\u202A", "\u202B", "\u202C"})
        for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) text.replace(at, 3, " ");
    std::vector<std::string> got;
    std::istringstream in(text);
    for (std::string w; in >> w;) got.push_back(w);
    const std::vector<std::string> expected = {
        "\u0645", "\u0645\u0645", "\u0645\u0645\u0645", "\u0627\u0644\u0644\u0647",
        "\u0645\u0631\u062D\u0628\u0627", "\u0633\u0644\u0627\u0645", "\u062F\u0646\u06CC\u0627", "Latin", "\u0661\u0662"};
    EXPECT_EQ(got, expected);
    // Joined: the four forms of meem are four glyphs; none drawn is the missing box.
    const std::string trace = test::capture_tool({"mutool", "trace", pdf.string()}, 60);
    // A set, because the same form is drawn in several words and only the different glyph numbers
    // count.
    std::set<std::string> meem;
    // The raw string needs its own delimiter, since the pattern contains a closing parenthesis
    // followed by a quote, which would end a plain one.
    static const std::regex glyph(R"re(<g unicode="م" glyph="([0-9]+)")re");
    for (auto it = std::sregex_iterator(trace.begin(), trace.end(), glyph); it != std::sregex_iterator(); ++it)
        meem.insert((*it)[1]);
    // The meem in the other words adds no fifth form: it is initial in the second paragraph, and
    // stands alone after alef in the third.
    EXPECT_EQ(meem.size(), 4u) << trace;
    EXPECT_EQ(trace.find("glyph=\"0\""), std::string::npos);
    // Every font embedded, subset and mapped to Unicode, the Arabic one among them.
    std::istringstream fonts(test::capture_tool({"pdffonts", pdf.string()}, 60));
    static const std::regex row(R"(^[A-Z]{6}\+\S+\s+CID TrueType\s+Identity-H\s+yes yes yes\s+\d+\s+\d+$)");
    std::string line, all;
    for (int i = 0; std::getline(fonts, line); ++i) {
        all += line + "\n";
        // Rows 0 and 1 are the titles and the dashes. They go into the message but are not matched
        // as fonts.
        if (i >= 2) {
            EXPECT_TRUE(std::regex_match(line, row)) << line;
        }
    }
    // The runs are built without a style, so no font was asked for by name and the Arabic one was
    // picked for its letters.
    EXPECT_NE(all.find("NotoSansArabic"), std::string::npos) << all;
}

TEST_F(Export, ImagesAreEmbeddedOnce) {
    const fs::path png = dir / "a.png", jpg = dir / "b.jpg";
    ASSERT_EQ(test::run_tool({"convert", "-size", "40x30", "xc:red", png.string()}, 60), 0);
    ASSERT_EQ(test::run_tool({"convert", "-size", "40x30", "xc:blue", jpg.string()}, 60), 0);
    Document doc;
    doc.images.push_back(Image::from_data(SharedBytes(test::read_bytes(png)), "png"));
    doc.images.push_back(Image::from_data(SharedBytes(test::read_bytes(jpg)), "jpeg"));
    // Built directly with a size of 30 by 20 instead of through from_data, so the layout has
    // measures to work with while the bytes are no PNG at all.
    doc.images.push_back(Image{SharedBytes(std::string(200, 'x')), "png", {}, 30, 20});  // corrupt
    // The first page places all three images and the second repeats the two good ones, which tells
    // apart storing an image from placing it.
    doc.blocks = {paragraph({Run::image_run(0), Run::image_run(1), Run::image_run(2)}), PageBreak{},
                  paragraph({Run::image_run(0), Run::image_run(1)})};
    const fs::path pdf = ours(doc, "images.pdf");
    expect_clean(pdf);
    const fs::path qdf = dir / "images.qdf";
    test::run_tool({"qpdf", "--qdf", "--object-streams=disable", pdf.string(), qdf.string()}, 60);
    const std::string q = test::read_bytes(qdf);
    auto count = [&](const std::string& s) {
        std::size_t n = 0;
        for (std::size_t at = q.find(s); at != std::string::npos; at = q.find(s, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("/Subtype /Image"), 2u);  // two images, each once, the corrupt one left out
    // DCTDecode is PDF's filter for JPEG data. Finding it once also shows that the PNG was not
    // turned into a JPEG.
    EXPECT_EQ(count("/DCTDecode"), 1u);       // the JPEG as it came
    const std::string list = test::capture_tool({"pdfimages", "-list", pdf.string()}, 60);
    // pdfimages prints two heading lines and then one line for each placement, two on each page,
    // so 6 lines in all.
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 2 + 4) << list;  // four placements
}

TEST_F(Export, ReplacesAnOpenFileAndKeepsItOnFailure) {
    const pdf::PdfEngine e = engine();
    const fs::path pdf = dir / "open.pdf";
    // The page break at the end opens a second, empty page, which is why the old file has two
    // pages and the new one has one.
    ASSERT_TRUE(export_pdf(test::of({paragraph({text_run("old")}), PageBreak{}}), e, fonts::FontCatalog::shared(), pdf));
    // This document stays open in the engine while the next export writes to the same path.
    Result<pdf::PdfDocument> open = e.open(pdf);
    ASSERT_TRUE(open);
    EXPECT_EQ(open->pages, 2u);
    EXPECT_TRUE(pdf::PdfEngine::is_open_for_testing(pdf));
    ASSERT_TRUE(export_pdf(test::of({paragraph({text_run("new")})}), e, fonts::FontCatalog::shared(), pdf));
    // The export has closed the engine's hold on the old file, so opening the path again gives the
    // new content.
    EXPECT_FALSE(pdf::PdfEngine::is_open_for_testing(pdf));
    EXPECT_EQ(e.open(pdf)->pages, 1u);
    EXPECT_EQ(words(pdf), std::vector<std::string>{"new"});
    // Without any usable font the export fails, and the file stays as it was.
    const std::string before = test::read_bytes(pdf);
    // The folder was never created, and the catalogue passed below is empty, so neither source can
    // supply a font.
    fonts::set_builtin_dir(dir / "no-fonts");
    Status s = export_pdf(test::of({paragraph({text_run("lost")})}), e, fonts::FontCatalog::of({}), pdf);
    // The folder of built-in fonts is global state. It is put back before the checks, so that
    // later tests find their fonts whatever the outcome here.
    test::use_builtin_fonts();
    EXPECT_FALSE(s);
    EXPECT_EQ(test::read_bytes(pdf), before);
}

TEST(LinkDate, UtcForm) {
    using namespace std::chrono;
    EXPECT_EQ(link_date(sys_days{year{2025} / 1 / 15} + hours{10} + minutes{30}), "D:20250115103000Z00'00'");
    // The last second of a year: each part keeps its two digits and nothing is carried into the
    // next year.
    EXPECT_EQ(link_date(sys_days{year{1999} / 12 / 31} + hours{23} + minutes{59} + seconds{59}), "D:19991231235959Z00'00'");
}

}  // namespace
}  // namespace ovisto::document::pdf_export
