// Worksheet patching: cells rendered, rows and spans widened, widths split out of col spans,
// recalculated values under formula elements kept as read, and every byte outside the
// changes kept.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/workbook/patch.hpp"
#include "core/workbook/template.hpp"

using namespace ovisto::workbook;
using namespace ovisto::workbook::patch;

namespace {

// Wraps fragments in a worksheet in document order: what precedes sheetData, the data, what
// follows. The default namespace is declared here, so the fragments need no prefix.
std::string sheet(std::string_view before_data, std::string_view data, std::string_view after = {}) {
    return std::string("<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">") +
           std::string(before_data) + std::string(data) + std::string(after) + "</worksheet>";
}

// The parse result is dereferenced unchecked, so call this with valid references such as B2.
CellRef at(const char* a1) { return *CellRef::parse(a1); }

// Only the value and an optional style are set; the cell type stays empty, so the rendered cell
// has no t attribute.
CellBody text_body(std::string v, std::optional<std::uint32_t> style = std::nullopt) {
    CellBody b;
    b.value = std::move(v);
    b.style = style;
    return b;
}

}  // namespace

// Covers the small builders that patch_sheet's output is made of. A cell with just a style closes
// itself, and the prefix given to render goes on each element, so a part that writes x:c gets
// matching children.
TEST(PatchSheet, RenderAndSizes) {
    CellBody style_only;
    style_only.style = 3;
    CellBody formula;
    // The formula holds a less-than sign, an ampersand and quotes. The first two must be escaped
    // in element text, while quotes may stay as they are.
    formula.formula = "A1<B1&\"x\"";
    formula.value = "1";
    CellBody inline_text;
    // The leading space matters: without xml:space="preserve" on the t element a reader may drop
    // it.
    inline_text.inline_text = " lead";
    inline_text.cell_type = "inlineStr";
    EXPECT_EQ(render("", at("B2"), style_only), R"(<c r="B2" s="3"/>)");
    EXPECT_EQ(render("x:", at("C3"), formula), R"(<x:c r="C3"><x:f>A1&lt;B1&amp;"x"</x:f><x:v>1</x:v></x:c>)");
    EXPECT_EQ(render("", at("A1"), inline_text),
              R"(<c r="A1" t="inlineStr"><is><t xml:space="preserve"> lead</t></is></c>)");
    EXPECT_EQ(size_text(15.0f), "15");
    // Sizes are written with at most two decimals and no trailing zeros.
    EXPECT_EQ(size_text(12.345f), "12.35");
    EXPECT_EQ(size_text(20.25f), "20.25");

    // The span is a pair of zero-based columns, while the spans attribute counts from 1. An out of
    // nullopt means the tag needs no change.
    struct RowCase {
        const char* tag;
        std::optional<std::pair<std::uint32_t, std::uint32_t>> span;
        std::optional<float> height;
        std::optional<std::string> out;
    };
    // The pair 0,0 is column 1 and widens 2:4 to 1:4, whereas 2,2 is column 3 and already lies
    // inside. A row with several ranges or without spans is left alone, even for a column far to
    // the right. A new height replaces ht and adds customHeight.
    const std::vector<RowCase> rows = {
        {R"(<row r="2" spans="2:4">)", std::pair{0u, 0u}, std::nullopt, R"(<row r="2" spans="1:4">)"},
        {R"(<row r="2" spans="2:4">)", std::pair{2u, 2u}, std::nullopt, std::nullopt},
        {R"(<row r="2" spans="2:4 6:7">)", std::pair{9u, 9u}, std::nullopt, std::nullopt},
        {R"(<row r="2">)", std::pair{9u, 9u}, std::nullopt, std::nullopt},
        {R"(<row r="2" ht="3">)", std::nullopt, 15.0f, R"(<row r="2" ht="15" customHeight="1">)"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.tag);
        auto out = row_tag(r.tag, r.span, r.height, false);
        ASSERT_TRUE(out);
        // out is a result around an optional, so this also tells an unchanged tag from a rewritten
        // one.
        EXPECT_EQ(*out, r.out);
    }
}

// Each case patches the same source and lists the replacements it should cause. The expected text
// is the source with just those replacements, compared whole, so a stray change anywhere else
// fails too.
TEST(PatchSheet, Cases) {
    // The rows are picked for their gaps. Row 2 lacks A2 and C2, row 3 is absent, row 4 has a
    // shared formula beside a plain value and no spans, and row 6 is a self-closing element.
    const std::string data =
        R"(<sheetData><row r="2" spans="2:4"><c r="B2" s="1"/><c r="D2" t="s"><v>0</v></c></row>)"
        R"(<row r="4"><c r="A4"><f t="shared" ref="A4:A5" si="0">B4*2</f><v>1</v></c><c r="B4"><v>9</v></c></row>)"
        R"(<row r="6"/></sheetData>)";
    // One col element covers columns 1 to 5, so setting the width of a column in the middle has to
    // split it.
    const std::string text = sheet(R"(<dimension ref="B2:D4"/><cols><col min="1" max="5" width="9" style="2"/></cols>)", data,
                                   "<mergeCells count=\"1\"><mergeCell ref=\"A9:B9\"/></mergeCells>");
    struct Case {
        const char* what;
        SheetPatch patch;
        std::vector<std::pair<std::string, std::string>> replaced;  // source text -> patched text
    };
    auto with = [](std::map<CellRef, Change> changes) {
        SheetPatch p;
        p.changes = std::move(changes);
        return p;
    };
    std::vector<Case> cases;
    cases.push_back({"nothing", SheetPatch{}, {}});
    // Column C lies within 2:4, so the row tag stays as it was while the cell goes in before D2.
    cases.push_back({"a cell between two goes before the later one",
                     with({{at("C2"), Change::write(text_body("5"))}}),
                     {{R"(spans="2:4"><c r="B2" s="1"/><c r="D2")", R"(spans="2:4"><c r="B2" s="1"/><c r="C2"><v>5</v></c><c r="D2")"}}});
    cases.push_back({"a cell before the first widens the spans",
                     with({{at("A2"), Change::write(text_body("5"))}}),
                     {{R"(<row r="2" spans="2:4"><c r="B2")", R"(<row r="2" spans="1:4"><c r="A2"><v>5</v></c><c r="B2")"}}});
    cases.push_back({"a style change keeps a self-closing cell self-closing",
                     with({{at("B2"), Change::style_of(4)}}), {{R"(<c r="B2" s="1"/>)", R"(<c r="B2" s="4"/>)"}}});
    // A style of nullopt removes the s attribute; it does not mean that the old style is kept.
    cases.push_back({"a style removed", with({{at("B2"), Change::style_of(std::nullopt)}}),
                     {{R"(<c r="B2" s="1"/>)", R"(<c r="B2"/>)"}}});
    cases.push_back({"a removed cell goes", with({{at("D2"), Change::removed()}}),
                     {{R"(<c r="D2" t="s"><v>0</v></c>)", ""}}});
    // The f element must survive byte for byte: in a shared formula this cell holds the text that
    // other cells refer to by si. Only the value and the style change around it.
    cases.push_back({"a recalculated formula keeps its f element",
                     with({{at("A4"), Change::value_of("7", 2, std::nullopt)}}),
                     {{R"(<c r="A4"><f t="shared" ref="A4:A5" si="0">B4*2</f><v>1</v></c>)",
                       R"(<c r="A4" s="2"><f t="shared" ref="A4:A5" si="0">B4*2</f><v>7</v></c>)"}}});
    // Without a new value the old v must go, or the cell would show a stale result next to its new
    // type.
    cases.push_back({"a recalculated value without one is dropped",
                     with({{at("A4"), Change::value_of(std::nullopt, std::nullopt, "str")}}),
                     {{R"(<c r="A4"><f t="shared" ref="A4:A5" si="0">B4*2</f><v>1</v></c>)",
                       R"(<c r="A4" t="str"><f t="shared" ref="A4:A5" si="0">B4*2</f></c>)"}}});
    // B4 holds a plain value and no f element, so a recalculated value is not applied to it.
    // Removing or recalculating a cell that is absent creates neither a cell nor a row.
    cases.push_back({"a value change without a formula, and changes of absent cells, do nothing",
                     with({{at("B4"), Change::value_of("1", std::nullopt, std::nullopt)},
                           {at("Z9"), Change::removed()},
                           {at("Z4"), Change::value_of("1", std::nullopt, std::nullopt)}}),
                     {}});
    cases.push_back({"a new row goes between the rows", with({{at("B3"), Change::write(text_body("1"))}}),
                     {{R"(</row><row r="4">)", R"(</row><row r="3"><c r="B3"><v>1</v></c></row><row r="4">)"}}});
    // The self-closing row has to become a start and an end tag before a cell can go inside.
    cases.push_back({"a self-closing row opens", with({{at("A6"), Change::write(text_body("1"))}}),
                     {{R"(<row r="6"/>)", R"(<row r="6"><c r="A6"><v>1</v></c></row>)"}}});
    {
        SheetPatch p;
        // Rows are numbered from zero here: key 1 is row 2, and key 9 is row 10. Row 10 does not
        // exist yet, so an empty one is added after the last row.
        p.row_heights = {{1, 12.345f}, {9, 15.0f}};
        cases.push_back({"heights on a row as read and a new one", p,
                         {{R"(<row r="2" spans="2:4">)", R"(<row r="2" spans="2:4" ht="12.35" customHeight="1">)"},
                          {R"(<row r="6"/></sheetData>)", R"(<row r="6"/><row r="10" ht="15" customHeight="1"/></sheetData>)"}}});
    }
    {
        SheetPatch p;
        // Key 2 is column 3. The old range becomes 1 to 2, 3 alone, and 4 to 5. All three keep
        // style 2, and the outer two keep width 9, so columns that were not asked about look the
        // same.
        p.column_widths = {{2, 20.0f}};
        cases.push_back({"a width inside a span splits it in three", p,
                         {{R"(<col min="1" max="5" width="9" style="2"/>)",
                           R"(<col min="1" max="2" width="9" style="2"/><col min="3" max="3" width="20" style="2" customWidth="1"/>)"
                           R"(<col min="4" max="5" width="9" style="2"/>)"}}});
    }
    {
        SheetPatch p;
        // Key 6 is column 7, past the range that ends at 5, so a new col is added after it with no
        // style to inherit.
        p.column_widths = {{6, 11.5f}};
        cases.push_back({"a width outside every span goes before the cols end tag", p,
                         {{R"(style="2"/></cols>)", R"(style="2"/><col min="7" max="7" width="11.5" customWidth="1"/></cols>)"}}});
    }
    {
        SheetPatch p;
        p.dimension = "A1:D6";
        cases.push_back({"dimension", p, {{R"(<dimension ref="B2:D4"/>)", R"(<dimension ref="A1:D6"/>)"}}});
    }
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto out = patch_sheet(text, c.patch);
        ASSERT_TRUE(out) << out.error().display();
        std::string expected = text;
        for (const auto& [from, to] : c.replaced) {
            auto pos = expected.find(from);
            // If the source snippet is not found, the case itself is wrong, and replacing at npos
            // would throw.
            ASSERT_NE(pos, std::string::npos) << from;
            expected.replace(pos, from.size(), to);
        }
        EXPECT_EQ(*out, expected);
    }
}

