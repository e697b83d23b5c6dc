// Recognition languages proposed from the user's locales, before any were chosen.
#pragma once

#include <string>
#include <vector>

namespace ovisto::ocr {

// Tesseract codes for the given locale codes (compared whole: "uz" matches, "uz-UZ" does
// not), then the codes proposed for everybody; each code once, first occurrence first.
std::vector<std::string> recommended_ocr(const std::vector<std::string>& locales);

// The built-in table as TOML: "always", then "[locales]" with one list per locale code.
extern const char* const kRecommendedOcrTable;

}  // namespace ovisto::ocr
