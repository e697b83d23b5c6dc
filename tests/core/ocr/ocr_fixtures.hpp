// Fixtures of the recognition tests: Debian's tessdata, the PDF engine the build makes,
// text rendered by ImageMagick at 300 dpi, and the character error rate of a result.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/utf8.hpp"
#include "core/pdf/pdf.hpp"
#include "core/pdf/pdf_fixtures.hpp"

namespace ovisto::test {

inline std::filesystem::path tessdata_dir() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/share/tesseract-ocr", ec)) {
        const std::filesystem::path dir = entry.path() / "tessdata";
        if (std::filesystem::exists(dir / "eng.traineddata")) return dir;
    }
    ADD_FAILURE() << "no tessdata with eng.traineddata (scripts/deps.sh installs it)";
    return "/nonexistent/tessdata";
}

inline pdf::PdfEngine pdf_engine() {
    auto engine = pdf::PdfEngine::create(std::filesystem::path(OVISTO_BINARY_DIR) / "resources" / "pdfium");
    if (!engine) ADD_FAILURE() << engine.error().display();
    return *engine;
}

// A gray 8-bit PNG of `text` wrapped at about 17 cm, at 300 dpi, with a white border.
inline std::filesystem::path text_png(const std::filesystem::path& dir, const std::string& stem,
                                      const std::string& text, const std::string& font, int points,
                                      bool gray = true) {
    const std::filesystem::path out = dir / (stem + ".png");
    std::vector<std::string> argv = {"/usr/bin/convert", "-density", "300", "-units", "PixelsPerInch",
                                     "-background", "white", "-fill", gray ? "black" : "#802010",
                                     "-font", font, "-pointsize", std::to_string(points), "-size", "2000x",
                                     "caption:" + text, "-bordercolor", "white", "-border", "100"};
    if (gray) argv.insert(argv.end(), {"-colorspace", "Gray"});
    argv.insert(argv.end(), {"-depth", "8", out.string()});
    Ran r = run(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    return out;
}

// Code points with white space runs folded to one space and both ends trimmed; with
// `fold_apostrophes`, ʻ ʼ ‘ ’ and ' become one character.
inline std::u32string folded(const std::string& text, bool fold_apostrophes) {
    std::u32string out;
    bool space = false;
    for (char32_t c : code_points(text)) {
        const bool ws = c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f' || c == 0xA0;
        if (ws) {
            space = !out.empty();
            continue;
        }
        if (space) out += U' ';
        space = false;
        if (fold_apostrophes && (c == 0x02BB || c == 0x02BC || c == 0x2018 || c == 0x2019)) c = '\'';
        out += c;
    }
    return out;
}

// Edit distance over the reference's length.
inline double char_error_rate(const std::u32string& want, const std::u32string& got) {
    std::vector<std::size_t> prev(got.size() + 1), cur(got.size() + 1);
    for (std::size_t j = 0; j <= got.size(); ++j) prev[j] = j;
    for (std::size_t i = 1; i <= want.size(); ++i) {
        cur[0] = i;
        for (std::size_t j = 1; j <= got.size(); ++j)
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (want[i - 1] != got[j - 1])});
        std::swap(prev, cur);
    }
    return want.empty() ? double(got.size()) : double(prev[got.size()]) / double(want.size());
}

inline const std::string kEnglish =
    "The quick brown fox jumps over the lazy dog. Recognition of printed text works best when the page is "
    "clean, the letters are sharp and the lines are straight. This paragraph checks that the engine returns "
    "every word in its place.";
inline const std::string kRussian =
    "Съешь же ещё этих мягких французских булок, да выпей чаю. Распознавание печатного текста лучше всего "
    "работает, когда страница чистая, буквы чёткие, а строки ровные.";
inline const std::string kUzbek =
    "Oʻzbekiston Respublikasi Markaziy Osiyoning markazida joylashgan. Bugʻdoy va paxta dalalari keng "
    "yoyilgan. Bogʻlarda oʻrik, olma va uzum pishadi. Shahar koʻchalarida har kuni koʻplab odamlar yuradi.";

// A three-page PDF made by LibreOffice: the English, Russian and Uzbek paragraphs, one per
// page, in DejaVu Serif at 12 pt.
inline std::filesystem::path three_language_pdf(const std::filesystem::path& dir) {
    auto para = [](const std::string& text, bool first) {
        return std::string("<p style=\"font-family: 'DejaVu Serif'; font-size: 12pt;") +
               (first ? "" : " page-break-before: always;") + "\">" + text + "</p>\n";
    };
    const std::string html = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>\n" +
                             para(kEnglish, true) + para(kRussian, false) + para(kUzbek, false) + "</body></html>\n";
    return libreoffice_pdf(dir, "three", html);
}

}  // namespace ovisto::test
