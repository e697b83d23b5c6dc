// Theme colours of a deck: colour values as the editor sets them, the resolved palette of one
// slide master, and the reading of DrawingML colour and fill elements through it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/document/package/xml.hpp"

namespace ovisto::presentation::color {

namespace xml = document::xml;

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    bool operator==(const Rgb&) const = default;
};

// An RGB value or a theme scheme colour name ("accent1", "tx1").
struct Color {
    std::variant<Rgb, std::string> value;

    static Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return Color{Rgb{r, g, b}}; }
    static Color scheme(std::string name) { return Color{std::move(name)}; }
    const Rgb* as_rgb() const { return std::get_if<Rgb>(&value); }
    const std::string* as_scheme() const { return std::get_if<std::string>(&value); }

    // "#1a2B3c" and the like: white space trimmed, any number of leading '#', six hex digits.
    static std::optional<Color> parse_hex(std::string_view text);
    // "srgbClr"/"schemeClr" with "val", under `prefix` (bare when empty).
    xml::Element element(std::string_view prefix) const;
    // "solidFill" holding `element(prefix)`.
    xml::Element solid_fill(std::string_view prefix) const;

    bool operator==(const Color&) const = default;
};

// One of the six fill kinds (noFill, solidFill, gradFill, blipFill, pattFill, grpFill).
bool is_fill(const xml::Element& element);

// What an element says about its fill.
struct Fill {
    enum class State : std::uint8_t { Unspecified, NoColor, Color };
    State state = State::Unspecified;
    Rgb rgb;

    std::optional<Rgb> color() const { return state == State::Color ? std::optional<Rgb>(rgb) : std::nullopt; }
};

// Scheme colour name to RGB: the twelve theme slots and the aliases of the master's colour map.
struct Palette {
    std::map<std::string, Rgb, std::less<>> colors;
    // The theme's Latin faces for headings ("+mj-lt") and body text ("+mn-lt"); empty when unsaid.
    std::string major_font, minor_font;

    static Palette load(const xml::Element* theme, const xml::Element* color_map);
    // The palette a layout or slide draws with: the aliases its "clrMapOvr" maps anew
    // ("overrideClrMapping", e.g. bg1="dk1" for a dark layout) taken from this palette's slots;
    // unchanged for "masterClrMapping" or a root without an override.
    Palette overridden(const xml::Element& root) const;

    std::optional<Rgb> get(std::string_view name) const;
    // An "srgbClr", "schemeClr" or "sysClr" with its transforms applied; none for anything else.
    std::optional<Rgb> color(const xml::Element& element) const;
    // The first fill child of `element`.
    Fill fill(const xml::Element& element) const;
    // The colour menu: tx1, bg1, accent1..6 where present, as scheme colours.
    std::vector<std::pair<Color, Rgb>> swatches() const;

    bool operator==(const Palette&) const = default;
};

}  // namespace ovisto::presentation::color

namespace ovisto::presentation {
namespace xml = document::xml;
using color::Color;
using color::Palette;
using color::Rgb;
}  // namespace ovisto::presentation
