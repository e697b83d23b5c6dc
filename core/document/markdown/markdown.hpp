// core/document/markdown: Markdown over the document model: reader and writer.
// Markdown over the document model: a CommonMark subset with pipe tables, strikethrough,
// footnotes and a page-break marker. `read` and `write` are declared in formats.hpp; the
// steps below are exposed for the tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/document/formats.hpp"
#include "core/document/model.hpp"

namespace ovisto::document::markdown {

// The cells of one pipe-table row, each trimmed; an escaped "|" stays in its cell as a
// backslash and a pipe. A row always has at least one cell.
std::vector<std::string> split_row(std::string_view row);
// Three or more "-", "*" or "_" (all the same), white space between them allowed.
bool is_thematic_break(std::string_view trimmed);

// One paragraph's inline Markdown. `prefix` is written after each hard line break; in a
// table cell a line break is "<br>" and "|" is escaped.
std::string write_inline(const Paragraph& paragraph, const std::vector<Image>& images, std::string_view prefix,
                         bool table);
// The literal text of a code paragraph: objects dropped, line breaks as LF.
std::string code_line(const std::vector<Run>& runs);
// The inline Markdown of each paragraph of a note, continued by four spaces.
std::vector<std::string> write_note(const Note& note, const std::vector<Image>& images);

}  // namespace ovisto::document::markdown
