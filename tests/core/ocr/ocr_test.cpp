/*
 * Exercises the OCR engine's contract rather than its accuracy: which errors it gives, in what
 * order pages and progress are delivered, and how images are sized before recognition. Most tests
 * link or point to real English data, build a small PDF or picture in a temporary directory, and
 * pass it through page_image, recognize_page or recognize_pages. Recognition instances are made
 * lazily, which several tests observe through instances_for_testing. The last tests cover the
 * extension check, the test of a PDF's own text layer against the chosen languages, and the OpenMP
 * thread limit set for the process.
 */
#include "core/ocr/ocr.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <cctype>
#include <string>
#include <vector>

#include "core/base/limits.hpp"
#include "core/ocr/ocr_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace ovisto::ocr {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The sink holds a pointer to this object, so a Recorder has to outlive the job that reports to
// it. The lock covers appends from whichever thread reports; the tests read events without it,
// after recognize_pages has returned.
struct Recorder {
    std::mutex mutex;
    std::vector<Progress> events;
    ProgressSink sink() {
        return std::make_shared<const ProgressFn>([this](Progress p) {
            std::lock_guard lock(mutex);
            events.push_back(std::move(p));
        });
    }
};

OcrOptions options_for(fs::path dir, std::vector<std::string> langs, std::uint32_t dpi = 300) {
    return OcrOptions{std::move(dir), std::move(langs), dpi, 3};
}

// A PDF of `count` pages, each saying "Page N" in large letters.
pdf::PdfDocument numbered_pdf(const TempDir& dir, int count) {
    std::vector<test::HandPage> pages;
    // The printed numbers start at 1 while page indexes start at 0, so index 4 shows "Page 5".
    for (int i = 1; i <= count; ++i) {
        test::HandPage p;
        p.width = 300;
        p.height = 200;
        p.lines.push_back({40, 90, 40, "Page " + std::to_string(i)});
        pages.push_back(p);
    }
    const fs::path path = dir / "numbered.pdf";
    test::write_file(path, test::hand_pdf(pages));
    // The document is described by hand instead of being opened, so the count given here has to
    // agree with the pages just written.
    return pdf::PdfDocument{path, std::nullopt, static_cast<std::uint32_t>(count)};
}

TEST(OcrEngine, CreateChecksLanguagesAndData) {
    TempDir dir;
    // A symbolic link to a data file is accepted, as the last case of this test shows, while a
    // directory with the right name is not.
    fs::create_symlink(test::tessdata_dir() / "eng.traineddata", dir / "eng.traineddata");
    fs::create_directory(dir / "deu.traineddata");  // a directory is not a data file

    Result<OcrEngine> missing = OcrEngine::create(options_for(dir.path(), {"eng", "deu"}));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::ModelMissing);
    // Both languages were asked for, but the error names only the one without a data file.
    EXPECT_EQ(missing.error().text, "deu");

    // The data directory is complete here, so the empty list alone causes the error.
    Result<OcrEngine> none = OcrEngine::create(options_for(test::tessdata_dir(), {}));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind, ErrorKind::Ocr);
    EXPECT_EQ(none.error().text, "no OCR language selected");

    Result<OcrEngine> linked = OcrEngine::create(options_for(dir.path(), {"eng"}));
    ASSERT_TRUE(linked) << linked.error().display();
    // create only looks at the files; no tesseract instance exists until something is recognised.
    EXPECT_EQ(linked->instances_for_testing(), 0u);
}

TEST(OcrEngine, EmptyPageListOnlyReportsTheEnd) {
    TempDir dir;
    auto engine = OcrEngine::create(options_for(test::tessdata_dir(), {"eng"}));
    ASSERT_TRUE(engine);
    Recorder rec;
    int calls = 0;
    Status done = engine->recognize_pages(test::pdf_engine(), OcrInput::pdf(numbered_pdf(dir, 1)), {},
                                          JobContext(rec.sink()), [&](std::uint32_t, OcrPage) { ++calls; });
    ASSERT_TRUE(done) << done.error().display();
    EXPECT_EQ(calls, 0);
    // Even with no pages the closing event is sent, so a listener still learns that the job has
    // ended. No instance is made for it either.
    EXPECT_EQ(rec.events, (std::vector<Progress>{{"0/0", 0, 0, false}}));
    EXPECT_EQ(engine->instances_for_testing(), 0u);
}

