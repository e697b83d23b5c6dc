// core/document: the document model, its editing, metrics and pages; the package layer in package/, each format in its own sub-folder.
// The rich-text document model every word-processing reader fills, every writer
// reads, the editor edits in place and PDF export typesets. Lengths are points
// (1/72 inch) as 32-bit floats; text is UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/document/chars.hpp"
#include "core/document/page.hpp"
#include "core/document/run_text.hpp"
#include "core/document/shared_bytes.hpp"
#include "core/document/symbol.hpp"
#include "core/document/text_encoding.hpp"

namespace ovisto::document {

// The word-processing formats by their stored code; None (255) for a document built
// in memory.
enum class DocFormat : std::uint8_t {
    Docx = 0,
    Odt = 1,
    Rtf = 2,
    Rtfd = 3,
    Html = 4,
    Markdown = 5,
    Text = 6,
    None = 255,
};
// Codes 0..6 and 255; anything else is not a format.
std::optional<DocFormat> doc_format_from_code(std::uint8_t code);

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

enum class VerticalAlign : std::uint8_t { Baseline = 0, Superscript = 1, Subscript = 2 };
enum class Align : std::uint8_t { Start = 0, Center = 1, End = 2, Justify = 3 };
enum class ListKind : std::uint8_t { Bullet = 0, Numbered = 1 };
enum class RevisionKind : std::uint8_t { Insert = 0, Delete = 1 };
enum class Field : std::uint8_t { Page = 0, Pages = 1 };

struct ListItem {
    ListKind kind = ListKind::Bullet;
    std::uint8_t level = 0;  // nesting level from 0
    bool operator==(const ListItem&) const = default;
};

// The paragraph role; `level` means something only for headings.
struct Role {
    enum class Tag : std::uint8_t { Body = 0, Title = 1, Heading = 2, Quote = 3, Code = 4 };
    Tag tag = Tag::Body;
    std::uint8_t level = 0;

    static constexpr Role body() { return {}; }
    static constexpr Role title() { return {Tag::Title, 0}; }
    // Level clamped to 1..3.
    static constexpr Role heading(std::uint8_t level) {
        return {Tag::Heading, static_cast<std::uint8_t>(level < 1 ? 1 : level > 3 ? 3 : level)};
    }
    static constexpr Role quote() { return {Tag::Quote, 0}; }
    static constexpr Role code() { return {Tag::Code, 0}; }

    constexpr bool is(Tag t) const { return tag == t; }
    friend constexpr bool operator==(Role a, Role b) {
        return a.tag == b.tag && (a.tag != Tag::Heading || a.level == b.level);
    }
};

struct ParagraphStyle {
    Role role;
    std::optional<ListItem> list;
    Align align = Align::Start;
    std::optional<float> line_height;  // a multiple of single spacing, not a length
    std::optional<float> space_before;
    std::optional<float> space_after;
    float indent_left = 0;
    float indent_right = 0;
    float indent_first = 0;  // negative for a hanging indent

    bool operator==(const ParagraphStyle&) const = default;
};

enum class Caps : std::uint8_t { None = 0, All = 1, Small = 2 };

// Character formatting. Equality compares the twelve fields; a NaN size is never equal.
struct RunStyle {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    std::optional<float> size;
    std::optional<Rgb> color;
    std::optional<Symbol> font;
    std::optional<Rgb> highlight;
    VerticalAlign vertical = VerticalAlign::Baseline;
    std::optional<Symbol> link;
    // Drawn neither on the page nor in print; only readers set them, and the source markup
    // that says so stays with the run for its writer.
    bool hidden = false;
    Caps caps = Caps::None;

    bool operator==(const RunStyle&) const = default;
};

struct Revision {
    RevisionKind kind = RevisionKind::Insert;
    std::optional<Symbol> author;
    std::optional<Symbol> date = std::nullopt;  // when the change was made, as the source wrote it
    bool operator==(const Revision&) const = default;
};

// Source markup the model does not represent, kept so that a writer of the same format
// can put it back; `text` is its visible text as the reader saw it.
struct Native {
    DocFormat format = DocFormat::None;
    std::string markup;
    std::string text;
    bool operator==(const Native&) const = default;
};

// A stretch of text in one style, or an object (image, note reference, field, kept
// object) whose text is exactly one U+FFFC.
struct Run {
    RunText text;
    RunStyle style;
    std::optional<std::size_t> image;  // index into Document::images
    std::optional<Native> native;      // a kept inline object
    std::optional<Field> field;
    std::optional<std::size_t> note;     // index into Document::notes
    // Index into Document::endnotes, on a kept reference whose markup its writer puts back.
    std::optional<std::size_t> endnote;
    // Indexes into Document::images of the pictures inside a kept object (a text box), drawn
    // after its text; its writer puts back the object's markup, which holds them.
    std::vector<std::size_t> shown_images;
    std::optional<std::size_t> comment;  // index into Document::comments
    std::optional<Revision> revision;
    // The source elements that enclosed the run (hyperlinks, tracked changes...),
    // outermost first, around an empty run holding what the model did not take over.
    std::optional<Native> wrapper;

