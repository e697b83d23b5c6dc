// The part readers: content types, relationships, shared strings, the workbook part and the
// worksheet part, each with the byte positions the patchers rely on.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/workbook/package.hpp"
#include "core/workbook/scan.hpp"
#include "support/corpora.hpp"

using namespace ovisto::workbook;

namespace {

// Scans literal parts and checks both the values read and the byte positions, mostly by cutting
// the source at those positions and comparing the slice. Later tests turn a whole worksheet scan
// into text with one dump function, so that two ways of reading the same bytes can be compared in
// a single step. The plain one-piece scan is the yardstick there: reading in pieces, or while the
// text is being given up, must match it exactly or return nothing. The corpus test needs files on
// disk and skips without them; the others build their own input.
const std::string kNs = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";

// The end is exclusive, like the scanned positions. It must not be less than the start, or the
// unsigned difference wraps and the slice runs to the end of the text.
std::string_view slice(std::string_view s, std::size_t a, std::size_t b) { return s.substr(a, b - a); }

TEST(WorkbookScan, ContentTypesAndRelationships) {
    const std::string types = "<Types><Default Extension=\"xml\" ContentType=\"x\"/><Override PartName=\"/a\"/>"
                              "<Override ContentType=\"y\"/><Override PartName=\"/b\"></Override></Types>";
    auto t = scan::content_types(types);
    ASSERT_TRUE(t);
    // Three Override elements give two entries: the one without a PartName is left out, and
    // Default is not an override.
    ASSERT_EQ(t->overrides.size(), 2u);
    EXPECT_EQ(t->overrides[0].part_name, "/a");
    EXPECT_EQ(slice(types, t->overrides[0].start, t->overrides[0].element_end), "<Override PartName=\"/a\"/>");
    // The element's end lies past its end tag when it has one, so removing start to end takes out
    // the whole element.
    EXPECT_EQ(slice(types, t->overrides[1].start, t->overrides[1].element_end), "<Override PartName=\"/b\"></Override>");
    // The position is that of the 8 characters of the root's end tag, which is where new entries
    // can be inserted.
    EXPECT_EQ(t->root_close, types.size() - 8);
    auto closed = scan::content_types("<Types/>");
    ASSERT_TRUE(closed);
    // A self-closed root has no such place, and the empty optional says so.
    EXPECT_EQ(closed->root_close, std::nullopt);

    const std::string rels = "<p:Relationships xmlns:p=\"u\"><p:Relationship Id=\"rId1\" Type=\"t\" Target=\"a.xml\" "
                             "TargetMode=\"external\"/><p:Relationship Id=\"rId2\" TargetMode=\"External\"/>"
                             "</p:Relationships>";
    auto r = scan::relationships(rels);
    ASSERT_TRUE(r);
    // The prefix keeps its colon, so it can be put straight before an element name; it is empty
    // for an unprefixed root.
    EXPECT_EQ(r->prefix, "p:");
    ASSERT_EQ(r->entries.size(), 2u);
    // Only the exact spelling "External" counts; the lower-case form on the first entry reads as
    // an internal target.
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
    // Text from the plain t and from the run is joined to "ab", while the phonetic rPh text is
    // left out. Equal strings keep separate places, because cells refer to them by position, and
    // an empty si still takes one.
    EXPECT_EQ(s->strings, (std::vector<std::string>{"ab", "same", "same", "", "A"}));
    // The index finds existing strings to reuse. An item built from runs is not in it, nor is the
    // empty one, and of two equal strings the first position, 1, wins.
    EXPECT_FALSE(s->index.contains("ab"));
    EXPECT_EQ(s->index.at("same"), 1u);
    EXPECT_FALSE(s->index.contains(""));
    EXPECT_EQ(s->root_close, sst.size() - 6);
    EXPECT_EQ(slice(sst, s->root_open.start, s->root_open.end).substr(0, 5), "<sst ");
    // Without a root end tag the close is the part's end (the walk stops at the open root).
    const std::string open = "<sst><si><t>a</t></si>";
    auto unclosed = scan::shared_strings(open);
    // Either outcome is accepted for an unclosed root; the position is checked only when the scan
    // succeeds.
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
    // A sheet element with no attributes still counts, so positions in the list match those in the
    // part, which is what renaming by position depends on.
    ASSERT_EQ(w->sheets.size(), 4u);
    // Unlike the prefixes of the other scans, this one comes without its colon.
    EXPECT_EQ(w->rel_prefix, std::optional<std::string>("r"));
    EXPECT_EQ(w->sheets[0].rel_id, "rId1");
    EXPECT_FALSE(w->sheets[0].hidden);
    // An unreadable sheetId becomes 0 and does not fail the scan.
    EXPECT_EQ(w->sheets[1].sheet_id, 0u);
    // A plain id attribute is not a relationship id; only the prefixed one is taken.
    EXPECT_EQ(w->sheets[1].rel_id, "");
    EXPECT_TRUE(w->sheets[1].hidden);
    EXPECT_EQ(w->sheets[2].name, "");
    EXPECT_FALSE(w->sheets[3].hidden);
    EXPECT_EQ(slice(wb, w->sheets[3].start, w->sheets[3].element_end), "<sheet name=\"C\" state=\"visible\" r:id=\"rId3\"></sheet>");
    EXPECT_EQ(slice(wb, *w->sheets_close, *w->sheets_close + 9), "</sheets>");
    EXPECT_EQ(w->calc_pr, std::nullopt);
    // With no calcPr present, this is where one would go: right after definedNames, which here is
    // just before the root's end tag.
    EXPECT_EQ(wb.substr(w->calc_pr_at), "</workbook>");
    auto self_closing = scan::workbook("<workbook><sheets><sheet name=\"A\"/></sheets><definedNames/><calcPr/></workbook>");
    ASSERT_TRUE(self_closing);
    // The lengths before it are 10 for the root tag, 8 for sheets, 17 for the sheet, 9 for the
    // list's end tag and 15 for definedNames, together 59. The calcPr starts at that same spot.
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
    // A row without a number follows the one before it, so 9 is followed by 10; the number 0 is
    // not valid, so that row also counts on, to 11.
    EXPECT_EQ(s->rows[2].index, 10u);
    EXPECT_TRUE(s->rows[2].empty);
    // A self-closed row has no end tag, so its close position falls back to the start of its own
    // tag.
    EXPECT_EQ(s->rows[2].close_start, s->rows[2].open_start);
    EXPECT_EQ(s->rows[3].index, 11u);
    auto at = [](const scan::ScannedCell& c) { return std::pair(c.row, c.column); };
    EXPECT_EQ(at(s->rows[0].cells[0]), std::pair(0u, 0u));
    EXPECT_EQ(at(s->rows[0].cells[1]), std::pair(0u, 1u));
    // A cell's own reference wins over the row it stands in: C5 inside row 10 is row 4, column 2,
    // counted from 0.
    EXPECT_EQ(at(s->rows[1].cells[0]), std::pair(4u, 2u));
    // A cell without a reference takes the index of its row, not the row of the cell before it,
    // and the next column: after C comes D, in row 9.
    EXPECT_EQ(at(s->rows[1].cells[1]), std::pair(9u, 3u));
    // Dollar signs are skipped, and reading stops at the stray letter of D7x. The reference 1A has
    // no leading column, so that cell is counted on from D to column 4 of row 11.
    EXPECT_EQ(at(s->rows[3].cells[0]), std::pair(1u, 1u));
    EXPECT_EQ(at(s->rows[3].cells[1]), std::pair(6u, 3u));
    EXPECT_EQ(at(s->rows[3].cells[2]), std::pair(11u, 4u));
    const auto& empty = s->rows[0].cells[1];
    EXPECT_EQ(empty.start, empty.open_start());
    // For a self-closed cell the tag is the whole element, so both ends coincide.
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
    // The runs are joined with the preserved blank kept, and the phonetic text is left out.
    EXPECT_EQ(cells[0].inline_text, std::optional<std::string>("a b"));
    EXPECT_EQ(cells[0].style, 3u);
    EXPECT_EQ(cells[0].cell_type, std::optional<std::string>("inlineStr"));
    // A self-closed v reads as no value, while one with a start and an end tag reads as an empty
    // value.
    EXPECT_EQ(cells[1].value, std::nullopt);
    EXPECT_EQ(cells[2].value, std::optional<std::string>(""));
    ASSERT_TRUE(cells[3].formula);
    // The text is decoded, whereas start and end still cover the raw element with both its tags,
    // so the text's length says nothing about the span.
    EXPECT_EQ(cells[3].formula->text, "A1&\"x\"");
    EXPECT_EQ(cells[3].formula->reference, std::optional<std::string>("D1:D3"));
    EXPECT_EQ(slice(sheet, cells[3].formula->start, cells[3].formula->end).substr(0, 5), "<x:f ");
    EXPECT_TRUE(slice(sheet, cells[3].formula->start, cells[3].formula->end).ends_with("</x:f>"));
    EXPECT_EQ(cells[3].value, std::optional<std::string>("2"));
    ASSERT_TRUE(cells[4].formula);
    // A follower of a shared formula has no text of its own; its shared index leads to the cell
    // that carries the text, D1 here.
    EXPECT_EQ(cells[4].formula->text, "");
    EXPECT_EQ(cells[4].formula->formula_type, std::optional<std::string>("shared"));
    EXPECT_EQ(cells[4].formula->shared_index, 0u);
    // A style that is not a number is dropped, and the cell is still read.
    EXPECT_EQ(cells[5].style, std::nullopt);
}

// A cell's type attribute reads back as written, the usual values and unusual ones alike, and
// a cell without one has none.
TEST(WorkbookScan, CellTypesReadBackAsWritten) {
    // The list holds an empty type next to a missing one, which must stay distinct, and "weird"
    // twice, so that equal unusual types can be compared across cells.
    const std::vector<std::optional<std::string>> types = {"s", "str", "b", "e", "n", "inlineStr", "d", std::nullopt,
                                                           "weird", "", "str2", "weird"};
    std::string data = "<worksheet><sheetData><row r=\"1\">";
    for (const auto& t : types) data += t ? "<c t=\"" + *t + "\"><v>1</v></c>" : "<c><v>1</v></c>";
    data += "</row></sheetData></worksheet>";
    auto s = scan::sheet(data);
    ASSERT_TRUE(s) << s.error().display();
    const auto& cells = s->rows.at(0).cells;
    ASSERT_EQ(cells.size(), types.size());
    for (std::size_t i = 0; i < types.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cells[i].cell_type, types[i]);
        EXPECT_EQ(std::string(cells[i].cell_type.value_or("none")), types[i].value_or("none"));
    }
    // Positions 8 and 11 both hold "weird" and 10 holds "str2", so equality has to follow the text
    // and not the cell.
    EXPECT_TRUE(cells[8].cell_type == cells[11].cell_type);
    EXPECT_FALSE(cells[8].cell_type == cells[10].cell_type);
}

