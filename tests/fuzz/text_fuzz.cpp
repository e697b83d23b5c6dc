// libFuzzer target (OVISTO_FUZZ=ON, clang):
//   core_text_fuzz -max_total_time=60 tests/fuzz/corpus/text
#include "tests/fuzz/text_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ovisto::fuzz::text_one(data, size);
    return 0;
}
