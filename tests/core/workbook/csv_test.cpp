// Delimited text: the codec's quoting and reading rules, the typing of imported fields,
// export read back by Python's csv module, files in other encodings against LibreOffice's CSV
// import, and the clipboard's copy and paste.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "core/base/limits.hpp"
#include "core/workbook/csv.hpp"
#include "core/workbook/workbook.hpp"
#include "tests/core/document/office_fixtures.hpp"

using namespace ovisto::workbook;
using Rows = std::vector<csv::Row>;

// The writing side (field, joined, to_tsv) is checked against literal text. The reading side is
// checked twice: split is told its separator, parse has to find it.
TEST(Csv, Codec) {
    EXPECT_EQ(csv::field("a,b", ','), "\"a,b\"");
    EXPECT_EQ(csv::field("say \"hi\"", ','), "\"say \"\"hi\"\"\"");
    EXPECT_EQ(csv::field("  lead", ','), "  lead");
    // Only the separator passed in forces quotes, so a semicolon stays bare in comma-separated
    // output. Leading spaces, as in the case above, do not force them either.
    EXPECT_EQ(csv::field("a;b", ','), "a;b");
    EXPECT_EQ(csv::field("two\nlines", '\t'), "\"two\nlines\"");
    // The empty last field still gets its comma, so a reader sees three fields and not two. A row
    // always ends in a line break, which is why an empty row gives one, while to_tsv given nothing
    // gives empty text.
    EXPECT_EQ(csv::joined({"a", "b", ""}, ','), "a,b,\n");
    EXPECT_EQ(csv::joined({}, ','), "\n");
    EXPECT_EQ(csv::to_tsv({}), "");

    struct Split {
        const char* text;
        char separator;
        Rows rows;
    };
    // Rules pinned here: a quote opens quoting only at the start of a field, so x"y keeps its
    // quote; text after a closing quote is appended, so "ab"cd reads as abcd; line breaks inside
    // quotes all become \n; an unclosed quote runs to the end of the text. A final line break
    // opens no further row, yet a line break alone is one row with one empty field, and empty text
    // has no rows at all.
    const std::vector<Split> splits = {
        {"a,\"b,c\",d", ',', {{"a", "b,c", "d"}}},
        {"\"x\"\"\"\"y\"", ',', {{"x\"\"y"}}},
        {"\"ab\"cd", ',', {{"abcd"}}},
        {"x\"y", ',', {{"x\"y"}}},
        {"\"one\r\ntwo\rthree\nfour\"", ',', {{"one\ntwo\nthree\nfour"}}},
        {"a\n\nb", ',', {{"a"}, {""}, {"b"}}},
        {"a\r\nb\r\n", ',', {{"a"}, {"b"}}},
        {"a\rb", ',', {{"a"}, {"b"}}},
        {"", ',', {}},
        {"\n", ',', {{""}}},
        {",", ',', {{"", ""}}},
        {"\"unterminated,\nrest", ',', {{"unterminated,\nrest"}}},
        {"a\tb,c", '\t', {{"a", "b,c"}}},
    };
    for (const auto& s : splits) {
        SCOPED_TRACE(s.text);
        EXPECT_EQ(csv::split(s.text, s.separator), s.rows);
    }

    struct Detect {
        const char* text;
        Rows rows;
    };
    // The separator found most often outside quotes wins: three semicolons beat two commas, and
    // three tabs beat two semicolons. On a tie the comma beats the semicolon and the semicolon
    // beats the tab. Quoted separators do not count, so "a;b;c",d splits at its one comma. A
    // leading byte order mark is dropped. Its literal is split in two because the letter a after
    // \xBF would be read as one more hex digit.
    const std::vector<Detect> detects = {
        {"a;b;c;d,e,f\n", {{"a", "b", "c", "d,e,f"}}},
        {"a;b,c\n", {{"a;b", "c"}}},
        {"plain\n", {{"plain"}}},
        {"\xEF\xBB\xBF" "a\tb;c\n", {{"a\tb", "c"}}},
        {"\"a;b;c\",d\n", {{"a;b;c", "d"}}},
        {"a\tb\tc\td;e;f\n", {{"a", "b", "c", "d;e;f"}}},
        // Only ten lines are sampled: the eleventh line's semicolons do not count.
        {"a,b\na,b\na,b\na,b\na,b\na,b\na,b\na,b\na,b\na,b\nx;y;z;w;v;u;t;s;r;q;p;o;n;m;l;k;j;i;h;g;f;e\n", {}},
    };
    for (const auto& d : detects) {
        SCOPED_TRACE(d.text);
        auto rows = csv::parse(d.text);
        // Empty expected rows mark the sampling case. Its first ten lines hold ten commas and the
        // eleventh holds 21 semicolons, so counting that line would switch the separator and leave
        // "a,b" as a single field.
        if (d.rows.empty()) {
            ASSERT_EQ(rows.size(), 11u);
            EXPECT_EQ(rows[0], (csv::Row{"a", "b"}));
        } else {
            EXPECT_EQ(rows, d.rows);
        }
    }
}

