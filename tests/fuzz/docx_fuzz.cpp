// libFuzzer target over DOCX reading (OVISTO_FUZZ=ON, clang):
//   core_docx_fuzz -max_total_time=60 tests/fuzz/corpus/docx
#include "tests/fuzz/docx_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ovisto::fuzz::docx_one(data, size);
    return 0;
}
