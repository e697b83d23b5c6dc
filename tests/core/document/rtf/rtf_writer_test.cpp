// The RTF writer: its fixed header, paragraphs, lists, styles, tables, notes, comments and
// pictures; what it writes read back by our reader, LibreOffice and pandoc.
#include <gtest/gtest.h>
#include <webp/encode.h>

#include <regex>
#include <string>
#include <vector>

#include "core/document/formats.hpp"
#include "core/document/html/html.hpp"
#include "core/document/io.hpp"
#include "core/document/model_dump.hpp"
#include "core/document/rtf/rtf.hpp"
#include "tests/core/document/model_builders.hpp"
#include "tests/core/document/office_fixtures.hpp"

namespace ovisto::document::rtf {
namespace {

using test::of;
using test::paragraph;
using test::text_run;

constexpr std::string_view kEmpty =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1\n"
    "{\\fonttbl{\\f0\\fnil\\fcharset0 Arial;}{\\f1\\fnil\\fcharset2 Symbol;}{\\f2\\fmodern\\fcharset0 Courier New;}}\n"
    "{\\colortbl;}\n"
    "{\\stylesheet{\\s0 Normal;}{\\s1\\outlinelevel0\\b\\fs48 heading 1;}{\\s2\\outlinelevel1\\b\\fs36 heading 2;}"
    "{\\s3\\outlinelevel2\\b\\fs28 heading 3;}{\\s4\\b\\fs56 Title;}{\\s5\\i Quote;}{\\s6\\f2 Code;}}\n"
    "\\paperw11906\\paperh16838\\margl1440\\margr1440\\margt1440\\margb1440\n"
    "\\sectd\\headery708\\footery708\n"
    "}";

// Compares the whole text, line ends included, so a change to the header shows up here even if the
// tests that search for fragments still pass.
TEST(RtfWriter, EmptyDocumentIsTheFixedHeader) { EXPECT_EQ(write(Document{}), kEmpty); }

// A list item keeps the label its source numbered it with: its level in the list table numbers
// in its own style from its value, the text around it kept; hidden text and capitals go out as
// their words and read back.
TEST(RtfWriter, SourceLabelsHiddenTextAndCapitals) {
    struct Case {
        const char* label;
        const char* words;
    };
    // The items sit on the second level, so \'01 marks the place of the number. "b)" is two
    // characters, lower letters starting at 2. In "1.2." the last number is the item's own: "1."
    // stays as fixed text, the start is 2, and the number stands third, hence "\levelnumbers\'03".
    // "(i)" is read as Roman 1 and not as the ninth letter.
    const Case cases[] = {
        {"b)", "\\levelnfc4\\levelnfcn4\\leveljc0\\leveljcn0\\levelfollow0\\levelstartat2{\\leveltext\\'02\\'01);}{\\levelnumbers\\'01;}"},
        {"1.2.", "\\levelnfc0\\levelnfcn0\\leveljc0\\leveljcn0\\levelfollow0\\levelstartat2{\\leveltext\\'041.\\'01.;}{\\levelnumbers\\'03;}"},
        {"IV.", "\\levelnfc1\\levelnfcn1\\leveljc0\\leveljcn0\\levelfollow0\\levelstartat4{\\leveltext\\'02\\'01.;}{\\levelnumbers\\'01;}"},
        {"(i)", "\\levelnfc2\\levelnfcn2\\leveljc0\\leveljcn0\\levelfollow0\\levelstartat1{\\leveltext\\'03(\\'01);}{\\levelnumbers\\'02;}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Paragraph p = paragraph({text_run("item")});
        p.style.list = ListItem{ListKind::Numbered, 1};
        p.inherited.label = c.label;
        // The label is stored with the list item it was given for, here the paragraph's own, so it
        // still describes this paragraph.
        p.inherited.label_for = p.style.list;
        const std::string rtf = write(of({p}));
        // The label is written twice: as plain list text for readers that ignore the list table,
        // checked here, and as a level of that table, checked next.
        EXPECT_NE(rtf.find(std::string("\\ls1\\ilvl1\n{\\listtext\\pard\\plain\\f0 ") + c.label + "\\tab}"), std::string::npos) << rtf;
        EXPECT_NE(rtf.find(c.words), std::string::npos) << rtf;
    }
    RunStyle hidden, caps, small;
    hidden.hidden = true;
    caps.caps = Caps::All;
    small.caps = Caps::Small;
    // The runs differ in one property each, so that neighbours cannot merge and the four must come
    // back as four.
    const Document d = of({paragraph({text_run("shown "), text_run("secret", hidden), text_run(" up", caps),
                                      text_run(" small", small)})});
    const std::string rtf = write(d);
    auto back = parse(rtf, std::nullopt);
    ASSERT_TRUE(back) << back.error().display();
    const auto& runs = std::get<Paragraph>(back->blocks.at(0)).runs;
    ASSERT_EQ(runs.size(), 4u) << rtf;
    EXPECT_TRUE(runs[1].style.hidden);
    EXPECT_EQ(runs[2].style.caps, Caps::All);
    EXPECT_EQ(runs[3].style.caps, Caps::Small);
    // Hidden text has to end with its run. If the word leaked out of its group, the last run would
    // be hidden too.
    EXPECT_FALSE(runs[0].style.hidden || runs[3].style.hidden);
}

TEST(RtfWriter, Paragraphs) {
    RunStyle ten;
    ten.size = 10;
    // Colours are numbered as they are added after the automatic entry: red becomes 1 and the
    // yellow highlight 2. The highlight is written both as "\cb2" and as "\highlight2".
    RunStyle red;
    red.color = Rgb{255, 0, 0};
    red.highlight = Rgb{255, 255, 0};
    // The list case runs through n0, n0, n1, n0 and expects 1, 2, 1, 3: the nested item counts by
    // itself and the outer count goes on after it. The plain paragraph "e" ends the list, so "f"
    // gets "\ls2" and starts at 1 again. Each level is indented by another 720 twips.
    const ListItem n0{ListKind::Numbered, 0}, n1{ListKind::Numbered, 1}, b0{ListKind::Bullet, 0}, b1{ListKind::Bullet, 1};
    struct Case {
        std::vector<Block> blocks;
        std::vector<std::string> contains;
    };
    const std::vector<Case> cases = {
        {{paragraph({text_run("Hello")})}, {"\\pard Hello\\par\n"}},
        {{paragraph({text_run("a{b}\\c \u00e9\uf020\U0001F600\t\u2028")})},
         {"a\\{b\\}\\\\c \\u233\\'3f\\u-4064\\'3f\\u-10179\\'3f\\u-8704\\'3f\\tab \\line \\par"}},
        {{paragraph({text_run("X")}, Role::heading(2))}, {"\\pard\\s2\\outlinelevel1 {\\b\\fs36 X}\\par"}},
        {{paragraph({text_run("X", ten)}, Role::heading(2))}, {"{\\b\\fs20 X}"}},
        {{paragraph({text_run("a")}, Role::body(), n0), paragraph({text_run("b")}, Role::body(), n0),
          paragraph({text_run("c")}, Role::body(), n1), paragraph({text_run("d")}, Role::body(), n0),
          paragraph({text_run("e")}), paragraph({text_run("f")}, Role::body(), n0)},
         // One list numbering on across its levels; after text between, a list of its own.
         {"\\pard\\ls1\\ilvl0\n{\\listtext\\pard\\plain\\f0 1.\\tab}\\fi-360\\li720 a",
          "\\ls1\\ilvl0\n{\\listtext\\pard\\plain\\f0 2.\\tab}\\fi-360\\li720 b",
          "\\ls1\\ilvl1\n{\\listtext\\pard\\plain\\f0 1.\\tab}\\fi-360\\li1440 c",
          "\\ls1\\ilvl0\n{\\listtext\\pard\\plain\\f0 3.\\tab}\\fi-360\\li720 d",
          "e\\par\n\\pard\\ls2\\ilvl0\n{\\listtext\\pard\\plain\\f0 1.\\tab}",
          "{\\*\\listoverridetable{\\listoverride\\listid1\\listoverridecount0\\ls1}"
          "{\\listoverride\\listid2\\listoverridecount0\\ls2}}"}},
        {{paragraph({text_run("x")}, Role::body(), b0), paragraph({text_run("y")}, Role::body(), b1)},
         {"\\ls1\\ilvl0\n{\\listtext\\pard\\plain\\f0 \\u8226\\'3f\\tab}\\fi-360\\li720 x",
          "\\ls1\\ilvl1\n{\\listtext\\pard\\plain\\f0 \\u8226\\'3f\\tab}\\fi-360\\li1440 y",
          "{\\listlevel\\levelnfc23\\levelnfcn23\\leveljc0\\leveljcn0\\levelfollow0\\levelstartat1"
          "{\\leveltext\\'01\\u8226\\'3f;}{\\levelnumbers;}\\fi-360\\li720\\lin720}"}},
        {{paragraph({text_run("r", red)})},
         {"{\\colortbl;\\red255\\green0\\blue0;\\red255\\green255\\blue0;}", "{\\cf1\\cb2\\highlight2 r}"}},
        {{Table{{Row{{Cell::empty(), Cell::empty()}, {}}}, {}, {}}},
         {"\\trowd\\trgaph108\\cellx4680\\cellx9360\n\\pard\\intbl \\cell\n\\pard\\intbl \\cell\n\\row\n"}},
        {{PageBreak{}, Rule{}}, {"\\page\n{\\pard\\brdrb\\brdrs\\brdrw10\\brsp20 \\par}\n"}},
    };
    // The table case has no widths, so its two cells share 9360 twips evenly, with edges at 4680
    // and 9360. An empty cell still writes its paragraph and "\cell", without which the row would
    // come out a cell short.
    for (const Case& c : cases) {
        const std::string rtf = write(of(c.blocks));
        // Fragments are looked for one by one in the whole output, so their order is not checked,
        // except within a fragment that runs over a line end.
        for (const std::string& s : c.contains) EXPECT_NE(rtf.find(s), std::string::npos) << s << "\n" << rtf;
    }
}

TEST(RtfWriter, CommentsDatesAndPictures) {
    Document d = of({paragraph({text_run("a")})});
    // Three kinds of date: an ISO time, which is packed into one number; a number, which goes out
    // as it is; and a word that is neither, for which no date is written.
    for (const char* date : {"2024-03-05T14:30:00Z", "130232222", "soon"}) {
        d.comments.push_back(Comment{"c", "Ali Vali", std::string(date), "line one\nline two"});
        document::Run r;
        // U+FFFC, the object replacement character, is the text of a run that stands for something
        // else, here a comment.
        r.text = "\xEF\xBF\xBC";
        // The run names its comment by index, so the comment has to be added first; its index is
        // then the new size less one.
        r.comment = d.comments.size() - 1;
        as_paragraph(d.blocks[0])->runs.push_back(r);
    }
    const std::string rtf = write(d);
    // minute 30 | hour 14 << 6 | day 5 << 11 | month 3 << 16 | 124 << 20
    const std::string packed = std::to_string(30 | (14 << 6) | (5 << 11) | (3 << 16) | (124 << 20));
    // The initials AV are made from the author's name. The mark "\chatn" comes between the author
    // and the annotation, and the id and the date go inside the annotation.
    EXPECT_NE(rtf.find("{{\\*\\atnid AV}{\\*\\atnauthor Ali Vali}\\chatn{\\*\\annotation{\\*\\atnref c}{\\*\\atndate " +
                       packed + "}\\plain"),
              std::string::npos)
        << rtf;
    EXPECT_NE(rtf.find("{\\*\\atndate 130232222}"), std::string::npos);
    EXPECT_EQ(rtf.find("atndate soon"), std::string::npos);
    auto back = parse(rtf, std::nullopt);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->comments.size(), 3u);
    // Dates are packed to the minute, so this one comes back unchanged because its seconds are
    // zero.
    EXPECT_EQ(back->comments[0].date, "2024-03-05T14:30:00Z");
    EXPECT_EQ(back->comments[0].text, "line one\nline two");
    EXPECT_FALSE(back->comments[2].date);

    // 72 x 36 points; a GIF leaves as PNG; bytes no decoder reads leave nothing.
    const std::string gif = std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00,", 20) +
                            std::string("\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;", 15);
    // The paragraph refers to both pictures by index before they are added; images 0 and 1 are the
    // two pushed below, in that order.
    Document p = of({paragraph({Run::image_run(0), Run::image_run(1)})});
    Image img = Image::from_data(SharedBytes(gif), "gif");
    // In points: 72 is 1440 twips for the goal size and 96 pixels at 96 to the inch, and 36 gives
    // 720 and 48. The pixel numbers in the expected text thus follow from the size set here, not
    // from the GIF's own single pixel.
    img.width = 72;
    img.height = 36;
    p.images.push_back(img);
    p.images.push_back(Image::from_data(SharedBytes(std::string("nonsense")), "bmp"));
    const std::string pict = write(p);
    EXPECT_NE(pict.find("{\\pict\\pngblip\\picw96\\pich48\\picwgoal1440\\pichgoal720\n89504e47"), std::string::npos)
        << pict;
    // Looks for a second picture after the first and expects none, so the unreadable image leaves
    // no empty group behind.
    EXPECT_EQ(pict.find("{\\pict", pict.find("{\\pict") + 1), std::string::npos);
}

TEST(RtfWriter, FirstPageStoriesAndPage) {
    Document d;
    // The first-page stories exist but are empty. That is enough for "\titlepg", since the first
    // page then differs from the others, but there is no header text to write.
    d.section.first_page = HeaderFooter{};
    // Wider than high, which is what makes the writer add "\landscape".
    d.section.page.width = 841.8898f;
    d.section.page.height = 595.2756f;
    const std::string rtf = write(d);
    EXPECT_NE(rtf.find("\\landscape\n\\sectd\\headery708\\footery708\\titlepg\n"), std::string::npos) << rtf;
    EXPECT_EQ(rtf.find("headerf"), std::string::npos);
}

std::string webp_image() {
    std::vector<std::uint8_t> rgba(16 * 8 * 4, 0);
    // Four bytes to a pixel: the first is red and the fourth is alpha, set to 255 so that the
    // picture is opaque.
    for (std::size_t i = 0; i < rgba.size(); i += 4) rgba[i] = 200, rgba[i + 3] = 255;
    std::uint8_t* out = nullptr;
    // The encoder allocates the output and returns its size, or 0 when it fails. The bytes are
    // copied into the string before WebPFree gives the buffer back.
    const std::size_t n = WebPEncodeLosslessRGBA(rgba.data(), 16, 8, 16 * 4, &out);
    std::string bytes(reinterpret_cast<const char*>(out), n);
    WebPFree(out);
    return bytes;
}

// A document of what the writer can say, in Uzbek, Karakalpak and Russian.
Document sample() {
    RunStyle b;
    b.bold = true;
    RunStyle link;
    link.link = Symbol::intern("https://example.org/");
    RunStyle mono;
    mono.font = Symbol::intern("DejaVu Sans Mono");
    mono.color = Rgb{0, 0, 255};
    RunStyle ins;
    // The runs for the note and the picture refer to index 0 of lists that are filled further
    // down. A note or picture added before those would shift what they point at. The second table
    // row has one cell over both columns, and the numbered item starts at the second level right
    // after a bullet.
    Document d = of({
        paragraph({text_run("Sarlavha")}, Role::heading(1)),
        paragraph({text_run("O\u02BBzbekcha: o\u02BBg\u02BBil, g\u02BBoz, sho\u02BBx. "), text_run("qalin", b)}),
        paragraph({text_run("Qaraqalpaqsha: \u00e1, \u0131, \u00f1, \u00f3, \u00fa, \u011f \u2014 Q\u0131zqaldaq.")}),
        paragraph({text_run("\u0420\u0443\u0441\u0441\u043a\u0438\u0439: \u0421\u044a\u0435\u0448\u044c \u0436\u0435 "
                            "\u0435\u0449\u0451 \u044d\u0442\u0438\u0445 \u043c\u044f\u0433\u043a\u0438\u0445."),
                   Run::note_run(0)}),
        paragraph({text_run("havola", link), text_run(" va "), text_run("shrift", mono)}),
        paragraph({text_run("bir")}, Role::body(), ListItem{ListKind::Bullet, 0}),
        paragraph({text_run("ikki")}, Role::body(), ListItem{ListKind::Numbered, 1}),
        Table{{Row{{Cell{{Paragraph::plain("A1")}, 1, {}}, Cell{{Paragraph::plain("B1")}, 1, {}}}, {}},
               Row{{Cell{{Paragraph::plain("A2")}, 2, {}}}, {}}},
              {100, 200},
              {}},
        paragraph({text_run("Rasm: "), Run::image_run(0)}),
    });
    Revision r;
    r.kind = RevisionKind::Insert;
    r.author = Symbol::intern("Ali");
    document::Run revised = text_run(" qo\u02BBshildi");
    revised.revision = r;
    // Adds the revised run to the second block, the Uzbek paragraph, so a block put in front of it
    // has to change this index too.
    as_paragraph(d.blocks[1])->runs.push_back(revised);
    d.notes.push_back(Note{{Paragraph::plain("Izoh matni")}, std::nullopt});
    d.section.header_footer.header = {Paragraph::plain("Yuqori")};
    d.section.header_footer.footer = {paragraph({text_run("Sahifa "), Run::field_run(Field::Page)})};
    // WebP is not a picture format RTF has a word for, so this image makes the writer encode it
    // anew as PNG.
    Image img = Image::from_data(SharedBytes(webp_image()), "webp");
    d.images.push_back(img);
    return d;
}

TEST(RtfWriter, OutputIsAsciiAndReadsBackToTheSameDump) {
    Document d = sample();
    const std::string rtf = write(d);
    // Goes through unsigned char, since with a signed char the bytes from 0x80 up would be
    // negative and pass the comparison.
    for (char c : rtf) ASSERT_LT(static_cast<unsigned char>(c), 0x80);
    auto back = parse(rtf, std::nullopt);
    ASSERT_TRUE(back);
    // The WebP image comes back as the PNG it was written as.
    ASSERT_EQ(back->images.size(), 1u);
    EXPECT_EQ(back->images[0].format, "png");
    // The re-encoded picture differs from the original in format and bytes, so it is put into the
    // expected document first; the dumps then compare the rest.
    d.images[0] = back->images[0];
    EXPECT_EQ(dump(*back), dump(d)) << rtf;
    // Writing what was read gives the same text again, so a document does not drift when it is
    // opened and saved repeatedly.
    EXPECT_EQ(write(*back), rtf);
}

// The words of a text, list labels and note marks left out.
std::vector<std::string> words(const std::string& text) {
    // Reduces a text to what different programs agree on. Spaces, bullets and the listed
    // punctuation end a word, while digits are dropped without ending it: "1." leaves nothing and
    // "A1" leaves "A". Cells A1 and A2 therefore look alike, and what is compared is the order of
    // the words.
    std::vector<std::string> out;
    std::string w;
    for (char32_t c : code_points(text)) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0xA0 || c == 0x2022 || c == 0xB7 || c == 0xFEFF ||
            c == 0xFFFC || c == '|' || c == '-' || c == ',' || c == '.' || c == ':' || c == 0x2014 || c == '[' || c == ']') {
            if (!w.empty()) out.push_back(std::move(w));
            // A string that was moved from holds an unspecified value, so it is cleared before the
            // next word is gathered.
            w.clear();
        } else if (!(c >= '0' && c <= '9')) {
            append_utf8(w, c);
        }
    }
    if (!w.empty()) out.push_back(w);
    return out;
}

