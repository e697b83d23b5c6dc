// Hostile and damaged PDFs: a page that would take forever stops as too complex without
// holding other documents, cancels and aborts reach a running page, and a file with no
// readable page is an error, never an empty document.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/pdf/pdf.hpp"
#include "core/pdf/pdf_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace ovisto::pdf {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using test::HandPage;
using test::assemble;
using test::form_bomb;
using test::stream;

fs::path library_dir() { return fs::path(OVISTO_BINARY_DIR) / "resources" / "pdfium"; }

PdfEngine engine() {
    Result<PdfEngine> e = PdfEngine::create(library_dir());
    EXPECT_TRUE(e.has_value()) << (e ? "" : e.error().display());
    return *e;
}

// Twelve pages of text with the page tree and the catalogue last, as many writers put them.
std::string twelve_pages() {
    constexpr int n = 12;
    std::vector<std::string> objects;
    for (int i = 0; i < n; ++i)
        objects.push_back(stream("", "BT /F1 24 Tf 72 700 Td (Page " + std::to_string(i + 1) + " of twelve) Tj ET"));
    std::string kids;
    for (int i = 0; i < n; ++i) {
        objects.push_back("<< /Type /Page /Parent " + std::to_string(2 * n + 2) +
                          " 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 " + std::to_string(2 * n + 1) +
                          " 0 R >> >> /Contents " + std::to_string(i + 1) + " 0 R >>");
        kids += std::to_string(n + 1 + i) + " 0 R ";
    }
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>");
    objects.push_back("<< /Type /Catalog /Pages " + std::to_string(2 * n + 2) + " 0 R >>");
    return assemble(objects, static_cast<std::size_t>(2 * n + 3));
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

constexpr std::string_view kTooComplex = "pdf error: page too complex to render";
constexpr std::string_view kDamaged = "pdf error: damaged PDF: no page could be read";

TEST(PdfHostile, PageBombStopsAsTooComplexWhileOtherDocumentsGoOn) {
    PdfEngine e = engine();
    test::TempDir tmp;
    test::write_file(tmp / "bomb.pdf", form_bomb());
    HandPage small;
    small.lines = {{72, 700, 12, "A small page"}};
    test::write_file(tmp / "small.pdf", test::hand_pdf({small}));

    Result<PdfDocument> bomb = e.open(tmp / "bomb.pdf");
    ASSERT_TRUE(bomb) << bomb.error().display();
    const auto started = Clock::now();
    auto render = std::async(std::launch::async, [&] { return e.render(*bomb, 0, 2.0f); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    // Another document opens and renders at once while the bomb is in hand.
    const auto other = Clock::now();
    Result<PdfDocument> doc = e.open(tmp / "small.pdf");
    ASSERT_TRUE(doc) << doc.error().display();
    Result<RgbaImage> img = e.render(*doc, 0, 1.0f);
    ASSERT_TRUE(img) << img.error().display();
    EXPECT_LT(seconds_since(other), 1.0);

    Result<RgbaImage> stopped = render.get();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().display(), kTooComplex);
    EXPECT_LT(seconds_since(started), 10.0);

    // Its text too (one call at a time works in one document, so this came after).
    const auto text = Clock::now();
    Result<std::string> no_text = e.page_text(*bomb, 0);
    ASSERT_FALSE(no_text);
    EXPECT_EQ(no_text.error().display(), kTooComplex);
    EXPECT_LT(seconds_since(text), 10.0);
}

TEST(PdfHostile, EachBudgetStopsThePage) {
    PdfEngine e = engine();
    test::TempDir tmp;
    test::write_file(tmp / "bomb.pdf", form_bomb());
    HandPage plain;
    plain.lines = {{72, 700, 12, "Plain text"}};
    test::write_file(tmp / "plain.pdf", test::hand_pdf({plain}));
    Result<PdfDocument> bomb = e.open(tmp / "bomb.pdf");
    Result<PdfDocument> doc = e.open(tmp / "plain.pdf");
    ASSERT_TRUE(bomb && doc);

    struct Case {
        const char* name;
        WorkLimits limits;
        bool on_bomb;
        double within;
    };
    const std::vector<Case> cases = {
        {"time", {std::chrono::milliseconds(400), 0, 0, {}}, true, 3.0},
        {"work", {std::chrono::milliseconds(0), 10'000, 0, {}}, true, 3.0},
        // A real page needs MuPDF's font and parsed objects: 16 KiB is too little.
        {"memory", {std::chrono::milliseconds(0), 0, 16u << 10, {}}, false, 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto t = Clock::now();
        Result<RgbaImage> r = e.render(c.on_bomb ? *bomb : *doc, 0, 1.0f, c.limits);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), kTooComplex);
        EXPECT_LT(seconds_since(t), c.within);
    }
    // The same page under the default limits is fine, so nothing stays aborted.
    EXPECT_TRUE(e.render(*doc, 0, 1.0f));
    EXPECT_NE(e.page_text(*doc, 0)->find("Plain text"), std::string::npos);
}

TEST(PdfHostile, CancelAndAbortAllReachARunningPage) {
    PdfEngine e = engine();
    test::TempDir tmp;
    test::write_file(tmp / "bomb.pdf", form_bomb());
    test::write_file(tmp / "bomb2.pdf", form_bomb());
    Result<PdfDocument> bomb = e.open(tmp / "bomb.pdf");
    Result<PdfDocument> bomb2 = e.open(tmp / "bomb2.pdf");
    ASSERT_TRUE(bomb && bomb2);

    std::atomic<bool> cancel{false};
    WorkLimits limits;
    limits.time = std::chrono::milliseconds(60'000);
    limits.operations = 0;
    limits.cancelled = [&] { return cancel.load(); };
    auto t = Clock::now();
    auto cancelled = std::async(std::launch::async, [&] { return e.render(*bomb, 0, 1.0f, limits); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancel = true;
    Result<RgbaImage> r = cancelled.get();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(ErrorKind::Cancelled)) << r.error().display();
    EXPECT_LT(seconds_since(t), 2.0);

    // What quitting does: every page running anywhere stops, whatever its own limits.
    WorkLimits slow;
    slow.time = std::chrono::milliseconds(60'000);
    slow.operations = 0;
    t = Clock::now();
    auto a = std::async(std::launch::async, [&] { return e.render(*bomb, 0, 1.0f, slow); });
    auto b = std::async(std::launch::async, [&] { return e.search(*bomb2, "anything", slow); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    PdfEngine::abort_all();
    Result<RgbaImage> ra = a.get();
    auto rb = b.get();
    ASSERT_FALSE(ra);
    EXPECT_TRUE(ra.error().is(ErrorKind::Cancelled));
    ASSERT_FALSE(rb);
    EXPECT_TRUE(rb.error().is(ErrorKind::Cancelled));
    EXPECT_LT(seconds_since(t), 2.0);
}

TEST(PdfHostile, DamagedFilesFailCleanlyOrOpenWhatCanBeRead) {
    PdfEngine e = engine();
    test::TempDir tmp;
    const std::string whole = twelve_pages();
    auto at = [&](std::string_view what) { return whole.find(what); };
    std::string count_zero = whole;
    count_zero.replace(count_zero.find("/Count 12"), 9, "/Count 0 ");
    std::string looped = whole;  // the trailer's previous table is itself
    looped.replace(looped.find("trailer\n<<"), 10, "trailer\n<< /Prev " + std::to_string(at("xref\n")));

    struct Case {
        const char* name;
        std::string bytes;
        std::uint32_t pages;  // 0: the damaged-file error
        bool repaired = false;
    };
    const std::vector<Case> cases = {
        {"first quarter", whole.substr(0, whole.size() / 4), 0},
        {"first half", whole.substr(0, whole.size() / 2), 0},
        {"cut before the page tree", whole.substr(0, at("<< /Type /Pages")), 0},
        {"cut before the catalogue", whole.substr(0, at("<< /Type /Catalog")), 0},
        {"no cross-reference table", whole.substr(0, at("xref\n")), 12},
        // MuPDF believes the count; qpdf walks the kids.
        {"page tree counting none", count_zero, 12, true},
        {"cross-reference loop", looped, 12},
        {"whole", whole, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = tmp / (std::string(c.name) + ".pdf");
        test::write_file(file, c.bytes);
        Result<PdfDocument> doc = e.open(file);
        test::Ran qpdf = test::run({"qpdf", "--show-npages", file.string()});
        if (c.pages == 0) {
            ASSERT_FALSE(doc) << doc->pages << " pages";
            EXPECT_EQ(doc.error().display(), kDamaged);
            EXPECT_EQ(doc.error().key, "job.pdf_damaged");
            // Only where qpdf finds no page either.
            EXPECT_TRUE(qpdf.status != 0 || std::stoi(qpdf.out) == 0) << qpdf.out;
            continue;
        }
        ASSERT_TRUE(doc) << doc.error().display();
        EXPECT_EQ(doc->pages, c.pages);
        EXPECT_EQ(doc->repaired, c.repaired);
        for (std::uint32_t p = 0; p < doc->pages; ++p) {
            Result<std::string> text = e.page_text(*doc, p);
            ASSERT_TRUE(text) << text.error().display();
            EXPECT_NE(text->find("Page " + std::to_string(p + 1) + " of twelve"), std::string::npos);
        }
    }
    // Not a PDF at all stays that error.
    test::write_file(tmp / "garbage.pdf", std::string(4096, 'x'));
    Result<PdfDocument> garbage = e.open(tmp / "garbage.pdf");
    ASSERT_FALSE(garbage);
    EXPECT_EQ(garbage.error().display(), "pdf error: file not in PDF format or corrupted");
    EXPECT_EQ(garbage.error().key, "") << "the library's own words have no text of ours";
}

// Where the page the user asked for stops as too complex, the error names the text the
// interface shows for it.
TEST(PdfHostile, TooComplexCarriesItsInterfaceText) {
    PdfEngine e = engine();
    test::TempDir tmp;
    test::write_file(tmp / "bomb.pdf", form_bomb());
    Result<PdfDocument> bomb = e.open(tmp / "bomb.pdf");
    ASSERT_TRUE(bomb);
    Result<RgbaImage> r = e.render(*bomb, 0, 1.0f, {std::chrono::milliseconds(300), 0, 0, {}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), kTooComplex);
    EXPECT_EQ(r.error().key, "job.pdf_too_complex");
}

// How many pages qpdf reaches by walking the page tree (not the tree's own count).
std::size_t qpdf_pages(const fs::path& file) {
    test::Ran ran = test::run({"qpdf", "--json", "--json-key=pages", file.string()});
    EXPECT_EQ(ran.status, 0) << ran.err;
    std::size_t n = 0;
    for (std::size_t at = ran.out.find("\"pageposfrom1\""); at != std::string::npos; at = ran.out.find("\"pageposfrom1\"", at + 1)) ++n;
    return n;
}

// Links of this process's open files that name the repair copy.
std::size_t open_repair_copies() {
    std::size_t n = 0;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const fs::path target = fs::read_symlink(fd.path(), ec);
        if (!ec && target.string().find("recovered.pdf") != std::string::npos) ++n;
    }
    return n;
}

// Page trees MuPDF finds no page in while qpdf reaches every page: the document opens from
// qpdf's copy with qpdf's pages, each page keeps what it inherited, and the copy's name is
// gone at once, its space once the document closes.
TEST(PdfHostile, RepairedTreesOpenWithQpdfsPagesAndLeaveNoCopy) {
    PdfEngine e = engine();
    test::TempDir tmp;
    const fs::path runtime = tmp / "runtime";
    fs::create_directories(runtime);
    const char* old_runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string kept = old_runtime ? old_runtime : "";
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

    // Three pages under an inner node that holds their font and size; the root's count is `count`.
    auto nested = [](const std::string& count) {
        std::vector<std::string> objects = {
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R] /Count " + count + " >>",
            "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R 6 0 R] /Count 3 /MediaBox [0 0 300 200]"
            " /Resources << /Font << /F1 10 0 R >> >> >>"};
        for (int i = 0; i < 3; ++i)
            objects.push_back("<< /Type /Page /Parent 3 0 R /Contents " + std::to_string(7 + i) + " 0 R >>");
        for (int i = 0; i < 3; ++i)
            objects.push_back(stream("", "BT /F1 24 Tf 20 100 Td (Leaf " + std::to_string(i + 1) + ") Tj ET"));
        objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
        return assemble(objects, 1);
    };
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"counting none", nested("0")},
        {"counting a word", nested("(three)")},
        {"counting below none", nested("-3")},
        {"counting a missing object", nested("40 0 R")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = tmp / (std::string(c.name) + ".pdf");
        test::write_file(file, c.bytes);
        ASSERT_EQ(qpdf_pages(file), 3u);
        Result<PdfDocument> doc = e.open(file);
        ASSERT_TRUE(doc) << doc.error().display();
        EXPECT_EQ(doc->pages, 3u);
        EXPECT_TRUE(doc->repaired);
        Result<std::vector<std::array<float, 2>>> sizes = e.page_sizes(*doc);
        ASSERT_TRUE(sizes);
        EXPECT_EQ(sizes->back(), (std::array<float, 2>{300, 200})) << "the inherited media box";
        for (std::uint32_t p = 0; p < 3; ++p) {
            Result<std::string> text = e.page_text(*doc, p);
            ASSERT_TRUE(text) << text.error().display();
            EXPECT_NE(text->find("Leaf " + std::to_string(p + 1)), std::string::npos) << *text;
        }
        Result<RgbaImage> image = e.render(*doc, 2, 1.0f);
        ASSERT_TRUE(image) << image.error().display();
        EXPECT_EQ(image->width, 300u);
        const bool inked = std::any_of(image->pixels.begin(), image->pixels.end(), [](std::uint8_t v) { return v < 128; });
        EXPECT_TRUE(inked) << "the inherited font draws";
        // Nothing of the copy is left under the private folder while the document is open...
        for (const auto& entry : fs::recursive_directory_iterator(runtime))
            EXPECT_FALSE(entry.is_regular_file()) << entry.path();
        EXPECT_EQ(open_repair_copies(), 1u);
        // ...and its space goes with the document: four others push it out of the cache.
        for (int i = 0; i < 4; ++i) {
            HandPage page;
            page.lines = {{72, 700, 12, "Other " + std::to_string(i)}};
            const fs::path other = tmp / ("other" + std::to_string(i) + ".pdf");
            test::write_file(other, test::hand_pdf({page}));
            ASSERT_TRUE(e.open(other));
        }
        EXPECT_FALSE(PdfEngine::is_open_for_testing(file));
        EXPECT_EQ(open_repair_copies(), 0u);
    }
    if (old_runtime)
        ::setenv("XDG_RUNTIME_DIR", kept.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
}

// Page trees counting more pages than are allowed: the error names the count the file
// gives, also past what 32 bits hold (MuPDF's count is an int, so 2^32 + 70000 came out as
// 70000); a count MuPDF reads as below none is repaired from the pages qpdf reaches, and
// one that wraps to the pages there are opens with them.
TEST(PdfHostile, PageCountsPastTheLimitAreReportedAsWritten) {
    PdfEngine e = engine();
    test::TempDir tmp;
    auto counting = [](const std::string& count) {
        return assemble({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count " + count + " >>",
                         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R >>", stream("", "")},
                        1);
    };
    const struct {
        const char* count;
        std::uint32_t pages;  // 0: too many pages
    } cases[] = {
        {"70000", 0},
        {"4295037296", 0},  // 2^32 + 70000
        {"1099511697776", 0},  // 2^40 + 70000
        {"2147483648", 1},  // 2^31: below none as an int
        {"4294967297", 1},  // 2^32 + 1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        const fs::path file = tmp / (std::string(c.count) + ".pdf");
        test::write_file(file, counting(c.count));
        Result<PdfDocument> doc = e.open(file);
        if (c.pages == 0) {
            ASSERT_FALSE(doc) << doc->pages;
            EXPECT_EQ(doc.error().display(), "pdf error: too many pages: " + std::string(c.count) + " (at most 65535)");
        } else {
            ASSERT_TRUE(doc) << doc.error().display();
            EXPECT_EQ(doc->pages, c.pages);
        }
    }
}

}  // namespace
}  // namespace ovisto::pdf
