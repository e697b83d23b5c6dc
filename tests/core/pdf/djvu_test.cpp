/*
 * Checks how the DjVu code parses, locates tools, renders, extracts text and converts to PDF,
 * mostly by running the real DjVuLibre programs and comparing results with their direct output.
 * Most tests build a two-page document with make_djvu, take the installed tools from tools(), open
 * the document and pass the result to render or page_text. Where a failure or an exact command
 * line matters, shell scripts written by script() stand in for the programs. Each test works in
 * its own temporary directory, but the PATH and the current directory are shared by the whole
 * process, so the tests that change them must put them back.
 */
#include "core/pdf/djvu.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "core/pdf/pdf_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace ovisto::djvu {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for the length of a scope and puts the former state back in the
// destructor, which also runs when an ASSERT leaves the test early.
class EnvScope {
public:
    EnvScope(const char* name, const std::string& value) : name_(name) {
        // The old value is copied before setenv runs, because the pointer from getenv may no
        // longer be valid once the variable changes.
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~EnvScope() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the scope; a string literal does.
    const char* name_;
    // Empty when the variable was not set, which differs from being set to an empty string: the
    // destructor then removes it instead of assigning "".
    std::optional<std::string> old_;
};

// Writes an executable shell script that plays the part of a tool and returns its path. The
// directory is created on demand, so one call can set up a whole fake search directory.
fs::path script(const fs::path& dir, const std::string& name, const std::string& body) {
    fs::create_directories(dir);
    const fs::path p = dir / name;
    test::write_file(p, "#!/bin/sh\n" + body + "\n");
    // A newly written file has no execute bit; without this the script could not be started as a
    // program.
    fs::permissions(p, fs::perms::owner_all);
    return p;
}

// Two pages: a bitonal text page at 300 dpi with a hidden text layer, and a photo page at 150 dpi.
fs::path make_djvu(const fs::path& dir) {
    const fs::path pbm = dir / "p1.pbm", ppm = dir / "p2.ppm";
    // EXPECT and not ASSERT, since ASSERT returns without a value and this function returns a
    // path. A failed tool is therefore reported, but the later steps still run.
    EXPECT_EQ(test::run({"convert", "-size", "900x300", "xc:white", "-fill", "black", "-font", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "-pointsize", "72", "-draw",
                         "text 40,180 'Hello DjVu'", "-monochrome", pbm.string()})
                  .status,
              0);
    EXPECT_EQ(test::run({"convert", "-size", "300x200", "gradient:red-blue", ppm.string()}).status, 0);
    // The resolution given here sets the page size in points: 900x300 pixels at 300 dpi make
    // 216x72 points, and 300x200 at 150 dpi below make 144x96.
    EXPECT_EQ(test::run({"cjb2", "-dpi", "300", pbm.string(), (dir / "p1.djvu").string()}).status, 0);
    EXPECT_EQ(test::run({"c44", "-dpi", "150", ppm.string(), (dir / "p2.djvu").string()}).status, 0);
    const fs::path doc = dir / "doc.djvu";
    // The order of the arguments is the page order, so the text page has index 0 in the tests and
    // the photo page index 1.
    EXPECT_EQ(test::run({"djvm", "-c", doc.string(), (dir / "p1.djvu").string(), (dir / "p2.djvu").string()}).status, 0);
    // Boxes are xmin ymin xmax ymax in pixels, counted from the bottom left corner. The final save
    // writes the text layer back into doc.djvu itself.
    test::write_file(dir / "text.dsed",
                     "select 1\nset-txt\n(page 0 0 900 300 (line 40 100 600 190 (word 40 100 300 190 \"Hello\") "
                     "(word 330 100 600 190 \"DjVu\")))\n.\nsave\n");
    test::Ran r = test::run({"djvused", doc.string(), "-f", (dir / "text.dsed").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    return doc;
}

// If the tools are not found this records a failure and returns empty paths, so the calling test
// goes on and fails again at its first use of them.
DjvuTools tools() {
    std::optional<DjvuTools> t = DjvuTools::locate(std::nullopt);
    EXPECT_TRUE(t) << "DjVuLibre is not installed (scripts/deps.sh installs it)";
    return t.value_or(DjvuTools{});
}

TEST(ParseInfo, PagesSizesAndResolutions) {
    // The listing has the page count, one size line per page, then a structure dump whose INFO
    // lines carry the resolutions. The first page has rotation=1, a quarter turn, so its width and
    // height come back swapped; its line also ends in \r\n, which must not spoil the number.
    const std::string out =
        "2\n"
        "width=2550 height=3300 rotation=1\r\n"
        "width=100 height=200\n"
        "  FORM:DJVM [1234]\n"
        "    FORM:DJVU [500] {p0001.djvu} [P1]\n"
        "      INFO [10]         DjVu 2550x3300, v24, 300 dpi, gamma=2.2\n"
        "    FORM:DJVU [500] {p0002.djvu} [P2]\n"
        "      INFO [10]         DjVu 100x200, v24, 600 dpi, gamma=2.2\n";
    Result<std::vector<DjvuPage>> pages = parse_info(out);
    ASSERT_TRUE(pages) << pages.error().display();
    EXPECT_EQ(*pages, (std::vector<DjvuPage>{{3300, 2550, 300}, {100, 200, 600}}));
    DjvuDocument doc{"x.djvu", *pages};
    const auto sizes = doc.page_sizes();
    // Points are pixels / dpi * 72: 3300 / 300 * 72 = 792 and 2550 / 300 * 72 = 612. The second
    // page has its own 600 dpi, so 100 pixels give 12 points.
    EXPECT_FLOAT_EQ(sizes[0][0], 792);
    EXPECT_FLOAT_EQ(sizes[0][1], 612);
    EXPECT_FLOAT_EQ(sizes[1][0], 12);
    EXPECT_FLOAT_EQ(sizes[1][1], 24);

    EXPECT_TRUE(parse_info("0\n")->empty());
    // A leading plus sign and an unknown key are accepted, and so is a listing without a structure
    // dump.
    EXPECT_TRUE(parse_info("+1\nwidth=+5 height=6 extra=x\n").has_value());
    // In order: no count, a count that is no number, fewer size lines than counted, a key without
    // a value, a missing height, a blank size line, a rotation that is no number, a width too
    // large for 32 bits, and a negative width.
    for (const char* bad : {"", "two\nwidth=1 height=1\n", "3\nwidth=1 height=1\nwidth=1 height=1\n",
                            "1\nwidth=1 height\n", "1\nwidth=1\n", "1\n\n", "1\nwidth=1 height=1 rotation=x\n",
                            "1\nwidth=99999999999 height=1\n", "1\nwidth=-1 height=1\n"}) {
        Result<std::vector<DjvuPage>> r = parse_info(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().display(), "conversion error: unexpected djvused output: " + std::string(bad));
    }
    // A resolution of 0, below 0 or without a number leaves 300 dpi.
    for (const char* dpi : {"0 dpi", "-5 dpi", "dpi", "x dpi"}) {
        Result<std::vector<DjvuPage>> r =
            parse_info("1\nwidth=10 height=10\n [P1]\n INFO [1] DjVu 10x10, v24, " + std::string(dpi) + "\n");
        ASSERT_TRUE(r);
        EXPECT_EQ((*r)[0].dpi, 300.0f) << dpi;
    }
}

TEST(DjvuTools, LocatesEachToolOnItsOwn) {
    test::TempDir tmp;
    // The first directory has ddjvu alone and the second has all three, so a lookup that demanded
    // one directory for the whole set would give a different ddjvu.
    script(tmp / "path", "ddjvu", "exit 0");
    script(tmp / "brew", "ddjvu", "exit 0");
    script(tmp / "brew", "djvused", "exit 0");
    script(tmp / "brew", "djvutxt", "exit 0");
    std::optional<DjvuTools> t = DjvuTools::locate_in({tmp / "path", tmp / "brew"});
    ASSERT_TRUE(t);
    EXPECT_EQ(t->ddjvu, tmp / "path" / "ddjvu");
    EXPECT_EQ(t->djvused, tmp / "brew" / "djvused");
    EXPECT_EQ(t->djvutxt, tmp / "brew" / "djvutxt");
    // ddjvu without djvused is not a usable set; a further directory that does not exist changes
    // nothing.
    EXPECT_FALSE(DjvuTools::locate_in({tmp / "path"}));
    std::optional<DjvuTools> no_text = DjvuTools::locate_in({tmp / "path", tmp / "nothing"});
    EXPECT_FALSE(no_text);

    fs::remove(tmp / "brew" / "djvutxt");
    t = DjvuTools::locate_in({tmp / "brew"});
    ASSERT_TRUE(t);
    // djvutxt is optional: the set is still found without it, and page_text then succeeds with an
    // empty string although x.djvu does not exist.
    EXPECT_FALSE(t->djvutxt);
    EXPECT_EQ(*t->page_text({"x.djvu", {{1, 1, 300}}}, 0), "");

    // The configured directory comes first; blanks mean none.
    EnvScope path("PATH", (tmp / "path").string());
    // Blanks around the configured directory are trimmed. It wins over PATH, which also offers a
    // ddjvu.
    t = DjvuTools::locate("  " + (tmp / "brew").string() + " ");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->ddjvu, tmp / "brew" / "ddjvu");
    // PATH now holds just the fake ddjvu, so for a set to be found djvused has to come from a
    // directory outside PATH.
    t = DjvuTools::locate("   ");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->ddjvu, tmp / "path" / "ddjvu");
}

TEST(DjvuTools, RealDocumentSizesRenderTextAndPdf) {
    test::TempDir tmp;
    const fs::path doc_path = make_djvu(tmp.path());
    const DjvuTools t = tools();
    Result<DjvuDocument> doc = t.open(doc_path);
    ASSERT_TRUE(doc) << doc.error().display();
    ASSERT_EQ(doc->pages.size(), 2u);
    EXPECT_EQ(doc->pages[0], (DjvuPage{900, 300, 300}));
    EXPECT_EQ(doc->pages[1], (DjvuPage{300, 200, 150}));
    for (std::uint32_t i = 0; i < 2; ++i) {
        // djvused counts pages from 1 and the pages vector from 0, hence i + 1.
        test::Ran size = test::run({"djvused", doc_path.string(), "-e", "select " + std::to_string(i + 1) + "; size"});
        EXPECT_NE(size.out.find("width=" + std::to_string(doc->pages[i].width) + " height=" +
                                std::to_string(doc->pages[i].height)),
                  std::string::npos)
            << size.out;
    }

    // Page 1 at 150 dpi against ddjvu's own PPM of the same size.
    Result<pdf::RgbaImage> img = t.render(*doc, 0, 150.0f / 72.0f);
    ASSERT_TRUE(img) << img.error().display();
    // The page is 216x72 points, and 216 * 150 / 72 = 450, 72 * 150 / 72 = 150.
    EXPECT_EQ(img->width, 450u);
    EXPECT_EQ(img->height, 150u);
    const fs::path ppm = tmp / "peer.ppm";
    ASSERT_EQ(test::run({"ddjvu", "-format=ppm", "-page=1", "-size=450x150", doc_path.string(), ppm.string()}).status, 0);
    const std::string data = test::read_all(ppm);
    // The PPM header has no fixed length, so the pixels are taken as the last 450 * 150 * 3 bytes
    // of the file.
    const std::string rgb = data.substr(data.size() - 450 * 150 * 3);
    double diff = 0;
    // The rendered image has four bytes per pixel and the PPM three; alpha is left out. The cast
    // matters where char is signed, as 200 would otherwise read as -56.
    for (std::size_t p = 0; p < 450 * 150; ++p)
        for (int c = 0; c < 3; ++c) diff += std::abs(int(img->pixels[p * 4 + c]) - int(static_cast<unsigned char>(rgb[p * 3 + c])));
    // The mean difference per channel must stay below one level of 256, which leaves room for
    // small rounding differences.
    EXPECT_LT(diff / (450.0 * 150 * 3), 1.0);

    // The smallest request is one pixel each way, never zero (a fake renderer records it).
    ASSERT_EQ(test::run({"convert", "-size", "1x1", "xc:white", (tmp / "one.tiff").string()}).status, 0);
    // The script stores its arguments, then runs through them so that $last ends as the final one,
    // the output path, and copies a ready 1x1 TIFF there.
    const fs::path fake_ddjvu = script(tmp / "fake", "ddjvu",
                                       "echo \"$@\" > \"" + (tmp / "fake" / "args").string() + "\"\n"
                                       "for last; do :; done; cp \"" + (tmp / "one.tiff").string() + "\" \"$last\"");
    DjvuTools fake = t;
    fake.ddjvu = fake_ddjvu;
    // Page index 1 is 144x96 points, so a scale of 0.001 gives 0.144 by 0.096 pixels. Both would
    // round to 0 and are raised to 1, as the recorded -size=1x1 shows.
    Result<pdf::RgbaImage> tiny = fake.render(*doc, 1, 0.001f);
    ASSERT_TRUE(tiny) << tiny.error().display();
    EXPECT_EQ(tiny->width, 1u);
    EXPECT_NE(test::read_all(tmp / "fake" / "args").find("-format=tiff -page=2 -size=1x1 "), std::string::npos);
    // The index counts from 0 and the upper bound is excluded, so with two pages 2 is the first
    // bad value.
    EXPECT_EQ(t.render(*doc, 2, 1).error().display(), "conversion error: page 2 out of range (0..2)");
    EXPECT_EQ(t.render(*doc, 0, 0).error().display(), "conversion error: invalid render scale 0");
    // At this scale the page would be 216000x72000 pixels; the request is refused with an error.
    EXPECT_EQ(t.render(*doc, 0, 1000).error().display(), "conversion error: page too large to render at scale 1000");

    test::Ran peer = test::run({"djvutxt", "--page=1", doc_path.string()});
    Result<std::string> text = t.page_text(*doc, 0);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, plain_text(peer.out));
    EXPECT_NE(text->find("Hello DjVu"), std::string::npos);

