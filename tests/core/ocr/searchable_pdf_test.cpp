/*
 * Checks that page images and recognised words become a PDF whose invisible text lies over the
 * picture. The tests climb from the content stream as a string, through the page writer, to whole
 * exports made by the OCR engine. Exports are read back with qpdf and the poppler tools and
 * compared with the recognised pages, in points rather than pixels. The later tests cover what
 * stays on disk: an export goes to a ".part" file beside the target and is renamed at the end, so
 * a cancelled, failed or killed run must leave the old target as it was.
 */
#include "core/ocr/searchable_pdf.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/ocr/ocr.hpp"
#include "core/ocr/ocr_fixtures.hpp"
#include "core/ocr/text_layer_font.hpp"
#include "core/pdf/pdf_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace ovisto::ocr {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Pixels per point at 300 dpi, about 4.167. Dividing by it turns pixels into points: 2480 px
// become 595.2 pt.
constexpr float kS300 = 300.0f / 72.0f;

// Of the trailing numbers only the line varies. It matters because a word followed by another of
// the same line is written with a space after it.
OcrWord word(std::string text, float l, float t, float w, float h, std::uint32_t line = 1) {
    return OcrWord{std::move(text), l, t, w, h, 90, 1, 1, line};
}

TEST(SearchablePdfContent, WordsOverTheImage) {
    // Without words the image is still drawn and an empty text object follows. Text mode 3 neither
    // fills nor strokes, which keeps the text invisible but selectable.
    EXPECT_EQ(page_content(2480, 3508, {}, kS300), "q 595.200 0 0 841.920 0 0 cm /Im0 Do Q\nBT\n3 Tr\nET\n");

    // Three entries must not be written: the empty text, "flat" without height and "zero" without
    // width. They sit between or after real words of their line to show that they still count when
    // spaces are decided.
    const std::vector<OcrWord> words = {
        word("Hello", 100, 200, 250, 50),  word("", 360, 200, 10, 50),     word("world", 370, 200, 240, 50),
        word("flat", 620, 200, 100, 0),    word("Next", 100, 300, 200, 50, 2),
        word("zero", 400, 300, 0, 50, 2), word("end", 500, 300, 150, 50, 3),
    };
    // The text origin is the lower left corner of the word box, measured from the page bottom. For
    // "Hello" x is 100 px or 24 pt; the lower edge at 200 + 50 px is 60 pt down, and 841.92 - 60
    // gives 781.92.
    const std::string content = page_content(2480, 3508, words, kS300);
    // 50 px at 300 dpi is 12 pt; 250 px over 5 glyphs of 6 pt advance is 200 %.
    EXPECT_NE(content.find("/F1 12.00 Tf\n200.00 Tz\n1 0 0 1 24.00 781.92 Tm\n<00480065006C006C006F0020> Tj\n"),
              std::string::npos)
        << content;
    // "world" is followed by a zero-height word of its line: still a space.
    EXPECT_NE(content.find("<0077006F0072006C00640020> Tj\n"), std::string::npos);
    // "Next" is followed by a zero-width word of its line, which is itself not written.
    EXPECT_NE(content.find("<004E0065007800740020> Tj\n"), std::string::npos);
    EXPECT_NE(content.find("<0065006E0064> Tj\nET\n"), std::string::npos);
    // Each character is written as four hex digits; these prefixes spell "flat" and "zero". The
    // closing bracket is left out so that a form with a trailing space would be found too.
    for (const char* gone : {"<0066006C00610074", "<007A00650072006F"}) EXPECT_EQ(content.find(gone), std::string::npos);
    // Words are hex in the stream, so their letters cannot add a j; the four come from "Hello",
    // "world", "Next" and "end".
    EXPECT_EQ(std::count(content.begin(), content.end(), 'j'), 4);  // four Tj
}

// What is read back from a finished PDF. The two vectors hold one entry per page in page order,
// while descent keeps the value of the last page.
struct Inspected {
    std::vector<std::string> color_spaces;
    std::vector<std::array<double, 4>> media;
    std::string descent;
    std::string first_content;
};

