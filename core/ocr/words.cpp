/*
 * Turns tesseract's TSV output into words with boxes. `parse_tsv` cuts the text into lines and
 * hands them to `parse_row`, which either yields a complete word or nothing, so a bad row costs
 * that row alone. Words keep the order of their rows.
 */
#include "core/ocr/words.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "core/base/utf8.hpp"

namespace ovisto::ocr {

namespace {

// A decimal number filling the whole (trimmed) field; tesseract writes plain integers and
// decimals, but a leading plus sign and exponents are taken too.
std::optional<float> parse_float(std::string_view field) {
    std::string_view s = trim(field);
    // `from_chars` does not accept a leading plus itself.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    float v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Requiring the end to be reached refuses fields such as "12px", where a number is followed by
    // something else.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// Truncated toward zero and saturated: negatives and NaN give 0.
std::uint32_t saturate_u32(float v) {
    if (std::isnan(v) || v <= 0) return 0;
    // As a float this limit is 2^32, so what passes on to the cast fits; casting a larger value
    // would be undefined.
    if (v >= 4294967295.0f) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

std::optional<OcrWord> parse_row(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        std::size_t tab = line.find('\t', start);
        if (tab == std::string_view::npos) {
            fields.push_back(line.substr(start));
            break;
        }
        fields.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
    // Columns count from 0: level, page, block, paragraph, line, word, left, top, width, height,
    // confidence, text. Hence the layout is read from 2 to 4, the box from 6 to 9.
    if (fields.size() < 12 || fields[0] != "5") return std::nullopt;

    // A word that itself held tabs was split above; put it back together.
    std::string_view whole = line.substr(static_cast<std::size_t>(fields[11].data() - line.data()));
    std::string_view text = trim(whole);
    std::optional<float> conf = parse_float(fields[10]);
    // Tesseract writes -1 as the confidence of rows that are not words.
    if (!conf || text.empty() || *conf < 0) return std::nullopt;

    std::optional<float> box[4];
    for (int i = 0; i < 4; ++i) {
        box[i] = parse_float(fields[6 + i]);
        if (!box[i]) return std::nullopt;
    }
    std::optional<float> layout[3];
    for (int i = 0; i < 3; ++i) {
        layout[i] = parse_float(fields[2 + i]);
        if (!layout[i]) return std::nullopt;
    }
    OcrWord w;
    w.text = std::string(text);
    w.left = *box[0];
    w.top = *box[1];
    w.width = *box[2];
    w.height = *box[3];
    w.confidence = *conf;
    w.block = saturate_u32(*layout[0]);
    w.paragraph = saturate_u32(*layout[1]);
    w.line = saturate_u32(*layout[2]);
    return w;
}

}  // namespace

std::vector<OcrWord> parse_tsv(std::string_view tsv) {
    std::vector<OcrWord> words;
    std::size_t start = 0;
    while (start < tsv.size()) {
        std::size_t nl = tsv.find('\n', start);
        std::string_view line = nl == std::string_view::npos ? tsv.substr(start) : tsv.substr(start, nl - start);
        start = nl == std::string_view::npos ? tsv.size() : nl + 1;
        // A carriage return is dropped just where it belongs to a line break, not at the end of an
        // unterminated last line.
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (auto w = parse_row(line)) words.push_back(std::move(*w));
    }
    return words;
}

}  // namespace ovisto::ocr