TEST(Csv, ImportTypesFields) {
    // Fields are separated by semicolons so that 1,5 arrives whole. Only plain numbers become
    // numbers: a leading zero (007, -01, 00), a plus sign or a leading space keeps a field as
    // text, so codes and phone numbers are not altered. Booleans are recognised with spaces around
    // them. =A1 stays text, so importing a file creates no formulas.
    auto wb = Workbook::from_csv("42;-3.5;1e3;0.5;007;1,5; 42;=A1;+5;TRUE; false ;;   ;-01;0;00\n", "report");
    ASSERT_TRUE(wb) << wb.error().display();
    const Sheet& s = wb->sheets[0];
    EXPECT_EQ(s.name, "report");
    EXPECT_TRUE(wb->modified);
    const std::vector<std::optional<CellValue>> expected = {
        CellValue::of_number(42),   CellValue::of_number(-3.5), CellValue::of_number(1000), CellValue::of_number(0.5),
        CellValue::of_text("007"),  CellValue::of_text("1,5"),  CellValue::of_text(" 42"),  CellValue::of_text("=A1"),
        CellValue::of_text("+5"),   CellValue::of_bool(true),   CellValue::of_bool(false),  std::nullopt,
        CellValue::of_text("   "),  CellValue::of_text("-01"),  CellValue::of_number(0),    CellValue::of_text("00"),
    };
    for (std::size_t c = 0; c < expected.size(); ++c) {
        SCOPED_TRACE(c);
        const Cell* cell = s.cell(0, static_cast<std::uint32_t>(c));
        // An empty field must leave no cell at all, while three spaces make a text cell. Stopping
        // here on a mismatch also keeps the comparison below from reading an expected value that
        // is not there.
        ASSERT_EQ(cell != nullptr, expected[c].has_value());
        if (cell) {
            EXPECT_EQ(cell->value, *expected[c]);
            EXPECT_FALSE(cell->formula);
        }
    }
    // Excel does not allow question marks in sheet names, so a name made only of them gives way to
    // Sheet1.
    auto unnamed = Workbook::from_csv("a\n", "???");
    ASSERT_TRUE(unnamed);
    EXPECT_EQ(unnamed->sheets[0].name, "Sheet1");

    // A row has one field more than it has separators, so kSheetColumns commas make a row one
    // column too wide. Taking one comma away lands exactly on the limit, which must still be
    // accepted.
    std::string wide(kSheetColumns, ',');
    auto too_wide = Workbook::from_csv(wide + "\n", "x");
    ASSERT_FALSE(too_wide);
    EXPECT_EQ(too_wide.error().text, "CSV is larger than a worksheet");
    wide.pop_back();
    EXPECT_TRUE(Workbook::from_csv(wide + "\n", "x"));
    // Each line break closes a row of one empty field, so this text is one row over the limit
    // although it holds no data.
    auto too_long = Workbook::from_csv(std::string(kSheetRows + 1, '\n'), "x");
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().text, "CSV is larger than a worksheet");
}

