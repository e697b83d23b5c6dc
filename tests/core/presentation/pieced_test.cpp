// The save check reads a written slide a piece at a time, cut at the children of its shape
// tree: wherever the pieces' borders fall (inside a tag, a quoted value, a comment, a CDATA
// section, an instruction), it finds the children the whole reading finds, and a deck checked
// so gives the whole reading's signatures and verdicts, malformed, truncated and odd parts too.
#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/presentation/presentation.hpp"
#include "core/presentation/tree_cutter.hpp"
#include "tests/core/presentation/deck_fixture.hpp"

namespace {

using namespace ovisto;
using namespace ovisto::presentation;
using namespace ovisto::test;

const std::string kNv = R"(<p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>)";
const std::string kTitle = sp(2, R"(type="title")", "", "<a:p><a:r><a:t>Title</a:t></a:r></a:p>");
const std::string kBox = sp(3, "", R"(<a:xfrm><a:off x="1" y="2"/><a:ext cx="3" cy="4"/></a:xfrm>)",
                            "<a:p><a:r><a:t>Box one</a:t></a:r></a:p><a:p><a:r><a:t>two</a:t></a:r></a:p>");

std::string group(const std::string& inside) {
    return R"(<p:grpSp><p:nvGrpSpPr><p:cNvPr id="9" name="G"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>)"
           R"(<p:grpSpPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="10" cy="10"/><a:chOff x="0" y="0"/><a:chExt cx="10" cy="10"/></a:xfrm></p:grpSpPr>)" +
           inside + "</p:grpSp>";
}

std::string text_shape(int id, const std::string& paragraph) { return sp(id, "", "", "<a:p>" + paragraph + "</a:p>"); }

// A shape holding `depth` elements nested one in the other below it.
std::string nested_shape(int depth) {
    std::string open, close;
    for (int i = 0; i < depth; ++i) {
        open += "<a:x>";
        close += "</a:x>";
    }
    return "<p:sp>" + open.substr(0, open.size() - 5) + "<a:x/>" + close.substr(0, close.size() - 6) + "</p:sp>";
}

struct Case {
    const char* name;
    std::string part;
    bool cut;  // whether the part is read in pieces, not read whole after all
};

// Slide parts: markup that holds what a child's end looks like where it is none, parts cut
// nowhere (the reading in pieces then gives way to the whole one), malformed ones.
std::vector<Case> cases() {
    const std::string head = fmt::format(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><p:sld {}>)", kPresNs);
    const std::string tail = "</p:spTree></p:cSld></p:sld>";
    const std::string whole = slide_xml(kTitle + kBox);
    return {
        {"shapes and groups within groups", slide_xml(kTitle + kBox + group(kBox + group(kTitle) + "<p:cxnSp/>") + "<p:pic/>"), true},
        {"a quoted value holding '>' and '/>'",
         slide_xml(text_shape(4, R"(<a:r><a:rPr lang="a/>b>c" altLang='x"/>'/><a:t>quoted</a:t></a:r>)") + kBox), true},
        {"a comment in a shape", slide_xml(text_shape(4, "<!-- a </p:sp><p:sp/> - > --><a:r><a:t>c</a:t></a:r>") + kBox), true},
        {"a CDATA section in a shape",
         slide_xml(text_shape(4, "<a:r><a:t><![CDATA[x</p:sp>]]<p:sp>] ]>y]]></a:t></a:r>") + kBox), true},
        {"an instruction in a shape", slide_xml(text_shape(4, "<?keep a ? > </p:sp> <p:sp>?><a:r><a:t>i</a:t></a:r>") + kBox), true},
        {"references in the text", slide_xml(text_shape(4, "<a:r><a:t>&lt;/p:sp&gt; &amp; &#x41;&#66;</a:t></a:r>") + kBox), true},
        {"empty-element children and blanks with carriage returns",
         head + "<p:cSld><p:spTree>\r\n " + kNv + "\r\n<p:sp/>\t<p:cxnSp/>\n" + kTitle + "\r\n" + tail, true},
        {"markup like a shape tree before the tree",
         head + "<?pi <p:cSld><p:spTree>?><!-- <p:spTree> --><p:cSld name=\"a>b\"><p:bg a='&lt;p:spTree>'/><p:spTree x=\"1>2\">" +
             kNv + kTitle + kBox + tail,
         true},
        {"a byte-order mark", "\xEF\xBB\xBF" + whole, true},
        {"a second shape tree and a second cSld",
         fmt::format(R"(<p:sld {}><p:cSld><p:spTree>{}{}</p:spTree><p:spTree>{}</p:spTree></p:cSld><p:cSld><p:spTree>{}</p:spTree></p:cSld></p:sld>)",
                     kPresNs, kNv, kTitle, kBox, kBox),
         true},
        {"a comment and an instruction after the root", whole + "\n<!-- after -->\n<?pi after?>\n", true},
        {"nesting up to the limit in a shape", slide_xml(nested_shape(1020) + kTitle), true},
        {"nesting past the limit in a shape", slide_xml(nested_shape(1021) + kTitle), false},
        {"comments and instructions between the children",
         head + "<p:cSld><p:spTree>" + kNv + "<!-- c -->" + kTitle + "<?pi?>" + kBox + tail, false},
        {"text between the children", head + "<p:cSld><p:spTree>" + kNv + "stray" + kTitle + kBox + tail, false},
        {"an empty shape tree", fmt::format(R"(<p:sld {}><p:cSld><p:spTree/></p:cSld></p:sld>)", kPresNs), false},
        {"no shape tree", fmt::format(R"(<p:sld {}><p:cSld/></p:sld>)", kPresNs), false},
        {"UTF-16",
         utf16le(fmt::format(R"(<?xml version="1.0" encoding="UTF-16"?><p:sld {}><p:cSld><p:spTree>{}{}</p:spTree></p:cSld></p:sld>)",
                             kPresNs, kNv, kTitle)),
         false},
        {"a part cut short in a shape", whole.substr(0, whole.find("Box one")), false},
        {"a part cut short after the tree", whole.substr(0, whole.size() - 3), false},
        {"an element after the root", whole + "<p:sld/>", false},
        {"text after the root", whole + "junk", false},
        {"an end tag too many in a shape", slide_xml(text_shape(4, "</a:p></a:p>") + kBox), false},
        {"a shape's end tag misnamed", slide_xml("<p:sp><p:nvSpPr/></p:sx>" + kBox), false},
        {"a quote left open in a shape", slide_xml("<p:sp a=\"x></p:sp>" + kBox), false},
        {"a comment left open in a shape", slide_xml(text_shape(4, "<!-- open") + kBox), false},
        {"a document type", "<!DOCTYPE p:sld>" + whole, false},
    };
}

// The children and the rest a reading of the whole part finds (compact_slide), as the cutter
// should give them; none when the whole reading does not take the part apart so.
struct Cut {
    std::vector<std::string> children;
    std::string rest;
    std::size_t at = 0;
};

std::optional<Cut> cut_of_whole(const std::string& part) {
    // Carriage returns between the children, which a compact slide does not keep, are blanks
    // the cutter drops as it does the others: line feeds in their place leave every position.
    std::string blanks = part;
    std::replace(blanks.begin(), blanks.end(), '\r', '\n');
    auto compact = compact_slide(blanks);
    if (!compact) return std::nullopt;
    Cut cut;
    const std::size_t bom = part.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    cut.at = bom + compact->children.opened;
    std::size_t end = cut.at;
    for (const RawOrigin& o : compact->origins) {
        cut.children.push_back(part.substr(o.at, o.size));
        end = o.at + o.size;
    }
    cut.rest = part.substr(0, cut.at) + part.substr(part.find('<', end));
    return cut;
}

std::optional<Cut> cut_in_pieces(const std::string& part, const std::vector<std::size_t>& borders) {
    Cut cut;
    std::size_t fed = 0;
    ShapeTreeCutter cutter([&](std::string_view child, std::size_t at, std::string_view blanks) {
        cut.children.emplace_back(child);
        // Where the child starts in the part, the blanks standing just before it.
        EXPECT_EQ(part.substr(at, child.size()), child);
        EXPECT_EQ(part.substr(at - blanks.size(), blanks.size()), blanks);
        EXPECT_LE(at + child.size(), fed);
    });
    std::size_t from = 0;
    for (const std::size_t to : borders) {
        fed = to;
        cutter.feed(std::string_view(part).substr(from, to - from));
        from = to;
    }
    fed = part.size();
    cutter.feed(std::string_view(part).substr(from));
    auto rest = std::move(cutter).finish();
    if (!rest) return std::nullopt;
    cut.rest = std::move(rest->markup);
    cut.at = rest->at;
    return cut;
}

void expect_same_cut(const std::optional<Cut>& got, const std::optional<Cut>& expected) {
    ASSERT_EQ(got.has_value(), expected.has_value());
    if (!got) return;
    EXPECT_EQ(got->children, expected->children);
    EXPECT_EQ(got->rest, expected->rest);
    EXPECT_EQ(got->at, expected->at);
}

// Fed whole, byte by byte and in two pieces split at every byte, the cutter gives the children
// and the rest the whole reading finds, or gives way where that reading takes the part whole.
TEST(PiecedReading, CutsWhereTheWholeReadingDoes) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const std::optional<Cut> expected = cut_of_whole(c.part);
        if (c.cut) {
            ASSERT_TRUE(expected) << "the whole reading does not take the part apart";
        }
        std::vector<std::size_t> every;
        for (std::size_t i = 1; i < c.part.size(); ++i) every.push_back(i);
        // Parts the whole reading does not take apart are judged by the readings of the pieces.
        if (!expected) {
            EXPECT_EQ(cut_in_pieces(c.part, every).has_value(), cut_in_pieces(c.part, {}).has_value());
            continue;
        }
        expect_same_cut(cut_in_pieces(c.part, {}), expected);
        expect_same_cut(cut_in_pieces(c.part, every), expected);
        for (std::size_t k = 1; k < c.part.size(); ++k) {
            SCOPED_TRACE(fmt::format("split at {}", k));
            expect_same_cut(cut_in_pieces(c.part, {k}), expected);
            if (HasFailure()) return;
        }
    }
}

// Read from a package in pieces of several sizes, a slide part held compact is the compact
// form a reading of the whole part gives: the same tree, the same origins, the same markup
// held; where that reading gives none, so does the reading in pieces.
TEST(PiecedReading, CompactSlidesAreThoseOfTheWholePart) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        auto zipped = zip::build({{"ppt/slides/slide1.xml", c.part}});
        ASSERT_TRUE(zipped);
        const auto whole = compact_slide(c.part);
        for (const std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{256} << 10}) {
            SCOPED_TRACE(fmt::format("pieces of {} bytes", piece));
            const std::size_t before = set_check_piece_bytes_for_testing(piece);
            auto pkg = document::package::Package::open(*zipped);
            ASSERT_TRUE(pkg);
            auto pieced = compact_slide_in_pieces(*pkg, "ppt/slides/slide1.xml");
            set_check_piece_bytes_for_testing(before);
            ASSERT_TRUE(pieced) << pieced.error().display();
            ASSERT_EQ(pieced->has_value(), whole.has_value());
            if (!whole) continue;
            const HeldSlide& got = **pieced;
            EXPECT_EQ(got.root, whole->root);
            EXPECT_EQ(got.items, whole->children.items);
            ASSERT_EQ(got.held.origins.size(), whole->origins.size());
            ASSERT_EQ(got.held.markup->size(), c.part.size());
            RawReader raw(got.held);
            for (std::size_t i = 0; i < whole->origins.size(); ++i) {
                EXPECT_EQ(got.held.origins[i].at, whole->origins[i].at);
                EXPECT_EQ(got.held.origins[i].size, whole->origins[i].size);
                EXPECT_EQ(raw.markup(held_node(i)), c.part.substr(whole->origins[i].at, whole->origins[i].size));
            }
        }
    }
}

