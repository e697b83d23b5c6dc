// Page text and search against pdftotext over PDFs whose text is more than plain content:
// annotations and form fields that show text, right-to-left lines, ActualText standing for
// glyphs no face has, and content streams broken off at damage. The cases are the shared
// corpus's files, Word files of the corpus exported by us and by LibreOffice, and PDFs written
// here. For each page: our words are pdftotext's in their order, and a search finds each.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/utf8.hpp"
#include "core/document/io.hpp"
#include "core/document/pdf_export/export.hpp"
#include "core/pdf/pdf.hpp"
#include "core/pdf/pdf_fixtures.hpp"
#include "tests/core/document/office_fixtures.hpp"
#include "tests/core/fonts/font_files.hpp"
#include "tests/support/corpora.hpp"
#include "tests/support/temp_dir.hpp"

namespace ovisto::pdf {
namespace {

namespace fs = std::filesystem;

pdf::PdfEngine engine() {
    Result<PdfEngine> e = PdfEngine::create(fs::path(OVISTO_BINARY_DIR) / "resources" / "pdfium");
    EXPECT_TRUE(e) << (e ? "" : e.error().display());
    return *e;
}

fs::path faults() { return test::shared_corpus("faults"); }

// pdftotext marks the direction of right-to-left lines with embedding controls; the words are
// the same without them.
std::vector<std::string> words(const std::string& text) {
    std::string plain;
    for (char32_t c : code_points(text)) {
        if (c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) continue;
        append_utf8(plain, c);
    }
    std::vector<std::string> out;
    std::istringstream in(plain);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

std::string pdftotext(const fs::path& pdf, std::uint32_t page) {
    test::Ran r = test::run({"pdftotext", "-q", "-f", std::to_string(page + 1), "-l", std::to_string(page + 1),
                             pdf.string(), "-"});
    return r.out;
}

// --- PDFs written here

std::string font_dict() { return "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"; }

// One page of content `content` with annotations `annots` (their objects follow the page's).
std::string page_pdf(const std::string& content, const std::vector<std::string>& annots, bool form = false) {
    std::vector<std::string> objects = {
        std::string("<< /Type /Catalog /Pages 2 0 R") + (form ? " /AcroForm << /Fields [6 0 R] >>" : "") + " >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", "", test::stream("", content), font_dict()};
    std::string refs;
    for (std::size_t i = 0; i < annots.size(); ++i) {
        refs += std::to_string(6 + i) + " 0 R ";
        objects.push_back(annots[i]);
    }
    objects[2] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
                 "/Contents 4 0 R" +
                 (annots.empty() ? std::string() : " /Annots [" + refs + "]") + " >>";
    return test::assemble(objects, 1);
}

std::string text_line(float x, float y, const std::string& s) {
    return "BT /F1 14 Tf " + std::to_string(x) + " " + std::to_string(y) + " Td (" + s + ") Tj ET\n";
}

// An appearance stream showing `s` in Helvetica, as form XObject `n`'s body.
std::string appearance(const std::string& s, bool marked) {
    const std::string show = "BT /F1 12 Tf 2 6 Td (" + s + ") Tj ET";
    return test::stream("/Type /XObject /Subtype /Form /BBox [0 0 200 24] /Resources << /Font << /F1 5 0 R >> >>",
                        marked ? "/Tx BMC q " + show + " Q EMC" : show);
}

fs::path free_text_pdf(const fs::path& dir) {
    const std::string content = text_line(72, 700, "The page itself says this.");
    std::vector<std::string> annots = {
        "<< /Type /Annot /Subtype /FreeText /Rect [72 600 272 624] /Contents (Hello annotation) "
        "/DA (/Helv 12 Tf 0 g) /AP << /N 7 0 R >> >>",
        appearance("Hello annotation", false)};
    const fs::path p = dir / "free_text.pdf";
    test::write_file(p, page_pdf(content, annots));
    return p;
}

fs::path form_field_pdf(const fs::path& dir) {
    const std::string content = text_line(72, 700, "Name of the applicant:");
    std::vector<std::string> annots = {
        "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Dilnoza Karimova) /Rect [72 640 272 664] "
        "/DA (/Helv 12 Tf 0 g) /F 4 /AP << /N 7 0 R >> >>",
        appearance("Dilnoza Karimova", true)};
    const fs::path p = dir / "form_field.pdf";
    test::write_file(p, page_pdf(content, annots, true));
    return p;
}

// Twenty lines of text in a deflated stream cut off half way.
fs::path cut_stream_pdf(const fs::path& dir) {
    const char* things[] = {"river", "mill", "grain", "boats", "town", "bread", "market", "bridge", "water", "stone",
                            "field", "harvest", "wheel", "oven", "flour", "cart", "road", "hill", "tower", "gate"};
    std::string content;
    for (int i = 0; i < 20; ++i)
        content += text_line(72, 760 - 36.0f * static_cast<float>(i),
                             "Line " + std::to_string(i + 1) + ": the " + things[i % 20] + " and the " +
                                 things[(i * 7 + 3) % 20] + " by the " + things[(i * 3 + 5) % 20] + ".");
    std::string packed(compressBound(content.size()), '\0');
    uLongf len = packed.size();
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(packed.data()), &len,
                        reinterpret_cast<const Bytef*>(content.data()), content.size(), 9),
              Z_OK);
    packed.resize(len / 2);
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font "
                                        "<< /F1 5 0 R >> >> /Contents 4 0 R >>",
                                        test::stream("/Filter /FlateDecode", packed), font_dict()};
    const fs::path p = dir / "cut_stream.pdf";
    test::write_file(p, test::assemble(objects, 1));
    return p;
}

