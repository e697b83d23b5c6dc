/*
 * Resolves DrawingML colour and fill elements to 8-bit RGB through a table from scheme names to
 * colours. Palette::load fills that table in a fixed order, theme slots first and aliases after,
 * because an alias is looked up among the entries already stored. Palette::overridden copies the
 * table and points some names elsewhere. Palette::color finds a base colour, by name or by value,
 * and runs its transforms on it; Palette::fill picks the element to give it. Color goes the other
 * way and writes a chosen colour as markup.
 */
#include "core/presentation/color.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/base/utf8.hpp"

namespace ovisto::presentation::color {

namespace {

// Palette::load reads these children of the scheme and Palette::overridden accepts only these as
// targets, so both depend on this one list.
constexpr std::array<std::string_view, 12> kSlots = {"dk1", "lt1", "dk2", "lt2", "accent1", "accent2", "accent3",
                                                    "accent4", "accent5", "accent6", "hlink", "folHlink"};
constexpr std::array<std::string_view, 6> kFills = {"noFill", "solidFill", "gradFill", "blipFill", "pattFill", "grpFill"};

// The value 0 to 15, or -1 for a character that is no hex digit; parse_hex tests for the negative.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// parse_hex builds only RGB values, so as_rgb is never null once it has succeeded.
std::optional<Rgb> parse_rgb(std::string_view text) {
    auto c = Color::parse_hex(text);
    if (!c) return std::nullopt;
    return *c->as_rgb();
}

std::string qualified(std::string_view prefix, std::string_view name) {
    return prefix.empty() ? std::string(name) : fmt::format("{}:{}", prefix, name);
}

// One leading '+' is dropped first because from_chars does not accept it. The whole text must be
// consumed: "+50000" gives 50000, while "50%" and an empty text give none.
std::optional<float> parse_float(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    float v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

struct Channels {
    float r, g, b;
};

Channels channels(Rgb c) { return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f}; }

std::uint8_t quantise(float c) {
    // "inf" and "nan" parse as numbers, and 0 x inf is not one: such a channel is taken as 0
    // instead of converting a not-a-number to a byte.
    if (std::isnan(c)) return 0;
    // Clamping before the scaling keeps an infinite channel within a byte; 0.5 becomes 127.5 and
    // rounds to 128.
    float v = std::round(std::clamp(c, 0.0f, 1.0f) * 255.0f);
    return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
}

struct Hsl {
    float h, s, l;
};

// Hue comes out as a fraction of a full turn. Pure green (0, 1, 0) has d = 1 and h6 = 2, which
// gives h = 1/3, s = 1, l = 0.5.
Hsl to_hsl(Channels c) {
    float mx = std::max({c.r, c.g, c.b});
    float mn = std::min({c.r, c.g, c.b});
    float l = (mx + mn) * 0.5f;
    float d = mx - mn;
    // Greys leave here: d would be a zero divisor for the hue, and for black and white the divisor
    // of the saturation is zero as well.
    if (d <= std::numeric_limits<float>::epsilon()) return {0, 0, l};
    float s = d / (1.0f - std::fabs(2.0f * l - 1.0f));
    float h6;
    if (c.r == mx) {
        // With red the largest and blue above green the hue is negative and wraps round: (1, 0,
        // 0.5) gives -0.5, then 5.5.
        h6 = std::fmod((c.g - c.b) / d, 6.0f);
        if (h6 < 0) h6 += 6.0f;
    } else if (c.g == mx) {
        h6 = (c.b - c.r) / d + 2.0f;
    } else {
        h6 = (c.r - c.g) / d + 4.0f;
    }
    return {h6 / 6.0f, s, l};
}

// The inverse of to_hsl: c is the spread between the largest and smallest channel, x the middle
// one, and the sixth of the turn that holds the hue decides which channel gets which.
Channels from_hsl(Hsl v) {
    float c = (1.0f - std::fabs(2.0f * v.l - 1.0f)) * v.s;
    float h = 6.0f * v.h;
    float rem = std::fmod(h, 2.0f);
    if (rem < 0) rem += 2.0f;
    float x = c * (1.0f - std::fabs(rem - 1.0f));
    // Clamped before the cast, since converting a float outside the range of int is undefined. A
    // not-a-number passes through clamp and is caught on the next line.
    float sector_f = std::clamp(std::trunc(h), 0.0f, 255.0f);
    int sector = std::isnan(sector_f) ? 0 : static_cast<int>(sector_f);
    Channels out{};
    switch (sector) {
        case 0: out = {c, x, 0}; break;
        case 1: out = {x, c, 0}; break;
        case 2: out = {0, c, x}; break;
        case 3: out = {0, x, c}; break;
        case 4: out = {x, 0, c}; break;
        default: out = {c, 0, x}; break;
    }
    // Shifts all channels so that the largest and smallest lie at l + c/2 and l - c/2, which
    // restores the lightness.
    float m = v.l - c * 0.5f;
    return {out.r + m, out.g + m, out.b + m};
}

}  // namespace

// White space is trimmed before the '#' signs go, so a blank after '#' still counts as a character
// and fails the length check.
std::optional<Color> Color::parse_hex(std::string_view text) {
    text = trim(text);
    while (text.starts_with('#')) text.remove_prefix(1);
    if (text.size() != 6) return std::nullopt;
    std::array<int, 6> d{};
    for (std::size_t i = 0; i < 6; ++i) {
        d[i] = hex_digit(text[i]);
        if (d[i] < 0) return std::nullopt;
    }
    // Two digits make a byte, high one first: "1a" is 1 * 16 + 10 = 26.
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(d[i] * 16 + d[i + 1]); };
    return Color::rgb(byte(0), byte(2), byte(4));
}