struct StreamedSizes {
    StreamedSizes(std::size_t streamed, std::size_t piece)
        : streamed_before(set_streamed_check_bytes_for_testing(streamed)), piece_before(set_check_piece_bytes_for_testing(piece)) {}
    ~StreamedSizes() {
        set_streamed_check_bytes_for_testing(streamed_before);
        set_check_piece_bytes_for_testing(piece_before);
    }
    std::size_t streamed_before, piece_before;
};

// Each part as a deck's first slide, read whole (the deck viewed) and checked in pieces of
// several sizes: the same signatures or the same refusal; the parts meant to be read in pieces
// are (pieced_signature gives their signature and items), the others give way to the whole read.
TEST(PiecedReading, SignaturesAndVerdictsAreThoseOfTheWholeRead) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        DeckFixture f;
        f.slide_trees.push_back(c.part);
        f.add_slide(kBox);
        f.parts["ppt/slides/_rels/slide2.xml.rels"] = rels_xml(
            {{"slideLayout", "../slideLayouts/slideLayout1.xml"}, {"notesSlide", "../notesSlides/notesSlide1.xml"}});
        f.parts["ppt/notesSlides/notesSlide1.xml"] =
            fmt::format(R"(<p:notes {}><p:cSld><p:spTree>{}{}</p:spTree></p:cSld></p:notes>)", kPresNs, kNv,
                        sp(2, R"(type="body" idx="1")", "", "<a:p><a:r><a:t>spoken</a:t></a:r></a:p>"));
        f.parts["ppt/notesSlides/_rels/notesSlide1.xml.rels"] = rels_xml({{"slide", "../slides/slide2.xml"}});
        const std::string bytes = f.bytes();
        auto whole_pkg = document::package::Package::open(bytes);
        ASSERT_TRUE(whole_pkg);
        auto whole = Presentation::load(std::move(*whole_pkg));
        std::vector<std::string> expected;
        if (whole) {
            for (const Slide& s : whole->views) expected.push_back(slide_signature(s));
        }
        for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{61},
                                        std::size_t{256} << 10}) {
            SCOPED_TRACE(fmt::format("pieces of {} bytes", piece));
            const StreamedSizes sizes(0, piece);
            auto pkg = document::package::Package::open(bytes);
            ASSERT_TRUE(pkg);
            auto checked = Presentation::load(std::move(*pkg), false);
            // A slide that cannot be read is shown empty in a deck read to be shown, and refuses
            // a deck read to check a save, by the same finding.
            if (whole && whole->view_only() && whole->unreadable[0].starts_with("ppt/slides/slide")) {
                ASSERT_FALSE(checked);
                EXPECT_EQ(checked.error().display(), "conversion error: presentation: " + whole->unreadable[0]);
                continue;
            }
            ASSERT_EQ(checked.has_value(), whole.has_value()) << (whole ? checked.error().display() : whole.error().display());
            if (!whole) {
                EXPECT_EQ(checked.error().display(), whole.error().display());
                continue;
            }
            EXPECT_EQ(checked->signatures, expected);
            for (std::size_t i = 0; i < whole->slides.size(); ++i) {
                const SlideEntry& entry = whole->slides[i];
                auto rels = whole->relationships_copy(entry);
                ASSERT_TRUE(rels);
                auto notes = entry.notes ? whole->notes_tree(i) : Result<xml::Element*>(nullptr);
                ASSERT_TRUE(notes);
                auto pieced = whole->pieced_signature(entry, *rels, *notes);
                ASSERT_TRUE(pieced) << pieced.error().display();
                const bool cut = i > 0 || c.cut;
                ASSERT_EQ(pieced->has_value(), cut);
                if (!cut) continue;
                EXPECT_EQ((*pieced)->signature, expected[i]);
                auto tree = whole->tree_copy(i);
                ASSERT_TRUE(tree);
                auto located = locate_shape_tree_children(xml::serialize(*tree));
                ASSERT_TRUE(located);
                EXPECT_EQ((*pieced)->items, located->items);
            }
        }
    }
}

}  // namespace