TEST(OcrEngine, PagesInListOrderWithTheirLabels) {
    TempDir dir;
    auto engine = OcrEngine::create(options_for(test::tessdata_dir(), {"eng"}, 150));
    ASSERT_TRUE(engine);
    Recorder rec;
    std::vector<std::pair<std::uint32_t, std::string>> got;
    const std::vector<std::uint32_t> pages = {4, 7, 9};
    Status done = engine->recognize_pages(test::pdf_engine(), OcrInput::pdf(numbered_pdf(dir, 10)), pages,
                                          JobContext(rec.sink()),
                                          [&](std::uint32_t i, OcrPage p) { got.emplace_back(i, p.text); });
    ASSERT_TRUE(done) << done.error().display();
    ASSERT_EQ(got.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(got[k].first, pages[k]);
        // The callback gets the index from the list, and the text has to show the number one
        // higher: index 9 must give "Page 10". This ties each text to its own page when several
        // are worked on at once.
        EXPECT_NE(got[k].second.find("Page " + std::to_string(pages[k] + 1)), std::string::npos) << got[k].second;
    }
    // The labels count positions in the list, not page numbers: index 7 is reported as "2/3". One
    // event precedes each page with the number already finished, and a last one has done equal to
    // total.
    EXPECT_EQ(rec.events, (std::vector<Progress>{{"1/3", 0, 3, false},
                                                 {"2/3", 1, 3, false},
                                                 {"3/3", 2, 3, false},
                                                 {"3/3", 3, 3, false}}));
}

TEST(OcrEngine, CancelBetweenPagesWhileWorkersRunAhead) {
    TempDir dir;
    auto engine = OcrEngine::create(options_for(test::tessdata_dir(), {"eng"}, 150));
    ASSERT_TRUE(engine);
    // The context is a named variable so that the callback can reach its token while the job runs.
    JobContext ctx = JobContext::silent();
    std::vector<std::uint32_t> got;
    const std::vector<std::uint32_t> pages = {0, 1, 2, 3, 4};
    Status done = engine->recognize_pages(test::pdf_engine(), OcrInput::pdf(numbered_pdf(dir, 5)), pages, ctx,
                                          [&](std::uint32_t i, OcrPage) {
                                              got.push_back(i);
                                              // The cancellation comes from inside the second
                                              // delivery. Pages 2 to 4 may already be recognised
                                              // by then, but they must not be handed over, and the
                                              // job ends as Cancelled.
                                              if (got.size() == 2) ctx.token.cancel();
                                          });
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, ErrorKind::Cancelled);
    EXPECT_EQ(got, (std::vector<std::uint32_t>{0, 1}));
}

TEST(OcrEngine, FirstErrorInListOrderAfterThePagesBeforeIt) {
    TempDir dir;
    auto engine = OcrEngine::create(options_for(test::tessdata_dir(), {"eng"}, 150));
    ASSERT_TRUE(engine);
    std::vector<std::uint32_t> got;
    // Index 7 does not exist in a document of three pages. Index 2 does, but it stands after the
    // failure in the list, so it must not be delivered even if a worker finishes it first.
    const std::vector<std::uint32_t> pages = {0, 1, 7, 2};
    Status done = engine->recognize_pages(test::pdf_engine(), OcrInput::pdf(numbered_pdf(dir, 3)), pages,
                                          JobContext::silent(), [&](std::uint32_t i, OcrPage) { got.push_back(i); });
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, ErrorKind::Pdf) << done.error().display();
    EXPECT_EQ(got, (std::vector<std::uint32_t>{0, 1}));
}

