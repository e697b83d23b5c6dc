// The runs of DrawingML paragraphs ("a:p"): their text and shown styles for the slide view, and
// the two edits on them, replacing a paragraph's text while keeping the formatting of the
// characters left alone, and formatting a character range of a text body. Every edit leaves
// "rPr" first in its run, "endParaRPr" last in its paragraph, and merges equal neighbours.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/document/symbol.hpp"
#include "core/presentation/color.hpp"

namespace ovisto::presentation::runs {

namespace xml = document::xml;

// One text-bearing child ("r", "br", "fld") of a paragraph; offsets count Unicode scalar values.
struct Piece {
    enum Kind : std::uint8_t { Run = 0, Break = 1, Field = 2 };
    std::size_t child = 0;  // among all child nodes of the paragraph
    std::size_t start = 0;
    std::size_t end = 0;
    std::uint8_t kind = Run;
};

// A run's character style as shown; absent size or colour falls back to inherited settings.
struct TextRunStyle {
    std::optional<float> size;  // points
    std::optional<Rgb> color;
    // Bold and italic as the run says them ("b", "i"); none when unsaid, so that its level's
    // in the inherited list styles shows.
    std::optional<bool> bold;
    std::optional<bool> italic;
    bool underline = false;
    std::optional<bool> caps;  // "cap": "all" shows the text in capitals; none when unsaid
    // The Latin face ("latin" "typeface"), the theme's for "+mj-lt" and "+mn-lt"; none when unsaid.
    std::optional<document::Symbol> font;
    bool operator==(const TextRunStyle&) const = default;
};

struct TextRun {
    std::string text;  // a line break is U+2028
    TextRunStyle style;
    bool operator==(const TextRun&) const = default;
};

// A formatting request of the slide editor.
struct RunFormat {
    std::optional<Color> color;
    std::optional<float> size;  // points
    std::optional<bool> bold;
    bool empty() const { return !color && !size && !bold; }
};

// Character offset pair within a text body (paragraphs count one position for their "\n").
using Range = std::pair<std::size_t, std::size_t>;

inline constexpr std::string_view kLineSeparator = "\u2028";

// Unicode scalar values of UTF-8 text.
std::size_t char_count(std::string_view text);
// The text in capitals letter by letter, as "cap" "all" shows it: as many characters as before.
std::string upper_case(std::string_view text);
// The label of automatic numbering `scheme` ("arabicPeriod", "romanUcParenR", "alphaLcParenBoth"…)
// for number `n`: "3.", "IV)", "(c)"; a scheme not known here counts in arabic with a period.
std::string number_label(std::string_view scheme, std::uint32_t n);

std::string piece_text(const xml::Element& child);
std::vector<Piece> pieces(const xml::Element& paragraph);
std::string paragraph_text(const xml::Element& paragraph);
std::vector<TextRun> paragraph_runs(const xml::Element& paragraph, const Palette& palette);
TextRunStyle style_of(const xml::Element* run_properties, const Palette& palette);
// A boolean attribute of run properties ("b", "i"): none when absent.
std::optional<bool> flag_of(const xml::Element* properties, std::string_view name);
// The Latin face a run's or a level's properties name, the theme's for "+mj-lt" and "+mn-lt".
std::optional<document::Symbol> latin_font(const xml::Element* run_properties, const Palette& palette);
TextRunStyle end_style(const xml::Element& paragraph, const Palette& palette);
// What new text in the paragraph is formatted with: the first run's or field's "rPr", else the
// "endParaRPr" renamed to "rPr".
std::optional<xml::Element> run_properties(const xml::Element& paragraph);

void split_at(xml::Element& paragraph, std::size_t offset);
void merge_runs(xml::Element& paragraph);
void apply_format(xml::Element& run_properties, const RunFormat& format);
void format_body(xml::Element& body, std::optional<Range> range, const RunFormat& format);
void write_paragraph(xml::Element& paragraph, std::string_view text);

}  // namespace ovisto::presentation::runs

namespace ovisto::presentation {
using runs::RunFormat;
using runs::TextRun;
using runs::TextRunStyle;
}  // namespace ovisto::presentation
