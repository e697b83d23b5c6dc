// libFuzzer target over the document translator (OVISTO_FUZZ=ON, clang):
//   core_doc_translate_package_fuzz -max_total_time=60 tests/fuzz/corpus/doc_translate_package
#include "tests/fuzz/doc_translate_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ovisto::fuzz::doc_translate_package_one(data, size);
    return 0;
}