TEST(OcrEngine, FailedInitialisationIsTriedAgain) {
    TempDir dir;
    // The file exists, so create accepts it; its content is unusable, so the failure appears only
    // when the first recognition sets up tesseract.
    test::write_file(dir / "bad.traineddata", std::string(4096, '\x5a'));
    auto engine = OcrEngine::create(options_for(dir.path(), {"bad"}, 150));
    ASSERT_TRUE(engine);
    pdf::RgbaImage white{64, 64, std::vector<std::uint8_t>(64 * 64 * 4, 255)};
    Result<OcrPage> first = engine->recognize(white);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().kind, ErrorKind::Ocr);
    EXPECT_NE(first.error().text.find("bad"), std::string::npos) << first.error().text;
    // A failed setup leaves no instance behind, so the next call starts afresh instead of meeting
    // a broken one.
    EXPECT_EQ(engine->instances_for_testing(), 0u);

    // Same path, now with working data. The language code is just the file's name, so English data
    // loads under "bad", and the same engine object must pick it up.
    fs::copy_file(test::tessdata_dir() / "eng.traineddata", dir / "bad.traineddata",
                  fs::copy_options::overwrite_existing);
    Result<OcrPage> second = engine->recognize(white);
    // The image is blank, so this also shows that a page without text is a success and not an
    // error.
    ASSERT_TRUE(second) << second.error().display();
    EXPECT_EQ(engine->instances_for_testing(), 1u);
    // Raw pixels carry no resolution, so the page reports the one from the options.
    EXPECT_EQ(second->dpi, 150.0f);
}

// A PNG signature and header chunk declaring the given size, nothing after it.
std::string png_header(std::uint32_t w, std::uint32_t h) {
    // PNG stores its integers with the high byte first: 9000, which is 0x2328, becomes the bytes
    // 00 00 23 28.
    auto be = [](std::uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    // The five bytes after the sizes are the bit depth 8, colour type 0 for gray, and zeros for
    // compression, filter and interlace. The chunk starts with its type because the checksum
    // covers type and data but not the length.
    std::string chunk = "IHDR" + be(w) + be(h) + std::string{8, 0, 0, 0, 0};
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : chunk) {
        crc ^= c;
        // This is the bitwise CRC-32 that PNG uses. The term 0u - (crc & 1u) is all ones when the
        // low bit is set and zero otherwise, so the polynomial is applied without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    // An empty IEND after it, so readers that want a few more bytes see a whole file.
    return std::string("\x89PNG\r\n\x1a\n", 8) + be(13) + chunk + be(~crc) + be(0) + "IEND" + be(0xAE426082u);
}

TEST(OcrEngine, PageImagesOfFilesAndPdfs) {
    TempDir dir;
    auto engine = OcrEngine::create(options_for(test::tessdata_dir(), {"eng"}, 72));
    ASSERT_TRUE(engine);
    const pdf::PdfEngine pdf = test::pdf_engine();
    const fs::path png = test::text_png(dir.path(), "small", "Hi", "DejaVu-Serif", 12);

    auto first = engine->page_image(pdf, OcrInput::image(png), 0);
    // A picture file counts as one page whatever index is asked for, so 7 gives the same pixels as
    // 0. A PDF is stricter, as the request for index 5 below shows.
    auto other = engine->page_image(pdf, OcrInput::image(png), 7);
    ASSERT_TRUE(first) << first.error().display();
    ASSERT_TRUE(other);
    EXPECT_EQ(first->pixels, other->pixels);
    EXPECT_EQ(first->pixels.size(), std::size_t{first->width} * first->height * 4);

    auto page = engine->page_image(pdf, OcrInput::pdf(numbered_pdf(dir, 3)), 1);
    ASSERT_TRUE(page) << page.error().display();
    EXPECT_EQ(page->width, 300u);  // 72 dpi: one pixel per point
    EXPECT_EQ(page->height, 200u);
    auto beyond = engine->page_image(pdf, OcrInput::pdf(numbered_pdf(dir, 3)), 5);
    ASSERT_FALSE(beyond);
    EXPECT_EQ(beyond.error().kind, ErrorKind::Pdf);

    struct Bad {
        const char* name;
        std::string bytes;
        const char* says;
    };
    // 9000 by 8000 is 72,000,000 pixels, above the limit, and the file holds no pixel data at all,
    // so the refusal has to come from the declared size. For the junk file the message has to
    // begin its complaint with the file's name.
    const std::vector<Bad> bad = {
        {"huge.png", png_header(9000, 8000), "larger than the limit of 64000000 pixels"},
        {"junk.png", "not an image at all", "junk.png: "},
    };
    for (const Bad& b : bad) {
        test::write_file(dir / b.name, b.bytes);
        auto image = engine->page_image(pdf, OcrInput::image(dir / b.name), 0);
        ASSERT_FALSE(image) << b.name;
        EXPECT_EQ(image.error().kind, ErrorKind::Ocr);
        EXPECT_NE(image.error().text.find(b.says), std::string::npos) << image.error().text;
    }
    auto absent = engine->page_image(pdf, OcrInput::image(dir / "absent.png"), 0);
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().text, (dir / "absent.png").string() + ": No such file or directory (os error 2)");
}

