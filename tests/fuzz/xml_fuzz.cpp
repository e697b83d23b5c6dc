// libFuzzer target over the XML tree parser and the tag scanner (OVISTO_FUZZ=ON, clang):
//   core_xml_fuzz -max_total_time=60 tests/fuzz/corpus/xml
#include "tests/fuzz/xml_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ovisto::fuzz::xml_one(data, size);
    return 0;
}
