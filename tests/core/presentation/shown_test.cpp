// What the view of the kept fault decks tells the renderer: the order of the shape tree, a
// layout's colour map, each paragraph's alignment, numbering and capitals, and the outlines of
// freeforms and presets.
#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/presentation/presentation.hpp"
#include "tests/core/document/office_fixtures.hpp"
#include "tests/core/presentation/deck_fixture.hpp"
#include "tests/support/corpora.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ovisto;
using namespace ovisto::presentation;

// A deck that fails to open is recorded as a failure and an empty Presentation is returned, so the
// test goes on: callers must check that views is not empty before they index it. The check is an
// EXPECT because a fatal ASSERT returns without a value and cannot stand in a function that
// returns one.
Presentation fault_deck(const std::string& name) {
    auto deck = Presentation::open(test::shared_corpus("faults/pptx") / name);
    EXPECT_TRUE(deck) << name << ": " << deck.error().display();
    return deck ? std::move(*deck) : Presentation();
}

// Returns the first shape with this name, or null when none has it. The pointer goes into
// slide.shapes, so the slide must outlive it and its shapes must not be changed meanwhile.
const TextShape* named(const Slide& slide, std::string_view name) {
    for (const TextShape& s : slide.shapes)
        if (s.name == name) return &s;
    return nullptr;
}

TEST(ShownDecks, APictureOnAPanelLiesOverIt) {
    Presentation deck = fault_deck("made-zorder_picture_on_panel.pptx");
    ASSERT_FALSE(deck.views.empty());
    const Slide& slide = deck.views[0];
    const TextShape* panel = named(slide, "Panel 93");
    ASSERT_TRUE(panel);
    ASSERT_EQ(slide.objects.size(), 1u);
    // Shapes and pictures are kept in separate lists, so neither list tells which lies over the
    // other. Their order values share one sequence, and the greater value lies on top.
    EXPECT_LT(panel->order, slide.objects[0].order);
    // Every entry has its own place, in the order of the items.
    std::vector<std::uint32_t> places;
    for (const TextShape& s : slide.shapes) places.push_back(s.order);
    for (const SlideObject& o : slide.objects) places.push_back(o.order);
    // Sorting brings equal places side by side, which is what adjacent_find looks for. Reaching
    // the end means that no shape and object, and no two of a kind, share a place.
    std::sort(places.begin(), places.end());
    EXPECT_EQ(std::adjacent_find(places.begin(), places.end()), places.end());
}

TEST(ShownDecks, ADarkLayoutsColourMapIsTheSlidesAndASlideMapsOverIt) {
    Presentation deck = fault_deck("made-dark_layout_colour_map.pptx");
    ASSERT_EQ(deck.views.size(), 2u);
    const Palette master = deck.palettes.begin()->second;
    // Both colours must be present before they are compared: a missing colour on each side would
    // compare equal, and the background checks below would pass without testing anything.
    ASSERT_TRUE(master.get("dk1") && master.get("lt1"));
    // The first slide's layout maps bg1 to dk1 and tx1 to lt1; the second's keeps the master's.
    EXPECT_EQ(deck.views[0].background, master.get("dk1"));
    EXPECT_EQ(deck.views[1].background, master.get("lt1"));
    const TextShape* title = nullptr;
    for (const TextShape& s : deck.views[0].shapes)
        if (s.role == PlaceholderRole::Title) title = &s;
    ASSERT_TRUE(title);
    // The title names no side of the map here, yet it must come out light: with tx1 mapped to lt1,
    // text on the dark background takes the light colour.
    EXPECT_EQ(title->color, master.get("lt1"));

    // One mapping holds a good entry and a bad one. bg1 names a slot of the palette and must take
    // the colour of lt2, while tx1 names no slot and must not lose the colour it had. No assertion
    // reads the prefixed attribute a:x.
    auto mapping = xml::parse(R"(<p:sld xmlns:p="p" xmlns:a="a"><p:clrMapOvr><a:overrideClrMapping bg1="lt2" tx1="bogus" a:x="dk1"/></p:clrMapOvr></p:sld>)");
    ASSERT_TRUE(mapping);
    // The result is a palette of its own and master stays as it was, which is why the checks below
    // can still compare against it.
    const Palette over = master.overridden(*mapping);
    EXPECT_EQ(over.get("bg1"), master.get("lt2"));
    EXPECT_EQ(over.get("tx1"), master.get("tx1"));  // not a slot: left as it was
    auto plain = xml::parse(R"(<p:sld xmlns:p="p" xmlns:a="a"><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sld>)");
    ASSERT_TRUE(plain);
    // A slide that asks for the master's mapping gets an equal palette as a whole, not just equal
    // bg1 and tx1.
    EXPECT_EQ(master.overridden(*plain), master);
}

TEST(ShownDecks, EachParagraphKeepsItsAlignment) {
    Presentation deck = fault_deck("made-mixed_alignment.pptx");
    ASSERT_FALSE(deck.views.empty());
    const TextShape* box = named(deck.views[0], "TextBox 90");
    ASSERT_TRUE(box);
    ASSERT_EQ(box->paragraphs.size(), 3u);
    EXPECT_EQ(box->paragraphs[0].align, TextAlign::Center);
    // The two later paragraphs are held only to not being centred. What matters is that the first
    // paragraph's alignment does not spread over the box.
    EXPECT_NE(box->paragraphs[1].align, TextAlign::Center);
    EXPECT_NE(box->paragraphs[2].align, TextAlign::Center);
}

