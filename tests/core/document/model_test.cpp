/*
 * Exercises the document model by itself, without reading or writing a file: how paragraphs gather
 * runs, how styles and roles compare, and what a whole document reports about its text, its
 * foreign markup and its images. The tests build small documents in memory with the model's own
 * factories, then look at the result through its methods. The stable dump test ties the parts
 * together by printing one document that has blocks, notes, comments and images.
 */
#include "core/document/model.hpp"

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <sstream>
#include <string>

#include "core/document/formats.hpp"  // the format entry points compile against the model
#include "core/document/model_dump.hpp"

namespace ovisto::document {
namespace {

using DRun = ovisto::document::Run;

RunStyle bold() {
    RunStyle s;
    s.bold = true;
    return s;
}

// Encodes a w by h RGB image of one grey through stb. The writer takes a plain function pointer,
// so the lambda captures nothing and reaches the output string through the context argument. It
// appends, so the result is right however many pieces the writer delivers.
std::string png(int w, int h) {
    std::string out;
    std::vector<unsigned char> pixels(static_cast<std::size_t>(w * h * 3), 200);
    stbi_write_png_to_func(
        [](void* ctx, void* data, int size) {
            static_cast<std::string*>(ctx)->append(static_cast<const char*>(data),
                                                   static_cast<std::size_t>(size));
        },
        &out, w, h, 3, pixels.data(), w * 3);
    return out;
}

TEST(Paragraph, PlainAndPushText) {
    // Even an empty text gives one run, so code that looks at the first run of a plain paragraph
    // finds one.
    Paragraph empty = Paragraph::plain("");
    ASSERT_EQ(empty.runs.size(), 1u);
    EXPECT_EQ(empty.text(), "");

    Paragraph p = Paragraph::plain("ab");
    // Empty text adds no run even in a new style. After that, text in the style of the last run
    // joins it, and a different style opens a second run.
    p.push_text("", bold());
    EXPECT_EQ(p.runs.size(), 1u);
    p.push_text("c", RunStyle{});
    EXPECT_EQ(p.runs.size(), 1u);
    EXPECT_EQ(p.runs[0].text, "abc");
    p.push_text("d", bold());
    EXPECT_EQ(p.runs.size(), 2u);

    // After an object, a revision or a wrapper the text starts a run of its own.
    for (int kind = 0; kind < 3; ++kind) {
        // The new text has the same default style as the run before it, so style alone would allow
        // a merge. What must prevent it is the image, the note or the revision.
        Paragraph q;
        q.runs.push_back(kind == 0   ? DRun::image_run(0)
                         : kind == 1 ? DRun::note_run(0)
                                     : DRun::from_text("x"));
        if (kind == 2) q.runs[0].revision = Revision{RevisionKind::Delete, std::nullopt};
        q.push_text("y", RunStyle{});
        EXPECT_EQ(q.runs.size(), 2u) << kind;
    }
}

// Lengths count code points, not bytes: the three Cyrillic letters take two bytes each in UTF-8
// but count as 3, and the field adds 1. The field's text is U+FFFC, the object replacement
// character, whose three bytes are spelled out below.
TEST(Paragraph, LengthsCountObjectsAsOne) {
    Paragraph p = Paragraph::plain("ўзб");
    p.runs.push_back(DRun::field_run(Field::Pages));
    EXPECT_EQ(p.char_len(), 4u);
    EXPECT_EQ(p.runs[1].text, "\xEF\xBF\xBC");
    EXPECT_TRUE(p.runs[1].field);
    EXPECT_FALSE(p.runs[1].is_text_run());
}

TEST(Role, HeadingLevelsClampAndCompare) {
    EXPECT_EQ(Role::heading(0).level, 1);
    EXPECT_EQ(Role::heading(7).level, 3);
    EXPECT_EQ(Role::heading(2), Role::heading(2));
    EXPECT_NE(Role::heading(2), Role::heading(3));
    // The level means nothing outside headings.
    EXPECT_EQ((Role{Role::Tag::Quote, 4}), Role::quote());
}

// A size is an optional float and compares by value, so a NaN size differs even from its own copy.
// At the end both sizes are unset and equal, which leaves the link as the only difference.
TEST(RunStyle, EqualityComparesSizesAsNumbers) {
    RunStyle a, b;
    a.size = 12;
    b.size = 12.0f;
    EXPECT_EQ(a, b);
    a.size = std::numeric_limits<float>::quiet_NaN();
    b.size = a.size;
    EXPECT_NE(a, b);
    a.size.reset();
    EXPECT_NE(a, b);
    b.size.reset();
    b.link = Symbol::intern("https://example.org/");
    EXPECT_NE(a, b);
}

TEST(Document, PlainText) {
    Document doc;
    Table table = Table::grid(2, 2);
    table.rows[0].cells[0].paragraphs = {Paragraph::plain("a")};
    table.rows[0].cells[1].paragraphs = {Paragraph::plain("b"), Paragraph::plain("b2")};
    table.rows[1].cells[0].paragraphs = {Paragraph::plain("c")};
    table.rows[1].cells[1].paragraphs = {Paragraph::plain("d")};
    Paragraph pictured = Paragraph::plain("x");
    pictured.runs.push_back(DRun::image_run(0));
    pictured.runs.push_back(DRun::from_text("y"));
    doc.blocks = {Paragraph::plain("intro"),
                  table,
                  PageBreak{},
                  Rule{},
                  Native{DocFormat::Docx, "<w:sdt/>", "kept"},
                  pictured};
    // Blocks are joined by newlines, cells of a row by tabs, and rows and the paragraphs inside a
    // cell by newlines again. The page break gives a form feed, the rule an empty line, and the
    // native block its fallback text. The picture between "x" and "y" leaves no trace.
    EXPECT_EQ(doc.plain_text(), "intro\na\tb\nb2\nc\td\n\f\n\nkept\nxy");
    EXPECT_EQ(Document{}.plain_text(), "");
}

// Markup kept from one format is foreign to every other, so the same document answers differently
// depending on the format asked about. The search must reach paragraphs, run wrappers inside table
// cells, and native blocks; plain content counts for no format.
TEST(Document, ForeignParts) {
    Document doc;
    Paragraph p = Paragraph::plain("a");
    p.native = Native{DocFormat::Docx, "<w:p/>", ""};
    doc.blocks = {Paragraph::plain("plain"), p, PageBreak{}};
    EXPECT_FALSE(doc.has_foreign_parts(DocFormat::Docx));
    EXPECT_TRUE(doc.has_foreign_parts(DocFormat::Odt));

    Document table_doc;
    Table t = Table::grid(1, 1);
    t.rows[0].cells[0].paragraphs[0].runs.push_back(DRun::from_text("x"));
    t.rows[0].cells[0].paragraphs[0].runs[0].wrapper = Native{DocFormat::Odt, "<text:a/>", ""};
    table_doc.blocks = {t};
    EXPECT_TRUE(table_doc.has_foreign_parts(DocFormat::Docx));
    EXPECT_FALSE(table_doc.has_foreign_parts(DocFormat::Odt));

    Document native_doc;
    native_doc.blocks = {Native{DocFormat::Rtf, "{\\object}", ""}};
    EXPECT_TRUE(native_doc.has_foreign_parts(DocFormat::Html));
    EXPECT_FALSE(native_doc.has_foreign_parts(DocFormat::Rtf));
}

TEST(Document, BlockParagraphsInOrder) {
    Table t = Table::grid(2, 2);
    t.rows[1].cells[0].paragraphs.push_back(Paragraph::plain("extra"));
    Block block = t;
    // A fresh grid has one paragraph in each cell, so 2 x 2 plus the extra one makes 5. The order
    // is row by row, cell by cell, which puts "extra" at index 3, before the paragraph of the last
    // cell.
    EXPECT_EQ(Document::block_paragraphs(block).size(), 5u);
    EXPECT_EQ(Document::block_paragraphs(std::as_const(block))[3]->text(), "extra");
    EXPECT_TRUE(Document::block_paragraphs(Block{Rule{}}).empty());
}

TEST(Image, SizeFromPixels) {
    Image image = Image::from_data(png(200, 100), "png");
    // Pixels become points at 0.75 each, as at 96 pixels per inch: 200 x 100 gives 150 x 75.
    EXPECT_EQ(image.width, 150.0f);
    EXPECT_EQ(image.height, 75.0f);
    EXPECT_EQ(image.format, "png");
    EXPECT_FALSE(image.native);

    // Data that cannot be measured still makes an image: the size is zero and the bytes are kept
    // as they came.
    Image junk = Image::from_data(std::string("not an image at all"), "jpeg");
    EXPECT_EQ(junk.width, 0.0f);
    EXPECT_EQ(junk.height, 0.0f);
    EXPECT_EQ(junk.data.view(), "not an image at all");
    // A PNG cut inside its header is no image either.
    EXPECT_EQ(Image::from_data(png(20, 10).substr(0, 20), "png").width, 0.0f);
}

// The undo history copies whole documents: large buffers must be shared, not copied.
TEST(Document, CopiesShareLargeBuffers) {
    Document doc;
    doc.source = SharedBytes(std::string(1 << 20, 'z'));
    doc.images.push_back(Image::from_data(png(4, 4), "png"));
    Document copy = doc;
    EXPECT_TRUE(copy.source->shares_buffer_with(*doc.source));
    EXPECT_TRUE(copy.images[0].data.shares_buffer_with(doc.images[0].data));
    EXPECT_EQ(copy, doc);
    // Giving the copy new data must replace its buffer, not write into the shared one, or an older
    // state in the history would change too.
    copy.images[0].data = std::string("other");
    EXPECT_EQ(doc.images[0].data, SharedBytes(png(4, 4)));
}

TEST(Symbol, DisplaysItsName) {
    std::ostringstream out;
    out << Symbol::intern("Noto Serif") << "|" << RunText("ab");
    EXPECT_EQ(out.str(), "Noto Serif|ab");
    EXPECT_EQ(text::TextEncoding{}.encoding, "UTF-8");
}

TEST(Document, StableDump) {
    Document doc;
    Paragraph h = Paragraph::plain("Title \"one\"");
    h.style.role = Role::heading(2);
    h.style.align = Align::Center;
    RunStyle link;
    link.bold = true;
    link.link = Symbol::intern("https://example.org/");
    h.runs.push_back(DRun::from_text("site", link));
    h.runs.push_back(DRun::image_run(0));
    Table t = Table::grid(1, 2);
    t.widths = {100, 50};
    // The spanning cell covers both columns, so the second cell has to go for the row to match the
    // two widths.
    t.rows[0].cells[0].span = 2;
    t.rows[0].cells.pop_back();
    t.rows[0].cells[0].paragraphs[0].push_text("cell", RunStyle{});
    doc.blocks = {h, t, PageBreak{}, Rule{}, Native{DocFormat::Docx, "<w:sdt/>", "kept"}};
    doc.notes.push_back(Note{{Paragraph::plain("note")}, std::nullopt});
    doc.comments.push_back(Comment{"0", "Ann", std::nullopt, "why?"});
    doc.images.push_back(Image{SharedBytes(std::string("png")), "png", std::nullopt, 150, 75});
    // The text is compared whole, so any change in the dump's order, indentation or escaping shows
    // up here. Quotes inside a text are escaped, an object prints as \obj with its index, and
    // native markup and image data appear only as byte counts: "<w:sdt/>" is 8b.
    EXPECT_EQ(dump(doc),
              "P h2 align=center\n"
              "  \"Title \\\"one\\\"\"\n"
              "  \"site\" bold link=\"https://example.org/\"\n"
              "  \"\\obj\" image=0\n"
              "TABLE widths=100,50\n"
              "  R\n"
              "    C span=2\n"
              "      P body\n"
              "        \"cell\"\n"
              "PAGEBREAK\n"
              "RULE\n"
              "NATIVE docx 8b \"kept\"\n"
              "NOTE 0\n"
              "  P body\n"
              "    \"note\"\n"
              "COMMENT 0 id=\"0\" author=\"Ann\" \"why?\"\n"
              "IMAGE 0 \"png\" 3b 150x75\n");
}

// Code 255 maps to the real value None, while 7, one past Text, gives no value at all. Callers
// have to tell the two apart.
TEST(DocFormat, Codes) {
    EXPECT_EQ(doc_format_from_code(0), DocFormat::Docx);
    EXPECT_EQ(doc_format_from_code(6), DocFormat::Text);
    EXPECT_EQ(doc_format_from_code(255), DocFormat::None);
    EXPECT_FALSE(doc_format_from_code(7));
    EXPECT_EQ(Document{}.format, DocFormat::None);
}

}  // namespace
}  // namespace ovisto::document
