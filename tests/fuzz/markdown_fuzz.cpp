// libFuzzer target (OVISTO_FUZZ=ON, clang):
//   core_markdown_fuzz -max_total_time=60 tests/fuzz/corpus/markdown
#include "tests/fuzz/markdown_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ovisto::fuzz::markdown_one(data, size);
    return 0;
}