TEST(ShownDecks, AutomaticNumbersAreCounted) {
    Presentation deck = fault_deck("made-numbered_list.pptx");
    ASSERT_FALSE(deck.views.empty());
    const TextShape* box = named(deck.views[0], "TextBox 91");
    ASSERT_TRUE(box);
    ASSERT_EQ(box->paragraphs.size(), 3u);
    EXPECT_EQ(box->paragraphs[0].label, "1.");
    EXPECT_EQ(box->paragraphs[1].label, "2.");
    EXPECT_EQ(box->paragraphs[2].label, "3.");
    // The text is the deck's: the numbers are shown, never part of it.
    EXPECT_EQ(box->paragraphs[0].text(), "Step unpack");
    // Its hanging numbers: text half an inch in, the number at the edge.
    EXPECT_EQ(box->paragraphs[0].margin, 457200);
    // Measures are in EMU, 914400 to the inch. The first line starts at margin plus indent, 457200
    // - 457200 = 0, and so the number stands at the edge while the text keeps its half inch.
    EXPECT_EQ(box->paragraphs[0].indent, -457200);
    // The master's bullets where the paragraphs name none.
    ASSERT_GE(deck.views.size(), 2u);
    // Each comparison adds 0 or 1, so this counts the paragraphs labelled with a bullet across all
    // shapes of the second slide. The check is for at least three, which leaves room for further
    // bulleted paragraphs.
    std::size_t bulleted = 0;
    for (const TextShape& s : deck.views[1].shapes)
        for (const TextParagraph& para : s.paragraphs) bulleted += para.label == "•";
    EXPECT_GE(bulleted, 3u);
}

// Letters repeat once z is passed: 27 is one past 26 and gives "aa", 53 is one past 52 and gives
// "AAA". Roman 1994 is M + CM + XC + IV, but 4000 falls back to digits and keeps its period. The
// circled and East Asian schemes here also come out as plain digits, the latter with its period.
TEST(ShownDecks, NumberLabels) {
    struct Case {
        const char* scheme;
        std::uint32_t n;
        const char* want;
    } cases[] = {
        {"arabicPeriod", 3, "3."},    {"arabicParenR", 12, "12)"},   {"arabicParenBoth", 1, "(1)"},
        {"arabicPlain", 7, "7"},      {"romanLcPeriod", 4, "iv."},   {"romanUcPeriod", 1994, "MCMXCIV."},
        {"romanUcParenR", 9, "IX)"},  {"alphaLcPeriod", 1, "a."},    {"alphaUcParenBoth", 26, "(Z)"},
        {"alphaLcParenR", 27, "aa)"}, {"alphaUcPeriod", 53, "AAA."}, {"circleNumDbPlain", 5, "5"},
        {"ea1JpnChsDbPeriod", 2, "2."}, {"romanLcPeriod", 4000, "4000."},
    };
    for (const Case& c : cases) EXPECT_EQ(runs::number_label(c.scheme, c.n), c.want) << c.scheme << " " << c.n;
}

