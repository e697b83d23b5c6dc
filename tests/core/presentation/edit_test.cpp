// Slide operations, slide items and text bodies on decks written by the test and on corpus decks.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/presentation/presentation.hpp"
#include "tests/core/presentation/deck_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ovisto;
using namespace ovisto::presentation;
using namespace ovisto::test;
using edit::TextTarget;

// Tries two places relative to the source root and takes the first folder that exists. The file
// itself is not checked, and with neither folder present the result is an empty path, which shows
// up when the test opens it.
fs::path corpus(const std::string& name) {
    for (const fs::path& p : {fs::path(OVISTO_SOURCE_DIR) / "../../shared/corpora/pptx", fs::path(OVISTO_SOURCE_DIR) / "../shared/corpora/pptx"}) {
        if (fs::is_directory(p)) return fs::canonical(p) / name;
    }
    return {};
}

// Has shape id 2 and no xfrm, so its frame comes from the layout's title. The text goes into the
// markup unescaped, so it must not hold "&" or "<".
std::string title(const std::string& text) {
    return sp(2, R"(type="title")", "", fmt::format("<a:p><a:r><a:rPr lang=\"en-US\"/><a:t>{}</a:t></a:r></a:p>", text));
}

// A deck that does not load is recorded as a failure and replaced by an empty one, so the test
// should check counts with ASSERT before indexing.
Presentation deck_of(const DeckFixture& f) {
    auto d = f.load();
    EXPECT_TRUE(d) << d.error().display();
    return d ? std::move(*d) : Presentation();
}

// Passes the deck through saving and loading, so assertions on the result cover what was really
// written. The source deck is const here, which lets a test compare it with its saved form
// afterwards.
Presentation reloaded(const Presentation& d) {
    auto bytes = d.to_bytes();
    EXPECT_TRUE(bytes) << bytes.error().display();
    auto pkg = document::package::Package::open(bytes ? *bytes : std::string());
    EXPECT_TRUE(pkg);
    auto back = Presentation::load(std::move(*pkg));
    EXPECT_TRUE(back) << back.error().display();
    return std::move(*back);
}

// Reads the views, not the slide entries, so a test also learns whether the views followed a move
// or delete. Slides without shapes count as an empty title, and the order is the deck's: "C A B".
std::string titles(const Presentation& d) {
    std::vector<std::string> out;
    for (const Slide& s : d.views) out.push_back(s.shapes.empty() ? "" : s.shapes[0].text());
    return fmt::format("{}", fmt::join(out, " "));
}

// --- slide operations

TEST(SlideOperations, AddFromALayoutSkipsDateFooterAndNumber) {
    DeckFixture f;
    std::string layout = f.parts["ppt/slideLayouts/slideLayout1.xml"];
    const std::string extra =
        R"(<p:sp><p:nvSpPr><p:cNvPr id="4" name="Date 3"/><p:cNvSpPr/><p:nvPr><p:ph type="dt" sz="half" idx="10"/></p:nvPr></p:nvSpPr><p:spPr/></p:sp>)"
        R"(<p:sp><p:nvSpPr><p:cNvPr id="5" name="Footer 4"/><p:cNvSpPr/><p:nvPr><p:ph type="ftr" idx="11"/></p:nvPr></p:nvSpPr><p:spPr/></p:sp>)"
        R"(<p:sp><p:nvSpPr><p:cNvPr id="6" name="Number 5"/><p:cNvSpPr/><p:nvPr><p:ph type="sldNum" idx="12"/></p:nvPr></p:nvSpPr><p:spPr/></p:sp>)";
    // Puts the three placeholders at the end of the layout's shape tree, giving it five in all, of
    // which two should reach a new slide.
    layout.insert(layout.find("</p:spTree>"), extra);
    f.parts["ppt/slideLayouts/slideLayout1.xml"] = layout;
    Presentation d = deck_of(f);
    // Without a position the slide is appended, and in this empty deck that is index 0. It takes
    // the first id, 256, and the first part name.
    auto at = d.add_slide(std::nullopt, 0);
    ASSERT_TRUE(at) << at.error().display();
    EXPECT_EQ(*at, 0u);
    EXPECT_EQ(d.slides[0].id, 256u);
    EXPECT_EQ(d.slides[0].part, "ppt/slides/slide1.xml");
    const xml::Element* tree = shape_tree(slide_tree(d, 0));
    std::vector<std::string> shapes;
    for (const xml::Element& e : tree->elements()) {
        // Skips the group's own property elements, which come before the shapes in the tree.
        if (!e.is("sp")) continue;
        const xml::Element* c = e.find("cNvPr");
        const xml::Element* ph = placeholder_of(e);
        std::vector<std::string> attrs;
        if (ph) {
            for (const auto& [k, v] : ph->attrs) attrs.push_back(k + "=" + v);
        }
        shapes.push_back(fmt::format("{} {} [{}]", c->attr("id").value_or(""), c->attr("name").value_or(""), fmt::join(attrs, " ")));
    }
    // Names and placeholder attributes match the layout's exactly; the ids continue after the root
    // group's 1.
    EXPECT_EQ(shapes, (std::vector<std::string>{"2 Title 1 [type=title]", "3 Content 2 [idx=1]"}));
    // A fresh slide is tied to its layout and to nothing else.
    auto kinds = d.relationships(0).value()->internal_targets();
    ASSERT_EQ(kinds.size(), 1u);
    EXPECT_TRUE(kinds[0].type.ends_with("/slideLayout"));
    EXPECT_EQ(kinds[0].part, "ppt/slideLayouts/slideLayout1.xml");
    // Layouts count from 0 and the fixture has one, so 1 is already out of range.
    EXPECT_EQ(d.add_slide(std::nullopt, 1).error().display(), "conversion error: presentation: no layout 1");
    // Appending past the end, then the reload holds both slides in order.
    ASSERT_EQ(*d.add_slide(99, 0), 1u);
    // One above the highest id in use, 256.
    EXPECT_EQ(d.slides[1].id, 257u);
    Presentation back = reloaded(d);
    ASSERT_EQ(back.slides.size(), 2u);
    EXPECT_EQ(back.slides[1].id, 257u);
}