// An 8-bit gray image file is recognised from its own pixels, anything else through its RGBA
// image; either way a file gives what its RGBA image gives, by recognize_page and by
// recognize_pages alike.
TEST(OcrEngine, ImageFilesGiveWhatTheirRgbaImagesGive) {
    TempDir dir;
    auto engine = OcrEngine::create(options_for(test::tessdata_dir(), {"eng"}, 300));
    ASSERT_TRUE(engine);
    const pdf::PdfEngine pdf = test::pdf_engine();
    const std::string text = "Reading the words of a small page twice over";
    const fs::path gray = test::text_png(dir.path(), "gray", text, "DejaVu-Serif", 14);
    const fs::path colour = test::text_png(dir.path(), "colour", text, "DejaVu-Serif", 14, false);
    // ImageMagick writes the two-colour text with a colour map; the third file is plain RGB.
    const fs::path rgb = dir / "rgb.png";
    {
        // The PNG24: prefix makes ImageMagick write true RGB where it would otherwise choose a
        // palette for so few colours.
        test::Ran r = test::run({"/usr/bin/convert", colour.string(), "PNG24:" + rgb.string()});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    for (const fs::path& file : {gray, colour, rgb}) {
        SCOPED_TRACE(file.filename().string());
        const OcrInput input = OcrInput::image(file);
        Result<pdf::RgbaImage> rgba = engine->page_image(pdf, input, 0);
        ASSERT_TRUE(rgba) << rgba.error().display();
        // The result from the RGBA pixels is the reference for both ways of reading the file.
        Result<OcrPage> want = engine->recognize(*rgba);
        ASSERT_TRUE(want) << want.error().display();
        // Without this check, two pages that both came back empty would pass as equal.
        EXPECT_NE(want->text.find("words"), std::string::npos) << want->text;
        Result<OcrPage> got = engine->recognize_page(pdf, input, 0);
        ASSERT_TRUE(got) << got.error().display();
        EXPECT_EQ(*got, *want);
        std::vector<OcrPage> listed;
        const std::uint32_t first[] = {0};
        Status done = engine->recognize_pages(pdf, input, first, JobContext::silent(),
                                              [&](std::uint32_t, OcrPage p) { listed.push_back(std::move(p)); });
        ASSERT_TRUE(done) << done.error().display();
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0], *want);
    }
}

TEST(OcrEngine, OversizedPdfPageRenderedAtTheResolutionThatFits) {
    TempDir dir;
    test::HandPage big;
    big.width = 2000;
    big.height = 2000;  // 300 dpi would make 69 Mpx
    const fs::path path = dir / "big.pdf";
    test::write_file(path, test::hand_pdf({big}));
    auto engine = OcrEngine::create(options_for(test::tessdata_dir(), {"eng"}, 300));
    ASSERT_TRUE(engine);
    // At 300 dpi each side would be 2000 * 300 / 72, about 8333 pixels, so the resolution has to
    // drop. With a limit of 64,000,000 pixels the side comes to about 8000, which is 288 dpi.
    auto image = engine->page_image_at(test::pdf_engine(), OcrInput::pdf({path, std::nullopt, 1}), 0, 300);
    ASSERT_TRUE(image) << image.error().display();
    EXPECT_LE(std::uint64_t{image->image.width} * image->image.height, limits::kOcrMaxPixels);
    // The lower bound keeps the reduction tight: a far smaller image would also satisfy the limit
    // but lose detail.
    EXPECT_GT(std::uint64_t{image->image.width} * image->image.height, limits::kOcrMaxPixels * 99 / 100);
    EXPECT_LT(image->dpi, 300.0f);
    // The reported resolution must describe the image really made. One pixel of width is 0.036 dpi
    // here, so the tolerance leaves room for rounding by a single pixel.
    EXPECT_NEAR(image->dpi, 72.0f * float(image->image.width) / 2000.0f, 0.05f);
}