TEST(Csv, ExportIsReadBackByPython) {
    auto wb = Workbook::blank();
    ASSERT_TRUE(wb);
    ASSERT_TRUE(wb->set_input(0, 2, 1, "only B3"));
    // Export starts at A1 and not at the first filled cell. B3 alone therefore gives three rows of
    // two fields, and every cell keeps its position when the text is read back.
    EXPECT_EQ(wb->to_csv(0), ",\n,\n,only B3\n");
    // A sheet index out of range gives empty text, not an error.
    EXPECT_EQ(wb->to_csv(5), "");
    // The values cover what can go wrong on the way out: a separator and quotes inside text, outer
    // spaces, Cyrillic, a boolean, an error value, a formula and a small negative number. The =1/0
    // replaces the text put into B3 above.
    const std::vector<std::pair<CellRef, std::string>> inputs = {
        {{0, 0}, "plain"},       {{0, 1}, "with, comma"}, {{0, 2}, "say \"hi\""}, {{1, 0}, "=1/4"},
        {{1, 1}, "  spaced  "},  {{1, 3}, "Тошкент"},      {{2, 0}, "TRUE"},       {{2, 1}, "=1/0"},
        {{3, 0}, "-0.000001"},   {{4, 4}, "1234.5"},
    };
    ASSERT_TRUE(wb->set_inputs(0, inputs));
    ASSERT_TRUE(wb->set_text(0, 3, 2, "two\nlines"));
    FormatChange number;
    number.type = FormatChange::Type::NumberFormat;
    number.preset = style::NumberFormat::Number;
    // E5 gets a number format so that its shown text may differ from its value. The export must
    // still hold 1234.5, which is checked by its exact text below.
    ASSERT_TRUE(wb->apply_format(0, CellRange(CellRef{4, 4}, CellRef{4, 4}), number));
    const std::string text = wb->to_csv(0);
    ovisto::test::ScratchDir dir;
    ovisto::test::write_bytes(dir / "out.csv", text);
    // newline='' hands line breaks to the csv module untouched; without it Python would translate
    // them first, also inside quoted fields. The result goes through a JSON file, so nothing here
    // depends on how Python prints a list.
    ovisto::test::write_bytes(dir / "read.py",
                              "import csv, json, sys\n"
                              "rows = list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8')))\n"
                              "json.dump(rows, open(sys.argv[2], 'w'))\n");
    ASSERT_EQ(ovisto::test::run_tool({"/usr/bin/python3", (dir / "read.py").string(), (dir / "out.csv").string(),
                                      (dir / "rows.json").string()},
                                     60),
              0);
    const auto rows = nlohmann::json::parse(ovisto::test::read_bytes(dir / "rows.json"));
    // Cells reach E5, so both sizes are 5. Every exported row must have the full width, with empty
    // fields where the sheet has no cell.
    const auto [height, width] = wb->sheets[0].used_range();
    ASSERT_EQ(rows.size(), height);
    for (std::uint32_t r = 0; r < height; ++r) {
        ASSERT_EQ(rows[r].size(), width) << r;
        for (std::uint32_t c = 0; c < width; ++c) {
            const Cell* cell = wb->sheets[0].cell(r, c);
            // Numbers as they read back, whatever their format shows; the rest as shown.
            if (cell && cell->value.kind == CellValue::Kind::Number) {
                // The comparison is exact, so the exported digits must read back to the very same
                // double. For =1/4 the file has to hold the result, not the formula.
                EXPECT_EQ(std::stod(rows[r][c].get<std::string>()), cell->value.number) << r << "," << c;
            } else {
                EXPECT_EQ(rows[r][c].get<std::string>(), cell ? cell->display() : "") << r << "," << c;
            }
        }
    }
    EXPECT_EQ(rows[4][4], "1234.5");
    EXPECT_EQ(rows[3][2], "two\nlines");
    // Python's utf-8 codec keeps a byte order mark as a character, so one written here would end
    // up in the first field.
    EXPECT_FALSE(text.starts_with("\xEF\xBB\xBF"));
}