// --- the table

// pdftotext's own slips where a line changes direction: the words it gives, and what the
// line says (its ToUnicode text in reading order).
struct Slip {
    std::vector<std::string> theirs, right;
};

struct Case {
    std::string name;
    fs::path pdf;
    std::vector<std::string> must_find;  // words search must find on some page
    std::set<std::uint32_t> damaged;     // pages whose content breaks off at damage
    std::vector<Slip> slips = {};
    std::set<std::uint32_t> pages = {};  // the pages compared (all when empty)
};

std::vector<std::string> mended(std::vector<std::string> words, const std::vector<Slip>& slips) {
    for (const Slip& s : slips) {
        auto at = std::search(words.begin(), words.end(), s.theirs.begin(), s.theirs.end());
        EXPECT_NE(at, words.end()) << "pdftotext no longer reads " << s.theirs.front();
        if (at == words.end()) continue;
        at = words.erase(at, at + static_cast<std::ptrdiff_t>(s.theirs.size()));
        words.insert(at, s.right.begin(), s.right.end());
    }
    return words;
}

class PdfTextSources : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::use_builtin_fonts(); }

    // Our export and LibreOffice's of a Word file of the corpus.
    std::pair<fs::path, fs::path> exports(const std::string& docx) {
        const fs::path src = faults() / "docx" / docx;
        const fs::path ours = dir.path() / (fs::path(docx).stem().string() + "-ours.pdf");
        Result<document::Document> doc = document::read(document::SharedBytes(test::read_bytes(src)), document::DocFormat::Docx);
        EXPECT_TRUE(doc) << (doc ? "" : doc.error().display());
        if (doc) {
            Status s = document::pdf_export::export_pdf(*doc, engine(), fonts::FontCatalog::shared(), ours);
            EXPECT_TRUE(s) << (s ? "" : s.error().display());
        }
        const fs::path office = dir.path() / "office";
        test::run({"soffice", "-env:UserInstallation=file://" + (dir.path() / "profile").string(), "--headless",
                   "--norestore", "--convert-to", "pdf", "--outdir", office.string(), src.string()},
                  std::chrono::seconds(240));
        return {ours, office / (fs::path(docx).stem().string() + ".pdf")};
    }

    void check(const Case& c) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(fs::exists(c.pdf)) << c.pdf;
        PdfEngine e = engine();
        Result<PdfDocument> doc = e.open(c.pdf);
        ASSERT_TRUE(doc) << doc.error().display();
        std::set<std::uint32_t> damaged;
        for (std::uint32_t page = 0; page < doc->pages; ++page) {
            SCOPED_TRACE("page " + std::to_string(page + 1));
            Result<PageTextRead> read = e.read_page_text(*doc, page);
            ASSERT_TRUE(read) << read.error().display();
            if (read->damaged) damaged.insert(page);
            if (!c.pages.empty() && !c.pages.count(page)) continue;
            const std::vector<std::string> theirs = mended(words(pdftotext(c.pdf, page)), c.slips);
            EXPECT_EQ(words(read->text), theirs);
            // Each word (once) is found on this page.
            std::set<std::string> seen;
            for (const std::string& w : theirs) {
                if (!seen.insert(w).second) continue;
                Result<std::vector<SearchHit>> hits = e.search(*doc, w);
                ASSERT_TRUE(hits) << hits.error().display();
                bool here = false;
                for (const SearchHit& h : *hits) here |= h.page == page;
                EXPECT_TRUE(here) << "search for \"" << w << "\"";
            }
        }
        EXPECT_EQ(damaged, c.damaged);
        for (const std::string& w : c.must_find) {
            Result<std::vector<SearchHit>> hits = e.search(*doc, w);
            ASSERT_TRUE(hits);
            EXPECT_FALSE(hits->empty()) << "search for \"" << w << "\"";
        }
    }

    test::TempDir dir;
};

TEST_F(PdfTextSources, WrittenHere) {
    for (const Case& c : {
             Case{"a FreeText annotation", free_text_pdf(dir.path()), {"Hello annotation", "itself"}, {}},
             Case{"a form field with a value", form_field_pdf(dir.path()), {"Dilnoza Karimova"}, {}},
             Case{"a stream cut half way", cut_stream_pdf(dir.path()), {"by the bread"}, {0}},
         })
        check(c);
}

