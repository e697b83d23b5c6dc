// libFuzzer target over package reading and writing (OVISTO_FUZZ=ON, clang):
//   core_package_fuzz -max_total_time=60 tests/fuzz/corpus/package
#include "tests/fuzz/package_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ovisto::fuzz::package_one(data, size);
    return 0;
}