    const fs::path pdf = tmp / "companion.pdf";
    Result<fs::path> made = t.to_pdf(doc_path, pdf, JobContext::silent());
    ASSERT_TRUE(made) << made.error().display();
    test::Ran info = test::run({"pdfinfo", pdf.string()});
    EXPECT_EQ(info.status, 0);
    EXPECT_NE(info.out.find("Pages:           2"), std::string::npos) << info.out;
    // Counts leftovers of the conversion: hidden files named after the target and lying beside it
    // must be gone once the PDF is in place.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(tmp.path()))
        if (e.path().filename().string().starts_with(".companion")) ++entries;
    EXPECT_EQ(entries, 0u);
}

TEST(DjvuTools, RenderSizeIsTheRoundedPointsTimesScale) {
    test::TempDir tmp;
    const fs::path doc_path = make_djvu(tmp.path());
    const DjvuTools t = tools();
    Result<DjvuDocument> doc = t.open(doc_path);
    ASSERT_TRUE(doc) << doc.error().display();
    const auto sizes = doc->page_sizes();
    // Scales where keeping the page's aspect gives a pixel less on one side.
    for (std::uint32_t page = 0; page < 2; ++page)
        for (float scale : {0.51f, 0.77f, 1.0f, 1.37f, 96.0f / 72.0f}) {
            SCOPED_TRACE("page " + std::to_string(page) + " scale " + std::to_string(scale));
            Result<pdf::RgbaImage> img = t.render(*doc, page, scale);
            ASSERT_TRUE(img) << img.error().display();
            // For page 0 at 0.51 the sides are 216 * 0.51 = 110.16 and 72 * 0.51 = 36.72, so
            // 110x37 is expected. Each side is rounded by itself and not derived from the other.
            EXPECT_EQ(img->width, std::lround(double(sizes[page][0]) * double(scale)));
            EXPECT_EQ(img->height, std::lround(double(sizes[page][1]) * double(scale)));
        }
}

