// libFuzzer target (OVISTO_FUZZ=ON, clang):
//   core_html_fuzz -max_total_time=60 tests/fuzz/corpus/html
#include "tests/fuzz/html_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ovisto::fuzz::html_one(data, size);
    return 0;
}