xml::Element Color::element(std::string_view prefix) const {
    if (const Rgb* c = as_rgb()) {
        return xml::Element(qualified(prefix, "srgbClr")).with_attr("val", fmt::format("{:02X}{:02X}{:02X}", c->r, c->g, c->b));
    }
    // The variant holds either an RGB value or a name, so the name is there once as_rgb has
    // returned null.
    return xml::Element(qualified(prefix, "schemeClr")).with_attr("val", *as_scheme());
}

xml::Element Color::solid_fill(std::string_view prefix) const {
    return xml::Element(qualified(prefix, "solidFill")).with_child(element(prefix));
}

bool is_fill(const xml::Element& element) {
    return std::any_of(kFills.begin(), kFills.end(), [&](std::string_view k) { return element.is(k); });
}

Palette Palette::load(const xml::Element* theme, const xml::Element* color_map) {
    Palette p;
    if (!theme) return p;
    if (const xml::Element* fonts = theme->find("fontScheme")) {
        for (auto [name, face] : {std::pair{"majorFont", &p.major_font}, std::pair{"minorFont", &p.minor_font}}) {
            const xml::Element* f = fonts->child(name);
            const xml::Element* latin = f ? f->child("latin") : nullptr;
            if (latin) *face = std::string(latin->attr("typeface").value_or(""));
        }
    }
    const xml::Element* scheme = theme->find("clrScheme");
    if (!scheme) return p;
    for (std::string_view slot : kSlots) {
        const xml::Element* e = scheme->child(slot);
        if (!e) continue;
        // Only the first child element of a slot counts. It is resolved with the palette under
        // construction, so a scheme name in it can refer only to slots already read.
        auto first = e->elements().begin();
        if (first == e->elements().end()) continue;
        if (auto c = p.color(*first)) p.colors.insert_or_assign(std::string(slot), *c);
    }
    std::vector<std::pair<std::string, std::string>> aliases;
    if (color_map) {
        for (const auto& [name, value] : color_map->attrs) {
            // A colon marks a prefixed attribute, such as a namespace declaration, which is no
            // alias.
            if (name.find(':') != std::string::npos) continue;
            aliases.emplace_back(name, value);
        }
    } else {
        aliases = {{"bg1", "lt1"}, {"tx1", "dk1"}, {"bg2", "lt2"}, {"tx2", "dk2"}};
    }
    for (const auto& [alias, target] : aliases) {
        // An alias whose target has no colour is left out rather than stored as black.
        if (auto c = p.get(target)) p.colors.insert_or_assign(alias, *c);
    }
    return p;
}

