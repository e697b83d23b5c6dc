// libFuzzer target over deck loading and the slide view (OVISTO_FUZZ=ON, clang):
//   core_pptx_fuzz -max_total_time=600 tests/fuzz/corpus/pptx
#include "tests/fuzz/pptx_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ovisto::fuzz::pptx_one(data, size);
    return 0;
}
