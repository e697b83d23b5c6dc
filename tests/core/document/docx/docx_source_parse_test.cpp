// A save over the package a document was read from starts from what the read found (the
// located parts, the main part's skeleton, the section and notes outside the body) instead of
// parsing them again: the bytes it writes are the bytes a save that parses everything anew
// writes, edited or not, and the skeleton taken from the whole tree is the one a parse that
// leaves the body's content out builds.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/document/docx/docx_reader.hpp"
#include "core/document/docx/docx_writer.hpp"
#include "core/document/formats.hpp"
#include "core/document/package/package.hpp"
#include "tests/core/document/docx/docx_package.hpp"
#include "tests/core/document/office_fixtures.hpp"
#include "tests/support/corpora.hpp"

namespace ovisto::document::docx {
namespace {

namespace fs = std::filesystem;
using test::DocxParts;
using test::make_docx;

using test::kPngBytes;

// A package with a header, notes, comments, the same picture twice and a comment and white
// space between the body's elements.
std::string rich_package() {
    DocxParts p;
    const std::string drawing =
        R"(<w:r><w:drawing><wp:inline><wp:extent cx="12700" cy="12700"/><wp:docPr id="5001" name="a"/>)"
        R"(<a:graphic><a:graphicData><pic:pic><pic:blipFill><a:blip r:embed="rIdImg"/></pic:blipFill></pic:pic>)"
        R"(</a:graphicData></a:graphic></wp:inline></w:drawing></w:r>)";
    p.body = "\n  <!-- kept -->\n  "
             R"(<w:p><w:pPr><w:keepNext/></w:pPr><w:bookmarkStart w:id="7" w:name="b"/><w:r><w:t>First words here</w:t></w:r><w:bookmarkEnd w:id="7"/></w:p>)"
             "\n  "
             R"(<w:p><w:r><w:t>Note</w:t></w:r><w:r><w:rPr><w:rStyle w:val="FootnoteReference"/></w:rPr><w:footnoteReference w:id="1"/></w:r></w:p>)"
             "<w:p>" + drawing + drawing + "</w:p>\n"
             R"(<w:sectPr><w:headerReference w:type="default" r:id="rIdH"/><w:pgSz w:w="11906" w:h="16838"/>)"
             R"(<w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440" w:header="708" w:footer="708" w:gutter="0"/></w:sectPr>)"
             "\n";
    p.footnotes = R"(<w:footnote w:type="separator" w:id="-1"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>)"
                  R"(<w:footnote w:type="continuationSeparator" w:id="0"><w:p><w:r><w:continuationSeparator/></w:r></w:p></w:footnote>)"
                  R"(<w:footnote w:id="1"><w:p><w:r><w:footnoteRef/></w:r><w:r><w:t>note text</w:t></w:r></w:p></w:footnote>)";
    p.styles = R"(<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/></w:style>)"
               R"(<w:style w:type="character" w:styleId="FootnoteReference"><w:name w:val="footnote reference"/></w:style>)";
    p.comments = R"(<w:comment w:id="0" w:author="A"><w:p><w:r><w:t>c</w:t></w:r></w:p></w:comment>)";
    p.rels = {{"rIdH", "header", "header1.xml", false}, {"rIdImg", "image", "media/image1.png", false}};
    p.extra = {{"word/header1.xml", test::word_part("hdr", "<w:p><w:r><w:t>head</w:t></w:r></w:p>" + drawing)},
               {"word/_rels/header1.xml.rels",
                R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
                R"(<Relationship Id="rIdImg" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target="media/image1.png"/></Relationships>)"},
               {"word/media/image1.png", std::string(kPngBytes, sizeof kPngBytes - 1)}};
    return make_docx(p);
}

using Source = test::DocxSource;

// DOCX files made by LibreOffice, python-docx and this project, and those of the shared corpus.
std::vector<Source> sources() {
    std::vector<Source> out = test::docx_sources(false);
    out.push_back({"rich package", rich_package()});
    return out;
}

// Writes `doc` as it is and as it would be from another buffer of the same bytes, of which no
// read has left anything.
void expect_same_save(const Source& s, Document doc, const char* what) {
    ASSERT_TRUE(doc.source);
    ASSERT_TRUE(recall_source(doc.source->buffer())) << s.name;
    // Blocks copied from the source as read are no part of this: a save from another buffer
    // has no read of it to copy from.
    auto seeded = write(doc, false);
    doc.source = SharedBytes(std::string(doc.source->view()));
    ASSERT_FALSE(recall_source(doc.source->buffer()));
    auto fresh = write(doc, false);
    ASSERT_TRUE(seeded) << s.name << ": " << seeded.error().display();
    ASSERT_TRUE(fresh) << s.name << ": " << fresh.error().display();
    EXPECT_TRUE(*seeded == *fresh) << s.name << " (" << what << ")";
}

TEST(DocxSourceParse, SaveFromWhatTheReadFoundWritesTheSameBytes) {
    struct Edit {
        const char* what;
        void (*apply)(Document&);
    };
    const Edit edits[] = {
        {"unedited", [](Document&) {}},
        {"a word changed",
         [](Document& d) {
             for (Block& b : d.blocks) {
                 auto* p = std::get_if<Paragraph>(&b);
                 if (!p) continue;
                 for (document::Run& r : p->runs) {
                     if (!r.is_text_run() || r.text.size() < 2) continue;
                     r.text = "Edited " + r.text.str();
                     return;
                 }
             }
         }},
        {"a new note and header",
         [](Document& d) {
             d.notes.push_back(Note{{Paragraph::plain("second note")}, std::nullopt});
             d.blocks.emplace_back(Paragraph::plain("more"));
             std::get<Paragraph>(d.blocks.back()).runs.push_back(Run::note_run(d.notes.size() - 1));
             d.section.header_footer.header = {Paragraph::plain("new head")};
         }},
    };
    for (const Source& s : sources()) {
        ASSERT_FALSE(s.bytes.empty()) << s.name;
        for (const Edit& e : edits) {
            auto doc = read(SharedBytes(s.bytes));
            ASSERT_TRUE(doc) << s.name << ": " << doc.error().display();
            e.apply(*doc);
            expect_same_save(s, std::move(*doc), e.what);
        }
    }
}

// A heading, a numbered list item and a picture: styles, numbering, a relationship and a
// content type the source may lack.
void add_definitions(Document& d) {
    Paragraph heading = Paragraph::plain("A new heading");
    heading.style.role = Role::heading(1);
    Paragraph item = Paragraph::plain("A new item");
    item.style.list = ListItem{ListKind::Numbered, 0};
    d.blocks.emplace_back(std::move(heading));
    d.blocks.emplace_back(std::move(item));
    Image image;
    image.data = std::string(kPngBytes, sizeof kPngBytes - 1);
    d.images.push_back(std::move(image));
    Paragraph picture;
    picture.runs.push_back(Run::image_run(d.images.size() - 1));
    d.blocks.emplace_back(std::move(picture));
}

// What one save of a read adds to the parts stays out of the next save of the same read.
TEST(DocxSourceParse, SavesOfOneReadKeepWhatEachAddsToItself) {
    for (const Source& s : sources()) {
        auto doc = read(SharedBytes(s.bytes));
        ASSERT_TRUE(doc) << s.name << ": " << doc.error().display();
        const Document unedited = *doc;
        Document added = *doc;
        add_definitions(added);
        expect_same_save(s, added, "definitions added");
        ASSERT_TRUE(recall_source(unedited.source->buffer())) << s.name;
        expect_same_save(s, unedited, "unedited after a save that added definitions");
    }
}

// The main part of a package's bytes, parsed whole, with the writer's filter and as a streamed
// reading takes it: the tree on the stream's thread, the body's ids as their tags are read.
void expect_same_skeleton(std::string_view name, std::string_view main_bytes) {
    auto whole = xml::parse(main_bytes);
    auto filtered = main_part(main_bytes);
    ASSERT_TRUE(whole) << name;
    ASSERT_TRUE(filtered) << name;
    const MainPart from_tree = main_part(*whole);
    EXPECT_EQ(from_tree.root, filtered->root) << name << "\n" << from_tree.root.to_xml() << "\n" << filtered->root.to_xml();
    EXPECT_EQ(from_tree.max_annotation_id, filtered->max_annotation_id) << name;
    EXPECT_EQ(from_tree.max_drawing_id, filtered->max_drawing_id) << name;

    MainPart streamed;
    SeenChildren seen;
    xml::ViewStream stream(
        main_bytes, "body", [&](const xml::ViewTree& tree) { streamed = main_part(tree.root(), seen); },
        [&seen](std::span<const xml::ViewNode> batch) { seen.see(batch); }, seen.watch());
    std::size_t children = 0;
    for (const xml::ViewElement& child : stream) children += !child.name.empty();
    // Where the quick reader gives up, the part is read in turn and parsed whole.
    if (!stream.finish()) return;
    EXPECT_EQ(seen.count, children) << name;
    EXPECT_EQ(streamed.root, from_tree.root) << name;
    EXPECT_EQ(streamed.max_annotation_id, from_tree.max_annotation_id) << name;
    EXPECT_EQ(streamed.max_drawing_id, from_tree.max_drawing_id) << name;
}

TEST(DocxSourceParse, SkeletonFromTheWholeTreeIsTheFilteredParse) {
    for (const Source& s : sources()) {
        auto pkg = package::Package::open(s.bytes);
        ASSERT_TRUE(pkg) << s.name;
        auto main = pkg->read("word/document.xml");
        ASSERT_TRUE(main && *main) << s.name;
        expect_same_skeleton(s.name, **main);
    }
    const std::string ns = R"( xmlns:w="w" xmlns:wp="wp")";
    const std::string cases[] = {
        // text on both sides of left-out elements comes together; comments and instructions stay
        "<w:document" + ns + "><w:body>\n <w:p/>\n <!-- c -->\n<w:p><w:r/></w:p> x <?pi d?><w:sectPr><w:pgSz/></w:sectPr> \n</w:body></w:document>",
        // only the first body is filtered; what follows it stays whole
        "<w:document" + ns + "><w:background/><w:body><w:p/></w:body><w:body><w:p w:id=\"3\"/></w:body><w:x><w:p/></w:x></w:document>",
        // ids: the first w:id of a tag, a docPr's id of any prefix; ids past 32 bits count only as annotations
        "<w:document" + ns + "><w:body><w:p a=\"1\" w:id=\"12\" w:id2=\"99\"/><wp:docPr id=\"4294967296\"/>"
                             "<docPr x:id=\"77\" id=\"80\"/><wp:docPrX id=\"900\"/><w:r w:id=\"18446744073709551615\"/></w:body></w:document>",
        // ids deep in the body's children and outside the body, the largest of each in a different place
        "<w:document" + ns + " w:id=\"7\"><w:background w:id=\"40\"/><w:body w:id=\"41\"><w:tbl><w:tr><w:tc><w:p><w:r w:id=\"39\">"
                             "<wp:inline><wp:docPr id=\"31\"/></wp:inline></w:r></w:p></w:tc></w:tr></w:tbl>"
                             "<w:p><w:r><w:drawing><wp:anchor><wp:docPr id=\"30\" name=\"a\"/></wp:anchor></w:drawing></w:r></w:p>"
                             "<w:sectPr w:id=\"38\"/></w:body></w:document>",
        // of several top-level elements the last one is the part
        "<w:a" + ns + "><w:body><w:p w:id=\"50\"/></w:body></w:a><w:document" + ns + "><w:body><w:p w:id=\"5\"/><w:sectPr/><w:sectPr/></w:body></w:document>",
        // nothing but the root
        "<w:document" + ns + "/>",
    };
    for (const std::string& c : cases) expect_same_skeleton(c, c);
}

// A newer read of a buffer, streamed or in turn, replaces what an older one kept, which is then
// freed, not held beside it; what is forgotten is kept no longer, and other buffers keep theirs.
TEST(DocxSourceParse, ANewerReadFreesWhatTheOlderKept) {
    const std::string bytes = rich_package();
    const SharedBytes source(bytes);
    const SharedBytes other(bytes);
    ASSERT_TRUE(read(other));
    const auto other_kept = recall_source(other.buffer());
    ASSERT_TRUE(other_kept);
    for (std::size_t streamed_from : {std::size_t{0}, std::numeric_limits<std::size_t>::max()}) {
        SCOPED_TRACE(streamed_from == 0 ? "streamed" : "in turn");
        ASSERT_TRUE(read(source));
        std::weak_ptr<const SourceParse> older = recall_source(source.buffer());
        ASSERT_FALSE(older.expired());
        bool streamed = false;
        ASSERT_TRUE(read_streamed_from(source, streamed_from, &streamed));
        EXPECT_EQ(streamed, streamed_from == 0);
        EXPECT_TRUE(older.expired());
        const auto newer = recall_source(source.buffer());
        ASSERT_TRUE(newer);
        EXPECT_EQ(forget_source(source.buffer()), newer);
        EXPECT_FALSE(recall_source(source.buffer()));
        EXPECT_FALSE(forget_source(source.buffer()));
    }
    EXPECT_EQ(recall_source(other.buffer()), other_kept);
}

TEST(DocxSourceParse, KeptForTheReadBufferOnly) {
    const std::string bytes = rich_package();
    const SharedBytes source(bytes);
    auto doc = read(source);
    ASSERT_TRUE(doc);
    const auto kept = recall_source(source.buffer());
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->previous.notes.size(), doc->notes.size());
    EXPECT_EQ(kept->previous.section.header_footer.header.size(), doc->section.header_footer.header.size());
    // Equal bytes in another buffer were never read.
    EXPECT_FALSE(recall_source(SharedBytes(bytes).buffer()));
    // A newer read of the same buffer takes the place of the older one.
    ASSERT_TRUE(read(source));
    EXPECT_NE(recall_source(source.buffer()), kept);
    // Reads of other buffers push the oldest out.
    std::vector<SharedBytes> others;
    for (int i = 0; i < 8; ++i) {
        others.emplace_back(bytes);
        ASSERT_TRUE(read(others.back()));
    }
    EXPECT_FALSE(recall_source(source.buffer()));
    EXPECT_TRUE(recall_source(others.back().buffer()));
}

}  // namespace
}  // namespace ovisto::document::docx
