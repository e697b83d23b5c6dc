// One input of the recalculation fuzzer, shared by the libFuzzer target and the corpus replay
// test. The text is split at line feeds into at most sixteen formulas typed into a small
// two-sheet workbook (the first byte picks the cells); every formula that typing accepts must
// then hold a value, and a copy taken before the edits must keep its own values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/workbook/workbook.hpp"

namespace ovisto::fuzz {

inline void recalc_one(const std::uint8_t* data, std::size_t size) {
    using namespace ovisto::workbook;
    if (size == 0 || size > 4096) return;
    const std::uint8_t pick = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    Workbook wb;
    wb.sheets.push_back(Sheet::empty("Sheet1", OriginRead{0, "xl/worksheets/sheet1.xml", "rId1", "Sheet1"}));
    wb.sheets.push_back(Sheet::empty("Данные", OriginRead{1, "xl/worksheets/sheet2.xml", "rId2", "Данные"}));
    const std::vector<std::pair<CellRef, std::string>> data_cells = {
        {{0, 0}, "1"}, {{1, 0}, "abc"}, {{2, 0}, "TRUE"}, {{3, 0}, "-2.5"}, {{0, 1}, "=A1+1"}, {{1, 1}, "apple"}};
    if (!wb.set_inputs(0, data_cells) || !wb.set_inputs(1, data_cells)) __builtin_trap();
    const Workbook before = wb.clone();

    std::size_t start = 0;
    for (std::size_t i = 0; i < 16 && start <= text.size(); ++i) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string line(text.substr(start, end - start));
        start = end + 1;
        const std::size_t sheet = (pick >> (i % 8)) & 1;
        const CellRef cell{static_cast<std::uint32_t>((pick + i) % 5), static_cast<std::uint32_t>(i % 4)};
        if (!wb.set_input(sheet, cell.row, cell.column, line)) continue;
        const Cell* c = wb.sheets[sheet].cell(cell.row, cell.column);
        if (c && c->formula && c->value.kind == CellValue::Kind::Empty) __builtin_trap();
        if (i == 3) {
            // Copies and fills through the same recalculation.
            (void)wb.copy_cells(sheet, CellRange({0, 0}, {2, 2}), 1 - sheet, cell.row, cell.column);
            (void)wb.fill_down(sheet, CellRange({0, 0}, {4, 3}));
        }
    }
    for (const Sheet& s : wb.sheets) {
        for (const auto& [at, c] : s.cells) {
            if (c.formula && c.value.kind == CellValue::Kind::Empty) __builtin_trap();
        }
    }
    const Cell* kept = before.sheets[0].cell(0, 1);
    if (!kept || !(kept->value == CellValue::of_number(2))) __builtin_trap();
}

}  // namespace ovisto::fuzz