// Relies on the names the writer gives its resources: the page image is /Im0 and the font is /F1
// on each page.
Inspected inspect(const fs::path& path) {
    Inspected out;
    QPDF q;
    q.processFile(path.c_str());
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(q).getAllPages()) {
        QPDFObjectHandle im = page.getObjectHandle().getKey("/Resources").getKey("/XObject").getKey("/Im0");
        out.color_spaces.push_back(im.getDict().getKey("/ColorSpace").getName());
        auto box = page.getObjectHandle().getKey("/MediaBox").getArrayAsRectangle();
        out.media.push_back({box.llx, box.lly, box.urx, box.ury});
        QPDFObjectHandle font = page.getObjectHandle().getKey("/Resources").getKey("/Font").getKey("/F1");
        out.descent = font.getKey("/DescendantFonts").getArrayItem(0).getKey("/FontDescriptor").getKey("/Descent").unparse();
        // An empty string doubles as the sign that nothing was taken yet, so later pages do not
        // overwrite the first content found.
        if (out.first_content.empty()) {
            // The stream data comes back decoded, so it can be compared as plain text even if
            // stored compressed. The size is passed along because the buffer has no terminating
            // zero.
            auto data = page.getObjectHandle().getKey("/Contents").getStreamData();
            out.first_content.assign(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
        }
    }
    return out;
}

// All four channels get the same value, so red, green and blue are equal and the image counts as
// gray. Widening w first keeps the product from wrapping at 32 bits.
pdf::RgbaImage filled(std::uint32_t w, std::uint32_t h, std::uint8_t v) {
    return pdf::RgbaImage{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4, v)};
}

TEST(SearchablePdfWriter, GrayOrRgbPagesAndTheirBoxes) {
    TempDir dir;
    auto writer = SearchablePdf::create();
    ASSERT_TRUE(writer) << writer.error().display();
    pdf::RgbaImage gray = filled(2480, 3508, 200);
    pdf::RgbaImage rgb = filled(40, 30, 200);
    // Byte 4 * 17 + 1 = 69 is the green channel of pixel 17 in the first row. That single
    // difference is enough for the page to be stored as RGB.
    rgb.pixels[4 * 17 + 1] = 10;  // one coloured pixel
    pdf::RgbaImage empty{0, 0, {}};
    ASSERT_TRUE(writer->add_page(gray, std::vector<OcrWord>{word("Hi", 10, 10, 50, 20)}, kS300));
    ASSERT_TRUE(writer->add_page(rgb, {}, 1.0f));
    // The refused page must not spoil the writer: the save below still succeeds and holds just the
    // two earlier pages.
    ASSERT_FALSE(writer->add_page(empty, {}, 1.0f));  // no JPEG of no pixels
    const fs::path out = dir / "out.pdf";
    // Saving takes the writer as an rvalue, so it is not used again after this.
    ASSERT_TRUE(std::move(*writer).save(out));

    Inspected got = inspect(out);
    EXPECT_EQ(got.color_spaces, (std::vector<std::string>{"/DeviceGray", "/DeviceRGB"}));
    ASSERT_EQ(got.media.size(), 2u);
    // The scale is a float and 300/72 has no exact binary form, hence a tolerance here. The second
    // page has scale 1, so its 40 by 30 box is compared exactly.
    EXPECT_NEAR(got.media[0][2], 595.2, 0.001);
    EXPECT_NEAR(got.media[0][3], 841.92, 0.001);
    EXPECT_EQ(got.media[1], (std::array<double, 4>{0, 0, 40, 30}));
    // The value is compared in its PDF spelling, so -1 written as a real number would fail.
    EXPECT_EQ(got.descent, "-1");
    EXPECT_EQ(got.first_content.rfind("q 595.200 0 0 841.920 0 0 cm /Im0 Do Q\nBT\n3 Tr\n", 0), 0u);
    test::Ran check = test::run({"qpdf", "--check", out.string()});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
}