TEST(SlideOperations, NamesAndIdsFillGaps) {
    DeckFixture f;
    // These two slides exist just so that finished() writes their markup and the presentation
    // part, which are then stored under other names below.
    f.add_slide(title("A"));
    f.add_slide(title("B"));
    auto parts = f.finished();
    // slide1 and slide3 on disk, ids 256 and 300.
    f.parts["ppt/slides/slide3.xml"] = parts["ppt/slides/slide2.xml"];
    f.parts["ppt/slides/_rels/slide3.xml.rels"] = parts["ppt/slides/_rels/slide2.xml.rels"];
    f.parts["ppt/slides/slide1.xml"] = parts["ppt/slides/slide1.xml"];
    f.parts["ppt/slides/_rels/slide1.xml.rels"] = parts["ppt/slides/_rels/slide1.xml.rels"];
    // Keeps slide3.xml at rId3, the id the generated sldIdLst uses for the second slide.
    f.parts["ppt/_rels/presentation.xml.rels"] =
        rels_xml({{"slideMaster", "slideMasters/slideMaster1.xml"}, {"slide", "slides/slide1.xml"}, {"slide", "slides/slide3.xml"}});
    std::string main = parts["ppt/presentation.xml"];
    // The 8 is the length of id="257", quotes included; the replacement has the same length.
    main.replace(main.find(R"(id="257")"), 8, R"(id="300")");
    f.parts["ppt/presentation.xml"] = main;
    // Without this, finished() would add slide2.xml again from the list and there would be no gap
    // to fill.
    f.slide_trees.clear();
    Presentation d = deck_of(f);
    ASSERT_EQ(d.slides.size(), 2u);
    ASSERT_TRUE(d.add_slide(1, 0));
    ASSERT_TRUE(d.add_slide(2, 0));
    // Part names take the lowest free number: 2 fills the gap, then 3 is taken, so the next is 4.
    // Ids behave differently and go on from the highest, 300, to 301 and 302, leaving the numbers
    // between unused.
    EXPECT_EQ(d.slides[2].part, "ppt/slides/slide2.xml");
    EXPECT_EQ(d.slides[3].part, "ppt/slides/slide4.xml");
    EXPECT_EQ(d.slides[2].id, 301u);
    EXPECT_EQ(d.slides[3].id, 302u);
    // The new relationship id stays out of the rId1, rId2, rId3 series that the file already uses.
    EXPECT_EQ(d.slides[2].rel_id, "rIdZq1");
}

TEST(SlideOperations, IdAtTheLimitTakesTheLowestFree) {
    DeckFixture f;
    f.add_slide(title("A"));
    f.add_slide(title("B"));
    Presentation d = deck_of(f);
    d.slides[0].id = 256;
    d.slides[1].id = 2147483647;
    // Empties the list in the presentation markup, so the ids set on the slide entries are the
    // ones that count.
    d.main.child_mut("sldIdLst")->children.clear();
    // 2147483647 is the largest slide id allowed, so highest plus one is impossible and the search
    // starts from the bottom: 256 is taken, 257 is free.
    EXPECT_EQ(*d.next_slide_id(), 257u);
    d.slides[1].id = 257;
    // With 256 and 257 in use the usual rule applies again, one above the highest.
    EXPECT_EQ(*d.next_slide_id(), 258u);
}

