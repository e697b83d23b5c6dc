// libFuzzer target over the workbook part readers, the styles model and the patchers
// (OVISTO_FUZZ=ON, clang):  core_xlsx_part_fuzz -max_total_time=60 tests/fuzz/corpus/xlsx_part
#include "tests/fuzz/xlsx_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ovisto::fuzz::xlsx_part_one(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