TEST(SearchablePdfWriter, JpegSourcesOfTheKindAPageHolds) {
    TempDir dir;
    const fs::path png = test::text_png(dir.path(), "t", "Hi", "DejaVu-Serif", 12, false);
    // A page takes JPEGs of one or three components. The four of CMYK are refused, although the
    // file itself is a valid JPEG.
    for (const char* args : {"rgb", "gray", "cmyk"}) {
        const fs::path jpg = dir / (std::string(args) + ".jpg");
        std::vector<std::string> argv = {"/usr/bin/convert", png.string()};
        if (std::string(args) == "gray") argv.insert(argv.end(), {"-colorspace", "Gray"});
        if (std::string(args) == "cmyk") argv.insert(argv.end(), {"-colorspace", "CMYK"});
        argv.push_back(jpg.string());
        ASSERT_EQ(test::run(argv).status, 0);
        auto src = jpeg_source(test::read_all(jpg));
        if (std::string(args) == "cmyk") {
            EXPECT_FALSE(src);
        } else {
            ASSERT_TRUE(src) << args;
            EXPECT_EQ(src->components, std::string(args) == "gray" ? 1 : 3);
            EXPECT_EQ(src->width, 2200u);
        }
    }
    EXPECT_FALSE(jpeg_source(test::read_all(png)));
    // A start marker and a frame marker with the frame's length cut off. The explicit count of 5
    // keeps the final zero byte, at which a plain C string would end.
    EXPECT_FALSE(jpeg_source(std::string("\xFF\xD8\xFF\xC0\x00", 5)));
}

// --- whole exports, checked with qpdf, pdffonts, pdftotext and pdfimages

struct BoxWord {
    std::string text;
    // Edges in points with y growing downwards from the top of the page, the same direction as the
    // pixel boxes of the recognised words.
    double x0, y0, x1, y1;
};

std::string unescape(std::string s) {
    // The ampersand comes last, so that an escaped "&amp;lt;" ends as the text "&lt;" and is not
    // taken for a "<".
    const std::pair<const char*, const char*> ents[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&#39;", "'"}, {"&amp;", "&"}};
    for (auto [from, to] : ents)
        for (std::size_t at; (at = s.find(from)) != std::string::npos;) s.replace(at, std::strlen(from), to);
    return s;
}

std::vector<std::vector<BoxWord>> bbox_pages(const fs::path& pdf) {
    test::Ran r = test::run({"pdftotext", "-bbox", pdf.string(), "-"});
    // A fatal assertion cannot be used in a function that returns a value, so failures in these
    // helpers are recorded and the run goes on.
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::vector<BoxWord>> pages;
    // Static because building a regex is costly and this runs for each export. The pattern expects
    // a word element to stand complete on one line.
    static const std::regex word_re(
        R"re(<word xMin="([-0-9.]+)" yMin="([-0-9.]+)" xMax="([-0-9.]+)" yMax="([-0-9.]+)">(.*)</word>)re");
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        // A page is added when its tag is met, not at its first word, so a page without words
        // keeps its place and indexes still match the recognised pages.
        if (line.find("<page ") != std::string::npos) pages.emplace_back();
        std::smatch m;
        // A word before the first page tag is skipped, since back() on an empty vector is
        // undefined.
        if (std::regex_search(line, m, word_re) && !pages.empty())
            pages.back().push_back({unescape(m[5]), std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4])});
    }
    return pages;
}

