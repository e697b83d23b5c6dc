// libFuzzer target over the GGUF reader (built with OVISTO_FUZZ=ON and clang):
//   mt_gguf_fuzz -max_total_time=60 NEW_DIR tests/fuzz/corpus/gguf
// (libFuzzer writes what it finds into the first directory; keep a crash as a
// named file in the corpus so the replay test covers it.)
#include "tests/fuzz/gguf_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    mt::fuzz::gguf_one(data, size);
    return 0;
}
