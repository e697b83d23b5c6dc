// Colours: hexadecimal RGB, the theme's colour scheme, colour elements with theme indexes
// and tints.
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "core/base/utf8.hpp"
#include "core/workbook/style.hpp"

namespace ovisto::workbook::style {

namespace {

std::optional<std::uint8_t> hex_pair(char a, char b) {
    // Digits come back as int so that -1 can mark a character outside the hexadecimal set; "AF"
    // gives 10 * 16 + 15 = 175.
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    int hi = digit(a), lo = digit(b);
    if (hi < 0 || lo < 0) return std::nullopt;
    return static_cast<std::uint8_t>(hi * 16 + lo);
}

// Scheme slots in the order the theme lists them.
constexpr std::string_view kSlots[] = {"dk1",     "lt1",     "dk2",     "lt2",     "accent1", "accent2",
                                       "accent3", "accent4", "accent5", "accent6", "hlink",   "folHlink"};

std::optional<std::size_t> slot_of(std::string_view local) {
    for (std::size_t i = 0; i < std::size(kSlots); ++i) {
        if (kSlots[i] == local) return i;
    }
    return std::nullopt;
}

// A decimal number: sign, digits, fraction, exponent; no words.
std::optional<double> decimal(std::string_view s) {
    s = trim(s);
    if (s.empty()) return std::nullopt;
    for (char c : s) {
        // Letters other than e are turned away because std::from_chars would otherwise accept
        // words such as inf and nan.
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) return std::nullopt;
    }
    // std::from_chars takes a leading minus but no plus, so the sign is taken off by hand. A
    // second sign is then refused, or "+-5" would pass as -5.
    bool negative = false;
    if (s[0] == '+' || s[0] == '-') {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || s[0] == '+' || s[0] == '-') return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return negative ? -value : value;
}

std::uint8_t tinted(std::uint8_t c, double t) {
    double v = t < 0 ? c * (1 + t) : c + (255 - c) * t;
    v = std::round(v);
    if (!(v >= 0)) v = 0;  // NaN included
    if (v > 255) v = 255;
    return static_cast<std::uint8_t>(v);
}

}  // namespace

std::optional<Rgb> Rgb::parse(std::string_view text) {
    text = trim(text);
    // Lengths count characters: a text that is not plain ASCII is no colour at all.
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    }
    if (text.size() == 8) {
        text.remove_prefix(2);
    } else if (text.size() != 6) {
        return std::nullopt;
    }
    auto r = hex_pair(text[0], text[1]);
    auto g = hex_pair(text[2], text[3]);
    auto b = hex_pair(text[4], text[5]);
    if (!r || !g || !b) return std::nullopt;
    return Rgb{*r, *g, *b};
}

Result<std::vector<Rgb>> theme_colors(std::string_view bytes) {
    // Holds the slot whose element is open and still lacks a colour. A slot's start tag sets it;
    // the first readable colour or a slot's end tag clears it, so colours outside the slots are
    // ignored.
    std::optional<std::size_t> current;
    std::array<std::optional<Rgb>, 12> found{};
    auto ok = scan::walk(bytes, [&](const scan::TagEvent& e) {
        if (e.is_end) {
            if (slot_of(e.name)) current.reset();
            return;
        }
        std::string_view local = e.tag.local();
        if (auto slot = slot_of(local)) {
            current = slot;
            return;
        }
        std::optional<std::string_view> value;
        if (local == "srgbClr") {
            value = scan::attr(e.tag, "val");
        } else if (local == "sysClr") {
            value = scan::attr(e.tag, "lastClr");
        } else {
            return;
        }
        if (!value || !current) return;
        auto rgb = Rgb::parse(*value);
        if (!rgb) return;
        // The first colour found for a slot stays, so a scheme repeated later in the text changes
        // nothing.
        if (!found[*current]) found[*current] = rgb;
        current.reset();
    });
    if (!ok) return Unexpected(ok.error());
    // A slot without a colour becomes black, which keeps the result at twelve entries. The theme
    // lists dark before light but theme indexes count light first, so the pairs swap: index 0
    // reads slot 1, lt1.
    auto at = [&](std::size_t slot) { return found[slot].value_or(Rgb{}); };
    std::vector<Rgb> out = {at(1), at(0), at(3), at(2)};
    for (std::size_t slot = 4; slot < 12; ++slot) out.push_back(at(slot));
    return out;
}

std::optional<Rgb> Styles::color(std::string_view element_text) const {
    std::optional<Rgb> out;
    bool seen = false;
    (void)scan::walk(element_text, [&](const scan::TagEvent& e) {
        if (seen || e.is_end || e.depth != 0) return;
        seen = true;
        double tint = 0;
        // An unreadable tint counts as 0 and leaves the base colour as it is.
        if (auto t = scan::attr(e.tag, "tint")) tint = decimal(*t).value_or(0);
        std::optional<Rgb> base;
        if (auto rgb = scan::attr(e.tag, "rgb")) base = Rgb::parse(*rgb);
        // An rgb value that cannot be read falls through to the theme index; an index past the end
        // of the theme gives no colour.
        if (!base) {
            if (auto index = number(scan::attr(e.tag, "theme")); index && *index < theme.size()) base = theme[*index];
        }
        if (base && tint != 0) base = Rgb{tinted(base->red, tint), tinted(base->green, tint), tinted(base->blue, tint)};
        out = base;
    });
    return out;
}

// The blank that opens the attribute text is needed because element() joins it straight to the
// name. Rgb{255, 128, 0} gives rgb="FFFF8000".
std::string Styles::color_element(std::string_view name, Rgb rgb) const {
    return element(name, fmt::format(" rgb=\"FF{:02X}{:02X}{:02X}\"", rgb.red, rgb.green, rgb.blue));
}

}  // namespace ovisto::workbook::style
