// Pictures in the PDF export, as pdfimages lists them: a PNG's own compressed rows and a JPEG's
// own bytes where the PDF can carry them (bitonal and grey pictures at their own depth), other
// pictures decoded, grey ones still grey, and the pixels pdfimages takes back out the picture's
// own; and pictures that declare many pixels in a few bytes, in every format, exported in a
// child whose peak memory stays within 50 MB of a document of a small picture, each decoded
// into no more than the pixels it is drawn at.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/base/image_decode.hpp"
#include "core/base/limits.hpp"
#include "tests/core/document/bounded_child.hpp"
#include "tests/core/document/model_builders.hpp"
#include "tests/core/document/office_fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace ovisto::document::pdf_export {
namespace {

namespace fs = std::filesystem;

const fs::path kHere = fs::path(OVISTO_SOURCE_DIR) / "tests/core/document/pdf_export";

// One picture drawn `w` x `h` points on a page of `page` x `page` points.
Document picture_document(const std::string& bytes, float w, float h, float page = 595.0f) {
    Document doc;
    Image image = Image::from_data(SharedBytes(bytes), "png");
    image.width = w;
    image.height = h;
    doc.images.push_back(std::move(image));
    doc.section.page.width = page;
    doc.section.page.height = page;
    doc.blocks = {test::paragraph({Run::image_run(0)})};
    return doc;
}

Status export_to(const Document& doc, const fs::path& pdf) {
    auto engine = pdf::PdfEngine::create(fs::path(OVISTO_BINARY_DIR) / "resources" / "pdfium");
    if (!engine) return Unexpected(engine.error());
    // No text is drawn: the fonts the machine has play no part.
    const fonts::FontCatalog catalog = fonts::FontCatalog::of(
        {{"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, {"Noto Sans"}, 400, 100, {}}});
    return export_pdf(doc, *engine, catalog, pdf);
}

// Each image pdfimages lists: "<type> <width>x<height> <colour> <bits> <encoding>".
std::vector<std::string> listed(const fs::path& pdf) {
    std::istringstream in(test::capture_tool({"pdfimages", "-list", pdf.string()}, 60));
    std::vector<std::string> out;
    std::string line;
    std::getline(in, line);
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream row(line);
        std::string page, num, type, width, height, colour, comp, bpc, enc;
        if (row >> page >> num >> type >> width >> height >> colour >> comp >> bpc >> enc)
            out.push_back(fmt::format("{} {}x{} {} {} {}", type, width, height, colour, bpc, enc));
    }
    return out;
}

// The first image pdfimages takes out of the PDF, as a PNG, decoded.
image::Rgba extracted(const fs::path& pdf, const fs::path& dir) {
    test::run_tool({"pdfimages", "-png", "-f", "1", "-l", "1", pdf.string(), (dir / "out").string()}, 60);
    Result<image::Rgba> got = image::decode_rgba(test::read_bytes(dir / "out-000.png"));
    fs::remove(dir / "out-000.png");
    return got ? std::move(*got) : image::Rgba{};
}

// RGB of each pixel, whatever channels the picture was stored with.
std::string rgb_of(const image::Rgba& image) {
    std::string out;
    for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) out += image.pixels.substr(i, 3);
    return out;
}

TEST(ExportPictures, OwnBytesAndDepthWhereThePdfTakesThem) {
    test::TempDir dir;
    test::write_bytes(dir / "pictures.py", test::read_bytes(kHere / "pictures.py"));
    ASSERT_EQ(test::run_tool({"/usr/bin/python3", (dir / "pictures.py").string(), dir.path().string(), "small"}, 60), 0);
    // ImageMagick's grey JPEG of the same halves.
    ASSERT_EQ(test::run_tool({"convert", "-size", "32x32", "xc:#e0e0e0", "-size", "32x32", "xc:#202020", "+append",
                              "-colorspace", "Gray", "-quality", "100", (dir / "grey.jpg").string()},
                             60),
              0);
    struct Case {
        const char* file;
        std::vector<std::string> want;
        bool same_pixels;  // what pdfimages takes out is the picture's own pixels
    };
    const Case cases[] = {
        {"grey1.png", {"image 64x32 gray 1 image"}, true},
        {"grey8.png", {"image 64x32 gray 8 image"}, true},
        {"rgb.png", {"image 64x32 rgb 8 image"}, true},
        // Decoded: an interlaced picture stays grey.
        {"grey_interlaced.png", {"image 64x32 gray 8 image"}, true},
        // Alpha goes to a soft mask; a palette of greys is grey too.
        {"grey_alpha.png", {"image 64x32 rgb 8 image", "smask 64x32 gray 8 image"}, false},
        {"palette.png", {"image 64x32 gray 8 image"}, true},
        {"grey.jpg", {"image 64x32 gray 8 jpeg"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string bytes = test::read_bytes(dir / c.file);
        ASSERT_FALSE(bytes.empty());
        const fs::path pdf = dir / (std::string(c.file) + ".pdf");
        const Status s = export_to(picture_document(bytes, 64, 32), pdf);
        ASSERT_TRUE(s) << s.error().display();
        EXPECT_EQ(listed(pdf), c.want);
        int status = -1;
        const std::string check = test::capture_tool({"qpdf", "--check", pdf.string()}, 60, &status);
        EXPECT_EQ(status, 0) << check;
        if (c.same_pixels) {
            Result<image::Rgba> own = image::decode_rgba(bytes);
            ASSERT_TRUE(own);
            const image::Rgba got = extracted(pdf, dir.path());
            EXPECT_EQ(got.width, own->width);
            EXPECT_EQ(got.height, own->height);
            EXPECT_EQ(rgb_of(got), rgb_of(*own));
        }
    }
}

TEST(ExportPictures, ManyPixelsInFewBytesStayBounded) {
    // The sanitizer's allocator keeps more resident.
    const long slack = (50L << 20) * (OVISTO_SANITIZED ? 3 : 1);
    test::TempDir dir;
    test::write_bytes(dir / "pictures.py", test::read_bytes(kHere / "pictures.py"));
    ASSERT_EQ(
        test::run_tool({"/usr/bin/python3", (dir / "pictures.py").string(), dir.path().string(), "hostile"}, 300), 0);
    // ImageMagick's grey WebP of 6000 x 6000 pixels: 144 MB of pixels decoded whole.
    ASSERT_EQ(test::run_tool({"convert", "-size", "6000x6000", "xc:gray50", "-quality", "30",
                              (dir / "big6k.webp").string()},
                             300),
              0);
    // 5 cm at 300 pixels an inch.
    const float cm5 = 5 * 72 / 2.54f;
    const std::uint32_t px5 = 591;
    // The most pixels a picture is decoded into, however large it is drawn: 2048 x 2048.
    const std::uint32_t most = 2048;
    ASSERT_EQ(std::uint64_t{most} * most, limits::kImageMaxDrawnPixels);
    struct Case {
        const char* file;
        float drawn;  // points, each side
        float page;
        std::vector<std::string> want;
    };
    const std::vector<Case> cases = {
        {"small.png", cm5, 595, {"image 64x32 gray 8 image"}},
        // Read from its first pass alone; black only, so embedded at one bit a pixel.
        {"interlaced16k.png", cm5, 595, {fmt::format("image {0}x{0} gray 1 ccitt", px5)}},
        {"plain16k.png", cm5, 595, {fmt::format("image {0}x{0} gray 1 ccitt", px5)}},
        // Drawn a few metres wide: no more than the budget.
        {"plain16k.png", 14000, 14400, {fmt::format("image {0}x{0} gray 1 ccitt", most)}},
        {"interlaced16k.png", 14000, 14400, {fmt::format("image {0}x{0} gray 1 ccitt", most)}},
        {"big6k.webp", cm5, 595, {fmt::format("image {0}x{0} gray 8 image", px5)}},
        // Formats decoded whole first: more than the budget, left out.
        {"screen16k.gif", cm5, 595, {}},
        {"header16k.bmp", cm5, 595, {}},
    };
    long base = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(fmt::format("{} drawn {}", c.file, c.drawn));
        const fs::path pdf = dir / fmt::format("case{}.pdf", i);
        const test::ChildOutcome got = test::in_child(dir / fmt::format("case{}.txt", i), [&] {
            const Status s = export_to(picture_document(test::read_bytes(dir / c.file), c.drawn, c.drawn, c.page), pdf);
            return s ? std::string("exported") : "export refused: " + s.error().display();
        });
        EXPECT_TRUE(got.ended);
        EXPECT_EQ(got.text, "exported");
        EXPECT_EQ(listed(pdf), c.want);
        if (i == 0) {
            base = got.peak;
        } else {
            EXPECT_LE(got.peak, base + slack) << fmt::format("{} MB against {} MB", got.peak >> 20, base >> 20);
        }
        fs::remove(pdf);
    }
}

}  // namespace
}  // namespace ovisto::document::pdf_export
