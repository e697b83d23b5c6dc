// libFuzzer target over the EMF and WMF picture decoder (clang); the text records draw only
// where the built-in faces are found (OVISTO_RESOURCES):
//   core_metafile_fuzz -max_total_time=60 NEW_DIR tests/fuzz/corpus/metafile
// (keep a crash as a named file in the corpus so the replay test covers it.)
#include "tests/fuzz/metafile_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ovisto::fuzz::metafile_one(data, size);
    return 0;
}
