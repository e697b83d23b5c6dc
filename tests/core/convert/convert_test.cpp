// The conversion engine against real peers: LibreOffice makes the text PDFs and reads what
// we write, pdftotext gives the words a text PDF holds, python-docx opens our Word files,
// qpdf checks our PDFs and tesseract with Debian's data recognises scans made by img2pdf.
#include "core/convert/convert.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "core/base/atomic_write.hpp"
#include "core/convert/convert_office.hpp"
#include "core/document/io.hpp"
#include "core/document/model.hpp"
#include "core/ocr/ocr_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace ovisto::convert {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The scripts below import docx, so this interpreter needs python-docx. The full path keeps
// another python3 found earlier in PATH from being taken.
constexpr const char* kPython = "/usr/bin/python3";

// Splits at any whitespace, form feeds and line breaks included, so two texts can be compared word
// by word whatever their layout: "a\f b\nc" gives a, b and c.
std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Paragraph texts of a Word file as python-docx reads them, one per line.
std::vector<std::string> docx_paragraphs(const fs::path& docx) {
    // repr() puts a paragraph's text in quotes and escapes its line breaks and tabs, so one
    // paragraph stays one output line. The strings returned keep those quotes: an empty paragraph
    // comes back as two quote characters, and callers look for substrings rather than compare
    // whole texts.
    const test::Ran r = test::run({kPython, "-c",
                                   "import sys, docx\n"
                                   "for p in docx.Document(sys.argv[1]).paragraphs:\n"
                                   "    print(repr(p.text))\n",
                                   docx.string()});
    // EXPECT, because gtest's ASSERT macros return without a value and do not compile in a
    // function that returns one. On failure the caller goes on with whatever output there was.
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> out;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// What LibreOffice's own text export gives for a file.
std::string soffice_text(const fs::path& file, const fs::path& dir) {
    // Files are kept apart by stem, so exports of two files with the same stem in one directory
    // would land in the same place.
    const fs::path out = dir / ("lo-" + file.stem().string());
    fs::create_directories(out);
    // A profile of its own under dir keeps this run away from the user's LibreOffice profile,
    // which a running instance would hold locked. The long limit leaves time for building that
    // profile on the first start.
    const test::Ran r = test::run({"soffice", "-env:UserInstallation=file://" + (dir / "lo-text-profile").string(),
                                   "--headless", "--norestore", "--convert-to", "txt:Text (encoded):UTF8",
                                   "--outdir", out.string(), file.string()},
                                  240s);
    EXPECT_EQ(r.status, 0) << r.err;
    // soffice takes no output file name with --convert-to: it names the result after the input's
    // stem, so the path is rebuilt here.
    std::string text = test::read_all(out / (file.stem().string() + ".txt"));
    // The UTF-8 export may begin with a three-byte byte order mark, which would spoil an exact
    // comparison of the text.
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    return text;
}

// Width and height in pixels as ImageMagick reads them. If identify fails, the output does not
// parse and the result is {0, 0}, beside the failed expectation.
std::pair<int, int> image_size(const fs::path& image) {
    const test::Ran r = test::run({"identify", "-format", "%w %h", image.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    int w = 0, h = 0;
    std::istringstream(r.out) >> w >> h;
    return {w, h};
}

// A Word document written by hand: a hyperlink, a tracked insertion, a tracked deletion, a
// tab, and a table whose first cell holds two paragraphs.
fs::path tracked_docx(const fs::path& dir) {
    const fs::path src = dir / "tracked-src";
    fs::create_directories(src / "_rels");
    fs::create_directories(src / "word" / "_rels");
    // The raw string opens with the XML declaration right after the parenthesis, because nothing,
    // not even a line break, may stand before it in an XML file.
    test::write_file(src / "[Content_Types].xml",
                     R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>
<Default Extension="xml" ContentType="application/xml"/>
<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>
</Types>)");
    // The package's entry point: readers find word/document.xml through this relationship, not by
    // its name.
    test::write_file(src / "_rels" / ".rels",
                     R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>
</Relationships>)");
    // rId5 has to match the r:id of the w:hyperlink in document.xml below, otherwise the link
    // points nowhere.
    test::write_file(src / "word" / "_rels" / "document.xml.rels",
                     R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
<Relationship Id="rId5" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink" Target="https://example.org/" TargetMode="External"/>
</Relationships>)");
    // xml:space="preserve" is set on the texts that begin or end with a space. Without it a reader
    // may trim them, and "Visit " and "our site" would run together. The wording here is repeated
    // in the exact text that WordToTextKeepsShownTextAsLibreOfficeDoes expects, so change both at
    // once.
    test::write_file(src / "word" / "document.xml",
                     R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">
<w:body>
<w:p><w:r><w:t xml:space="preserve">Visit </w:t></w:r><w:hyperlink r:id="rId5"><w:r><w:t>our site</w:t></w:r></w:hyperlink><w:r><w:t xml:space="preserve"> today.</w:t></w:r></w:p>
<w:p><w:r><w:t xml:space="preserve">Kept </w:t></w:r><w:ins w:id="1" w:author="A" w:date="2024-01-01T00:00:00Z"><w:r><w:t>inserted</w:t></w:r></w:ins><w:del w:id="2" w:author="A" w:date="2024-01-01T00:00:00Z"><w:r><w:delText>removed</w:delText></w:r></w:del><w:r><w:t xml:space="preserve"> end</w:t></w:r></w:p>
<w:p><w:r><w:t>Name</w:t></w:r><w:r><w:tab/></w:r><w:r><w:t>Value</w:t></w:r></w:p>
<w:tbl><w:tblGrid><w:gridCol w:w="4000"/><w:gridCol w:w="4000"/></w:tblGrid>
<w:tr><w:tc><w:p><w:r><w:t>cell one</w:t></w:r></w:p><w:p><w:r><w:t>cell one again</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>cell two</w:t></w:r></w:p></w:tc></w:tr>
</w:tbl>
<w:p><w:r><w:t>After the table</w:t></w:r></w:p>
<w:sectPr/>
</w:body>
</w:document>)");
    const fs::path out = dir / "tracked.docx";
    // The word "sh" after the script fills $0, so the two paths arrive as $1 and $2 and need no
    // escaping. Zipping from inside src makes the entry names relative to the package root. Since
    // the shell changes directory first, dir must be an absolute path. The quotes round
    // [Content_Types].xml stop the shell from reading the brackets as a pattern.
    const test::Ran r = test::run({"/bin/sh", "-c", "cd \"$1\" && zip -q -X -r \"$2\" '[Content_Types].xml' _rels word",
                                   "sh", src.string(), out.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    return out;
}

// Shared by the tests: the PDF engine, LibreOffice, a two-page text PDF and an English
// and Uzbek recognition engine.
class Convert : public ::testing::Test {
protected:
    // Runs once before the first test of the fixture, because the engines are costly to make. If
    // the recognition engine cannot be created, ocr_ stays null and SetUp reports it for each
    // test.
    static void SetUpTestSuite() {
        dir_ = new test::TempDir;
        engine_ = new pdf::PdfEngine(test::pdf_engine());
        soffice_ = new std::optional<fs::path>(find_soffice(std::nullopt));
        auto made = ocr::OcrEngine::create({test::tessdata_dir(), {"eng", "uzb"}, 300, 3});
        if (made) ocr_ = new ocr::OcrEngine(std::move(*made));
    }
    // Deletes in the reverse order of creation, the shared directory last. text_pdf_ is still null
    // if no test asked for the PDF, and deleting a null pointer does nothing.
    static void TearDownTestSuite() {
        delete ocr_;
        delete text_pdf_;
        delete soffice_;
        delete engine_;
        delete dir_;
    }
    // A fatal failure here makes gtest skip the test body, so the TEST_F bodies can dereference
    // soffice_ and ocr_ without checking again.
    void SetUp() override {
        ASSERT_TRUE(soffice_->has_value()) << "LibreOffice is not installed (scripts/deps.sh installs it)";
        ASSERT_NE(ocr_, nullptr);
    }
    // A two-page text PDF made by LibreOffice, once per test program (only the tests that
    // read it pay for it).
    static const fs::path& text_pdf() {
        if (!text_pdf_) {
            // The forced page break gives exactly two pages, and other tests count on that: one
            // form feed, two progress reports, two image files. They also search for "Second page"
            // and "quick brown fox".
            const std::string html = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>"
                                     "<p style=\"font-family: 'DejaVu Serif'; font-size: 12pt;\">" + test::kEnglish +
                                     "</p><p style=\"font-family: 'DejaVu Serif'; font-size: 12pt; "
                                     "page-break-before: always;\">Second page with more words to read.</p></body></html>";
            // The stem "report" shows up again in the names of the page images, such as
            // report-1.png.
            text_pdf_ = new fs::path(test::libreoffice_pdf(dir_->path(), "report", html));
        }
        EXPECT_TRUE(fs::exists(*text_pdf_));
        return *text_pdf_;
    }

    // The three makers differ in what the converter lacks: plain() has LibreOffice but no
    // recognition, with_ocr() has both, and without_suite() has neither, so a test picks the one
    // whose missing tool it wants to see.
    Converter plain() const { return Converter{*soffice_, *engine_, nullptr}; }
    Converter with_ocr() const { return Converter{*soffice_, *engine_, ocr_}; }
    Converter without_suite() const { return Converter{std::nullopt, *engine_, nullptr}; }

    // A scanned page: text rendered as an image, wrapped in a PDF without a text layer.
    fs::path scan_pdf(const std::string& stem, const std::string& text) const {
        // The stem names both the image and the PDF, so two scans in one test need different
        // stems.
        const fs::path png = test::text_png(here(), stem, text, "DejaVu-Serif", 14);
        const fs::path pdf = here() / (stem + ".pdf");
        const test::Ran r = test::run({"img2pdf", png.string(), "-o", pdf.string()});
        EXPECT_EQ(r.status, 0) << r.err;
        return pdf;
    }
    // The directory of the running test. gtest builds a new fixture object for each test, so tmp
    // is fresh every time, unlike dir_, which the whole suite shares.
    fs::path here() const { return tmp / ""; }

    test::TempDir tmp;
    // Plain pointers, so that the objects live from SetUpTestSuite to TearDownTestSuite and not
    // from program start to exit.
    static test::TempDir* dir_;
    static pdf::PdfEngine* engine_;
    static std::optional<fs::path>* soffice_;
    static fs::path* text_pdf_;
    static ocr::OcrEngine* ocr_;
};
test::TempDir* Convert::dir_ = nullptr;
pdf::PdfEngine* Convert::engine_ = nullptr;
std::optional<fs::path>* Convert::soffice_ = nullptr;
fs::path* Convert::text_pdf_ = nullptr;
ocr::OcrEngine* Convert::ocr_ = nullptr;

// The callback holds log and m by reference, so both must outlive the context and any work that
// still reports to it. The lock keeps the vector whole if progress comes from another thread.
// Tests read the log without it, once convert has returned.
JobContext recording(std::vector<Progress>& log, std::mutex& m) {
    return JobContext(std::make_shared<const ProgressFn>([&](Progress p) {
        std::lock_guard lock(m);
        log.push_back(std::move(p));
    }));
}

// Vectors are compared element by element, so the order of the targets is fixed here too, not just
// their set. Nothing is converted, hence no fixture.
TEST(ConvertFormats, TargetsOfEverySourceWithAndWithoutTheSuite) {
    using F = Format;
    const pdf::PdfEngine engine = test::pdf_engine();
    struct Case {
        F source;
        std::vector<F> with_suite, without;
    };
    // Without the suite a PDF and the images keep all their targets, a Word file keeps only plain
    // text, and the other sources have none. No format lists itself as a target.
    const Case cases[] = {
        {F::Pdf, {F::Txt, F::Docx, F::Png, F::Jpeg}, {F::Txt, F::Docx, F::Png, F::Jpeg}},
        {F::Txt, {F::Pdf, F::Docx, F::Doc, F::Odt, F::Rtf}, {}},
        {F::Docx, {F::Pdf, F::Txt, F::Doc, F::Odt, F::Rtf}, {F::Txt}},
        {F::Doc, {F::Pdf, F::Txt, F::Docx, F::Odt, F::Rtf}, {}},
        {F::Odt, {F::Pdf, F::Txt, F::Docx, F::Doc, F::Rtf}, {}},
        {F::Rtf, {F::Pdf, F::Txt, F::Docx, F::Doc, F::Odt}, {}},
        {F::Png, {F::Pdf, F::Txt, F::Docx}, {F::Pdf, F::Txt, F::Docx}},
        {F::Jpeg, {F::Pdf, F::Txt, F::Docx}, {F::Pdf, F::Txt, F::Docx}},
        {F::Tiff, {F::Pdf, F::Txt, F::Docx}, {F::Pdf, F::Txt, F::Docx}},
    };
    const Converter suite{fs::path("/usr/bin/soffice"), engine, nullptr};
    const Converter bare{std::nullopt, engine, nullptr};
    for (const Case& c : cases) {
        EXPECT_EQ(suite.targets(c.source), c.with_suite) << extension(c.source);
        EXPECT_EQ(bare.targets(c.source), c.without) << extension(c.source);
    }
}

// Recognition is needed when text is wanted from something that holds only pixels: a scan to txt
// or docx, but not a scan to jpg. The PDFs must really exist because the answer depends on their
// text layer. The other names have no file behind them, so they are judged by extension, in either
// letter case, and the unknown djvu gives false and not an error.
TEST_F(Convert, NeedsOcrByPairAndTextLayer) {
    const fs::path scan = scan_pdf("scan", "A scanned page of text");
    struct Case {
        fs::path input;
        Format target;
        bool want;
    };
    const Case cases[] = {
        {text_pdf(), Format::Txt, false}, {text_pdf(), Format::Docx, false}, {text_pdf(), Format::Png, false},
        {scan, Format::Txt, true},        {scan, Format::Docx, true},        {scan, Format::Jpeg, false},
        {"photo.PNG", Format::Txt, true}, {"photo.jpeg", Format::Docx, true}, {"photo.png", Format::Pdf, false},
        {"notes.docx", Format::Txt, false}, {"book.djvu", Format::Txt, false},
    };
    for (const Case& c : cases) {
        // plain() has no recognition engine, yet true is expected for scans and photos: the answer
        // tells whether recognition is needed, not whether it is available.
        auto got = plain().needs_ocr(c.input, c.target);
        ASSERT_TRUE(got) << c.input << ": " << got.error().display();
        EXPECT_EQ(*got, c.want) << c.input << " to " << extension(c.target);
    }
}

// None of the inputs in the table exists, so the messages show that a pair is refused on its
// formats before the file is read. An unknown extension gets a message of its own, naming the
// file.
TEST_F(Convert, RefusedPairsAndUnknownInputs) {
    struct Case {
        fs::path input;
        Format target;
        std::string message;
    };
    const Case cases[] = {
        {"a.odt", Format::Png, "conversion error: cannot convert odt to png"},
        {"a.pdf", Format::Tiff, "conversion error: cannot convert pdf to tiff"},
        {"a.pdf", Format::Odt, "conversion error: cannot convert pdf to odt"},
        {"a.png", Format::Jpeg, "conversion error: cannot convert png to jpg"},
        {"a.rtf", Format::Rtf, "conversion error: cannot convert rtf to rtf"},
        {"a.djvu", Format::Pdf, "conversion error: unsupported input file a.djvu"},
    };
    for (const Case& c : cases) {
        auto got = plain().convert(c.input, c.target, here() / "out", JobContext::silent());
        ASSERT_FALSE(got) << c.input;
        EXPECT_EQ(got.error().display(), c.message);
    }
    // a.txt was not written either: the missing LibreOffice is the error the caller gets, not the
    // missing input.
    auto office = without_suite().convert(here() / "a.txt", Format::Docx, here() / "a.docx", JobContext::silent());
    ASSERT_FALSE(office);
    EXPECT_TRUE(office.error().is(ErrorKind::ToolMissing));
    EXPECT_NE(office.error().display().find("LibreOffice"), std::string::npos);
    auto no_ocr = plain().convert(scan_pdf("needs", "words"), Format::Txt, here() / "n.txt", JobContext::silent());
    EXPECT_TRUE(no_ocr);  // without an engine the page's own (empty) text is used
    // Unlike the PDF above, an image has no text of its own to fall back on, so without an engine
    // the conversion fails.
    auto image = plain().convert("x.png", Format::Txt, here() / "x.txt", JobContext::silent());
    ASSERT_FALSE(image);
    EXPECT_TRUE(image.error().is(ErrorKind::ToolMissing));
}

TEST_F(Convert, TextPdfToTextHasPdftotextsWordsWithFormFeedsBetweenPages) {
    std::vector<Progress> log;
    std::mutex m;
    const fs::path out = here() / "report.txt";
    auto got = plain().convert(text_pdf(), Format::Txt, out, recording(log, m));
    ASSERT_TRUE(got) << got.error().display();
    const std::string text = test::read_all(out);
    // Form feeds stand between pages and not after the last one, so two pages give one.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\f'), 1);
    // text_pdf_ can be dereferenced here because the text_pdf() call above has already made the
    // file. pdftotext also puts a form feed after the last page, which words_of drops.
    const test::Ran peer = test::run({"pdftotext", "-enc", "UTF-8", text_pdf_->string(), "-"});
    ASSERT_EQ(peer.status, 0) << peer.err;
    EXPECT_EQ(words_of(text), words_of(peer.out));
    // One report per page, counting up to the total: the second reads page 2, 2 of 2.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1], (Progress{"page 2", 2, 2, false}));
}

// LibreOffice's PDF import keeps the layout: every line of the page becomes a text box.
TEST_F(Convert, TextPdfToWordThroughLibreOfficeKeepsEveryWordInTextBoxes) {
    const fs::path out = here() / "report.docx";
    auto got = plain().convert(text_pdf(), Format::Docx, out, JobContext::silent());
    ASSERT_TRUE(got) << got.error().display();
    // Walks all w:t elements in document order, since python-docx's paragraphs leave out text
    // inside text boxes. Texts below a Fallback element are skipped, or each word in a box would
    // count twice.
    const test::Ran all = test::run({kPython, "-c",
                                     "import sys, docx\n"
                                     "from docx.oxml.ns import qn\n"
                                     "body = docx.Document(sys.argv[1]).element.body\n"
                                     "print(' '.join(t.text for t in body.iter(qn('w:t'))\n"
                                     "               if not any(a.tag.endswith('}Fallback') for a in t.iterancestors())))\n",
                                     out.string()});
    ASSERT_EQ(all.status, 0) << all.err;
    // (the same boxes are there once more as the fallback drawing for old readers)
    const test::Ran peer = test::run({"pdftotext", "-enc", "UTF-8", text_pdf_->string(), "-"});
    EXPECT_EQ(words_of(all.out), words_of(peer.out));
    // LibreOffice opens it again; its text export shows the first text box.
    EXPECT_NE(soffice_text(out, here()).find("quick brown fox"), std::string::npos);
}

TEST_F(Convert, SuiteFailureFallsBackToPageTextsButCancelDoesNot) {
    // Stands in for a LibreOffice that starts and fails at once. The script needs the execute
    // permission set below, or it could not be started at all.
    const fs::path failing = here() / "failing-soffice";
    test::write_file(failing, "#!/bin/sh\nexit 3\n");
    fs::permissions(failing, fs::perms::owner_all);
    const fs::path out = here() / "fallback.docx";
    // The call still succeeds: the converter writes the Word file from the page texts instead.
    // Finding "Second page" in it shows that the fallback goes past the first page.
    auto got = Converter{failing, *engine_, nullptr}.convert(text_pdf(), Format::Docx, out, JobContext::silent());
    ASSERT_TRUE(got) << got.error().display();
    const std::vector<std::string> paragraphs = docx_paragraphs(out);
    ASSERT_FALSE(paragraphs.empty());
    std::string joined;
    for (const std::string& p : paragraphs) joined += p;
    EXPECT_NE(joined.find("Second page"), std::string::npos);
    // Plain paragraphs: LibreOffice's text export reads all of it.
    EXPECT_NE(soffice_text(out, here()).find("Second page"), std::string::npos);

    const fs::path slow = here() / "slow-soffice";
    test::write_file(slow, "#!/bin/sh\nsleep 30\n");
    fs::permissions(slow, fs::perms::owner_all);
    JobContext ctx = JobContext::silent();
    // Cancels from a second thread while convert blocks this one. The script sleeps for 30 s, so
    // after 300 ms the conversion should still be waiting for it. text_pdf() was already called
    // above, so making the PDF does not use up that time.
    std::thread canceller([&] {
        std::this_thread::sleep_for(300ms);
        ctx.token.cancel();
    });
    auto cancelled = Converter{slow, *engine_, nullptr}.convert(text_pdf(), Format::Docx, here() / "c.docx", ctx);
    // The join has to come before the assertion: a failed ASSERT returns from the test, and
    // destroying a std::thread that is still joinable ends the whole program. The thread also uses
    // ctx by reference.
    canceller.join();
    // A cancelled job must not turn into the page-text fallback: it ends with the Cancelled error
    // and leaves no output file.
    ASSERT_FALSE(cancelled);
    EXPECT_TRUE(cancelled.error().is(ErrorKind::Cancelled));
    EXPECT_FALSE(fs::exists(here() / "c.docx"));
}

TEST_F(Convert, PdfPagesAsImagesAt150DotsPerInch) {
    auto doc = engine_->open(text_pdf());
    ASSERT_TRUE(doc);
    auto sizes = engine_->page_sizes(*doc);
    ASSERT_TRUE(sizes);
    // Page sizes are in points, 72 to the inch. A page of 595 by 842 points would give 595 * 150 /
    // 72 = 1239.6, so 1240 pixels wide, and 1754 high.
    const int want_w = static_cast<int>(std::lround((*sizes)[0][0] * 150.0 / 72.0));
    const int want_h = static_cast<int>(std::lround((*sizes)[0][1] * 150.0 / 72.0));
    for (Format f : {Format::Png, Format::Jpeg}) {
        std::vector<Progress> log;
        std::mutex m;
        // For image targets the output path is a directory, one per format here, and convert
        // returns that same path.
        const fs::path out = here() / ("pages-" + std::string(extension(f)));
        auto got = plain().convert(text_pdf(), f, out, recording(log, m));
        ASSERT_TRUE(got) << got.error().display();
        EXPECT_EQ(*got, out);
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(out)) names.insert(e.path().filename().string());
        const std::string ext(extension(f));
        // File names are the input's stem and the page number counted from 1. Comparing whole sets
        // also catches extra files left in the directory.
        EXPECT_EQ(names, (std::set<std::string>{"report-1." + ext, "report-2." + ext}));
        EXPECT_EQ(image_size(out / ("report-1." + ext)), std::make_pair(want_w, want_h));
        ASSERT_EQ(log.size(), 2u);
        // The label is the full path of the page's file, where a conversion to text reports "page
        // 2".
        EXPECT_EQ(log[0].label, (out / ("report-1." + ext)).string());
        EXPECT_EQ(log[1].done, 2u);
    }
    // Reads the PNG written by the first pass of the loop. identify names the channels, and
    // "srgba" holds an a where "srgb" does not.
    const test::Ran alpha = test::run({"identify", "-format", "%[channels]", (here() / "pages-png/report-1.png").string()});
    EXPECT_NE(alpha.out.find("a"), std::string::npos) << alpha.out;  // PNG pages keep RGBA
}

TEST_F(Convert, ScansAndPhotosThroughRecognition) {
    const fs::path scan = scan_pdf("scan", test::kUzbek);
    const fs::path out = here() / "scan.txt";
    auto got = with_ocr().convert(scan, Format::Txt, out, JobContext::silent());
    ASSERT_TRUE(got) << got.error().display();
    // Recognition is not exact, so up to one wrong character in ten is accepted. Both sides go
    // through the same folding before they are compared.
    EXPECT_LT(test::char_error_rate(test::folded(test::kUzbek, true), test::folded(test::read_all(out), true)), 0.1)
        << test::read_all(out);

    const fs::path png = test::text_png(here(), "photo", test::kEnglish, "DejaVu-Serif", 14);
    const fs::path docx = here() / "photo.docx";
    ASSERT_TRUE(with_ocr().convert(png, Format::Docx, docx, JobContext::silent()));
    std::string joined;
    for (const std::string& p : docx_paragraphs(docx)) joined += p + " ";
    EXPECT_NE(joined.find("quick brown fox"), std::string::npos) << joined;

    const fs::path pdf = here() / "photo.pdf";
    // plain() is enough here: putting an image into a PDF needs no recognition.
    ASSERT_TRUE(plain().convert(png, Format::Pdf, pdf, JobContext::silent()));
    const test::Ran check = test::run({"qpdf", "--check", pdf.string()});
    // qpdf --check exits with a code other than 0 for warnings too, so the file must pass without
    // either errors or warnings.
    EXPECT_EQ(check.status, 0) << check.out << check.err;
}

TEST_F(Convert, WordToTextKeepsShownTextAsLibreOfficeDoes) {
    const fs::path docx = tracked_docx(here());
    const fs::path out = here() / "tracked.txt";
    auto got = plain().convert(docx, Format::Txt, out, JobContext::silent());
    ASSERT_TRUE(got) << got.error().display();
    const std::string text = test::read_all(out);
    // The link text and the insertion stay, the deletion goes, the tab element becomes a tab
    // character, and each paragraph of a cell takes a line of its own, row by row. No line break
    // follows the last paragraph.
    EXPECT_EQ(text,
              "Visit our site today.\nKept inserted end\nName\tValue\ncell one\ncell one again\ncell two\n"
              "After the table");
    // LibreOffice reads the same text, hyperlink and insertion included. Its text export
    // also writes out the tracked deletion, which a reader of the document does not see.
    std::string peer = soffice_text(docx, here());
    // LibreOffice may end lines with CR LF and ends the text with a line break. Ours has neither,
    // so both are taken off before the exact comparison.
    peer.erase(std::remove(peer.begin(), peer.end(), '\r'), peer.end());
    while (!peer.empty() && peer.back() == '\n') peer.pop_back();
    const std::size_t deleted = peer.find("removed");
    // Must be fatal, since erase() throws when the position is npos.
    ASSERT_NE(deleted, std::string::npos) << peer;
    // Takes out the 7 characters of "removed": "Kept insertedremoved end" becomes "Kept inserted
    // end", as in our text.
    EXPECT_EQ(text, peer.erase(deleted, 7));
}

TEST_F(Convert, OfficeFormatsIntoEachOtherThroughLibreOffice) {
    const fs::path txt = here() / "chain.txt";
    test::write_file(txt, "Chain of formats\nsecond line\n");
    // Each step reads the file the step before it wrote: txt to docx, docx to odt, odt to rtf, rtf
    // to txt. A line lost at any point is therefore missing at the end.
    const std::pair<fs::path, Format> steps[] = {
        {here() / "chain.docx", Format::Docx},
        {here() / "chain.odt", Format::Odt},
        {here() / "chain.rtf", Format::Rtf},
        {here() / "chain-back.txt", Format::Txt},
    };
    fs::path from = txt;
    for (const auto& [to, format] : steps) {
        auto got = plain().convert(from, format, to, JobContext::silent());
        ASSERT_TRUE(got) << from << " to " << to << ": " << got.error().display();
        from = to;
    }
    // from now names the last output, chain-back.txt. Searching for the two lines leaves room for
    // differences in line ends.
    const std::string back = test::read_all(from);
    EXPECT_NE(back.find("Chain of formats"), std::string::npos) << back;
    EXPECT_NE(back.find("second line"), std::string::npos) << back;
}

TEST_F(Convert, WritePagesAsTextAndWord) {
    const fs::path txt = here() / "pages.txt";
    // An empty page keeps its place: three pages are joined by two form feeds, with nothing
    // between them.
    ASSERT_TRUE(write_pages({"A", "", "B"}, Format::Txt, txt));
    EXPECT_EQ(test::read_all(txt), "A\f\fB");

    const fs::path docx = here() / "pages.docx";
    // In the last page the form feed and the CR LF each start a new paragraph, and the closing
    // line break adds none.
    ASSERT_TRUE(write_pages({"A", "", "B\fC\r\nD\n"}, Format::Docx, docx));
    const test::Ran r = test::run({kPython, "-c",
                                   "import sys, docx\n"
                                   "from docx.oxml.ns import qn\n"
                                   "for p in docx.Document(sys.argv[1]).paragraphs:\n"
                                   "    brk = [b.get(qn('w:type')) for b in p._p.iter(qn('w:br'))]\n"
                                   "    print(repr(p.text.strip()), 'page' if 'page' in brk else '')\n",
                                   docx.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // Three pages give two paragraphs holding a page break, and the empty page between them adds
    // no paragraph. The form feed inside the last page is not a page break, so C has no mark. The
    // space before each line end comes from print, which separates its two arguments even when the
    // second is empty.
    EXPECT_EQ(r.out, "'A' \n'' page\n'' page\n'B' \n'C' \n'D' \n");
}

TEST_F(Convert, WritePagesKeepsTheOldFileWhenTheWriteFails) {
    const fs::path out = here() / "kept.txt";
    test::write_file(out, "old content");
    // Makes the write fail after the new content is prepared but before it takes the place of the
    // old file.
    set_atomic_write_fault_for_testing(AtomicWriteFault::BeforeRename);
    auto got = write_pages({"new"}, Format::Txt, out);
    // Reset before the checks, since the setting outlives the call and would make later writes in
    // this program fail as well.
    set_atomic_write_fault_for_testing(AtomicWriteFault::None);
    EXPECT_FALSE(got);
    EXPECT_EQ(test::read_all(out), "old content");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(here())) ++entries;
    EXPECT_EQ(entries, 1u);  // no temporary left behind
}

TEST(ConvertWordText, ParagraphsTablesAndBreaksOfTheModel) {
    using namespace document;
    Document doc;
    Paragraph p;
    // The three bytes are U+2028, the line separator. It comes out as a line break inside the same
    // entry, not as a new paragraph.
    p.runs.push_back(document::Run::from_text("one\xE2\x80\xA8two"));
    document::Run deleted = document::Run::from_text(" gone");
    deleted.revision = Revision{RevisionKind::Delete, std::nullopt};
    p.runs.push_back(deleted);
    document::Run inserted = document::Run::from_text(" new");
    inserted.revision = Revision{RevisionKind::Insert, std::nullopt};
    p.runs.push_back(inserted);
    // A note reference has no text of its own and adds nothing to the line.
    p.runs.push_back(document::Run::note_run(0));
    doc.blocks.emplace_back(p);
    doc.blocks.emplace_back(PageBreak{});
    Table t = Table::grid(2, 2);
    // Only two of the four cells are filled, to show that cells are read row by row and that an
    // empty one still gives an empty line.
    t.rows[0].cells[0].paragraphs = {Paragraph::plain("a1"), Paragraph::plain("a1b")};
    t.rows[1].cells[1].paragraphs = {Paragraph::plain("b2")};
    doc.blocks.emplace_back(t);
    // The first paragraph loses its deleted run and keeps the inserted one. The page break is an
    // entry of its own. The table then gives a1 and a1b from its first cell, two empty entries,
    // and b2.
    EXPECT_EQ(docx_lines(doc), (std::vector<std::string>{"one\ntwo new", "\f", "a1", "a1b", "", "", "b2"}));
}

}  // namespace
}  // namespace ovisto::convert