class RtfPeers : public testing::Test {
protected:
    // The fixture is built anew for each test, so the two do not share files or a LibreOffice
    // profile.
    test::ScratchDir dir;
};

TEST_F(RtfPeers, LibreOfficeAndPandocReadOurText) {
    // Without the programs the test is skipped and not failed, so the suite runs on machines that
    // lack them.
    if (!test::have_tool("soffice") || !test::have_tool("pandoc")) GTEST_SKIP() << "LibreOffice and pandoc are needed";
    Document d = sample();
    test::write_bytes(dir / "doc.rtf", write(d));
    // Our text of the body: the paragraphs and the table's cells, the note mark left out.
    std::string ours;
    for (const Block& b : d.blocks)
        for (const Paragraph* p : Document::block_paragraphs(b)) ours += p->text() + "\n";
    // The profile lies in the scratch directory, which keeps the run apart from a user's own
    // LibreOffice settings.
    const auto txt = test::soffice_convert(dir / "doc.rtf", "txt:Text (encoded):UTF8", ".txt", dir / "txt", dir / "profile");
    ASSERT_FALSE(txt.empty());
    std::string office = test::read_bytes(txt);
    auto from_office = words(office);
    // Notes, when LibreOffice prints them, come after the body.
    const auto note_words = words("Izoh matni");
    // The size is compared first, because stepping back past the beginning is undefined. The tail
    // is cut only when it is the note's words, so a version that leaves notes out passes as well.
    if (from_office.size() >= note_words.size() &&
        std::equal(note_words.begin(), note_words.end(), from_office.end() - static_cast<std::ptrdiff_t>(note_words.size())))
        from_office.resize(from_office.size() - note_words.size());
    EXPECT_EQ(from_office, words(ours)) << office;
    // pandoc's web page, whose tags keep the cells in order (its plain text draws a table whose
    // cells hold lists as a grid, read across the cells' lines); the note's way back left out.
    const std::string page = test::capture_tool({"pandoc", "-f", "rtf", "-t", "html", (dir / "doc.rtf").string()}, 120);
    // A tag becomes a space and not nothing, or the words of neighbouring cells would run
    // together. The arrow with its variation selector comes first in the pattern; the other way
    // round the arrow alone would match and the selector would stay behind as a word.
    const std::string plain = std::regex_replace(std::regex_replace(page, std::regex("<[^>]*>"), " "),
                                                 std::regex("\u21A9\uFE0E|\u21A9"), " ");
    auto theirs = words(plain);
    // pandoc writes the note's text at the end.
    const auto note = words("Izoh matni");
    ASSERT_GE(theirs.size(), note.size());
    // Unlike above, the note's words are required at the end here, so losing the note fails the
    // test. They are cut off afterwards to compare the body by itself.
    EXPECT_EQ(std::vector<std::string>(theirs.end() - static_cast<std::ptrdiff_t>(note.size()), theirs.end()), note);
    theirs.resize(theirs.size() - note.size());
    EXPECT_EQ(theirs, words(ours)) << plain;
}

TEST_F(RtfPeers, LibreOfficeShowsTheReencodedImage) {
    if (!test::have_tool("soffice") || !test::have_tool("pdfimages")) GTEST_SKIP() << "LibreOffice and poppler are needed";
    test::write_bytes(dir / "doc.rtf", write(sample()));
    const auto pdf = test::soffice_convert(dir / "doc.rtf", "pdf", ".pdf", dir / "pdf", dir / "profile");
    ASSERT_FALSE(pdf.empty());
    // The columns used from the list are the page, the number, the type, the width and the height,
    // so a match shows that the picture reached page 1 with its pixel size unchanged.
    const std::string list = test::capture_tool({"pdfimages", "-list", pdf.string()}, 60);
    // One image of 16 x 8 pixels.
    EXPECT_TRUE(std::regex_search(list, std::regex(R"(\n\s*1\s+\d+\s+image\s+16\s+8\s)"))) << list;
}

}  // namespace
}  // namespace ovisto::document::rtf