// Numbering and capitals by level and inheritance, in a deck the test writes.
TEST(ShownDecks, NumberingCountsByLevelAndCapitalsShow) {
    // The levels in lvl count from 0, so lvl="1" reads lvl2pPr of the list style, which brings
    // both lettered numbers and capitals. The level 0 paragraphs state their numbering themselves.
    // The fourth paragraph is numbered but has no run, to show what an empty paragraph does to the
    // count.
    const std::string body =
        R"(<p:sp><p:nvSpPr><p:cNvPr id="5" name="List"/><p:cNvSpPr txBox="1"/><p:nvPr/></p:nvSpPr>)"
        R"(<p:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="100" cy="100"/></a:xfrm></p:spPr><p:txBody><a:bodyPr/>)"
        R"(<a:lstStyle><a:lvl2pPr><a:buAutoNum type="alphaLcParenR"/><a:defRPr cap="all"/></a:lvl2pPr></a:lstStyle>)"
        R"(<a:p><a:pPr><a:buAutoNum type="arabicPeriod" startAt="4"/></a:pPr><a:r><a:t>four</a:t></a:r></a:p>)"
        R"(<a:p><a:pPr lvl="1"/><a:r><a:t>sub a</a:t></a:r></a:p>)"
        R"(<a:p><a:pPr lvl="1"/><a:r><a:rPr cap="none"/><a:t>sub b</a:t></a:r></a:p>)"
        R"(<a:p><a:pPr><a:buAutoNum type="arabicPeriod" startAt="4"/></a:pPr></a:p>)"
        R"(<a:p><a:pPr><a:buAutoNum type="arabicPeriod" startAt="4"/></a:pPr><a:r><a:t>five</a:t></a:r></a:p>)"
        R"(<a:p><a:pPr lvl="1"/><a:r><a:t>sub a again</a:t></a:r></a:p>)"
        R"(<a:p><a:pPr><a:buNone/></a:pPr><a:r><a:t>plain</a:t></a:r></a:p>)"
        R"(<a:p><a:pPr><a:buAutoNum type="arabicPeriod"/></a:pPr><a:r><a:rPr cap="all"/><a:t>one</a:t></a:r></a:p>)"
        R"(<a:p><a:pPr><a:buFont typeface="Wingdings"/><a:buChar char="§"/></a:pPr><a:r><a:t>square</a:t></a:r></a:p>)"
        R"(<a:p><a:pPr><a:buChar char="–"/></a:pPr><a:r><a:t>dash</a:t></a:r></a:p>)"
        R"(</p:txBody></p:sp>)";
    const std::string slide =
        R"(<?xml version="1.0" encoding="UTF-8"?><p:sld xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" )"
        R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" )"
        R"(xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"><p:cSld><p:spTree>)"
        R"(<p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>)" +
        body + R"(</p:spTree></p:cSld></p:sld>)";
    Presentation deck = fault_deck("made-numbered_list.pptx");
    ASSERT_FALSE(deck.views.empty());
    // The slide's part is replaced after the deck was opened, so the slide is read again through
    // view(0) instead of being taken from deck.views, which was filled before the change.
    deck.package.put(deck.slides[0].part, slide);
    const Slide view = deck.view(0);
    ASSERT_EQ(view.shapes.size(), 1u);
    // A reference into view, which must therefore stay alive to the end of the test.
    const auto& p = view.shapes[0].paragraphs;
    ASSERT_EQ(p.size(), 10u);
    // Bullet characters as they show: a symbol font's letter as the character it draws.
    const char* labels[] = {"4.", "a)", "b)", "", "5.", "a)", "", "1.", "\u25AA", "–"};
    // The count goes on at 5 although every level 0 paragraph says startAt="4": the sub-paragraphs
    // do not break the run, and the empty paragraph takes no number. The letters go a, b under 4
    // and start again at a under 5. After the plain paragraph, numbering without startAt begins at
    // 1.
    for (std::size_t i = 0; i < p.size(); ++i) EXPECT_EQ(p[i].label, labels[i]) << i;
    EXPECT_FALSE(p[0].caps);
    // The capitals come from the level in the list style, as this paragraph states none.
    EXPECT_TRUE(p[1].caps);
    // A run's own cap wins over its level: "none" switches off the capitals that the level asks
    // for, and "all" in the eighth paragraph sets them where the level has none.
    EXPECT_EQ(p[2].runs[0].style.caps, false);
    EXPECT_EQ(p[7].runs[0].style.caps, true);
    // Capitals must work beyond ASCII. The letter ё lies outside the run of а to я in Unicode, so
    // one fixed offset for Cyrillic would turn ж into Ж but miss Ё.
    EXPECT_EQ(runs::upper_case("sub a, ёж"), "SUB A, ЁЖ");
}

// A serif deck's text is in its theme's face: titles in the heading face, the rest in the body
// face, a run's own face over both.
TEST(ShownDecks, TextIsInTheDecksFaces) {
    Presentation deck = fault_deck("poi-45541_Footer.pptx");
    ASSERT_GE(deck.views.size(), 4u);
    const Palette palette = deck.palette(3);
    EXPECT_EQ(palette.major_font, "Times New Roman");
    // Counts the paragraphs that were looked at. Without it the test would pass on a slide with no
    // paragraphs, because the loops would check nothing.
    std::size_t checked = 0;
    for (const TextShape& s : deck.views[3].shapes) {
        for (const TextParagraph& p : s.paragraphs) {
            ASSERT_TRUE(p.font);
            EXPECT_EQ(p.font->name(), s.role == PlaceholderRole::Title ? palette.major_font : palette.minor_font);
            ++checked;
        }
    }
    EXPECT_GT(checked, 0u);
    // A palette with two made-up face names, so that a face in the result shows which of the two
    // fields it came from.
    Palette theme;
    theme.major_font = "Heading Face";
    theme.minor_font = "Body Face";
    auto rpr = [](const char* face) {
        return xml::parse(fmt::format(R"(<a:rPr xmlns:a="a"><a:latin typeface="{}"/></a:rPr>)", face));
    };
    // "+mj-lt" and "+mn-lt" are references to the theme's heading and body Latin faces and must be
    // resolved to names. Any other name, such as Georgia, is taken as it stands. The pairs must
    // all have the same type, or the braced list could not be looped over.
    for (const auto& [face, want] : {std::pair{"+mj-lt", "Heading Face"}, std::pair{"+mn-lt", "Body Face"},
                                     std::pair{"Georgia", "Georgia"}}) {
        auto e = rpr(face);
        ASSERT_TRUE(e);
        ASSERT_TRUE(runs::latin_font(&*e, theme)) << face;
        EXPECT_EQ(runs::latin_font(&*e, theme)->name(), want);
    }
    // "+mj-ea" refers to the theme's East Asian heading face. It must give no Latin face at all,
    // rather than a face that is literally called "+mj-ea".
    for (const char* none : {"+mj-ea", ""}) {
        auto e = rpr(none);
        ASSERT_TRUE(e);
        EXPECT_FALSE(runs::latin_font(&*e, theme)) << none;
    }
}