// Every word comes back with its box within 0.25 pt of the recognised one. With `ordered`,
// in the recognised order too: poppler's layout analysis keeps a line together only while
// its words' sizes (here their heights) stay close, so a line of short words such as "over
// the" beside tall ones may come out as a block of its own.
void check_export(const fs::path& out, const std::vector<OcrPage>& pages, bool ordered) {
    test::Ran check = test::run({"qpdf", "--check", out.string()});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_EQ(check.out.find("WARNING"), std::string::npos) << check.out;

    test::Ran fonts = test::run({"pdffonts", out.string()});
    ASSERT_EQ(fonts.status, 0) << fonts.err;
    // The final "yes" is the column for embedding: the text layer's font must be carried in the
    // file as a CID TrueType font with Identity-H encoding.
    EXPECT_TRUE(std::regex_search(fonts.out, std::regex(R"(OcrTextLayer\s+CID TrueType\s+Identity-H\s+yes)")))
        << fonts.out;

    const auto boxes = bbox_pages(out);
    // Fatal, because the loop below indexes boxes by the page numbers of the recognised pages.
    ASSERT_EQ(boxes.size(), pages.size());
    for (std::size_t p = 0; p < pages.size(); ++p) {
        // Points per pixel, taken per page because pages may differ in resolution. At 300 dpi it
        // is 0.24, so a left edge at 100 px is expected at 24 pt.
        const float k = 72.0f / pages[p].dpi;
        // Words without width or height are left out here, since the writer does not write them
        // and counting them would break the size check below.
        std::vector<const OcrWord*> want;
        for (const OcrWord& w : pages[p].words)
            if (w.width > 0 && w.height > 0) want.push_back(&w);
        std::string read_back, recognised;
        for (const BoxWord& b : boxes[p]) read_back += b.text + " ";
        for (const OcrWord* w : want) recognised += w->text + " ";
        if (ordered) {
            EXPECT_EQ(read_back, recognised) << "page " << p;
        }
        // Both texts are printed on a mismatch, which shows at once which word was lost, split or
        // joined.
        ASSERT_EQ(boxes[p].size(), want.size()) << "page " << p << "\n" << read_back << "\n" << recognised;
        // Marks recognised words already claimed, so a word that occurs twice on a page needs two
        // boxes. Without it, two boxes at one spot could both match the same entry and hide a
        // missing one.
        std::vector<bool> used(want.size());
        for (const BoxWord& b : boxes[p]) {
            bool found = false;
            for (std::size_t i = 0; i < want.size() && !found; ++i) {
                const OcrWord& w = *want[i];
                if (used[i] || b.text != w.text) continue;
                found = std::abs(b.x0 - w.left * k) <= 0.25 && std::abs(b.y0 - w.top * k) <= 0.25 &&
                        std::abs(b.x1 - (w.left + w.width) * k) <= 0.25 &&
                        std::abs(b.y1 - (w.top + w.height) * k) <= 0.25;
                // An entry with the right text but another place stays free for a later box.
                used[i] = found;
            }
            EXPECT_TRUE(found) << "page " << p << ": " << b.text << " at " << b.x0 << " " << b.y0 << " " << b.x1
                               << " " << b.y1 << " has no recognised word of that box";
        }
    }
}

// Page i is read with language i modulo the list's length: three languages over three pages give
// each page its own, and a single one serves all pages.
std::vector<OcrPage> recognise_all(const pdf::PdfEngine& pdf, const OcrInput& input,
                                   const std::vector<const char*>& langs) {
    std::vector<OcrPage> pages;
    for (std::uint32_t i = 0; i < input.pages(); ++i) {
        auto engine = OcrEngine::create(OcrOptions{test::tessdata_dir(), {langs[i % langs.size()]}, 300, 3});
        EXPECT_TRUE(engine);
        auto page = engine->recognize_page(pdf, input, i);
        EXPECT_TRUE(page) << page.error().display();
        // A failed page still takes its slot as an empty result, so the positions keep matching
        // those of the input.
        pages.push_back(page ? *page : OcrPage{});
    }
    return pages;
}

