// libFuzzer target (OVISTO_FUZZ=ON, clang):
//   core_rtf_fuzz -max_total_time=60 tests/fuzz/corpus/rtf
#include "tests/fuzz/rtf_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ovisto::fuzz::rtf_one(data, size);
    return 0;
}