TEST(ShownDecks, FreeformsAndPresetsHaveTheirOutlines) {
    Presentation deck = fault_deck("made-master_freeform_wedge.pptx");
    ASSERT_FALSE(deck.views.empty());
    // The wedge belongs to the master, so it is looked for in what lies under the slide and not
    // among the slide's own shapes. A null here means the slide has no backdrop.
    const ViewLists* under = deck.backdrop(deck.views[0]);
    ASSERT_TRUE(under);
    const TextShape* wedge = nullptr;
    for (const TextShape& s : under->shapes)
        if (s.name == "Freeform 89") wedge = &s;
    ASSERT_TRUE(wedge);
    // Other marks a shape that its geometry value alone does not describe, so the renderer needs
    // the outline to draw it.
    EXPECT_EQ(wedge->geometry, edit::Geometry::Other);
    ASSERT_EQ(wedge->outline.size(), 1u);
    const Figure& f = wedge->outline[0];
    EXPECT_TRUE(f.closed);
    ASSERT_EQ(f.points.size(), 3u);
    // Points are fractions of the shape's box, x across and y down: 0.9 lies nine tenths of the
    // way down, and 1.0 on the right edge.
    EXPECT_FLOAT_EQ(f.points[0].second, 0.9f);
    EXPECT_FLOAT_EQ(f.points[1].first, 1.0f);

    // Curves become runs of short lines: the move gives 1 point, a cubic curve 16 and a quadratic
    // one 12, so "curves" has 29. The half-turn arc, 10800000 / 60000 = 180 degrees, has 18 points
    // after its start, one per 10 degrees. A guide of "val 7" is a plain number and can be used. A
    // guide that needs a formula worked out leaves the shape without an outline, rather than with
    // a wrong one.
    struct Case {
        const char* name;
        std::string geometry;
        std::size_t points;  // of the first figure; 0: no outline
        bool closed;
    } cases[] = {
        {"triangle", R"(<a:prstGeom prst="triangle"/>)", 3, true},
        {"chevron", R"(<a:prstGeom prst="chevron"/>)", 6, true},
        {"line", R"(<a:prstGeom prst="line"/>)", 2, false},
        {"unknown preset", R"(<a:prstGeom prst="cloudCallout"/>)", 0, false},
        {"curves", R"(<a:custGeom><a:pathLst><a:path w="10" h="10"><a:moveTo><a:pt x="0" y="0"/></a:moveTo>)"
                   R"(<a:cubicBezTo><a:pt x="3" y="0"/><a:pt x="6" y="10"/><a:pt x="10" y="10"/></a:cubicBezTo>)"
                   R"(<a:quadBezTo><a:pt x="5" y="5"/><a:pt x="0" y="10"/></a:quadBezTo><a:close/></a:path></a:pathLst></a:custGeom>)",
         1 + 16 + 12, true},
        {"an arc", R"(<a:custGeom><a:pathLst><a:path w="10" h="10"><a:moveTo><a:pt x="10" y="5"/></a:moveTo>)"
                   R"(<a:arcTo wR="5" hR="5" stAng="0" swAng="10800000"/></a:path></a:pathLst></a:custGeom>)",
         1 + 18, false},
        {"a guide of val", R"(<a:custGeom><a:gdLst><a:gd name="g" fmla="val 7"/></a:gdLst><a:pathLst><a:path w="10" h="10">)"
                           R"(<a:moveTo><a:pt x="0" y="g"/></a:moveTo><a:lnTo><a:pt x="r" y="b"/></a:lnTo></a:path></a:pathLst></a:custGeom>)",
         2, false},
        {"a guide of a formula", R"(<a:custGeom><a:gdLst><a:gd name="g" fmla="*/ w 1 2"/></a:gdLst><a:pathLst><a:path w="10" h="10">)"
                                 R"(<a:moveTo><a:pt x="0" y="g"/></a:moveTo><a:lnTo><a:pt x="10" y="10"/></a:lnTo></a:path></a:pathLst></a:custGeom>)",
         0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto sp_pr = xml::parse(R"(<p:spPr xmlns:p="p" xmlns:a="a">)" + c.geometry + "</p:spPr>");
        ASSERT_TRUE(sp_pr);
        // The extents differ from the paths' own 10 by 10, yet the points must come back as
        // fractions. The arc starts at (10, 5) with radius 5, so its centre is (5, 5). It runs
        // through (5, 10) to (0, 5), which is (1, 0.5), (0.5, 1) and (0, 0.5) in the result.
        const std::vector<Figure> out = outline_of(*sp_pr, 200, 100);
        if (c.points == 0) {
            EXPECT_TRUE(out.empty());
            continue;
        }
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out[0].points.size(), c.points);
        EXPECT_EQ(out[0].closed, c.closed);
        for (const auto& [x, y] : out[0].points) {
            // The small tolerance takes up float rounding, as points worked out along an arc or
            // curve may fall a hair outside the box.
            EXPECT_GE(x, -0.001f);
            EXPECT_LE(x, 1.001f);
            EXPECT_GE(y, -0.001f);
            EXPECT_LE(y, 1.001f);
        }
    }
}