    static Run from_text(std::string text, RunStyle style = {});
    static Run image_run(std::size_t index);
    static Run note_run(std::size_t index);
    static Run field_run(Field field);

    // No image, note, comment, kept object or field (revision and wrapper allowed).
    bool is_text_run() const { return !image && !note && !comment && !native && !field; }
    std::size_t char_len() const { return text.char_len(); }

    bool operator==(const Run&) const = default;
};

// A tab stop: where the text after a tab goes (its start, centre or end there), and what fills
// the gap before it (0: nothing).
struct TabStop {
    enum class Kind : std::uint8_t { Start, Center, End };
    float position = 0;  // from the start of the text area, points
    Kind kind = Kind::Start;
    char32_t leader = 0;
    bool operator==(const TabStop&) const = default;
};

// What a paragraph's style, the document's defaults and its list's definition give where the
// paragraph itself says nothing. Readers fill it, layouts read it; writers leave it, as the
// source's styles still say it.
struct Inherited {
    std::optional<float> space_before;
    std::optional<float> space_after;
    std::optional<float> line_height;
    bool contextual = false;  // no spacing between neighbours of the same style
    bool right_to_left = false;  // the paragraph runs from right to left: its start is the right edge
    std::optional<Symbol> style;  // the source's style, for `contextual`
    std::optional<Symbol> font;
    std::optional<float> size;
    bool bold = false, italic = false, hidden = false;
    Caps caps = Caps::None;
    // The label the source numbers this list item with, valid while the item is `label_for`.
    std::optional<std::string> label;
    std::optional<ListItem> label_for;
    std::optional<float> label_indent;  // where the item's text starts, from the list's definition
    std::vector<TabStop> tabs;  // by position
    // The formatting of the paragraph's mark, which text typed into the empty paragraph takes.
    std::optional<RunStyle> mark;
    // The paragraph ends the section of this index in Document::sections.
    std::optional<std::size_t> section_end;
    // The bookmarks that start in the paragraph, and its references to a bookmark's page: the
    // page number the source last wrote (`cached`, which may be empty) at this position of the
    // paragraph's text, which the layout replaces with the page the bookmark lands on.
    std::vector<std::string> bookmarks;
    struct PageRef {
        std::string bookmark;
        std::size_t at = 0;
        std::string cached;
        bool operator==(const PageRef&) const = default;
    };
    std::vector<PageRef> page_refs;
    bool operator==(const Inherited&) const = default;
};

struct Paragraph {
    std::vector<Run> runs;
    ParagraphStyle style;
    std::optional<Native> native;  // the source markup, for properties the model lacks
    // Not part of equality: it follows the source's styles, not the model.
    Inherited inherited;

    // One run of `text` in the default style; an empty text still gives one run.
    static Paragraph plain(std::string text);

    std::string text() const;
    // Positions within the paragraph count in these units; an object counts 1.
    std::size_t char_len() const;
    // Appends text, extending the last run when it is plain text of the same style.
    void push_text(std::string_view text, const RunStyle& style);

    bool operator==(const Paragraph& o) const { return runs == o.runs && style == o.style && native == o.native; }
};

struct Image {
    SharedBytes data;    // the encoded image file, shared between copies
    std::string format;  // the file extension naming the format, as the reader gave it
    std::optional<Native> native;
    float width = 0;  // points
    float height = 0;

    // Size from the pixel dimensions (a pixel is 0.75 point); 0 x 0 when the bytes are
    // no image we can measure. Never fails.
    static Image from_data(SharedBytes data, std::string format);

    bool operator==(const Image&) const = default;
};

struct Note {
    std::vector<Paragraph> paragraphs;
    std::optional<Native> native;
    bool operator==(const Note&) const = default;
};

struct Comment {
    std::string id;
    std::string author;
    std::optional<std::string> date;  // as found in the source
    std::string text;
    bool operator==(const Comment&) const = default;
};

struct Cell {
    std::vector<Paragraph> paragraphs;
    std::size_t span = 1;  // grid columns covered; 0 counts as 1
    // The cell's index in its row of the source table's kept skeleton; none for a cell made
    // in the editor. Not part of equality: it only lets a writer find the cell's properties.
    std::optional<std::uint32_t> source;
    // Part of a cell merged down the rows, as the source's skeleton says; for drawing only, and
    // not part of equality.
    enum class Merge : std::uint8_t { None, First, Below };
    Merge merge = Merge::None;
    // Where the content sits in the cell's height (the first of a merged column: in the height of
    // all it covers), as the source says; for drawing only, and not part of equality.
    enum class VAlign : std::uint8_t { Top, Center, Bottom };
    VAlign valign = VAlign::Top;

    // One empty paragraph, span 1.
    static Cell empty();
    std::size_t effective_span() const { return span == 0 ? 1 : span; }
    bool operator==(const Cell& other) const { return paragraphs == other.paragraphs && span == other.span; }
};

struct Row {
    std::vector<Cell> cells;
    // The row's index in the source table's kept skeleton; none for a row made in the editor.
    // Not part of equality.
    std::optional<std::uint32_t> source;
    // Grid columns left empty before the first cell, as the source's skeleton says; for drawing
    // only, and not part of equality.
    std::size_t before = 0;

