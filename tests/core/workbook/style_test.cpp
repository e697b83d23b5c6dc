// The styles part model, colours, cell-format derivation and the writer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/workbook/style.hpp"

using namespace ovisto::workbook;
using namespace ovisto::workbook::style;

namespace {

// Shared fixture for the tests that need a full part. Its counts and order matter: with two fonts
// and four cell formats, the first derived font is index 2 and the first derived format is index
// 4. Format 1 sets every property, format 2 names font 7, which is not there, and format 3 names
// number format 200, which nothing declares. No whitespace stands between the elements, so the
// writer test can build its expected bytes by plain string edits.
const std::string kStyles =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
    "<numFmts count=\"2\"><numFmt numFmtId=\"164\" formatCode=\"0.000\"/><numFmt numFmtId=\"14\" formatCode=\"yyyy\"/></numFmts>"
    "<fonts count=\"2\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font>"
    "<font><b/><i val=\" FALSE \"/><sz val=\"11\"/><color theme=\"4\" tint=\"-0.5\"/></font></fonts>"
    "<fills count=\"3\"><fill><patternFill patternType=\"none\"/></fill><fill><patternFill patternType=\"gray125\"/></fill>"
    "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"FFFF0000\"/></patternFill></fill></fills>"
    "<borders count=\"2\"><border><left/><right/><top/><bottom/><diagonal/></border>"
    "<border><left style=\"thin\"><color auto=\"1\"/></left><right style=\"none\"/><top/><bottom style=\"double\"/><diagonal/></border></borders>"
    "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\"/></cellStyleXfs>"
    "<cellXfs count=\"4\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
    "<xf numFmtId=\"164\" fontId=\"1\" fillId=\"2\" borderId=\"1\" applyFont=\"1\"><alignment horizontal=\"centerContinuous\"/></xf>"
    "<xf numFmtId=\"14\" fontId=\"7\"/><xf numFmtId=\"200\"><alignment horizontal=\"general\" wrapText=\"1\"/></xf></cellXfs>"
    "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\"/></cellStyles></styleSheet>";

// Only slot 4 is set, the one that font 1 refers to. Its values stay whole when halved, so tint
// -0.5 gives exactly (100, 50, 0).
std::vector<Rgb> theme() {
    std::vector<Rgb> t(12);
    t[4] = {200, 100, 0};
    return t;
}

TEST(WorkbookStyles, ParseAndResolve) {
    auto s = Styles::parse(kStyles, theme());
    ASSERT_TRUE(s) << s.error().display();
    EXPECT_EQ(s->prefix, "");
    EXPECT_EQ(s->collection(Kind::Fonts).ranges.size(), 2u);
    // The key lists attributes sorted by name, while the fixture writes numFmtId first. Attribute
    // order therefore can't make two equal entries look different.
    EXPECT_EQ(s->collection(Kind::CellXfs).keys[0], "<0:xf[borderId=0,fillId=0,fontId=0,numFmtId=0]");
    ASSERT_EQ(s->formats.size(), 4u);
    const CellFormat& f = s->formats[1];
    EXPECT_EQ(f.number_format, std::optional<std::string>("0.000"));
    EXPECT_TRUE(f.bold);
    // The font does have an i element, but its val is " FALSE ". It must be trimmed and compared
    // without regard to case before it switches italic off.
    EXPECT_FALSE(f.italic);
    EXPECT_EQ(f.font_color, (Rgb{100, 50, 0}));
    EXPECT_EQ(f.fill_color, (Rgb{255, 0, 0}));
    // The order is left, right, top, bottom. A side counts only when its style is present and not
    // "none": the fixture has left thin, right "none", top without a style and bottom double.
    EXPECT_EQ(f.borders, (Borders{true, false, false, true}));
    EXPECT_EQ(f.horizontal, Align::Center);
    EXPECT_EQ(s->formats[2].number_format, std::optional<std::string>("yyyy")) << "a custom code overrides the built-in";
    EXPECT_FALSE(s->formats[2].bold) << "a font past the end gives nothing";
    // Id 200 is neither declared in numFmts nor known as a built-in, so no code is made up for it.
    EXPECT_EQ(s->formats[3].number_format, std::nullopt);
    // An explicit "general" reads the same as no alignment at all, although the element is still
    // kept for its wrapText.
    EXPECT_EQ(s->formats[3].horizontal, std::nullopt);
    EXPECT_EQ(s->resolve_index(99), CellFormat{});
    std::vector<std::string> sections;
    for (const auto& [n, at] : s->sections) sections.push_back(n);
    // Sections follow document order and hold just the direct children of the root, so nested
    // elements such as font or xf don't show up here.
    EXPECT_EQ(sections, (std::vector<std::string>{"numFmts", "fonts", "fills", "borders", "cellStyleXfs", "cellXfs", "cellStyles"}));
}

TEST(WorkbookStyles, RefusesWhatIsNoStylesPart) {
    auto empty = Styles::parse("", {});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().display(), "conversion error: malformed workbook xml: no root element");
    // The root is opened but never closed, which is refused. The self-closing form below is
    // complete and parses.
    auto open_only = Styles::parse("<styleSheet>", {});
    ASSERT_FALSE(open_only);
    // A styles part without any styles is the default styles, not a refusal.
    auto self_closing = Styles::parse("<styleSheet/>", {});
    ASSERT_TRUE(self_closing) << self_closing.error().display();
    // There is no cellXfs to read, yet one format exists, so index 0 still resolves.
    EXPECT_EQ(self_closing->formats.size(), 1u);
    EXPECT_EQ(self_closing->default_format.number_format, std::optional<std::string>("General"));
    EXPECT_FALSE(self_closing->default_format.bold);
}