// Paragraph spacing as a deck states it, its own or its level's: points, shares of the size,
// and line spacing by share or in points; runs without a size take their level's.
TEST(ShownDecks, ParagraphsKeepTheirSpacingAndTheirLevelsSize) {
    auto deck = Presentation::open(test::shared_corpus("pptx") / "feat-txt-paragraph-spacing.pptx");
    ASSERT_TRUE(deck) << deck.error().display();
    ASSERT_EQ(deck->views.size(), 3u);
    using Spacing = TextParagraph::Spacing;
    // Takes the first shape with two paragraphs or more, which passes over one-line shapes such as
    // a title. It returns null if the slide has none, and the pointer is good as long as deck is.
    auto body = [&](std::size_t slide) -> const TextShape* {
        for (const TextShape& s : deck->views[slide].shapes)
            if (s.paragraphs.size() >= 2) return &s;
        return nullptr;
    };
    const TextShape* before = body(0);
    const TextShape* after = body(1);
    const TextShape* lines = body(2);
    ASSERT_TRUE(before && after && lines);
    // In a Spacing the flag tells the unit of the number: false for points, true for a share. So
    // {6, false} is 6 points, {1.5, true} is one and a half lines, and {20, false} is lines of
    // exactly 20 points.
    EXPECT_EQ(before->paragraphs[1].before, (Spacing{6, false}));
    EXPECT_EQ(after->paragraphs[1].after, (Spacing{6, false}));
    EXPECT_EQ(lines->paragraphs[1].line, (Spacing{1.5f, true}));
    EXPECT_EQ(lines->paragraphs.back().line, (Spacing{20, false}));

    // A deck whose master's body levels give sizes and space before as a share of the size.
    Presentation footer = fault_deck("poi-45541_Footer.pptx");
    ASSERT_GE(footer.views.size(), 5u);
    const TextShape* list = nullptr;
    for (const TextShape& s : footer.views[4].shapes)
        if (s.role == PlaceholderRole::Body) list = &s;
    ASSERT_TRUE(list);
    ASSERT_EQ(list->paragraphs.size(), 4u);
    for (const TextParagraph& p : list->paragraphs) {
        EXPECT_EQ(p.size, 32.0f);
        // A share of 0.2 at size 32 comes to 6.4 points. The share is kept as such and not worked
        // out here, so the renderer has to apply it to the size.
        EXPECT_EQ(p.before, (Spacing{0.2f, true}));
        EXPECT_EQ(p.after, (Spacing{0, true}));
    }
}

// Bold and italic a run leaves unsaid come from its level in the master's list styles; what
// a run says stands, "0" as much as "1".
TEST(ShownDecks, RunsShowTheBoldAndItalicOfTheirLevel) {
    test::DeckFixture f;
    std::string& master = f.parts["ppt/slideMasters/slideMaster1.xml"];
    const std::string level = R"(<p:bodyStyle><a:lvl1pPr><a:defRPr sz="3200"/>)";
    // The fixture's text must hold this exact string. If it were changed, find would return npos
    // and the replace below would throw, so the test stops here with a clear failure instead.
    ASSERT_NE(master.find(level), std::string::npos);
    // master refers to the fixture's own part, so the edit is in the deck that load() builds. It
    // has to come before load().
    master.replace(master.find(level), level.size(), R"(<p:bodyStyle><a:lvl1pPr><a:defRPr sz="3200" b="1" i="1"/>)");
    f.add_slide(test::sp(2, R"(type="body" idx="1")", "",
                         R"(<a:p><a:r><a:rPr/><a:t>unsaid </a:t></a:r><a:r><a:rPr b="0" i="false"/><a:t>plain </a:t></a:r>)"
                         R"(<a:r><a:rPr b="1"/><a:t>bold</a:t></a:r></a:p><a:p><a:pPr lvl="1"/><a:r><a:t>second level</a:t></a:r></a:p>)"));
    auto deck = f.load();
    ASSERT_TRUE(deck) << deck.error().display();
    ASSERT_EQ(deck->views.size(), 1u);
    const TextShape* body = named(deck->views[0], "Shape 2");
    ASSERT_TRUE(body);
    ASSERT_EQ(body->paragraphs.size(), 2u);
    const TextParagraph& first = body->paragraphs[0];
    // The level's values are kept on the paragraph, apart from the runs. A renderer takes the
    // run's value where there is one and the paragraph's otherwise.
    EXPECT_EQ(first.bold, true);
    EXPECT_EQ(first.italic, true);
    ASSERT_EQ(first.runs.size(), 3u);
    const std::optional<bool> unsaid;
    // One row for each run, bold first and italic second. "Unsaid" has to stay apart from false:
    // the first run says nothing and so shows the level's bold, while the second says "0" and
    // "false" and must show neither. The third states bold and leaves italic to the level.
    const std::pair<std::optional<bool>, std::optional<bool>> runs[] = {{unsaid, unsaid}, {false, false}, {true, unsaid}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(first.runs[i].style.bold, runs[i].first) << i;
        EXPECT_EQ(first.runs[i].style.italic, runs[i].second) << i;
    }
    // A level whose style says nothing of them leaves them unsaid.
    EXPECT_EQ(body->paragraphs[1].bold, unsaid);

    // A real deck: its master's body levels are bold, its slides' runs say "b=0".
    Presentation footer = fault_deck("poi-45541_Footer.pptx");
    ASSERT_GE(footer.views.size(), 5u);
    const TextShape* list = nullptr;
    for (const TextShape& s : footer.views[4].shapes)
        if (s.role == PlaceholderRole::Body) list = &s;
    ASSERT_TRUE(list);
    for (const TextParagraph& p : list->paragraphs) {
        EXPECT_EQ(p.bold, true);
        ASSERT_FALSE(p.runs.empty());
        EXPECT_EQ(p.runs[0].style.bold, false);
    }
}

