// The part readers: content types, relationships, shared strings, the workbook part and the
// worksheet part, each with the byte positions the patchers rely on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/workbook/scan.hpp"

using namespace ovisto::workbook;

namespace {

const std::string kNs = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";

std::string_view slice(std::string_view s, std::size_t a, std::size_t b) { return s.substr(a, b - a); }

TEST(WorkbookScan, ContentTypesAndRelationships) {
    const std::string types = "<Types><Default Extension=\"xml\" ContentType=\"x\"/><Override PartName=\"/a\"/>"
                              "<Override ContentType=\"y\"/><Override PartName=\"/b\"></Override></Types>";
    auto t = scan::content_types(types);
    ASSERT_TRUE(t);
    ASSERT_EQ(t->overrides.size(), 2u);
    EXPECT_EQ(t->overrides[0].part_name, "/a");
    EXPECT_EQ(slice(types, t->overrides[0].start, t->overrides[0].element_end), "<Override PartName=\"/a\"/>");
    EXPECT_EQ(slice(types, t->overrides[1].start, t->overrides[1].element_end), "<Override PartName=\"/b\"></Override>");
    EXPECT_EQ(t->root_close, types.size() - 8);
    auto closed = scan::content_types("<Types/>");
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->root_close, std::nullopt);

    const std::string rels = "<p:Relationships xmlns:p=\"u\"><p:Relationship Id=\"rId1\" Type=\"t\" Target=\"a.xml\" "
                             "TargetMode=\"external\"/><p:Relationship Id=\"rId2\" TargetMode=\"External\"/>"
                             "</p:Relationships>";
    auto r = scan::relationships(rels);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->prefix, "p:");
    ASSERT_EQ(r->entries.size(), 2u);
    EXPECT_FALSE(r->entries[0].external);
    EXPECT_EQ(r->entries[0].target, "a.xml");
    EXPECT_TRUE(r->entries[1].external);
    EXPECT_EQ(r->entries[1].target, "");
}

TEST(WorkbookScan, SharedStrings) {
    const std::string sst = "<sst " + kNs + " count=\"5\"><si><t>a</t><r><t>b</t></r><rPh><t>x</t></rPh></si>"
                            "<si><t>same</t></si><si><t>same</t></si><si/><si><t>_x0041_</t></si></sst>";
    auto s = scan::shared_strings(sst);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->strings, (std::vector<std::string>{"ab", "same", "same", "", "A"}));
    EXPECT_FALSE(s->index.contains("ab"));
    EXPECT_EQ(s->index.at("same"), 1u);
    EXPECT_FALSE(s->index.contains(""));
    EXPECT_EQ(s->root_close, sst.size() - 6);
    EXPECT_EQ(slice(sst, s->root_open.start, s->root_open.end).substr(0, 5), "<sst ");
    // Without a root end tag the close is the part's end (the walk stops at the open root).
    const std::string open = "<sst><si><t>a</t></si>";
    auto unclosed = scan::shared_strings(open);
    if (unclosed) {
        EXPECT_EQ(unclosed->root_close, open.size());
    }
}

TEST(WorkbookScan, WorkbookPart) {
    const std::string wb = "<workbook " + kNs + "><sheets><sheet name=\"A\" sheetId=\"1\" r:id=\"rId1\"/>"
                           "<sheet name=\"B\" sheetId=\"x\" state=\"Hidden\" id=\"rId2\"/><sheet/>"
                           "<sheet name=\"C\" state=\"visible\" r:id=\"rId3\"></sheet></sheets>"
                           "<definedNames><definedName name=\"n\">A!$A$1</definedName></definedNames></workbook>";
    auto w = scan::workbook(wb);
    ASSERT_TRUE(w);
    ASSERT_EQ(w->sheets.size(), 4u);
    EXPECT_EQ(w->rel_prefix, std::optional<std::string>("r"));
    EXPECT_EQ(w->sheets[0].rel_id, "rId1");
    EXPECT_FALSE(w->sheets[0].hidden);
    EXPECT_EQ(w->sheets[1].sheet_id, 0u);
    EXPECT_EQ(w->sheets[1].rel_id, "");
    EXPECT_TRUE(w->sheets[1].hidden);
    EXPECT_EQ(w->sheets[2].name, "");
    EXPECT_FALSE(w->sheets[3].hidden);
    EXPECT_EQ(slice(wb, w->sheets[3].start, w->sheets[3].element_end), "<sheet name=\"C\" state=\"visible\" r:id=\"rId3\"></sheet>");
    EXPECT_EQ(slice(wb, *w->sheets_close, *w->sheets_close + 9), "</sheets>");
    EXPECT_EQ(w->calc_pr, std::nullopt);
    EXPECT_EQ(wb.substr(w->calc_pr_at), "</workbook>");
    auto self_closing = scan::workbook("<workbook><sheets><sheet name=\"A\"/></sheets><definedNames/><calcPr/></workbook>");
    ASSERT_TRUE(self_closing);
    EXPECT_EQ(self_closing->calc_pr_at, 59u);
    ASSERT_TRUE(self_closing->calc_pr);
    EXPECT_EQ(self_closing->calc_pr->start, 59u);
}

