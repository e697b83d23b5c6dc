// Small pieces the page view, the margins and the spelling check share: footnote text at its
// size, page fields made numbers, the placeholder of a kept foreign block, the spelling text
// of a paragraph and the key its misspelt ranges are cached under.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/model.hpp"

namespace ovisto::desktop::editor::view {

// Footnote text is 9 pt unless a run sets its own size.
inline constexpr float kNoteSize = 9.0f;

std::vector<document::Paragraph> note_paragraphs(std::span<const document::Paragraph> paragraphs);
// Page-number and page-count fields become their numbers (page is 1-based) in the run's style.
std::vector<document::Paragraph> substitute_fields(std::span<const document::Paragraph> paragraphs, std::size_t page,
                                                   std::size_t pages);
// The label of a kept foreign block, drawn in the current region.
void raw_block(const document::Native& block);
// The text the speller sees: object runs as one space each, so offsets stay those of the story.
std::string spell_text(const document::Paragraph& paragraph);
// SipHash-1-3 (both keys zero) over language, 0xFF, text, 0xFF.
std::uint64_t text_key(std::string_view language, std::string_view text);
// A comment's date up to its time part.
std::string_view comment_day(std::string_view date);

}  // namespace ovisto::desktop::editor::view
