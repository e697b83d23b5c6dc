// libFuzzer target: random formulas typed into a small workbook and recalculated.
#include "tests/fuzz/recalc_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ovisto::fuzz::recalc_one(data, size);
    return 0;
}
