// libFuzzer target over the model pack reader (OVISTO_FUZZ=ON, clang):
//   core_model_pack_fuzz -max_total_time=60 tests/fuzz/corpus/model_pack
#include "tests/fuzz/model_pack_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ovisto::fuzz::model_pack_one(data, size);
    return 0;
}
