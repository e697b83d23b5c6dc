// libFuzzer target over ODT reading (OVISTO_FUZZ=ON, clang):
//   core_odt_fuzz -max_total_time=60 tests/fuzz/corpus/odt
#include "tests/fuzz/odt_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ovisto::fuzz::odt_one(data, size);
    return 0;
}