// A text box, or any shape that is no placeholder, takes the presentation's default text
// style, not the master's style for other text; placeholders keep their role's.
TEST(ShownDecks, TextBoxesTakeThePresentationsDefaultTextStyle) {
    test::DeckFixture f;
    // Shape 2 is the text box and Shape 3 a body placeholder, on one slide, so the same default
    // style is seen to reach the one and pass by the other.
    f.add_slide(test::sp(2, "", test::xfrm(0, 0, 3000000, 1000000), R"(<a:p><a:r><a:t>Box</a:t></a:r></a:p>)") +
                test::sp(3, R"(type="body" idx="1")", "", R"(<a:p><a:r><a:t>Body</a:t></a:r></a:p>)"));
    // This is a copy of the fixture's parts, and main refers into the copy. The edit reaches the
    // deck only because the changed text is put back into f.parts before load().
    auto parts = f.finished();
    std::string& main = parts["ppt/presentation.xml"];
    const std::string end = "</p:presentation>";
    ASSERT_NE(main.find(end), std::string::npos);
    main.insert(main.find(end), R"(<p:defaultTextStyle><a:defPPr><a:defRPr lang="en-US"/></a:defPPr>)"
                                R"(<a:lvl1pPr algn="ctr"><a:defRPr sz="2000" b="1"><a:solidFill><a:srgbClr val="FFFF66"/></a:solidFill>)"
                                R"(<a:latin typeface="Georgia"/></a:defRPr></a:lvl1pPr></p:defaultTextStyle>)");
    f.parts["ppt/presentation.xml"] = main;
    auto deck = f.load();
    ASSERT_TRUE(deck) << deck.error().display();
    const TextShape* box = named(deck->views[0], "Shape 2");
    const TextShape* body = named(deck->views[0], "Shape 3");
    ASSERT_TRUE(box && body);
    ASSERT_EQ(box->paragraphs.size(), 1u);
    const TextParagraph& p = box->paragraphs[0];
    // Sizes in the file are hundredths of a point, so sz="2000" is 20.
    EXPECT_EQ(p.size, 20.0f);  // the master's other text is 18
    EXPECT_EQ(p.align, TextAlign::Center);
    EXPECT_EQ(p.bold, true);
    ASSERT_TRUE(p.font);
    EXPECT_EQ(p.font->name(), "Georgia");
    EXPECT_EQ(box->color, (Rgb{0xFF, 0xFF, 0x66}));
    ASSERT_EQ(body->paragraphs.size(), 1u);
    // The placeholder keeps the 32 points of the master's body level. That it is neither centred
    // nor bold shows that nothing of the default text style was mixed in.
    EXPECT_EQ(body->paragraphs[0].size, 32.0f);
    EXPECT_NE(body->paragraphs[0].align, TextAlign::Center);
    EXPECT_EQ(body->paragraphs[0].bold, std::nullopt);

    // Without a default text style a text box keeps the sizes it states, and its paragraphs
    // the master's style for other text.
    test::DeckFixture plain;
    plain.add_slide(test::sp(2, "", test::xfrm(0, 0, 3000000, 1000000), R"(<a:p><a:r><a:rPr sz="1400"/><a:t>Box</a:t></a:r></a:p>)"));
    auto bare = plain.load();
    ASSERT_TRUE(bare) << bare.error().display();
    const TextShape* lone = named(bare->views[0], "Shape 2");
    ASSERT_TRUE(lone);
    // The shape's size comes from its run, 1400 / 100 = 14. The paragraph's size is what its level
    // gives, 18, and is not changed by what the run states.
    EXPECT_EQ(lone->size, 14.0f);
    EXPECT_EQ(lone->paragraphs[0].size, 18.0f);
}