TEST(WorkbookScan, RowsAndCellsWithoutReferencesCountOn) {
    const std::string sheet = "<worksheet " + kNs + "><sheetData>"
                              "<row><c><v>1</v></c><c/></row><row r=\"10\"><c r=\"C5\"/><c/></row><row/>"
                              "<row r=\"0\"><c r=\"$B$2\"/><c r=\"D7x\"/><c r=\"1A\"/></row>"
                              "</sheetData></worksheet>";
    auto s = scan::sheet(sheet);
    ASSERT_TRUE(s) << s.error().display();
    ASSERT_EQ(s->rows.size(), 4u);
    EXPECT_EQ(s->rows[0].index, 0u);
    EXPECT_EQ(s->rows[1].index, 9u);
    EXPECT_EQ(s->rows[2].index, 10u);
    EXPECT_TRUE(s->rows[2].empty);
    EXPECT_EQ(s->rows[2].close_start, s->rows[2].open_start);
    EXPECT_EQ(s->rows[3].index, 11u);
    auto at = [](const scan::ScannedCell& c) { return std::pair(c.row, c.column); };
    EXPECT_EQ(at(s->rows[0].cells[0]), std::pair(0u, 0u));
    EXPECT_EQ(at(s->rows[0].cells[1]), std::pair(0u, 1u));
    EXPECT_EQ(at(s->rows[1].cells[0]), std::pair(4u, 2u));
    EXPECT_EQ(at(s->rows[1].cells[1]), std::pair(9u, 3u));
    EXPECT_EQ(at(s->rows[3].cells[0]), std::pair(1u, 1u));
    EXPECT_EQ(at(s->rows[3].cells[1]), std::pair(6u, 3u));
    EXPECT_EQ(at(s->rows[3].cells[2]), std::pair(11u, 4u));
    const auto& empty = s->rows[0].cells[1];
    EXPECT_EQ(empty.start, empty.open_start);
    EXPECT_EQ(empty.end, empty.open_end);
    EXPECT_FALSE(empty.value || empty.inline_text || empty.formula);
    EXPECT_EQ(slice(sheet, s->rows[0].cells[0].start, s->rows[0].cells[0].end), "<c><v>1</v></c>");
    ASSERT_TRUE(s->sheet_data);
    EXPECT_EQ(sheet.substr(s->sheet_data->close_start, 12), "</sheetData>");
}

TEST(WorkbookScan, CellContents) {
    const std::string sheet =
        "<x:worksheet xmlns:x=\"u\"><x:sheetData><x:row r=\"1\">"
        "<x:c r=\"A1\" s=\"3\" t=\"inlineStr\"><x:is><x:r><x:t>a</x:t></x:r><x:r><x:t xml:space=\"preserve\"> b</x:t></x:r>"
        "<x:rPh><x:t>ph</x:t></x:rPh></x:is></x:c>"
        "<x:c r=\"B1\"><x:v/></x:c><x:c r=\"C1\"><x:v></x:v></x:c>"
        "<x:c r=\"D1\"><x:f t=\"shared\" ref=\"D1:D3\" si=\"0\">A1&amp;\"x\"</x:f><x:v>2</x:v></x:c>"
        "<x:c r=\"E1\"><x:f t=\"shared\" si=\"0\"/></x:c><x:c r=\"F1\" t=\"s\" s=\"zz\"><x:v>0</x:v></x:c>"
        "</x:row></x:sheetData></x:worksheet>";
    auto s = scan::sheet(sheet);
    ASSERT_TRUE(s) << s.error().display();
    EXPECT_EQ(s->prefix, "x:");
    const auto& cells = s->rows.at(0).cells;
    ASSERT_EQ(cells.size(), 6u);
    EXPECT_EQ(cells[0].inline_text, std::optional<std::string>("a b"));
    EXPECT_EQ(cells[0].style, 3u);
    EXPECT_EQ(cells[0].cell_type, std::optional<std::string>("inlineStr"));
    EXPECT_EQ(cells[1].value, std::nullopt);
    EXPECT_EQ(cells[2].value, std::optional<std::string>(""));
    ASSERT_TRUE(cells[3].formula);
    EXPECT_EQ(cells[3].formula->text, "A1&\"x\"");
    EXPECT_EQ(cells[3].formula->reference, std::optional<std::string>("D1:D3"));
    EXPECT_EQ(slice(sheet, cells[3].formula->start, cells[3].formula->end).substr(0, 5), "<x:f ");
    EXPECT_TRUE(slice(sheet, cells[3].formula->start, cells[3].formula->end).ends_with("</x:f>"));
    EXPECT_EQ(cells[3].value, std::optional<std::string>("2"));
    ASSERT_TRUE(cells[4].formula);
    EXPECT_EQ(cells[4].formula->text, "");
    EXPECT_EQ(cells[4].formula->formula_type, std::optional<std::string>("shared"));
    EXPECT_EQ(cells[4].formula->shared_index, 0u);
    EXPECT_EQ(cells[5].style, std::nullopt);
}