TEST(DjvuTools, PageTextHasNoControlSeparators) {
    test::TempDir tmp;
    const fs::path doc_path = make_djvu(tmp.path());
    // Columns, regions and paragraphs: djvutxt ends each with its own control character.
    test::write_file(tmp / "zones.dsed",
                     "select 1\nset-txt\n(page 0 0 900 300\n"
                     " (column 0 150 900 300 (region 0 150 900 300\n"
                     "  (para 0 230 900 300 (line 0 230 900 300 (word 0 230 400 300 \"First\") (word 450 230 900 300 \"para\")))\n"
                     "  (para 0 150 900 220 (line 0 150 900 220 (word 0 150 900 220 \"Second\")))))\n"
                     " (column 0 0 900 140 (region 0 0 900 140 (para 0 0 900 140 (line 0 0 900 140 (word 0 0 900 140 \"Other\"))))))\n"
                     ".\nsave\n");
    ASSERT_EQ(test::run({"djvused", doc_path.string(), "-f", (tmp / "zones.dsed").string()}).status, 0);
    test::Ran peer = test::run({"djvutxt", "--page=1", doc_path.string()});
    // Guards the test itself: if djvutxt printed no separators, the checks below would pass
    // without testing anything.
    ASSERT_NE(peer.out.find('\x1f'), std::string::npos) << "djvutxt no longer marks paragraphs";
    const DjvuTools t = tools();
    Result<DjvuDocument> doc = t.open(doc_path);
    ASSERT_TRUE(doc);
    Result<std::string> text = t.page_text(*doc, 0);
    ASSERT_TRUE(text) << text.error().display();
    // The cast keeps UTF-8 bytes, negative where char is signed, from being taken for control
    // characters.
    for (char c : *text) EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 || c == '\n' || c == '\t') << int(c);
    EXPECT_EQ(*text, "First para \nSecond \nOther \n\n");

    struct Case {
        std::string in, out;
    };
    // A separator becomes a newline unless the text is empty or already ends in one, so a run of
    // them adds at most one. Other control characters are dropped, tabs stay, and multi-byte
    // letters pass unchanged. The literals are split because "\x1fb" would be read as one longer
    // hex escape.
    for (const Case& c : std::vector<Case>{{"a\x1f" "b\x1d" "c\v" "d\f", "a\nb\nc\nd\n"},
                                           {"line\n\x1f\x1d\v\f", "line\n"},
                                           {"tab\there\x01\x7f", "tab\there"},
                                           {"\x1f\x1dstart", "start"},
                                           {"Oʻzbek\x1f", "Oʻzbek\n"}})
        EXPECT_EQ(plain_text(c.in), c.out);
}

