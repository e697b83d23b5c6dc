// libFuzzer target over the formula tokenizer, the parser, the text rewrites and number-format
// rendering (OVISTO_FUZZ=ON, clang):
//   core_formula_fuzz -max_total_time=60 tests/fuzz/corpus/formula
#include "tests/fuzz/formula_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ovisto::fuzz::formula_one(data, size);
    return 0;
}