TEST(Csv, FilesInOtherEncodingsReadAsLibreOfficeReadsThem) {
    ASSERT_TRUE(ovisto::test::have_tool("soffice"));
    ASSERT_TRUE(ovisto::test::have_tool("iconv"));
    ovisto::test::ScratchDir dir;
    struct Fixture {
        const char* name;
        std::string utf8;      // the text, before encoding
        const char* encoding;  // for iconv
        std::string mark;      // bytes put before it
        const char* options;   // LibreOffice's CSV filter: separator, quote, character set, first line
    };
    // One quoted field holds the separator and another a line break, so splitting before the
    // quotes are handled would change the number of columns or rows.
    const std::string russian = "Имя;Сумма;Дата\r\n\"Ташкент; центр\";15;ok\r\nЎзбекистон;-2.5;\"две\r\nстроки\"\r\n";
    const std::string plain = "name,count\n\"multi\nline\",7\nzero,0.25\n";
    // The first two options are character codes: 44 is a comma, 59 a semicolon and 34 a double
    // quote. In the cp1251 row the second 34 stands in the character set's place. LibreOffice is
    // told the separator and the character set, whereas from_csv_file gets nothing but the path
    // and has to work both out from the bytes.
    const std::vector<Fixture> fixtures = {
        {"mark_utf8", plain, "UTF-8", "\xEF\xBB\xBF", "44,34,76,1"},
        {"utf16", plain, "UTF-16LE", "\xFF\xFE", "44,34,65535,1"},
        {"cp1251", russian, "CP1251", "", "59,34,34,1"},
        {"crlf_utf8", russian, "UTF-8", "", "59,34,76,1"},
    };
    // Characters windows-1251 lacks are left out of its fixture.
    for (const auto& f : fixtures) {
        SCOPED_TRACE(f.name);
        std::string source = f.utf8;
        if (std::string_view(f.encoding) == "CP1251") {
            for (auto pos = source.find("Ўзбекистон"); pos != std::string::npos; pos = source.find("Ўзбекистон")) {
                source.replace(pos, std::string("Ўзбекистон").size(), "Узбекистан");
            }
        }
        ovisto::test::write_bytes(dir / "in.txt", source);
        const std::string encoded = ovisto::test::capture_tool({"iconv", "-f", "UTF-8", "-t", f.encoding, (dir / "in.txt").string()}, 30);
        const auto path = dir / (std::string(f.name) + ".csv");
        // iconv writes no byte order mark for UTF-16LE, so the fixture's mark is put in front
        // here, after the conversion.
        ovisto::test::write_bytes(path, f.mark + encoded);
        auto ours = Workbook::from_csv_file(path);
        ASSERT_TRUE(ours) << ours.error().display();
        // The sheet is named after the file without its extension, which is why each fixture gets
        // a file of its own name.
        EXPECT_EQ(ours->sheets[0].name, f.name);

        const auto out = dir / f.name;
        std::filesystem::create_directories(out);
        // A profile inside the scratch directory keeps the user's own settings, and a LibreOffice
        // that is already running, out of the conversion. The exit status is not looked at; a
        // failed conversion shows up when the xlsx is opened.
        std::vector<std::string> argv = {"soffice", "-env:UserInstallation=file://" + (dir / "profile").string(), "--headless",
                                         "--norestore", std::string("--infilter=CSV:") + f.options, "--convert-to", "xlsx",
                                         "--outdir", out.string(), path.string()};
        ovisto::test::run_tool(argv, 180);
        auto theirs = Workbook::open(out / (std::string(f.name) + ".xlsx"));
        ASSERT_TRUE(theirs) << theirs.error().display();
        const Sheet& a = ours->sheets[0];
        const Sheet& b = theirs->sheets[0];
        std::size_t compared = 0;
        for (const auto& [at, cell] : b.cells) {
            // A cell can be stored in the xlsx without a value. Import creates no cell for an
            // empty field, so there would be nothing to compare it with.
            if (cell.value.kind == CellValue::Kind::Empty) continue;
            const Cell* mine = a.cell(at.row, at.column);
            ASSERT_NE(mine, nullptr) << at.to_string();
            EXPECT_EQ(mine->value, cell.value) << at.to_string();
            ++compared;
        }
        // The loop above goes through LibreOffice's cells only. This one goes the other way, so
        // that a cell we made up is noticed too.
        for (const auto& [at, cell] : a.cells) EXPECT_NE(b.cell(at.row, at.column), nullptr) << at.to_string();
        // Six is the exact number of filled cells in the smaller text, three rows of two; the
        // Russian one has nine. Without this floor, an empty sheet on both sides would pass.
        EXPECT_GE(compared, 6u);
    }
}

