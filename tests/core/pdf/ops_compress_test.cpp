/*
 * Checks that compress makes PDFs smaller without changing their pages, reports its steps and the
 * bytes saved, and refuses what it cannot handle. Inputs are built on the spot from generated
 * noise images, a LibreOffice export or hand-written PDF objects. The outputs are then judged by
 * outside programs such as qpdf, pdfimages and pdftoppm, so those have to be installed.
 */
#include <gtest/gtest.h>

#include <stb/stb_image_write.h>

#include <mutex>
#include <set>

#include "core/pdf/ops.hpp"
#include "core/pdf/ops_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace ovisto::ops {
namespace {

// Makes a PNG of pseudo-random pixels. The start value is fixed and the unsigned arithmetic wraps,
// so equal dimensions give identical bytes on each call.
std::string noisy_png(int w, int h) {
    std::string pixels(static_cast<std::size_t>(w) * h * 3, '\0');
    std::uint32_t x = 12345;
    for (char& p : pixels) {
        x = x * 1103515245u + 12345u;
        // Keeps six bits, so samples run from 0 to 63. Such noise compresses only to about three
        // quarters, which lets the image outweigh the rest of the PDF in size comparisons.
        p = static_cast<char>((x >> 16) & 0x3F);
    }
    std::string out;
    stbi_write_png_to_func(
        [](void* ctx, void* data, int size) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size); },
        &out, w, h, 3, pixels.data(), w * 3);
    return out;
}

// Object numbers of the images pdfimages lists.
std::set<int> image_objects(const std::filesystem::path& pdf) {
    test::Ran r = test::run({"pdfimages", "-list", pdf.string()});
    // A set, so an image object drawn on several pages counts once.
    std::set<int> out;
    std::istringstream lines(r.out);
    std::string line;
    // The first two lines are the column titles and a dashed rule.
    std::getline(lines, line);
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::string skip;
        // The object number is the eleventh column, after page, num, type, width, height, color,
        // comp, bpc, enc and interp.
        for (int i = 0; i < 10; ++i) f >> skip;
        int object = 0;
        f >> object;
        out.insert(object);
    }
    return out;
}

std::uintmax_t size_of(const std::filesystem::path& p) { return std::filesystem::file_size(p); }

TEST(Compress, IdenticalImagesBecomeOne) {
    test::TempDir dir;
    const auto png = dir / "noise.png", three = dir / "three.pdf", small = dir / "small.pdf";
    test::write_file(png, noisy_png(300, 300));
    ASSERT_TRUE(images_to_pdf({png, png, png}, three, CancelToken()));
    // The same picture must first be stored three times, or there would be nothing to merge.
    ASSERT_EQ(image_objects(three).size(), 3u);

    std::mutex mutex;
    std::vector<Progress> seen;
    JobContext ctx(std::make_shared<const ProgressFn>([&](Progress p) {
        // The lock allows the callback to run on another thread than the test.
        std::lock_guard lock(mutex);
        seen.push_back(p);
    }));
    auto saved = compress(three, small, ctx);
    ASSERT_TRUE(saved) << saved.error().display();
    EXPECT_TRUE(test::qpdf_check(small));
    // One copy out of three is about 33 percent of the size; the limit of 40 leaves room for pages
    // and structure.
    EXPECT_LT(size_of(small) * 100, size_of(three) * 40);
    EXPECT_EQ(*saved, size_of(three) - size_of(small));
    EXPECT_EQ(image_objects(small).size(), 1u);
    EXPECT_EQ(test::page_count(small), 3);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], (Progress{"deduplicating", 1, 3, false}));
    EXPECT_EQ(seen[1], (Progress{"writing", 2, 3, false}));
    EXPECT_EQ(seen[2], (Progress{"done", 3, 3, false}));

    // Compressing again gains nothing: the output is the input, byte for byte.
    const auto again = dir / "again.pdf";
    // With nothing to gain the call still succeeds, returns 0 and writes the output file.
    auto none = compress(small, again, JobContext::silent());
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, 0u);
    EXPECT_EQ(test::read_all(again), test::read_all(small));
}