TEST(WorkbookStyles, CanonicalFormsAndInterning) {
    // The number after each bracket is the nesting depth. The self-closing alignment leaves no end
    // mark, while xf, which has a separate end tag, adds ">0".
    EXPECT_EQ(canonical("<xf numFmtId=\"0\" fontId=\"1\"><alignment horizontal=\"center\"/></xf>"),
              "<0:xf[fontId=1,numFmtId=0]<1:alignment[horizontal=center]>0");
    // Namespace prefix, quote character and spacing inside the tag don't count. The next two
    // checks show what does: an empty pair differs from a self-closing tag, and entities are
    // compared as written, not decoded.
    EXPECT_EQ(canonical("<x:b  val='1' />"), canonical("<b val=\"1\"/>"));
    EXPECT_NE(canonical("<b></b>"), canonical("<b/>"));
    EXPECT_NE(canonical("<b v=\"&amp;\"/>"), canonical("<b v=\"&#38;\"/>"));
    auto s = Styles::parse(kStyles, theme());
    ASSERT_TRUE(s);
    // Whitespace between child elements is ignored too, so this finds font 0 of the fixture
    // instead of adding a copy.
    EXPECT_EQ(s->intern(Kind::Fonts, "<font>\n<sz val='11'/> <name val=\"Calibri\"/></font>"), 0u);
    EXPECT_EQ(s->intern(Kind::Fonts, "<font><b/></font>"), 2u);
    EXPECT_EQ(s->intern(Kind::Fonts, "<font><b></b></font>"), 3u);
    // The search covers entries added earlier, not just parsed ones: it returns the font added as
    // 2 two lines above, so the added list stays at two.
    EXPECT_EQ(s->intern(Kind::Fonts, "<font><b /></font>"), 2u);
    EXPECT_EQ(s->collection(Kind::Fonts).added.size(), 2u);
    EXPECT_EQ(number(" +12 "), 12u);
    EXPECT_EQ(number("-1"), std::nullopt);
    // A missing val means true, which is what makes a bare b element in a font bold.
    EXPECT_TRUE(flag(std::nullopt));
    EXPECT_TRUE(flag(""));
    EXPECT_FALSE(flag(" False "));
}

