/*
 * Each test feeds small XML snippets to the ODT style reader and checks the values that come back.
 * Most tests wrap their snippets in Pieces, which flat() turns into one document string; that is
 * parsed and passed to StyleSheet::build, and the test then queries the finished sheet. The others
 * call the free functions for lengths, colours, font names and filtering directly. No state is
 * shared between tests, so each one states its full input and can be changed alone.
 */
#include "core/document/odt/odt_styles.hpp"

#include <gtest/gtest.h>

#include "core/document/package/xml.hpp"
#include "tests/core/document/odt/odt_fixture.hpp"

namespace ovisto::document::odt {
namespace {

using test::odt::flat;
using test::odt::Pieces;

// A style sheet from a flat document's pieces.
struct Sheet {
    // Declared before sheet so that it is constructed first and destroyed last; build is handed a
    // pointer to this element.
    xml::Element root;
    StyleSheet sheet;
    // The pieces must form well-formed XML, because the parse result is dereferenced without a
    // test.
    explicit Sheet(const Pieces& p) : root(*xml::parse(flat(p))) {
        // build takes a range of root elements; a flat document keeps its styles, automatic styles
        // and fonts in one tree, so a single root is enough here.
        const xml::Element* roots[] = {&root};
        sheet = StyleSheet::build(roots);
    }
};

// The accepted units are cm, mm, in, pt, pc and px, all converted to points. An inch is 72 points,
// so 2.54cm gives 72, and 12px gives 9 because 96 pixels make an inch.
TEST(OdtLength, ParsesTheSixUnitsAndRefusesTheRest) {
    struct Case {
        const char* text;
        std::optional<float> points;
    };
    // Spaces around the text or before the unit are accepted, as are a sign, a missing leading
    // zero and an exponent. Units are case-sensitive, a bare number or bare unit is refused, and
    // so is a decimal comma. The inf and nan rows matter because standard number parsers accept
    // those words as numbers.
    const Case cases[] = {
        {"2.54cm", 72.0f}, {"1in", 72.0f},        {"1pc", 12.0f},  {"12px", 9.0f},       {" 10mm ", 28.346457f},
        {"-0.5cm", -14.173228f}, {"5 pt", 5.0f},  {"+3pt", 3.0f},  {".5in", 36.0f},      {"1e1pt", 10.0f},
        {"12", std::nullopt},   {"cm", std::nullopt}, {"12PT", std::nullopt}, {"1.5em", std::nullopt},
        {"50%", std::nullopt},  {"", std::nullopt},   {"infpt", std::nullopt}, {"nanpt", std::nullopt},
        {"1,5cm", std::nullopt}, {"x", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto got = parse_length(c.text);
        // Both sides must agree on presence before either optional is dereferenced. The ASSERT
        // leaves the test at the first mismatch, so later rows are not run.
        ASSERT_EQ(got.has_value(), c.points.has_value());
        if (got) {
            EXPECT_NEAR(*got, *c.points, 1e-4);
        }
    }
}

// Hex digits may mix cases: 7F reads as 127. Unlike a length, a colour with a leading space is
// refused, and so are the three-digit short form and colour names.
TEST(OdtColor, AcceptsOnlyHashAndSixHexDigits) {
    EXPECT_EQ(parse_color("#00ff7F"), (Rgb{0, 255, 127}));
    EXPECT_EQ(parse_color("#FFFFFF"), (Rgb{255, 255, 255}));
    for (const char* bad : {"#00FF7", "00FF7F", "#FFF", "red", "transparent", " #000000", "#00000g", "#0000000"}) {
        EXPECT_EQ(parse_color(bad), std::nullopt) << bad;
    }
}

TEST(OdtFonts, FamilyNamesLoseQuotesAndGenericFallbacks) {
    // The first entry of the comma-separated list is taken, then stripped of outer spaces and of
    // single or double quotes.
    EXPECT_EQ(family_name(R"(  "Liberation Serif" , serif)"), "Liberation Serif");
    EXPECT_EQ(family_name("'DejaVu Sans', sans-serif"), "DejaVu Sans");
    EXPECT_EQ(family_name("Arial"), "Arial");
    EXPECT_EQ(family_name(""), "");

    // The namespace URIs are arbitrary short strings that only bind the prefixes. The third child
    // is not a font-face and must not be counted, hence the expected size of two.
    auto decls = xml::parse(R"(<d xmlns:style="s" xmlns:svg="v"><style:font-face style:name="F1" svg:font-family="'Noto Sans', sans"/>)"
                            R"(<style:font-face style:name="Bare"/><other style:name="x"/></d>)");
    ASSERT_TRUE(decls);
    auto faces = font_faces(*decls);
    ASSERT_EQ(faces.size(), 2u);
    EXPECT_EQ(faces[0], (std::pair<std::string, std::string>("F1", "Noto Sans")));
    // A face without svg:font-family stands for itself, so its style:name serves as the family
    // too.
    EXPECT_EQ(faces[1], (std::pair<std::string, std::string>("Bare", "Bare")));
}

// One text-properties attribute at a time, on an automatic text style.
TEST(OdtStyleProps, TextPropertiesReadAsTheirRulesSay) {
    struct Case {
        const char* attr;
        const char* value;
        TextProps want;
    };
    // Each expected value sets one field and leaves the rest unset. Comparing whole TextProps
    // therefore also proves that an attribute touches no other property.
    auto bold = [](bool b) { TextProps t; t.bold = b; return t; };
    auto italic = [](bool b) { TextProps t; t.italic = b; return t; };
    auto vertical = [](VerticalAlign v) { TextProps t; t.vertical = v; return t; };
    TextProps none_highlight;
    // highlight is an optional inside an optional. This assignment fills the outer one with an
    // empty inner one, meaning "stated as no highlight"; assigning std::nullopt would clear the
    // outer one and mean "not stated".
    none_highlight.highlight = std::optional<Rgb>();
    TextProps yellow;
    yellow.highlight = Rgb{255, 255, 0};
    TextProps red;
    red.color = Rgb{255, 0, 0};
    TextProps size;
    size.size = 14.0f;
    // A numeric weight is bold from 600 up, so 500 is a stated false rather than unset. For
    // text-position the sign of the first percentage decides: -33% is subscript, 33% superscript,
    // 0% or an empty value baseline. A transparent background is a statement, whereas a
    // transparent text colour and a relative font size leave the property unset.
    const Case cases[] = {
        {"fo:font-weight", "700", bold(true)},
        {"fo:font-weight", "600", bold(true)},
        {"fo:font-weight", "+650", bold(true)},
        {"fo:font-weight", "500", bold(false)},
        {"fo:font-weight", "bolder", bold(false)},
        {"fo:font-weight", "bold", bold(true)},
        {"fo:font-weight", "normal", bold(false)},
        {"fo:font-style", "oblique", italic(true)},
        {"fo:font-style", "normal", italic(false)},
        {"style:text-position", "super 58%", vertical(VerticalAlign::Superscript)},
        {"style:text-position", "-33% 100%", vertical(VerticalAlign::Subscript)},
        {"style:text-position", "0% 100%", vertical(VerticalAlign::Baseline)},
        {"style:text-position", "33%", vertical(VerticalAlign::Superscript)},
        {"style:text-position", "sub", vertical(VerticalAlign::Subscript)},
        {"style:text-position", "", vertical(VerticalAlign::Baseline)},
        {"fo:background-color", "transparent", none_highlight},
        {"fo:background-color", "#ffff00", yellow},
        {"fo:color", "#ff0000", red},
        {"fo:color", "transparent", TextProps{}},
        {"fo:font-size", "14pt", size},
        {"fo:font-size", "120%", TextProps{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.attr) + "=" + c.value);
        // Values go into the markup unescaped, so a new row must not contain a double quote, an
        // ampersand or a less-than sign.
        Sheet s(Pieces{.automatic = std::string(R"(<style:style style:name="T" style:family="text"><style:text-properties )") +
                                    c.attr + "=\"" + c.value + "\"/></style:style>"});
        const StyleEntry* e = s.sheet.get("text", "T");
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->props.text, c.want);
    }
}

TEST(OdtStyleProps, ParagraphPropertiesReadAsTheirRulesSay) {
    auto props = [](const std::string& attrs) {
        Sheet s(Pieces{.automatic = R"(<style:style style:name="P" style:family="paragraph"><style:paragraph-properties )" +
                                    attrs + "/></style:style>"});
        // The plain auto return type copies the properties out, which is needed because the sheet
        // dies when the lambda returns. Returning a reference would leave it dangling.
        return s.sheet.get("paragraph", "P")->props;
    };
    // Percentages become a factor, so 115% is stored as 1.15. Absolute heights and "normal" leave
    // the field empty.
    EXPECT_FLOAT_EQ(*props(R"(fo:line-height="115%")").line_height, 1.15f);
    EXPECT_FLOAT_EQ(*props(R"(fo:line-height="100 %")").line_height, 1.0f);
    EXPECT_FALSE(props(R"(fo:line-height="0.6cm")").line_height);
    EXPECT_FALSE(props(R"(fo:line-height="normal")").line_height);
    EXPECT_EQ(props(R"(fo:text-align="right")").align, Align::End);
    EXPECT_EQ(props(R"(fo:text-align="end")").align, Align::End);
    EXPECT_EQ(props(R"(fo:text-align="left")").align, Align::Start);
    EXPECT_EQ(props(R"(fo:text-align="center")").align, Align::Center);
    EXPECT_EQ(props(R"(fo:text-align="justify")").align, Align::Justify);
    EXPECT_EQ(props(R"(fo:break-before="page")").break_before, true);
    // A break value other than "page" is still a statement: the field holds false instead of
    // staying unset.
    EXPECT_EQ(props(R"(fo:break-before="column")").break_before, false);
    EXPECT_EQ(props(R"(fo:break-after="page")").break_after, true);
    EXPECT_EQ(props(R"(fo:border-bottom="0.06pt solid #000000")").rule, true);
    EXPECT_EQ(props(R"(fo:border-bottom="none")").rule, false);
    // An unreadable length drops just its own field: "x" leaves indent_right empty while the other
    // four are read. A negative first-line indent is legal and keeps its sign.
    auto m = props(R"(fo:margin-top="1cm" fo:margin-bottom="6pt" fo:margin-left="1in" fo:margin-right="x" fo:text-indent="-12pt")");
    EXPECT_NEAR(*m.space_before, 28.346457f, 1e-4);
    EXPECT_FLOAT_EQ(*m.space_after, 6.0f);
    EXPECT_FLOAT_EQ(*m.indent_left, 72.0f);
    EXPECT_FALSE(m.indent_right);
    EXPECT_FLOAT_EQ(*m.indent_first, -12.0f);
}

TEST(OdtStyleSheet, FontNamesGoThroughTheFaceDeclarations) {
    // A font-name is looked up among the face declarations, so F1 becomes Liberation Sans, while
    // an undeclared name is kept as it is. A direct fo:font-family is cleaned of quotes and
    // fallbacks, and an empty one sets no font. Designated initialisers must follow the member
    // order of Pieces, hence automatic before fonts.
    Sheet s(Pieces{.automatic = R"(<style:style style:name="A" style:family="text"><style:text-properties style:font-name="F1"/></style:style>)"
                                R"(<style:style style:name="B" style:family="text"><style:text-properties style:font-name="Unknown"/></style:style>)"
                                R"(<style:style style:name="C" style:family="text"><style:text-properties fo:font-family="'Quoted', serif"/></style:style>)"
                                R"(<style:style style:name="D" style:family="text"><style:text-properties fo:font-family=""/></style:style>)",
                   .fonts = R"(<style:font-face style:name="F1" svg:font-family="'Liberation Sans'"/>)"});
    EXPECT_EQ(s.sheet.get("text", "A")->props.text.font->name(), "Liberation Sans");
    EXPECT_EQ(s.sheet.get("text", "B")->props.text.font->name(), "Unknown");
    EXPECT_EQ(s.sheet.get("text", "C")->props.text.font->name(), "Quoted");
    EXPECT_FALSE(s.sheet.get("text", "D")->props.text.font);
}

TEST(OdtStyleSheet, InheritanceFollowsAutomaticOrAllAncestorsAndSurvivesALoop) {
    // P2 inherits from P1, and P1 from the common style Standard. X and Y name each other as
    // parent and so form a loop.
    Sheet s(Pieces{
        .styles = R"(<style:style style:name="Standard" style:family="paragraph"><style:paragraph-properties fo:margin-top="0.5cm" fo:text-align="center"/></style:style>)"
                  R"(<style:style style:name="X" style:family="paragraph" style:parent-style-name="Y"/>)"
                  R"(<style:style style:name="Y" style:family="paragraph" style:parent-style-name="X"/>)",
        .automatic = R"(<style:style style:name="P1" style:family="paragraph" style:parent-style-name="Standard"><style:paragraph-properties fo:text-align="end"/></style:style>)"
                     R"(<style:style style:name="P2" style:family="paragraph" style:parent-style-name="P1"><style:paragraph-properties fo:margin-bottom="2pt"/></style:style>)"});
    // The flag selects how far the walk goes: true follows all ancestors, false stays within
    // automatic styles.
    StyleProps all = s.sheet.resolve_with("P2", true);
    // Only Standard states a top margin, two steps up from P2: 0.5cm is about 14.17 points.
    EXPECT_NEAR(*all.space_before, 14.173228f, 1e-4);
    EXPECT_EQ(all.align, Align::End);  // the nearest statement wins
    EXPECT_FLOAT_EQ(*all.space_after, 2.0f);
    StyleProps direct = s.sheet.resolve_with("P2", false);
    // With the common styles left out, Standard's margin is gone, but the alignment from P1, an
    // automatic style, still applies.
    EXPECT_FALSE(direct.space_before);
    EXPECT_EQ(direct.align, Align::End);
    EXPECT_EQ(s.sheet.chain("paragraph", "P2", false).size(), 2u);
    // Standard is itself a common style, so a walk limited to automatic styles has nothing to
    // start with.
    EXPECT_TRUE(s.sheet.chain("paragraph", "Standard", false).empty());
    EXPECT_TRUE(s.sheet.chain("paragraph", std::nullopt, true).empty());
    EXPECT_TRUE(s.sheet.chain("text", "P2", true).empty());  // families do not mix
    // A chain is cut at 16 entries, which is what ends the loop: X and Y alternate eight times
    // each. Changing the cap means changing this number.
    EXPECT_EQ(s.sheet.chain("paragraph", "X", true).size(), 16u);
    EXPECT_EQ(s.sheet.resolve_with("X", true), StyleProps{});
}

TEST(OdtStyleSheet, SpanStylesApplyOverTheBaseWithNoneAsAStatement) {
    Sheet s(Pieces{.styles = R"(<style:style style:name="Strong" style:family="text"><style:text-properties fo:font-weight="bold"/></style:style>)",
                   .automatic = R"(<style:style style:name="T1" style:family="text"><style:text-properties fo:background-color="transparent" fo:color="transparent"/></style:style>)"
                                R"(<style:style style:name="T2" style:family="text" style:parent-style-name="Strong"><style:text-properties fo:font-style="italic"/></style:style>)"});
    TextProps base;
    base.highlight = Rgb{255, 255, 0};
    base.color = Rgb{1, 2, 3};
    TextProps t1 = s.sheet.span("T1", base);
    // Two checks are needed: the outer optional shows that T1 made a statement, the inner one that
    // the statement is "none". It replaces the yellow of the base, while the transparent text
    // colour says nothing and lets the base colour through.
    ASSERT_TRUE(t1.highlight.has_value());
    EXPECT_FALSE(t1.highlight->has_value());
    EXPECT_EQ(t1.color, (Rgb{1, 2, 3}));
    TextProps t2 = s.sheet.span("T2", {});
    EXPECT_EQ(t2.italic, true);
    EXPECT_FALSE(t2.bold);  // common character styles are not applied
    // A span that names a common style directly also gets the base back unchanged.
    EXPECT_EQ(s.sheet.span("Strong", base), base);
}

TEST(OdtStyleSheet, RolesComeFromStyleNamesAlongTheWholeChain) {
    Sheet s(Pieces{.styles = R"(<style:style style:name="Quotations" style:family="paragraph"/>)"
                             R"(<style:style style:name="Title" style:family="paragraph"/>)"
                             R"(<style:style style:name="Preformatted_20_Text" style:family="paragraph"/>)"
                             R"(<style:style style:name="Heading_20_1" style:family="paragraph" style:default-outline-level="1"/>)",
                   .automatic = R"(<style:style style:name="P1" style:family="paragraph" style:parent-style-name="Quotations"/>)"
                                R"(<style:style style:name="Lonely" style:family="text"/>)"
                                R"(<style:style style:name="T" style:family="text" style:parent-style-name="Title"/>)"});
    // P1 has no telling name of its own; the role comes from its parent Quotations. Here common
    // styles do count, unlike in span().
    EXPECT_EQ(s.sheet.role_of("P1"), Role::quote());
    EXPECT_EQ(s.sheet.role_of("Title"), Role::title());
    EXPECT_EQ(s.sheet.role_of("Preformatted_20_Text"), Role::code());
    EXPECT_EQ(s.sheet.role_of("Heading_20_1"), Role::body());  // headings come from text:h
    EXPECT_EQ(s.sheet.role_of("T"), Role::body());             // only paragraph styles count
    EXPECT_EQ(s.sheet.role_of(std::nullopt), Role::body());
    EXPECT_EQ(s.sheet.role_style(Role::quote()), "Quotations");
    // The reverse lookup gives a name even when the sheet declares no such style: Standard does
    // not appear in this one.
    EXPECT_EQ(s.sheet.role_style(Role::body()), "Standard");
    EXPECT_EQ(s.sheet.role_style(Role::code()), "Preformatted_20_Text");
}

TEST(OdtStyleSheet, HeadingStylesPreferTheStandardNameThenByteOrder) {
    // Each call builds a fresh sheet and asks which style name a level 2 heading should use.
    auto heading = [](const std::string& styles, const std::string& automatic = {}) {
        Sheet s(Pieces{.styles = styles, .automatic = automatic});
        return s.sheet.role_style(Role::heading(2));
    };
    const std::string standard = R"(<style:style style:name="Heading_20_2" style:family="paragraph" style:default-outline-level="2"/>)";
    const std::string other = R"(<style:style style:name="Rubrik_20_2" style:family="paragraph" style:default-outline-level="2"/>)";
    const std::string another = R"(<style:style style:name="Kop_20_2" style:family="paragraph" style:default-outline-level="2"/>)";
    // The standard name wins although the other style comes first in the document.
    EXPECT_EQ(heading(other + standard), "Heading_20_2");
    EXPECT_EQ(heading(other), "Rubrik_20_2");
    EXPECT_EQ(heading(""), "Heading_20_2");
    // Without the standard name the lowest name in byte order wins, not the first declared: K
    // sorts before R.
    EXPECT_EQ(heading(other + another), "Kop_20_2");
    EXPECT_EQ(heading("", other), "Heading_20_2");  // automatic styles are no candidates
}

TEST(OdtStyleSheet, MasterPagesComeFromTheFirstStyleThatNamesOne) {
    // P1 inherits Landscape from Big. P2 has the same parent but states an empty name, and that
    // statement ends the search, so the result is no master page instead of Landscape.
    Sheet s(Pieces{.styles = R"(<style:style style:name="Big" style:family="paragraph" style:master-page-name="Landscape"/>)",
                   .automatic = R"(<style:style style:name="P1" style:family="paragraph" style:parent-style-name="Big"/>)"
                                R"(<style:style style:name="P2" style:family="paragraph" style:parent-style-name="Big" style:master-page-name=""/>)"
                                R"(<style:style style:name="Tb" style:family="table" style:master-page-name="First"/>)"});
    auto element = [](const char* xml) { return *xml::parse(xml); };
    auto p1 = element(R"(<text:p xmlns:text="t" text:style-name="P1"/>)");
    auto p2 = element(R"(<text:p xmlns:text="t" text:style-name="P2"/>)");
    auto tb = element(R"(<table:table xmlns:table="t" table:style-name="Tb"/>)");
    // The element decides which family is searched. Tb is a table style, so a paragraph naming it
    // finds nothing.
    auto tb_as_p = element(R"(<text:p xmlns:text="t" text:style-name="Tb"/>)");
    EXPECT_EQ(s.sheet.master_page(&p1), "Landscape");
    EXPECT_EQ(s.sheet.master_page(&p2), std::nullopt);
    EXPECT_EQ(s.sheet.master_page(&tb), "First");
    EXPECT_EQ(s.sheet.master_page(&tb_as_p), std::nullopt);
    EXPECT_EQ(s.sheet.master_page(nullptr), std::nullopt);
}

TEST(OdtStyleSheet, ListKindsPerLevel) {
    // Levels count from 1 in the markup and from 0 in ListKinds. Levels without a numbered style
    // stay bullets, and an image level counts as a bullet. Level 11 changes nothing, and the list
    // style without a name is left out, so two entries remain.
    Sheet s(Pieces{.automatic = R"(<text:list-style style:name="L1"><text:list-level-style-number text:level="1"/>)"
                                R"(<text:list-level-style-bullet text:level="2"/><text:list-level-style-image text:level="3"/>)"
                                R"(<text:list-level-style-number text:level="11"/></text:list-style>)"
                                R"(<text:list-style style:name="L2"><text:list-level-style-bullet text:level="1"/>)"
                                R"(<text:list-level-style-number text:level="0"/><text:list-level-style-number text:level="+5"/></text:list-style>)"
                                R"(<text:list-style><text:list-level-style-number/></text:list-style>)"});
    const auto& kinds = s.sheet.list_kinds();
    ASSERT_EQ(kinds.size(), 2u);
    ListKinds l1;
    l1.fill(ListKind::Bullet);
    l1[0] = ListKind::Numbered;
    EXPECT_EQ(kinds.at("L1"), l1);
    ListKinds l2;
    l2.fill(ListKind::Bullet);
    // Level 0 lands on the first level and, coming later, overrides the bullet stated there. "+5"
    // is read as 5 and fills index 4.
    l2[0] = ListKind::Numbered;
    l2[4] = ListKind::Numbered;
    EXPECT_EQ(kinds.at("L2"), l2);
}

TEST(OdtStyleSheet, ColumnWidthsAreAllOrNothingAndBounded) {
    const std::string automatic =
        R"(<style:style style:name="C1" style:family="table-column"><style:table-column-properties style:column-width="2cm"/></style:style>)"
        R"(<style:style style:name="C2" style:family="table-column"><style:table-column-properties style:column-width="1in"/></style:style>)";
    Sheet s(Pieces{.automatic = automatic});
    auto widths = [&](const char* columns) {
        auto t = xml::parse(std::string(R"(<table:table xmlns:table="t">)") + columns + "</table:table>");
        // The pointers refer to elements inside t, so t has to stay alive until column_widths
        // returns.
        std::vector<const xml::Element*> els;
        for (const xml::Element& e : t->elements()) els.push_back(&e);
        return s.sheet.column_widths(els);
    };
    auto w = widths(R"(<table:table-column table:style-name="C1"/><table:table-column table:style-name="C2" table:number-columns-repeated="3"/>)");
    // One column of C1 plus C2 repeated three times gives four widths: about 56.69 once, then 72
    // three times.
    ASSERT_EQ(w.size(), 4u);
    EXPECT_NEAR(w[0], 56.692913f, 1e-4);
    EXPECT_FLOAT_EQ(w[1], 72.0f);
    EXPECT_FLOAT_EQ(w[3], 72.0f);
    // A single column whose width cannot be found empties the whole result, so a caller never gets
    // a list with gaps. A column without a style name has the same effect.
    EXPECT_TRUE(widths(R"(<table:table-column table:style-name="C1"/><table:table-column table:style-name="C9"/>)").empty());
    EXPECT_TRUE(widths(R"(<table:table-column table:style-name="C1"/><table:table-column/>)").empty());
    EXPECT_EQ(widths(R"(<table:table-header-columns><table:table-column table:style-name="C1"/></table:table-header-columns><table:table-column table:style-name="C2" table:number-columns-repeated="0"/>)").size(), 1u);
    // One attribute cannot ask for billions of widths.
    EXPECT_TRUE(widths(R"(<table:table-column table:style-name="C1" table:number-columns-repeated="2000000000"/>)").empty());
}

TEST(OdtModeledFilter, KeepsOnlyWhatTheModelCannotHold) {
    // The comparison is on serialised text, so attribute order and self-closing tags matter in the
    // expected strings.
    auto strip = [](const char* style) { return strip_modeled(*xml::parse(style)).to_xml(); };
    const char* ns = R"( xmlns:style="s" xmlns:fo="f" xmlns:officeooo="o")";
    // Everything here is modelled, including name, family and parent. The paragraph-properties
    // child loses both attributes and disappears, leaving a bare element that still carries its
    // namespace declarations.
    EXPECT_EQ(strip((std::string("<style:style") + ns +
                     R"( style:name="P1" style:family="paragraph" style:parent-style-name="Standard"><style:paragraph-properties fo:text-align="end" fo:margin-top="0.5cm"/></style:style>)")
                        .c_str()),
              std::string("<style:style") + ns + "/>");
    // An absolute line height stays because the model holds only percentages. The rsid is dropped
    // along with the modelled weight, while letter-spacing has no field and survives.
    EXPECT_EQ(strip((std::string("<style:style") + ns +
                     R"( style:name="P1"><style:paragraph-properties fo:line-height="0.5cm" fo:text-align="end"/><style:text-properties officeooo:rsid="00a" fo:font-weight="bold" fo:letter-spacing="1pt"/></style:style>)")
                        .c_str()),
              std::string("<style:style") + ns +
                  R"(><style:paragraph-properties fo:line-height="0.5cm"/><style:text-properties fo:letter-spacing="1pt"/></style:style>)");
    // For paragraphs the answer depends on the value as well as the name: a percentage line height
    // fits the model, a margin of "auto" is no length and does not.
    EXPECT_TRUE(modeled_paragraph("fo:line-height", " 120% "));
    EXPECT_FALSE(modeled_paragraph("fo:margin-left", "auto"));
    // Reading "none" yields a rule of false, yet the filter does not count it as modelled, so the
    // attribute is kept.
    EXPECT_FALSE(modeled_paragraph("fo:border-bottom", "none"));
    EXPECT_TRUE(modeled_text("style:text-line-through-type"));
    EXPECT_FALSE(modeled_text("fo:letter-spacing"));
    EXPECT_FALSE(modeled_text("font-size"));  // qualified names only
}

}  // namespace
}  // namespace ovisto::document::odt
