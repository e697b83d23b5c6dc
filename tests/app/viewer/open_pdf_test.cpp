/*
 * Tests how a file becomes something the viewer can show. Preparation takes a kit, a path and a
 * document kind and yields page sizes in points, a source to draw from and, where there is one,
 * the file that actions work on. Images and PDFs are used directly, while spreadsheets go through
 * a converted PDF in the preview cache; a DjVu shows at once and gets its PDF from a separate
 * call. The cached name depends on the path and the version of the file, which decides between
 * reuse and a new conversion. Several tests run real external tools and need them installed.
 */
#include "app/viewer/open.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include <fmt/format.h>
#include <stb/stb_image_write.h>

#include "core/base/limits.hpp"
#include "core/pdf/pdf_fixtures.hpp"
#include "tests/app/app_fixture.hpp"
#include "tests/core/document/office_fixtures.hpp"

namespace ovisto::desktop::viewer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A kit over fresh folders whose resources hold the PDF library the build makes.
Kit kit_in(const test::TempDir& dir) {
    // The context ends with this function while the kit is returned by value and used for the
    // whole test.
    const AppCtx ctx(test::app_paths(dir, test::build_resources()), test::loopback_settings());
    return ctx.kit();
}

// The folder is declared before the kit because the kit's initialiser uses it, and so it is also
// destroyed after it.
struct Fixture {
    test::TempDir dir;
    Kit kit = kit_in(dir);
    fs::path write(const std::string& name, const std::string& bytes) const {
        const fs::path p = dir / name;
        test::write_file(p, bytes);
        return p;
    }
};