TEST(Compress, UncompressedLibreOfficeFileShrinksBackAndRendersTheSame) {
    test::TempDir dir;
    const auto png = dir / "picture.png";
    test::write_file(png, noisy_png(200, 150));
    const auto lo = test::libreoffice_pdf(dir.path(), "pictured",
                                          "<html><body><h1>Pictured</h1><p>An image follows.</p><img src=\"" +
                                              png.string() + "\" width=\"200\" height=\"150\"></body></html>");
    ASSERT_TRUE(std::filesystem::exists(lo));
    const auto loose = dir / "loose.pdf", packed = dir / "packed.pdf";
    ASSERT_EQ(test::run({"qpdf", "--stream-data=uncompress", lo.string(), loose.string()}).status, 0);
    // Confirms that qpdf really unpacked the streams, so that compress has something to win back.
    ASSERT_GT(size_of(loose), size_of(lo));
    auto saved = compress(loose, packed, JobContext::silent());
    ASSERT_TRUE(saved) << saved.error().display();
    EXPECT_TRUE(test::qpdf_check(packed));
    // Allows the result to be at most 10 percent larger than LibreOffice's own file.
    EXPECT_LE(size_of(packed) * 10, size_of(lo) * 11);
    auto render = [&](const std::filesystem::path& pdf, const std::string& stem) {
        EXPECT_EQ(test::run({"pdftoppm", "-r", "40", pdf.string(), (dir / stem).string()}).status, 0);
        // pdftoppm adds the page number to the stem, so this reads the first page of a document
        // with fewer than ten.
        return test::read_all(dir / (stem + "-1.ppm"));
    };
    EXPECT_EQ(render(packed, "packed"), render(lo, "original"));
}

TEST(Compress, VersionFloorAndRefusals) {
    test::TempDir dir;
    const auto old = dir / "old.pdf", modern = dir / "modern.pdf", out = dir / "out.pdf";
    std::string text;
    // The repeated text makes the content stream shrink a great deal. Without a gain the output
    // would be a plain copy, and its header would still say 1.4.
    for (int i = 0; i < 400; ++i) text += "BT /F1 12 Tf 72 700 Td (the same line again) Tj ET\n";
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
        test::stream_object("", text),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    test::write_file(old, test::raw_pdf(objects, "1.4"));
    test::write_file(modern, test::raw_pdf(objects, "1.7"));
    ASSERT_TRUE(compress(old, out, JobContext::silent()));
    // Object streams and cross-reference streams came with PDF 1.5, so an older header is raised
    // to that version, while the 1.7 file below keeps its own.
    EXPECT_EQ(test::read_all(out).substr(0, 8), "%PDF-1.5");
    EXPECT_TRUE(test::qpdf_check(out));
    ASSERT_TRUE(compress(modern, out, JobContext::silent()));
    EXPECT_EQ(test::read_all(out).substr(0, 8), "%PDF-1.7");

    const auto locked = dir / "locked.pdf", target = dir / "target.pdf";
    // The user password is empty, so viewers open the file without asking; compress still has to
    // refuse it.
    ASSERT_EQ(test::run({"qpdf", "--encrypt", "", "owner", "256", "--", old.string(), locked.string()}).status, 0);
    int reports = 0;
    JobContext counting(std::make_shared<const ProgressFn>([&](Progress) { ++reports; }));
    auto refused = compress(locked, target, counting);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "pdf error: " + locked.string() + " is password protected");
    // The refusal comes before the first progress report.
    EXPECT_EQ(reports, 0);
    JobContext cancelled = JobContext::silent();
    // The token is cancelled before the call, so compress must notice it without any progress
    // having been made.
    cancelled.token.cancel();
    EXPECT_TRUE(compress(old, target, cancelled).error().is(ErrorKind::Cancelled));
    // Covers both runs above, the refused and the cancelled one, as they share this target.
    EXPECT_FALSE(std::filesystem::exists(target));
}

}  // namespace
}  // namespace ovisto::ops