// With -j, pdfimages writes a JPEG stream out as it is stored, which allows a byte comparison with
// the source. Images are numbered from 000, so this is the first one in the file.
std::string only_image(const fs::path& pdf, const fs::path& dir) {
    const fs::path prefix = dir / "img";
    test::Ran r = test::run({"pdfimages", "-j", pdf.string(), prefix.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    return test::read_all(dir / "img-000.jpg");
}

TEST(SearchablePdfExport, ImagesAndPdfsReadBackWordForWord) {
    TempDir dir;
    const pdf::PdfEngine pdf = test::pdf_engine();
    // This engine writes the exports, including pages read in Russian and Uzbek by other engines:
    // the text comes from the pages passed in.
    auto engine = OcrEngine::create(OcrOptions{test::tessdata_dir(), {"eng"}, 300, 3});
    ASSERT_TRUE(engine);

    const fs::path gray = test::text_png(dir.path(), "gray", test::kEnglish, "DejaVu-Serif", 12);
    const fs::path rgb = test::text_png(dir.path(), "rgb", test::kEnglish, "Noto-Sans-Regular", 12, false);
    const fs::path jpg = dir / "photo.jpg";
    ASSERT_EQ(test::run({"/usr/bin/convert", rgb.string(), "-quality", "90", jpg.string()}).status, 0);
    const fs::path wrapped = dir / "wrapped.pdf";
    // img2pdf embeds the JPEG without encoding it again, so the export from this PDF can be held
    // to the bytes of photo.jpg as well.
    ASSERT_EQ(test::run({"img2pdf", "--output", wrapped.string(), jpg.string()}).status, 0);
    const fs::path office = test::three_language_pdf(dir.path());

    // keeps_jpeg demands that the exported image equals photo.jpg byte for byte, with no second
    // lossy encoding. ordered is handed to check_export.
    struct Case {
        const char* name;
        OcrInput input;
        std::vector<const char*> langs;
        bool keeps_jpeg;
        bool ordered;
    };
    auto opened = [&](const fs::path& p) {
        auto doc = pdf.open(p);
        EXPECT_TRUE(doc) << doc.error().display();
        // If opening failed, an empty document stands in, since reading the value of a failed
        // result would be an error of its own.
        return OcrInput::pdf(doc ? *doc : pdf::PdfDocument{});
    };
    std::vector<Case> cases;
    cases.push_back({"gray png", OcrInput::image(gray), {"eng"}, false, true});
    cases.push_back({"rgb png", OcrInput::image(rgb), {"eng"}, false, true});
    cases.push_back({"jpeg", OcrInput::image(jpg), {"eng"}, true, true});
    cases.push_back({"office pdf", opened(office), {"eng", "rus", "uzb"}, false, false});
    cases.push_back({"img2pdf pdf", opened(wrapped), {"eng"}, true, false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<OcrPage> pages = recognise_all(pdf, c.input, c.langs);
        const fs::path out = dir / (std::string(c.name) + ".pdf");
        Status done = engine->searchable_pdf_from(pdf, c.input, pages, out, JobContext::silent());
        ASSERT_TRUE(done) << done.error().display();
        EXPECT_FALSE(fs::exists(out.string() + ".part"));
        check_export(out, pages, c.ordered);
        if (c.keeps_jpeg) {
            // Each case extracts into its own directory because the image name is the same each
            // time; a file left by an earlier case could otherwise pass for this one.
            const fs::path sub = dir / (std::string(c.name) + "-images");
            fs::create_directory(sub);
            EXPECT_EQ(only_image(out, sub), test::read_all(jpg));
        }
    }
}

TEST(SearchablePdfExport, PageCountsProgressAndTheRename) {
    TempDir dir;
    const pdf::PdfEngine pdf = test::pdf_engine();
    auto engine = OcrEngine::create(OcrOptions{test::tessdata_dir(), {"eng"}, 72, 3});
    ASSERT_TRUE(engine);
    std::vector<test::HandPage> five(5);
    const fs::path five_path = dir / "five.pdf";
    test::write_file(five_path, test::hand_pdf(five));
    // The document record is filled in by hand with its page count of 5, without opening the file
    // first.
    const OcrInput five_pages = OcrInput::pdf({five_path, std::nullopt, 5});
    const fs::path png = test::text_png(dir.path(), "one", "Hi", "DejaVu-Serif", 12);

    // Three pages recognised of five: three pages written; five for one image: one.
    std::vector<Progress> events;
    // The callback holds events by reference, so the vector has to outlive the context.
    JobContext ctx(std::make_shared<const ProgressFn>([&](Progress p) { events.push_back(p); }));
    const fs::path three = dir / "three.pdf";
    ASSERT_TRUE(engine->searchable_pdf_from(pdf, five_pages, std::vector<OcrPage>(3, OcrPage{"", {}, 0, 72}), three, ctx));
    EXPECT_EQ(inspect(three).media.size(), 3u);
    // The label names the page being worked on and the first number counts finished pages. After
    // the last page its label comes once more with the full count, so "3/3" appears twice.
    EXPECT_EQ(events, (std::vector<Progress>{{"1/3", 0, 3, false}, {"2/3", 1, 3, false}, {"3/3", 2, 3, false},
                                             {"3/3", 3, 3, false}}));
    const fs::path single = dir / "single.pdf";
    ASSERT_TRUE(engine->searchable_pdf_from(pdf, OcrInput::image(png), std::vector<OcrPage>(5), single,
                                            JobContext::silent()));
    EXPECT_EQ(inspect(single).media.size(), 1u);

    // A page recognised at another resolution keeps its own scale.
    std::vector<OcrPage> mixed(2, OcrPage{"", {}, 0, 72});
    // Twice the resolution gives twice the pixels: a 612 pt page is 1224 px wide, and 1224 * 72 /
    // 144 is 612 again. Scaling it by the first page's 72 dpi would give 1224 pt.
    mixed[1].dpi = 144;
    const fs::path both = dir / "mixed.pdf";
    ASSERT_TRUE(engine->searchable_pdf_from(pdf, five_pages, mixed, both, JobContext::silent()));
    const Inspected m = inspect(both);
    ASSERT_EQ(m.media.size(), 2u);
    EXPECT_NEAR(m.media[0][2], 612, 0.01);
    EXPECT_NEAR(m.media[1][2], 612, 0.01);

    // Cancelled: nothing written. Failed rename: the old file stays, the new one beside it.
    const fs::path target = dir / "target.pdf";
    // Known old content shows whether a failed export touched the target.
    test::write_file(target, "old");
    JobContext cancelled = JobContext::silent();
    cancelled.token.cancel();
    Status stopped = engine->searchable_pdf_from(pdf, five_pages, mixed, target, cancelled);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind, ErrorKind::Cancelled);
    EXPECT_FALSE(fs::exists(target.string() + ".part"));
    set_searchable_rename_fault_for_testing(true);
    Status failed = engine->searchable_pdf_from(pdf, five_pages, mixed, target, JobContext::silent());
    // Switched off before the assertions, because a failing ASSERT leaves the test at once and the
    // fault would stay on for later exports.
    set_searchable_rename_fault_for_testing(false);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, ErrorKind::Io);
    // The error names the target the user asked for, not the temporary file.
    EXPECT_EQ(failed.error().path, target);
    EXPECT_EQ(test::read_all(target), "old");
    // The file left behind is complete: it opens and holds both pages, so the work is not lost
    // with the rename.
    EXPECT_EQ(inspect(target.string() + ".part").media.size(), 2u);

    // The temporary file cannot be written: an I/O error naming it, nothing left behind.
    fs::create_directory(dir / "dir.pdf.part");
    // A directory already holds the temporary name, so the file cannot be created there.
    Status blocked = engine->searchable_pdf_from(pdf, five_pages, mixed, dir / "dir.pdf", JobContext::silent());
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().kind, ErrorKind::Io);
    EXPECT_EQ(blocked.error().path, dir / "dir.pdf.part");
    // Cleaning up after the failure must not remove something the export did not create.
    EXPECT_TRUE(fs::is_directory(dir / "dir.pdf.part"));
}

