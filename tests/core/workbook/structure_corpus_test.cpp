// Row and column shifts on the workbooks of the shared corpus: every workbook either refuses a
// shift with a reason or takes it, saves, and reads back with its cells where the model moved
// them.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "core/workbook/workbook.hpp"
#include "tests/support/corpora.hpp"

using namespace ovisto::workbook;
namespace fs = std::filesystem;

namespace {

fs::path corpus() { return ovisto::test::shared_corpus("xlsx"); }

// The cells that hold something, by position.
std::set<CellRef> filled(const Sheet& sheet) {
    std::set<CellRef> out;
    for (const auto& [at, c] : sheet.cells) {
        if (c.formula || c.value.kind != CellValue::Kind::Empty) out.insert(at);
    }
    return out;
}

}  // namespace

TEST(XlsxShiftCorpus, EveryWorkbookRefusesOrSavesTheMovedCells) {
    const fs::path dir = corpus();
    ASSERT_TRUE(fs::exists(dir)) << dir;
    std::size_t shifted = 0, refused = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() != ".xlsx") continue;
        SCOPED_TRACE(entry.path().filename().string());
        auto loaded = Workbook::open(entry.path());
        if (!loaded || loaded->sheets.empty()) continue;
        Workbook wb = std::move(*loaded);
        const structure::Shift changes[] = {{1, 2, false, true}, {0, 1, true, false}};
        bool moved = false;
        for (const auto& change : changes) {
            if (wb.shift_blocker(0, change)) {
                ++refused;
                continue;
            }
            auto ok = wb.shift(0, change);
            ASSERT_TRUE(ok) << ok.error().display();
            moved = true;
        }
        if (!moved) continue;
        auto bytes = wb.to_bytes();
        ASSERT_TRUE(bytes) << bytes.error().display();
        auto again = Workbook::from_bytes(*bytes);
        ASSERT_TRUE(again) << again.error().display();
        ASSERT_EQ(again->sheets.size(), wb.sheets.size());
        for (std::size_t s = 0; s < wb.sheets.size(); ++s) {
            EXPECT_EQ(filled(again->sheets[s]), filled(wb.sheets[s])) << wb.sheets[s].name;
        }
        ++shifted;
    }
    EXPECT_GT(shifted, 10u);
    EXPECT_GT(refused, 0u);
}

// Saving patches a worksheet with the scan kept from reading while the part is still the
// package's own; after a rename (which rewrites other sheets' formulas) or a shift it must
// scan again. Each case saves the same bytes as a copy that kept no scan.
TEST(XlsxShiftCorpus, SavingWithTheKeptScanEqualsScanningAgain) {
    const fs::path dir = corpus();
    ASSERT_TRUE(fs::exists(dir)) << dir;
    enum class Before { Nothing, Rename, Shift };
    std::size_t compared = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() != ".xlsx") continue;
        SCOPED_TRACE(entry.path().filename().string());
        auto loaded = Workbook::open(entry.path());
        if (!loaded || loaded->sheets.empty()) continue;
        for (Before before : {Before::Nothing, Before::Rename, Before::Shift}) {
            SCOPED_TRACE(static_cast<int>(before));
            Workbook wb = loaded->clone();
            if (before == Before::Rename && !wb.rename_sheet(0, "Renamed sheet")) continue;
            if (before == Before::Shift) {
                const structure::Shift change{1, 2, false, true};
                if (wb.shift_blocker(0, change) || !wb.shift(0, change)) continue;
            }
            for (std::size_t s = 0; s < wb.sheets.size(); ++s) {
                (void)wb.set_input(s, 0, 0, "=1+2");
                (void)wb.set_input(s, 40, 3, "kept scan");
            }
            Workbook fresh = wb.clone();
            for (Sheet& s : fresh.sheets) s.scanned.reset();
            auto kept = wb.to_bytes();
            auto scanned = fresh.to_bytes();
            ASSERT_EQ(kept.has_value(), scanned.has_value());
            if (!kept) continue;
            EXPECT_TRUE(*kept == *scanned);
            ++compared;
        }
    }
    EXPECT_GT(compared, 10u);
}