TEST(WorkbookScan, ColumnsAndSizes) {
    const std::string sheet = "<worksheet " + kNs + "><sheetFormatPr defaultRowHeight=\"15\" baseColWidth=\"x\"/>"
                              "<cols><col min=\"3\" max=\"1\" width=\"9.5\"/><col min=\"0\" max=\"2\" width=\"1\"/>"
                              "<col min=\"4\" max=\"6\"/></cols><sheetData/>"
                              "<extLst><ext><cols><col min=\"9\" max=\"9\" width=\"3\"/></cols></ext></extLst></worksheet>";
    auto s = scan::sheet(sheet);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->default_row_height, 15.0f);
    EXPECT_EQ(s->base_col_width, std::nullopt);
    EXPECT_EQ(s->default_col_width, std::nullopt);
    ASSERT_TRUE(s->cols);
    ASSERT_EQ(s->cols->spans.size(), 2u) << "a col inside an extension is none of the sheet's";
    EXPECT_EQ(s->cols->spans[0].first, 2u);
    EXPECT_EQ(s->cols->spans[0].last, 2u);
    EXPECT_EQ(s->cols->spans[1].first, 3u);
    EXPECT_EQ(s->cols->spans[1].last, 5u);
    EXPECT_EQ(s->columns, (std::vector<scan::ColumnWidth>{{2, 2, 9.5f}}));
    ASSERT_TRUE(s->sheet_data);
    EXPECT_TRUE(s->sheet_data->empty);
    EXPECT_EQ(s->sheet_data->close_start, s->sheet_data->open_end);
    auto bare = scan::sheet("<worksheet><sheetData/></worksheet>");
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->default_row_height || bare->default_col_width || bare->base_col_width);
    auto broken = scan::sheet("<worksheet><sheetData></worksheet>");
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().display().starts_with("conversion error: malformed workbook xml: "));
}

}  // namespace

// A sheet's cells live in blocks of its store, a row always within one: rows of every length,
// many more cells than the first blocks hold, each row still sees its own cells, and a copy of
// the scan keeps them after the first is gone.
TEST(WorkbookScan, RowsKeepTheirCellsAcrossStoreBlocks) {
    const std::uint32_t lengths[] = {1, 700, 3, 0, 5000, 64, 129, 20000, 2, 9000};
    std::string sheet = "<worksheet " + kNs + "><sheetData>";
    std::uint32_t r = 0;
    for (int round = 0; round < 3; ++round) {
        for (std::uint32_t n : lengths) {
            ++r;
            sheet += "<row r=\"" + std::to_string(r) + "\">";
            for (std::uint32_t c = 0; c < n; ++c) sheet += "<c><v>" + std::to_string(r * 100000 + c) + "</v></c>";
            sheet += "</row>";
        }
    }
    sheet += "</sheetData></worksheet>";
    std::optional<scan::SheetXml> copy;
    {
        auto s = scan::sheet(sheet);
        ASSERT_TRUE(s) << s.error().display();
        copy = *s;
    }
    ASSERT_EQ(copy->rows.size(), 30u);
    for (std::size_t i = 0; i < copy->rows.size(); ++i) {
        const auto& row = copy->rows[i];
        const std::uint32_t n = lengths[i % std::size(lengths)];
        ASSERT_EQ(row.cells.size(), n) << "row " << row.index;
        for (std::uint32_t c = 0; c < n; ++c) {
            const auto& cell = row.cells[c];
            ASSERT_EQ(cell.row, row.index);
            ASSERT_EQ(cell.column, c);
            ASSERT_EQ(cell.value, std::optional<std::string_view>(std::to_string((row.index + 1) * 100000 + c)));
            ASSERT_EQ(slice(sheet, cell.start, cell.end), "<c><v>" + std::string(*cell.value) + "</v></c>");
        }
    }
}
