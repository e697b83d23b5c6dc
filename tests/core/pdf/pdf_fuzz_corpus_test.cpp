// Replays the PDF fuzzer's corpus (seeds and every crash kept) through the engine: open,
// sizes, text, search and a small render of each file fail cleanly or succeed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/pdf/pdf.hpp"

namespace ovisto::pdf {
namespace {

TEST(PdfFuzzCorpus, InputsReplayCleanly) {
    Result<PdfEngine> e = PdfEngine::create(std::filesystem::path(OVISTO_BINARY_DIR) / "resources" / "pdfium");
    ASSERT_TRUE(e) << e.error().display();
    int n = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(OVISTO_SOURCE_DIR) / "tests/fuzz/corpus/pdf")) {
        SCOPED_TRACE(entry.path().filename().string());
        ++n;
        Result<PdfDocument> doc = e->open(entry.path());
        if (!doc) {
            EXPECT_FALSE(doc.error().display().empty());
            continue;
        }
        auto sizes = e->page_sizes(*doc);
        (void)e->search(*doc, "a b");
        for (std::uint32_t p = 0; p < std::min<std::uint32_t>(doc->pages, 4); ++p) {
            (void)e->page_text(*doc, p);
            const float side = sizes && p < sizes->size() ? std::max((*sizes)[p][0], (*sizes)[p][1]) : 64.0f;
            if (side > 0) (void)e->render(*doc, p, 64.0f / side);
        }
    }
    EXPECT_GT(n, 0);
}

}  // namespace
}  // namespace ovisto::pdf
