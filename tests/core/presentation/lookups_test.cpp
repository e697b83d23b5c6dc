/*
 * Checks the small lookups that read slide XML: numbers and relationship ids, placeholders, list
 * levels, notes text and shape geometry. The tests build tiny XML fragments from strings, parse
 * them and compare what a lookup returns, with much of the weight on missing, empty or malformed
 * input. The fragments use short made-up namespace URIs, so the expected results cannot depend on
 * the real ones.
 */
#include "core/presentation/lookups.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/presentation/edit.hpp"

namespace {

using namespace ovisto::presentation;
namespace xml = ovisto::document::xml;

// Bad XML fails the test with its text shown and yields an empty element, so the surrounding
// expression can still be evaluated.
xml::Element parse(const std::string& text) {
    auto e = xml::parse(text);
    EXPECT_TRUE(e.has_value()) << text;
    return e ? *e : xml::Element();
}

// Builds a shape whose placeholder carries the given attributes, with the body placed after the
// non-visual properties. The tests tell by the name which shape a lookup picked.
std::string ph_shape(const std::string& name, const std::string& ph_attrs, const std::string& body = "") {
    return fmt::format(R"(<p:sp><p:nvSpPr><p:cNvPr id="1" name="{}"/><p:cNvSpPr/><p:nvPr><p:ph {}/></p:nvPr></p:nvSpPr>{}</p:sp>)", name,
                       ph_attrs, body);
}

std::string part(const std::string& tree) {
    return fmt::format(R"(<p:sldLayout xmlns:p="urn:p" xmlns:a="urn:a"><p:cSld><p:spTree>{}</p:spTree></p:cSld></p:sldLayout>)", tree);
}

TEST(Lookups, EmuAndRelationshipIds) {
    struct Case {
        const char* attr;
        std::int64_t want;
    } cases[] = {{R"(x="12")", 12},   {R"(x="+12")", 12}, {R"(x="-12")", -12}, {R"(x="")", 0},   {R"(x="-")", 0},
                 {R"(x="1.5")", 0},   {R"(x="1e3")", 0},  {R"(x=" 1")", 0},    {"", 0},            {R"(a:x="5")", 5},
                 {R"(x="9223372036854775807")", INT64_MAX}, {R"(x="-9223372036854775808")", INT64_MIN},
                 {R"(x="9223372036854775808")", 0}};
    // A value counts only when the whole of it is an integer that fits 64 bits: "1.5" gives 0
    // rather than 1, a leading space gives 0, and one past the maximum gives 0 instead of being
    // clamped. A missing attribute also gives 0, while a prefixed a:x is accepted for x.
    for (const auto& c : cases) EXPECT_EQ(emu(parse(fmt::format(R"(<e xmlns:a="urn:a" {}/>)", c.attr)), "x"), c.want) << c.attr;

    EXPECT_EQ(r_id(parse(R"(<p:sldId xmlns:r="urn:r" xmlns:p="urn:p" r:id="rId7" id="256"/>)")), "rId7");
    // The prefix may be something other than r, but there has to be one: the plain id is the
    // slide's own number and must not be taken for the relationship id.
    EXPECT_EQ(r_id(parse(R"(<sldId xmlns:rel="urn:r" rel:id="rId2" id="256"/>)")), "rId2");
    EXPECT_FALSE(r_id(parse(R"(<sldId id="256"/>)")));
}

TEST(Lookups, PlaceholderMatching) {
    auto ph = [](const std::string& attrs) { return parse(fmt::format("<p:ph xmlns:p=\"urn:p\" {}/>", attrs)); };
    EXPECT_TRUE(placeholder_matches(ph(R"(type="ctrTitle")"), ph(R"(type="title")")));
    EXPECT_TRUE(placeholder_matches(ph(R"(type="subTitle")"), ph(R"(type="body")")));
    // A placeholder with no type, or an empty one, is treated as body content and so matches both
    // obj and body.
    EXPECT_TRUE(placeholder_matches(ph(""), ph(R"(type="obj")")));
    EXPECT_TRUE(placeholder_matches(ph(R"(type="")"), ph(R"(type="body")")));
    EXPECT_FALSE(placeholder_matches(ph(R"(type="dt")"), ph(R"(type="body")")));
    EXPECT_TRUE(placeholder_matches(ph(R"(type="ftr")"), ph(R"(type="ftr")")));

    // A and B are both body placeholders, with indexes 5 and 1, and C is a title without an index.
    // The bare picture between them has no placeholder, so the search has to step over it.
    auto layout = parse(part(ph_shape("A", R"(type="body" idx="5")") + "<p:pic/>" + ph_shape("B", R"(type="body" idx="1")") +
                             ph_shape("C", R"(type="title")")));
    // By index first, even when an earlier shape matches by type.
    EXPECT_EQ(find_placeholder(layout, ph(R"(type="body" idx="1")"), true)->find("cNvPr")->attr("name"), "B");
    // With the last argument false the index is ignored, and the first shape of a matching type
    // wins: A, though B has the index asked for.
    EXPECT_EQ(find_placeholder(layout, ph(R"(type="body" idx="1")"), false)->find("cNvPr")->attr("name"), "A");
    // An index that matches nothing falls back to the type.
    EXPECT_EQ(find_placeholder(layout, ph(R"(type="ctrTitle" idx="9")"), true)->find("cNvPr")->attr("name"), "C");
    EXPECT_EQ(find_placeholder(layout, ph(R"(type="sldNum")"), true), nullptr);
    // A layout without a shape tree, or without even a cSld, gives null rather than failing.
    EXPECT_EQ(find_placeholder(parse(R"(<p:sldLayout xmlns:p="urn:p"><p:cSld/></p:sldLayout>)"), ph(""), true), nullptr);
    EXPECT_EQ(find_placeholder(parse(R"(<p:sldLayout xmlns:p="urn:p"/>)"), ph(""), true), nullptr);
    // A placeholder is looked up under the first nv* child only.
    EXPECT_EQ(placeholder_of(parse(R"(<p:pic xmlns:p="urn:p"><p:nvPicPr><p:nvPr><p:ph type="pic"/></p:nvPr></p:nvPicPr></p:pic>)"))->attr("type"),
              "pic");
    EXPECT_EQ(placeholder_of(parse(R"(<p:sp xmlns:p="urn:p"><p:nvSpPr/><p:nvX><p:nvPr><p:ph/></p:nvPr></p:nvX></p:sp>)")), nullptr);
}

TEST(Lookups, LevelsAndListStyles) {
    struct Case {
        const char* lvl;
        std::uint8_t want;
    } cases[] = {{"2", 2}, {"+2", 2}, {"-1", 0}, {"x", 0}, {"300", 0}, {"255", 255}, {"", 0}};
    // The level has to fit eight bits: 255 is kept, while 300 becomes 0 instead of wrapping to 44.
    // Negative and non-numeric levels become 0 too.
    for (const auto& c : cases) {
        EXPECT_EQ(paragraph_level(parse(fmt::format(R"(<a:p xmlns:a="urn:a"><a:pPr lvl="{}"/></a:p>)", c.lvl))), c.want) << c.lvl;
    }
    EXPECT_EQ(paragraph_level(parse(R"(<a:p xmlns:a="urn:a"/>)")), 0);

    // Levels count from 0 and the element names from 1, so level 0 reads lvl1pPr and level 8 reads
    // lvl9pPr. Sizes are in hundredths of a point: 1800 gives 18. The ninth level stands before
    // the second here, so position cannot replace the name.
    auto ls = parse(R"(<a:lstStyle xmlns:a="urn:a"><a:lvl1pPr algn="ctr"><a:defRPr sz="1800"/></a:lvl1pPr>)"
                    R"(<a:lvl9pPr><a:defRPr sz="big"/></a:lvl9pPr><a:lvl2pPr><a:defRPr/></a:lvl2pPr></a:lstStyle>)");
    EXPECT_EQ(list_size(ls, 0), 18.0f);
    EXPECT_EQ(list_align(ls, 0), "ctr");
    EXPECT_FALSE(list_size(ls, 1));
    EXPECT_FALSE(list_align(ls, 1));
    // The level is there but its size is not a number, so the size alone counts as absent.
    EXPECT_NE(level_properties(ls, 8), nullptr);
    EXPECT_FALSE(list_size(ls, 8));
    EXPECT_EQ(level_properties(ls, 3), nullptr);
}

TEST(Lookups, NotesBodyTakesTheFirstBodyPlaceholder) {
    auto notes = parse(fmt::format(R"(<p:notes xmlns:p="urn:p" xmlns:a="urn:a"><p:cSld><p:spTree>{}{}{}</p:spTree></p:cSld></p:notes>)",
                                   ph_shape("img", R"(type="sldImg")"), ph_shape("first", R"(type="body" idx="1")"),
                                   ph_shape("second", R"(type="body")", "<p:txBody><a:p/></p:txBody>")));
    // The first body placeholder has no text body, and the search stops at it: the answer is null
    // even though the second one has text.
    EXPECT_EQ(notes_body(notes), nullptr);
    auto ok = parse(fmt::format(R"(<p:notes xmlns:p="urn:p" xmlns:a="urn:a"><p:cSld><p:spTree>{}</p:spTree></p:cSld></p:notes>)",
                                ph_shape("n", R"(type="body")",
                                         "<p:txBody><a:bodyPr/><a:p><a:r><a:t>one</a:t></a:r></a:p><a:p/><a:p><a:fld><a:t>2</a:t></a:fld></a:p></p:txBody>")));
    ASSERT_NE(notes_body(ok), nullptr);
    // An empty paragraph stays as an empty string, so line positions are kept, and the text of a
    // field counts like that of a run.
    EXPECT_EQ(body_text(*notes_body(ok)), (std::vector<std::string>{"one", "", "2"}));
}

TEST(Lookups, EmptyTextBody) {
    EXPECT_EQ(empty_text_body("p", "a").to_xml(), "<p:txBody><a:bodyPr/><a:lstStyle/><a:p/></p:txBody>");
    // An empty prefix must leave out the colon as well, for parts that use a default namespace.
    EXPECT_EQ(empty_text_body("", "").to_xml(), "<txBody><bodyPr/><lstStyle/><p/></txBody>");
}

TEST(Lookups, Geometry) {
    using edit::Geometry;
    struct Case {
        const char* sppr;
        Geometry want;
    } cases[] = {
        {"", Geometry::Rect},
        {"<p:spPr/>", Geometry::Rect},
        {R"(<p:spPr><a:prstGeom/></p:spPr>)", Geometry::Rect},
        {R"(<p:spPr><a:prstGeom prst="rect"/></p:spPr>)", Geometry::Rect},
        {R"(<p:spPr><a:prstGeom prst="roundRect"/></p:spPr>)", Geometry::RoundRect},
        {R"(<p:spPr><a:prstGeom prst="ellipse"/></p:spPr>)", Geometry::Ellipse},
        {R"(<p:spPr><a:prstGeom prst="rightArrow"/></p:spPr>)", Geometry::RightArrow},
        {R"(<p:spPr><a:prstGeom prst="star5"/></p:spPr>)", Geometry::Other},
        {R"(<p:spPr><a:prstGeom prst="rect"/><a:custGeom/></p:spPr>)", Geometry::Other},
    };
    // A shape without properties or without a preset counts as a rectangle. A preset outside the
    // known set is Other, and so is custom geometry, even when a rect preset stands beside it.
    for (const auto& c : cases) {
        EXPECT_EQ(edit::geometry_of(parse(fmt::format(R"(<p:sp xmlns:p="urn:p" xmlns:a="urn:a">{}</p:sp>)", c.sppr))), c.want) << c.sppr;
    }
    EXPECT_EQ(edit::preset_of(Geometry::RoundRect), "roundRect");
    // The base for shape names is separate from the preset: an ellipse is named Oval. Other has no
    // base, so the result is empty.
    EXPECT_EQ(edit::name_base_of(Geometry::Ellipse), "Oval");
    EXPECT_EQ(edit::name_base_of(Geometry::Other), "");
}

}  // namespace
