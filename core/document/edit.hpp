// Editing a flow: a list of paragraphs edited as one text, where a position counts
// characters, one per object run and one per paragraph separator. Operations never
// fail: positions past the end are clamped, empty ranges change nothing, and the runs
// of every touched paragraph stay normalised.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/document/model.hpp"

namespace ovisto::document::edit {

using Flow = std::vector<Paragraph>;

// A half-open range of positions (or of indices, where a function says so).
struct Range {
    std::size_t start = 0;
    std::size_t end = 0;
    bool empty() const { return start >= end; }
    bool operator==(const Range&) const = default;
};

// A paragraph-local position.
struct Location {
    std::size_t paragraph = 0;
    std::size_t offset = 0;
    bool operator==(const Location&) const = default;
};

// One part of a block list: consecutive editable paragraphs, or a block on its own.
struct FlowSegment {
    enum class Kind : std::uint8_t { Flow, Block };
    Kind kind = Kind::Flow;
    std::size_t first = 0;  // block indices [first, last)
    std::size_t last = 0;

    static FlowSegment flow(std::size_t first, std::size_t last) { return {Kind::Flow, first, last}; }
    static FlowSegment block(std::size_t index) { return {Kind::Block, index, index + 1}; }
    bool operator==(const FlowSegment&) const = default;
};

// The paragraph texts joined by line feeds.
std::string flow_text(std::span<const Paragraph> flow);
// Character count of the flow text (separators included).
std::size_t flow_len(std::span<const Paragraph> flow);
// The position just after a paragraph's last character belongs to that paragraph.
Location locate(std::span<const Paragraph> flow, std::size_t position);
// Index of the run that starts at `offset`, cutting the run that straddles it.
std::size_t boundary(Paragraph& paragraph, std::size_t offset);
// Drops empty text runs and merges neighbours that can be one run.
void normalize(Paragraph& paragraph);
// Cuts at `offset` and returns the tail, which takes the head's style (Enter at the end
// of a heading or title starts a body paragraph).
Paragraph split_paragraph(Paragraph& paragraph, std::size_t offset);
// Word paragraph markup without its section properties (the break that ends a section).
std::string without_section_break(std::string_view markup);
// Splits the paragraph at the position; the index of the new paragraph.
std::size_t split_at(Flow& flow, std::size_t position);
// Drops every carriage return.
std::string clean(std::string_view text);
// Inserts text (line feeds split paragraphs); the position after it.
std::size_t insert(Flow& flow, std::size_t position, std::string_view text, const RunStyle& style);
// Inserts one run as it is; the position after it.
std::size_t insert_atom(Flow& flow, std::size_t position, Run run);
// Pastes copied paragraphs; the position after them.
std::size_t insert_fragment(Flow& flow, std::size_t position, std::span<const Paragraph> fragment);
// Removes [start, end), joining paragraphs. (`delete` is taken by the language.) A Word
// field goes whole or not at all: the start, code, separator and end of one the range holds
// only in part stay in place. The characters of the range left so.
std::size_t delete_range(Flow& flow, std::size_t start, std::size_t end);
// The stretches of a paragraph the caret passes over whole, as paragraph offsets in order: a
// Word field that starts and ends in it (its result with it), a simple field's result, and the
// hidden start, code and separator of a field that goes on beyond the paragraph.
std::vector<Range> caret_units(const Paragraph& paragraph);
// The caret's next stop after `position` (forward) or before it: the next character, or the far
// edge of a unit it meets.
std::size_t caret_step(std::span<const Paragraph> flow, std::size_t position, bool forward);
// A position inside a unit moved to the unit's start (`toward` < 0), its end (> 0) or the nearer
// edge (0); any other position as it is.
std::size_t caret_snap(std::span<const Paragraph> flow, std::size_t position, int toward);
// delete_range, then insert at start.
std::size_t replace(Flow& flow, std::size_t start, std::size_t end, std::string_view text,
                    const RunStyle& style);
// A copy of [start, end) as paragraphs, for the clipboard.
Flow slice(std::span<const Paragraph> flow, std::size_t start, std::size_t end);

// The division of a block list into flows and other blocks.
std::vector<FlowSegment> segments(std::span<const Block> blocks);
// The flow that starts at block `first`, found from there alone (as `segments` would give
// it); none when no flow starts there.
std::optional<FlowSegment> flow_segment(std::span<const Block> blocks, std::size_t first);
// Whether the body lacks an editable flow at its end: it is empty, or ends with a table or
// a picture's paragraph.
bool needs_editable_tail(std::span<const Block> blocks);
// Appends an empty paragraph so that the body ends with an editable flow.
void ensure_editable(std::vector<Block>& blocks);

namespace detail {
// insert and delete_range where the caller already knows the locations (both valid
// and in order).
std::size_t insert_at(Flow& flow, Location at, std::size_t position, std::string_view text,
                      const RunStyle& style);
std::size_t delete_between(Flow& flow, Location a, Location b);
// Moves the paragraphs of the flow starting at block `first` out; none when no flow
// starts there.
std::optional<std::pair<FlowSegment, Flow>> take_flow(std::vector<Block>& blocks, std::size_t first);
void put_flow(std::vector<Block>& blocks, const FlowSegment& segment, Flow flow);
}  // namespace detail

// Runs `f` on the flow that starts at block `first`, in place. Returns f's result (true
// for a function returning nothing), or nothing when no flow starts there.
template <class F>
auto with_flow(std::vector<Block>& blocks, std::size_t first, F&& f) {
    using R = std::invoke_result_t<F&, Flow&>;
    using Out = std::conditional_t<std::is_void_v<R>, bool, R>;
    std::optional<Out> result;
    auto taken = detail::take_flow(blocks, first);
    if (!taken) return result;
    if constexpr (std::is_void_v<R>) {
        f(taken->second);
        result = true;
    } else {
        result.emplace(f(taken->second));
    }
    detail::put_flow(blocks, taken->first, std::move(taken->second));
    return result;
}

}  // namespace ovisto::document::edit