TEST(PreviewCache, NamesAreStableAndFollowTheFileVersion) {
    const FileStamp stamp{1234, std::pair<std::int64_t, std::uint32_t>{1'700'000'000, 5}};
    const std::uint64_t h = preview_hash("/home/u/a.xlsx", stamp);
    EXPECT_EQ(preview_hash("/home/u/a.xlsx", stamp), h);
    // Repeated separators and "." name the same file.
    EXPECT_EQ(preview_hash("/home//u/./a.xlsx", stamp), h);
    // Changing one part at a time, be it the path, a number of the stamp by one or the presence of
    // the time, must change the hash.
    EXPECT_NE(preview_hash("/home/u/b.xlsx", stamp), h);
    // Without its separator this path has the same letters as the first one, so the hash must keep
    // the boundaries between path components.
    EXPECT_NE(preview_hash("/home/ua.xlsx", stamp), h);
    EXPECT_NE(preview_hash("/home/u/a.xlsx", FileStamp{1235, stamp.modified}), h);
    EXPECT_NE(preview_hash("/home/u/a.xlsx", FileStamp{1234, std::pair<std::int64_t, std::uint32_t>{1'700'000'000, 6}}),
              h);
    EXPECT_NE(preview_hash("/home/u/a.xlsx", FileStamp{1234, std::nullopt}), h);
    const std::string name = preview_name(h);
    // Sixteen hexadecimal digits and the four characters of the extension make 20. Small hashes
    // are padded with zeros, so the length is constant.
    ASSERT_EQ(name.size(), 20u);
    EXPECT_TRUE(name.ends_with(".pdf"));
    EXPECT_EQ(preview_name(0x1f), "000000000000001f.pdf");
    // SipHash-1-3 is not the identity on short inputs and depends on every byte.
    EXPECT_NE(siphash13(std::vector<std::uint8_t>{1, 2, 3}), siphash13(std::vector<std::uint8_t>{1, 2, 4}));
    // The length counts too: no bytes at all and a single zero byte must give different values.
    EXPECT_NE(siphash13({}), siphash13(std::vector<std::uint8_t>{0}));

    Fixture f;
    const fs::path file = f.write("sheet.xlsx", "12345");
    // The call works out the name and creates the folder but converts nothing, so a file that is
    // no real spreadsheet is good enough here.
    auto a = cached_pdf(f.kit.paths.cache, file);
    auto b = cached_pdf(f.kit.paths.cache, file);
    ASSERT_TRUE(a) << a.error().display();
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(a->parent_path(), f.kit.paths.cache / "preview");
    EXPECT_TRUE(fs::is_directory(f.kit.paths.cache / "preview"));
    // Moving the time stamp forward makes a new version at once, without waiting for the clock to
    // advance.
    fs::last_write_time(file, fs::last_write_time(file) + 10s);
    EXPECT_NE(*cached_pdf(f.kit.paths.cache, file), *a);
    // The name needs the stamp of the file, so a missing file is an error, and its message must
    // name the file.
    auto missing = cached_pdf(f.kit.paths.cache, f.dir / "gone.xlsx");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().display().find("gone.xlsx"), std::string::npos);
}

TEST(PreviewCache, TheCapRemovesTheOldestButNeverTheOpenOne) {
    test::TempDir dir;
    const auto now = fs::file_time_type::clock::now();
    std::vector<fs::path> files;
    for (int i = 0; i < 4; ++i) {
        // The files carry real preview names, since only those count towards the cap; the text
        // file below shows the contrast.
        const fs::path p = dir / preview_name(std::uint64_t(i + 1));
        test::write_file(p, std::string(100, 'x'));
        fs::last_write_time(p, now - std::chrono::hours(10 - i));  // 0 is the oldest
        files.push_back(p);
    }
    test::write_file(dir / "notes.txt", std::string(1000, 'y'));  // not ours: never counted or removed
    // 400 bytes against a cap of 250: the two oldest go, except the one kept.
    prune_previews(dir.path(), files[0], 250);
    // File 0 is the oldest but is the one kept. Removing file 1 leaves 300 bytes, still over 250;
    // removing file 2 leaves 200, so pruning stops before file 3.
    EXPECT_TRUE(fs::exists(files[0]));
    EXPECT_FALSE(fs::exists(files[1]));
    EXPECT_FALSE(fs::exists(files[2]));
    EXPECT_TRUE(fs::exists(files[3]));
    EXPECT_TRUE(fs::exists(dir / "notes.txt"));
    // Under the cap nothing goes.
    prune_previews(dir.path(), files[3], 250);
    // File 0 is no longer the one kept, yet it survives, because the remaining 200 bytes are
    // within the cap of 250.
    EXPECT_TRUE(fs::exists(files[0]));
}

TEST(Prepare, AnImageIsOnePageAndOnlyItsHeaderIsRead) {
    Fixture f;
    const fs::path png = f.dir / "photo.png";
    std::vector<std::uint8_t> pixels(1200 * 900 * 4, 90);
    ASSERT_NE(stbi_write_png(png.c_str(), 1200, 900, 4, pixels.data(), 1200 * 4), 0);
    auto prepared = prepare(f.kit, png, DocumentKind::image(), JobContext::silent());
    ASSERT_TRUE(prepared) << prepared.error().display();
    // Pixels become points at 96 to the inch, a factor of 72 / 96 = 0.75: 1200 gives 900 and 900
    // gives 675.
    EXPECT_EQ(prepared->sizes, (std::vector<std::array<float, 2>>{{900, 675}}));
    EXPECT_EQ(prepared->actions_path, png);
    EXPECT_FALSE(prepared->view_only);
    EXPECT_TRUE(std::holds_alternative<ImageSource>(prepared->source.kind));

    // The file starts like a PNG but has no valid header after that, so the failure comes from
    // reading the picture. The hexadecimal escape ends at the P, which is not a hexadecimal digit.
    const fs::path bad = f.write("broken.png", "\x89PNG but not really");
    auto failed = prepare(f.kit, bad, DocumentKind::image(), JobContext::silent());
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().is(ErrorKind::Convert));
    EXPECT_TRUE(failed.error().display().find(bad.string() + ": ") != std::string::npos) << failed.error().display();
}

// Pictures of 16384 x 16384 pixels in a few kilobytes: a PNG opens (it is decoded at the size
// drawn), a GIF or BMP (decoded whole) is refused with its own words; a WebP opens too. A file
// past the viewer's size cap is refused, whatever its pixels.
TEST(Prepare, AHugePictureOpensOnlyInAFormatDecodedAtTheSizeDrawn) {
    Fixture f;
    const fs::path maker = fs::path(OVISTO_SOURCE_DIR) / "tests/core/document/pdf_export/pictures.py";
    ASSERT_EQ(test::run_tool({"/usr/bin/python3", maker.string(), f.dir.path().string(), "hostile"}, 300), 0);
    ASSERT_EQ(test::run_tool({"convert", "-size", "64x32", "xc:#808080", "-define", "webp:lossless=true",
                              (f.dir / "small.webp").string()},
                             60),
              0);
    // A small picture left a hole long past the viewer's file cap (a sparse file): refused by its size.
    const fs::path padded = f.dir / "padded.png";
    ASSERT_EQ(test::run_tool({"convert", "-size", "4x4", "xc:#808080", padded.string()}, 60), 0);
    // One byte past the cap is the smallest size that must be refused. The 4 × 4 picture at the
    // front is intact, so nothing but the length can be the reason.
    fs::resize_file(padded, limits::kImageViewMaxFileBytes + 1);
    struct Case {
        const char* file;
        const char* want;  // the page size in points, or the catalogue key of the refusal
    };
    // At 0.75 points to the pixel, 16384 becomes 12288, and 64 × 32 becomes 48 × 24.
    const Case cases[] = {
        {"plain16k.png", "12288x12288"},
        {"interlaced16k.png", "12288x12288"},
        {"small.webp", "48x24"},
        {"screen16k.gif", "viewer.image_too_large"},
        {"header16k.bmp", "viewer.image_too_large"},
        {"padded.png", "viewer.image_too_large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto got = prepare(f.kit, f.dir / c.file, DocumentKind::image(), JobContext::silent());
        // The expected text tells the outcomes apart by itself: a refusal where a size was
        // expected fails on the key, and a picture that opens where a refusal was expected fails
        // on the size.
        if (!got) {
            EXPECT_EQ(got.error().key, c.want) << got.error().display();
            EXPECT_TRUE(got.error().is(ErrorKind::Convert));
            continue;
        }
        ASSERT_EQ(got->sizes.size(), 1u);
        EXPECT_EQ(fmt::format("{:.0f}x{:.0f}", got->sizes[0][0], got->sizes[0][1]), c.want);
    }
}

TEST(Prepare, PdfsOpenWithTheirPageSizesAndFailWithTheEnginesError) {
    Fixture f;
    // The first page keeps the default size, expected below as 612 × 792. The second gets its own,
    // so a mix-up of the order or one size used for both would show.
    test::HandPage a, b;
    b.width = 300;
    b.height = 400;
    const fs::path pdf = f.write("two.pdf", test::hand_pdf({a, b}));
    auto prepared = prepare(f.kit, pdf, DocumentKind::pdf(), JobContext::silent());
    ASSERT_TRUE(prepared) << prepared.error().display();
    EXPECT_EQ(prepared->sizes, (std::vector<std::array<float, 2>>{{612, 792}, {300, 400}}));
    EXPECT_EQ(prepared->actions_path, pdf);
    EXPECT_FALSE(prepared->view_only);
    ASSERT_NE(prepared->source.pdf(), nullptr);
    EXPECT_EQ(prepared->source.page_count(), 2u);

    // A password-protected file fails when opened.
    const fs::path locked = f.dir / "locked.pdf";
    // The file is encrypted with a password for opening, and preparation is given none, so the
    // engine cannot open it.
    const test::Ran enc = test::run({"qpdf", "--encrypt", "secret", "owner", "256", "--", pdf.string(), locked.string()});
    ASSERT_EQ(enc.status, 0) << enc.err;
    auto refused = prepare(f.kit, locked, DocumentKind::pdf(), JobContext::silent());
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().display().empty());

    const fs::path damaged = f.write("damaged.pdf", "%PDF-1.7\nthis is not a document");
    EXPECT_FALSE(prepare(f.kit, damaged, DocumentKind::pdf(), JobContext::silent()));

    // Cancelled after opening: the job ends with the cancellation.
    JobContext job = JobContext::silent();
    // The same PDF opened without trouble above, so the cancelled token is the only reason left
    // for this call to fail.
    job.token.cancel();
    auto cancelled = open_pdf(f.kit, pdf, job);
    ASSERT_FALSE(cancelled);
    EXPECT_TRUE(cancelled.error().is(ErrorKind::Cancelled));
}

TEST(Prepare, ASpreadsheetIsConvertedOncePerFileVersion) {
    Fixture f;
    const fs::path csv = f.write("table.csv", "name,count\napples,3\npears,5\n");
    // LibreOffice gets a profile folder of its own, so the run neither touches the user's settings
    // nor collides with an instance that is already open.
    const fs::path profile = f.dir / "lo-profile";
    const test::Ran made =
        test::run({"soffice", "-env:UserInstallation=file://" + profile.string(), "--headless", "--norestore",
                   "--convert-to", "xlsx", "--outdir", f.dir.path().string(), csv.string()},
                  240s);
    ASSERT_EQ(made.status, 0) << made.err;
    const fs::path xlsx = f.dir / "table.xlsx";
    const DocumentKind kind = DocumentKind::detect(xlsx);
    // The checks below hold only for a spreadsheet, so a wrong detection stops the test here.
    ASSERT_EQ(kind.doc_class, DocClass::Spreadsheet);
    EXPECT_EQ(missing_tool(kind, f.kit), std::nullopt);

    auto first = prepare(f.kit, xlsx, kind, JobContext::silent());
    ASSERT_TRUE(first) << first.error().display();
    EXPECT_TRUE(first->view_only);
    // For a converted document, actions work on the cached PDF and not on the spreadsheet.
    const fs::path cache = *first->actions_path;
    EXPECT_EQ(cache, *cached_pdf(f.kit.paths.cache, xlsx));
    ASSERT_TRUE(fs::exists(cache));
    EXPECT_GE(first->sizes.size(), 1u);
    // The second open uses the cached file as it is.
    const auto written = fs::last_write_time(cache);
    // Set back by an hour, the time would jump visibly if the file were written again, however
    // coarse the clock of the file system is.
    fs::last_write_time(cache, written - 1h);
    const auto marked = fs::last_write_time(cache);
    auto second = prepare(f.kit, xlsx, kind, JobContext::silent());
    ASSERT_TRUE(second);
    EXPECT_EQ(*second->actions_path, cache);
    EXPECT_EQ(fs::last_write_time(cache), marked);
    // Touched, it is converted again under a new name; nothing else is left in the cache.
    fs::last_write_time(xlsx, fs::last_write_time(xlsx) + 10s);
    auto third = prepare(f.kit, xlsx, kind, JobContext::silent());
    ASSERT_TRUE(third);
    // The new version has a new name, so the earlier preview is not overwritten and both files
    // remain, which makes the two entries counted below.
    EXPECT_NE(*third->actions_path, cache);
    EXPECT_TRUE(fs::exists(*third->actions_path));
    std::size_t entries = 0;
    for (const auto& e : fs::directory_iterator(f.kit.paths.cache / "preview")) {
        ++entries;
        // A temporary file left by a conversion would show up here by its extension or in the
        // count.
        EXPECT_EQ(e.path().extension(), ".pdf") << e.path();
    }
    EXPECT_EQ(entries, 2u);
}

TEST(Prepare, ADjvuShowsAtOnceAndGetsItsCompanionPdfOnce) {
    Fixture f;
    std::vector<std::string> pages;
    // Each page gets its own shade: 200, 160 and 120.
    for (int i = 0; i < 3; ++i) {
        // 600 × 800 grey pages at 300 dpi: 144 × 192 points.
        std::string pgm = "P5\n600 800\n255\n" + std::string(600 * 800, char(200 - 40 * i));
        const fs::path src = f.write("p" + std::to_string(i) + ".pgm", pgm);
        const fs::path djvu = f.dir / ("p" + std::to_string(i) + ".djvu");
        const test::Ran r = test::run({"c44", "-dpi", "300", src.string(), djvu.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        pages.push_back(djvu.string());
    }
    const fs::path doc = f.dir / "book.djvu";
    // The single pages are bundled into one document, in the order in which they were made.
    std::vector<std::string> argv = {"djvm", "-c", doc.string()};
    argv.insert(argv.end(), pages.begin(), pages.end());
    ASSERT_EQ(test::run(argv).status, 0);

    const DocumentKind kind = DocumentKind::detect(doc);
    ASSERT_EQ(kind.doc_class, DocClass::Djvu);
    auto prepared = prepare(f.kit, doc, kind, JobContext::silent());
    ASSERT_TRUE(prepared) << prepared.error().display();
    ASSERT_EQ(prepared->sizes.size(), 3u);
    // 600 pixels at 300 to the inch are 2 inches, or 144 points; half a point of tolerance covers
    // rounding.
    EXPECT_NEAR(prepared->sizes[0][0], 144, 0.5);
    EXPECT_NEAR(prepared->sizes[0][1], 192, 0.5);
    // Showing a DjVu needs no PDF, so there is no file for actions until the companion is made.
    EXPECT_FALSE(prepared->actions_path);
    EXPECT_TRUE(prepared->view_only);
    EXPECT_EQ(prepared->source.page_count(), 3u);

    auto companion = companion_pdf(f.kit, doc, JobContext::silent());
    ASSERT_TRUE(companion) << companion.error().display();
    // The companion is stored under the same naming scheme as spreadsheet previews, so a new
    // version of the source gets a new companion here too.
    EXPECT_EQ(*companion, *cached_pdf(f.kit.paths.cache, doc));
    auto opened = open_pdf(f.kit, *companion, JobContext::silent());
    ASSERT_TRUE(opened) << opened.error().display();
    EXPECT_EQ(opened->source.page_count(), 3u);
    const auto first_time = fs::last_write_time(*companion);
    fs::last_write_time(*companion, first_time - 1h);
    const auto marked = fs::last_write_time(*companion);
    auto again = companion_pdf(f.kit, doc, JobContext::silent());
    ASSERT_TRUE(again);
    EXPECT_EQ(fs::last_write_time(*again), marked);
}


TEST(Prepare, AKilledDjvuConversionLeavesNoCompanionUnderTheCacheName) {
    Fixture f;
    // Tools that stand in for DjVuLibre: ddjvu writes half a PDF, then dies by SIGKILL.
    const fs::path tools = f.dir / "tools";
    fs::create_directories(tools);
    // The loop runs over the script's arguments and keeps the last one, which is taken as the
    // output path. The shell then kills itself with a signal it cannot catch, so no cleanup of its
    // own can run.
    f.write("tools/ddjvu", "#!/bin/sh\nfor a; do out=\"$a\"; done\nprintf '%%PDF-1.4 half' > \"$out\"\nkill -9 $$\n");
    f.write("tools/djvused", "#!/bin/sh\nexit 1\n");
    // The scripts are written as plain files and need the execute permission before they can be
    // started as tools.
    for (const char* t : {"ddjvu", "djvused"})
        fs::permissions(tools / t, fs::perms::owner_all, fs::perm_options::replace);
    f.kit.settings.tools.djvu_dir = tools.string();
    // The length is passed explicitly because the text contains zero bytes: eight letters and a
    // four-byte number make 12. Built from the literal alone, the string would end at the first
    // zero.
    const fs::path doc = f.write("scan.djvu", std::string("AT&TFORM\0\0\0\x10", 12) + "DJVUINFO");
    auto made = companion_pdf(f.kit, doc, JobContext::silent());
    ASSERT_FALSE(made);
    const fs::path cache = *cached_pdf(f.kit.paths.cache, doc);
    // A file under the cache name is taken as a finished conversion and reused, so half a PDF left
    // there would be shown on every later opening of this version.
    EXPECT_FALSE(fs::exists(cache));
    // Nothing half-written stays in the cache folder either.
    for (const auto& e : fs::directory_iterator(cache.parent_path())) ADD_FAILURE() << "left behind: " << e.path();
}

}  // namespace
}  // namespace ovisto::desktop::viewer
