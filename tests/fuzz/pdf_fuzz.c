/* libFuzzer target over libpdfium.so (OVISTO_FUZZ=ON, clang):
     pdfium_fuzz -max_total_time=60 -rss_limit_mb=4096 tests/fuzz/corpus/pdf */
#include "tests/fuzz/pdf_fuzz.h"

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ovisto_pdf_fuzz_one(data, size);
    return 0;
}