// Recognition of a damaged file: it does not open, and a document held with no page (or
// no recognised page) writes nothing rather than a PDF without pages.
TEST(SearchablePdfExport, NoPageMeansNoFile) {
    TempDir dir;
    const pdf::PdfEngine pdf = test::pdf_engine();
    auto engine = OcrEngine::create(OcrOptions{test::tessdata_dir(), {"eng"}, 72, 1});
    ASSERT_TRUE(engine);
    std::vector<test::HandPage> two(2);
    std::string whole = test::hand_pdf(two);
    // A page tree with no page at all: neither MuPDF nor qpdf's recovery finds one.
    const std::size_t kids = whole.find("/Kids [");
    // The replaced span runs from "/Kids [" through its closing bracket. The count is changed as
    // well, so that both entries agree on zero pages.
    whole.replace(kids, whole.find(']', kids) + 1 - kids, "/Kids []");
    whole.replace(whole.find("/Count 2"), 8, "/Count 0");
    test::write_file(dir / "damaged.pdf", whole);
    Result<pdf::PdfDocument> opened = pdf.open(dir / "damaged.pdf");
    // The streamed text is evaluated only when the assertion fails, that is when opened does hold
    // a document, so the access is valid.
    ASSERT_FALSE(opened) << opened->pages << " pages";
    EXPECT_EQ(opened.error().display(), "pdf error: damaged PDF: no page could be read");
    EXPECT_EQ(opened.error().key, "job.pdf_damaged");

    const fs::path out = dir / "out.pdf";
    // The two inputs reach zero from both sides: a document of no page with two recognised ones,
    // and a document said to have two pages with none recognised. The smaller number decides how
    // many pages are written.
    for (const OcrInput& input : {OcrInput::pdf({dir / "damaged.pdf", std::nullopt, 0}),
                                  OcrInput::pdf({dir / "damaged.pdf", std::nullopt, 2})}) {
        Status s = engine->searchable_pdf_from(pdf, input, std::vector<OcrPage>(input.pages() == 0 ? 2 : 0), out,
                                               JobContext::silent());
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().kind, ErrorKind::Ocr) << s.error().display();
        EXPECT_EQ(s.error().key, "job.no_page_to_write");
        EXPECT_FALSE(fs::exists(out));
        EXPECT_FALSE(fs::exists(out.string() + ".part"));
    }
    Result<SearchablePdf> empty = SearchablePdf::create();
    ASSERT_TRUE(empty);
    // The writer refuses an empty document by itself too, without the engine's check in front of
    // it.
    EXPECT_FALSE(std::move(*empty).save(out));
    EXPECT_FALSE(fs::exists(out));
}