TEST(OcrInput, IsImageByExtension) {
    // Every extension recognition has taken as a picture, in either case.
    for (std::string ext : {"png", "jpg", "jpeg", "tif", "tiff", "bmp", "webp", "gif", "pnm", "pbm", "pgm", "ppm"}) {
        EXPECT_TRUE(OcrInput::is_image("a." + ext)) << ext;
        // toupper is undefined for negative values, hence the cast to unsigned char first.
        for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_TRUE(OcrInput::is_image("dir.d/B." + ext)) << ext;
    }
    // Only the last extension counts, so "c.png.txt" is refused. A leading dot makes ".png" a
    // hidden file without an extension, and a bare "pnm" has none either.
    for (const char* no : {"a.pdf", "b", "c.png.txt", ".png", "d.djvu", "e.docx", "f.svg", "g.", "h.jp2", "pnm"})
        EXPECT_FALSE(OcrInput::is_image(no)) << no;
}

// About n letters: words of five letters and a space.
std::string letters(std::size_t n, const std::string& word = "abcde ") {
    // The count is in letters, not bytes: 250 gives 50 words, and a Cyrillic word of five letters
    // takes ten bytes in UTF-8. A custom word therefore needs five letters as well.
    std::string out;
    for (std::size_t i = 0; i < n / 5; ++i) out += word;
    return out;
}

TEST(TextLayerFits, MarkerLettersOfTheChosenLanguages) {
    const std::string plain = letters(250);
    const std::string with_oz = plain + " o\u2018zbek";
    const std::string ascii_apostrophe = plain + " o'zbek";
    // The only marker here is a capital letter, so the text fits only if it is lower-cased before
    // the search.
    const std::string kaa_upper = letters(250, "\u0430\u0431\u0432\u0433\u0434 ") + " \u04D8";
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> langs;
        bool fits;
    };
    // The same marker-free text fails for Uzbek at 250 letters and passes at 150, because a short
    // page is too little to judge by. "UZB" passes since it is not the code "uzb" and brings no
    // marker rule with it.
    const std::vector<Case> cases = {
        {"uzb with o‘zbek", with_oz, {"uzb"}, true},
        {"uzb with the ASCII apostrophe", ascii_apostrophe, {"uzb"}, true},
        {"uzb without any apostrophe", plain, {"uzb"}, false},
        {"uzb, a short page", letters(150), {"uzb"}, true},
        {"eng alone", plain, {"eng"}, true},
        {"no languages", plain, {}, true},
        {"eng and uzb judged by uzb", plain, {"eng", "uzb"}, false},
        {"kaa_cyrl lower-cases first", kaa_upper, {"kaa_cyrl"}, true},
        {"kaa_cyrl without markers", letters(250, "\u0430\u0431\u0432\u0433\u0434 "), {"kaa_cyrl"}, false},
        {"codes compare exactly", plain, {"UZB"}, true},
        {"unusable text never fits", "", {"eng"}, false},
        {"private-use text", [] { std::string t; for (int i = 0; i < 300; ++i) t += "\uE000"; return t; }(), {}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(text_layer_fits(c.text, c.langs), c.fits) << c.name;
}

TEST(OcrThreads, OpenMpLimitedToOneThread) {
    // libgomp reads this variable once, when it is loaded, so it has to be in the environment
    // before the process starts; setting it inside a test would come too late.
    ASSERT_NE(std::getenv("OMP_THREAD_LIMIT"), nullptr);
    EXPECT_STREQ(std::getenv("OMP_THREAD_LIMIT"), "1");
    // libgomp comes with tesseract; ask the loaded copy what it read at start-up.
    using Fn = int (*)();
    // RTLD_DEFAULT searches the libraries already loaded, so the answer comes from the copy
    // tesseract uses. A null result means that no OpenMP runtime was found.
    auto limit = reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, "omp_get_thread_limit"));
    ASSERT_NE(limit, nullptr);
    EXPECT_EQ(limit(), 1);
}

}  // namespace
}  // namespace ovisto::ocr
