/*
 * Checks the PDF engine mostly by comparison: a fixture is made by LibreOffice or written object
 * by object, opened with `PdfEngine`, and the sizes, pixels, words or boxes it gives are held
 * against those of pdfinfo, mutool or pdftotext on the same file. The helpers at the top run those
 * tools and parse their output into small structs, turning zero-based page numbers into the tools'
 * one-based ones. Library binding and open documents are shared by the whole process, so a test
 * may start with documents left open by an earlier one. Other tests compare the engine with
 * itself, across threads, kept text and rewritten files, and the rest cover refused input and PDFs
 * made through `PdfBuilder`.
 */
#include "core/pdf/pdf.hpp"
#include "core/pdf/pdf_testing.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "core/pdf/pdf_fixtures.hpp"
#include "tests/core/document/office_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace ovisto::pdf {
namespace {

namespace fs = std::filesystem;
using test::HandPage;
using test::run;

// The directory comes from a macro set by the build, so the tests bind the library that lies in
// the build tree rather than one installed on the machine.
fs::path library_dir() { return fs::path(OVISTO_BINARY_DIR) / "resources" / "pdfium"; }

// Gives a test its engine value. Calling it in test after test is fine, since creating the engine
// again once the library is bound succeeds. The message picks its operand by the same condition
// because `error()` has a meaning only when there is no value.
PdfEngine engine() {
    Result<PdfEngine> e = PdfEngine::create(library_dir());
    EXPECT_TRUE(e.has_value()) << (e ? "" : e.error().display());
    return *e;
}

// The texts of LibreOffice's fixture below, in the three languages the tests look for.
const char* kEnglish =
    "The quick brown fox jumps over the lazy dog while the patient reader keeps turning the pages of a long "
    "report about rivers, mountains and the weather of many distant places across the northern plains.";
// Holds a word in capitals beside one in small letters, so a search for "привет МИР" has to fold
// Cyrillic case in both directions at once.
const char* kRussian = "Съешь же ещё этих мягких французских булок да выпей чаю. ПРИВЕТ мир.";
// The letter ʻ (U+02BB) lies outside ASCII and stands inside words, so both the text tests and the
// search tests need it to survive extraction unchanged.
const char* kUzbek = "Oʻzbekiston Respublikasi poytaxti Toshkent shahri. Gʻalaba va gʻayrat.";

// Made once for every process of this program under the shared fixtures' lock: a process that
// made its own copy and moved it over the one another test holds open would change the file
// under that test.
fs::path lo_fixture() {
    // The lambda fills the directory it is handed and reports with its return value whether that
    // worked.
    const fs::path dir = test::shared_fixtures("pdf-languages", "languages.pdf 1", [](const fs::path& into) {
        // This directory goes away when the lambda returns, so the finished PDF has to be copied
        // out of it before then.
        test::TempDir tmp;
        // A small PNG for the image.
        run({"convert", "-size", "120x80", "gradient:blue-yellow", (tmp / "picture.png").string()});
        // The charset is declared because the paragraphs below hold UTF-8 Cyrillic and Uzbek
        // letters, which a reader assuming a one-byte charset would garble.
        std::string html = "<html><head><meta charset=\"utf-8\"></head><body>";
        html += "<p style=\"font-size:14pt\">" + std::string(kEnglish) + "</p>";
        html += "<p>" + std::string(kRussian) + "</p>";
        html += "<p>" + std::string(kUzbek) + "</p>";
        html += "<p><img src=\"picture.png\" width=\"120\" height=\"80\"></p>";
        // The forced break gives the file a second page, and "Zebra" stands nowhere else in it, so
        // a search for that word shows whether hits carry the right page number.
        html += "<p style=\"page-break-before:always\">Second page with the word Zebra.</p></body></html>";
        const fs::path made = test::libreoffice_pdf(tmp.path(), "languages", html);
        std::error_code ec;
        // This overload reports a failure through `ec` instead of throwing, so a failed copy
        // becomes a false return.
        fs::copy_file(made, into / "languages.pdf", fs::copy_options::overwrite_existing, ec);
        return !ec;
    });
    return dir / "languages.pdf";
}

// Page 1: plain letter size with an annotation; page 2: /Rotate 90; page 3: a crop box away
// from the origin; page 4: /Rotate 270 on a crop box.
fs::path hand_fixture(const fs::path& dir) {
    // In user space, y grows upwards from the bottom edge, so the line at 700 stands above the one
    // at 650. These words, sizes and places are relied on by the size, search and pixel tests
    // below; changing one means checking them all.
    HandPage plain;
    plain.lines = {{72, 700, 24, "Hello Annotated World"}, {72, 650, 12, "second line of text"}};
    plain.annotation = true;
    HandPage turned;
    turned.rotate = 90;
    turned.lines = {{100, 500, 18, "Turned page words"}};
    HandPage cropped;
    // Read as the corners of a PDF box, this leaves 400 by 600 points. A box that does not start
    // at the origin shows up code that forgets to subtract its corner.
    cropped.crop = {50, 100, 450, 700};
    cropped.lines = {{120, 600, 16, "Cropped box text"}};
    HandPage both;
    both.rotate = 270;
    // The box is 500 by 600 points, and turned by 270 degrees it is shown as 600 by 500, so the
    // shift and the turn have to be applied together.
    both.crop = {20, 30, 520, 630};
    both.lines = {{100, 400, 14, "Crop and turn"}};
    const fs::path p = dir / "hand.pdf";
    test::write_file(p, test::hand_pdf({plain, turned, cropped, both}));
    return p;
}

// Splits on white space, so two texts compare equal when they have the same words in the same
// order. Line breaks, runs of spaces and the form feed pdftotext puts after a page make no
// difference.
std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    std::istringstream in{std::string(text)};
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// --- pdfinfo, pdftotext -bbox, mutool draw

struct InfoPage {
    // Width and height as pdfinfo prints them, before the page is turned; `rot` has to be applied
    // by the caller to get the size as shown.
    float w = 0, h = 0;
    int rot = 0;
};

// Asks for a page range because pdfinfo then prints numbered lines for each page instead of one
// size for the document. A page whose line is missing stays 0 by 0 and fails the later comparison.
std::vector<InfoPage> pdfinfo_pages(const fs::path& pdf, int pages) {
    test::Ran r = run({"pdfinfo", "-f", "1", "-l", std::to_string(pages), pdf.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<InfoPage> out(static_cast<std::size_t>(pages));
    // From a line such as "Page    2 size: 612 x 792 pts", the first pattern takes 2, 612 and 792.
    // The second takes the page number and the angle from the "rot" line.
    std::regex size(R"(Page\s+(\d+) size:\s+([\d.]+) x ([\d.]+))"), rot(R"(Page\s+(\d+) rot:\s+(\d+))");
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_search(line, m, size)) {
            // Page numbers start at 1 here and the vector at 0. Using `at` turns a page number
            // outside the requested range into an exception instead of a write past the end.
            auto& p = out.at(std::stoul(m[1]) - 1);
            p.w = std::stof(m[2]);
            p.h = std::stof(m[3]);
        } else if (std::regex_search(line, m, rot)) {
            out.at(std::stoul(m[1]) - 1).rot = std::stoi(m[2]);
        }
    }
    return out;
}

// A word and its box in points, measured from the top left corner of the shown page with y growing
// downwards, so `y0` is the upper edge and `y1` the lower.
struct BoxWord {
    std::string word;
    float x0, y0, x1, y1;
};

// Takes a zero-based page and lists its words in pdftotext's order. With `-cropbox` the
// coordinates count from the crop box, as the engine's rectangles do; without it, the cropped
// pages would be off by the box's corner.
std::vector<BoxWord> bbox_words(const fs::path& pdf, int page) {
    test::Ran r = run({"pdftotext", "-cropbox", "-bbox", "-f", std::to_string(page + 1), "-l", std::to_string(page + 1),
                       pdf.string(), "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<BoxWord> out;
    // The raw string needs its own delimiter `re` because the pattern contains a closing
    // parenthesis followed by a quote, which would end a plain one. Coordinates with a minus sign
    // do not match, and character entities in a word stay as they are written.
    std::regex word(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), word); it != std::sregex_iterator(); ++it)
        out.push_back({(*it)[5], std::stof((*it)[1]), std::stof((*it)[2]), std::stof((*it)[3]), std::stof((*it)[4])});
    return out;
}

// A picture as mutool writes it: three bytes per pixel, rows from the top down with no padding, so
// pixel (x, y) starts at byte (y * w + x) * 3.
struct Ppm {
    int w = 0, h = 0;
    std::string rgb;
};

// Parses the text header through a stream, then cuts the pixel bytes out of the same data by the
// stream's position.
Ppm read_ppm(const fs::path& p) {
    std::string data = test::read_all(p);
    Ppm img;
    std::istringstream in(data);
    std::string magic;
    int maxval = 0;
    in >> magic >> img.w >> img.h >> maxval;
    // Exactly one white space byte parts the header from the pixels. Skipping white space freely
    // would also eat a first pixel byte that happens to be 10 or 32.
    in.get();
    EXPECT_EQ(magic, "P6");
    img.rgb = data.substr(static_cast<std::size_t>(in.tellg()));
    return img;
}

// Mean absolute difference per channel over the area both images cover.
double mean_diff(const RgbaImage& a, const Ppm& b) {
    // The two renderers may round a page's size differently by a pixel, so only the shared corner
    // is compared. Each image keeps its own width as its row stride in the sums below, and the
    // alpha byte, which the PPM lacks, is left out.
    const int w = std::min<int>(static_cast<int>(a.width), b.w), h = std::min<int>(static_cast<int>(a.height), b.h);
    double sum = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                sum += std::abs(int(a.pixels[(static_cast<std::size_t>(y) * a.width + x) * 4 + c]) -
                                int(static_cast<unsigned char>(b.rgb[(static_cast<std::size_t>(y) * b.w + x) * 3 + c])));
    // The result is in levels of 0 to 255, so the limit of 1.0 used below means less than one
    // level per channel on average. With no shared area this is 0 / 0, a NaN, and the callers'
    // less-than check then fails.
    return sum / (double(w) * h * 3);
}

// ---------------------------------------------------------------------------

TEST(PdfEngine, BindsOnceAndReportsOurBuild) {
    // Has to come first: the library must be bound before a directory that does not exist can be
    // accepted below.
    PdfEngine first = engine();
    EXPECT_NE(PdfEngine::library_version().find("ovisto-pdfium"), std::string::npos);
    // Bound: any directory will do now.
    EXPECT_TRUE(PdfEngine::create("/nonexistent").has_value());
    // The directory belongs to the binding, so the later call with another path must leave the one
    // reported here alone.
    EXPECT_EQ(first.library_dir(), library_dir());
}

// Takes pdfinfo's unturned sizes, turns them by the page's angle and expects the engine to give
// the size as the page is shown.
TEST(PdfEngine, PageSizesMatchPdfinfoWithRotationAndCropBox) {
    PdfEngine e = engine();
    test::TempDir tmp;
    for (const fs::path& pdf : {lo_fixture(), hand_fixture(tmp.path())}) {
        SCOPED_TRACE(pdf.string());
        Result<PdfDocument> doc = e.open(pdf);
        ASSERT_TRUE(doc) << doc.error().display();
        auto sizes = e.page_sizes(*doc);
        ASSERT_TRUE(sizes);
        // Equal lengths are asserted before the loop indexes both lists by the same `i`.
        ASSERT_EQ(sizes->size(), doc->pages);
        const auto info = pdfinfo_pages(pdf, static_cast<int>(doc->pages));
        for (std::size_t i = 0; i < info.size(); ++i) {
            // A quarter turn either way exchanges the sides: a page of 612 by 792 with an angle of
            // 90 must come back as 792 by 612. At 0 and 180 the sides stay as they are.
            const bool swap = info[i].rot == 90 || info[i].rot == 270;
            EXPECT_NEAR((*sizes)[i][0], swap ? info[i].h : info[i].w, 0.01) << "page " << i;
            EXPECT_NEAR((*sizes)[i][1], swap ? info[i].w : info[i].h, 0.01) << "page " << i;
        }
    }
}

// One page's size is that page's entry of the list, turned and cropped pages included; a page
// past the end fails as out of range.
TEST(PdfEngine, PageSizeIsThatPagesEntryOfTheList) {
    PdfEngine e = engine();
    test::TempDir tmp;
    for (const fs::path& pdf : {lo_fixture(), hand_fixture(tmp.path())}) {
        SCOPED_TRACE(pdf.filename().string());
        Result<PdfDocument> doc = e.open(pdf);
        ASSERT_TRUE(doc) << doc.error().display();
        const auto sizes = e.page_sizes(*doc);
        ASSERT_TRUE(sizes);
        for (std::uint32_t p = 0; p < doc->pages; ++p) {
            Result<std::array<float, 2>> size = e.page_size(*doc, p);
            ASSERT_TRUE(size) << size.error().display();
            // Compared exactly, not within a tolerance, so both calls have to reach a size by the
            // same arithmetic.
            EXPECT_EQ(*size, (*sizes)[p]) << "page " << p;
        }
        // The page count itself is the first index past the end. The message shows a range whose
        // upper end is excluded: for four pages, "page 4 out of range (0..4)".
        EXPECT_EQ(e.page_size(*doc, doc->pages).error().display(),
                  "pdf error: page " + std::to_string(doc->pages) + " out of range (0.." + std::to_string(doc->pages) + ")");
    }
}

// A long document finds its pages through a map of its page tree: read backwards, then in a
// scattered order, each page is still itself (its own words and size), whether the tree is
// flat or nested, and a tree the map cannot take (a kid that is no page) still reads as
// MuPDF walks it.
TEST(PdfEngine, PagesOfALongDocumentInAnyOrder) {
    PdfEngine e = engine();
    test::TempDir tmp;
    constexpr int kPages = 60;
    // Page i is 300 + i points wide and says "Leaf i"; `nested` puts them under nodes of ten.
    auto book = [&](bool nested, bool stray_kid) {
        // Object n of the file is `objects[n - 1]`, and `objects.size() + 1` is the number the
        // next one will get. Object 2, the root of the page tree, stays empty here because its
        // kids are not known yet.
        std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
        const std::size_t font = 3;
        objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
        std::vector<std::size_t> pages;
        for (int i = 0; i < kPages; ++i) {
            // Content and page alternate after the font, so page i has its content in object 4 +
            // 2i and itself in object 5 + 2i. The page's `/Contents` below is therefore its own
            // number less one.
            objects.push_back(test::stream("", "BT /F1 20 Tf 20 100 Td (Leaf " + std::to_string(i) + ") Tj ET"));
            pages.push_back(objects.size() + 1);
            objects.push_back("");  // the page, once its parent is known
        }
        std::string root_kids;
        for (int node = 0; node < (nested ? kPages / 10 : 1); ++node) {
            // Taken before the node is pushed, so it is the number the node is about to get.
            // Nested, the 60 pages end at object 123 and the six nodes become 124 to 129; flat,
            // the parent is the root, object 2.
            const std::size_t parent = nested ? objects.size() + 1 : 2;
            std::string kids;
            // Nested, node 3 takes pages 30 to 39; flat, the single round takes them all.
            const int first = nested ? node * 10 : 0, last = nested ? first + 10 : kPages;
            for (int i = first; i < last; ++i) {
                // The width differs from page to page, so a page fetched in place of another is
                // caught by its size as well as by its words.
                objects[pages[i] - 1] = "<< /Type /Page /Parent " + std::to_string(parent) + " 0 R /MediaBox [0 0 " +
                                        std::to_string(300 + i) + " 200] /Resources << /Font << /F1 " +
                                        std::to_string(font) + " 0 R >> >> /Contents " + std::to_string(pages[i] - 1) +
                                        " 0 R >>";
                kids += std::to_string(pages[i]) + " 0 R ";
            }
            if (nested) {
                objects.push_back("<< /Type /Pages /Parent 2 0 R /Kids [" + kids + "] /Count 10 >>");
                root_kids += std::to_string(parent) + " 0 R ";
            } else {
                root_kids = kids;
            }
        }
        // Adds the font object as a last kid while `/Count` stays at 60. The list then has 61
        // entries for 60 pages, so kids cannot be taken for pages one to one.
        if (stray_kid) root_kids += std::to_string(font) + " 0 R ";
        objects[1] = "<< /Type /Pages /Kids [" + root_kids + "] /Count " + std::to_string(kPages) + " >>";
        return test::assemble(objects, 1);
    };
    std::vector<std::uint32_t> order;
    for (int i = kPages - 1; i >= 0; --i) order.push_back(static_cast<std::uint32_t>(i));
    // 37 and 60 share no factor, so this passes through each page exactly once, far apart from one
    // to the next: 0, 37, 14, 51, 28 and so on.
    for (int i = 0; i < kPages; ++i) order.push_back(static_cast<std::uint32_t>((i * 37) % kPages));
    const struct {
        const char* name;
        bool nested, stray;
    } cases[] = {{"flat", false, false}, {"nested", true, false}, {"a stray kid", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = tmp / (std::string(c.name) + ".pdf");
        test::write_file(file, book(c.nested, c.stray));
        Result<PdfDocument> doc = e.open(file);
        ASSERT_TRUE(doc) << doc.error().display();
        ASSERT_EQ(doc->pages, static_cast<std::uint32_t>(kPages));
        for (std::uint32_t p : order) {
            Result<std::string> text = e.page_text(*doc, p);
            ASSERT_TRUE(text) << text.error().display();
            EXPECT_EQ(words(*text), words("Leaf " + std::to_string(p))) << "page " << p;
            // Whole numbers of this size are exact in a float, so plain equality is right here.
            EXPECT_EQ(e.page_size(*doc, p).value()[0], static_cast<float>(300 + p)) << "page " << p;
        }
    }
}

// Pages of one document drawn by several threads at once come out as drawn one after another,
// pixel for pixel, in RGBA with every pixel opaque.
TEST(PdfEngine, RendersFromSeveralThreadsMatchOneByOne) {
    PdfEngine e = engine();
    test::TempDir tmp;
    for (const fs::path& pdf : {lo_fixture(), hand_fixture(tmp.path())}) {
        SCOPED_TRACE(pdf.filename().string());
        Result<PdfDocument> doc = e.open(pdf);
        ASSERT_TRUE(doc);
        std::vector<RgbaImage> alone;
        // The reference pictures are drawn before a thread starts, so they come from renders that
        // had no company.
        for (std::uint32_t p = 0; p < doc->pages; ++p) alone.push_back(e.render(*doc, p, 1.5f).value());
        std::vector<std::vector<RgbaImage>> together(4);
        std::vector<std::thread> threads;
        // The outer vector has its full size before the threads start, and thread t writes to
        // `together[t]` alone, so no lock is needed. `t` is captured by value because the loop
        // goes on changing it.
        for (std::size_t t = 0; t < together.size(); ++t) {
            threads.emplace_back([&, t] {
                // Each thread starts at another page, so different pages are drawn at once.
                together[t].resize(doc->pages);
                for (std::uint32_t k = 0; k < doc->pages; ++k) {
                    // On the four-page fixture, thread 1 draws pages 1, 2, 3, 0 and thread 2 draws
                    // 2, 3, 0, 1.
                    const std::uint32_t p = static_cast<std::uint32_t>((k + t) % doc->pages);
                    // A failed render leaves an image without pixels in its place, which the
                    // comparison after the joins reports.
                    if (Result<RgbaImage> img = e.render(*doc, p, 1.5f)) together[t][p] = std::move(*img);
                }
            });
        }
        for (auto& th : threads) th.join();
        for (std::size_t t = 0; t < together.size(); ++t)
            for (std::uint32_t p = 0; p < doc->pages; ++p) {
                EXPECT_EQ(together[t][p].width, alone[p].width);
                EXPECT_EQ(together[t][p].height, alone[p].height);
                EXPECT_TRUE(together[t][p].pixels == alone[p].pixels) << "thread " << t << " page " << p;
            }
        for (const RgbaImage& img : alone) {
            bool opaque = true;
            // Bytes come as red, green, blue, alpha, so the alpha values stand at 3, 7, 11 and so
            // on.
            for (std::size_t i = 3; i < img.pixels.size(); i += 4) opaque = opaque && img.pixels[i] == 255;
            EXPECT_TRUE(opaque);
        }
    }
}

// While one operation holds a document (a long render), renders of its other pages from other
// threads go on in spare handles of the same file and draw the same pixels; the spares stay
// within their cap however many threads ask at once.
TEST(PdfEngine, RendersGoOnWhileAnotherOperationHoldsTheDocument) {
    PdfEngine e = engine();
    const fs::path pdf = lo_fixture();
    Result<PdfDocument> doc = e.open(pdf);
    ASSERT_TRUE(doc);
    // Page 1 is asked for by number further down, so a second page has to exist.
    ASSERT_GE(doc->pages, 2u);
    std::vector<RgbaImage> alone;
    for (std::uint32_t p = 0; p < doc->pages; ++p) alone.push_back(e.render(*doc, p, 2.0f).value());

    // An empty optional marks a page that was not drawn while the document was held, which is told
    // apart from one drawn wrongly.
    std::vector<std::optional<RgbaImage>> meanwhile(doc->pages);
    std::optional<std::array<float, 2>> size;
    // The callback runs on this thread while the document is held, and the renders must come from
    // another thread to count as other users of it.
    ASSERT_TRUE(ovisto::pdf::testing::hold_document(*doc, [&] {
        // Would wait for the holder (this thread) forever if it needed the document's own handle.
        std::thread other([&] {
            for (std::uint32_t p = 0; p < doc->pages; ++p)
                if (Result<RgbaImage> img = e.render(*doc, p, 2.0f)) meanwhile[p] = std::move(*img);
            // The size of a page has to be available during the hold too, not just its picture.
            if (auto s = e.page_size(*doc, 1)) size = *s;
        });
        // Joined inside the callback, so what the other thread did was finished before the
        // document was let go. A join after it would let blocked renders pass.
        other.join();
    }));
    // The matching pixels alone would not show how they were drawn; a spare handle left behind
    // shows that the second way was taken.
    EXPECT_GE(ovisto::pdf::testing::spare_handles(*doc), 1u);
    for (std::uint32_t p = 0; p < doc->pages; ++p) {
        ASSERT_TRUE(meanwhile[p].has_value()) << "page " << p;
        EXPECT_TRUE(meanwhile[p]->pixels == alone[p].pixels) << "page " << p;
    }
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(*size, e.page_size(*doc, 1).value());

    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            // Two passes over the pages by eight threads ask for far more handles at once than the
            // cap of three allows.
            for (std::uint32_t k = 0; k < 2 * doc->pages; ++k) {
                const std::uint32_t p = static_cast<std::uint32_t>((k + t) % doc->pages);
                Result<RgbaImage> img = e.render(*doc, p, 2.0f);
                // The threads just count mismatches in an atomic and the main thread reports the
                // sum. A failed render is counted by the first half of the condition, before the
                // image would be read.
                if (!img || img->pixels != alone[p].pixels) ++wrong;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_LE(ovisto::pdf::testing::spare_handles(*doc), 3u);
}

TEST(PdfEngine, RenderHasTheRoundedSizeAndMatchesMutool) {
    PdfEngine e = engine();
    test::TempDir tmp;
    const fs::path hand = hand_fixture(tmp.path());
    for (const fs::path& pdf : {lo_fixture(), hand}) {
        Result<PdfDocument> doc = e.open(pdf);
        ASSERT_TRUE(doc);
        auto sizes = *e.page_sizes(*doc);
        for (std::uint32_t page = 0; page < doc->pages; ++page) {
            // Mutool takes dots per inch where the engine takes a scale, and a scale of 1 is 72,
            // so these three are 18, 72 and 150 dots per inch.
            for (float scale : {0.25f, 1.0f, 150.0f / 72.0f}) {
                SCOPED_TRACE(pdf.filename().string() + " page " + std::to_string(page) + " scale " + std::to_string(scale));
                Result<RgbaImage> img = e.render(*doc, page, scale);
                ASSERT_TRUE(img) << img.error().display();
                // Sides are rounded to the nearest pixel, not cut: 400 points at 150 / 72 are
                // 833.33 and give 833, while 833.5 would give 834.
                EXPECT_EQ(img->width, std::lround(sizes[page][0] * scale));
                EXPECT_EQ(img->height, std::lround(sizes[page][1] * scale));
                // Asserted, because the comparison below reads pixels by width and height and
                // would run past a shorter buffer.
                ASSERT_EQ(img->pixels.size(), std::size_t(img->width) * img->height * 4);
                const fs::path ppm = tmp / "peer.ppm";
                test::Ran r = run({"mutool", "draw", "-q", "-r", std::to_string(72.0 * scale), "-o", ppm.string(),
                                   pdf.string(), std::to_string(page + 1)});
                ASSERT_EQ(r.status, 0) << r.err;
                EXPECT_LT(mean_diff(*img, read_ppm(ppm)), 1.0);
            }
        }
    }
    // The annotation is drawn: its red square sits at user space (400..500, 600..700).
    Result<PdfDocument> doc = e.open(hand);
    Result<RgbaImage> img = e.render(*doc, 0, 1.0f);
    ASSERT_TRUE(img);
    // User space counts y from the bottom and the image counts rows from the top, so y 650 on a
    // page 792 high is row 142. Column 450 and that row are the middle of the square, well away
    // from its edges.
    const std::uint8_t* px = &img->pixels[(static_cast<std::size_t>(792 - 650) * img->width + 450) * 4];
    EXPECT_GT(px[0], 200);
    EXPECT_LT(px[1], 60);
    EXPECT_EQ(px[3], 255);
}

// Pictures each decoder of the library draws (JPEG, JPEG 2000), made by Pillow and wrapped as
// they are by img2pdf: drawn as mutool draws them, and the picture's colour where it stands.
TEST(PdfEngine, PicturesOfEachCodecDrawAsMutoolDrawsThem) {
    PdfEngine e = engine();
    test::TempDir tmp;
    for (const char* kind : {"JPEG", "JPEG2000"}) {
        SCOPED_TRACE(kind);
        // `kind` is a plain pointer, so it is made a string first to compare the letters and not
        // the addresses. Its text is also the format name passed to Pillow below.
        const std::string ext = std::string(kind) == "JPEG" ? "jpg" : "jp2";
        const fs::path picture = tmp / ("picture." + ext), pdf = tmp / ("picture-" + ext + ".pdf");
        test::Ran made = run({"/usr/bin/python3", "-c",
                              "import sys\nfrom PIL import Image\n"
                              "Image.new('RGB', (64, 48), (200, 40, 90)).save(sys.argv[1], sys.argv[2])",
                              picture.string(), kind});
        // Skipping returns from the whole test, so where one kind cannot be made the kinds after
        // it are not tried either.
        if (made.status != 0) GTEST_SKIP() << "Pillow cannot write " << kind << ": " << made.err;
        test::Ran wrapped = run({"img2pdf", "-o", pdf.string(), picture.string()});
        if (wrapped.status != 0) GTEST_SKIP() << "img2pdf: " << wrapped.err;
        Result<PdfDocument> doc = e.open(pdf);
        ASSERT_TRUE(doc) << doc.error().display();
        Result<RgbaImage> img = e.render(*doc, 0, 1.0f);
        ASSERT_TRUE(img) << img.error().display();
        const fs::path ppm = tmp / "peer.ppm";
        test::Ran r = run({"mutool", "draw", "-q", "-r", "72", "-o", ppm.string(), pdf.string(), "1"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_LT(mean_diff(*img, read_ppm(ppm)), 1.0);
        // The picture fills the page img2pdf makes for it, so the middle pixel of the render lies
        // inside the picture whatever the page size.
        const std::uint8_t* px = &img->pixels[(static_cast<std::size_t>(img->height / 2) * img->width + img->width / 2) * 4];
        // JPEG does not keep colours exactly, hence a margin of a few levels around the 200, 40,
        // 90 the picture was filled with.
        EXPECT_NEAR(px[0], 200, 6);
        EXPECT_NEAR(px[1], 40, 6);
        EXPECT_NEAR(px[2], 90, 6);
    }
}

// Compares word lists rather than raw text, because spacing and line breaks are each tool's own
// choice.
TEST(PdfEngine, PageTextHasPdftotextsWords) {
    PdfEngine e = engine();
    test::TempDir tmp;
    for (const fs::path& pdf : {lo_fixture(), hand_fixture(tmp.path())}) {
        Result<PdfDocument> doc = e.open(pdf);
        ASSERT_TRUE(doc);
        for (std::uint32_t page = 0; page < doc->pages; ++page) {
            SCOPED_TRACE(pdf.filename().string() + " page " + std::to_string(page));
            Result<std::string> text = e.page_text(*doc, page);
            ASSERT_TRUE(text) << text.error().display();
            test::Ran peer = run({"pdftotext", "-f", std::to_string(page + 1), "-l", std::to_string(page + 1),
                                  pdf.string(), "-"});
            ASSERT_EQ(peer.status, 0);
            EXPECT_EQ(words(*text), words(peer.out));
        }
    }
    Result<PdfDocument> doc = e.open(lo_fixture());
    // Two words of the fixture are looked for directly as well: agreement with pdftotext would not
    // show letters that both of them had lost.
    EXPECT_NE(e.page_text(*doc, 0)->find("булок"), std::string::npos);
    EXPECT_NE(e.page_text(*doc, 0)->find("Oʻzbekiston"), std::string::npos);
}

// Page text is UTF-8 of every length: one byte (ASCII), two (Latin, Cyrillic), three (the euro
// sign, a CJK letter) and four (a letter past the first plane, a surrogate pair in between).
TEST(PdfEngine, PageTextWritesEveryLengthOfUtf8) {
    PdfEngine e = engine();
    test::TempDir tmp;
    // Maps six byte codes of the font to Unicode, written as UTF-16. The sixth is a surrogate
    // pair: D835 DC00 stands for 0x10000 + (0x35 << 10) + 0 = U+1D400, which takes four bytes in
    // UTF-8.
    const std::string cmap =
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CIDSystemInfo << /Registry (Adobe) "
        "/Ordering (UCS) /Supplement 0 >> def /CMapName /Adobe-Identity-UCS def /CMapType 2 def "
        "1 begincodespacerange <00> <FF> endcodespacerange 6 beginbfchar <01> <0041> <02> <00E9> <03> <0416> "
        "<04> <20AC> <05> <4E2D> <06> <D835DC00> endbfchar endcmap CMapName currentdict /CMap defineresource pop end end";
    // The order fixes the object numbers: the font is object 4, its Unicode map 5 and the content
    // 6, as the references inside them say.
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Resources << /Font << /F1 4 0 R >> >> "
        "/Contents 6 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 5 0 R >>",
        test::stream("", cmap),
        test::stream("", "BT /F1 12 Tf 20 100 Td (\001\002\003\004\005\006 \001) Tj ET"),
    };
    const fs::path pdf = tmp.path() / "utf8.pdf";
    test::write_file(pdf, test::assemble(objects, 1));
    Result<PdfDocument> doc = e.open(pdf);
    ASSERT_TRUE(doc) << doc.error().display();
    Result<std::string> text = e.page_text(*doc, 0);
    ASSERT_TRUE(text) << text.error().display();
    // By character the bytes are 41, C3 A9, D0 96, E2 82 AC, E4 B8 AD, F0 9D 90 80, a space and
    // 41. The space also ends the last hex escape, which would otherwise take the following A as
    // one more digit.
    EXPECT_EQ(*text, "A\xC3\xA9\xD0\x96\xE2\x82\xAC\xE4\xB8\xAD\xF0\x9D\x90\x80 A");
}

// First checks queries whose case differs from the page's, then takes a phrase that a line break
// splits on the page and expects one hit made of two rectangles.
TEST(PdfEngine, SearchFoldsCaseAndSplitsWrappedPhrases) {
    PdfEngine e = engine();
    const fs::path pdf = lo_fixture();
    Result<PdfDocument> doc = e.open(pdf);
    ASSERT_TRUE(doc);
    struct Case {
        std::string query;
        std::uint32_t page;
    };
    for (const Case& c : std::vector<Case>{{"QUICK BROWN", 0}, {"привет МИР", 0}, {"МЯГКИХ", 0}, {"zebra", 1},
                                           {"oʻzbekiston", 0}, {"GʻALABA", 0}}) {
        SCOPED_TRACE(c.query);
        auto hits = e.search(*doc, c.query);
        ASSERT_TRUE(hits) << hits.error().display();
        ASSERT_EQ(hits->size(), 1u);
        EXPECT_EQ((*hits)[0].page, c.page);
        // These phrases stand on one line, so one rectangle covers each match.
        EXPECT_EQ((*hits)[0].rects.size(), 1u);
    }
    EXPECT_TRUE(e.search(*doc, "no such words here")->empty());
    // A query of blanks finds nothing without the file being needed: the document here is made by
    // hand and names a path rather than one that was opened.
    EXPECT_TRUE(PdfEngine::create(library_dir())->search({"/missing.pdf", {}, 1}, "   ")->empty());

    // The first line's last word and the second line's first word, from pdftotext's boxes.
    const auto boxes = bbox_words(pdf, 0);
    ASSERT_GT(boxes.size(), 10u);
    // Walks along the first line: while the next word's top lies above this word's bottom, both
    // are on the same line. It stops with `at` on the line's last word, and the assertion after it
    // fails if there is no second line.
    std::size_t at = 0;
    while (at + 1 < boxes.size() && boxes[at + 1].y0 < boxes[at].y1) ++at;
    ASSERT_LT(at + 1, boxes.size());
    const BoxWord& a = boxes[at];
    const BoxWord& b = boxes[at + 1];
    // The query has a plain space where the page has a line break, so the search has to treat the
    // two alike.
    auto hits = e.search(*doc, a.word + " " + b.word);
    ASSERT_TRUE(hits);
    ASSERT_EQ(hits->size(), 1u);
    ASSERT_EQ((*hits)[0].rects.size(), 2u) << a.word << " " << b.word;
    // A rectangle is left, top, width and height, whereas `BoxWord` holds two corners; right edges
    // are therefore compared as `r[0] + r[2]`.
    const auto& r0 = (*hits)[0].rects[0];
    const auto& r1 = (*hits)[0].rects[1];
    EXPECT_NEAR(r0[0], a.x0, 1.0);
    EXPECT_NEAR(r0[0] + r0[2], a.x1, 1.0);
    EXPECT_NEAR(r1[0], b.x0, 1.0);
    EXPECT_NEAR(r1[0] + r1[2], b.x1, 1.0);
    // Up and down, the middles are compared and not the edges, as the two sides may give a line
    // slightly different heights.
    EXPECT_NEAR(r0[1] + r0[3] / 2, (a.y0 + a.y1) / 2, 1.0);
    EXPECT_NEAR(r1[1] + r1[3] / 2, (b.y0 + b.y1) / 2, 1.0);
}

// Two matches on the first page, none on the second and one on the third: hits have to stay
// separate, come in page order and keep their page numbers across a page without text.
TEST(PdfEngine, SearchGivesOneHitPerMatch) {
    PdfEngine e = engine();
    test::TempDir tmp;
    std::vector<HandPage> pages(3);
    pages[0].lines = {{72, 700, 14, "A zebra walks"}, {72, 600, 14, "another ZEBRA runs"}};
    pages[2].lines = {{72, 700, 14, "the last zebra"}};
    const fs::path pdf = tmp / "zebras.pdf";
    test::write_file(pdf, test::hand_pdf(pages));
    Result<PdfDocument> doc = e.open(pdf);
    ASSERT_TRUE(doc);
    auto hits = e.search(*doc, "zebra");
    ASSERT_TRUE(hits) << hits.error().display();
    ASSERT_EQ(hits->size(), 3u);
    EXPECT_EQ((*hits)[0].page, 0u);
    EXPECT_EQ((*hits)[1].page, 0u);
    EXPECT_EQ((*hits)[2].page, 2u);
    for (const SearchHit& h : *hits) EXPECT_EQ(h.rects.size(), 1u);
    // The first match is the upper line.
    EXPECT_LT((*hits)[0].rects[0][1], (*hits)[1].rects[0][1]);
}

// Covers one page for each way a page can be shown: plain, turned, cropped, and both. The peer
// boxes are those of the page as displayed, so a rectangle left in user space misses them.
TEST(PdfEngine, SearchRectsAreInTheDisplayedPage) {
    PdfEngine e = engine();
    test::TempDir tmp;
    const fs::path pdf = hand_fixture(tmp.path());
    Result<PdfDocument> doc = e.open(pdf);
    ASSERT_TRUE(doc);
    struct Case {
        std::string query, first_word;
        std::uint32_t page;
    };
    for (const Case& c : std::vector<Case>{{"hello annotated", "Hello", 0}, {"TURNED page", "Turned", 1},
                                           {"cropped BOX", "Cropped", 2}, {"crop and", "Crop", 3}}) {
        SCOPED_TRACE(c.query);
        auto hits = e.search(*doc, c.query);
        ASSERT_TRUE(hits);
        ASSERT_EQ(hits->size(), 1u);
        ASSERT_EQ((*hits)[0].page, c.page);
        const auto& r = (*hits)[0].rects.at(0);
        const auto boxes = bbox_words(pdf, static_cast<int>(c.page));
        ASSERT_FALSE(boxes.empty());
        const BoxWord& w = boxes[0];
        // Makes sure the first box is the word the query starts with, otherwise the position
        // checks below would compare different words.
        EXPECT_EQ(w.word, c.first_word);
        // The hit starts where the first word starts, in the page as it is shown. Across the
        // line the boxes differ by the substituted Helvetica's ascent and descent (the font is
        // not embedded), so that axis gets a few points.
        const float cx = r[0] + r[2] / 2, cy = r[1] + r[3] / 2;
        // Pages 1 and 3 are turned by 90 and 270 degrees, so their text runs down or up and the
        // line's thickness lies along x.
        const bool vertical = c.page == 1 || c.page == 3;
        if (vertical) {
            EXPECT_NEAR(cx, (w.x0 + w.x1) / 2, 4.0);
            // Turned by 90 degrees clockwise, text runs downwards and starts at its upper edge;
            // turned by 270 it runs upwards and starts at its lower edge. The start is the edge
            // compared, because the query covers more words than the one box.
            if (c.page == 1) EXPECT_NEAR(r[1], w.y0, 1.0);
            else EXPECT_NEAR(r[1] + r[3], w.y1, 1.0);
        } else {
            EXPECT_NEAR(r[0], w.x0, 1.0);
            EXPECT_NEAR(cy, (w.y0 + w.y1) / 2, 4.0);
        }
    }
}

// Standard fonts (their published metrics), a font described by its descriptor but not
// embedded, and LibreOffice's embedded fonts: each hit's box is pdftotext's word box.
TEST(PdfEngine, SearchBoxesAreTheWordBoxesOfPdftotext) {
    PdfEngine e = engine();
    test::TempDir tmp;
    // One line per font, each font named by the letter under which the page's resources list it,
    // and each at another size so that an error that grows with the size shows.
    const std::string content =
        "BT /T 20 Tf 72 700 Td (Serif words here) Tj ET\n"
        "BT /C 14 Tf 72 650 Td (Mono words there) Tj ET\n"
        "BT /H 30 Tf 72 560 Td (Sans words again) Tj ET\n"
        "BT /D 18 Tf 72 480 Td (Described words) Tj ET\n";
    // Object numbers follow this order: content 4, the four fonts 5 to 8, and the descriptor 9,
    // which the last font refers to.
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /T 5 0 R /C 6 0 R /H 7 0 R "
        "/D 8 0 R >> >> /Contents 4 0 R >>",
        test::stream("", content),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Courier-Bold >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Type /Font /Subtype /TrueType /BaseFont /Georgia /FirstChar 32 /LastChar 126 /Widths [" +
            [] {
                // One width for each code from 32 to 126, 95 in all. At 500 thousandths of the
                // font size, a letter at 18 points advances 9 points, so "Described" starts at 72
                // and ends at 72 + 9 * 9 = 153.
                std::string w;
                for (int i = 32; i <= 126; ++i) w += "500 ";
                return w;
            }() +
            "] /FontDescriptor 9 0 R >>",
        "<< /Type /FontDescriptor /FontName /Georgia /Flags 34 /FontBBox [-200 -250 1200 950] /ItalicAngle 0 "
        "/Ascent 917 /Descent -219 /CapHeight 692 /StemV 80 >>",
    };
    const fs::path fonts = tmp / "fonts.pdf";
    test::write_file(fonts, test::assemble(objects, 1));
    for (const fs::path& pdf : {fonts, lo_fixture(), hand_fixture(tmp.path())}) {
        SCOPED_TRACE(pdf.filename().string());
        Result<PdfDocument> doc = e.open(pdf);
        ASSERT_TRUE(doc) << doc.error().display();
        const auto words = bbox_words(pdf, 0);
        int compared = 0;
        for (const BoxWord& w : words) {
            // Short words are left out, and a dozen per file is enough. The length counts bytes,
            // not letters.
            if (w.word.size() < 4 || compared >= 12) continue;
            bool letters = true;
            // Under the default locale, a byte of a Cyrillic letter is no letter here, so just
            // plain ASCII words remain. The cast is needed because `isalpha` is undefined for
            // negative values.
            for (char c : w.word) letters = letters && std::isalpha(static_cast<unsigned char>(c));
            if (!letters) continue;
            auto hits = e.search(*doc, w.word);
            ASSERT_TRUE(hits);
            // The hit on this word: the one starting nearest to it.
            const std::array<float, 4>* best = nullptr;
            float distance = 1e9f;
            for (const SearchHit& h : *hits) {
                if (h.page != 0) continue;
                const auto& r = h.rects.front();
                // The same letters may also match elsewhere on the page, so the hit is chosen by
                // its distance from the word's upper left corner, across plus down.
                const float d = std::abs(r[0] - w.x0) + std::abs(r[1] - w.y0);
                if (d < distance) {
                    distance = d;
                    // Points into `hits`, which lives until the end of this round of the loop, so
                    // it stays valid for the checks below.
                    best = &r;
                }
            }
            ASSERT_NE(best, nullptr) << w.word;
            const auto& r = *best;
            SCOPED_TRACE(w.word);
            EXPECT_NEAR(r[0], w.x0, 1.0);
            EXPECT_NEAR(r[0] + r[2], w.x1, 1.0);
            EXPECT_NEAR(r[1], w.y0, 1.0);
            EXPECT_NEAR(r[1] + r[3], w.y1, 1.0);
            ++compared;
        }
        // Without a lower bound, a file in which no word qualified would pass with nothing
        // compared.
        EXPECT_GE(compared, 3);
    }
}

// Takes input from unreadable bytes to wrong arguments and expects an error value of the right
// kind, with the message spelled out where callers may see it.
TEST(PdfEngine, BadInputFailsCleanly) {
    PdfEngine e = engine();
    test::TempDir tmp;
    const std::string good = test::read_all(lo_fixture());
    // Keeps the first third, which cuts off the end of the file, where a PDF reader starts looking
    // for the table of objects.
    test::write_file(tmp / "truncated.pdf", good.substr(0, good.size() / 3));
    test::write_file(tmp / "garbage.pdf", std::string(4096, '\x7f') + "not a pdf at all");
    test::write_file(tmp / "empty.pdf", "");
    test::Ran enc = run({"qpdf", "--encrypt", "user-pass", "owner-pass", "256", "--", lo_fixture().string(),
                         (tmp / "encrypted.pdf").string()});
    ASSERT_EQ(enc.status, 0) << enc.err;
    HandPage huge;
    huge.width = huge.height = 14400;  // 200 inches
    huge.lines = {{72, 72, 12, "Huge"}};
    test::write_file(tmp / "huge.pdf", test::hand_pdf({huge}));

    for (const char* name : {"garbage.pdf", "empty.pdf", "encrypted.pdf"}) {
        SCOPED_TRACE(name);
        Result<PdfDocument> doc = e.open(tmp / name);
        ASSERT_FALSE(doc);
        EXPECT_TRUE(doc.error().is(ErrorKind::Pdf)) << doc.error().display();
    }
    // Opening with no password gives the same message as a wrong one would, as its wording covers
    // both.
    EXPECT_EQ(e.open(tmp / "encrypted.pdf").error().display(), "pdf error: password required or incorrect password");
    Result<PdfDocument> unlocked = e.open(tmp / "encrypted.pdf", "user-pass");
    ASSERT_TRUE(unlocked);
    EXPECT_NE(e.page_text(*unlocked, 0)->find("quick"), std::string::npos);

    // A truncated file either opens (repaired) or fails; whatever opens renders or fails cleanly.
    if (Result<PdfDocument> doc = e.open(tmp / "truncated.pdf"))
        for (std::uint32_t p = 0; p < doc->pages; ++p) (void)e.render(*doc, p, 1.0f);

    // A file that is not there is an input error, kept apart from the PDF errors above for a file
    // that is there but cannot be read as a PDF.
    Result<PdfDocument> missing = e.open(tmp / "missing.pdf");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is(ErrorKind::Io));

    Result<PdfDocument> doc = e.open(tmp / "huge.pdf");
    ASSERT_TRUE(doc);
    // At scale 20 a side would be 288000 pixels and the image about 330 GB, so the request has to
    // be refused by its size. At 0.5, further down, the same page needs 7200 by 7200 pixels and is
    // drawn.
    EXPECT_EQ(e.render(*doc, 0, 20.0f).error().display(), "pdf error: page too large to render at scale 20");
    // NaN needs a place of its own in this list: it is neither above nor below zero, so a test for
    // `scale <= 0` alone would let it through.
    for (float bad : {0.0f, -0.0f, -1.0f, std::nanf(""), INFINITY})
        EXPECT_TRUE(e.render(*doc, 0, bad).error().display().starts_with("pdf error: invalid render scale"));
    EXPECT_EQ(e.render(*doc, 1, 1.0f).error().display(), "pdf error: page 1 out of range (0..1)");
    // 65536 becomes 0 when cut to 16 bits, so a narrowed page number would quietly give the text
    // of the first page instead of this error.
    EXPECT_EQ(e.page_text(*doc, 65536).error().display(), "pdf error: page 65536 out of range (0..1)");
    // The refused calls before this one must leave the document usable.
    EXPECT_TRUE(e.render(*doc, 0, 0.5f).has_value());
}

// A file no reader can recover is refused with the error alone: nothing of the libraries'
// goes to the process's standard error (qpdf writes an error left untaken there at cleanup).
TEST(PdfEngine, RefusedFilesWriteNothingOnStandardError) {
    PdfEngine e = engine();
    test::TempDir tmp;
    test::write_file(tmp / "garbage.pdf", std::string(4096, '\x7f') + "not a pdf at all");
    const std::vector<fs::path> files = {fs::path(OVISTO_SOURCE_DIR) / "tests/fuzz/corpus/pdf/truncated.pdf",
                                         tmp / "garbage.pdf"};
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        ASSERT_TRUE(fs::exists(file));
        const fs::path said = tmp / "stderr.txt";
        // Text already waiting in the buffer has to go out to the real standard error first, or it
        // would land in the captured file and count against the engine.
        std::fflush(stderr);
        // Keeps a second descriptor for the real standard error, so that it can be put back after
        // the call.
        const int saved = ::dup(2);
        // Truncated on opening, so the second file does not inherit what the first one left.
        const int to = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(saved, 0);
        ASSERT_GE(to, 0);
        ::dup2(to, 2);
        // Nothing between the two switches may return from the test, or standard error would stay
        // redirected; the result is therefore kept here and checked after the descriptors are
        // restored.
        Result<PdfDocument> doc = e.open(file);
        // Flushed while still redirected, so buffered output reaches the file being checked and
        // not the terminal.
        std::fflush(stderr);
        ::dup2(saved, 2);
        ::close(saved);
        ::close(to);
        ASSERT_FALSE(doc);
        EXPECT_TRUE(doc.error().is(ErrorKind::Pdf)) << doc.error().display();
        EXPECT_EQ(test::read_all(said), "");
    }
}

// Open documents are counted for the whole process, so ones left by earlier tests count too; the
// first four opens push those out.
TEST(PdfEngine, KeepsFourDocumentsLeastRecentlyUsedOut) {
    PdfEngine e = engine();
    test::TempDir tmp;
    std::vector<fs::path> files;
    for (int i = 0; i < 5; ++i) {
        HandPage p;
        p.lines = {{72, 700, 12, "File " + std::to_string(i)}};
        files.push_back(tmp / ("f" + std::to_string(i) + ".pdf"));
        test::write_file(files.back(), test::hand_pdf({p}));
    }
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(e.open(files[static_cast<std::size_t>(i)]));
    ASSERT_TRUE(e.open(files[1]));  // protects the second-oldest
    // From oldest to newest, the documents are 0, 1, 2, 3, then 0, 2, 3, 1 once file 1 is opened
    // again. Opening file 4 drops file 0 and leaves the other four.
    ASSERT_TRUE(e.open(files[4]));
    EXPECT_EQ(PdfEngine::open_count_for_testing(), 4u);
    EXPECT_FALSE(PdfEngine::is_open_for_testing(files[0]));
    for (int i : {1, 2, 3, 4}) EXPECT_TRUE(PdfEngine::is_open_for_testing(files[static_cast<std::size_t>(i)]));
    // The same file reached through a "." component has to be found under its one entry.
    EXPECT_TRUE(PdfEngine::is_open_for_testing(tmp.path() / "." / "f1.pdf"));

    // A changed file is read afresh and its old entry dropped.
    HandPage wide;
    wide.width = 842;
    wide.height = 595;
    HandPage second = wide;
    // The new version has two pages where the old had one, so the page count alone tells which of
    // them was read.
    test::write_file(files[2], test::hand_pdf({wide, second}));
    Result<PdfDocument> doc = e.open(files[2]);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->pages, 2u);
    EXPECT_FLOAT_EQ((*e.page_sizes(*doc))[0][0], 842.0f);
    // Still four: the new version took the old one's place. Had it been added beside the old
    // entry, another document would have been pushed out for it.
    EXPECT_EQ(PdfEngine::open_count_for_testing(), 4u);
}

// Text pages are kept between calls: reading every page's text, then searching, then reading
// again gives what a copy of the file read for the first time gives, in either order; a file
// rewritten on disk is read afresh, its kept pages with it.
TEST(PdfEngine, KeptTextPagesGiveWhatFreshOnesGive) {
    PdfEngine e = engine();
    test::TempDir tmp;
    const fs::path hand = hand_fixture(tmp.path());
    for (const fs::path& pdf : {lo_fixture(), hand}) {
        SCOPED_TRACE(pdf.filename().string());
        // Two copies under different names get separate entries, so text kept for one cannot serve
        // the other.
        const fs::path first = tmp / ("first-" + pdf.filename().string());
        const fs::path second = tmp / ("second-" + pdf.filename().string());
        fs::copy_file(pdf, first);
        fs::copy_file(pdf, second);
        Result<PdfDocument> a = e.open(first);
        Result<PdfDocument> b = e.open(second);
        ASSERT_TRUE(a && b);
        const std::vector<std::string> queries = {"text", "QUICK BROWN", "привет", "zebra", "Turned page"};
        // `a`: text first, then searches; `b`: searches first, then text.
        std::vector<std::string> text_a, text_b;
        for (std::uint32_t p = 0; p < a->pages; ++p) text_a.push_back(e.page_text(*a, p).value());
        std::vector<std::vector<SearchHit>> hits_a, hits_b;
        for (const auto& q : queries) hits_a.push_back(e.search(*a, q).value());
        for (const auto& q : queries) hits_b.push_back(e.search(*b, q).value());
        for (std::uint32_t p = 0; p < b->pages; ++p) text_b.push_back(e.page_text(*b, p).value());
        EXPECT_EQ(text_a, text_b);
        EXPECT_EQ(hits_a, hits_b);
        // By now the text comes after searches that read the same pages, and it has to equal what
        // the first reading gave.
        for (std::uint32_t p = 0; p < a->pages; ++p) EXPECT_EQ(e.page_text(*a, p).value(), text_a[p]);
        for (std::size_t q = 0; q < queries.size(); ++q) EXPECT_EQ(e.search(*a, queries[q]).value(), hits_a[q]);
    }

    HandPage before;
    before.lines = {{72, 700, 12, "Words before"}};
    const fs::path changing = tmp / "changing.pdf";
    test::write_file(changing, test::hand_pdf({before}));
    Result<PdfDocument> doc = e.open(changing);
    ASSERT_TRUE(doc);
    EXPECT_EQ(words(e.page_text(*doc, 0).value()), (std::vector<std::string>{"Words", "before"}));
    HandPage after;
    after.lines = {{72, 700, 12, "Other words after the change"}};
    test::write_file(changing, test::hand_pdf({after}));
    // `doc` was opened before the file was rewritten and is used again on purpose: the call has to
    // notice the change on disk without a new `open`.
    EXPECT_EQ(words(e.page_text(*doc, 0).value()), words("Other words after the change"));
    // The old word must be gone from search too, which shows that the kept pages were dropped
    // together with the old file.
    EXPECT_EQ(e.search(*doc, "before").value().size(), 0u);
    EXPECT_EQ(e.search(*doc, "after").value().size(), 1u);
}

// Every creation call: fonts (Latin, Cyrillic, Uzbek, bold by outline), rectangles, a line,
// an image and a link.
Status draw_sample(PdfBuilder& b) {
    // The bytes stay in this string until the function returns, so the pointer handed to
    // `load_font` is good for as long as the drawing lasts.
    const std::string font_bytes = test::read_all("/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf");
    if (font_bytes.empty()) return Unexpected(CoreError::pdf("Noto Sans is not installed"));
    auto font = b.load_font({reinterpret_cast<const std::uint8_t*>(font_bytes.data()), font_bytes.size()});
    if (!font) return Unexpected(font.error());
    auto page = b.new_page(595, 842);
    if (!page) return Unexpected(page.error());
    auto check = [](Status s) { return s; };
    if (Status s = check(b.fill_rect(*page, 50, 700, 250, 760, {230, 240, 255})); !s) return s;
    if (Status s = b.stroke_rect(*page, 50, 700, 250, 760, {37, 99, 235}, 2); !s) return s;
    if (Status s = b.line(*page, 50, 690, 545, 690, {0, 0, 0}, 1); !s) return s;
    // Eight pixels of four bytes each fill the 4 by 2 image. Red is 255 in each of them and green
    // rises in steps of 30 up to 210, so a test can look for red wherever it samples the picture.
    RgbaImage img{4, 2, {}};
    for (int i = 0; i < 8; ++i) img.pixels.insert(img.pixels.end(), {255, std::uint8_t(i * 30), 0, 255});
    if (Status s = b.image(*page, img, 300, 700, 80, 40); !s) return s;
    // The first four numbers leave the text unscaled and unturned; the last two put its start at
    // (60, 650), (60, 620) and (60, 590).
    const PdfMatrix at1{1, 0, 0, 1, 60, 650}, at2{1, 0, 0, 1, 60, 620}, at3{1, 0, 0, 1, 60, 590};
    if (Status s = b.text(*page, *font, 14, "Hello Latin text", at1, {0, 0, 0}); !s) return s;
    if (Status s = b.text(*page, *font, 14, "Привет, кириллица", at2, {0, 0, 0}, 0.42f); !s) return s;
    if (Status s = b.text(*page, *font, 14, "Oʻzbek tili gʻalaba", at3, {20, 20, 120}); !s) return s;
    // Comes after the drawing calls it has to take in. The link follows it, being an annotation of
    // the page and not part of its content.
    if (Status s = b.generate_content(*page); !s) return s;
    return b.link(*page, 60, 585, 200, 605, "https://example.org/path?q=1", "D:20250115103000Z00'00'");
}

// Draws with each builder call, then lets qpdf check the structure, pdftotext the words and
// pdffonts the font, before the engine reads its own file back.
TEST(PdfEngine, CreatesPdfsThatPeersAccept) {
    PdfEngine e = engine();
    test::TempDir tmp;
    const fs::path out = tmp / "made.pdf";
    Status made = e.create(out, draw_sample);
    ASSERT_TRUE(made) << made.error().display();
    test::Ran check = run({"qpdf", "--check", out.string()});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    test::Ran text = run({"pdftotext", out.string(), "-"});
    EXPECT_NE(text.out.find("Hello Latin text"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Привет, кириллица"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Oʻzbek tili gʻalaba"), std::string::npos) << text.out;
    test::Ran fonts = run({"pdffonts", out.string()});
    EXPECT_NE(fonts.out.find("CID TrueType"), std::string::npos) << fonts.out;
    EXPECT_NE(fonts.out.find("Identity-H"), std::string::npos) << fonts.out;
    // After the encoding, pdffonts prints whether the font is embedded, whether it is a subset and
    // whether it has a map to Unicode. The first and last must be yes, and the middle one may be
    // either.
    std::regex emb(R"(CID TrueType\s+Identity-H\s+yes\s+\S+\s+yes)");
    EXPECT_TRUE(std::regex_search(fonts.out, emb)) << fonts.out;
    // The link's address and its date are not part of the page's text, so they are looked up in
    // qpdf's dump of the objects.
    test::Ran json = run({"qpdf", "--json", out.string()});
    EXPECT_NE(json.out.find("https://example.org/path?q=1"), std::string::npos);
    EXPECT_NE(json.out.find("D:20250115103000Z00'00'"), std::string::npos);
    // Our own engine reads it back.
    Result<PdfDocument> doc = e.open(out);
    ASSERT_TRUE(doc);
    EXPECT_EQ(e.search(*doc, "кириллица")->size(), 1u);
    Result<RgbaImage> img = e.render(*doc, 0, 1.0f);
    ASSERT_TRUE(img);
    // The picture covers x 300 to 380 and y 700 to 740, so (320, 720) lies inside it; counted from
    // the top of an 842 point page, that is row 122.
    const std::uint8_t* px = &img->pixels[(static_cast<std::size_t>(842 - 720) * img->width + 320) * 4];
    EXPECT_GT(px[0], 200);  // the image's red
}

// Writes over a file that is open in the engine: a failed creation has to leave its bytes alone,
// and a successful one must not be hidden by the document kept from before.
TEST(PdfEngine, CreateReplacesOpenDocumentsAndKeepsTheOldFileOnFailure) {
    PdfEngine e = engine();
    test::TempDir tmp;
    const fs::path out = tmp / "doc.pdf";
    HandPage p;
    p.lines = {{72, 700, 12, "Old contents"}};
    test::write_file(out, test::hand_pdf({p, p, p}));
    ASSERT_EQ(e.open(out)->pages, 3u);
    ASSERT_TRUE(PdfEngine::is_open_for_testing(out));

    const std::string before = test::read_all(out);
    // Fails after a page has been made, so the failure comes with output already begun; the error
    // returned by the callback has to reach the caller unchanged.
    Status failed = e.create(out, [](PdfBuilder& b) -> Status {
        if (auto page = b.new_page(100, 100); !page) return Unexpected(page.error());
        return Unexpected(CoreError::pdf("drawing failed"));
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "pdf error: drawing failed");
    EXPECT_EQ(test::read_all(out), before);
    // The open document is closed even though the creation failed, so the next `open` reads the
    // old file again.
    EXPECT_FALSE(PdfEngine::is_open_for_testing(out));
    // Here the error comes from the builder itself, for a page number it has not given out.
    EXPECT_FALSE(e.create(out, [](PdfBuilder& b) -> Status {
        return b.text(7, 0, 12, "x", {}, {});  // no such page
    }));
    EXPECT_EQ(test::read_all(out), before);

    ASSERT_TRUE(e.create(out, [](PdfBuilder& b) -> Status {
        auto page = b.new_page(200, 300);
        if (!page) return Unexpected(page.error());
        return b.generate_content(*page);
    }));
    Result<PdfDocument> doc = e.open(out);
    ASSERT_TRUE(doc);
    // One page instead of three shows that the new file was read and not the one that had been
    // open.
    EXPECT_EQ(doc->pages, 1u);
    EXPECT_FLOAT_EQ((*e.page_sizes(*doc))[0][1], 300.0f);
}

// Mixes the engine's kinds of work across eight threads: by t % 3, threads 0, 3 and 6 render, 1, 4
// and 7 search, and 2 and 5 create files of their own.
TEST(PdfEngine, ThreadsShareTheEngine) {
    PdfEngine e = engine();
    test::TempDir tmp;
    const fs::path hand = hand_fixture(tmp.path());
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            PdfEngine mine = *PdfEngine::create(library_dir());
            for (int round = 0; round < 3; ++round) {
                if (t % 3 == 2) {
                    if (!mine.create(tmp / ("t" + std::to_string(t) + ".pdf"), draw_sample)) ++failures;
                    continue;
                }
                Result<PdfDocument> doc = mine.open(hand);
                if (!doc) {
                    ++failures;
                    continue;
                }
                // The rounds 0 to 2 serve as page numbers, which stay within the fixture's four
                // pages.
                if (t % 3 == 0 && !mine.render(*doc, static_cast<std::uint32_t>(round), 0.5f)) ++failures;
                // The word "page" stands once in the fixture, in the turned page's line, so one
                // hit is the right answer for each search.
                if (t % 3 == 1 && mine.search(*doc, "page")->size() != 1) ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}

// White space is not counted, text without letters is refused, and otherwise the share of suspect
// characters decides: 2 of 5 is 40 % and passes, 3 of 6 is 50 % and does not. Cyrillic letters are
// not suspect, while an accented Latin letter is.
TEST(PdfEngine, UsableTextTest) {
    struct Case {
        std::string text;
        bool usable;
    };
    const std::vector<Case> cases = {
        {"", false},
        {"123 - 456, (78).", false},
        {"caf\u00e9", true},                        // 4 counted, 1 suspect
        {"abc\uE000\uE001", true},                  // 5 counted, 2 suspect: exactly 40 %
        {"abc\uE000\uE001\uE002", false},           // 6 counted, 3 suspect
        {"\u00e9\u00e8\u00a9", false},              // all suspect
        {"Привет мир \u00a0\u0085", true},          // no-break space and NEL are white space
        {"Oʻzbekiston \uFFFD", true},
        {"\uFFFD\uFFFD x", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_usable_text(c.text), c.usable) << c.text;
}

// Two spellings of one path must give one key, while the password is part of the key, so a
// document opened with one is not mixed up with the same file opened without.
TEST(PdfEngine, KeysCompareByPathComponentsAndVersion) {
    test::TempDir tmp;
    test::write_file(tmp / "a.pdf", "x");
    auto a = DocumentKey::of(tmp / "a.pdf", std::nullopt);
    auto b = DocumentKey::of(tmp.path() / "." / "a.pdf", std::nullopt);
    auto c = DocumentKey::of(tmp / "a.pdf", std::string("pw"));
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(*a, *b);
    EXPECT_FALSE(*a == *c);
    EXPECT_TRUE(same_path("/x//y/./z", "/x/y/z"));
    // A path that is the beginning of another is not the same path; the number of components has
    // to agree as well.
    EXPECT_FALSE(same_path("/x/y", "/x/y/z"));
    // No key can be made for a file that does not exist, so the result is an error rather than a
    // key that matches nothing.
    EXPECT_FALSE(DocumentKey::of(tmp / "none.pdf", std::nullopt));
}

// Pages whose text was read stay open with their document; drawing them and reading their
// sizes again and again afterwards, as a conversion to text followed by conversions to
// pictures does, gives what a document that never read its text gives and leaves the kept
// text as it was.
TEST(PdfEngine, PagesDrawnOftenAfterTheirTextWasRead) {
    PdfEngine e = engine();
    test::TempDir tmp;
    // More pages than it takes for the library to map the page tree.
    std::vector<HandPage> leaves;
    for (int i = 0; i < 40; ++i) {
        HandPage p;
        p.width = 200;
        p.height = 120;
        p.lines = {{10, 60, 16, "Leaf " + std::to_string(i) + " of the book"}};
        leaves.push_back(p);
    }
    // The same bytes go into two files, so a difference between the documents can come just from
    // how they were used: `a` has its text read first, `b` is merely drawn and measured.
    const std::string bytes = test::hand_pdf(leaves);
    const fs::path read = tmp / "read.pdf", fresh = tmp / "fresh.pdf";
    test::write_file(read, bytes);
    test::write_file(fresh, bytes);
    Result<PdfDocument> a = e.open(read);
    Result<PdfDocument> b = e.open(fresh);
    ASSERT_TRUE(a && b);
    std::vector<std::string> texts;
    // Reads the text of all the pages before the first one is drawn, so the kept pages are in
    // place for the whole drawing loop.
    for (std::uint32_t p = 0; p < a->pages; ++p) {
        Result<std::string> text = e.page_text(*a, p);
        ASSERT_TRUE(text) << text.error().display();
        EXPECT_EQ(words(*text), words("Leaf " + std::to_string(p) + " of the book"));
        texts.push_back(*text);
    }
    for (std::uint32_t p = 0; p < a->pages; ++p) {
        Result<RgbaImage> want = e.render(*b, p, 1.0f);
        ASSERT_TRUE(want) << want.error().display();
        // Drawing a page several times over shows a state that builds up or wears out between
        // calls, which a single render would miss.
        for (int round = 0; round < 6; ++round) {
            Result<RgbaImage> got = e.render(*a, p, 1.0f);
            ASSERT_TRUE(got) << "page " << p << ", round " << round << ": " << got.error().display();
            ASSERT_EQ(got->pixels, want->pixels) << "page " << p << ", round " << round;
            EXPECT_EQ(e.page_size(*a, p).value(), e.page_size(*b, p).value()) << "page " << p;
        }
    }
    // Reads the text once more, after 240 renders of the same document, to see that drawing did
    // not alter what was kept.
    for (std::uint32_t p = 0; p < a->pages; ++p)
        EXPECT_EQ(e.page_text(*a, p).value(), texts[p]) << "page " << p;
}

}  // namespace
}  // namespace ovisto::pdf
