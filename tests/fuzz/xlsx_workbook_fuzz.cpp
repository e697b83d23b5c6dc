// libFuzzer target over whole workbooks: load, save unedited, edit and save again
// (OVISTO_FUZZ=ON, clang):
//   core_xlsx_workbook_fuzz -max_total_time=60 tests/fuzz/corpus/xlsx_workbook
#include "tests/fuzz/xlsx_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ovisto::fuzz::xlsx_workbook_one(data, size);
    return 0;
}
