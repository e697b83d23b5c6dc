// libFuzzer target over workbook packages and every part in them (OVISTO_FUZZ=ON, clang):
//   core_xlsx_package_fuzz -max_total_time=60 tests/fuzz/corpus/xlsx_package
#include "tests/fuzz/xlsx_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ovisto::fuzz::xlsx_package_one(data, size);
    return 0;
}