TEST(DjvuTools, EmptyAndBrokenDocumentsAreErrors) {
    test::TempDir tmp;
    // A bundle whose directory lists no file: djvused counts 0 pages and succeeds.
    const std::string dirm = std::string("DIRM") + std::string("\0\0\0\x03", 4) + std::string("\x81\0\0\0", 4);
    const std::string body = "DJVM" + dirm;
    std::string empty = "AT&TFORM";
    // The length field has four bytes, highest first. The body is 4 + 12 = 16 bytes long, so three
    // zeros and one byte holding 16 are enough.
    empty += static_cast<char>(0);
    empty += static_cast<char>(0);
    empty += static_cast<char>(0);
    empty += static_cast<char>(body.size());
    empty += body;
    test::write_file(tmp / "empty.djvu", empty);
    // Makes sure that djvused itself accepts the file, so the error expected from open comes from
    // the page count of 0 and not from a failed tool.
    ASSERT_EQ(test::run({"djvused", (tmp / "empty.djvu").string(), "-e", "n"}).out, "0\n");
    // The first half of a real document.
    const std::string whole = test::read_all(make_djvu(tmp.path()));
    test::write_file(tmp / "half.djvu", whole.substr(0, whole.size() / 2));
    test::write_file(tmp / "garbage.djvu", std::string(500, 'x'));

    const DjvuTools t = tools();
    for (const char* name : {"empty.djvu", "half.djvu", "garbage.djvu"}) {
        SCOPED_TRACE(name);
        Result<DjvuDocument> doc = t.open(tmp / name);
        // Whether a cut file opens is left to DjVuLibre, so both outcomes are accepted; a document
        // that does open must have at least one page.
        if (doc) {
            // Whatever opens has pages and each renders or fails cleanly.
            EXPECT_FALSE(doc->pages.empty());
            for (std::uint32_t p = 0; p < doc->pages.size(); ++p) (void)t.render(*doc, p, 0.5f);
            continue;
        }
        const std::string shown = doc.error().display();
        EXPECT_TRUE(shown == "conversion error: damaged DjVu: no page could be read" ||
                    shown == "conversion error: damaged DjVu: the document could not be read")
            << shown;
        EXPECT_EQ(doc.error().key, shown.ends_with("no page could be read") ? "job.djvu_no_page" : "job.djvu_unreadable");
        // Neither raw tool output nor the file's path may reach the message.
        EXPECT_EQ(shown.find("***"), std::string::npos) << shown;
        EXPECT_EQ(shown.find('/'), std::string::npos) << shown;
    }
    // The loop accepts either message for any of the files; here the empty bundle is tied to the
    // right one.
    EXPECT_EQ(t.open(tmp / "empty.djvu").error().display(), "conversion error: damaged DjVu: no page could be read");
    EXPECT_EQ(t.open(tmp / "empty.djvu").error().key, "job.djvu_no_page");
}

