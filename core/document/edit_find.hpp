// Find and replace over a text or a flow, literally or by regular expression.
// Matches are character ranges, the position unit of the editing operations.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/edit.hpp"

namespace ovisto::document::edit {

struct SearchOptions {
    bool match_case = false;  // false: Unicode case folding
    bool whole_word = false;  // only matches that are whole words
    bool regex = false;       // false: the pattern is literal text
    bool operator==(const SearchOptions&) const = default;
};

// Every non-empty match, left to right, not overlapping. A pattern that does not
// compile, or compiles past the size limit, finds nothing.
std::vector<Range> find_with(std::string_view text, std::string_view pattern, const SearchOptions& options);
// Literal patterns are always valid; expressions must compile within the limit.
bool is_valid_pattern(std::string_view pattern, const SearchOptions& options);
// The text that replaces `match`: in regex mode with $1, ${name} and $$ expanded from
// the pattern matched again on the matched text alone.
std::string expand_replacement(std::string_view text, Range match, std::string_view pattern,
                               std::string_view replacement, const SearchOptions& options);
// One match replaced: the characters it covered and how many took their place.
struct Replaced {
    Range was;
    std::size_t length = 0;
    bool operator==(const Replaced&) const = default;
};
// Replaces every match in the flow text, each new text taking the style of the first
// character it replaces; the number of matches. `replaced`, when given, receives the
// matches left to right.
std::size_t replace_all_with(Flow& flow, std::string_view pattern, std::string_view replacement,
                             const SearchOptions& options, std::vector<Replaced>* replaced = nullptr);
// Where a range of the text before the replacements lies after them: it keeps covering the
// same text, grown or shrunk by the matches inside it; an end that cut into a match
// collapses the range at that match's new start.
Range follow_replacements(Range range, std::span<const Replaced> replaced);
// Byte ranges of UTF-8 text to character ranges.
std::vector<Range> char_ranges(std::string_view text, std::span<const Range> byte_ranges);

}  // namespace ovisto::document::edit
