// Text statistics, the word under a position, and the walk over every text run of a
// body that lets a caller rewrite run texts without touching formatting.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/edit.hpp"

namespace ovisto::document::edit {

struct TextStats {
    std::size_t words = 0;            // white-space separated pieces holding a letter or digit
    std::size_t chars = 0;            // all but line feeds and U+FFFC
    std::size_t chars_no_spaces = 0;  // neither white space nor U+FFFC
    std::size_t paragraphs = 0;       // lines holding something other than white space and U+FFFC
    bool operator==(const TextStats&) const = default;
};

TextStats stats(std::string_view text);
// Character range of the word around `position`; empty when neither neighbour is a
// word character. A position right after a word selects it.
Range word_at(std::string_view text, std::size_t position);

// Every paragraph of the blocks in document order, table cells included.
std::vector<Paragraph*> paragraphs_mut(std::vector<Block>& blocks);
// The text runs of those paragraphs, in order.
std::vector<Run*> text_runs_mut(std::vector<Block>& blocks);
std::vector<std::string> run_texts(std::span<const Block> blocks);
// The n-th text run gets the n-th text; surplus on either side is left alone, and the
// paragraphs are not normalised, so runs keep their number and order.
void set_run_texts(std::vector<Block>& blocks, std::span<const std::string> texts);

}  // namespace ovisto::document::edit
