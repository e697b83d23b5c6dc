/*
 * Checks how a table element is read into columns, rows and cells, and how its tree is changed in
 * place. Most tests build their markup with tbl, which wraps the given children in a namespaced
 * table element, and hand the parsed tree to the table functions. read_table gives a separate
 * result, while cell_mut returns an element of the tree and scale_table rewrites the tree's
 * attributes. Sizes and spans that cannot be read fall back to fixed values and do not fail the
 * read.
 */
#include "core/presentation/table.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/document/package/xml.hpp"

namespace {

using namespace ovisto::presentation;
namespace xml = ovisto::document::xml;

// A parse failure is recorded with the markup that caused it, and an empty element is returned so
// that the caller still has something to work on.
xml::Element tbl(const std::string& children) {
    auto e = xml::parse(fmt::format(R"(<a:tbl xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main">{}</a:tbl>)", children));
    EXPECT_TRUE(e.has_value()) << children;
    return e ? *e : xml::Element();
}

TEST(Table, ReadsGridRowsAndCells) {
    Palette palette;
    palette.colors["accent1"] = Rgb{1, 2, 3};
    auto t = tbl(R"(<a:tblPr/><a:tblGrid><a:gridCol w="1000001"/><a:gridCol/><a:gridCol w="x"/></a:tblGrid>)"
                 R"(<a:tr h="300"><a:tc gridSpan="2"><a:txBody><a:bodyPr/><a:p><a:r><a:t>A</a:t></a:r></a:p><a:p><a:r><a:t>B</a:t></a:r></a:p></a:txBody>)"
                 R"(<a:tcPr anchor="ctr"><a:solidFill><a:schemeClr val="accent1"/></a:solidFill></a:tcPr></a:tc>)"
                 R"(<a:tc hMerge="0"><a:tcPr anchor="b"><a:noFill/></a:tcPr></a:tc><a:tc rowSpan="0"><a:tcPr anchor="just"/></a:tc></a:tr>)"
                 R"(<a:tr><a:tc vMerge="1" gridSpan="18446744073709551615"/><a:tc gridSpan="18446744073709551616"/><a:tc gridSpan="+3"/></a:tr>)");
    // The factor 0.5 applies to widths and 2.0 to heights, so the row height 300 becomes 600. A
    // missing or non-numeric width and a missing height are read as 0.
    auto read = table::read_table(t, Frame{1, 2, 3, 4}, palette, {3, 1}, 0.5, 2.0);
    EXPECT_EQ(read.frame, (Frame{1, 2, 3, 4}));
    EXPECT_EQ(read.path, (std::vector<std::size_t>{3, 1}));
    // 1000001 x 0.5 is 500000.5, rounded away from zero.
    EXPECT_EQ(read.columns, (std::vector<std::int64_t>{500001, 0, 0}));
    ASSERT_EQ(read.rows.size(), 2u);
    EXPECT_EQ(read.rows[0].height, 600);
    EXPECT_EQ(read.rows[1].height, 0);
    const auto& r0 = read.rows[0].cells;
    ASSERT_EQ(r0.size(), 3u);
    EXPECT_EQ(r0[0].text(), "A\nB");
    EXPECT_EQ(r0[0].grid_span, 2u);
    EXPECT_EQ(r0[0].row_span, 1u);
    EXPECT_EQ(r0[0].fill, (Rgb{1, 2, 3}));
    EXPECT_EQ(r0[0].anchor, TextAnchor::Middle);
    EXPECT_FALSE(r0[0].merged);
    EXPECT_TRUE(r0[1].merged);  // hMerge="0" still counts
    EXPECT_EQ(r0[1].anchor, TextAnchor::Bottom);
    EXPECT_FALSE(r0[1].fill);
    EXPECT_TRUE(r0[1].paragraphs.empty());
    EXPECT_EQ(r0[1].text(), "");
    EXPECT_EQ(r0[2].row_span, 0u);
    EXPECT_EQ(r0[2].anchor, TextAnchor::Top);
    const auto& r1 = read.rows[1].cells;
    EXPECT_TRUE(r1[0].merged);
    EXPECT_EQ(r1[0].grid_span, UINT64_MAX);  // kept as read; the renderer clamps
    EXPECT_EQ(r1[1].grid_span, 1u);          // past the 64-bit range
    EXPECT_EQ(r1[2].grid_span, 3u);
}

// Without a readable number the span is 1, which covers a missing, empty, negative or space-led
// value. An explicit 0 is kept as 0.
TEST(Table, SpanParsing) {
    struct Case {
        const char* attr;
        std::uint64_t want;
    } cases[] = {{R"(gridSpan="3")", 3}, {R"(gridSpan="0")", 0}, {R"(gridSpan="x")", 1}, {"", 1},
                 {R"(gridSpan="")", 1},  {R"(gridSpan="+")", 1}, {R"(gridSpan="-2")", 1}, {R"(gridSpan=" 2")", 1}};
    for (const auto& c : cases) {
        auto e = xml::parse(fmt::format("<tc {}/>", c.attr));
        ASSERT_TRUE(e);
        EXPECT_EQ(table::span(*e, "gridSpan"), c.want) << c.attr;
    }
}

TEST(Table, WithoutGridStillReadsRows) {
    auto read = table::read_table(tbl(R"(<a:tr h="5"><a:tc/></a:tr>)"), std::nullopt, Palette{}, {}, 1, 1);
    EXPECT_TRUE(read.columns.empty());
    ASSERT_EQ(read.rows.size(), 1u);
    EXPECT_EQ(read.rows[0].cells.size(), 1u);
}

TEST(Table, CellMutSkipsOtherChildren) {
    auto t = tbl(R"(<a:tblPr/><a:tblGrid/><a:tr><a:tc id="00"/></a:tr><a:extLst/><a:tr><a:tcPr/><a:tc id="10"/><a:tc id="11"/><a:tc id="12"/></a:tr>)");
    // Row and cell indexes count "tr" and "tc" elements alone: the cell properties in the second
    // row do not shift its cells, so (1, 2) is id 12.
    ASSERT_NE(table::cell_mut(t, 1, 2), nullptr);
    EXPECT_EQ(table::cell_mut(t, 1, 2)->attr("id"), "12");
    EXPECT_EQ(table::cell_mut(t, 0, 0)->attr("id"), "00");
    EXPECT_EQ(table::cell_mut(t, 0, 1), nullptr);
    EXPECT_EQ(table::cell_mut(t, 2, 0), nullptr);
}

TEST(Table, Scale) {
    auto t = tbl(R"(<a:tblGrid><a:gridCol w="100"/><a:gridCol/></a:tblGrid><a:tr h="7"/><a:tr/>)");
    // Scaling writes the attribute even where it was missing, as 0.
    table::scale_table(t, 2, 1);
    EXPECT_EQ(t.to_xml(), R"(<a:tbl xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><a:tblGrid><a:gridCol w="200"/><a:gridCol w="0"/></a:tblGrid><a:tr h="7"/><a:tr h="0"/></a:tbl>)");
}

}  // namespace