// Cancelling recognition stops a page that is still being drawn, not only between pages.
TEST(SearchablePdfExport, CancelStopsAPageBeingDrawn) {
    TempDir dir;
    const pdf::PdfEngine pdf = test::pdf_engine();
    auto engine = OcrEngine::create(OcrOptions{test::tessdata_dir(), {"eng"}, 72, 1});
    ASSERT_TRUE(engine);
    test::write_file(dir / "bomb.pdf", test::form_bomb());
    Result<pdf::PdfDocument> doc = pdf.open(dir / "bomb.pdf");
    ASSERT_TRUE(doc) << doc.error().display();
    const OcrInput input = OcrInput::pdf(*doc);
    JobContext ctx = JobContext::silent();
    // The thread has its own copy of the token, and cancelling the copy must reach the context.
    // The delay of 300 ms lets drawing begin first.
    std::thread canceller([token = ctx.token] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        token.cancel();
    });
    const auto started = std::chrono::steady_clock::now();
    const std::vector<std::uint32_t> pages{0};
    Status s = engine->recognize_pages(pdf, input, pages, ctx, [](std::uint32_t, OcrPage) {});
    // Joined before any assertion: leaving the test early with a joinable thread would end the
    // whole process.
    canceller.join();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind, ErrorKind::Cancelled) << s.error().display();
    // The 3 s bound lies well under the render's limit, so a page that merely ran into that limit
    // cannot pass for a cancelled one.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3)) << "the render's own time limit is 8 s";
}

TEST(SearchablePdfExport, KilledExportLeavesTheOldFile) {
    TempDir dir;
    const pdf::PdfEngine pdf = test::pdf_engine();
    auto engine = OcrEngine::create(OcrOptions{test::tessdata_dir(), {"eng"}, 300, 3});
    ASSERT_TRUE(engine);
    std::vector<test::HandPage> pages(4);
    const fs::path src = dir / "src.pdf";
    test::write_file(src, test::hand_pdf(pages));
    const OcrInput input = OcrInput::pdf({src, std::nullopt, 4});
    const fs::path target = dir / "target.pdf";
    // Killed while pages are rendered, and once more right before the file is written.
    for (const char* at : {"2/4", "4/4"}) {
        // Written anew in each round, so the second kill does not depend on what the first one
        // left.
        test::write_file(target, "previous content");
        const std::string label = at;
        pid_t child = fork();
        ASSERT_GE(child, 0);
        // The child works on its own copy of the process. If no signal ends it, _exit leaves
        // without running the test framework's shutdown, and the parent then fails on WIFSIGNALED.
        if (child == 0) {
            int steps = 0;
            JobContext ctx(std::make_shared<const ProgressFn>([&](Progress p) {
                // "2/4" comes when the second page starts. "4/4" comes twice, at the start of page
                // four and when all four are done, so the counter waits for the second. SIGKILL
                // cannot be caught, so no clean-up code runs in the child.
                if (p.label == label && (label != "4/4" || ++steps == 2)) ::kill(::getpid(), SIGKILL);
            }));
            (void)engine->searchable_pdf_from(pdf, input, std::vector<OcrPage>(4, OcrPage{"", {}, 0, 300}), target, ctx);
            ::_exit(0);
        }
        int status = 0;
        // Waiting for the child comes first; reading the target earlier could see it while the
        // export is still running.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << at;
        EXPECT_EQ(WTERMSIG(status), SIGKILL);
        EXPECT_EQ(test::read_all(target), "previous content") << at;
    }
}

}  // namespace
}  // namespace ovisto::ocr
