// Recognition languages proposed from the user's locales, before any were chosen.
#pragma once

#include <string>
#include <vector>

namespace ovisto::ocr {

// Tesseract codes for the given locale codes (compared whole: "uz" matches, "uz-UZ" does
// not), then the codes proposed for everybody; each code once, first occurrence first.
std::vector<std::string> recommended_ocr(const std::vector<std::string>& locales);

// What a first run preselects once the installed codes are known: the locales' own languages
// that are installed; when they have some and none is, the installed ones of the interface's
// languages (Uzbek, Karakalpak, Russian); then the installed codes proposed for everybody. When nothing of these
// is installed, `recommended_ocr(locales)` as it is (recognising then downloads them).
std::vector<std::string> preselected_ocr(const std::vector<std::string>& locales,
                                         const std::vector<std::string>& installed);

// The built-in table as TOML: "always", then "[locales]" with one list per locale code.
extern const char* const kRecommendedOcrTable;

}  // namespace ovisto::ocr
