// The check of a written deck reads each slide shape by shape: the signatures it finds are
// those of the slides' views, whatever markup stands between and inside the shapes, it refuses
// written slides that differ from the edited ones, and a slide of many shapes edited and saved
// reads back as it was edited.
#include <gtest/gtest.h>

#include <functional>

#include <fmt/format.h>

#include "core/base/atomic_write.hpp"
#include "core/presentation/presentation.hpp"
#include "tests/core/presentation/deck_fixture.hpp"
#include "tests/support/corpora.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ovisto;
using namespace ovisto::presentation;
using namespace ovisto::test;

fs::path scratch(const std::string& name) {
    fs::path dir = fs::temp_directory_path() / fmt::format("ovisto-read-back-{}-{}", ::getpid(), name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// The signatures of a deck read back as the save check reads it, beside those of its views.
void expect_signatures_of_views(const std::string& bytes) {
    auto viewed_pkg = document::package::Package::open(bytes);
    auto checked_pkg = document::package::Package::open(bytes);
    ASSERT_TRUE(viewed_pkg && checked_pkg);
    auto viewed = Presentation::load(std::move(*viewed_pkg));
    auto checked = Presentation::load(std::move(*checked_pkg), false);
    ASSERT_EQ(viewed.has_value(), checked.has_value());
    if (!viewed) {
        EXPECT_EQ(viewed.error().display(), checked.error().display());
        return;
    }
    std::vector<std::string> expected;
    for (const Slide& s : viewed->views) expected.push_back(slide_signature(s));
    EXPECT_EQ(checked->signatures, expected);
    EXPECT_TRUE(checked->slides.empty() && checked->views.empty());
}

// Every slide read back shape by shape, however small, while it lives.
struct EverySlideStreamed {
    EverySlideStreamed() : before(set_streamed_check_bytes_for_testing(0)) {}
    ~EverySlideStreamed() { set_streamed_check_bytes_for_testing(before); }
    std::size_t before;
};

const std::string kTitle = sp(2, R"(type="title")", "", "<a:p><a:r><a:t>Title</a:t></a:r></a:p>");
const std::string kBox = sp(3, "", R"(<a:xfrm><a:off x="1" y="2"/><a:ext cx="3" cy="4"/></a:xfrm>)",
                            "<a:p><a:r><a:t>Box one</a:t></a:r></a:p><a:p><a:r><a:t>two</a:t></a:r></a:p>");
const std::string kTable =
    R"(<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id="5" name="T"/><p:cNvGraphicFramePr/><p:nvPr/></p:nvGraphicFramePr>)"
    R"(<p:xfrm><a:off x="0" y="0"/><a:ext cx="100" cy="100"/></p:xfrm><a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/table">)"
    R"(<a:tbl><a:tblGrid><a:gridCol w="50"/><a:gridCol w="50"/></a:tblGrid><a:tr h="50"><a:tc><a:txBody><a:bodyPr/><a:p><a:r><a:t>c1</a:t></a:r></a:p></a:txBody></a:tc>)"
    R"(<a:tc><a:txBody><a:bodyPr/><a:p><a:r><a:t>c2</a:t></a:r></a:p></a:txBody></a:tc></a:tr></a:tbl></a:graphicData></a:graphic></p:graphicFrame>)";
std::string group(const std::string& inside) {
    return R"(<p:grpSp><p:nvGrpSpPr><p:cNvPr id="9" name="G"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>)"
           R"(<p:grpSpPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="10" cy="10"/><a:chOff x="0" y="0"/><a:chExt cx="10" cy="10"/></a:xfrm></p:grpSpPr>)" +
           inside + "</p:grpSp>";
}

// The items of a slide's shape tree as the deck's item cap counts them: every element child,
// and what a group holds, groups within groups too.
std::uint64_t items_of_tree(const xml::Element& tree) {
    std::uint64_t n = 0;
    for (const xml::Element& c : tree.elements()) {
        ++n;
        if (c.is("grpSp")) n += items_of_tree(c);
    }
    return n;
}

// Slide parts of every shape the quick reading and the walk of one child could read apart from
// the walk of the whole tree.
TEST(ReadBack, SignaturesAreThoseOfTheViews) {
    const EverySlideStreamed streamed;
    const std::string head = fmt::format(
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><p:sld {}><p:cSld><p:spTree>)", kPresNs);
    const std::string nv =
        R"(<p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>)";
    const std::string tail = "</p:spTree></p:cSld></p:sld>";
    struct Case {
        const char* name;
        std::string slide;  // the whole part
    };
    const Case cases[] = {
        {"shapes, a table and groups within groups",
         slide_xml(kTitle + kBox + kTable + group(kBox + group(kTitle + kTable) + "<p:cxnSp/>") +
                   "<p:pic/>")},
        {"blanks, comments and instructions between the children",
         head + nv + "\n  <!-- a </p:sp> in a comment -->" + kTitle + "\n<?keep this?>\n" + kBox + "  \n" +
             tail},
        {"text between the children", head + nv + "stray" + kTitle + "more text" + kBox + "after" + tail},
        {"quoted markup and sections of character data",
         slide_xml(
             sp(4, "", "",
                R"(<a:p><a:r><a:rPr lang="a/>b>c" altLang='x"/>'/><a:t><![CDATA[x</p:sp><p:sp>y]]></a:t></a:r></a:p>)") +
             kBox)},
        {"references in the text",
         slide_xml(sp(4, "", "", "<a:p><a:r><a:t>&lt;p:sp&gt; &amp; &#x41;&#66;</a:t></a:r></a:p>") + kBox)},
        {"empty-element children", slide_xml("<p:sp/><p:cxnSp/><p:grpSp/>" + kTitle)},
        {"a second shape tree and a second cSld",
         fmt::format(
             R"(<p:sld {}><p:cSld><p:bg><p:bgRef idx="1"><a:schemeClr val="bg1"/></p:bgRef></p:bg><p:spTree>{}{}</p:spTree><p:spTree>{}</p:spTree></p:cSld><p:cSld><p:spTree>{}</p:spTree></p:cSld></p:sld>)",
             kPresNs, nv, kTitle, kBox, kTable)},
        {"no shape tree", fmt::format(R"(<p:sld {}><p:cSld/></p:sld>)", kPresNs)},
        {"a byte-order mark", "\xEF\xBB\xBF" + slide_xml(kTitle + kBox)},
        {"UTF-16",
         utf16le(fmt::format(
             R"(<?xml version="1.0" encoding="UTF-16"?><p:sld {}><p:cSld><p:spTree>{}{}{}</p:spTree></p:cSld></p:sld>)",
             kPresNs, nv, kTitle, group(kBox)))},
        {"a name past ASCII",
         slide_xml(kTitle + "<p:extLst><p:ext uri=\"x\"><x:\xC3\xA9l xmlns:x=\"urn:x\"/></p:ext></p:extLst>" +
                   kBox)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeckFixture f;
        f.slide_trees.push_back(c.slide);
        f.add_slide(kBox);
        f.parts["ppt/slides/_rels/slide2.xml.rels"] =
            rels_xml({{"slideLayout", "../slideLayouts/slideLayout1.xml"},
                      {"notesSlide", "../notesSlides/notesSlide1.xml"}});
        f.parts["ppt/notesSlides/notesSlide1.xml"] =
            fmt::format(R"(<p:notes {}><p:cSld><p:spTree>{}{}</p:spTree></p:cSld></p:notes>)", kPresNs, nv,
                        sp(2, R"(type="body" idx="1")", "", "<a:p><a:r><a:t>spoken</a:t></a:r></a:p>"));
        f.parts["ppt/notesSlides/_rels/notesSlide1.xml.rels"] = rels_xml({{"slide", "../slides/slide2.xml"}});
        expect_signatures_of_views(f.bytes());
        // The quick reading counts the items the tree holds, where it takes the part.
        if (auto found = locate_shape_tree_children(c.slide)) {
            auto root = xml::parse(c.slide);
            ASSERT_TRUE(root);
            const xml::Element* tree = shape_tree(*root);
            EXPECT_EQ(found->items, tree ? items_of_tree(*tree) : 0);
            EXPECT_EQ(found->starts.size(),
                      tree ? static_cast<std::size_t>(std::ranges::distance(tree->elements())) : 0u);
        }
    }
}

TEST(ReadBack, CorpusSignaturesAreThoseOfTheViews) {
    const EverySlideStreamed streamed;
    const fs::path dir = shared_corpus("pptx");
    ASSERT_TRUE(fs::is_directory(dir)) << "the shared corpus of decks is missing: " << dir;
    int checked = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().extension() != ".pptx") continue;
        SCOPED_TRACE(e.path().filename().string());
        auto bytes = read_file(e.path());
        ASSERT_TRUE(bytes);
        if (bytes->size() < 2 || bytes->compare(0, 2, "PK") != 0) continue;
        expect_signatures_of_views(*bytes);
        ++checked;
    }
    EXPECT_GE(checked, 60);
}

// Written slides changed between writing and the check: each is refused, the target file left
// as it was, the deck still holding its edit, whether the check reads the slide in pieces, shape
// by shape or as a tree.
void expect_changed_written_slides_refused(Presentation& deck, const std::string& name,
                                           const std::vector<bool>& every_slide_streamed) {
    struct Case {
        const char* name;
        std::string from, to;  // the first occurrence in the written slide replaced
        const char* error;     // the start of the refusal
    };
    const std::string mismatch =
        "conversion error: presentation: saved slides do not match the edited slides";
    const std::string malformed = "conversion error: presentation: ppt/slides/slide1.xml: malformed xml";
    // Replaced by nothing, with all after it.
    const std::string kCutHere = "\x01";
    const Case cases[] = {
        {"a later shape's text", ">Last<", ">Lost<", mismatch.c_str()},
        {"a text in a group", ">Grouped<", ">Gruoped<", mismatch.c_str()},
        {"a table cell", ">c2<", ">c3<", mismatch.c_str()},
        {"a shape dropped", "<p:cxnSp/>", "", mismatch.c_str()},
        {"a shape added", "<p:cxnSp/>", "<p:cxnSp/><p:cxnSp/>", mismatch.c_str()},
        {"a shape moved into a group", "</p:grpSp><p:cxnSp/>", "<p:cxnSp/></p:grpSp>", mismatch.c_str()},
        {"an element left open", "<p:cxnSp/>", "<p:cxnSp>", malformed.c_str()},
        {"an end tag too many", "<p:cxnSp/>", "<p:cxnSp/></p:sp>", malformed.c_str()},
        {"a broken reference", ">Last<", ">&bogus;<", malformed.c_str()},
        {"the part cut short in a shape", ">Last<", kCutHere, malformed.c_str()},
        {"the part cut short after the tree", "</p:cSld>", kCutHere, malformed.c_str()},
        {"text after the root", "</p:sld>", "</p:sld>junk", malformed.c_str()},
        {"a comment between the shapes", "<p:cxnSp/>", "<p:cxnSp/><!-- c --><p:cxnSp/>", mismatch.c_str()},
    };
    const fs::path dir = scratch(name);
    const fs::path target = dir / "deck.pptx";
    ASSERT_TRUE(deck.save(target));
    const std::string first = read_file(target).value_or("");
    for (const bool streamed : every_slide_streamed) {
        std::optional<EverySlideStreamed> every;
        if (streamed) every.emplace();
        for (const Case& c : cases) {
            SCOPED_TRACE(fmt::format("{}, {}", c.name, streamed ? "shape by shape" : "as the slide's size takes it"));
            Presentation d(deck);
            ASSERT_TRUE(d.set_text(0, edit::TextTarget::shape(0), "Edited"));
            set_save_hook_for_testing([&](document::package::Package& pkg) {
                std::string s = pkg.read("ppt/slides/slide1.xml").value().value();
                const auto at = s.find(c.from);
                ASSERT_NE(at, std::string::npos);
                if (c.to == kCutHere) {
                    s.resize(at);
                } else {
                    s.replace(at, c.from.size(), c.to);
                }
                pkg.put("ppt/slides/slide1.xml", s);
            });
            auto s = d.save(target);
            set_save_hook_for_testing(nullptr);
            ASSERT_FALSE(s);
            EXPECT_TRUE(s.error().display().starts_with(c.error)) << s.error().display();
            EXPECT_EQ(read_file(target).value_or(""), first);
            EXPECT_TRUE(d.slides[0].changed);
        }
    }
    fs::remove_all(dir);
}

// The slide to change: named shapes among `shapes` others.
std::string changed_slide_tree(int shapes) {
    std::string many;
    for (int i = 0; i < shapes; ++i)
        many += sp(10 + i, "", "", fmt::format("<a:p><a:r><a:t>Shape {}</a:t></a:r></a:p>", i));
    return kTitle + many + kTable + group(sp(5, "", "", "<a:p><a:r><a:t>Grouped</a:t></a:r></a:p>")) + "<p:cxnSp/>" +
           sp(6, "", "", "<a:p><a:r><a:t>Last</a:t></a:r></a:p>");
}

TEST(ReadBack, ChangedWrittenSlidesAreRefused) {
    DeckFixture f;
    f.add_slide(changed_slide_tree(200));
    f.add_slide(kBox);
    auto deck = f.load();
    ASSERT_TRUE(deck) << deck.error().display();
    expect_changed_written_slides_refused(*deck, "refuse", {true, false});
}

// The same past the size from which the check reads a slide in pieces, its pieces cut wherever
// a slide's markup puts them.
TEST(ReadBack, LargeChangedWrittenSlidesAreRefused) {
    DeckFixture f;
    f.add_slide(changed_slide_tree(12000));
    f.add_slide(kBox);
    ASSERT_GT(f.slide_trees[0].size(), std::size_t{1} << 20) << "not past the size read in pieces";
    auto deck = f.load();
    ASSERT_TRUE(deck) << deck.error().display();
    expect_changed_written_slides_refused(*deck, "refuse-large", {false});
}

// A slide of many shapes, groups among them, edited at both ends and saved: it reads back
// with the edits, every other part as it was.
TEST(ReadBack, LargeSlideEditedAndSavedRoundTrips) {
    // Past the size from which the check reads a slide shape by shape.
    constexpr int kShapes = 10000;
    DeckFixture f;
    std::string tree = kTitle;
    for (int i = 0; i < kShapes; ++i) {
        const std::string one =
            sp(10 + i, "", "", fmt::format("<a:p><a:r><a:t>Shape {}</a:t></a:r></a:p>", i));
        tree += i % 100 == 0 ? group(one) : one;
    }
    f.add_slide(tree);
    f.add_slide(kBox);
    const std::string source = f.bytes();
    auto pkg = document::package::Package::open(source);
    ASSERT_TRUE(pkg);
    auto deck = Presentation::load(std::move(*pkg));
    ASSERT_TRUE(deck) << deck.error().display();
    ASSERT_EQ(deck->views[0].shapes.size(), kShapes + 1u);
    ASSERT_TRUE(deck->set_text(0, edit::TextTarget::shape(0), "Edited title"));
    ASSERT_TRUE(deck->set_text(0, edit::TextTarget::shape(kShapes), "Edited last"));
    const fs::path dir = scratch("large");
    auto saved = deck->save(dir / "deck.pptx");
    ASSERT_TRUE(saved) << saved.error().display();
    // Nothing is left to write; the tree stays only as a compact one, its markup held deflated.
    EXPECT_FALSE(deck->slides[0].changed);
    ASSERT_TRUE(deck->slides[0].xml);
    ASSERT_FALSE(deck->slides[0].held.empty()) << "a save keeps a tree that is not compact";
    EXPECT_LT(deck->slides[0].held.markup->deflated_size() * 4, deck->slides[0].held.markup->size());

    auto reopened = Presentation::open(dir / "deck.pptx");
    ASSERT_TRUE(reopened) << reopened.error().display();
    ASSERT_EQ(reopened->views.size(), 2u);
    const Slide& back = reopened->views[0];
    ASSERT_EQ(back.shapes.size(), kShapes + 1u);
    EXPECT_EQ(back.shapes.front().text(), "Edited title");
    EXPECT_EQ(back.shapes.back().text(), "Edited last");
    for (int i = 0; i + 1 < kShapes; ++i) ASSERT_EQ(back.shapes[i + 1].text(), fmt::format("Shape {}", i));
    EXPECT_EQ(slide_signature(back), slide_signature(deck->views[0]));
    auto before = parts_of(source);
    auto after = parts_of(read_file(dir / "deck.pptx").value_or(""));
    before.erase("ppt/slides/slide1.xml");
    after.erase("ppt/slides/slide1.xml");
    EXPECT_EQ(before, after);
    fs::remove_all(dir);
}

// The check takes the writer's content types, main part and main relationships where the
// written entry is the one the writer's package stores, unchanged by the writer: a written
// entry one byte apart is read and judged, its change refused or, where it means the same,
// passed; whatever it takes, the check finds what a check reading every entry finds.
TEST(ReadBack, EntriesStoredAsTheWritersAreTakenFromIt) {
    DeckFixture f;
    f.add_slide(kTitle);
    f.add_slide(kBox);
    // A fault the source had already: it is found again, not new.
    f.parts["ppt/slides/_rels/slide2.xml.rels"] =
        rels_xml({{"slideLayout", "../slideLayouts/slideLayout1.xml"}, {"image", "../media/gone.png"}});
    auto deck = f.load();
    ASSERT_TRUE(deck) << deck.error().display();
    ASSERT_EQ(deck->baseline_issues.size(), 1u);
    // Written untouched, every entry is copied as it is stored.
    const auto untouched = deck->to_bytes();
    ASSERT_TRUE(untouched) << untouched.error().display();
    constexpr std::string_view kTypes = "[Content_Types].xml", kMain = "ppt/presentation.xml",
                               kMainRels = "ppt/_rels/presentation.xml.rels";
    const struct {
        const char* name;
        std::string_view part;  // the entry changed, none for none
        std::string_view from, to;
        const char* refused;  // the start of the check's error; none when it passes
    } cases[] = {
        {"nothing changed", {}, {}, {}, nullptr},
        {"an override's part renamed", kTypes, R"(/ppt/presentation.xml")", R"(/ppt/presentation.xmk")",
         "conversion error: presentation: refusing to save an inconsistent package: content type for missing ppt/presentation.xmk"},
        {"a default's extension", kTypes, R"(Extension="xml")", R"(Extension="xmk")",
         "conversion error: presentation: refusing to save an inconsistent package: no content type for ppt/slideLayouts/slideLayout1.xml"},
        {"content types spaced the same", kTypes, "<Types xmlns", "<Types  xmlns", nullptr},
        {"a slide id", kMain, R"(id="257")", R"(id="357")",
         "conversion error: presentation: saved slides do not match the edited slides"},
        {"main part spaced the same", kMain, "<p:sldSz cx", "<p:sldSz  cx", nullptr},
        {"a slide's target", kMainRels, R"(Target="slides/slide2.xml")", R"(Target="slides/slide3.xml")",
         "conversion error: presentation: missing slide part ppt/slides/slide3.xml"},
        {"main relationships spaced the same", kMainRels, R"(<Relationship Id="rId2")", R"(<Relationship  Id="rId2")",
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The written package with the one entry changed, every other copied as stored.
        auto pkg = document::package::Package::open(*untouched);
        ASSERT_TRUE(pkg);
        if (!c.part.empty()) {
            std::string bytes = pkg->read(c.part).value().value();
            const auto at = bytes.find(c.from);
            ASSERT_NE(at, std::string::npos);
            bytes.replace(at, c.from.size(), c.to);
            pkg->put(std::string(c.part), bytes);
        }
        auto written = std::move(*pkg).finish();
        ASSERT_TRUE(written);
        auto back = deck->verify(*written);
        // What a check reading every entry finds of the same bytes.
        auto whole_pkg = document::package::Package::open(*written);
        ASSERT_TRUE(whole_pkg);
        auto whole = Presentation::load(std::move(*whole_pkg), false);
        if (c.refused) {
            ASSERT_FALSE(back);
            EXPECT_TRUE(back.error().display().starts_with(c.refused)) << back.error().display();
            continue;
        }
        ASSERT_TRUE(back) << back.error().display();
        ASSERT_TRUE(whole) << whole.error().display();
        EXPECT_EQ(back->baseline_issues, whole->baseline_issues);
        EXPECT_EQ(back->baseline_issues, deck->baseline_issues);
        EXPECT_EQ(back->signatures, whole->signatures);
        EXPECT_EQ(back->reachable_parts, whole->reachable_parts);
        EXPECT_EQ(back->size, whole->size);
        // Taken where the entry is the stored one, read where it is not.
        EXPECT_EQ(back->content_types_of_source == &deck->types(), c.part != kTypes);
        EXPECT_EQ(back->main_of_source == &deck->main, c.part != kMain);
        EXPECT_EQ(back->main_rels_of_source == &deck->main_rels, c.part != kMainRels);
        EXPECT_EQ(xml::serialize(back->types().root), xml::serialize(whole->types().root));
        EXPECT_EQ(xml::serialize(back->main_tree()), xml::serialize(whole->main_tree()));
        EXPECT_EQ(xml::serialize(back->main_relationships().root), xml::serialize(whole->main_relationships().root));
    }

    // What the writer changed since it read it is read again, however the entry is stored.
    Presentation changed(*deck);
    changed.content_types.ensure_default("gif", "image/gif");
    changed.main_changed = true;
    changed.main_rels.changed = true;
    auto back = changed.verify(*untouched);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(back->content_types_of_source, nullptr);
    EXPECT_EQ(back->main_of_source, nullptr);
    EXPECT_EQ(back->main_rels_of_source, nullptr);
    EXPECT_FALSE(back->types().default_type("gif"));

    // A save keeps what the check took, and the deck goes on from it.
    const fs::path dir = scratch("taken");
    const std::string types_before = xml::serialize(deck->types().root), main_before = xml::serialize(deck->main),
                      rels_before = xml::serialize(deck->main_rels.root);
    for (const char* title : {"First", "Second"}) {
        ASSERT_TRUE(deck->set_text(0, edit::TextTarget::shape(0), title));
        auto saved = deck->save(dir / "deck.pptx");
        ASSERT_TRUE(saved) << saved.error().display();
        EXPECT_EQ(deck->content_types_of_source, nullptr);
        EXPECT_EQ(deck->main_of_source, nullptr);
        EXPECT_EQ(deck->main_rels_of_source, nullptr);
        EXPECT_EQ(xml::serialize(deck->types().root), types_before);
        EXPECT_EQ(xml::serialize(deck->main), main_before);
        EXPECT_EQ(xml::serialize(deck->main_rels.root), rels_before);
        auto reopened = Presentation::open(dir / "deck.pptx");
        ASSERT_TRUE(reopened) << reopened.error().display();
        EXPECT_EQ(reopened->views[0].shapes[0].text(), title);
        EXPECT_EQ(reopened->baseline_issues, deck->baseline_issues);
    }
    fs::remove_all(dir);
}

}  // namespace

namespace {

// A changed tree is put in pieces once it is large: the part holds the markup xml::serialize
// gives, escapes, comments and empty elements included, whether put whole or in pieces.
TEST(ReadBack, TreesPutInPiecesAreSerialisedTrees) {
    const std::string one =
        R"(<p:sp><p:nvSpPr><p:cNvPr id="7" name="a &amp; &quot;b&quot; &lt;c&gt;"/></p:nvSpPr><!-- kept -->)"
        R"(<p:txBody><a:p><a:r><a:t>x &lt; y &amp; z</a:t></a:r><a:br/></a:p></p:txBody><?pi data?></p:sp>)";
    struct Case {
        const char* name;
        int shapes;
    };
    const Case cases[] = {{"small", 3}, {"past one piece", 9000}, {"many pieces", 60000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string tree;
        for (int i = 0; i < c.shapes; ++i) tree += one;
        auto root = xml::parse(slide_xml(tree));
        ASSERT_TRUE(root) << root.error().display();
        document::package::Package pkg;
        put_tree(pkg, "ppt/slides/slide1.xml", *root);
        auto back = pkg.read("ppt/slides/slide1.xml");
        ASSERT_TRUE(back && *back);
        const std::string expected = xml::serialize(*root);
        ASSERT_EQ(back->value().size(), expected.size());
        EXPECT_TRUE(back->value() == expected);
        auto zipped = std::move(pkg).finish();
        ASSERT_TRUE(zipped) << zipped.error().display();
        EXPECT_EQ(parts_of(*zipped).at("ppt/slides/slide1.xml"), expected);
    }
}

}  // namespace
