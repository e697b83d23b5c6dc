// libFuzzer target over cutting one face out of a TrueType collection (clang):
//   core_font_standalone_fuzz -max_total_time=60 NEW_DIR tests/fuzz/corpus/font_standalone
// (keep a crash as a named file in the corpus so the replay test covers it.)
#include "tests/fuzz/font_standalone_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ovisto::fuzz::font_standalone_one(data, size);
    return 0;
}
