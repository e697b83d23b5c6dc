// Whether a PDF's text layer reads as text: apart from the engine, so a program that only
// extracts text does not load ICU for it.
#include <unicode/uchar.h>

#include "core/base/utf8.hpp"
#include "core/pdf/pdf.hpp"

namespace ovisto::pdf {

bool is_usable_text(std::string_view text) {
    std::uint32_t counted = 0, suspect = 0;
    for (char32_t c : code_points(text)) {
        const UChar32 u = static_cast<UChar32>(c);
        const bool space = u_isUWhiteSpace(u);
        if (!space && ((c >= 0x80 && c <= 0xFF) || (c >= 0xE000 && c <= 0xF8FF) || c == 0xFFFD)) {
            ++counted;
            ++suspect;
        } else if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) {
            ++counted;
        }
    }
    return counted > 0 && static_cast<float>(suspect) <= 0.4f * static_cast<float>(counted);
}

}  // namespace ovisto::pdf
