// libFuzzer target over the GGUF reader (built with OVISTO_FUZZ=ON and clang):
//   mt_gguf_fuzz -max_total_time=60 tests/fuzz/corpus/gguf
#include "tests/fuzz/gguf_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    mt::fuzz::gguf_one(data, size);
    return 0;
}
