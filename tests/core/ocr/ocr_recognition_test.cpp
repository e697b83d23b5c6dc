// Recognition with Debian's tessdata: paragraphs rendered by ImageMagick and by LibreOffice
// come back with at most 1 % of their characters wrong, and on gray PNGs our text and
// words are exactly what the tesseract command gives.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/ocr/ocr.hpp"
#include "core/ocr/ocr_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace ovisto::ocr {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The text is held by address, so the global instances below can be set up without reading strings
// that may not be constructed yet.
struct Language {
    const char* code;
    const std::string* text;
    bool apostrophes;  // Uzbek: the tutuq belgisi and its look-alikes are folded
};

// The tesseract command ends a page of text with a form feed, which our text lacks. Only one is
// removed, so any further difference still shows.
std::string strip_page_separator(std::string s) {
    if (!s.empty() && s.back() == '\f') s.pop_back();
    return s;
}

void expect_close(const Language& lang, const std::string& got, const std::string& where) {
    // The raw rate is only printed; the folded one decides. They differ only where apostrophes are
    // folded, as for Uzbek. A limit of 0.01 allows two wrong characters in a reference of 200.
    const double raw = test::char_error_rate(test::folded(*lang.text, false), test::folded(got, false));
    const double rate = test::char_error_rate(test::folded(*lang.text, lang.apostrophes),
                                              test::folded(got, lang.apostrophes));
    std::printf("%s: character error rate %.4f (without folding apostrophes %.4f)\n", where.c_str(), rate, raw);
    EXPECT_LE(rate, 0.01) << where << "\n" << got;
}

// Two fonts at two sizes give four images per language. A failed ASSERT returns from this helper,
// so the remaining images are then skipped.
void images_match(const Language& lang) {
    TempDir dir;
    auto engine = OcrEngine::create(OcrOptions{test::tessdata_dir(), {lang.code}, 300, 3});
    ASSERT_TRUE(engine) << engine.error().display();
    const pdf::PdfEngine pdf = test::pdf_engine();
    for (const char* font : {"DejaVu-Serif", "Noto-Sans-Regular"}) {
        for (int points : {9, 12}) {
            const std::string stem = std::string(lang.code) + "-" + font + "-" + std::to_string(points);
            const fs::path png = test::text_png(dir.path(), stem, *lang.text, font, points);
            Result<OcrPage> page = engine->recognize_page(pdf, OcrInput::image(png), 0);
            ASSERT_TRUE(page) << page.error().display();
            expect_close(lang, page->text, stem);

            // The base has no extension because the command appends .txt and .tsv itself.
            const fs::path base = dir / (stem + "-cli");
            // The values of --psm and --dpi have to stay equal to the 3 and 300 in the engine's
            // options, or the exact comparisons below stop being like for like.
            test::Ran cli = test::run({"tesseract", png.string(), base.string(), "-l", lang.code, "--psm", "3",
                                       "--dpi", "300", "txt", "tsv"});
            ASSERT_EQ(cli.status, 0) << cli.err;
            EXPECT_EQ(page->text, strip_page_separator(test::read_all(base.string() + ".txt"))) << stem;
            const std::vector<OcrWord> want = parse_tsv(test::read_all(base.string() + ".tsv"));
            // Two empty lists would compare equal, so the command's own list is checked first.
            EXPECT_FALSE(want.empty());
            EXPECT_EQ(page->words, want) << stem;
            EXPECT_GT(page->confidence, 80.0f);
            EXPECT_EQ(page->dpi, 300.0f);
        }
    }
}

const Language kEng{"eng", &test::kEnglish, false};
const Language kRus{"rus", &test::kRussian, false};
const Language kUzb{"uzb", &test::kUzbek, true};

TEST(OcrRecognition, EnglishImagesMatchTheCommand) { images_match(kEng); }
TEST(OcrRecognition, RussianImagesMatchTheCommand) { images_match(kRus); }
TEST(OcrRecognition, UzbekImagesMatchTheCommand) { images_match(kUzb); }

TEST(OcrRecognition, LibreOfficePdfPages) {
    TempDir dir;
    const fs::path path = test::three_language_pdf(dir.path());
    const pdf::PdfEngine pdf = test::pdf_engine();
    Result<pdf::PdfDocument> doc = pdf.open(path);
    ASSERT_TRUE(doc) << doc.error().display();
    ASSERT_EQ(doc->pages, 3u);
    // The order must follow the pages of three_language_pdf, as the index picks both the page and
    // its language.
    const Language langs[] = {kEng, kRus, kUzb};
    for (std::uint32_t i = 0; i < 3; ++i) {
        // An engine for each page keeps the recognition to that page's language alone.
        auto engine = OcrEngine::create(OcrOptions{test::tessdata_dir(), {langs[i].code}, 300, 3});
        ASSERT_TRUE(engine);
        std::vector<OcrPage> got;
        const std::uint32_t pages[] = {i};
        Status done = engine->recognize_pages(pdf, OcrInput::pdf(*doc), pages, JobContext::silent(),
                                              [&](std::uint32_t, OcrPage p) { got.push_back(std::move(p)); });
        ASSERT_TRUE(done) << done.error().display();
        ASSERT_EQ(got.size(), 1u);
        expect_close(langs[i], got[0].text, std::string("LibreOffice page ") + langs[i].code);
        EXPECT_FALSE(got[0].words.empty());
    }
}

}  // namespace
}  // namespace ovisto::ocr
