// The inline CSS the HTML reader understands: declarations of a "style" attribute and the
// values of colours, lengths, font families, alignment, line height and page breaks.
// Nothing here fails: what is not understood gives no value.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/document/model.hpp"

namespace ovisto::document::html {

// (name, value) in source order; names trimmed and lowercased, values trimmed.
using Declarations = std::vector<std::pair<std::string, std::string>>;

Declarations parse_css(std::string_view style);
// The value of the last declaration of `name`, if any.
std::optional<std::string_view> last_value(const Declarations& declarations, std::string_view name);

// "#rgb", "#rrggbb", "rgb(r, g, b)", "rgba(r, g, b, a)" and fourteen names.
std::optional<Rgb> parse_color(std::string_view text);
// Points from "pt", "px" or a bare number (pixels); negative values allowed.
std::optional<float> parse_signed_length(std::string_view text);
// The first family of a list, quotes removed.
std::optional<Symbol> font_family(std::string_view text);
// `side` is "before" or "after": "page-break-<side>: always", else "break-<side>: page".
bool has_page_break(const Declarations& declarations, std::string_view side);

// A "text-align" (or "align" attribute) value; none for anything else, empty included.
std::optional<Align> parse_align(std::string_view text);
// A bare multiple or a percentage above 0.
std::optional<float> parse_line_height(std::string_view text);
// A decimal number in the usual syntax, the whole text; finite only.
std::optional<float> parse_number(std::string_view text);
// Applies the character-formatting properties to a style inherited from the parent and tag.
void apply_run_css(RunStyle& style, const Declarations& declarations);

}  // namespace ovisto::document::html