    static Row empty(std::size_t n);
    // The grid column where the cell at `cell` starts (all cells when past the end).
    std::size_t column_of(std::size_t cell) const;
    // Width in grid columns.
    std::size_t width() const { return column_of(cells.size()); }
    bool operator==(const Row& other) const { return cells == other.cells; }
};

// Minimum width of a table column in points.
inline constexpr float kMinColumnWidth = 12.0f;

struct Table {
    std::vector<Row> rows;
    std::vector<float> widths;  // one per grid column when known, points
    std::optional<Native> native;
    // Where a table narrower than the text sits, and how far it is indented from the start
    // (points), as the source says; for drawing only, and not part of equality.
    Align align = Align::Start;
    float indent = 0;

    static Table grid(std::size_t rows, std::size_t columns);

    // The widest row in grid columns (0 without cells).
    std::size_t grid_columns() const;
    void insert_row(std::size_t at);
    bool delete_row(std::size_t index);
    void insert_column(std::size_t at);
    bool delete_column(std::size_t column);
    bool merge_right(std::size_t row, std::size_t cell);
    bool split(std::size_t row, std::size_t cell);
    std::vector<float> column_widths(float total) const;
    // Dragging the right border of `column`: the neighbour gives or takes the difference.
    void set_width(std::size_t column, float width, float total);

    bool operator==(const Table& o) const { return rows == o.rows && widths == o.widths && native == o.native; }
};

struct PageBreak {
    bool operator==(const PageBreak&) const = default;
};
struct Rule {
    bool operator==(const Rule&) const = default;
};

// One block of the body, in this order: paragraph, table, page break, horizontal rule,
// kept foreign block.
using Block = std::variant<Paragraph, Table, PageBreak, Rule, Native>;

// A table that a header's or footer's paragraph holds as a kept object (whose text is `text`),
// read as a table too so that the layout sets it out as one.
struct StoryTable {
    std::string text;
    Table table;
};

struct HeaderFooter {
    std::vector<Paragraph> header;
    std::vector<Paragraph> footer;
    bool empty() const { return header.empty() && footer.empty(); }
    bool operator==(const HeaderFooter&) const = default;
};

struct Section {
    HeaderFooter header_footer;
    std::optional<HeaderFooter> first_page;  // present: the first page has its own
    PageSetup page;
    // Present when the source gives even pages headers and footers of their own; for drawing
    // only (the source's kept parts still hold them), and not part of equality.
    std::optional<HeaderFooter> even_page;
    // The tables its headers and footers hold as kept objects; for drawing only (the objects'
    // writers put back their markup), and not part of equality.
    std::vector<StoryTable> story_tables;
    bool operator==(const Section& o) const {
        return header_footer == o.header_footer && first_page == o.first_page && page == o.page;
    }
};

// One of the sections the body is divided into, as its source says, for drawing: each begins
// on a new page unless it continues the one before.
struct BodySection {
    Section section;
    bool new_page = true;
    bool operator==(const BodySection&) const = default;
};

struct Document {
    std::vector<Block> blocks;
    std::vector<Image> images;
    Section section;
    std::vector<Note> notes;
    // Notes at the end of the document; read for display only (their part is kept in `source`).
    std::vector<Note> endnotes;
    std::vector<Comment> comments;
    // Every section in order when the source has more than one; the paragraph that ends each but
    // the last names it. The last is `section` itself (the copy here says only how it begins).
    std::vector<BodySection> sections;
    std::optional<SharedBytes> source;  // the complete file read (a DOCX or ODT package)
    std::optional<text::TextEncoding> encoding;
    DocFormat format = DocFormat::None;

    // The body as plain text: tables as tab-separated rows, page breaks as form feeds,
    // every U+FFFC dropped. Headers, footers, notes and comments are left out.
    std::string plain_text() const;
    // Whether the body keeps a source fragment of another format than `format`.
    bool has_foreign_parts(DocFormat format) const;
    // Whether writing the document in `format` would lose content or formatting.
    bool is_lossy_as(DocFormat format) const;
    // The paragraphs of one block: the paragraph itself, a table's cell paragraphs row
    // by row; nothing for other blocks.
    static std::vector<const Paragraph*> block_paragraphs(const Block& block);
    static std::vector<Paragraph*> block_paragraphs(Block& block);

    bool operator==(const Document&) const = default;
};

// The section a writer of one section writes: the last, with the headers and footers it leaves
// empty taken from the section before it (a later DOCX section shows its predecessor's).
Section linked_last_section(const Document& doc);

inline Paragraph* as_paragraph(Block& block) { return std::get_if<Paragraph>(&block); }
inline const Paragraph* as_paragraph(const Block& block) { return std::get_if<Paragraph>(&block); }
inline Table* as_table(Block& block) { return std::get_if<Table>(&block); }
inline const Table* as_table(const Block& block) { return std::get_if<Table>(&block); }

}  // namespace ovisto::document