TEST(SlideOperations, MoveAndDelete) {
    struct Case {
        std::size_t from, to;
        const char* expect;
    };
    // The target is the position in the finished order, not a gap before a slide: moving 0 to 2
    // puts A last. The last case moves a slide onto itself.
    for (const Case& c : {Case{2, 0, "C A B"}, Case{0, 2, "B C A"}, Case{1, 1, "A B C"}}) {
        DeckFixture f;
        for (const char* t : {"A", "B", "C"}) f.add_slide(title(t));
        Presentation d = deck_of(f);
        ASSERT_TRUE(d.move_slide(c.from, c.to));
        EXPECT_EQ(titles(d), c.expect);
        // A move to the same place must not mark the presentation part as changed.
        EXPECT_EQ(d.main_changed, c.from != c.to);
        EXPECT_EQ(titles(reloaded(d)), c.expect);
    }
    DeckFixture f;
    for (const char* t : {"A", "B", "C"}) f.add_slide(title(t));
    // Slide 1 links to slide 3; a custom show lists slide 3.
    f.slide_trees[0] = slide_xml(
        sp(2, R"(type="title")", "", R"(<a:p><a:r><a:rPr lang="en-US"><a:hlinkClick r:id="rId2" action="ppaction://hlinksldjump"/></a:rPr><a:t>A</a:t></a:r></a:p>)"));
    // Taken for its presentation part, in which the master is rId1 and slides 1 to 3 are rId2 to
    // rId4.
    auto parts = f.finished();
    // Puts slide 3 at rId2 of slide 1, the id that its hyperlink names.
    f.parts["ppt/slides/_rels/slide1.xml.rels"] = rels_xml({{"slideLayout", "../slideLayouts/slideLayout1.xml"}, {"slide", "slide3.xml"}});
    // Slide 3 alone shows a picture; saving after the delete drops it.
    f.parts["ppt/slides/_rels/slide3.xml.rels"] = rels_xml({{"slideLayout", "../slideLayouts/slideLayout1.xml"}, {"image", "../media/image1.png"}});
    f.parts["ppt/media/image1.png"] = "png bytes";
    std::string main = parts["ppt/presentation.xml"];
    main.insert(main.find("<p:sldSz"), "");
    // The show lists rId4, slide 3, and rId2, slide 1, so one entry should go and one should stay.
    main.insert(main.find("</p:presentation>"),
                R"(<p:custShowLst><p:custShow name="S" id="0"><p:sldLst><p:sld r:id="rId4"/><p:sld r:id="rId2"/></p:sldLst></p:custShow></p:custShowLst>)");
    f.parts["ppt/presentation.xml"] = main;
    Presentation d = deck_of(f);
    // Positions run from 0 to 2 here, and a move past the end is refused instead of being cut down
    // to the last place.
    EXPECT_EQ(d.move_slide(0, 3).error().display(), "conversion error: presentation: no slide 3");
    ASSERT_TRUE(d.delete_slide(2));
    EXPECT_EQ(titles(d), "A B");
    // Deleting also cleans up the slides that pointed at the deleted one: the hyperlink goes from
    // the text and its relationship goes too, leaving the layout's. The slide has to be marked as
    // changed, or saving would not write that edit.
    EXPECT_FALSE(slide_tree(d, 0).find("hlinkClick"));
    EXPECT_TRUE(d.slides[0].changed);
    EXPECT_EQ(d.relationships(0).value()->internal_targets().size(), 1u);
    std::vector<const xml::Element*> sld;
    d.main.collect("sld", sld);
    ASSERT_EQ(sld.size(), 1u);
    // The entry for slide 1 remains in the custom show, with its id untouched.
    EXPECT_EQ(r_id(*sld[0]), "rId2");
    EXPECT_FALSE(d.package.contains("ppt/slides/slide3.xml"));
    Presentation back = reloaded(d);
    EXPECT_EQ(titles(back), "A B");
    // The slide part goes at once, but the picture that slide 3 alone used stays in the open deck.
    // Saving is what drops parts no longer reached, as the reloaded package shows.
    EXPECT_TRUE(d.package.contains("ppt/media/image1.png")) << "deleting leaves media to saving";
    EXPECT_FALSE(back.package.contains("ppt/media/image1.png"));
    EXPECT_TRUE(back.baseline_issues.empty()) << fmt::format("{}", fmt::join(back.baseline_issues, "; "));
    // Index 0 twice, because the second slide moves down once the first is gone.
    ASSERT_TRUE(back.delete_slide(0));
    ASSERT_TRUE(back.delete_slide(0));
    Presentation none = reloaded(back);
    EXPECT_TRUE(none.slides.empty());
    // A deck with no slides is saved without the list element, not with an empty one.
    EXPECT_FALSE(none.main.child("sldIdLst"));
}

TEST(SlideOperations, DuplicateCopiesChartsSharesImagesDropsComments) {
    auto opened = Presentation::open(corpus("feat-shp-access-chart.pptx"));
    ASSERT_TRUE(opened) << opened.error().display();
    Presentation d = std::move(*opened);
    // The slide count doubles as "not found". It also ends the loop: once a real index is stored,
    // the condition fails. If the slide has several charts, the last one is kept.
    std::size_t with_chart = d.slides.size();
    std::string chart;
    for (std::size_t i = 0; i < d.slides.size() && with_chart == d.slides.size(); ++i) {
        for (const auto& t : d.relationships(i).value()->internal_targets()) {
            if (t.type.ends_with("/chart")) {
                with_chart = i;
                chart = t.part;
            }
        }
    }
    ASSERT_LT(with_chart, d.slides.size());
    // A picture and a comment on the same slide.
    d.relationships(with_chart).value()->add_part(std::string(kRelationshipsNs) + "/image", d.package.names()[0]);
    // The first part of the package serves as the image target. The test asks whether the copy
    // points at the same part, so its content does not matter.
    const std::string image_target = d.package.names()[0];
    d.package.put("ppt/comments/comment1.xml", "<?xml version=\"1.0\"?><p:cmLst xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"/>");
    d.relationships(with_chart).value()->add_part(std::string(kRelationshipsNs) + "/comments", "ppt/comments/comment1.xml");
    // Gives the slide notes of its own before copying, so that the copy's notes can be compared
    // with them.
    ASSERT_TRUE(d.set_notes(with_chart, "note"));
    auto copy = d.duplicate_slide(with_chart);
    ASSERT_TRUE(copy) << copy.error().display();
    // Taken after the copy is made, since adding a slide may move the entries in memory.
    const SlideEntry& c = d.slides[*copy];
    std::string new_chart;
    bool shares_image = false, has_comments = false;
    for (const auto& t : c.rels->internal_targets()) {
        if (t.type.ends_with("/chart")) new_chart = t.part;
        if (t.type.ends_with("/image")) shares_image = t.part == image_target;
        if (t.type.ends_with("/comments")) has_comments = true;
    }
    // A chart can be edited through its slide, so the copy needs its own part, while the image is
    // shared and the comments are left behind.
    EXPECT_NE(new_chart, chart);
    EXPECT_TRUE(d.package.contains(new_chart));
    EXPECT_TRUE(shares_image);
    EXPECT_FALSE(has_comments);
    // The chart's embedded workbook was copied too.
    auto chart_rels = opc::Relationships::load(d.package, new_chart);
    ASSERT_TRUE(chart_rels);
    auto old_chart_rels = opc::Relationships::load(d.package, chart);
    // Both lists are compared position by position, so the copied chart must keep its
    // relationships in the same order, each leading to a new part.
    ASSERT_EQ(chart_rels->internal_targets().size(), old_chart_rels->internal_targets().size());
    for (std::size_t i = 0; i < chart_rels->internal_targets().size(); ++i) {
        EXPECT_NE(chart_rels->internal_targets()[i].part, old_chart_rels->internal_targets()[i].part);
    }
    ASSERT_TRUE(c.notes);
    // Notes and slide refer to each other, so copying has to redirect both ways: the new slide to
    // the new notes, and the new notes back to the new slide instead of the original.
    EXPECT_NE(c.notes->part, d.slides[with_chart].notes->part);
    ASSERT_TRUE(c.rels && c.notes->rels);
    EXPECT_EQ(c.rels->by_kind("notesSlide"), c.notes->part);
    EXPECT_EQ(c.notes->rels->by_kind("slide"), c.part);
    // The view built for the copy carries the notes text without a reload.
    EXPECT_EQ(d.views[*copy].notes, "note");
    Presentation back = reloaded(d);
    EXPECT_EQ(back.slides.size(), d.slides.size());
}

// --- slide items

TEST(SlideItems, InsertedFramesAndIds) {
    DeckFixture f;
    f.add_slide(title("A"));
    Presentation d = deck_of(f);
    // Changes the slide size after loading to 12192000 by 6858000, a 16:9 slide; the expected
    // frames below are worked out from it.
    d.size = {12192000, 6858000};
    struct Case {
        const char* what;
        Frame frame;
    };
    // An insert returns the item's index in the view. An item without a frame becomes an all-zero
    // one, which then fails the comparison.
    auto frame_of = [&](Result<std::size_t> at) {
        EXPECT_TRUE(at) << at.error().display();
        return at ? d.views[0].items[*at].frame.value_or(Frame{}) : Frame{};
    };
    // Half the slide's width and 12% of its height, centred: x is (12192000 - 6096000) / 2 =
    // 3048000 and y is (6858000 - 822960) / 2 = 3017520.
    EXPECT_EQ(frame_of(d.insert_text_box(0)), (Frame{3048000, 3017520, 6096000, 822960}));
    // The height is 35% of the slide's, 2400300, and the width is 1.6 times that, 3840480. The
    // ellipse is as wide as the rectangle is high.
    EXPECT_EQ(frame_of(d.insert_shape(0, edit::Geometry::Rect)), (Frame{4175760, 2228850, 3840480, 2400300}));
    EXPECT_EQ(frame_of(d.insert_shape(0, edit::Geometry::Ellipse)).cx, 2400300);
    EXPECT_EQ(d.insert_shape(0, edit::Geometry::Other).error().display(), "conversion error: presentation: unsupported geometry");
    // A 100 x 50 PNG at its natural size.
    std::string png = std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR\0\0\0\x64\0\0\0\x32\x08\x02\0\0\0", 29) + std::string(4, '\0');
    // At 9525 EMU to the pixel, 100 by 50 pixels is 952500 by 476250, small enough to keep its
    // natural size, centred.
    EXPECT_EQ(frame_of(d.insert_image(0, png)), (Frame{(12192000 - 952500) / 2, (6858000 - 476250) / 2, 952500, 476250}));
    // The kind of image is told from its first bytes, as no file name is passed.
    EXPECT_EQ(d.insert_image(0, "GIF89a....").error().display(), "conversion error: presentation: only PNG and JPEG images can be inserted");
    {  // a 4000 x 3000 JPEG fits 80% of the slide's height, its aspect kept
        // Works on a copy of the deck, so the large picture does not turn up in the names and
        // media checked afterwards.
        Presentation j(d);
        // The length is given explicitly because the bytes include zeros, at which a plain string
        // literal would end.
        const std::string jpeg = std::string("\xFF\xD8\xFF\xC0\x00\x11\x08\x0B\xB8\x0F\xA0\x03", 12) + std::string(9, '\x01');
        auto at = j.insert_image(0, jpeg);
        ASSERT_TRUE(at) << at.error().display();
        const Frame fr = *j.views[0].items[*at].frame;
        // At natural size it would be 38100000 by 28575000. 80% of the slide is 9753600 by
        // 5486400, giving factors 0.256 and 0.192; the smaller one wins, so the width is 38100000
        // * 0.192 = 7315200.
        EXPECT_EQ(fr.cy, 5486400);
        EXPECT_EQ(fr.cx, 7315200);
        EXPECT_TRUE(j.package.contains("ppt/media/image1.jpeg"));
    }
    std::vector<std::string> names;
    for (const xml::Element& e : shape_tree(slide_tree(d, 0))->elements()) {
        if (const xml::Element* c = e.find("cNvPr")) names.emplace_back(c->attr("name").value_or(""));
    }
    // The first name is the root group's empty one. The numbers run on across the kinds of item,
    // and the refused geometry and the GIF used none up.
    EXPECT_EQ(names, (std::vector<std::string>{"", "Shape 2", "TextBox 2", "Rectangle 3", "Oval 4", "Picture 5"}));
    EXPECT_TRUE(d.package.contains("ppt/media/image1.png"));
    EXPECT_EQ(d.content_types.default_type("png"), "image/png");
    // Deleting the picture drops its relationship; saving drops the media.
    const std::size_t pic = d.views[0].items.size() - 1;
    // The picture was inserted last, so it is the last item. Its relationship goes with it at
    // once, while the media part stays until saving.
    ASSERT_TRUE(d.delete_item(0, pic));
    EXPECT_FALSE(d.relationships(0).value()->by_kind("image"));
    Presentation back = reloaded(d);
    EXPECT_FALSE(back.package.contains("ppt/media/image1.png"));
    // Left are the title, the text box, the rectangle and the oval.
    EXPECT_EQ(back.views[0].items.size(), 4u);
    EXPECT_EQ(d.delete_item(0, 9).error().display(), "conversion error: presentation: no item 9 on slide 0");
}

TEST(SlideItems, InsertedBeforeTheExtensionList) {
    DeckFixture f;
    f.add_slide(title("A") + R"(<p:extLst><p:ext uri="x"/></p:extLst>)");
    Presentation d = deck_of(f);
    auto at = d.insert_text_box(0);
    ASSERT_TRUE(at) << at.error().display();
    const xml::Element* tree = shape_tree(slide_tree(d, 0));
    std::vector<std::string> names;
    for (const xml::Element& e : tree->elements()) names.push_back(e.name);
    // The format requires extLst to be the last child of the tree, so a new shape goes just before
    // it instead of at the end.
    EXPECT_EQ(names.back(), "p:extLst");
    EXPECT_EQ(names[names.size() - 2], "p:sp");
    // An item's node is its index among the tree's children; it has to account for the extension
    // list that follows.
    EXPECT_EQ(d.views[0].items[*at].node, tree->children.size() - 2);
    EXPECT_EQ(d.insert_text_box(3).error().display(), "conversion error: presentation: no slide 3");
}

TEST(SlideItems, NextShapeId) {
    struct Case {
        const char* ids;
        std::uint32_t expect;
    };
    // The usual answer is one above the highest: 7 gives 8. An id that is not a number is ignored,
    // which leaves none and gives 1. 4294967295 is the largest 32-bit value, where adding one
    // would wrap, so the lowest free id is taken: 3.
    for (const Case& c : {Case{"1 2 7", 8}, Case{"x", 1}, Case{"1 2 4294967295", 3}}) {
        xml::Element tree("p:spTree");
        std::string ids = c.ids;
        // Splits the ids at blanks and builds one shape for each.
        for (std::size_t at = 0; at < ids.size();) {
            auto sp = ids.find(' ', at);
            if (sp == std::string::npos) sp = ids.size();
            tree.push(xml::Element("p:sp").with_child(xml::Element("p:nvSpPr").with_child(xml::Element("p:cNvPr").with_attr("id", ids.substr(at, sp - at)))));
            at = sp + 1;
        }
        EXPECT_EQ(next_shape_id(tree), c.expect) << c.ids;
    }
}

TEST(SlideItems, FramesOfShapesGroupsAndTables) {
    DeckFixture f;
    f.add_slide(title("A") +
                R"(<p:grpSp><p:nvGrpSpPr><p:cNvPr id="3" name="G"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr><a:xfrm><a:off x="10" y="20"/><a:ext cx="100" cy="200"/></a:xfrm></p:grpSpPr>)" +
                sp(4, "", xfrm(10, 20, 100, 200), "<a:p/>") + "</p:grpSp>" +
                R"(<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id="5" name="T"/><p:cNvGraphicFramePr/><p:nvPr/></p:nvGraphicFramePr><p:xfrm><a:off x="0" y="0"/><a:ext cx="4000000" cy="1000"/></p:xfrm>)"
                R"(<a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/table"><a:tbl><a:tblGrid><a:gridCol w="2000000"/><a:gridCol w="2000000"/></a:tblGrid>)"
                R"(<a:tr h="1000"><a:tc><a:txBody><a:bodyPr/><a:p/></a:txBody></a:tc><a:tc/></a:tr></a:tbl></a:graphicData></a:graphic></p:graphicFrame>)");
    Presentation d = deck_of(f);
    // The items are the title, the group and the table. The shape inside the group is no item,
    // though it does appear in the view's shapes.
    ASSERT_EQ(d.views[0].items.size(), 3u);
    // Moving to the same frame changes nothing.
    const Frame same = *d.views[0].items[0].frame;
    // The title's frame is inherited from the layout. Setting the same values must not write a
    // frame of its own into the slide.
    ASSERT_TRUE(d.set_frame(0, 0, same));
    EXPECT_FALSE(d.slides[0].changed);
    ASSERT_TRUE(d.set_frame(0, 0, Frame{1, 2, -5, 4}));
    // A negative width is raised to 0.
    EXPECT_EQ(d.views[0].items[0].frame, (Frame{1, 2, 0, 4}));
    // A group keeps its child space from the first move.
    ASSERT_TRUE(d.set_frame(0, 1, Frame{50, 60, 200, 400}));
    // The first move records the group's old frame, 10,20 and 100 by 200, as the child space; the
    // second must leave that alone. The child fills this space, so it is scaled by 300 / 100 = 3
    // in both directions and its shown frame equals the group's. Taking the child space anew on
    // each move would lose that scale.
    ASSERT_TRUE(d.set_frame(0, 1, Frame{0, 0, 300, 600}));
    const xml::Element* gx = slide_tree(d, 0).find("grpSp")->child("grpSpPr")->child("xfrm");
    EXPECT_EQ(gx->child("chOff")->attr("x"), "10");
    EXPECT_EQ(gx->child("chExt")->attr("cy"), "200");
    EXPECT_EQ(d.views[0].shapes[1].frame, (Frame{0, 0, 300, 600}));
    // A table widened 1.5 times.
    ASSERT_TRUE(d.set_frame(0, 2, Frame{0, 0, 6000000, 1000}));
    std::vector<const xml::Element*> cols;
    slide_tree(d, 0).collect("gridCol", cols);
    // Columns grow with the frame: 6000000 / 4000000 = 1.5, so 2000000 becomes 3000000. The height
    // did not change, so the row keeps 1000.
    EXPECT_EQ(cols[0]->attr("w"), "3000000");
    EXPECT_EQ(slide_tree(d, 0).find("tr")->attr("h"), "1000");
}

// --- text bodies

TEST(TextBodies, SetTextKeepsMatchedParagraphs) {
    const std::string body =
        R"(<a:p><a:pPr algn="ctr"/><a:r><a:rPr lang="en-US" b="1"/><a:t>a</a:t></a:r></a:p><a:p><a:r><a:rPr lang="ru-RU"/><a:t>b</a:t></a:r></a:p>)";
    DeckFixture f;
    f.add_slide(sp(2, R"(type="body" idx="1")", "", body));
    Presentation d = deck_of(f);
    const TextTarget t = TextTarget::shape(0);
    ASSERT_TRUE(d.set_text(0, t, "a\nb"));
    EXPECT_FALSE(d.slides[0].changed) << "the same text changes nothing";
    // Adds a line between two existing ones. Paragraphs are matched by their text, so "a" and "b"
    // should keep their markup to the letter, even though "b" moves from second to third place.
    ASSERT_TRUE(d.set_text(0, t, "a\nc\nb"));
    const xml::Element* tx = slide_tree(d, 0).find("txBody");
    std::vector<std::string> ps;
    for (const xml::Element& p : tx->elements()) {
        if (p.is("p")) ps.push_back(p.to_xml());
    }
    ASSERT_EQ(ps.size(), 3u);
    EXPECT_EQ(ps[0], R"(<a:p><a:pPr algn="ctr"/><a:r><a:rPr lang="en-US" b="1"/><a:t>a</a:t></a:r></a:p>)");
    EXPECT_EQ(ps[2], R"(<a:p><a:r><a:rPr lang="ru-RU"/><a:t>b</a:t></a:r></a:p>)");
    // The new paragraph takes its alignment and run properties from "a"; "b" has no alignment and
    // another language.
    EXPECT_NE(ps[1].find(R"(<a:pPr algn="ctr"/>)"), std::string::npos) << ps[1];
    EXPECT_NE(ps[1].find(">c<"), std::string::npos) << ps[1];
    EXPECT_NE(ps[1].find(R"(<a:endParaRPr lang="en-US" b="1"/>)"), std::string::npos) << "the first run's properties end it: " << ps[1];
    EXPECT_EQ(*d.text_of(0, t), "a\nc\nb");
    ASSERT_TRUE(d.set_text(0, t, "Salom dunyo\nПривет мир\u2028x\n"));
    // U+2028 is a line break inside a paragraph, stored as a:br, whereas a newline starts a new
    // paragraph. The final newline therefore stands for an empty last paragraph, which must
    // survive.
    EXPECT_EQ(*d.text_of(0, t), "Salom dunyo\nПривет мир\u2028x\n");
    EXPECT_TRUE(slide_tree(d, 0).find("br"));
    ASSERT_TRUE(d.append_text(0, t, "more"));
    // Appending starts a new paragraph after the empty last one, hence two newlines before "more".
    EXPECT_EQ(*d.text_of(0, t), "Salom dunyo\nПривет мир\u2028x\n\nmore");
    EXPECT_EQ(d.set_text(0, TextTarget::shape(5), "x").error().display(),
              "conversion error: presentation: no text target Shape(5) on slide 0");
    // The text that error messages use to name a target.
    EXPECT_EQ(edit::debug_text(TextTarget::cell(0, 1, 2)), "Cell { table: 0, row: 1, column: 2 }");
    RunFormat bold;
    bold.bold = true;
    bold.size = 32;
    ASSERT_TRUE(d.format_text(0, t, runs::Range{2, 4}, bold));
    // Formatting characters 2 to 4 has to split the first run, since the characters around them
    // keep their old look.
    EXPECT_TRUE(d.views[0].shapes[0].paragraphs[0].runs.size() >= 2);
    EXPECT_EQ(reloaded(d).views[0].shapes[0].text(), d.views[0].shapes[0].text());
}

TEST(TextBodies, EmptyAndCreatedBodies) {
    DeckFixture f;
    f.add_slide(sp(2, R"(type="body" idx="1")", "", "<a:p><a:r><a:t>a</a:t></a:r></a:p><a:p><a:r><a:t>b</a:t></a:r></a:p>"));
    Presentation d = deck_of(f);
    ASSERT_TRUE(d.set_text(0, TextTarget::shape(0), ""));
    std::vector<const xml::Element*> ps;
    slide_tree(d, 0).collect("p", ps);
    // Clearing the text leaves one paragraph, as a text body must contain at least one.
    EXPECT_EQ(ps.size(), 1u);
    xml::Element shape = *xml::parse(R"(<p:sp xmlns:p="p" xmlns:a="a"><p:nvSpPr><p:cNvSpPr><a:spLocks noGrp="1"/></p:cNvSpPr></p:nvSpPr><p:spPr/><p:extLst/></p:sp>)");
    xml::Element& body = ensure_text_body(shape);
    EXPECT_EQ(body.name, "p:txBody");
    // The body goes after nvSpPr and spPr and before extLst, the order the format requires, so it
    // is child 2.
    EXPECT_TRUE(shape.children[2].as_element()->is("txBody"));
    EXPECT_TRUE(set_body_text(body, "x"));
    EXPECT_EQ(runs::paragraph_text(*body.child("p")), "x");
}

TEST(TextBodies, LongPastesStayLinear) {
    xml::Element body = empty_text_body("p", "a");
    std::string text;
    for (int i = 0; i < 50000; ++i) text += fmt::format("line {}\n", i);
    // The text ends with a newline, so 50000 lines give 50001 paragraphs, the last one empty.
    EXPECT_TRUE(set_body_text(body, text));
    // One line in front shifts the rest by one place. Comparing each old paragraph with each new
    // one would take about 2.5 billion steps; no time limit is checked, so a slow matcher shows up
    // as a very long run.
    std::string changed = "head\n" + text;
    EXPECT_TRUE(set_body_text(body, changed));
    std::vector<const xml::Element*> ps;
    body.collect("p", ps);
    // The 50001 paragraphs from before and the new first one.
    EXPECT_EQ(ps.size(), 50002u);
    EXPECT_EQ(runs::paragraph_text(*ps[0]), "head");
    EXPECT_EQ(runs::paragraph_text(*ps[1]), "line 0");
}

}  // namespace

namespace {

TEST(SlideOperations, FailedDuplicateLeavesThePackageAsItWas) {
    DeckFixture f;
    f.add_slide(title("A"));
    // The chart is present and has no relationships of its own at load time, so the deck opens
    // normally.
    f.parts["ppt/slides/_rels/slide1.xml.rels"] =
        rels_xml({{"slideLayout", "../slideLayouts/slideLayout1.xml"}, {"chart", "../charts/chart9.xml"}});
    f.parts["ppt/charts/chart9.xml"] = "<c:chartSpace xmlns:c=\"c\"/>";
    Presentation d = deck_of(f);
    // The chart's relationships break after loading, so copying them fails half-way.
    d.package.put("ppt/charts/_rels/chart9.xml.rels", "<Relationships><broken");
    // Taken after the damage is put in, so the comparison shows what the failed copy itself left
    // behind.
    const auto names = d.package.names();
    const auto types = d.content_types.root;
    auto copy = d.duplicate_slide(0);
    ASSERT_FALSE(copy);
    // Parts may already have been copied when the failure comes. The package, the content types,
    // the slides and the views must all be back as they were, or a later save would carry half a
    // slide.
    EXPECT_EQ(d.package.names(), names);
    EXPECT_EQ(d.content_types.root, types);
    EXPECT_EQ(d.slides.size(), 1u);
    EXPECT_EQ(d.views.size(), 1u);
    EXPECT_EQ(d.duplicate_slide(1).error().display(), "conversion error: presentation: no slide 1");
}

}  // namespace
