// Layout jobs and the laid-out text. A job is UTF-8 text cut into sections of one text
// format; laying it out gives rows of one glyph slot per character (a newline is no slot
// but its row's flag), so character offsets map to slots without cluster tables. Lines
// wrap as the PDF export's typesetter wraps them: at white space, and a word wider than
// the line between characters; the spaces at a wrap hang past the line's end. Rows can be
// moved after layout and laid-out texts joined.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

namespace ovisto::desktop::ui::text {

class FontStore;
struct LoadedFace;

enum class VAlign : std::uint8_t { Top, Bottom };

struct TextFormat {
    std::string family = "proportional";
    float size = 14.0f;  // px
    ImU32 color = IM_COL32(31, 35, 40, 255);
    ImU32 background = 0;  // transparent: none
    float underline = 0;   // line width in px, 0 for none
    ImU32 underline_color = 0;
    float strike = 0;
    ImU32 strike_color = 0;
    VAlign valign = VAlign::Bottom;
    std::optional<float> line_height;  // px; none: the font's own height
    float line_scale = 1.0f;           // times the font's own height, when no line_height is set
    bool italics = false;              // slant the glyphs (the face has no italic)
    // Neighbouring characters of one face spaced by the face's pair kerning, as office
    // programs set document text; off, each character takes its glyph's own advance.
    bool kerning = false;
    bool operator==(const TextFormat&) const = default;
};

struct Rect {
    ImVec2 min{0, 0}, max{0, 0};
    float width() const { return max.x - min.x; }
    float height() const { return max.y - min.y; }
    ImVec2 center() const { return {(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f}; }
};

struct LayoutSection {
    float leading_space = 0;  // px before the section's first character
    std::size_t start = 0;    // byte range in the job's text
    std::size_t end = 0;
    TextFormat format;
    bool operator==(const LayoutSection&) const = default;
};

struct LayoutJob {
    std::string text;
    std::vector<LayoutSection> sections;
    float wrap_width = std::numeric_limits<float>::infinity();
    bool justify = false;
    bool break_on_newline = true;

    // Appends text with one format as a new section.
    void append(std::string_view more, float leading_space, const TextFormat& format);
    std::uint64_t hash() const;
    bool operator==(const LayoutJob&) const = default;
};

// One character of a row, placed relative to the row's top-left corner.
struct Slot {
    char32_t chr = 0;
    float x = 0;        // left edge of the advance
    float advance = 0;  // px
    float top = 0;      // the glyph's box within the row (line height or font height)
    float height = 0;
    float baseline = 0;  // y of the baseline
    std::uint32_t section = 0;           // in the row's job
    std::uint32_t glyph = 0;             // glyph id in `face`
    const LoadedFace* face = nullptr;    // kept alive by the laid-out text
};

// A row's characters are shared between copies, so joining texts and moving rows costs
// nothing per character.
struct Row {
    std::shared_ptr<const std::vector<Slot>> glyphs;
    ImVec2 min{0, 0}, max{0, 0};  // the row's rectangle
    float content_width = 0;      // without the spaces hanging at a wrap
    bool ends_with_newline = false;
    std::shared_ptr<const LayoutJob> job;  // the job the row was laid out from: its sections
    float layout_x = 0;                    // the row's own x as laid out, wherever it was moved since
    ImVec2 size{0, 0};                     // as laid out, so moves never accumulate rounding

    const std::vector<Slot>& slots() const;
    std::size_t char_count() const { return slots().size() + (ends_with_newline ? 1 : 0); }
    float height() const { return max.y - min.y; }
    float width() const { return max.x - min.x; }
    // Where slot k is, in the laid-out text's coordinates.
    float x(std::size_t k) const { return min.x + slots()[k].x; }
    float baseline(std::size_t k) const { return min.y + slots()[k].baseline; }
    // The text format slot k was laid out with.
    const TextFormat& format(std::size_t k) const;
    void translate(ImVec2 delta);
    // Puts the row's top-left corner at `to`.
    void move_to(ImVec2 to) {
        min = to;
        max = {to.x + size.x, to.y + size.y};
    }
};

// Rows of a long text kept in blocks by their owner, so an edit makes one block again and
// moves the blocks after it by their sums instead of every row. A block's rows keep the
// heights their lines laid them out at; `tops` places each row's line in the block. The
// tops are sums of float heights in double, which lose nothing at any text's length, so a
// row sits where one sum over the whole text puts it, however the text is cut into blocks.
struct RowBlock {
    std::vector<Row> rows;            // y within its line
    std::vector<double> tops;         // per row: its line's top within the block
    std::vector<std::size_t> starts;  // per row: its first character within the block; plus the count
    double height = 0;
    float min_x = 0, max_x = 0;
    std::vector<std::shared_ptr<const LoadedFace>> faces;
};

struct Galley {
    std::shared_ptr<const LayoutJob> job;  // the job laid out; none for joined texts
    // The rows, or none when the text is kept in `blocks`: read them through row_count and
    // row, which serve both.
    std::vector<Row> rows;
    ImVec2 min{0, 0}, max{0, 0};
    // The faces the slots point at.
    std::vector<std::shared_ptr<const LoadedFace>> faces;
    // Optional index of a text whose rows are stacked top to bottom in order: the character
    // offset each row starts at, plus the total (one more entry than rows). With it, finding
    // an offset, a point or the rows in view is a search, not a walk over every row. Whoever
    // changes the rows keeps it up to date or clears it.
    std::vector<std::size_t> starts;
    // Blocks in order, and per block its first row, character and top, plus the totals.
    std::vector<std::shared_ptr<const RowBlock>> blocks;
    std::vector<std::size_t> block_rows, block_chars;
    std::vector<double> block_tops;
    bool blocked() const { return !blocks.empty(); }
    bool indexed() const { return blocked() || (!rows.empty() && starts.size() == rows.size() + 1); }
    std::size_t row_count() const { return blocked() ? block_rows.back() : rows.size(); }
    // Row i where the text puts it.
    Row row(std::size_t i) const;
    // The character row i starts at, and for i = row_count() the total; indexed texts only.
    std::size_t start(std::size_t i) const;
    // A blocked text from its blocks: the sums and the bounds.
    void set_blocks(std::vector<std::shared_ptr<const RowBlock>> parts);
    // Fills `starts` from the rows.
    void index();
    // Rows [first, end) that meet the band [top, bottom] of y; all rows without the index.
    std::pair<std::size_t, std::size_t> rows_between(float top, float bottom) const;

    std::size_t char_count() const;
    // The character offset nearest to a point: the nearest row (by height, then across), then
    // the first character whose centre is at or right of it.
    std::size_t offset_at(ImVec2 point) const;
    // The caret's rectangle before the character at `offset` (zero wide, the row's height);
    // an offset at a wrap belongs to the next row.
    Rect caret_rect(std::size_t offset) const;
    // Row and slot of an offset (slot = row's slot count at its end).
    std::pair<std::size_t, std::size_t> locate(std::size_t offset) const;
    // The union of the rows' rectangles with the origin; empty without rows.
    void update_bounds();

    // Concatenates laid-out texts: rows keep their order (and their own jobs), and the last
    // row of every part but the last ends with a newline, so row character counts reproduce
    // the joined offsets.
    static Galley concat(const std::vector<std::shared_ptr<const Galley>>& parts);
};

// Lays a job out with the store's fonts.
Galley layout(const FontStore& store, const LayoutJob& job);

}  // namespace ovisto::desktop::ui::text