// A file that is not there, or a folder, is told as such, never as a damaged document.
TEST(DjvuTools, AMissingFileIsNoDamagedDocument) {
    test::TempDir tmp;
    fs::create_directories(tmp / "folder.djvu");
    const DjvuTools t = tools();
    for (const char* name : {"missing.djvu", "folder.djvu"}) {
        SCOPED_TRACE(name);
        Result<DjvuDocument> doc = t.open(tmp / name);
        ASSERT_FALSE(doc);
        EXPECT_EQ(doc.error().kind, ErrorKind::Io);
        // The search is case-sensitive, so the .djvu in the file name does not count as a match.
        EXPECT_EQ(doc.error().display().find("DjVu"), std::string::npos) << doc.error().display();
        Result<fs::path> pdf = t.to_pdf(tmp / name, tmp / "out.pdf", JobContext::silent());
        ASSERT_FALSE(pdf);
        EXPECT_EQ(pdf.error().kind, ErrorKind::Io);
        EXPECT_FALSE(fs::exists(tmp / "out.pdf"));
    }
}

TEST(DjvuTools, NamesThatLookLikeOptions) {
    test::TempDir tmp;
    const fs::path doc_path = make_djvu(tmp.path());
    // The bare name begins like the -e option of djvused, so a tool given it unchanged would read
    // it as an option.
    fs::copy_file(doc_path, tmp / "-e.djvu");
    const fs::path here = fs::current_path();
    // Entering the directory lets the name be passed without a leading path, which would hide the
    // dash.
    fs::current_path(tmp.path());
    Result<DjvuDocument> doc = tools().open("-e.djvu");
    Result<std::string> text = doc ? tools().page_text(*doc, 0) : Result<std::string>(std::string());
    // Restored before the first ASSERT, since a failing one would return with the process still
    // inside the temporary directory.
    fs::current_path(here);
    ASSERT_TRUE(doc) << doc.error().display();
    EXPECT_EQ(doc->pages.size(), 2u);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("Hello"), std::string::npos);
}

