// core/workbook: the styles part held as its text. Five collections (numFmts, fonts, fills,
// borders, cellXfs) are recorded by position and by a canonical form of each entry; cell
// formats resolve once to what the grid shows; new entries are interned (an equal entry's
// index, else appended) and spliced into the text as read on save, so nothing the program
// did not touch changes.
//
// Index: colours; cell formats; fragments; the model; derivation; writing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/workbook/patch.hpp"

namespace ovisto::workbook::style {

// --- colours

struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;

    // Six hexadecimal digits, or eight with a leading alpha pair that is not checked.
    static std::optional<Rgb> parse(std::string_view text);
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// The twelve theme colours in theme-index order (lt1, dk1, lt2, dk2, accents, links).
Result<std::vector<Rgb>> theme_colors(std::string_view bytes);

// --- cell formats

enum class Align : std::uint8_t { Left, Center, Right };

struct Borders {
    bool left = false;
    bool right = false;
    bool top = false;
    bool bottom = false;
    friend bool operator==(const Borders&, const Borders&) = default;
};

struct CellFormat {
    std::optional<std::string> number_format;
    std::optional<Rgb> font_color;
    std::optional<Rgb> fill_color;
    Borders borders;
    bool bold = false;
    bool italic = false;
    std::optional<Align> horizontal;
    friend bool operator==(const CellFormat&, const CellFormat&) = default;
};

// --- fragments

// One element of the part as text: its start tag without the final ">", and its children.
struct Fragment {
    std::string tag;
    std::string name;
    std::vector<std::pair<std::string, std::string>> children;  // (local name, XML text)

    static Result<Fragment> parse(std::string_view text);
    std::string render() const;
    std::optional<std::string> attribute(std::string_view name) const;
    Status set_attributes(std::span<const patch::AttributeEdit> edits);
    bool has_attributes() const;
    void without(std::string_view child_name);
    // The first fgColor child.
    std::optional<std::string> child() const;
    // The canonical form without the five apply attributes.
    Result<std::string> essence() const;
};

// The canonical form of an XML text: names without prefixes, attributes sorted with their
// values as written, depths, self-closing told apart; text and comments left out.
std::string canonical(std::string_view text);
// Blanks trimmed, an optional "+" and digits; none otherwise or on overflow.
std::optional<std::uint64_t> number(std::optional<std::string_view> text);
// An absent value is true; "0" and "false" (any case, trimmed) are false; the rest true.
bool flag(std::optional<std::string_view> text);

// --- the model

enum class Kind : std::uint8_t { NumFmts, Fonts, Fills, Borders, CellXfs };
inline constexpr std::size_t kKinds = 5;
std::string_view kind_name(Kind kind);

struct Collection {
    std::optional<scan::Span> open_tag;
    std::vector<scan::Span> ranges;
    std::vector<std::string> keys;
    std::vector<std::string> added;
    std::vector<std::string> added_keys;
    std::size_t insert_at = 0;
    bool self_closing = false;

    std::size_t count() const { return ranges.size() + added.size(); }
};

// The number-format presets of the format bar.
enum class NumberFormat : std::uint8_t { General, Number, Percent, Currency, Date };
std::string_view preset_code(NumberFormat preset);

// One formatting change of a cell's style.
struct CellEdit {
    enum class Type : std::uint8_t { Bold, Italic, FontColor, FillColor, Horizontal, NumberFormat, Border };
    Type type = Type::Bold;
    bool on = false;                    // Bold, Italic
    std::optional<Rgb> color;           // FontColor, FillColor
    std::optional<Align> align;         // Horizontal
    NumberFormat preset = NumberFormat::General;
    Borders sides;                      // Border
    bool replace = false;               // Border: exactly these sides, else add them

    static CellEdit of(Type type) {
        CellEdit e;
        e.type = type;
        return e;
    }
    static CellEdit bold(bool on) {
        CellEdit e = of(Type::Bold);
        e.on = on;
        return e;
    }
    static CellEdit italic(bool on) {
        CellEdit e = of(Type::Italic);
        e.on = on;
        return e;
    }
    static CellEdit font_color(std::optional<Rgb> c) {
        CellEdit e = of(Type::FontColor);
        e.color = c;
        return e;
    }
    static CellEdit fill_color(std::optional<Rgb> c) {
        CellEdit e = of(Type::FillColor);
        e.color = c;
        return e;
    }
    static CellEdit horizontal(std::optional<Align> a) {
        CellEdit e = of(Type::Horizontal);
        e.align = a;
        return e;
    }
    static CellEdit number_format(NumberFormat p) {
        CellEdit e = of(Type::NumberFormat);
        e.preset = p;
        return e;
    }
    static CellEdit border(Borders sides, bool replace) {
        CellEdit e = of(Type::Border);
        e.sides = sides;
        e.replace = replace;
        return e;
    }
    friend bool operator==(const CellEdit&, const CellEdit&) = default;
};

struct Styles {
    std::string source;
    std::string prefix;
    std::vector<std::pair<std::string, std::size_t>> sections;
    std::vector<std::pair<std::uint32_t, std::string>> number_formats;
    std::vector<std::pair<std::uint32_t, std::string>> added_number_formats;
    std::vector<Rgb> theme;
    std::vector<CellFormat> formats;
    CellFormat default_format;
    std::array<Collection, kKinds> collections;
    std::size_t root_end = 0;

    static Result<Styles> parse(std::string text, std::vector<Rgb> theme);

    Collection& collection(Kind kind) { return collections[static_cast<std::size_t>(kind)]; }
    const Collection& collection(Kind kind) const { return collections[static_cast<std::size_t>(kind)]; }

    CellFormat resolve_index(std::size_t index) const;
    std::optional<Fragment> fragment(Kind kind, std::size_t index) const;
    Result<Fragment> base_fragment(Kind kind, std::size_t index);
    std::size_t intern(Kind kind, std::string text);
    void ensure_defaults(Kind kind);
    // "<" prefix name attributes "/>"; `attributes` is empty or begins with a blank.
    std::string element(std::string_view name, std::string_view attributes = {}) const;

    // The colour of one colour element (rgb, else a theme index, then the tint); none for
    // indexed, automatic and unreadable colours.
    std::optional<Rgb> color(std::string_view element_text) const;
    // A self-closing colour element with rgb="FFRRGGBB".
    std::string color_element(std::string_view name, Rgb rgb) const;

    // The style index to give a cell now at `xf` after the edit; entries are only appended.
    Result<std::optional<std::uint32_t>> derive(std::optional<std::uint32_t> xf, const CellEdit& edit);
    Status edit_font(Fragment& xf, std::string_view name, std::optional<std::string> child);
    std::uint32_t format_id(std::string_view code);

    // The part as read with the appended entries spliced in.
    Result<std::string> to_bytes() const;
};

}  // namespace ovisto::workbook::style

template <>
struct std::hash<ovisto::workbook::style::CellEdit> {
    std::size_t operator()(const ovisto::workbook::style::CellEdit& e) const noexcept {
        std::size_t h = static_cast<std::size_t>(e.type);
        auto mix = [&h](std::size_t v) { h = h * 1000003u ^ v; };
        mix(e.on);
        mix(e.color ? (1u << 24 | e.color->red << 16 | e.color->green << 8 | e.color->blue) : 0);
        mix(e.align ? 1 + static_cast<std::size_t>(*e.align) : 0);
        mix(static_cast<std::size_t>(e.preset));
        mix(e.sides.left | e.sides.right << 1 | e.sides.top << 2 | e.sides.bottom << 3 | e.replace << 4);
        return h;
    }
};
