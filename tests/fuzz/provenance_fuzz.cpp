// libFuzzer target over the provenance record reader (OVISTO_FUZZ=ON, clang):
//   core_provenance_fuzz -max_total_time=60 tests/fuzz/corpus/provenance
#include "tests/fuzz/provenance_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ovisto::fuzz::provenance_one(data, size);
    return 0;
}