TEST_F(PdfTextSources, CorpusFiles) {
    for (const Case& c : {
             Case{"FreeText annotations of five writers", faults() / "pdf" / "pdfjs-freetexts.pdf", {"Hello"}, {}},
             Case{"Hebrew lines",
                  faults() / "pdf" / "pdfjs-issue11656.pdf",
                  {"שלום", "שלום עולם", "15(ב)(4)"},
                  {},
                  {{{"החוטים", ",אני"}, {"החוטים,", "אני"}}, {{"(15ב)(", ")4לחוק"}, {"15(ב)(4)", "לחוק"}}}},
             // Its other pages are set in columns, which pdftotext reads in another order.
             Case{"a content stream damaged on page 4",
                  faults() / "pdf" / "formatcorpus-507676.pdf",
                  {"EJECT!", "Squeeze!"},
                  {3},
                  {},
                  {3}},
         })
        check(c);
}

// pdftotext runs the last word of a right-to-left run into the next word going right.
const std::vector<Slip> kRtlSlips = {{{"بالعالمva"}, {"بالعالم", "va"}}, {{"עולםtamom."}, {"עולם", "tamom."}}};

TEST_F(PdfTextSources, WordExportsOfRightToLeftAndAstralText) {
    const auto [rtl_ours, rtl_office] = exports("made-rtl_text.docx");
    const auto [astral_ours, astral_office] = exports("made-astral.docx");
    for (const Case& c : {
             Case{"Arabic and Hebrew, ours", rtl_ours, {"مرحبا", "שלום"}, {}, kRtlSlips},
             Case{"Arabic and Hebrew, LibreOffice's", rtl_office, {"مرحبا", "שלום"}, {}, kRtlSlips},
             Case{"astral characters, ours", astral_ours, {"𠀀𠀁"}, {}},
             Case{"astral characters, LibreOffice's", astral_office, {"𠀀𠀁"}, {}},
         })
        check(c);
}

// The page whose content breaks off is drawn up to the damage, where it once failed whole:
// about as much ink as pdftoppm draws of it (the damage is near its end).
TEST_F(PdfTextSources, DamagedPageIsDrawnUpToTheDamage) {
    const fs::path pdf = faults() / "pdf" / "formatcorpus-507676.pdf";
    PdfEngine e = engine();
    Result<PdfDocument> doc = e.open(pdf);
    ASSERT_TRUE(doc);
    Result<RgbaImage> img = e.render(*doc, 3, 0.5f);
    ASSERT_TRUE(img) << img.error().display();
    EXPECT_TRUE(img->damaged);
    EXPECT_FALSE(e.render(*doc, 4, 0.5f)->damaged);
    std::size_t ours = 0;
    for (std::size_t i = 0; i + 3 < img->pixels.size(); i += 4)
        ours += img->pixels[i] < 128 && img->pixels[i + 1] < 128 && img->pixels[i + 2] < 128;
    test::Ran peer = test::run({"pdftoppm", "-q", "-f", "4", "-l", "4", "-r", "36", "-gray", pdf.string(),
                                (dir.path() / "peer").string()});
    ASSERT_EQ(peer.status, 0) << peer.err;
    // A binary PGM: "P5", width and height, the maximum, then a byte a pixel.
    const std::string pgm = test::read_all(dir.path() / "peer-04.pgm");
    std::istringstream head(pgm);
    std::string magic;
    int w = 0, h = 0, max = 0;
    head >> magic >> w >> h >> max;
    ASSERT_EQ(magic, "P5");
    const std::size_t start = static_cast<std::size_t>(head.tellg()) + 1;
    ASSERT_EQ(pgm.size() - start, static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    std::size_t theirs = 0;
    for (std::size_t i = start; i < pgm.size(); ++i) theirs += static_cast<unsigned char>(pgm[i]) < 128;
    ASSERT_GT(theirs, 0u);
    EXPECT_GT(ours, theirs * 6 / 10) << "ours " << ours << ", pdftoppm " << theirs;
}

// Search takes every apostrophe for the one typed: "O'zbekiston" finds oʻ written with U+02BB
// and with U+2018, and the typed apostrophe finds itself.
TEST_F(PdfTextSources, SearchTakesAnyApostropheForTheTypedOne) {
    const fs::path p = dir.path() / "apostrophes.pdf";
    // WinAnsi 0x91 is U+2018; U+02BB is drawn through ActualText (Helvetica has no glyph).
    test::write_file(p, page_pdf(text_line(72, 700, "O\\221zbekiston bayrog'i") +
                                     "/Span << /ActualText <FEFF004F02BB007A00620065006B006900730074006F006E> >> BDC\n" +
                                     text_line(72, 660, "O'zbekiston") + "EMC\n",
                                 {}));
    PdfEngine e = engine();
    Result<PdfDocument> doc = e.open(p);
    ASSERT_TRUE(doc);
    EXPECT_EQ(words(*e.page_text(*doc, 0)), words("O‘zbekiston bayrog'i\nOʻzbekiston"));
    EXPECT_EQ(e.search(*doc, "O'zbekiston")->size(), 2u);
    EXPECT_EQ(e.search(*doc, "oʻzbekiston")->size(), 2u);
    EXPECT_EQ(e.search(*doc, "bayrogʼi")->size(), 1u);
}

}  // namespace
}  // namespace ovisto::pdf