TEST(WorkbookStyles, Colours) {
    EXPECT_EQ(Rgb::parse("FF0000FF"), (Rgb{0, 0, 255}));
    EXPECT_EQ(Rgb::parse(" 0000FF "), (Rgb{0, 0, 255}));
    // With eight characters the first two are dropped without being checked, so "zz" does no harm.
    // "GG0000" has just six, all of them are colour digits, and it is refused.
    EXPECT_EQ(Rgb::parse("zz0000FF"), (Rgb{0, 0, 255}));
    EXPECT_EQ(Rgb::parse("00FF"), std::nullopt);
    EXPECT_EQ(Rgb::parse("GG0000"), std::nullopt);
    // The literal is split in two because a hex escape takes in every hex digit that follows, and
    // "0000FF" would be read as part of it.
    EXPECT_EQ(Rgb::parse("\xC3\xA9" "0000FF"), std::nullopt) << "seven characters, eight bytes";
    auto t = theme_colors("<a:theme xmlns:a=\"u\"><a:clrScheme><a:dk1><a:sysClr val=\"windowText\" lastClr=\"000000\"/></a:dk1>"
                          "<a:lt1><a:sysClr lastClr=\"FFFFFF\"/></a:lt1><a:dk2><a:srgbClr val=\"1F497D\"/><a:srgbClr val=\"FFFFFF\"/></a:dk2>"
                          "<a:lt2><a:schemeClr val=\"x\"/></a:lt2><a:accent1><a:srgbClr val=\"4F81BD\"/></a:accent1></a:clrScheme></a:theme>");
    ASSERT_TRUE(t);
    ASSERT_EQ(t->size(), 12u);
    // The first two pairs are swapped against document order: lt1, dk1, lt2, dk2. A sysClr gives
    // its lastClr, lt2 stays black because a schemeClr names no direct colour, and of the two
    // srgbClr in dk2 the first wins.
    EXPECT_EQ((*t)[0], (Rgb{255, 255, 255}));
    EXPECT_EQ((*t)[1], (Rgb{0, 0, 0}));
    EXPECT_EQ((*t)[2], (Rgb{0, 0, 0}));
    EXPECT_EQ((*t)[3], (Rgb{0x1F, 0x49, 0x7D}));
    EXPECT_EQ((*t)[4], (Rgb{0x4F, 0x81, 0xBD}));
    auto s = Styles::parse(kStyles, theme());
    ASSERT_TRUE(s);
    // An rgb value wins over a theme index. Theme 12 is one past the twelve slots and indexed
    // colours are not resolved. A positive tint moves each channel towards 255: 200 + 55 * 0.5 =
    // 227.5, rounded to 228. Tints beyond -1 or 1 end at black or white, and a tint without a base
    // colour gives nothing.
    const struct {
        std::string element;
        std::optional<Rgb> want;
    } cases[] = {
        {"<color rgb=\"FFFF0000\" theme=\"4\"/>", Rgb{255, 0, 0}},
        {"<color theme=\"12\"/>", std::nullopt},
        {"<color indexed=\"8\"/>", std::nullopt},
        {"<color theme=\"4\" tint=\"-0.5\"/>", Rgb{100, 50, 0}},
        {"<color theme=\"4\" tint=\"0.5\"/>", Rgb{228, 178, 128}},
        {"<color rgb=\"000000\" tint=\"0.25\"/>", Rgb{64, 64, 64}},
        {"<color theme=\"4\" tint=\"-2\"/>", Rgb{0, 0, 0}},
        {"<color theme=\"4\" tint=\"3\"/>", Rgb{255, 255, 255}},
        {"<color tint=\"0.5\"/>", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(s->color(c.element), c.want) << c.element;
    auto x = Styles::parse("<x:styleSheet xmlns:x=\"u\"></x:styleSheet>", {});
    ASSERT_TRUE(x);
    // The prefix comes from the root element, so new elements land in the same namespace as the
    // part. 171 is written as AB, after a fixed FF alpha.
    EXPECT_EQ(x->color_element("color", {1, 2, 171}), "<x:color rgb=\"FF0102AB\"/>");
}

TEST(WorkbookStyles, DeriveReusesEqualEntries) {
    auto s = Styles::parse(kStyles, theme());
    ASSERT_TRUE(s);
    // Bold on a font that already is bold: only the apply flag would change.
    EXPECT_EQ(*s->derive(1u, CellEdit::bold(true)), std::optional<std::uint32_t>(1u));
    auto bold = s->derive(std::nullopt, CellEdit::bold(true));
    // The result has two layers: the outer one tells whether derive failed, the inner one is empty
    // when the cell needs no style index. Both must be checked before the double dereference.
    ASSERT_TRUE(bold && *bold);
    EXPECT_EQ(**bold, 4u);
    EXPECT_TRUE(s->formats.at(4).bold);
    EXPECT_EQ(*s->derive(std::nullopt, CellEdit::bold(true)), *bold);
    EXPECT_EQ(*s->derive(*bold, CellEdit::bold(true)), *bold);
    // Switching bold off where it is already off changes nothing, so the unstyled cell stays
    // unstyled instead of getting an index.
    EXPECT_EQ(*s->derive(std::nullopt, CellEdit::bold(false)), std::nullopt);
    // Taken after the bold font was added, so the check below counts just the font that red needs.
    const auto fonts = s->collection(Kind::Fonts).count();

    auto red = s->derive(std::nullopt, CellEdit::font_color(Rgb{255, 0, 0}));
    ASSERT_TRUE(red && *red);
    EXPECT_EQ(s->formats.at(**red).font_color, (Rgb{255, 0, 0}));
    EXPECT_EQ(s->collection(Kind::Fonts).count(), fonts + 1);

    auto no_fill = s->derive(1u, CellEdit::fill_color(std::nullopt));
    ASSERT_TRUE(no_fill && *no_fill);
    // Clearing a fill points the format at fill 0, the "none" pattern, so no new fill entry is
    // needed.
    EXPECT_EQ(s->fragment(Kind::CellXfs, **no_fill)->attribute("fillId"), std::optional<std::string>("0"));
    EXPECT_EQ(s->collection(Kind::Fills).added.size(), 0u);

    auto fill = s->derive(std::nullopt, CellEdit::fill_color(Rgb{0, 128, 0}));
    ASSERT_TRUE(fill && *fill);
    EXPECT_EQ(s->formats.at(**fill).fill_color, (Rgb{0, 128, 0}));

    // Number maps to the built-in id 4 and needs no numFmt element. That is why the list of added
    // formats below holds the currency code alone.
    EXPECT_EQ(s->fragment(Kind::CellXfs, **s->derive(std::nullopt, CellEdit::number_format(NumberFormat::Number)))
                  ->attribute("numFmtId"),
              std::optional<std::string>("4"));
    auto currency = s->derive(std::nullopt, CellEdit::number_format(NumberFormat::Currency));
    ASSERT_TRUE(currency && *currency);
    EXPECT_EQ(s->formats.at(**currency).number_format, std::optional<std::string>("#,##0 \"so'm\""));
    // The new id is one above the highest declared: the fixture has 164 and 14, so it is 165.
    EXPECT_EQ(s->added_number_formats, (std::vector<std::pair<std::uint32_t, std::string>>{{165, "#,##0 \"so'm\""}}));
    EXPECT_EQ(*s->derive(std::nullopt, CellEdit::number_format(NumberFormat::Currency)), *currency);
}

TEST(WorkbookStyles, DeriveAlignmentAndBorders) {
    auto s = Styles::parse(kStyles, theme());
    ASSERT_TRUE(s);
    // Only "horizontal" held the alignment: removing it removes the element.
    auto centred = s->derive(std::nullopt, CellEdit::horizontal(Align::Center));
    ASSERT_TRUE(centred && *centred);
    auto plain = s->derive(*centred, CellEdit::horizontal(std::nullopt));
    ASSERT_TRUE(plain);
    // An empty result stands for the default format, hence value_or(0). The check holds for either
    // outcome, because format 0 has no children.
    EXPECT_EQ(s->fragment(Kind::CellXfs, plain->value_or(0))->children.size(), 0u);
    // wrapText stays when the alignment goes.
    auto wrapped = s->derive(3u, CellEdit::horizontal(std::nullopt));
    ASSERT_TRUE(wrapped && *wrapped);
    EXPECT_EQ(s->fragment(Kind::CellXfs, **wrapped)->children.at(0).second, "<alignment wrapText=\"1\"/>");

    // With false as the second argument the sides are added to those already there: left stays
    // thin and bottom stays double, though both are passed as false.
    auto boxed = s->derive(1u, CellEdit::border({false, true, true, false}, false));
    ASSERT_TRUE(boxed && *boxed);
    // The border is reached in two steps: the format's borderId attribute gives the index into the
    // borders collection.
    auto border = s->fragment(Kind::Borders, *number(*s->fragment(Kind::CellXfs, **boxed)->attribute("borderId")));
    ASSERT_TRUE(border);
    EXPECT_EQ(border->render(), "<border><left style=\"thin\"><color auto=\"1\"/></left>"
                                "<right style=\"thin\"><color indexed=\"64\"/></right>"
                                "<top style=\"thin\"><color indexed=\"64\"/></top><bottom style=\"double\"/><diagonal/></border>");
    EXPECT_EQ(s->formats.at(**boxed).borders, (Borders{true, true, true, true}));
    // With true the given sides replace the old ones, so an empty set removes all four.
    auto cleared = s->derive(**boxed, CellEdit::border({}, true));
    ASSERT_TRUE(cleared);
    EXPECT_EQ(s->formats.at(cleared->value_or(0)).borders, Borders{});
}

TEST(WorkbookStyles, WriterSplicesOnlyWhatWasAdded) {
    auto s = Styles::parse(kStyles, theme());
    ASSERT_TRUE(s);
    // With nothing added the output is the input, byte for byte.
    EXPECT_EQ(*s->to_bytes(), kStyles);
    ASSERT_TRUE(s->derive(std::nullopt, CellEdit::bold(true)));
    auto out = s->to_bytes();
    ASSERT_TRUE(out);
    // Writing doesn't use up the additions, so a second call gives the same bytes.
    EXPECT_EQ(*s->to_bytes(), *out);
    std::string want = kStyles;
    // Inserts before the first match, so the text passed as "before" must occur in the fixture.
    auto put = [&](std::string_view before, std::string_view text) { want.insert(want.find(before), text); };
    want.replace(want.find("<fonts count=\"2\">"), 17, "<fonts count=\"3\">");
    // The bold font is a copy of font 0 with b placed ahead of sz, not appended at the end.
    put("</fonts>", "<font><b/><sz val=\"11\"/><name val=\"Calibri\"/></font>");
    want.replace(want.find("<cellXfs count=\"4\">"), 19, "<cellXfs count=\"5\">");
    put("</cellXfs>", "<xf numFmtId=\"0\" fontId=\"2\" fillId=\"0\" borderId=\"0\" applyFont=\"1\"/>");
    EXPECT_EQ(*out, want);
    auto reread = Styles::parse(*out, theme());
    ASSERT_TRUE(reread);
    EXPECT_TRUE(reread->formats.at(4).bold);
}

TEST(WorkbookStyles, WriterCreatesMissingCollectionsInSchemaOrder) {
    // Fonts, fills and borders are absent, numFmts is present but self-closing, and dxfs follows
    // cellXfs. The writer has to create, open up and place collections, all with the x prefix.
    const std::string part = "<x:styleSheet xmlns:x=\"u\"><x:numFmts count=\"0\"/><x:cellXfs count=\"1\">"
                             "<x:xf numFmtId=\"0\"/></x:cellXfs><x:dxfs count=\"0\"/></x:styleSheet>";
    auto s = Styles::parse(part, {});
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->derive(std::nullopt, CellEdit::border({true, false, false, false}, true)));
    ASSERT_TRUE(s->derive(std::nullopt, CellEdit::number_format(NumberFormat::Date)));
    ASSERT_TRUE(s->derive(std::nullopt, CellEdit::italic(true)));
    auto out = s->to_bytes();
    ASSERT_TRUE(out);
    // A created collection starts with a default entry at index 0, so the italic font and the left
    // border both become index 1. No edit touched fills, so none are written. The derived formats
    // follow the order of the calls: border, date, italic.
    EXPECT_EQ(*out,
              "<x:styleSheet xmlns:x=\"u\"><x:numFmts count=\"1\"><x:numFmt numFmtId=\"164\" formatCode=\"dd.mm.yyyy\"/></x:numFmts>"
              "<x:fonts count=\"2\"><x:font><x:sz val=\"11\"/><x:name val=\"Calibri\"/><x:family val=\"2\"/></x:font>"
              "<x:font><x:i/><x:sz val=\"11\"/><x:name val=\"Calibri\"/><x:family val=\"2\"/></x:font></x:fonts>"
              "<x:borders count=\"2\"><x:border><x:left/><x:right/><x:top/><x:bottom/><x:diagonal/></x:border>"
              "<x:border><x:left style=\"thin\"><x:color indexed=\"64\"/></x:left><x:right/><x:top/><x:bottom/><x:diagonal/></x:border></x:borders>"
              "<x:cellXfs count=\"4\"><x:xf numFmtId=\"0\"/>"
              "<x:xf numFmtId=\"0\" borderId=\"1\" applyBorder=\"1\"/><x:xf numFmtId=\"164\" applyNumberFormat=\"1\"/>"
              "<x:xf numFmtId=\"0\" fontId=\"1\" applyFont=\"1\"/></x:cellXfs><x:dxfs count=\"0\"/></x:styleSheet>");
    auto reread = Styles::parse(*out, {});
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->formats.at(2).number_format, std::optional<std::string>("dd.mm.yyyy"));
    EXPECT_TRUE(reread->formats.at(3).italic);
    EXPECT_TRUE(reread->formats.at(1).borders.left);
}

}  // namespace
