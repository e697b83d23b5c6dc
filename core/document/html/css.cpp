/*
 * Turns inline style text into typed values and folds character formatting into a RunStyle.
 * parse_css splits the text into name and value pairs, and has_page_break and apply_run_css look
 * names up through last_value, so a later declaration beats an earlier one of the same name. The
 * value parsers answer nullopt for text they can't read, which lets a caller keep the value it
 * already has.
 */
#include "core/document/html/css.hpp"

#include <charconv>
#include <cmath>

#include "core/base/ascii.hpp"
#include "core/base/utf8.hpp"

namespace ovisto::document::html {

namespace {

struct NamedColor {
    std::string_view name;
    Rgb rgb;
};
// The names are lowercase because parse_color lowercases its input before comparing.
constexpr NamedColor kColors[] = {
    {"black", {0x00, 0x00, 0x00}},  {"white", {0xFF, 0xFF, 0xFF}}, {"red", {0xFF, 0x00, 0x00}},
    {"green", {0x00, 0x80, 0x00}},  {"blue", {0x00, 0x00, 0xFF}},  {"yellow", {0xFF, 0xFF, 0x00}},
    {"teal", {0x00, 0x80, 0x80}},   {"gray", {0x80, 0x80, 0x80}},  {"grey", {0x80, 0x80, 0x80}},
    {"orange", {0xFF, 0xA5, 0x00}}, {"purple", {0x80, 0x00, 0x80}}, {"navy", {0x00, 0x00, 0x80}},
    {"maroon", {0x80, 0x00, 0x00}}, {"silver", {0xC0, 0xC0, 0xC0}},
};

// Knows lowercase letters only, so the caller must lowercase first; -1 marks any other character.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

Declarations parse_css(std::string_view style) {
    Declarations out;
    // Each pass takes the piece before the next semicolon, and the last piece runs to the end of
    // the text. "color: Red; ; bold" gives the single pair ("color", "Red"), because pieces
    // without a colon are dropped.
    while (true) {
        std::size_t semi = style.find(';');
        std::string_view piece = style.substr(0, semi);
        std::size_t colon = piece.find(':');
        if (colon != std::string_view::npos) {
            // The cut is at the first colon, so further colons stay in the value. The value keeps
            // its case, and consumers lowercase it where case doesn't matter.
            out.emplace_back(ascii_lower(trim(piece.substr(0, colon))), std::string(trim(piece.substr(colon + 1))));
        }
        if (semi == std::string_view::npos) break;
        style.remove_prefix(semi + 1);
    }
    return out;
}

// The returned view points into the string held by the list, so it must not outlive the list or a
// change to it.
std::optional<std::string_view> last_value(const Declarations& declarations, std::string_view name) {
    for (auto it = declarations.rbegin(); it != declarations.rend(); ++it) {
        if (it->first == name) return std::string_view(it->second);
    }
    return std::nullopt;
}

std::optional<float> parse_number(std::string_view text) {
    // from_chars accepts a leading minus but no plus, so the plus is removed here. Without the
    // second sign test "+-5" would then read as -5.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '-' || text.front() == '+')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    // from_chars also reads "inf" and "nan"; the usual syntax starts with a digit, a sign or a point.
    char first = text.front() == '-' && text.size() > 1 ? text[1] : text.front();
    if (!(first == '.' || (first >= '0' && first <= '9'))) return std::nullopt;
    float value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must use up the whole text: "12px" stops after 12 and gives none. "1e99" is out
    // of range for a float and gives none too.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<Rgb> parse_color(std::string_view raw) {
    std::string text = ascii_lower(trim(raw));
    if (text.empty()) return std::nullopt;
    if (text.front() == '#') {
        std::string_view digits = std::string_view(text).substr(1);
        // Every digit is checked before h is used, so the arithmetic below can't meet a -1.
        for (char c : digits) {
            if (hex_digit(c) < 0) return std::nullopt;
        }
        auto h = [&](std::size_t i) { return hex_digit(digits[i]); };
        if (digits.size() == 6) {
            return Rgb{static_cast<std::uint8_t>(h(0) * 16 + h(1)), static_cast<std::uint8_t>(h(2) * 16 + h(3)),
                       static_cast<std::uint8_t>(h(4) * 16 + h(5))};
        }
        if (digits.size() == 3) {
            // A single digit d stands for the pair dd, which is 16 * d + d, or 17 * d: "f" gives
            // 255 and "8" gives 136.
            return Rgb{static_cast<std::uint8_t>(h(0) * 17), static_cast<std::uint8_t>(h(1) * 17),
                       static_cast<std::uint8_t>(h(2) * 17)};
        }
        return std::nullopt;
    }
    std::string_view inner;
    std::string_view t = text;
    if (t.starts_with("rgb(") && t.ends_with(")")) {
        // The 5 covers the four-character prefix and the closing parenthesis: "rgb(1,2,3)" has 10
        // characters, so 5 are taken from offset 4, "1,2,3".
        inner = t.substr(4, t.size() - 5);
    } else if (t.starts_with("rgba(") && t.ends_with(")")) {
        inner = t.substr(5, t.size() - 6);
    } else {
        for (const auto& row : kColors) {
            if (row.name == t) return row.rgb;
        }
        return std::nullopt;
    }
    std::uint8_t parts[3];
    for (int k = 0; k < 3; ++k) {
        std::size_t comma = inner.find(',');
        // Red and green must be followed by a comma. Blue ends at a comma or at the end of the
        // text, so whatever follows it is ignored: "rgba(255, 0, 0, 0.5)" gives plain red.
        if (comma == std::string_view::npos && k < 2) return std::nullopt;
        auto value = parse_number(trim(inner.substr(0, comma)));
        if (!value) return std::nullopt;
        float v = std::clamp(*value, 0.0f, 255.0f);
        // Clamping comes first because converting an out-of-range float to an integer is
        // undefined. The fraction is cut off: 127.9 gives 127, and 300 gives 255.
        parts[k] = static_cast<std::uint8_t>(v);
        inner = comma == std::string_view::npos ? std::string_view() : inner.substr(comma + 1);
    }
    return Rgb{parts[0], parts[1], parts[2]};
}

std::optional<float> parse_signed_length(std::string_view raw) {
    std::string text = ascii_lower(trim(raw));
    std::string_view t = text;
    // A CSS pixel is 1/96 inch and a point 1/72, hence 0.75: "16px" and "16" both give 12 points,
    // while "16pt" stays 16.
    float factor = 0.75f;
    if (chars::count(t) != 1) {
        if (t.ends_with("pt")) {
            t.remove_suffix(2);
            factor = 1.0f;
        } else if (t.ends_with("px")) {
            t.remove_suffix(2);
        }
    }
    auto value = parse_number(trim(t));
    if (!value) return std::nullopt;
    float points = *value * factor;
    if (!std::isfinite(points)) return std::nullopt;
    return points;
}

std::optional<Symbol> font_family(std::string_view text) {
    std::string_view first = trim(text.substr(0, text.find(',')));
    while (!first.empty() && (first.front() == '"' || first.front() == '\'')) first.remove_prefix(1);
    while (!first.empty() && (first.back() == '"' || first.back() == '\'')) first.remove_suffix(1);
    // Trimmed again for spaces that stood inside the quotes.
    first = trim(first);
    if (first.empty()) return std::nullopt;
    return Symbol::intern(first);
}

bool has_page_break(const Declarations& declarations, std::string_view side) {
    if (auto v = last_value(declarations, "page-break-" + std::string(side)); v && ascii_lower(*v) == "always") {
        return true;
    }
    // Reached also when the older property is present with another value, so "page-break-after:
    // auto; break-after: page" still breaks.
    if (auto v = last_value(declarations, "break-" + std::string(side)); v && ascii_lower(*v) == "page") return true;
    return false;
}

std::optional<Align> parse_align(std::string_view text) {
    std::string v = ascii_lower(text);
    if (v == "left" || v == "start") return Align::Start;
    if (v == "center") return Align::Center;
    if (v == "right" || v == "end") return Align::End;
    if (v == "justify") return Align::Justify;
    return std::nullopt;
}

std::optional<float> parse_line_height(std::string_view raw) {
    std::string_view t = trim(raw);
    std::optional<float> value;
    if (t.ends_with("%")) {
        // "150%" and "1.5" both give 1.5. A value with a unit, such as "18px", gives none because
        // parse_number wants the whole text to be a number.
        if (auto n = parse_number(trim(t.substr(0, t.size() - 1)))) value = *n / 100.0f;
    } else {
        value = parse_number(t);
    }
    if (!value || !std::isfinite(*value) || *value <= 0) return std::nullopt;
    return value;
}

void apply_run_css(RunStyle& style, const Declarations& d) {
    if (auto v = last_value(d, "font-weight")) {
        std::string w = ascii_lower(*v);
        std::string_view digits = w;
        if (digits.starts_with("+")) digits.remove_prefix(1);
        std::uint16_t number = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
        bool numeric = !digits.empty() && ec == std::errc() && end == digits.data() + digits.size();
        // A weight that is present replaces the inherited one, so "normal" switches bold off
        // inside a bold parent. "600" is bold and "500" is not; "70000" doesn't fit 16 bits and so
        // doesn't count as a number.
        style.bold = w == "bold" || w == "bolder" || (numeric && number >= 600);
    }
    if (auto v = last_value(d, "font-style")) {
        std::string s = ascii_lower(*v);
        style.italic = s == "italic" || s == "oblique";
    }
    auto decoration = last_value(d, "text-decoration-line");
    // The longer name wins wherever it stands in the source; the short one is only a fallback.
    if (!decoration) decoration = last_value(d, "text-decoration");
    if (decoration) {
        std::string s = ascii_lower(*decoration);
        // Both flags are set from the same value, so "none" clears an inherited underline and
        // strike together.
        style.underline = s.find("underline") != std::string::npos;
        style.strike = s.find("line-through") != std::string::npos;
    }
    if (auto v = last_value(d, "color")) {
        // An unreadable colour leaves the inherited one in place; size, font and highlight below
        // behave alike.
        if (auto c = parse_color(*v)) style.color = c;
    }
    if (auto v = last_value(d, "font-size")) {
        if (auto size = parse_signed_length(*v); size && *size > 0) style.size = size;
    }
    if (auto v = last_value(d, "font-family")) {
        if (auto f = font_family(*v)) style.font = f;
    }
    auto background = last_value(d, "background-color");
    if (!background) background = last_value(d, "background");
    if (background) {
        if (auto c = parse_color(*background)) style.highlight = c;
    }
    if (auto v = last_value(d, "vertical-align")) {
        std::string s = ascii_lower(*v);
        if (s == "sub") style.vertical = VerticalAlign::Subscript;
        if (s == "super") style.vertical = VerticalAlign::Superscript;
        if (s == "baseline") style.vertical = VerticalAlign::Baseline;
    }
}

}  // namespace ovisto::document::html
