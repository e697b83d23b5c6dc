// A save over the package a document was read from copies the markup of each stretch of the
// body whose blocks are as read, and writes the others anew: what it writes reads back as the
// same document a save writing every block anew gives, edited or not, and an unchanged body
// leaves the main part as the source had it.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/base/zip.hpp"
#include "core/document/docx/docx_body_pieces.hpp"
#include "core/document/docx/docx_writer.hpp"
#include "core/document/formats.hpp"
#include "tests/core/document/docx/docx_package.hpp"
#include "tests/core/document/office_fixtures.hpp"
#include "tests/support/corpora.hpp"

namespace ovisto::document::docx {
namespace {

namespace fs = std::filesystem;
using test::DocxParts;
using test::make_docx;

using test::kPngBytes;

const std::string kDrawing =
    R"(<w:r><w:drawing><wp:inline><wp:extent cx="12700" cy="12700"/><wp:docPr id="5001" name="a"/>)"
    R"(<a:graphic><a:graphicData><pic:pic><pic:blipFill><a:blip r:embed="rIdImg"/></pic:blipFill></pic:pic>)"
    R"(</a:graphicData></a:graphic></wp:inline></w:drawing></w:r>)";

const std::string kBullet = R"(<w:pPr><w:numPr><w:ilvl w:val="0"/><w:numId w:val="1"/></w:numPr></w:pPr>)";
const std::string kNumbered = R"(<w:pPr><w:numPr><w:ilvl w:val="0"/><w:numId w:val="2"/></w:numPr></w:pPr>)";

// The body text's and the headings' styles.
const std::string kStyles =
    R"(<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/></w:style>)"
    R"(<w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="heading 1"/><w:pPr><w:outlineLvl w:val="0"/></w:pPr></w:style>)";

// The package of `p` with the bullet and numbered lists kBullet and kNumbered name, and the
// picture kDrawing shows.
std::string with_lists_and_a_picture(DocxParts& p) {
    p.numbering = R"(<w:abstractNum w:abstractNumId="0"><w:lvl w:ilvl="0"><w:numFmt w:val="bullet"/></w:lvl></w:abstractNum>)"
                  R"(<w:abstractNum w:abstractNumId="1"><w:lvl w:ilvl="0"><w:numFmt w:val="decimal"/></w:lvl></w:abstractNum>)"
                  R"(<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num><w:num w:numId="2"><w:abstractNumId w:val="1"/></w:num>)";
    p.rels = {{"rIdImg", "image", "media/image1.png", false}};
    p.extra = {{"word/media/image1.png", std::string(kPngBytes, sizeof kPngBytes - 1)}};
    return make_docx(p);
}

// Paragraphs of text around a picture, a footnote reference, lists, a table, a bookmark over
// two paragraphs, a page break and a drop cap, in the shapes other programs write them (text
// without xml:space, properties out of order) so that a copy and a paragraph written anew
// differ in their bytes.
std::string mixed_package(bool with_note_and_breaks = true) {
    DocxParts p;
    p.body = R"(<w:p><w:pPr><w:pStyle w:val="Heading1"/></w:pPr><w:r><w:t>Title words</w:t></w:r></w:p>)"
             R"(<w:p><w:r><w:rPr><w:i/><w:b/></w:rPr><w:t>First body text</w:t></w:r></w:p>)"
             R"(<w:p><w:bookmarkStart w:id="7" w:name="mark"/><w:r><w:t>Marked from here</w:t></w:r></w:p>)"
             R"(<w:p><w:r><w:t>to here</w:t></w:r><w:bookmarkEnd w:id="7"/></w:p>)"
             "<w:p>" + kDrawing + R"(<w:r><w:t>a picture</w:t></w:r></w:p>)"
             R"(<w:p><w:r><w:t>With a note</w:t></w:r><w:r><w:rPr><w:rStyle w:val="FootnoteReference"/></w:rPr><w:footnoteReference w:id="1"/></w:r></w:p>)"
             "<w:p>" + kBullet + R"(<w:r><w:t>bullet one</w:t></w:r></w:p>)"
             "<w:p>" + kBullet + R"(<w:r><w:t>bullet two</w:t></w:r></w:p>)"
             R"(<w:p><w:r><w:t>between the lists</w:t></w:r></w:p>)"
             "<w:p>" + kNumbered + R"(<w:r><w:t>number one</w:t></w:r></w:p>)"
             "<w:p>" + kNumbered + R"(<w:r><w:t>number two</w:t></w:r></w:p>)"
             R"(<w:tbl><w:tblPr><w:tblW w:w="0" w:type="auto"/></w:tblPr><w:tblGrid><w:gridCol w:w="3000"/><w:gridCol w:w="3000"/></w:tblGrid>)"
             R"(<w:tr><w:tc><w:tcPr><w:tcW w:w="3000" w:type="dxa"/></w:tcPr><w:p><w:r><w:t>cell one</w:t></w:r></w:p></w:tc>)"
             R"(<w:tc><w:tcPr><w:tcW w:w="3000" w:type="dxa"/></w:tcPr><w:p>)" + kBullet + R"(<w:r><w:t>cell item</w:t></w:r></w:p></w:tc></w:tr></w:tbl>)"
             R"(<w:p><w:r><w:t>after the table</w:t></w:r><w:r><w:br w:type="page"/></w:r></w:p>)"
             R"(<w:p><w:r><w:t>on the next page</w:t></w:r></w:p>)"
             R"(<w:p><w:pPr><w:framePr w:dropCap="drop" w:lines="2"/></w:pPr><w:r><w:t>D</w:t></w:r></w:p>)"
             R"(<w:p><w:r><w:t>rop cap words</w:t></w:r></w:p>)"
             R"(<w:p><w:r><w:t>Last words</w:t></w:r></w:p>)"
             R"(<w:sectPr><w:pgSz w:w="11906" w:h="16838"/><w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440" w:header="708" w:footer="708" w:gutter="0"/></w:sectPr>)";
    if (!with_note_and_breaks) {
        for (const std::string cut : {R"(<w:r><w:rPr><w:rStyle w:val="FootnoteReference"/></w:rPr><w:footnoteReference w:id="1"/></w:r>)",
                                      R"(<w:r><w:br w:type="page"/></w:r>)"})
            p.body.erase(p.body.find(cut), cut.size());
    }
    p.footnotes = R"(<w:footnote w:type="separator" w:id="-1"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>)"
                  R"(<w:footnote w:type="continuationSeparator" w:id="0"><w:p><w:r><w:continuationSeparator/></w:r></w:p></w:footnote>)"
                  R"(<w:footnote w:id="1"><w:p><w:r><w:footnoteRef/></w:r><w:r><w:t>note text</w:t></w:r></w:p></w:footnote>)";
    p.styles = kStyles +
               R"(<w:style w:type="character" w:styleId="FootnoteReference"><w:name w:val="footnote reference"/></w:style>)";
    return with_lists_and_a_picture(p);
}

using Source = test::DocxSource;

std::vector<Source> sources() {
    std::vector<Source> out = test::docx_sources(true);
    out.push_back({"mixed package", mixed_package()});
    return out;
}

Paragraph* nth_paragraph(Document& d, std::size_t n) {
    for (Block& b : d.blocks) {
        if (auto* p = std::get_if<Paragraph>(&b); p && n-- == 0) return p;
    }
    return nullptr;
}

// The first text run of six bytes or more from the paragraph at `from` on.
Run* text_run_from(Document& d, std::size_t from) {
    for (std::size_t i = from; Paragraph* p = nth_paragraph(d, i); ++i) {
        for (Run& r : p->runs)
            if (r.is_text_run() && !r.revision && r.text.size() >= 6) return &r;
    }
    return nullptr;
}

struct Edit {
    const char* what;
    void (*apply)(Document&);
};

const Edit kEdits[] = {
    {"unedited", [](Document&) {}},
    {"a word changed in the third paragraph",
     [](Document& d) {
         if (Run* r = text_run_from(d, 2)) r->text = "Edited " + r->text.str();
     }},
    {"a run made bold in the middle",
     [](Document& d) {
         std::size_t n = 0;
         for (Block& b : d.blocks) n += std::holds_alternative<Paragraph>(b);
         if (Run* r = text_run_from(d, n / 2)) r->style.bold = !r->style.bold;
     }},
    {"a paragraph's list taken off and another's role changed",
     [](Document& d) {
         for (Block& b : d.blocks) {
             auto* p = std::get_if<Paragraph>(&b);
             if (p && p->style.list) {
                 p->style.list.reset();
                 break;
             }
         }
         if (Paragraph* p = nth_paragraph(d, 1)) p->style.role = Role::heading(2);
     }},
    {"a table cell's text changed",
     [](Document& d) {
         for (Block& b : d.blocks) {
             auto* t = std::get_if<Table>(&b);
             if (!t || t->rows.empty() || t->rows[0].cells.empty() || t->rows[0].cells[0].paragraphs.empty()) continue;
             t->rows[0].cells[0].paragraphs[0].push_text(" more", RunStyle{});
             break;
         }
     }},
    {"the pictures resized",
     [](Document& d) {
         for (Image& image : d.images) image.width = image.width * 2 + 1;
     }},
    {"a paragraph inserted at the start and one deleted at the end",
     [](Document& d) {
         d.blocks.insert(d.blocks.begin(), Paragraph::plain("A new first paragraph"));
         for (std::size_t i = d.blocks.size(); i-- > 1;) {
             if (std::holds_alternative<Paragraph>(d.blocks[i])) {
                 d.blocks.erase(d.blocks.begin() + static_cast<std::ptrdiff_t>(i));
                 break;
             }
         }
     }},
    {"a page break deleted",
     [](Document& d) {
         for (std::size_t i = 0; i < d.blocks.size(); ++i) {
             if (std::holds_alternative<PageBreak>(d.blocks[i])) {
                 d.blocks.erase(d.blocks.begin() + static_cast<std::ptrdiff_t>(i));
                 break;
             }
         }
     }},
};

Document read_back(const std::string& bytes, const std::string& name) {
    auto doc = read(SharedBytes(std::string(bytes)));
    EXPECT_TRUE(doc) << name << ": " << (doc ? "" : doc.error().display());
    return doc ? std::move(*doc) : Document{};
}

TEST(DocxCopiedBlocks, ReadBackAsTheSaveThatWritesEveryBlockAnew) {
    for (const Source& s : sources()) {
        ASSERT_FALSE(s.bytes.empty()) << s.name;
        for (const Edit& e : kEdits) {
            SCOPED_TRACE(s.name + ", " + e.what);
            auto doc = read(SharedBytes(s.bytes));
            if (!doc) continue;  // files the reader refuses are no part of this
            e.apply(*doc);
            auto copied = write(*doc, true);
            auto anew = write(*doc, false);
            ASSERT_EQ(copied.has_value(), anew.has_value());
            if (!copied) continue;
            const Document a = read_back(*copied, s.name);
            const Document b = read_back(*anew, s.name);
            ASSERT_EQ(a.blocks.size(), b.blocks.size());
            // Each block reads back as the save writing it anew gives it, or as the document
            // held it where that save does not give it back whole.
            for (std::size_t i = 0; i < a.blocks.size(); ++i)
                EXPECT_TRUE(a.blocks[i] == b.blocks[i] || (a.blocks.size() == doc->blocks.size() && a.blocks[i] == doc->blocks[i]))
                    << "block " << i;
            EXPECT_TRUE(a.images == b.images);
            EXPECT_TRUE(a.notes == b.notes);
            EXPECT_TRUE(a.comments == b.comments);
            EXPECT_TRUE(a.section == b.section);
        }
    }
}

TEST(DocxCopiedBlocks, CopiesWhatIsAsReadAndWritesTheRestAnew) {
    const std::string source = mixed_package();
    const std::string source_main = test::main_part_of(source);
    struct Case {
        const char* what;
        void (*apply)(Document&);
        // Source markup found as often in the written main part as in the source's.
        std::vector<std::string> copied;
        // Source markup no longer in the written main part.
        std::vector<std::string> rewritten;
    };
    const Case cases[] = {
        {"unedited", [](Document&) {},
         {"<w:t>Title words</w:t>", "<w:t>Marked from here</w:t>", "<w:t>bullet one</w:t>", "<w:t>cell item</w:t>",
          "<w:t>after the table</w:t><w:r><w:br w:type=\"page\"/></w:r>", "<w:t>on the next page</w:t>", "<w:t>Last words</w:t>"},
         {}},
        {"the second paragraph edited",
         [](Document& d) { nth_paragraph(d, 1)->runs[0].text = "First body words"; },
         {"<w:t>Title words</w:t>", "<w:t>Marked from here</w:t>", "<w:t>a picture</w:t>", "<w:t>bullet one</w:t>",
          "<w:t>cell item</w:t>", "<w:t>Last words</w:t>", "<w:bookmarkStart w:id=\"7\" w:name=\"mark\"/>"},
         {"<w:t>First body text</w:t>"}},
        {"a bullet taken off its list",
         [](Document& d) {
             for (Block& b : d.blocks)
                 if (auto* p = std::get_if<Paragraph>(&b); p && p->style.list) {
                     p->style.list.reset();
                     return;
                 }
         },
         {"<w:t>bullet two</w:t>", "<w:t>number one</w:t>", "<w:t>cell one</w:t>"},
         {"<w:t>bullet one</w:t>"}},
        {"the table's cell edited",
         [](Document& d) {
             for (Block& b : d.blocks)
                 if (auto* t = std::get_if<Table>(&b)) t->rows[0].cells[0].paragraphs[0].runs[0].text = "cell changed";
         },
         {"<w:t>number two</w:t>", "<w:t>Last words</w:t>"},
         {"<w:t>cell item</w:t>"}},
        {"the picture resized",
         [](Document& d) { d.images[0].width = 40; },
         {"<w:t>Marked from here</w:t>", "<w:t>bullet one</w:t>"},
         {"<w:t>a picture</w:t>"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto doc = read(SharedBytes(source));
        ASSERT_TRUE(doc) << doc.error().display();
        c.apply(*doc);
        auto written = write(*doc);
        ASSERT_TRUE(written) << written.error().display();
        const std::string main = test::main_part_of(*written);
        ASSERT_FALSE(main.empty());
        // The paragraph with the note reference is written anew, the note's id planned again.
        EXPECT_NE(main, source_main);
        EXPECT_EQ(test::count_of(main, "<w:t>With a note</w:t>"), 0u);
        for (const std::string& m : c.copied) EXPECT_EQ(test::count_of(main, m), test::count_of(source_main, m)) << m;
        for (const std::string& m : c.rewritten) EXPECT_EQ(test::count_of(main, m), 0u) << m;
        // What was copied and what was written anew make one document: the edit, and every
        // other block as read.
        auto again = read(SharedBytes(*written));
        ASSERT_TRUE(again) << again.error().display();
        auto anew = write(*doc, false);
        ASSERT_TRUE(anew);
        auto expected = read(SharedBytes(*anew));
        ASSERT_TRUE(expected);
        EXPECT_TRUE(again->blocks == expected->blocks);
    }
}

// A body all of whose blocks are as read, under its section as read, is written as the source
// had it; an edit of a block or of the section reads back with everything else as read.
TEST(DocxCopiedBlocks, AnUnchangedBodyIsWrittenAsTheSourceHadIt) {
    const std::string source = mixed_package(false);
    const std::string source_main = test::main_part_of(source);
    ASSERT_FALSE(source_main.empty());
    const Edit edits[] = {
        {"unedited", [](Document&) {}},
        {"the last paragraph edited", [](Document& d) { std::get<Paragraph>(d.blocks.back()).runs[0].text = "Last word"; }},
        {"the page made wider", [](Document& d) { d.section.page.width += 10; }},
    };
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.what);
        auto doc = read(SharedBytes(source));
        ASSERT_TRUE(doc) << doc.error().display();
        e.apply(*doc);
        auto written = write(*doc);
        ASSERT_TRUE(written) << written.error().display();
        const std::string main = test::main_part_of(*written);
        if (std::string_view(e.what) == "unedited") {
            EXPECT_EQ(main, source_main);
        } else {
            EXPECT_NE(main, source_main);
            // The edit reads back, and so does every block left as it was.
            auto again = read(SharedBytes(*written));
            ASSERT_TRUE(again) << again.error().display();
            EXPECT_TRUE(again->blocks == doc->blocks);
            EXPECT_EQ(again->section.page.width, doc->section.page.width);
        }
    }
}

// A long body of headings, text, lists, pictures and tables, each stretch's texts its own.
std::string long_package(std::size_t stretches) {
    DocxParts p = {};
    for (std::size_t i = 0; i < stretches; ++i) {
        const std::string n = std::to_string(i);
        p.body += R"(<w:p><w:pPr><w:pStyle w:val="Heading1"/></w:pPr><w:r><w:t>Heading )" + n + "</w:t></w:r></w:p>";
        p.body += R"(<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>Body text of stretch )" + n + "</w:t></w:r></w:p>";
        p.body += "<w:p>" + kBullet + "<w:r><w:t>bullet " + n + "</w:t></w:r></w:p>";
        p.body += "<w:p>" + kNumbered + "<w:r><w:t>number " + n + "</w:t></w:r></w:p>";
        if (i % 7 == 3) p.body += "<w:p>" + kDrawing + "<w:r><w:t>picture " + n + "</w:t></w:r></w:p>";
        p.body += R"(<w:tbl><w:tblGrid><w:gridCol w:w="3000"/></w:tblGrid><w:tr><w:tc><w:p>)" + kBullet +
                  "<w:r><w:t>cell " + n + "</w:t></w:r></w:p></w:tc></w:tr></w:tbl>";
    }
    p.body += R"(<w:sectPr><w:pgSz w:w="11906" w:h="16838"/></w:sectPr>)";
    p.styles = kStyles;
    return with_lists_and_a_picture(p);
}

// A long body's pieces are looked at in two halves of its blocks, on two threads: each piece
// holds the fingerprint and the list items of its own blocks whichever half it fell in, so an
// unedited save leaves the body as the source had it, and an edit in either half, or on
// either side of where the halves meet, reads back.
TEST(DocxCopiedBlocks, ALongBodyIsCopiedWholeAndEditedInEitherHalf) {
    const std::string source = long_package(300);
    const std::string source_main = test::main_part_of(source);
    auto doc = read(SharedBytes(source));
    ASSERT_TRUE(doc) << doc.error().display();
    ASSERT_GE(doc->blocks.size(), 1500u);
    const auto kept = recall_source(doc->source->buffer());
    ASSERT_TRUE(kept);
    const std::vector<BodyPiece>& pieces = kept->body.pieces;
    ASSERT_GE(pieces.size(), 1000u);
    std::size_t lists = 0, copyable = 0;
    const std::span<const Block> all(doc->blocks);
    for (const BodyPiece& piece : pieces) {
        const std::span<const Block> made = all.subspan(piece.first, piece.last - piece.first);
        EXPECT_EQ(piece.lists, lists) << "piece from block " << piece.first;
        lists += list_items(made);
        EXPECT_EQ(piece.copyable, copyable_blocks(made)) << "piece from block " << piece.first;
        if (!piece.copyable) continue;
        ++copyable;
        EXPECT_EQ(piece.fingerprint, fingerprint(made, doc->images)) << "piece from block " << piece.first;
    }
    EXPECT_EQ(copyable, pieces.size());

    auto unedited = write(*doc);
    ASSERT_TRUE(unedited) << unedited.error().display();
    // The body before its section, which a save writes anew, is the source's.
    const std::string main = test::main_part_of(*unedited);
    const auto before_section = [](const std::string& m) { return m.substr(0, m.rfind("<w:sectPr")); };
    EXPECT_TRUE(before_section(main) == before_section(source_main));

    const std::size_t middle = doc->blocks.size() / 2;
    for (std::size_t at : {std::size_t{1}, middle - 1, middle, middle + 1, doc->blocks.size() - 2}) {
        SCOPED_TRACE("the first text run from block " + std::to_string(at) + " edited");
        Document edited = *doc;
        document::Run* run = nullptr;
        for (std::size_t i = at; !run && i < edited.blocks.size(); ++i) {
            if (auto* p = std::get_if<Paragraph>(&edited.blocks[i]); p && !p->runs.empty()) run = &p->runs[0];
        }
        ASSERT_TRUE(run);
        run->text = "Edited " + run->text.str();
        auto written = write(edited);
        ASSERT_TRUE(written) << written.error().display();
        auto again = read(SharedBytes(*written));
        ASSERT_TRUE(again) << again.error().display();
        EXPECT_TRUE(again->blocks == edited.blocks);
    }
}

// A block counts as unchanged by its fingerprint, so near texts must never share one: retyping
// two letters eight bytes apart (the same place in two words of the text) gives as many
// fingerprints as there are texts, in one run or across two runs of a paragraph.
TEST(DocxCopiedBlocks, NearTextsHaveFingerprintsOfTheirOwn) {
    const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (bool two_runs : {false, true}) {
        SCOPED_TRACE(two_runs ? "two runs" : "one run");
        std::set<std::uint64_t> seen;
        std::size_t texts = 0;
        for (char first : letters) {
            for (char second : letters) {
                std::string text = "The quick brown fox";
                text[7] = first;
                text[15] = second;
                Paragraph paragraph;
                if (two_runs) {
                    document::Run a;
                    a.text = RunText(text.substr(0, 8));
                    document::Run b;
                    b.text = RunText(text.substr(8));
                    paragraph.runs = {a, b};
                } else {
                    document::Run run;
                    run.text = RunText(text);
                    paragraph.runs = {run};
                }
                std::vector<Block> blocks{paragraph};
                seen.insert(fingerprint(blocks, {}));
                ++texts;
            }
        }
        EXPECT_EQ(seen.size(), texts);
    }
}

}  // namespace
}  // namespace ovisto::document::docx
