// What recognising one page image gives: tesseract's text as it stands, and the words of
// its TSV output with their boxes (what places the invisible text of a searchable PDF).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ovisto::ocr {

struct OcrWord {
    std::string text;  // never empty, no white space at either end
    // Pixels of the recognised image, top measured down from its top edge.
    float left = 0, top = 0, width = 0, height = 0;
    float confidence = 0;  // 0 to 100
    std::uint32_t block = 0, paragraph = 0, line = 0;

    // Two words lie on one text line when block, paragraph and line all agree.
    bool same_line(const OcrWord& other) const {
        return block == other.block && paragraph == other.paragraph && line == other.line;
    }
    bool operator==(const OcrWord&) const = default;
};

struct OcrPage {
    std::string text;  // tesseract's UTF-8 text, unchanged
    std::vector<OcrWord> words;
    float confidence = 0;  // tesseract's mean text confidence
    // The resolution the page image was recognised at: one pixel is 72/dpi points. A PDF
    // page too large for the pixel cap was rendered below the engine's resolution.
    float dpi = 0;

    bool operator==(const OcrPage&) const = default;
};

// The word rows (level 5) of tesseract's TSV for one page, header line absent; rows that
// cannot be used are skipped, so this never fails.
std::vector<OcrWord> parse_tsv(std::string_view tsv);

}  // namespace ovisto::ocr