TEST(DjvuTools, ToolFailures) {
    test::TempDir tmp;
    const fs::path ok_sed = script(tmp / "t", "djvused", "echo 1; echo width=10 height=10");
    const fs::path bad_sed = script(tmp / "bad", "djvused", "echo '  cannot open file  ' >&2; exit 10");
    // Exits with 0 but writes no file, so to_pdf has to notice the missing output and cannot go by
    // the exit status.
    const fs::path quiet_ddjvu = script(tmp / "t", "ddjvu", "exit 0");
    test::write_file(tmp / "x.djvu", "AT&TFORM");  // the fake tools read nothing of it
    // The fields are given in the order ddjvu, djvused, djvutxt.
    DjvuTools fake{quiet_ddjvu, ok_sed, std::nullopt};
    ASSERT_TRUE(fake.open(tmp / "x.djvu"));
    Result<fs::path> pdf = fake.to_pdf(tmp / "x.djvu", tmp / "x.pdf", JobContext::silent());
    ASSERT_FALSE(pdf);
    EXPECT_EQ(pdf.error().display(), "conversion error: DjVuLibre could not convert " + (tmp / "x.djvu").string() + " to pdf");
    EXPECT_FALSE(fs::exists(tmp / "x.pdf"));

    DjvuTools failing{quiet_ddjvu, bad_sed, std::nullopt};
    Result<DjvuDocument> r = failing.open(tmp / "x.djvu");
    ASSERT_FALSE(r);
    // Our own words; what the tool printed is for the log.
    EXPECT_EQ(r.error().display(), "conversion error: damaged DjVu: the document could not be read");
    EXPECT_EQ(r.error().display().find("cannot open file"), std::string::npos);
    EXPECT_EQ(r.error().key, "job.djvu_unreadable");

    // Built by hand, because locate would not return paths that do not exist. The hint names
    // djvused, the program that open needs.
    DjvuTools gone{tmp / "vanished" / "ddjvu", tmp / "vanished" / "djvused", std::nullopt};
    r = gone.open(tmp / "x.djvu");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(ErrorKind::ToolMissing));
    EXPECT_EQ(r.error().text, "DjVuLibre");
    EXPECT_TRUE(r.error().hint.starts_with((tmp / "vanished" / "djvused").string() + ": "));
}

}  // namespace
}  // namespace ovisto::djvu
