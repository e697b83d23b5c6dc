/*
 * Stamps text on generated PDFs and examines the output with outside tools: qpdf's expanded form
 * shows text matrices, opacity and fonts, while extracted page text shows that stamp and body are
 * both present. Hand-written pages have known boxes and rotations, so positions can be compared as
 * exact numbers; LibreOffice pages stand for ordinary documents. Further tests cover refused
 * options, the encoding and width helpers, and a cancelled job that must leave no output.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/pdf/ops.hpp"
#include "core/pdf/ops_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace ovisto::ops {
namespace {

// The document's content as qpdf's readable form shows it.
std::string qdf(const std::filesystem::path& pdf) {
    // QDF mode uncompresses the streams, which makes operators such as Tm searchable as text. The
    // exit status is dropped, so a failed run shows up as text the tests cannot find.
    return test::run({"qpdf", "--qdf", "--object-streams=disable", pdf.string(), "-"}).out;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(Watermark, StampsEveryPageAtItsCentre) {
    test::TempDir dir;
    const auto in = dir / "in.pdf", out = dir / "out.pdf";
    test::HandPage letter;
    letter.lines = {{72, 700, 12, "Body text"}};
    test::HandPage cropped = letter;
    // This box is centred on (200, 200), away from the full page's centre at (306, 396), so a
    // stamp placed by the media box would land elsewhere.
    cropped.crop = {100, 100, 300, 300};
    test::write_file(in, test::hand_pdf({letter, letter, cropped}));

    WatermarkOptions options{.text = "AB", .font_size = 100, .opacity = 1.7f, .angle = 0};
    ASSERT_TRUE(watermark(in, options, out, JobContext::silent()));
    EXPECT_TRUE(test::qpdf_check(out));
    const std::string shown = qdf(out);
    // A and B are each 667 thousandths wide in Helvetica, so at size 100 the text is 133.4 wide
    // and starts at 306 - 66.7 = 239.3. The cropped page gives 200 - 66.7 = 133.3. On both pages
    // the baseline lies 35.9 below the centre.
    EXPECT_NE(shown.find("1 0 0 1 239.3 360.1 Tm"), std::string::npos);
    EXPECT_NE(shown.find("1 0 0 1 133.3 164.1 Tm"), std::string::npos);
    // Two pages of the same box share one stamp; the cropped page has its own.
    EXPECT_EQ(count(shown, " Tm\n(AB) Tj"), 2u);
    // The requested opacity of 1.7 has to come out as 1, the largest value PDF allows.
    EXPECT_NE(shown.find("/ca 1"), std::string::npos);
    EXPECT_EQ(count(shown, "/BaseFont /Helvetica"), 2u) << "the page font and one stamp font";
    for (int page = 1; page <= 3; ++page) EXPECT_NE(test::page_text(out, page).find("AB"), std::string::npos);
    EXPECT_NE(test::page_text(out, 1).find("Body text"), std::string::npos);
}

TEST(Watermark, TheAngleIsTheOneShownOnATurnedPage) {
    test::TempDir dir;
    const auto in = dir / "in.pdf", out = dir / "out.pdf";
    test::HandPage upright;
    upright.lines = {{72, 700, 12, "Body"}};
    test::HandPage quarter = upright, half = upright, three = upright;
    quarter.rotate = 90;
    half.rotate = 180;
    three.rotate = 270;
    test::write_file(in, test::hand_pdf({upright, quarter, half, three}));
    // Level text on every page as the reader sees it: in each page's own space it is turned
    // back by the page's turn.
    WatermarkOptions options{.text = "AB", .font_size = 100, .opacity = 0.5f, .angle = 0};
    ASSERT_TRUE(watermark(in, options, out, JobContext::silent()));
    EXPECT_TRUE(test::qpdf_check(out));
    const std::string shown = qdf(out);
    // One matrix for each page, in the order 0, 90, 180 and 270. /Rotate turns a page clockwise,
    // so on the quarter-turned page the text runs counterclockwise, which is "0 1 -1 0".
    for (const char* m : {"1 0 0 1 ", "0 1 -1 0 ", "-1 0 0 -1 ", "0 -1 1 0 "}) {
        // The leading newline ties the match to the start of a line, so its digits cannot be the
        // tail of a longer operand.
        const auto at = shown.find(std::string("\n") + m);
        ASSERT_NE(at, std::string::npos) << m;
        EXPECT_NE(shown.find(" Tm", at), std::string::npos) << m;
    }
    // The stamp's centre stays the page's centre whatever the angle.
    for (int page = 1; page <= 4; ++page) EXPECT_NE(test::page_text(out, page).find("AB"), std::string::npos);
}

TEST(Watermark, TextIsStampedIntactOnLibreOfficePages) {
    test::TempDir dir;
    auto docs = test::paged_pdfs({{"first", 2}, {"second", 3}, {"third", 1}, {"report", 5}});
    const auto out = dir / "draft.pdf", odd = dir / "odd.pdf";
    ASSERT_TRUE(watermark(docs.at("report"), {.text = "Entwurf", .font_size = 48, .opacity = NAN, .angle = 45}, out,
                          JobContext::silent()));
    EXPECT_TRUE(test::qpdf_check(out));
    for (int page = 1; page <= 5; ++page) {
        // The stamp runs diagonally: pdftotext breaks it into pieces on several lines.
        std::string text = test::page_text(out, page), joined;
        for (char ch : text)
            if (ch != '\n' && ch != ' ') joined += ch;
        EXPECT_NE(joined.find("Entwurf"), std::string::npos) << "page " << page << ": " << text;
        // Body text is level and extracts in one piece, so it is sought in the unstripped text.
        EXPECT_NE(text.find("report page " + std::to_string(page)), std::string::npos) << text;
    }
    EXPECT_NE(qdf(out).find("/ca 0.25"), std::string::npos) << "NaN opacity is the default";

    // Parentheses and backslashes have a meaning inside PDF strings and must be escaped to
    // survive, and the accented letter must become a single byte. Angle 0 keeps the extracted text
    // on one line, so it can be compared whole.
    ASSERT_TRUE(watermark(docs.at("third"), {.text = "a(b)\\c caf\u00e9", .font_size = 30, .opacity = 0.5f, .angle = 0},
                          odd, JobContext::silent()));
    EXPECT_TRUE(test::qpdf_check(odd));
    EXPECT_NE(test::page_text(odd, 1).find("a(b)\\c caf\u00e9"), std::string::npos) << test::page_text(odd, 1);
}

TEST(Watermark, OptionsAreRefusedBeforeTheFileIsRead) {
    test::TempDir dir;
    // The input does not exist, so getting an option error instead of a file error proves that the
    // options are checked first.
    const auto missing = dir / "missing.pdf", out = dir / "out.pdf";
    struct Case {
        WatermarkOptions options;
        std::string error;
    };
    // The first character that cannot be encoded is the one named. NaN needs its own row because
    // it compares false with everything: a plain `size <= 0` check would let it through.
    const std::vector<Case> cases = {
        {{.text = "\u0427\u0435\u0440\u043d\u043e\u0432\u0438\u043a"},
         "character '\u0427' is not supported by the standard watermark font (Latin-1 only)"},
        {{.text = "two\nlines"}, "character '\n' is not supported by the standard watermark font (Latin-1 only)"},
        {{.text = ""}, "watermark text is empty"},
        {{.text = "x", .font_size = 0}, "watermark font size must be positive"},
        {{.text = "x", .font_size = -5}, "watermark font size must be positive"},
        {{.text = "x", .font_size = NAN}, "watermark font size must be positive"},
    };
    for (const Case& c : cases) {
        auto r = watermark(missing, c.options, out, JobContext::silent());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), "pdf error: " + c.error);
    }
    EXPECT_TRUE(encode_latin1("   ").has_value()) << "spaces are stamped, not refused";
    // The two UTF-8 bytes of the accented letter become the single byte 0xE9, the code that the
    // width lookup below takes.
    EXPECT_EQ(encode_latin1("caf\u00e9").value_or(""), "caf\xe9");
    // Widths are in thousandths of the font size: at size 100 a 'W' advances 94.4.
    EXPECT_EQ(helvetica_width('W'), 944u);
    EXPECT_EQ(helvetica_width('@'), 1015u);
    EXPECT_EQ(helvetica_width('\''), 191u);
    EXPECT_EQ(helvetica_width(0xE9), 556u);
}

TEST(Watermark, CancellationWritesNothing) {
    test::TempDir dir;
    const auto in = dir / "in.pdf", out = dir / "out.pdf";
    test::write_file(in, test::hand_pdf({test::HandPage{}}));
    JobContext ctx = JobContext::silent();
    // Cancelled before the call, and the input is a valid blank page, so cancellation is the only
    // reason left for the failure.
    ctx.token.cancel();
    auto r = watermark(in, {.text = "x"}, out, ctx);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(ErrorKind::Cancelled));
    EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
}  // namespace ovisto::ops