Palette Palette::overridden(const xml::Element& root) const {
    const xml::Element* over = root.child("clrMapOvr");
    const xml::Element* mapping = over ? over->child("overrideClrMapping") : nullptr;
    if (!mapping) return *this;
    Palette out = *this;
    for (const auto& [alias, target] : mapping->attrs) {
        if (alias.find(':') != std::string::npos) continue;
        // Only the twelve slots are targets: an alias never maps to another alias.
        if (std::find(std::begin(kSlots), std::end(kSlots), std::string_view(target)) == std::end(kSlots)) continue;
        // Read from this palette and not from the copy, so one remapped name cannot change what
        // the next one finds: accent1="accent2" with accent2="accent1" is a true swap.
        if (auto c = get(target)) out.colors.insert_or_assign(alias, *c);
    }
    return out;
}

std::optional<Rgb> Palette::get(std::string_view name) const {
    auto it = colors.find(name);
    if (it == colors.end()) return std::nullopt;
    return it->second;
}

// The transforms run in document order, and each result is rounded to bytes before the next one
// starts, so both their order and their number affect the outcome. One with a missing or
// unreadable "val" is skipped.
std::optional<Rgb> Palette::color(const xml::Element& element) const {
    std::optional<Rgb> base;
    if (element.is("srgbClr")) {
        if (auto v = element.attr("val")) base = parse_rgb(*v);
    } else if (element.is("schemeClr")) {
        if (auto v = element.attr("val")) base = get(*v);
    } else if (element.is("sysClr")) {
        if (auto v = element.attr("lastClr")) base = parse_rgb(*v);
    }
    if (!base) return std::nullopt;
    Rgb cur = *base;
    for (const xml::Element& t : element.elements()) {
        auto text = t.attr("val");
        if (!text) continue;
        auto parsed = parse_float(*text);
        if (!parsed) continue;
        // Values count in 1/100000: 50000 is 0.5, and a "shade" of that takes a channel of 200 to
        // 100.
        float v = *parsed / 100000.0f;
        Channels c = channels(cur);
        if (t.is("shade")) {
            c = {c.r * v, c.g * v, c.b * v};
        } else if (t.is("tint")) {
            // Moves a channel towards white by the share 1 - v: with v = 0.4 a channel of 0
            // becomes 0.6, or 153.
            auto tint = [v](float x) { return x + (1.0f - v) * (1.0f - x); };
            c = {tint(c.r), tint(c.g), tint(c.b)};
        } else if (t.is("lumMod") || t.is("lumOff")) {
            Hsl h = to_hsl(c);
            // Scales or shifts lightness alone, hue and saturation staying as they are; "lumMod"
            // 75000 turns white into l = 0.75, or 191 in each channel. The clamp holds an offset
            // that would pass white or black.
            h.l = std::clamp(t.is("lumMod") ? h.l * v : h.l + v, 0.0f, 1.0f);
            c = from_hsl(h);
        }
        cur = {quantise(c.r), quantise(c.g), quantise(c.b)};
    }
    return cur;
}

Fill Palette::fill(const xml::Element& element) const {
    const xml::Element* f = nullptr;
    for (const xml::Element& e : element.elements()) {
        if (is_fill(e)) {
            f = &e;
            break;
        }
    }
    // Unspecified means that there is no fill child at all. A fill child without a usable colour,
    // such as "noFill" or a scheme name the palette lacks, gives NoColor instead.
    if (!f) return {};
    Fill none{Fill::State::NoColor, {}};
    const xml::Element* colour = nullptr;
    if (f->is("solidFill")) {
        auto first = f->elements().begin();
        if (first != f->elements().end()) colour = &*first;
    } else if (f->is("gradFill")) {
        // A gradient is reduced to the colour of a single stop.
        if (const xml::Element* stop = f->find("gs")) {
            auto first = stop->elements().begin();
            if (first != stop->elements().end()) colour = &*first;
        }
    }
    if (!colour) return none;
    auto c = color(*colour);
    if (!c) return none;
    return {Fill::State::Color, *c};
}

std::vector<std::pair<Color, Rgb>> Palette::swatches() const {
    std::vector<std::pair<Color, Rgb>> out;
    // Absent names are skipped, so a position does not identify a name: without bg1, accent1
    // stands at index 1.
    for (std::string_view name : {"tx1", "bg1", "accent1", "accent2", "accent3", "accent4", "accent5", "accent6"}) {
        if (auto c = get(name)) out.emplace_back(Color::scheme(std::string(name)), *c);
    }
    return out;
}

}  // namespace ovisto::presentation::color