TEST(Csv, CopyAndPaste) {
    auto wb = Workbook::blank();
    ASSERT_TRUE(wb);
    ASSERT_TRUE(wb->set_inputs(0, {{{0, 0}, "a"}, {{0, 1}, "b"}, {{1, 0}, "c"}, {{4, 4}, "tab\there"}}));
    // B2 is empty but still gets its place, so the second line ends in a tab and the block stays
    // rectangular.
    EXPECT_EQ(wb->copy_tsv(0, *CellRange::parse("A1:B2")), "a\tb\nc\t\n");
    EXPECT_EQ(wb->copy_tsv(0, *CellRange::parse("E5")), "\"tab\there\"\n");
    EXPECT_EQ(wb->copy_tsv(3, *CellRange::parse("A1")), "");
    // 2001 rows by 1000 columns is 2,001,000 cells. A block of that size is refused with empty
    // text instead of being built.
    EXPECT_EQ(wb->copy_tsv(0, CellRange(CellRef{0, 0}, CellRef{2000, 999})), "");

    // D4 lies inside the block pasted next, but the second pasted line has only one field. A field
    // that is missing leaves its cell alone.
    ASSERT_TRUE(wb->set_input(0, 3, 3, "keep"));
    // Pasted fields are read as if typed, unlike imported ones: 1,234 becomes 1234, 50% becomes
    // 0.5 and =1+1 becomes a formula. The returned block spans the longest line, so it includes D4
    // although nothing was written there.
    auto block = wb->paste_tsv(0, *CellRef::parse("C3"), "\xEF\xBB\xBF" "1,234\t50%\n=1+1");
    ASSERT_TRUE(block) << block.error().display();
    EXPECT_EQ(block->a1(), "C3:D4");
    const Sheet& s = wb->sheets[0];
    EXPECT_EQ(s.cell(2, 2)->value, CellValue::of_number(1234));
    EXPECT_EQ(s.cell(2, 3)->value, CellValue::of_number(0.5));
    EXPECT_EQ(s.cell(3, 2)->formula, "1+1");
    EXPECT_EQ(s.cell(3, 2)->value, CellValue::of_number(2));
    EXPECT_EQ(s.cell(3, 3)->value, CellValue::of_text("keep"));

    auto empty = wb->paste_tsv(0, *CellRef::parse("B7"), "");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->a1(), "B7");
    // A line break alone is one row with one empty field. An empty field that is present clears
    // its cell, in contrast to the missing one above.
    ASSERT_TRUE(wb->paste_tsv(0, *CellRef::parse("A1"), "\n"));
    EXPECT_EQ(s.cell(0, 0), nullptr);

    const auto before = s.cells;
    // The first field would fit into the last column, but the second falls outside the sheet, so
    // the paste is refused as a whole.
    auto off = wb->paste_tsv(0, CellRef{0, kSheetColumns - 1}, "x\ty");
    ASSERT_FALSE(off);
    EXPECT_EQ(off.error().text, "range is outside the sheet");
    // The formula lacks its closing bracket. "fine" comes before it and is valid, yet it must not
    // be written either: a paste is applied completely or not at all, which the comparison with
    // the saved cells proves.
    auto bad = wb->paste_tsv(0, CellRef{0, 0}, "fine\t=SUM(1");
    ASSERT_FALSE(bad);
    EXPECT_EQ(wb->sheets[0].cells, before);
}
