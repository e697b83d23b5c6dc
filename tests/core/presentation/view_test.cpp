/*
 * Loads small decks built in memory and checks the view the loader makes of each slide: its
 * shapes, objects, tables, selectable items, background and notes. Most tests put markup on a
 * DeckFixture with add_slide, load it and compare deck->views with expected values. Where
 * relationships or further parts matter, a test takes the part map from finished(), alters it and
 * stores it back in the fixture before load(). Later tests edit a slide tree and rebuild its view,
 * feed in extreme input, and open real decks from the shared corpus.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/presentation/dump.hpp"
#include "core/presentation/presentation.hpp"
#include "tests/core/presentation/deck_fixture.hpp"
#include "tests/support/corpora.hpp"

namespace {

using namespace ovisto::presentation;
using ovisto::test::DeckFixture;
using ovisto::test::sp;
using ovisto::test::xfrm;
using ovisto::test::slide_tree;

// The text is inserted as raw markup, so a caller has to escape characters such as an ampersand
// itself. Run properties go before the text element.
std::string run(const std::string& text, const std::string& rpr = "") {
    return fmt::format("<a:r>{}<a:t>{}</a:t></a:r>", rpr, text);
}
std::string para(const std::string& runs, const std::string& ppr = "") { return "<a:p>" + ppr + runs + "</a:p>"; }

// The fixture is taken by value, so adding the slide leaves the caller's copy alone. The view is
// copied out of the deck and outlives it. If loading fails, the failure is recorded and an empty
// Slide comes back, which is why callers check the sizes before they index.
Slide view_of(const std::string& tree, DeckFixture f = {}) {
    f.add_slide(tree);
    auto deck = f.load();
    EXPECT_TRUE(deck) << deck.error().display();
    return deck && !deck->views.empty() ? deck->views[0] : Slide{};
}

TEST(SlideView, GroupTransformsMapChildren) {
    // The outer group shows a 100 x 100 child space in a 200 x 200 box at (1000, 1000), so child
    // coordinates are doubled and then shifted. The shape at (10, 10) sized 50 lands at 1000 + 10
    // x 2 = 1020 with size 100.
    std::string group = R"(<p:grpSp><p:nvGrpSpPr><p:cNvPr id="10" name="G"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>)"
                        R"(<p:grpSpPr><a:xfrm><a:off x="1000" y="1000"/><a:ext cx="200" cy="200"/><a:chOff x="0" y="0"/><a:chExt cx="100" cy="100"/></a:xfrm></p:grpSpPr>)" +
                        sp(11, "", xfrm(10, 10, 50, 50), para(run("in"))) +
                        R"(<p:grpSp><p:nvGrpSpPr><p:cNvPr id="12" name="Inner"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>)"
                        R"(<p:grpSpPr><a:xfrm><a:off x="50" y="0"/><a:ext cx="20" cy="20"/><a:chOff x="0" y="0"/><a:chExt cx="0" cy="10"/></a:xfrm></p:grpSpPr>)" +
                        sp(13, "", xfrm(1, 1, 3, 3), para(run("deep"))) + "</p:grpSp></p:grpSp>";
    Slide s = view_of(sp(2, "", xfrm(5, 6, 7, 8), para(run("top"))) + group);
    ASSERT_EQ(s.shapes.size(), 3u);
    // Shapes inside groups are listed flat, in document order, with frames already mapped to slide
    // coordinates.
    EXPECT_EQ(s.shapes[1].frame, (Frame{1020, 1020, 100, 100}));
    // Inner group: (50,0) 20x20 maps to (1100,1000) 40x40; chExt width 0 scales x by 1.0.
    EXPECT_EQ(s.shapes[2].frame, (Frame{1101, 1004, 3, 12}));
    // A path holds the child index at each level, counted over all children of the element. The
    // two property elements at the head of a tree or group take 0 and 1, so the first shape is 2
    // and the group after it is 3.
    EXPECT_EQ(s.shapes[2].path, (std::vector<std::size_t>{3, 3, 2}));
    // Items stand for the direct children of the shape tree: the outer group is one item, and what
    // it contains adds none.
    ASSERT_EQ(s.items.size(), 2u);
    EXPECT_EQ(s.items[1].kind, edit::ItemKind::Group);
    EXPECT_EQ(s.items[1].frame, (Frame{1000, 1000, 200, 200}));  // the group's own frame, unmapped
    EXPECT_EQ(s.items[1].node, 3u);
    EXPECT_EQ(s.items[0].index, 0u);
}

TEST(SlideView, FramesSaturate) {
    // These transforms push the mapping past the 64-bit range. Horizontally the scale is the
    // largest 64-bit value over 1, so position and width must stop at INT64_MAX and not wrap.
    // Vertically the scale is close to zero, so the shape's offset of 5 adds nothing and y stays
    // at INT64_MIN.
    std::string group = R"(<p:grpSp><p:nvGrpSpPr><p:cNvPr id="10" name="G"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>)"
                        R"(<p:grpSpPr><a:xfrm><a:off x="9223372036854775807" y="-9223372036854775808"/><a:ext cx="9223372036854775807" cy="1"/>)"
                        R"(<a:chOff x="-9223372036854775808" y="0"/><a:chExt cx="1" cy="9223372036854775807"/></a:xfrm></p:grpSpPr>)" +
                        sp(11, "", xfrm(9223372036854775807LL, 5, 9223372036854775807LL, 5), para(run("x"))) + "</p:grpSp>";
    Slide s = view_of(group);
    ASSERT_EQ(s.shapes.size(), 1u);
    EXPECT_EQ(s.shapes[0].frame->x, INT64_MAX);
    EXPECT_EQ(s.shapes[0].frame->cx, INT64_MAX);
    EXPECT_EQ(s.shapes[0].frame->y, INT64_MIN);
}

TEST(SlideView, PlaceholdersInherit) {
    // A centred title with no transform of its own, so its frame, size and alignment all have to
    // come from the layout and master.
    std::string title_no_xfrm = sp(2, R"(type="ctrTitle")", "", para(run("Title")));
    // The level attribute counts from 0, so lvl="1" means the second level and picks lvl2pPr. The
    // placeholder gives just an index and no type, and still resolves to the body role.
    std::string body_lvl1 = sp(3, R"(idx="1")", xfrm(1, 1, 1, 1), para(run("second"), R"(<a:pPr lvl="1"/>)"));
    std::string box = sp(4, "", xfrm(9, 9, 9, 9), para(run("plain")));
    // Font sizes are stored in hundredths of a point: 2400 is 24 points. A size on the run wins
    // over the inherited one.
    std::string sized = sp(5, "", xfrm(9, 9, 9, 9), para(run("big", R"(<a:rPr sz="2400"/>)")));
    // The paragraph's own alignment must win over the centring that the first title inherits.
    std::string own_align = sp(6, R"(type="title")", "", para(run("r"), R"(<a:pPr algn="r"/>)"));
    Slide s = view_of(title_no_xfrm + body_lvl1 + box + sized + own_align);
    ASSERT_EQ(s.shapes.size(), 5u);
    const TextShape& title = s.shapes[0];
    EXPECT_EQ(title.role, PlaceholderRole::Title);
    EXPECT_TRUE(title.placeholder);
    EXPECT_EQ(title.frame, (Frame{111, 222, 3333, 444}));  // the layout's title frame
    EXPECT_EQ(title.size, 44.0f);
    EXPECT_EQ(title.align, TextAlign::Center);
    EXPECT_EQ(title.anchor, TextAnchor::Bottom);  // from the master's title body properties
    const TextShape& body = s.shapes[1];
    EXPECT_EQ(body.role, PlaceholderRole::Body);
    EXPECT_EQ(body.size, 28.0f);  // lvl2pPr of the body style
    EXPECT_EQ(body.align, TextAlign::Right);
    EXPECT_EQ(body.paragraphs[0].level, 1);
    EXPECT_EQ(s.shapes[2].role, PlaceholderRole::Other);
    EXPECT_FALSE(s.shapes[2].placeholder);
    EXPECT_EQ(s.shapes[2].size, 18.0f);  // otherStyle
    EXPECT_EQ(s.shapes[3].size, 24.0f);
    EXPECT_EQ(s.shapes[4].align, TextAlign::Right);
    EXPECT_EQ(s.layout, "Title and Content");
}

TEST(SlideView, WithoutALayoutNothingIsInherited) {
    DeckFixture f;
    f.add_slide(sp(2, R"(type="title")", "", para(run("T"))));
    auto parts = f.finished();
    // The layout relationship points at a part that is not in the deck. The load must still
    // succeed, with the layout treated as absent: frame and size stay unset, while alignment and
    // anchor take their defaults of left and top.
    parts["ppt/slides/_rels/slide1.xml.rels"] = ovisto::test::rels_xml({{"slideLayout", "../slideLayouts/nothere.xml"}});
    f.parts = parts;
    auto deck = f.load();
    ASSERT_TRUE(deck) << deck.error().display();
    const Slide& s = deck->views[0];
    EXPECT_EQ(s.layout, "");
    ASSERT_EQ(s.shapes.size(), 1u);
    EXPECT_FALSE(s.shapes[0].frame);
    EXPECT_FALSE(s.shapes[0].size);
    EXPECT_EQ(s.shapes[0].align, TextAlign::Left);
    EXPECT_EQ(s.shapes[0].anchor, TextAnchor::Top);
    // One master: its palette still applies.
    EXPECT_EQ(deck->palette(0).get("accent2"), (Rgb{0xC0, 0x50, 0x4D}));
}

TEST(SlideView, UnmatchedSlidesTakeTheFirstListedMastersPalette) {
    DeckFixture f;
    f.add_slide(sp(2, "", "", para(run("x"))));
    f.add_slide(sp(2, "", "", para(run("y"))));
    auto parts = f.finished();
    // A second master, listed first, whose theme differs; its part name sorts after the other's.
    std::string theme2 = ovisto::test::theme_xml();
    // The replacement has the same length as the colour it overwrites, which is the first accent.
    // That accent then reads as (1, 2, 3) and tells the two themes apart.
    theme2.replace(theme2.find("4F81BD"), 6, "010203");
    parts["ppt/theme/theme2.xml"] = theme2;
    parts["ppt/slideMasters/slideMaster2.xml"] = parts["ppt/slideMasters/slideMaster1.xml"];
    parts["ppt/slideMasters/_rels/slideMaster2.xml.rels"] =
        ovisto::test::rels_xml({{"slideLayout", "../slideLayouts/slideLayout1.xml"}, {"theme", "../theme/theme2.xml"}});
    // Relationship ids follow the order of this list, starting at rId1. The second master is
    // therefore rId4, and the presentation below names rId4 before rId1 to list it first.
    // Reordering these entries would change what the ids below refer to.
    parts["ppt/_rels/presentation.xml.rels"] =
        ovisto::test::rels_xml({{"slideMaster", "slideMasters/slideMaster1.xml"}, {"slide", "slides/slide1.xml"},
                                {"slide", "slides/slide2.xml"}, {"slideMaster", "slideMasters/slideMaster2.xml"}});
    parts["ppt/presentation.xml"] = fmt::format(
        R"(<p:presentation {}><p:sldMasterIdLst><p:sldMasterId r:id="rId4"/><p:sldMasterId r:id="rId1"/></p:sldMasterIdLst>)"
        R"(<p:sldIdLst><p:sldId id="256" r:id="rId2"/><p:sldId id="257" r:id="rId3"/></p:sldIdLst></p:presentation>)",
        ovisto::test::kPresNs);
    // No relationships at all, so the second slide has no layout through which a master could be
    // found.
    parts["ppt/slides/_rels/slide2.xml.rels"] = ovisto::test::rels_xml({});
    f.parts = parts;
    auto deck = f.load();
    ASSERT_TRUE(deck) << deck.error().display();
    ASSERT_EQ(deck->palettes.size(), 2u);
    // The layout is listed by both masters; its first entry, under the master listed first, decides.
    ASSERT_EQ(deck->layout_entries.size(), 2u);
    EXPECT_EQ(deck->layout_entries[0].master, "ppt/slideMasters/slideMaster2.xml");
    EXPECT_EQ(deck->palette(0).get("accent1"), (Rgb{1, 2, 3}));
    // Without a layout: the master listed first, not the one whose name sorts first.
    EXPECT_EQ(deck->palette(1).get("accent1"), (Rgb{1, 2, 3}));
    EXPECT_EQ(deck->views[1].layout, "");
}

TEST(SlideView, ObjectsTablesAndItems) {
    // The leading shape has neither a transform nor text, and it must leave no trace in the view.
    // It still occupies child index 2, so the first picture is node 3 and the table is at path 5.
    std::string tree =
        R"(<p:sp><p:nvSpPr><p:cNvPr id="2" name="Nothing"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr></p:sp>)"
        R"(<p:pic><p:nvPicPr><p:cNvPr id="3" name="P"/><p:cNvPicPr/><p:nvPr/></p:nvPicPr><p:blipFill><a:blip r:embed="rId2"/></p:blipFill><p:spPr>)" +
        xfrm(1, 2, 3, 4) +
        R"(</p:spPr></p:pic>)"
        R"(<p:pic><p:nvPicPr><p:cNvPr id="4" name="Q"/><p:cNvPicPr/><p:nvPr/></p:nvPicPr><p:blipFill><a:blip r:embed="rId9"/></p:blipFill><p:spPr/></p:pic>)"
        R"(<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id="5" name="T"/><p:cNvGraphicFramePr/><p:nvPr/></p:nvGraphicFramePr>)"
        R"(<p:xfrm><a:off x="10" y="20"/><a:ext cx="30" cy="40"/></p:xfrm><a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/table">)"
        R"(<a:tbl><a:tblGrid><a:gridCol w="30"/></a:tblGrid><a:tr h="40"><a:tc><a:txBody><a:bodyPr/><a:p><a:r><a:t>cell</a:t></a:r></a:p></a:txBody></a:tc></a:tr></a:tbl></a:graphicData></a:graphic></p:graphicFrame>)"
        R"(<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id="6" name="C"/><p:cNvGraphicFramePr/><p:nvPr/></p:nvGraphicFramePr><p:xfrm/><a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/chart"/></a:graphic></p:graphicFrame>)"
        R"(<p:graphicFrame><a:graphic><a:graphicData uri="http://schemas.microsoft.com/office/drawing/2014/chartex"/></a:graphic></p:graphicFrame>)"
        R"(<p:graphicFrame><a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/diagram"/></a:graphic></p:graphicFrame>)"
        R"(<p:graphicFrame><a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/presentationml/2006/ole"/></a:graphic></p:graphicFrame>)"
        R"(<p:graphicFrame/><p:cxnSp><p:spPr>)" +
        xfrm(7, 7, 7, 7) + R"(</p:spPr></p:cxnSp><p:extLst/>)";
    // The slide's relationships are replaced so that rId2 is an image. The second picture refers
    // to rId9, which does not exist, and has empty shape properties, so it ends with neither image
    // nor frame.
    DeckFixture f;
    f.add_slide(tree);
    auto parts = f.finished();
    parts["ppt/slides/_rels/slide1.xml.rels"] =
        ovisto::test::rels_xml({{"slideLayout", "../slideLayouts/slideLayout1.xml"}, {"image", "../media/image1.png"}});
    f.parts = parts;
    auto deck = f.load();
    ASSERT_TRUE(deck) << deck.error().display();
    const Slide& s = deck->views[0];
    // The connector is drawn as its line, among the shapes; an item to select all the same.
    ASSERT_EQ(s.shapes.size(), 1u);
    EXPECT_EQ(s.shapes[0].frame, (Frame{7, 7, 7, 7}));
    EXPECT_TRUE(s.shapes[0].paragraphs.empty());
    // Two pictures and five graphic frames make seven objects. The table frame is not among them,
    // as it goes to the tables list.
    ASSERT_EQ(s.objects.size(), 7u);
    EXPECT_EQ(s.objects[0].kind, ObjectKind::Picture);
    // The relationship target is relative to the slide's folder and is resolved to a full part
    // name.
    EXPECT_EQ(s.objects[0].image, "ppt/media/image1.png");
    EXPECT_EQ(s.objects[0].frame, (Frame{1, 2, 3, 4}));
    EXPECT_FALSE(s.objects[1].image);
    EXPECT_FALSE(s.objects[1].frame);
    std::vector<ObjectKind> kinds;
    for (const auto& o : s.objects) kinds.push_back(o.kind);
    // The kind follows from the graphic data's uri, and both chart uris count as charts. A frame
    // without any graphic data is still kept, as Other.
    EXPECT_EQ(kinds, (std::vector<ObjectKind>{ObjectKind::Picture, ObjectKind::Picture, ObjectKind::Chart, ObjectKind::Chart,
                                              ObjectKind::Diagram, ObjectKind::Embedded, ObjectKind::Other}));
    ASSERT_EQ(s.tables.size(), 1u);
    EXPECT_EQ(s.tables[0].frame, (Frame{10, 20, 30, 40}));
    EXPECT_EQ(s.tables[0].rows[0].cells[0].text(), "cell");
    EXPECT_EQ(s.tables[0].path, (std::vector<std::size_t>{5}));
    // Two pictures, the table, the five other graphic frames and the connector give nine items.
    // The trailing extension list adds none.
    ASSERT_EQ(s.items.size(), 9u);  // the empty "sp" gives none
    EXPECT_EQ(s.items[0].node, 3u);
    EXPECT_EQ(s.items[2].kind, edit::ItemKind::Table);
    EXPECT_EQ(s.items[2].frame, (Frame{10, 20, 30, 40}));
    EXPECT_EQ(s.items[3].object, ObjectKind::Chart);
    EXPECT_EQ(s.items[8].kind, edit::ItemKind::Object);
    EXPECT_EQ(s.items[8].frame, (Frame{7, 7, 7, 7}));
}

// An embedded object is shown by its preview picture: the one it holds, else the one its
// slide's legacy drawing gives the object's shape (matched by the shape's id); an object whose
// shape the drawing lacks has none. The kept fault deck's objects show theirs too.
TEST(SlideView, EmbeddedObjectsShowTheirPreviewPictures) {
    // The three frames share the same shape id 4, so spid alone tells their entries in the legacy
    // drawing apart.
    auto ole = [](const std::string& inside, const std::string& spid) {
        return R"(<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id="4" name="O"/><p:cNvGraphicFramePr/><p:nvPr/></p:nvGraphicFramePr>)"
               R"(<p:xfrm><a:off x="0" y="0"/><a:ext cx="10" cy="10"/></p:xfrm><a:graphic>)"
               R"(<a:graphicData uri="http://schemas.openxmlformats.org/presentationml/2006/ole">)"
               R"(<p:oleObj spid=")" + spid + R"(" name="Object" r:id="rId9"><p:embed/>)" + inside +
               "</p:oleObj></a:graphicData></a:graphic></p:graphicFrame>";
    };
    const std::string own = R"(<p:pic><p:nvPicPr><p:cNvPr id="0" name=""/><p:cNvPicPr/><p:nvPr/></p:nvPicPr>)"
                            R"(<p:blipFill><a:blip r:embed="rId2"/></p:blipFill><p:spPr/></p:pic>)";
    DeckFixture f;
    // The first object has its own picture as well as a matching shape in the drawing, to show
    // that its own picture wins. The other two depend on the drawing alone.
    f.add_slide(ole(own, "_x0000_s1025") + ole("", "_x0000_s1026") + ole("", "_x0000_s1099"));
    auto parts = f.finished();
    parts["ppt/slides/_rels/slide1.xml.rels"] = ovisto::test::rels_xml({{"slideLayout", "../slideLayouts/slideLayout1.xml"},
                                                                         {"image", "../media/image1.emf"},
                                                                         {"vmlDrawing", "../drawings/vmlDrawing1.vml"}});
    // Not well-formed, as such drawings often are: an unclosed "br" and single quotes.
    parts["ppt/drawings/vmlDrawing1.vml"] =
        R"(<xml xmlns:v="urn:schemas-microsoft-com:vml" xmlns:o="urn:schemas-microsoft-com:office:office"><br>)"
        R"(<v:shape id="_x0000_s1025" type="#_x0000_t75"><v:imagedata o:relid="rId1"/></v:shape>)"
        R"(<v:shape id='_x0000_s1026' type='#_x0000_t75' style='position:absolute'><v:imagedata o:relid='rId2' o:title=''/></v:shape>)"
        R"(<v:rect id="_x0000_s1099"><v:imagedata o:relid="rId1"/></v:rect></xml>)";
    // Ids inside the drawing are resolved through the drawing's own relationships. There rId2 is
    // image3.wmf, whereas the slide's rId2 is image1.emf, so looking in the wrong list would give
    // the wrong picture.
    parts["ppt/drawings/_rels/vmlDrawing1.vml.rels"] =
        ovisto::test::rels_xml({{"image", "../media/image2.wmf"}, {"image", "../media/image3.wmf"}});
    f.parts = parts;
    auto deck = f.load();
    ASSERT_TRUE(deck) << deck.error().display();
    const Slide& s = deck->views[0];
    ASSERT_EQ(s.objects.size(), 3u);
    EXPECT_EQ(s.objects[0].image, "ppt/media/image1.emf");
    EXPECT_EQ(s.objects[1].image, "ppt/media/image3.wmf");
    EXPECT_FALSE(s.objects[2].image);
    // A view made again (after an edit, or of a slide not held) finds them as the load did.
    EXPECT_EQ(deck->view(0).objects, s.objects);

    auto footer = Presentation::open(ovisto::test::shared_corpus("faults/pptx") / "poi-45541_Footer.pptx");
    ASSERT_TRUE(footer) << footer.error().display();
    struct Case {
        std::size_t slide;
        const char* picture;
    } cases[] = {{0, "ppt/media/image1.png"}, {7, "ppt/media/image2.wmf"}, {10, "ppt/media/image1.png"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slide + 1);
        const auto& objects = footer->views.at(c.slide).objects;
        const auto found = std::find_if(objects.begin(), objects.end(), [](const SlideObject& o) { return o.kind == ObjectKind::Embedded; });
        // Stops the test here if the slide has no embedded object, because the lines below
        // dereference the iterator.
        ASSERT_NE(found, objects.end());
        EXPECT_EQ(found->image, c.picture);
        // The name alone is not enough: the deck must also be able to deliver the picture's bytes.
        EXPECT_TRUE(footer->part_bytes(*found->image));
    }
}

TEST(SlideView, PicturePlaceholderTakesItsPlaceholdersFrame) {
    // Without this the picture would have no frame and could not be drawn or selected.
    Slide s = view_of(
        R"(<p:pic><p:nvPicPr><p:cNvPr id="3" name="P"/><p:cNvPicPr/><p:nvPr><p:ph type="pic" idx="1"/></p:nvPr></p:nvPicPr>)"
        R"(<p:blipFill><a:blip r:embed="rId1"/></p:blipFill><p:spPr/></p:pic>)"
        R"(<p:pic><p:nvPicPr><p:cNvPr id="4" name="Q"/><p:cNvPicPr/><p:nvPr/></p:nvPicPr><p:spPr/></p:pic>)");
    ASSERT_EQ(s.objects.size(), 2u);
    EXPECT_EQ(s.objects[0].frame, (Frame{100, 700, 3000, 2000}));  // the master's body, through the layout's idx 1
    EXPECT_FALSE(s.objects[1].frame);
}

TEST(SlideView, ShapeColoursFromPropertiesAndStyle) {
    // The style offers a line in accent1, a fill in accent2 and text in lt1. The four shapes below
    // differ in how far their own properties override it.
    std::string style = R"(<p:style><a:lnRef idx="2"><a:schemeClr val="accent1"/></a:lnRef><a:fillRef idx="1"><a:schemeClr val="accent2"/></a:fillRef>)"
                        R"(<a:effectRef idx="0"/><a:fontRef idx="minor"><a:schemeClr val="lt1"/></a:fontRef></p:style>)";
    auto shape = [&](const std::string& sppr_extra, const std::string& st) {
        return fmt::format(R"(<p:sp><p:nvSpPr><p:cNvPr id="7" name="S"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr>{}</p:spPr>{}</p:sp>)",
                           sppr_extra, st);
    };
    // The first shape has nothing but the style and takes its three colours. The second states
    // noFill, which must suppress the style's fill and not count as a missing one, and its own
    // line colour beats the style's.
    Slide s = view_of(shape("", style) + shape(R"(<a:noFill/><a:ln><a:solidFill><a:srgbClr val="010203"/></a:solidFill></a:ln>)", style) +
                      shape(R"(<a:solidFill><a:srgbClr val="FF0000"/></a:solidFill><a:ln><a:noFill/></a:ln>)", "") +
                      shape("", R"(<p:style><a:fillRef idx="0"><a:srgbClr val="FFFFFF"/></a:fillRef></p:style>)"));
    ASSERT_EQ(s.shapes.size(), 4u);
    EXPECT_EQ(s.shapes[0].fill, (Rgb{0xC0, 0x50, 0x4D}));
    EXPECT_EQ(s.shapes[0].line, (Rgb{0x4F, 0x81, 0xBD}));
    EXPECT_EQ(s.shapes[0].color, (Rgb{255, 255, 255}));
    EXPECT_FALSE(s.shapes[1].fill);
    EXPECT_EQ(s.shapes[1].line, (Rgb{1, 2, 3}));
    EXPECT_EQ(s.shapes[2].fill, (Rgb{255, 0, 0}));
    EXPECT_FALSE(s.shapes[2].line);
    EXPECT_FALSE(s.shapes[3].fill);  // idx 0 is no reference
}

TEST(SlideView, TextAndNotes) {
    TextShape t;
    // The braces fill TextParagraph by position, so a member added or moved in the middle of that
    // type would shift the values given here.
    t.paragraphs = {TextParagraph{{TextRun{"a", {}}}, {}, 0, {}, {}, false, {}, {}, 0, {}, {}, {}, {}, {}, {}, {}, {}}, TextParagraph{}};
    // Paragraphs are joined with a newline, so the empty second paragraph still shows as a
    // trailing one.
    EXPECT_EQ(t.text(), "a\n");
    EXPECT_FALSE(t.is_empty());
    TextShape e;
    e.paragraphs = {TextParagraph{}, TextParagraph{{TextRun{"", {}}}, {}, 0, {}, {}, false, {}, {}, 0, {}, {}, {}, {}, {}, {}, {}, {}}};
    // Emptiness depends on the text and not on the number of paragraphs or runs: a run that holds
    // an empty string still counts as empty.
    EXPECT_TRUE(e.is_empty());

    DeckFixture f;
    f.add_slide(sp(2, "", "", para(run("x"))));
    auto parts = f.finished();
    parts["ppt/slides/_rels/slide1.xml.rels"] =
        ovisto::test::rels_xml({{"slideLayout", "../slideLayouts/slideLayout1.xml"}, {"notesSlide", "../notesSlides/notesSlide1.xml"}});
    // The notes page has a slide image placeholder as well as the body. The body's text becomes
    // the notes, and its empty middle paragraph is kept as a blank line between "first" and
    // "third".
    parts["ppt/notesSlides/notesSlide1.xml"] = fmt::format(
        R"(<p:notes {}><p:cSld><p:spTree>{}{}</p:spTree></p:cSld></p:notes>)", ovisto::test::kPresNs,
        sp(2, R"(type="sldImg")", "", ""), sp(3, R"(type="body" idx="1")", "", para(run("first")) + para("") + para(run("third"))));
    f.parts = parts;
    auto deck = f.load();
    ASSERT_TRUE(deck) << deck.error().display();
    ASSERT_TRUE(deck->slides[0].notes);
    EXPECT_EQ(deck->slides[0].notes->part, "ppt/notesSlides/notesSlide1.xml");
    EXPECT_EQ(deck->views[0].notes, "first\n\nthird");
}

TEST(SlideView, PrefixesDeclareWhatIsMissing) {
    DeckFixture f;
    f.add_slide(sp(2, "", "", para(run("x"))));
    auto parts = f.finished();
    // This slide uses the default namespace for presentation elements and "d" for drawing ones,
    // and declares no relationships prefix.
    parts["ppt/slides/slide1.xml"] =
        R"(<sld xmlns="http://schemas.openxmlformats.org/presentationml/2006/main" xmlns:d="http://schemas.openxmlformats.org/drawingml/2006/main"><cSld><spTree/></cSld></sld>)";
    // The second slide binds "rel" to the other relationships namespace in use, which must be
    // recognised as well, and lacks a drawing prefix.
    parts["ppt/slides/slide2.xml"] =
        R"(<p:sld xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main" xmlns:rel="http://purl.oclc.org/ooxml/officeDocument/relationships"><p:cSld><p:spTree/></p:cSld></p:sld>)";
    parts["ppt/slides/_rels/slide2.xml.rels"] = parts["ppt/slides/_rels/slide1.xml.rels"];
    parts["ppt/_rels/presentation.xml.rels"] = ovisto::test::rels_xml(
        {{"slideMaster", "slideMasters/slideMaster1.xml"}, {"slide", "slides/slide1.xml"}, {"slide", "slides/slide2.xml"}});
    // The presentation part binds its relationships prefix to "x", so its ids are written x:id.
    // Loading has to go by the namespace and not by the usual "r".
    parts["ppt/presentation.xml"] = fmt::format(
        R"(<p:presentation xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main" xmlns:x="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
        R"(<p:sldMasterIdLst><p:sldMasterId x:id="rId1"/></p:sldMasterIdLst><p:sldIdLst><p:sldId id="256" x:id="rId2"/><p:sldId id="257" x:id="rId3"/></p:sldIdLst></p:presentation>)");
    f.parts = parts;
    auto deck = f.load();
    ASSERT_TRUE(deck) << deck.error().display();
    // Prefixes come in the order presentation, drawing, relationships. Existing ones are reported
    // as they are, with the empty string for the default namespace, and a missing one gets its
    // usual letter.
    EXPECT_EQ(deck->prefixes(0), std::make_tuple(std::string(), std::string("d"), std::string("r")));
    // The missing prefix is now declared in the slide's tree, since markup written with an
    // undeclared prefix would be invalid. The slide must not count as changed for it.
    EXPECT_EQ(slide_tree(*deck, 0).qattr("xmlns:r"), kRelationshipsNs);
    EXPECT_FALSE(deck->slides[0].changed);
    EXPECT_EQ(deck->prefixes(1), std::make_tuple(std::string("p"), std::string("a"), std::string("rel")));
    EXPECT_EQ(slide_tree(*deck, 1).qattr("xmlns:a"), kDrawingNs);
    // The prefix already exists here, so it is returned as found and the presentation part stays
    // unmarked.
    EXPECT_EQ(deck->ensure_r_prefix(), "x");
    EXPECT_FALSE(deck->main_changed);
}

TEST(SlideView, TouchRebuildsOneView) {
    DeckFixture f;
    f.add_slide(sp(2, "", "", para(run("one"))));
    f.add_slide(sp(2, "", "", para(run("two"))));
    auto deck = f.load();
    ASSERT_TRUE(deck);
    // The edit goes straight to the slide's tree, behind the back of the view built at load.
    xml::Element* tree = shape_tree_mut(slide_tree(*deck, 1));
    ASSERT_NE(tree, nullptr);
    xml::Element* p = tree->find_mut("p");
    runs::write_paragraph(*p, "deux");
    // The stored view is a snapshot and still holds the old text. Whoever edits a tree has to call
    // touch for that slide before reading its view again.
    EXPECT_EQ(deck->views[1].shapes[0].text(), "two");
    deck->touch(1);
    EXPECT_EQ(deck->views[1].shapes[0].text(), "deux");
    // touch also marks the slide as changed, and marks that slide alone.
    EXPECT_TRUE(deck->slides[1].changed);
    EXPECT_FALSE(deck->slides[0].changed);
    // The stored view must equal one built afresh from the tree, or the two ways of getting a view
    // would drift apart.
    EXPECT_EQ(deck->views[1], deck->view(1));
}

TEST(SlideView, HostileSlides) {
    // Nesting beyond the parser's depth cap is a clean error, not a stack overflow.
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<p:grpSp>";
    for (int i = 0; i < 100000; ++i) deep += "</p:grpSp>";
    DeckFixture nested;
    nested.add_slide(deep);
    // The slide is shown empty and named, the deck only viewed.
    auto failed = nested.load();
    ASSERT_TRUE(failed) << failed.error().display();
    EXPECT_TRUE(failed->view_only());
    ASSERT_EQ(failed->unreadable.size(), 1u);
    EXPECT_TRUE(failed->unreadable[0].starts_with("ppt/slides/slide1.xml: malformed xml: ")) << failed->unreadable[0];
    // The unreadable slide keeps its place in the list of views, as an empty one.
    ASSERT_EQ(failed->views.size(), 1u);
    EXPECT_TRUE(failed->views[0].items.empty());

    // Groups within the cap are walked.
    std::string ok;
    for (int i = 0; i < 900; ++i) ok += "<p:grpSp>";
    ok += sp(2, "", xfrm(1, 1, 1, 1), para(run("deep")));
    for (int i = 0; i < 900; ++i) ok += "</p:grpSp>";
    Slide s = view_of(ok);
    ASSERT_EQ(s.shapes.size(), 1u);
    // One index for each of the 900 groups and one for the shape itself.
    EXPECT_EQ(s.shapes[0].path.size(), 901u);
    // However deep the nesting, the outermost group is the single item.
    EXPECT_EQ(s.items.size(), 1u);

    // Many shapes: one view each, linear.
    std::string many;
    const std::string one = sp(2, "", xfrm(1, 2, 3, 4), "");
    // Reserving the full length first avoids repeated copying while the string grows.
    many.reserve(one.size() * 200000);
    for (int i = 0; i < 200000; ++i) many += one;
    Slide big = view_of(many);
    EXPECT_EQ(big.shapes.size(), 200000u);
    EXPECT_EQ(big.items.size(), 200000u);
    // The tree's two leading property elements shift the child index by two: the last shape has
    // index 199999 among the shapes and is node 200001.
    EXPECT_EQ(big.items.back().node, 200001u);
}

TEST(SlideView, HiddenShapesAreKeptButMarked) {
    // The attribute is put in front of the first name attribute, which in these shapes is the one
    // on the non-visual properties. The shape is taken by value, so the caller's string is not
    // altered.
    auto hide = [](std::string shape, const char* value) {
        const auto at = shape.find("name=\"");
        return shape.insert(at, fmt::format("hidden=\"{}\" ", value));
    };
    const std::string pic =
        R"(<p:pic><p:nvPicPr><p:cNvPr id="9" name="P"/><p:cNvPicPr/><p:nvPr/></p:nvPicPr><p:blipFill/><p:spPr>)" +
        xfrm(5, 5, 5, 5) + "</p:spPr></p:pic>";
    // Here the group carries the hidden flag, and neither the shape nor the picture in it does.
    // Both must come out hidden, so the flag has to be passed down while the group is walked.
    const std::string group = R"(<p:grpSp><p:nvGrpSpPr><p:cNvPr id="7" hidden="1" name="G"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>)" +
                              sp(8, "", xfrm(1, 1, 1, 1), para(run("in hidden group"))) + pic + "</p:grpSp>";
    Slide s = view_of(sp(2, "", xfrm(1, 1, 1, 1), para(run("shown"))) + hide(sp(3, "", xfrm(1, 1, 1, 1), para(run("hidden"))), "1") +
                      hide(sp(4, "", xfrm(1, 1, 1, 1), para(run("also hidden"))), "true") +
                      hide(sp(5, "", xfrm(1, 1, 1, 1), para(run("not hidden"))), "0") + group);
    // The loop below indexes the five expected entries by shape position, so the count must match
    // before it runs.
    ASSERT_EQ(s.shapes.size(), 5u);
    const std::pair<const char*, bool> want[] = {
        {"shown", false}, {"hidden", true}, {"also hidden", true}, {"not hidden", false}, {"in hidden group", true}};
    for (std::size_t i = 0; i < s.shapes.size(); ++i) {
        EXPECT_EQ(s.shapes[i].text(), want[i].first);
        EXPECT_EQ(s.shapes[i].hidden, want[i].second) << want[i].first;
    }
    ASSERT_EQ(s.objects.size(), 1u);
    EXPECT_TRUE(s.objects[0].hidden);
    // Four single shapes and the group. Hidden ones keep their items, and the picture inside the
    // group has none of its own.
    EXPECT_EQ(s.items.size(), 5u);
}

TEST(SlideView, ShrinkOnOverflowIsReadFromTheShapesBody) {
    const struct {
        std::string body_pr;
        float scale, reduction;
    } cases[] = {
        {R"(<a:bodyPr><a:normAutofit fontScale="62500" lnSpcReduction="20000"/></a:bodyPr>)", 0.625f, 0.2f},
        {R"(<a:bodyPr><a:normAutofit fontScale="90%"/></a:bodyPr>)", 0.9f, 0.0f},
        {R"(<a:bodyPr><a:normAutofit/></a:bodyPr>)", 1.0f, 0.0f},
        {R"(<a:bodyPr><a:normAutofit fontScale="0" lnSpcReduction="100000"/></a:bodyPr>)", 1.0f, 0.0f},
        {R"(<a:bodyPr><a:normAutofit fontScale="x" lnSpcReduction="-5"/></a:bodyPr>)", 1.0f, 0.0f},
        {R"(<a:bodyPr><a:spAutoFit/></a:bodyPr>)", 1.0f, 0.0f},
    };
    for (const auto& c : cases) {
        std::string shape = sp(2, "", xfrm(1, 1, 1, 1), para(run("fit")));
        // The 11 is the length of the empty body properties element that sp writes. The two have
        // to be changed together.
        shape.replace(shape.find("<a:bodyPr/>"), 11, c.body_pr);
        Slide s = view_of(shape);
        ASSERT_EQ(s.shapes.size(), 1u) << c.body_pr;
        EXPECT_FLOAT_EQ(s.shapes[0].font_scale, c.scale) << c.body_pr;
        EXPECT_FLOAT_EQ(s.shapes[0].spacing_reduction, c.reduction) << c.body_pr;
    }
}

TEST(SlideView, BackgroundAndTheShapesUnderTheSlide) {
    const std::string master_path = "ppt/slideMasters/slideMaster1.xml";
    const std::string layout_path = "ppt/slideLayouts/slideLayout1.xml";
    // The background has to stand before the shape tree, so it is inserted right in front of its
    // opening tag.
    auto with_bg = [](std::string root, const std::string& bg) {
        root.insert(root.find("<p:spTree>"), bg);
        return root;
    };
    // The new shape is inserted before the closing tag and so becomes the last child, drawn on top
    // of what the tree already holds.
    auto with_shape = [](std::string root, const std::string& shape) {
        root.insert(root.find("</p:spTree>"), shape);
        return root;
    };
    const std::string logo = sp(40, "", xfrm(10, 10, 100, 100), para(run("master logo")), "<a:solidFill><a:srgbClr val=\"112233\"/></a:solidFill>");
    const std::string band = sp(41, "", xfrm(20, 20, 100, 100), para(run("layout band")));
    const std::string solid = R"(<p:bg><p:bgPr><a:solidFill><a:srgbClr val="102030"/></a:solidFill><a:effectLst/></p:bgPr></p:bg>)";
    const std::string gradient =
        R"(<p:bg><p:bgPr><a:gradFill><a:gsLst><a:gs pos="0"><a:schemeClr val="accent1"/></a:gs><a:gs pos="100000"><a:srgbClr val="FFFFFF"/></a:gs></a:gsLst></a:gradFill></p:bgPr></p:bg>)";
    const std::string theme_ref = R"(<p:bg><p:bgRef idx="1001"><a:schemeClr val="tx2"/></p:bgRef></p:bg>)";
    const std::string picture =
        R"(<p:bg><p:bgPr><a:blipFill><a:blip r:embed="rIdPic"/><a:stretch><a:fillRect/></a:stretch></a:blipFill></p:bgPr></p:bg>)";
    const std::string hide_master = R"(showMasterSp="0")";

    struct Case {
        const char* name;
        std::string slide_bg, layout_bg, master_bg;
        bool slide_hides = false, layout_hides = false;
        std::optional<Rgb> background;
        std::optional<std::string> image;
        std::vector<std::string> under;  // the texts drawn under the slide's shapes
    };
    // The nearest background wins, in the order slide, layout, master. The shapes underneath are
    // decided separately: a layout that hides master shapes removes the logo alone, while a slide
    // that does so removes the layout's band too. In the last case the master's background still
    // applies although its shapes are hidden.
    const Case cases[] = {
        {"none", "", "", "", false, false, std::nullopt, std::nullopt, {"master logo", "layout band"}},
        {"the slide's own", solid, gradient, theme_ref, false, false, Rgb{0x10, 0x20, 0x30}, std::nullopt, {"master logo", "layout band"}},
        {"the layout's gradient by its first stop", "", gradient, theme_ref, false, false, Rgb{0x4F, 0x81, 0xBD}, std::nullopt,
         {"master logo", "layout band"}},
        {"the master's theme reference by its colour", "", "", theme_ref, false, false, Rgb{0x1F, 0x49, 0x7D}, std::nullopt,
         {"master logo", "layout band"}},
        {"a picture", picture, "", "", false, false, std::nullopt, std::string("ppt/media/image1.png"), {"master logo", "layout band"}},
        {"the layout hides the master's shapes", "", "", "", false, true, std::nullopt, std::nullopt, {"layout band"}},
        {"the slide hides both", "", "", solid, true, false, Rgb{0x10, 0x20, 0x30}, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeckFixture f;
        std::string master = with_shape(f.parts[master_path], logo);
        if (!c.master_bg.empty()) master = with_bg(master, c.master_bg);
        f.parts[master_path] = master;
        std::string layout = with_shape(f.parts[layout_path], band);
        if (!c.layout_bg.empty()) layout = with_bg(layout, c.layout_bg);
        // The attribute is placed in front of the layout's type attribute, so this depends on the
        // fixture's layout carrying exactly that text.
        if (c.layout_hides) layout.insert(layout.find(" type=\"obj\""), " " + hide_master);
        f.parts[layout_path] = layout;
        f.parts["ppt/media/image1.png"] = "png";
        f.add_slide(sp(2, "", xfrm(1, 1, 1, 1), para(run("own"))), c.slide_hides ? hide_master : "");
        auto parts = f.finished();
        // A reference into the map, so the assignment below changes the part itself.
        std::string& slide = parts["ppt/slides/slide1.xml"];
        if (!c.slide_bg.empty()) slide = with_bg(slide, c.slide_bg);
        // Written out in full because the picture background refers to the id rIdPic, which the
        // numbered ids of rels_xml would not provide.
        parts["ppt/slides/_rels/slide1.xml.rels"] =
            R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
            R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/slideLayout" Target="../slideLayouts/slideLayout1.xml"/>)"
            R"(<Relationship Id="rIdPic" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target="../media/image1.png"/></Relationships>)";
        f.parts = parts;
        auto deck = f.load();
        ASSERT_TRUE(deck) << deck.error().display();
        const Slide& v = deck->views[0];
        EXPECT_EQ(v.background, c.background);
        EXPECT_EQ(v.background_image, c.image);
        // The master's and layout's shapes must not be mixed into the slide's own list. They are
        // reached through backdrop instead.
        ASSERT_EQ(v.shapes.size(), 1u);
        std::vector<std::string> under;
        // backdrop may return null, and the list then stays empty, which is what the case that
        // hides both expects. Otherwise the master's shapes come before the layout's, in drawing
        // order.
        if (const ViewLists* b = deck->backdrop(v)) {
            for (const TextShape& s : b->shapes) under.push_back(s.text());
        }
        EXPECT_EQ(under, c.under);
    }
}

TEST(SlideView, FaultDecksGetTheirLayoutsBackgrounds) {
    std::filesystem::path dir;
    // Two places are tried, relative to the source directory. If both exist, the later one is
    // used.
    for (const auto& p : {std::filesystem::path(OVISTO_SOURCE_DIR) / "../../shared/corpora/faults/pptx",
                          std::filesystem::path(OVISTO_SOURCE_DIR) / "../shared/corpora/faults/pptx"}) {
        if (std::filesystem::is_directory(p)) dir = p;
    }
    ASSERT_FALSE(dir.empty()) << "the shared fault decks are missing";
    // A white title on the layout's picture; yellow text on the layout's dark gradient.
    auto aptia = Presentation::open(dir / "poi-aptia.pptx");
    ASSERT_TRUE(aptia) << aptia.error().display();
    ASSERT_TRUE(aptia->views[0].background_image);
    EXPECT_TRUE(aptia->part_bytes(*aptia->views[0].background_image));
    auto footer = Presentation::open(dir / "poi-45541_Footer.pptx");
    ASSERT_TRUE(footer) << footer.error().display();
    ASSERT_TRUE(footer->views[0].background);
    const Rgb bg = *footer->views[0].background;
    // The three channels must average below 200, which rules out a white or very light background
    // without fixing an exact colour. The casts to int make the message print numbers, as
    // byte-sized channels could print as characters.
    EXPECT_LT(int(bg.r) + bg.g + bg.b, 3 * 200) << int(bg.r) << "," << int(bg.g) << "," << int(bg.b);
    // Text takes its colour from the master's text styles: the yellow titles and body text, the
    // light title on a black master.
    auto colour_of = [](const Slide& v, PlaceholderRole role) -> std::optional<Rgb> {
        // The first shape with the role decides. The result is empty both when no shape has that
        // role and when the shape found has no colour.
        for (const TextShape& s : v.shapes)
            if (s.role == role) return s.color;
        return std::nullopt;
    };
    for (const auto& [slide, role] : {std::pair{0, PlaceholderRole::Title}, std::pair{5, PlaceholderRole::Body}}) {
        const std::optional<Rgb> c = colour_of(footer->views[std::size_t(slide)], role);
        ASSERT_TRUE(c) << slide;
        // Yellow here means strong red and green with little blue. The bounds leave room for
        // different shades.
        EXPECT_TRUE(c->r > 200 && c->g > 200 && c->b < 60) << slide << ": " << int(c->r) << "," << int(c->g) << "," << int(c->b);
    }
    auto refactor = Presentation::open(dir / "poi-HowWeRefactor.pptx");
    ASSERT_TRUE(refactor) << refactor.error().display();
    const std::optional<Rgb> title = colour_of(refactor->views[8], PlaceholderRole::Title);
    ASSERT_TRUE(title);
    // The reverse of the background check: an average above 200 means a light colour.
    EXPECT_GT(int(title->r) + title->g + title->b, 3 * 200) << int(title->r) << "," << int(title->g) << "," << int(title->b);
    // The quotes' boxes over the text are 29 % opaque; shapes without an alpha stay opaque.
    std::vector<float> opacities;
    // Shapes without a fill are skipped, so the list also proves that exactly two shapes on this
    // slide are filled.
    for (const TextShape& s : refactor->views[8].shapes)
        if (s.fill) opacities.push_back(s.fill_opacity);
    EXPECT_EQ(opacities, (std::vector<float>{0.29f, 0.29f}));
    for (const TextShape& s : footer->views[0].shapes) EXPECT_EQ(s.fill_opacity, 1.0f) << s.name;
}

}  // namespace