TEST(WorkbookScan, ColumnsAndSizes) {
    const std::string sheet = "<worksheet " + kNs + "><sheetFormatPr defaultRowHeight=\"15\" baseColWidth=\"x\"/>"
                              "<cols><col min=\"3\" max=\"1\" width=\"9.5\"/><col min=\"0\" max=\"2\" width=\"1\"/>"
                              "<col min=\"4\" max=\"6\"/></cols><sheetData/>"
                              "<extLst><ext><cols><col min=\"9\" max=\"9\" width=\"3\"/></cols></ext></extLst></worksheet>";
    auto s = scan::sheet(sheet);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->default_row_height, 15.0f);
    // A size that does not parse is treated as missing.
    EXPECT_EQ(s->base_col_width, std::nullopt);
    EXPECT_EQ(s->default_col_width, std::nullopt);
    ASSERT_TRUE(s->cols);
    ASSERT_EQ(s->cols->spans.size(), 2u) << "a col inside an extension is none of the sheet's";
    // The first col has a max below its min, so it is narrowed to its min: 3 becomes index 2 at
    // both ends. The second starts at 0, which is no column, and is skipped.
    EXPECT_EQ(s->cols->spans[0].first, 2u);
    EXPECT_EQ(s->cols->spans[0].last, 2u);
    EXPECT_EQ(s->cols->spans[1].first, 3u);
    EXPECT_EQ(s->cols->spans[1].last, 5u);
    // The third col has a span but no width, so it appears among the spans and not here.
    EXPECT_EQ(s->columns, (std::vector<scan::ColumnWidth>{{2, 2, 9.5f}}));
    ASSERT_TRUE(s->sheet_data);
    EXPECT_TRUE(s->sheet_data->empty);
    // An empty sheetData closes where its tag ends, unlike an empty row, which closes where its
    // tag starts.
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
    // The lengths sum to 34,899, so three rounds give 30 rows and 104,697 cells, with an empty row
    // and very long ones next to short ones.
    const std::uint32_t lengths[] = {1, 700, 3, 0, 5000, 64, 129, 20000, 2, 9000};
    std::string sheet = "<worksheet " + kNs + "><sheetData>";
    std::uint32_t r = 0;
    for (int round = 0; round < 3; ++round) {
        for (std::uint32_t n : lengths) {
            ++r;
            sheet += "<row r=\"" + std::to_string(r) + "\">";
            // Values are unique because no row reaches 100,000 cells: row 2, cell 5 holds 200005.
            // A cell found in the wrong row or column would show it.
            for (std::uint32_t c = 0; c < n; ++c) sheet += "<c><v>" + std::to_string(r * 100000 + c) + "</v></c>";
            sheet += "</row>";
        }
    }
    sheet += "</sheetData></worksheet>";
    // The copy is declared outside the block so that it outlives the scan it was made from; the
    // sheet text stays alive too, since the slices below are taken from it.
    std::optional<scan::SheetXml> copy;
    {
        auto s = scan::sheet(sheet);
        ASSERT_TRUE(s) << s.error().display();
        copy = *s;
    }
    ASSERT_EQ(copy->rows.size(), 30u);
    for (std::size_t i = 0; i < copy->rows.size(); ++i) {
        const auto& row = copy->rows[i];
        // Each round adds the ten lengths in order, so the row's place modulo 10 gives its length.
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

namespace {

template <class T>
void put(std::ostringstream& o, const std::optional<T>& v) {
    // A missing value prints as a dash and an empty one as nothing, so the two differ in the dump.
    if (v) {
        o << *v;
    } else {
        o << "-";
    }
    o << ' ';
}
// The explicit conversion selects the template above, so views and indexes are printed by the same
// rule as the other optionals.
void put(std::ostringstream& o, const scan::OptionalView& v) { put(o, std::optional<std::string_view>(v)); }
void put(std::ostringstream& o, const OptionalIndex& v) { put(o, std::optional<std::uint32_t>(v)); }

// Everything a worksheet scan holds, byte positions included, as text.
std::string dump(const scan::SheetXml& x) {
    std::ostringstream o;
    o << "prefix " << x.prefix << " over " << x.over_limit << '\n';
    // Optional parts add a line only when present, so a part found by one reading and not by the
    // other also shows up as a difference.
    if (x.dimension) o << "dimension " << x.dimension->start << '-' << x.dimension->end << '\n';
    if (x.sheet_data) {
        o << "data " << x.sheet_data->open_start << ' ' << x.sheet_data->open_end << ' '
          << x.sheet_data->close_start << ' ' << x.sheet_data->empty << '\n';
    }
    for (const auto& r : x.rows) {
        o << "row " << r.index << ' ';
        put(o, r.height);
        o << r.open_start << ' ' << r.open_end << ' ' << r.close_start << ' ' << r.empty << '\n';
        for (const auto& c : r.cells) {
            o << " c " << c.row << ' ' << c.column << ' ';
            put(o, c.style);
            put(o, std::optional<std::string_view>(c.cell_type));
            put(o, c.value);
            put(o, c.inline_text);
            o << c.start << ' ' << c.end << ' ' << c.open_start() << ' ' << c.open_end;
            if (c.formula) {
                o << " f " << c.formula->text << ' ';
                put(o, c.formula->formula_type);
                put(o, c.formula->reference);
                put(o, c.formula->shared_index);
                o << c.formula->start << ' ' << c.formula->end;
            }
            o << '\n';
        }
    }
    for (const auto& c : x.columns) o << "col " << c.first << ' ' << c.last << ' ' << c.width << '\n';
    if (x.cols) {
        o << "cols " << x.cols->location.open_start << ' ' << x.cols->location.close_start << '\n';
        for (const auto& s : x.cols->spans) {
            o << " span " << s.start << ' ' << s.end << ' ' << s.first << ' ' << s.last << '\n';
        }
    }
    o << "sizes ";
    put(o, x.default_col_width);
    put(o, x.base_col_width);
    put(o, x.default_row_height);
    o << '\n';
    for (const auto& [a, b] : x.merges) o << "merge " << a.to_string() << ':' << b.to_string() << '\n';
    return o.str();
}

std::string read_file(const std::filesystem::path& p) {
    // Binary mode keeps the bytes as they are; a file that cannot be opened gives an empty string.
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

// A worksheet read in pieces side by side is the worksheet read in one piece, or it is not
// taken at all: every worksheet of the corpora cut in two and in three.
TEST(WorkbookScan, SheetsReadInPiecesAreTheSheetReadInOnePiece) {
    std::size_t sheets = 0, in_pieces = 0;
    for (const char* corpus : {"xlsx", "faults/xlsx"}) {
        const auto dir = ovisto::test::shared_corpus(corpus);
        // One missing corpus skips the whole test, even after the other has been read.
        if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no corpus at " << dir;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            if (entry.path().extension() != ".xlsx") continue;
            auto pkg = package::Package::create(read_file(entry.path()));
            if (!pkg) continue;
            auto names = pkg->names();
            if (!names) continue;
            for (const std::string& name : *names) {
                if (name.find("worksheets/sheet") == std::string::npos || !name.ends_with(".xml")) continue;
                auto text = pkg->read(name);
                if (!text || !*text) continue;
                auto whole = scan::sheet(**text);
                ++sheets;
                for (std::size_t pieces : {2, 3}) {
                    auto cut = scan::sheet_in_pieces(**text, pieces);
                    // Refusing to read in pieces is allowed, so it is passed over here; the counts
                    // at the end make sure it does not happen too often.
                    if (!cut) continue;
                    ++in_pieces;
                    // A cut reading must not succeed where the plain one fails.
                    ASSERT_TRUE(whole) << entry.path().filename() << " " << name;
                    EXPECT_EQ(dump(*cut), dump(*whole)) << entry.path().filename() << " " << name << " in " << pieces;
                }
            }
        }
    }
    ASSERT_GT(sheets, 50u);
    // Each worksheet is tried twice, so exceeding the number of worksheets means more than half of
    // the cuts were taken.
    EXPECT_GT(in_pieces, sheets) << in_pieces << " cuts of " << sheets << " worksheets";
}

// What a cut cannot stand for is left to the reading in one piece: rows that number
// themselves only by counting, sizes or areas after the cut, a cut inside another element's
// rows, a fault after the cut, and more cells than allowed.
TEST(WorkbookScan, CutsThatCannotStandAreNotTaken) {
    auto rows = [](std::string_view attrs, int n) {
        std::string out;
        for (int i = 1; i <= n; ++i) {
            // Only whether attrs is empty matters: if so the row gets a spans attribute and no
            // number, otherwise it is numbered from 1. Each row holds two cells, one with a
            // formula, so 40 rows make 80 cells.
            out += "<row" + (attrs.empty() ? std::string(" spans=\"1:2\"") : " r=\"" + std::to_string(i) + "\"") +
                   "><c><v>" + std::to_string(i) + "</v></c><c t=\"str\"><f>A" + std::to_string(i) +
                   "&amp;&quot;x&quot;</f><v>" + std::to_string(i) + "x</v></c></row>";
        }
        return out;
    };
    const std::string head = "<?xml version=\"1.0\"?>\n<worksheet " + kNs + ">";
    const std::string numbered = rows("r", 40);
    struct Case {
        std::string name;
        std::string part;
        bool taken;
        // By default there is no practical limit. Against the 80 cells of a part, 60 is too few
        // and 80 is just enough, so the limit is inclusive.
        std::uint64_t max_cells = UINT64_MAX;
    };
    const std::vector<Case> cases = {
        {"numbered rows, merged areas after", head + "<sheetData>" + numbered +
                                                   "</sheetData><mergeCells count=\"1\"><mergeCell ref=\"A1:B2\"/>"
                                                   "</mergeCells><pageMargins left=\"1\"/></worksheet>",
         true},
        {"rows counted, not numbered", head + "<sheetData>" + rows("", 40) + "</sheetData></worksheet>", false},
        {"sizes after the rows",
         head + "<sheetData>" + numbered + "</sheetData><sheetFormatPr defaultRowHeight=\"20\"/></worksheet>", false},
        {"rows of another element",
         head + "<sheetData>" + numbered + "</sheetData><extLst><x:ext xmlns:x=\"u\"><sheetData>" + numbered +
             "</sheetData></x:ext></extLst></worksheet>",
         false},
        {"a fault after the cut", head + "<sheetData>" + numbered + "</sheetData></worksheet><x/>", false},
        {"more cells than allowed", head + "<sheetData>" + numbered + "</sheetData></worksheet>", false, 60},
        {"exactly the cells allowed", head + "<sheetData>" + numbered + "</sheetData></worksheet>", true, 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cut = scan::sheet_in_pieces(c.part, 2, c.max_cells);
        EXPECT_EQ(cut.has_value(), c.taken);
        // The plain reading gets the same limit, so that the two dumps can be compared.
        auto whole = scan::sheet(c.part, c.max_cells);
        if (cut) {
            ASSERT_TRUE(whole);
            EXPECT_EQ(dump(*cut), dump(*whole));
        }
    }
}

// A large part read while its text is handed back to the system behind the reading is the part
// read as usual, in one piece or side by side: every value, text and formula was kept before its
// bytes went. Where the plain reading cannot stand for the part (a comment late in it), nothing
// is taken, for the caller to read the part anew.
TEST(WorkbookScan, APartReadWhileItsTextIsHandedBackIsThePartReadAsUsual) {
    std::string rows;
    for (std::uint32_t r = 1; r <= 150'000; ++r) {
        const std::string n = std::to_string(r);
        // The five cells differ in what must be kept: a bare number, a styled number, inline text
        // with an entity, a formula with an entity, and a string result with its formula.
        rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c><c r=\"B" + n + "\" s=\"2\"><v>" + n +
                ".25</v></c><c r=\"C" + n + "\" t=\"inlineStr\"><is><t>label &amp; " + n + "</t></is></c><c r=\"D" + n +
                "\"><f>A" + n + "*2&gt;B" + n + "</f><v>1</v></c><c r=\"E" + n + "\" t=\"str\"><f>\"x\"&amp;A" + n +
                "</f><v>x" + n + "</v></c></row>";
    }
    const std::string plain = "<worksheet " + kNs + "><sheetData>" + rows + "</sheetData></worksheet>";
    rows = {};
    // The part has to exceed 32 MiB, so the reading is tested on a really large text.
    ASSERT_GT(plain.size(), 32u << 20);
    std::string commented = plain;
    // The comment goes in after the last row, so the reading meets it only when nearly all of the
    // text has been passed.
    commented.insert(commented.size() - std::string_view("</sheetData></worksheet>").size(), "<!-- late -->");
    auto whole = scan::sheet(plain);
    ASSERT_TRUE(whole);
    // Taken from the untouched text and reused for all three rounds.
    const std::string expected = dump(*whole);
    for (std::size_t pieces : {1, 2, 3}) {
        // Each round needs a fresh copy, because the call uses up the text it is given and the
        // string must not be relied on afterwards.
        std::string spent = plain;
        auto read = scan::sheet_spending(spent, UINT64_MAX, pieces);
        ASSERT_TRUE(read) << pieces << " pieces";
        EXPECT_EQ(dump(*read), expected) << pieces << " pieces";
        std::string odd = commented;
        // It cannot start over by itself as the plain scan does, since the earlier text may
        // already be gone, so it returns nothing.
        EXPECT_FALSE(scan::sheet_spending(odd, UINT64_MAX, pieces)) << pieces << " pieces";
    }
}