// A connector is drawn as the line it is, flips and bends included, in its place among the
// shapes; it is an object to select, not a text to edit. One without properties stays a box.
TEST(ShownDecks, ConnectorsAreDrawnAsTheirLines) {
    // Builds one connector with a fixed frame and a red line. The values are filled in by their
    // place in the XML, where the flips come before the preset, so the last two arguments stand in
    // the opposite order to the parameters.
    auto connector = [](int id, const std::string& prst, const std::string& flips) {
        return fmt::format(R"(<p:cxnSp><p:nvCxnSpPr><p:cNvPr id="{}" name="Connector {}"/><p:cNvCxnSpPr/><p:nvPr/></p:nvCxnSpPr>)"
                           R"(<p:spPr><a:xfrm {}><a:off x="100" y="100"/><a:ext cx="2000" cy="1000"/></a:xfrm>)"
                           R"(<a:prstGeom prst="{}"><a:avLst/></a:prstGeom><a:ln w="12700"><a:solidFill><a:srgbClr val="FF0000"/></a:solidFill></a:ln></p:spPr>)"
                           R"(</p:cxnSp>)",
                           id, id, flips, prst);
    };
    test::DeckFixture f;
    // The connectors go in as the first three items, and one without any properties follows as the
    // fourth.
    f.add_slide(connector(2, "straightConnector1", R"(flipH="1")") + connector(3, "bentConnector3", "") +
                connector(4, "line", R"(flipV="1")") + "<p:cxnSp/>");
    auto deck = f.load();
    ASSERT_TRUE(deck) << deck.error().display();
    const Slide& slide = deck->views[0];
    using Points = std::vector<std::pair<float, float>>;
    // An unflipped straight line runs from (0, 0) to (1, 1). flipH turns x into 1 - x, giving (1,
    // 0) to (0, 1), and flipV turns y into 1 - y, giving (0, 1) to (1, 0). The bent connector
    // turns at half its width. All these values are exact in a float, so they can be compared
    // without a tolerance.
    const std::pair<const char*, Points> cases[] = {
        {"Connector 2", {{1, 0}, {0, 1}}},
        {"Connector 3", {{0, 0}, {0.5f, 0}, {0.5f, 1}, {1, 1}}},
        {"Connector 4", {{0, 1}, {1, 0}}},
    };
    for (const auto& [name, points] : cases) {
        SCOPED_TRACE(name);
        const TextShape* line = named(slide, name);
        ASSERT_TRUE(line);
        EXPECT_EQ(line->geometry, edit::Geometry::Other);
        ASSERT_EQ(line->outline.size(), 1u);
        EXPECT_EQ(line->outline[0].points, points);
        // A bent line encloses an area if its ends are joined, so the outline has to say that it
        // is not to be filled.
        EXPECT_FALSE(line->outline[0].filled);
        EXPECT_EQ(line->line, (Rgb{0xFF, 0, 0}));
        EXPECT_EQ(line->line_width, 12700);
        // The frame is the one in the file, whatever the flips: these are already worked into the
        // outline, and applying them again would undo them.
        EXPECT_EQ(line->frame, (Frame{100, 100, 2000, 1000}));
        EXPECT_TRUE(line->paragraphs.empty());
    }
    ASSERT_EQ(slide.items.size(), 4u);
    for (const edit::SlideItem& item : slide.items) EXPECT_EQ(item.kind, edit::ItemKind::Object);
    // The three drawn connectors are in shapes, so the one left in objects is the connector
    // without properties. Its order is 3 because places count from 0 and run through both lists.
    ASSERT_EQ(slide.objects.size(), 1u);
    EXPECT_EQ(slide.objects[0].order, 3u);
}

// A bullet has its own colour and size where its level or paragraph gives them; "follow the
// text" and a size out of the schema's range leave the text's.
TEST(ShownDecks, BulletsHaveTheirOwnColourAndSize) {
    test::DeckFixture f;
    std::string& master = f.parts["ppt/slideMasters/slideMaster1.xml"];
    const std::string level = R"(<p:bodyStyle><a:lvl1pPr>)";
    ASSERT_NE(master.find(level), std::string::npos);
    // The master's first level gets a green bullet at 80 per cent of the text's size, as buSzPct
    // counts in thousandths of a per cent. What the slide's paragraphs leave out comes from here.
    master.replace(master.find(level), level.size(),
                   R"(<p:bodyStyle><a:lvl1pPr marL="342900" indent="-342900"><a:buClr><a:srgbClr val="00FF00"/></a:buClr><a:buSzPct val="80000"/><a:buChar char="&#8226;"/>)");
    f.add_slide(test::sp(2, R"(type="body" idx="1")", "",
                         R"(<a:p><a:r><a:t>inherited</a:t></a:r></a:p>)"
                         R"(<a:p><a:pPr><a:buClrTx/><a:buSzTx/></a:pPr><a:r><a:t>as the text</a:t></a:r></a:p>)"
                         R"(<a:p><a:pPr><a:buSzPct val="1000"/></a:pPr><a:r><a:t>too small</a:t></a:r></a:p>)"
                         R"(<a:p><a:pPr><a:buNone/></a:pPr><a:r><a:t>none</a:t></a:r></a:p>)"));
    auto deck = f.load();
    ASSERT_TRUE(deck) << deck.error().display();
    const TextShape* body = named(deck->views[0], "Shape 2");
    ASSERT_TRUE(body);
    ASSERT_EQ(body->paragraphs.size(), 4u);
    // An empty color or scale means that the bullet follows the text.
    struct Want {
        std::string label;
        std::optional<Rgb> color;
        std::optional<float> scale;
    };
    // The third paragraph changes the size alone, so it keeps the level's green. Its 1000 is 1 per
    // cent, which is refused, and the bullet then follows the text's size instead of going back to
    // the level's 0.8. The paragraph with buNone inherits neither colour nor size.
    const Want want[] = {{"\u2022", Rgb{0, 0xFF, 0}, 0.8f}, {"\u2022", std::nullopt, std::nullopt},
                         {"\u2022", Rgb{0, 0xFF, 0}, std::nullopt}, {"", std::nullopt, std::nullopt}};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(body->paragraphs[i].label, want[i].label);
        EXPECT_EQ(body->paragraphs[i].label_color, want[i].color);
        EXPECT_EQ(body->paragraphs[i].label_scale, want[i].scale);
    }
}