TEST(PatchSheet, ElementsMadeWhereThePartHasNone) {
    // A blank worksheet: self-closing sheetData, no cols.
    SheetPatch p;
    // One patch with a cell, a width and a dimension, because a blank sheet needs a container made
    // or opened for the first two.
    p.changes = {{at("A1"), Change::write(text_body("1"))}};
    p.column_widths = {{0, 30.0f}};
    p.dimension = "A1";
    auto out = patch_sheet(templates::blank_worksheet(), p);
    ASSERT_TRUE(out) << out.error().display();
    // The new cols element must stand directly before sheetData, since the worksheet schema fixes
    // the order of its children.
    EXPECT_NE(out->find(R"(<cols><col min="1" max="1" width="30" customWidth="1"/></cols><sheetData><row r="1"><c r="A1"><v>1</v></c></row></sheetData>)"),
              std::string::npos)
        << *out;
    // dimension and col written with end tags are replaced whole, leaving no orphan end tag.
    const std::string text = sheet(R"(<dimension ref="A1"></dimension><cols><col min="1" max="2" width="9"></col></cols>)",
                                   "<sheetData/>");
    SheetPatch q;
    q.dimension = "B2";
    // Key 1 is column 2, so the range from 1 to 2 splits into two parts and not three.
    q.column_widths = {{1, 5.0f}};
    auto patched = patch_sheet(text, q);
    ASSERT_TRUE(patched) << patched.error().display();
    // Both results close themselves. Had only the start tags been replaced, the old end tags would
    // remain and the XML would no longer be well formed.
    EXPECT_EQ(*patched, sheet(R"(<dimension ref="B2"/><cols><col min="1" max="1" width="9"/><col min="2" max="2" width="5" customWidth="1"/></cols>)",
                              "<sheetData/>"));
    // cols and dimension can be created, but a missing sheetData is an error, and so is the
    // truncated XML in the last check.
    auto none = patch_sheet("<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"/>", p);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text, "worksheet has no sheetData");
    EXPECT_FALSE(patch_sheet("<worksheet><sheetData>", p));
}
