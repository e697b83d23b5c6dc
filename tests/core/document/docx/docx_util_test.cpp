/*
 * Checks the docx helpers on short XML literals, with no package opened. Each test parses a
 * fragment, or builds an element, hands it to a helper and compares the value returned or the
 * element written out again. The tests share only the two small functions below and no state, so
 * they may run in any order. Fragments come both with and without the w: prefix, because much of
 * the lookup goes by local name, and the cases that differ in prefix alone show where it does not.
 */
#include "core/document/docx/docx_util.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/document/docx/docx_reader.hpp"
#include "core/document/package/xml.hpp"

namespace ovisto::document::docx {
namespace {

// Bad XML is recorded as a failure but does not stop the test: the caller gets an empty element
// and its later checks run against that.
xml::Element parse(const std::string& text) {
    auto e = xml::parse(text);
    EXPECT_TRUE(e) << text << ": " << (e ? "" : e.error().display());
    return e ? *e : xml::Element();
}

// Joins the names in order with commas, so one string comparison checks a whole child list. A node
// that is not an element shows as #text.
std::string names(const std::vector<xml::Node>& nodes) {
    std::string out;
    for (const auto& n : nodes) {
        if (!out.empty()) out += ",";
        out += n.as_element() ? n.as_element()->name : "#text";
    }
    return out;
}

TEST(DocxUtil, SortBySchemaIsStableAndLeavesSortedInputAlone) {
    auto rpr = parse(R"(<w:rPr xmlns:w="x"><w:u/><w:zz/><w:b/></w:rPr>)");
    sort_by_schema(rpr.children, kRunOrder);
    // The unknown zz ranks after the names in the table, and b moves ahead of u.
    EXPECT_EQ(names(rpr.children), "w:b,w:u,w:zz");

    // Two unknown names and two of equal key keep their order; text goes last.
    auto ppr = parse(R"(<p><jc a="1"/><q1/>t<pStyle/><q2/><jc a="2"/></p>)");
    sort_by_schema(ppr.children, kParagraphOrder);
    // Text ranks with the unknown names, so it stays between q1 and q2 where it stood.
    EXPECT_EQ(names(ppr.children), "pStyle,jc,jc,q1,#text,q2");
    // The two jc look alike in the joined names; only the attribute shows that the first is still
    // first.
    EXPECT_EQ(ppr.children[1].as_element()->attr("a"), "1");

    auto sorted = parse("<rPr><b/><u/></rPr>");
    const auto before = sorted;
    sort_by_schema(sorted.children, kRunOrder);
    EXPECT_EQ(sorted, before);
    // A name added to or dropped from an order table shows up here.
    EXPECT_EQ(kParagraphOrder.size(), 36u);
    EXPECT_EQ(kRunOrder.size(), 40u);
    EXPECT_EQ(kCellOrder.size(), 18u);
    EXPECT_EQ(kSectionOrder.size(), 22u);
}

TEST(DocxUtil, SetTwipsKeepsValuesWithinTheTolerance) {
    struct Case {
        float points;
        std::string written;
    };
    // Twips are points times 20. 36.004 gives 720.08, close enough to leave the file's own "720.0"
    // alone; 36.02 gives 720.4, which is too far, so the value is written anew as "720". Halves
    // round away from zero: 0.125 gives 2.5 and so 3, and -0.125 gives -3.
    for (const Case& c : std::vector<Case>{{36.0f, "720.0"}, {36.004f, "720.0"}, {36.02f, "720"}, {36.5f, "730"},
                                           {-0.125f, "-3"}, {0.125f, "3"}}) {
        xml::Element e = parse(R"(<w:ind xmlns:w="x" w:left="720.0"/>)");
        set_twips(e, "left", c.points);
        EXPECT_EQ(e.attr("left"), c.written) << c.points;
        // The namespace declaration and w:left: the existing attribute was found by its local
        // name, and no second one was added beside it.
        EXPECT_EQ(e.attrs.size(), 2u);
    }
    xml::Element fresh = w("spacing");
    set_twips(fresh, "before", 12.0f);
    EXPECT_EQ(fresh.qattr("w:before"), "240");
    // Converting a floating-point value that does not fit the integer type is undefined in C++, so
    // huge values clamp and NaN becomes 0.
    EXPECT_EQ(to_twips(1e30), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(to_twips(std::nan("")), 0);
    EXPECT_EQ(twips(parse(R"(<c w="x"/>)"), "w"), std::nullopt);
    EXPECT_EQ(twips(parse(R"(<c w="1e40"/>)"), "w"), std::nullopt);
    EXPECT_EQ(twips(parse(R"(<c w="+100"/>)"), "w"), 5.0f);
}

TEST(DocxUtil, TogglesValuesAndShading) {
    struct Toggle {
        std::string xml;
        bool on;
    };
    // The words for off match exactly, including case, so "False" is on, as are a missing and an
    // empty value.
    for (const Toggle& t : std::vector<Toggle>{{"<b/>", true},
                                               {R"(<b val="0"/>)", false},
                                               {R"(<b val="off"/>)", false},
                                               {R"(<b val="none"/>)", false},
                                               {R"(<b val="false"/>)", false},
                                               {R"(<b val="False"/>)", true},
                                               {R"(<b val=""/>)", true},
                                               {R"(<b val="1"/>)", true}}) {
        EXPECT_EQ(is_on(parse(t.xml)), t.on) << t.xml;
    }
    // One more attribute or a child means the element says more than its value, and it no longer
    // matches.
    EXPECT_FALSE(only_val(parse(R"(<u val="single" x="1"/>)"), "single"));
    EXPECT_TRUE(only_val(parse(R"(<u val="single"/>)"), "single"));
    EXPECT_FALSE(only_val(parse(R"(<u val="single"><x/></u>)"), "single"));

    const Rgb red{255, 0, 0};
    // Here "clear" sits in another attribute than val. Further down, the fill is compared as
    // written, so lower-case digits do not match even though the colour is the same.
    EXPECT_FALSE(is_shading(parse(R"(<shd color="auto" fill="FF0000" x="clear"/>)"), red));
    EXPECT_TRUE(is_shading(parse(R"(<shd val="clear" color="auto" fill="FF0000"/>)"), red));
    EXPECT_FALSE(is_shading(parse(R"(<shd val="clear" color="auto" fill="ff0000"/>)"), red));
    EXPECT_FALSE(is_shading(parse(R"(<shd val="clear" color="auto" fill="FF0000" x="1"/>)"), red));
    EXPECT_FALSE(is_shading(parse(R"(<shd val="clear" color="auto" fill="FF0000"><x/></shd>)"), red));

    struct Outline {
        std::string val;
        std::optional<Role> role;
    };
    // The stored level counts from 0, so "1" is heading 2. Levels past the third stay at heading
    // 3, as "8" shows, while "9" is no heading.
    for (const Outline& o : std::vector<Outline>{{"0", Role::heading(1)},
                                                 {"1", Role::heading(2)},
                                                 {"2", Role::heading(3)},
                                                 {"8", Role::heading(3)},
                                                 {"+1", Role::heading(2)},
                                                 {"9", std::nullopt},
                                                 {"-1", std::nullopt},
                                                 {"+", std::nullopt},
                                                 {"ab", std::nullopt},
                                                 {"300", std::nullopt}}) {
        auto ppr = parse(R"(<pPr><outlineLvl val=")" + o.val + R"("/></pPr>)");
        EXPECT_EQ(outline_heading(ppr.children), o.role) << o.val;
    }
    EXPECT_EQ(read_align("center"), Align::Center);
    EXPECT_EQ(read_align("end"), Align::End);
    EXPECT_EQ(read_align("distribute"), Align::Justify);
    EXPECT_EQ(read_align("left"), Align::Start);
    EXPECT_EQ(parse_hex("ff00Aa"), (Rgb{255, 0, 170}));
    // The six characters are read as three pairs, each a number by itself that may carry a plus
    // sign.
    EXPECT_EQ(parse_hex("+1+2+3"), (Rgb{1, 2, 3}));
    EXPECT_EQ(parse_hex("auto"), std::nullopt);
    EXPECT_EQ(parse_hex("FF00001"), std::nullopt);
}

TEST(DocxUtil, ChildrenCopiesAndVisibleText) {
    auto rpr = parse(R"(<w:rPr xmlns:w="x"><x:b xmlns:x="y"/></w:rPr>)");
    // Comparing addresses proves that the child already there is returned, not a copy; its x:
    // prefix does not matter. The missing i is appended with the w: prefix.
    EXPECT_EQ(&child_entry(rpr, "b"), rpr.children[0].as_element());
    xml::Element& i = child_entry(rpr, "i");
    EXPECT_EQ(i.name, "w:i");
    EXPECT_EQ(rpr.children.size(), 2u);

    auto sdt = parse(R"(<sdt a="1"><sdtPr><x/></sdtPr><sdtEndPr/><sdtContent><r/></sdtContent>text<Pr/><P/></sdt>)");
    // Children whose names end in "Pr" stay with all they hold; the content, the text and P go.
    EXPECT_EQ(wrapper_head(sdt).to_xml(), R"(<sdt a="1"><sdtPr><x/></sdtPr><sdtEndPr/><Pr/></sdt>)");

    auto tbl = parse(R"(<tbl><tblPr/><tr id="1"/><sdt><sdtPr/><sdtContent><tr id="2"/><tr id="3"/></sdtContent></sdt>)"
                     R"(<bookmarkStart/><customXml><tr id="4"/></customXml><tr id="5"/></tbl>)");
    std::string ids;
    // Rows inside sdt and customXml count as the table's own, in document order.
    for (const auto* tr : content_children(tbl, "tr")) ids += std::string(*tr->attr("id"));
    EXPECT_EQ(ids, "12345");

    EXPECT_EQ(visible_text(parse("<tbl><tr><tc><p><r><t>A</t></r></p></tc><tc><p><r><t>B</t></r></p></tc></tr></tbl>")),
              "A\nB");
    // A line break parts the words on either side of it.
    EXPECT_EQ(visible_text(parse("<r><tab/><t>x</t><delText>gone</delText><br/><instrText>PAGE</instrText></r>")),
              "\tx\u2028");
    EXPECT_EQ(visible_text(parse("<p><r><t>end.</t><br/><t>Next</t></r></p>")), "end.\u2028Next");
    // The empty first paragraph leaves no newline at the start.
    EXPECT_EQ(visible_text(parse("<body><p/><p><r><t>a</t></r></p><p><r><t>b</t></r></p></body>")), "a\nb");

    auto spacing = parse(R"(<pPr><spacing/><spacing after="1"/><ind/></pPr>)");
    prune(spacing, "spacing");
    EXPECT_EQ(spacing.to_xml(), R"(<pPr><spacing after="1"/><ind/></pPr>)");

    auto props = properties_only(parse(R"(<tc a="1"><tcPr/><p/><tcPr b="2"/></tc>)"), std::vector<std::string_view>{"tcPr"});
    EXPECT_EQ(props.to_xml(), R"(<tc a="1"><tcPr/><tcPr b="2"/></tc>)");

    auto e = parse(R"(<r w:id="1" x:id="2" id="3" other="4" xmlns:w="a" xmlns:x="b"/>)");
    // Matches by local name under any prefix, but leaves the namespace declarations.
    remove_attrs(e, std::vector<std::string_view>{"id"});
    EXPECT_EQ(e.to_xml(), R"(<r other="4" xmlns:w="a" xmlns:x="b"/>)");
    EXPECT_EQ(only_child(parse("<p><pPr/></p>").children, "pPr").has_value(), true);
    // Even a blank text node counts as a second child.
    EXPECT_EQ(only_child(parse("<p> <pPr/></p>").children, "pPr").has_value(), false);
}

TEST(DocxUtil, IndentsAndHighlights) {
    auto ind = [&](const std::string& attrs) { return indent_of(parse("<ind " + attrs + "/>").attrs); };
    // Hanging wins over firstLine and counts as negative: 360 twips are 18 points, so -18. If it
    // cannot be read, as in the next case, firstLine applies: 720 / 20 = 36.
    EXPECT_EQ(ind(R"(hanging="360" firstLine="720")").first, -18.0f);
    EXPECT_EQ(ind(R"(hanging="x" firstLine="720")").first, 36.0f);
    EXPECT_EQ(ind(R"(start="720" end="360")").left, 36.0f);
    EXPECT_EQ(ind(R"(left="y" start="720")").left, 36.0f);
    EXPECT_EQ(ind(R"(end="360")").right, 18.0f);
    EXPECT_EQ(ind(R"(firstLine="q")").first, 0.0f);

    auto hl = [&](const std::string& children) { return read_highlight(parse("<rPr>" + children + "</rPr>").children); };
    EXPECT_EQ(hl(R"(<highlight val="yellow"/>)"), (Rgb{255, 255, 0}));
    // A highlight of "none" settles the matter, and the shading's fill is not used in its place.
    EXPECT_EQ(hl(R"(<highlight val="none"/><shd fill="FFFF00"/>)"), std::nullopt);
    EXPECT_EQ(hl(R"(<shd fill="00FF00"/>)"), (Rgb{0, 255, 0}));
    EXPECT_EQ(hl(R"(<shd fill="auto"/>)"), std::nullopt);
    EXPECT_EQ(highlight_name({192, 192, 192}), "lightGray");
    EXPECT_EQ(highlight_name({1, 2, 3}), std::nullopt);
}

TEST(DocxUtil, RunNativeWrapsInnermostLast) {
    EXPECT_EQ(run_native({}, std::nullopt), std::nullopt);
    // Wrappers are listed from the outermost inwards, and the run with its properties goes inside
    // the last.
    std::vector<xml::Element> wrappers = {parse(R"(<w:ins w:id="1"/>)"), parse("<w:hyperlink/>")};
    auto n = run_native(wrappers, w("rPr").with_child(w("caps")));
    ASSERT_TRUE(n);
    EXPECT_EQ(n->format, DocFormat::Docx);
    EXPECT_EQ(n->markup, R"(<w:ins w:id="1"><w:hyperlink><w:r><w:rPr><w:caps/></w:rPr></w:r></w:hyperlink></w:ins>)");
    EXPECT_EQ(n->text, "");
}

TEST(DocxUtil, AnnotationIdsAndRegularNotes) {
    // Ids count only with the w: prefix, at any depth, so 99 and 98 are passed over, as are "x"
    // and -1. The highest left is "+7".
    EXPECT_EQ(max_annotation_id(parse(R"(<w:body xmlns:w="x"><w:ins w:id="5"><w:del w:id="+7"/></w:ins>)"
                                      R"(<w:c w:id="x"/><w:d w:id="-1"/><w:e id="99"/><v:e xmlns:v="y" v:id="98"/></w:body>)")),
              7u);
    // This is 2 to the power 64, one more than 64 unsigned bits hold. It is skipped, not wrapped,
    // and 0 is the answer when no id counts.
    EXPECT_EQ(max_annotation_id(parse(R"(<a w:id="18446744073709551616" xmlns:w="x"/>)")), 0u);
    EXPECT_TRUE(is_regular_note(parse("<w:footnote xmlns:w='x'/>")));
    EXPECT_TRUE(is_regular_note(parse(R"(<footnote type="normal"/>)")));
    EXPECT_FALSE(is_regular_note(parse(R"(<footnote type="separator"/>)")));
    EXPECT_FALSE(is_regular_note(parse(R"(<footnote type="continuationSeparator"/>)")));
    // A missing type makes a footnote regular, but not an endnote.
    EXPECT_FALSE(is_regular_note(parse("<endnote/>")));
}

}  // namespace
}  // namespace ovisto::document::docx