// A linear gradient background keeps its stops and direction; its first stop stays the
// background's colour. A path gradient, or one stop alone, has no gradient.
TEST(ShownDecks, LinearGradientBackgroundsKeepTheirStops) {
    Presentation footer = fault_deck("poi-45541_Footer.pptx");
    ASSERT_FALSE(footer.views.empty());
    const Slide& slide = footer.views[0];
    ASSERT_TRUE(slide.background_gradient);
    const Slide::Gradient& g = *slide.background_gradient;
    ASSERT_EQ(g.stops.size(), 2u);
    // Angles are in degrees, clockwise from left to right, so 90 runs from top to bottom.
    EXPECT_FLOAT_EQ(g.angle, 90.0f);
    EXPECT_EQ(g.stops[0].first, 0.0f);
    EXPECT_EQ(g.stops[1].first, 1.0f);
    EXPECT_EQ(slide.background, g.stops[0].second);
    EXPECT_NE(g.stops[0].second, g.stops[1].second);  // the second stop is shaded
    // The master's banners are gradients too: three stops along the bottom bar.
    bool three = false;
    // With no backdrop the flag stays false and the check after the loop fails, so a missing
    // backdrop does not go unnoticed.
    if (const ViewLists* backdrop = footer.backdrop(slide)) {
        for (const TextShape& s : backdrop->shapes) {
            if (!s.fill_gradient) continue;
            // Whoever draws plain fills only still gets a colour: it must be that of the first
            // stop.
            EXPECT_EQ(s.fill, s.fill_gradient->stops.front().second) << s.name;
            three = three || s.fill_gradient->stops.size() == 3;
        }
    }
    EXPECT_TRUE(three);

    struct Case {
        const char* name;
        std::string fill;
        std::size_t stops;  // 0: no gradient
        float angle;
    };
    // The stops are written last one first, black at 100000 and white at 0, so the cases that use
    // them also show that stops are put in order of position.
    const std::string two = R"(<a:gsLst><a:gs pos="100000"><a:srgbClr val="000000"/></a:gs><a:gs pos="0"><a:srgbClr val="FFFFFF"/></a:gs></a:gsLst>)";
    // Angles are in 60000ths of a degree: 2700000 / 60000 = 45. The last case comes to about 1667
    // degrees, past a full turn. It falls back to 0 but keeps its stops, so a bad angle does not
    // cost the gradient.
    const Case cases[] = {
        {"linear, stops out of order", two + R"(<a:lin ang="2700000" scaled="0"/>)", 2, 45.0f},
        {"path", two + R"(<a:path path="circle"/>)", 0, 0},
        {"one stop", R"(<a:gsLst><a:gs pos="0"><a:srgbClr val="FFFFFF"/></a:gs></a:gsLst><a:lin ang="0"/>)", 0, 0},
        {"angle past the schema's", two + R"(<a:lin ang="99999999"/>)", 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a fixture of its own, since the master is edited in place and the
        // backgrounds would otherwise pile up.
        test::DeckFixture f;
        f.add_slide("");
        std::string& master = f.parts["ppt/slideMasters/slideMaster1.xml"];
        // The 8 is the length of "<p:cSld>", which is written back with the background right
        // behind it, as the background must come before the shape tree.
        master.replace(master.find("<p:cSld>"), 8, "<p:cSld><p:bg><p:bgPr><a:gradFill>" + c.fill + "</a:gradFill></p:bgPr></p:bg>");
        auto deck = f.load();
        ASSERT_TRUE(deck) << deck.error().display();
        const Slide& s = deck->views[0];
        // A colour is required in every case, also where no gradient is kept, so a path gradient
        // or a single stop still gives the slide a plain background.
        ASSERT_TRUE(s.background);
        if (c.stops == 0) {
            EXPECT_FALSE(s.background_gradient);
            continue;
        }
        ASSERT_TRUE(s.background_gradient);
        EXPECT_EQ(s.background_gradient->stops.size(), c.stops);
        // White at 0 comes first although it is written second. A position of 0 to 100000 in the
        // file is kept as 0 to 1.
        EXPECT_EQ(s.background_gradient->stops[0], (std::pair<float, Rgb>{0.0f, Rgb{0xFF, 0xFF, 0xFF}}));
        EXPECT_FLOAT_EQ(s.background_gradient->angle, c.angle);
    }
}

}  // namespace
