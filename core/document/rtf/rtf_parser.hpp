// The RTF reader's parser, shared by its two halves: rtf_parser.cpp reads the syntax (groups,
// destinations, control words, code pages, tables of fonts, colours, styles and revisions);
// rtf_flow.cpp builds the content (paragraphs, tables, stories, pictures, attachments).
#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/document/model.hpp"
#include "core/document/rtf/rtf.hpp"

namespace ovisto::document::rtf {

// Open groups the reader keeps state for: each costs about 100 bytes, so a file of nothing but
// "{" would otherwise take a hundred times its size. Deeper braces only nest in the group open
// at this depth (no office suite writes more than a few dozen).
inline constexpr std::size_t kMaxGroupDepth = 4096;
// Lists and list overrides the list table may define (each holds nine levels); further ones
// number nothing. Word's own files hold a few hundred at most.
inline constexpr std::size_t kMaxLists = 4096;

enum class Destination : std::uint8_t {
    Body = 0,
    Field = 1,
    Story = 2,
    Skip = 3,
    FontTable = 4,
    ColorTable = 5,
    StyleSheet = 6,
    Collect = 7,
    Picture = 8,
    ListText = 9,
    ParagraphNumbering = 10,
    Object = 11,
    Attachment = 12,
    ListTable = 13,
    ListOverrideTable = 14,
    LevelText = 15,
};

enum class Collector : std::uint8_t { FieldInstruction = 0, RevisionTable = 1, Author = 2, Date = 3, Reference = 4 };
enum class StoryKind : std::uint8_t { Header = 0, Footer = 1, FirstHeader = 2, FirstFooter = 3, Footnote = 4, Annotation = 5 };
enum class FieldKind : std::uint8_t { PageNumber = 0, PageCount = 1, Other = 2 };

struct Group {
    std::optional<std::size_t> colour, highlight, insert_author, delete_author;
    std::optional<std::int32_t> size, font;
    std::optional<Symbol> link;
    bool bold = false, italic = false, underline = false, strike = false, inserted = false, deleted = false;
    bool hidden = false;
    Caps caps = Caps::None;
    VerticalAlign vertical = VerticalAlign::Baseline;
    std::size_t start = 0;
    std::uint32_t skip = 1;
    Destination dest = Destination::Body;
    std::uint8_t kind = 0;
    bool owns = false;
};

struct StyleDef {
    std::string name;
    std::optional<std::int32_t> outline;
};

struct ParagraphState {
    std::optional<std::int32_t> style, outline, space_before, space_after, line;
    bool multiple = false;
    std::int32_t left = 0, right = 0, first = 0;
    std::optional<std::uint8_t> level;
    std::optional<std::int32_t> list_override;  // "\\ls"
    bool list_item = false, border = false, in_table = false;
    std::optional<ListKind> numbering, marker;
    // The number the source's list text shows (its "\\listtext"), trimmed.
    std::optional<std::string> label;
    Align align = Align::Start;
};

// One level of a list in the list table: its number format ("\\levelnfc"), first number and
// the text of its labels, where a character below U+0009 stands for the number of that level.
struct ListLevelDef {
    std::int32_t nfc = 0;
    std::int32_t start = 1;
    std::u32string text;
    bool legal = false;  // the numbers of the levels above in decimal
};

struct ListDef {
    std::array<ListLevelDef, 9> levels;
    std::size_t count = 0;  // levels read
};

// What a list override ("\\ls") numbers with: its list, and the levels it starts anew or
// formats its own way.
struct ListOverride {
    std::int32_t list = 0;
    std::map<std::uint8_t, std::int32_t> starts;
    std::map<std::uint8_t, ListLevelDef> levels;
    std::size_t count = 0;  // "\\lfolevel" groups read
};

struct CellDef {
    std::int32_t boundary = 0;
    bool merged = false;
};

class TableBuilder {
public:
    void row_definition() {
        definitions_.clear();
        pending_merge_ = false;
    }
    void merge_next() { pending_merge_ = true; }
    void define_cell(std::int32_t boundary) {
        definitions_.push_back({boundary, pending_merge_});
        pending_merge_ = false;
    }
    // Ends the cell being filled with these paragraphs (its last one included).
    void end_cell(std::vector<Paragraph> paragraphs);
    std::vector<Paragraph>& cell_paragraphs() { return cell_; }
    void end_row();
    std::optional<Table> take();
    bool empty() const { return rows_.empty() && cells_.empty() && cell_.empty(); }

private:
    std::vector<Row> rows_;
    std::vector<std::vector<std::optional<std::int32_t>>> row_boundaries_;
    std::vector<Cell> cells_;
    std::vector<std::optional<std::int32_t>> boundaries_;
    std::vector<Paragraph> cell_;
    std::vector<CellDef> definitions_;
    std::size_t next_definition_ = 0;
    bool pending_merge_ = false;
};

struct Flow {
    std::vector<Block> blocks;
    std::vector<Run> runs;
    TableBuilder table;
    ParagraphState state;
};

struct Picture {
    std::string hex, binary;
    std::optional<std::int32_t> goal_width, goal_height, scale_x, scale_y, width, height;
    enum class Format : std::uint8_t { Unset, Png, Jpeg, Emf, Wmf, Other } format = Format::Unset;
};

class Parser {
public:
    Parser(std::string_view input, std::optional<std::filesystem::path> bundle)
        : input_(input), bundle_(std::move(bundle)) {}
    Document run(std::size_t start);

private:
    // --- syntax (rtf_parser.cpp)
    void token(const RtfToken& t);
    void close_group();
    void flush();
    void route(std::string_view text);
    void word(std::string_view name, std::optional<std::int32_t> param);
    void body_word(std::string_view name, std::optional<std::int32_t> param);
    void text_word(std::string_view name, std::optional<std::int32_t> param);
    void other_word(std::string_view name, std::optional<std::int32_t> param);
    void unicode(std::int32_t value);
    void symbol(char c);
    void push_font();
    void finish_collect(Collector kind);
    void own(Destination d, std::uint8_t kind = 0);
    bool flows() const;
    RunStyle run_style() const;
    std::optional<Revision> revision() const;
    std::string decode(std::string_view bytes, std::string_view encoding);

    // --- content (rtf_flow.cpp)
    Paragraph finish_paragraph();
    void end_paragraph();
    void push_block(Block block);
    void push_atomic(Run run);
    void push_image(Image image);
    void enter_story(StoryKind kind);
    void finish_story(StoryKind kind);
    void end_cell();
    void nest_cell();
    void finish_picture();
    void finish_attachment();
    void finish_object(std::size_t start, std::size_t end);
    Document assemble();
    // The label and kind the list table gives the item being finished; none when its
    // override or list is not in the table.
    std::optional<std::pair<ListKind, std::string>> table_label(std::int32_t override, std::uint8_t level);
    void list_word(std::string_view name, std::optional<std::int32_t> param);
    void finish_level_text();

    std::string_view input_;
    std::optional<std::filesystem::path> bundle_;

    Group group_;
    std::vector<Group> stack_;
    std::size_t overflow_ = 0;  // braces opened beyond the depth we keep state for
    std::string pending_;
    std::uint32_t pending_skip_ = 0;
    bool ignorable_ = false;
    bool done_ = false;
    bool drop_placeholder_ = false;
    std::optional<std::uint16_t> high_surrogate_;
    std::string encoding_ = "windows-1252";
    std::map<std::int32_t, std::string> font_encodings_;
    std::map<std::int32_t, Symbol> fonts_;
    std::optional<std::int32_t> default_font_;
    std::vector<std::optional<Rgb>> colours_;
    std::map<std::int32_t, StyleDef> styles_;
    std::vector<std::optional<Symbol>> authors_;
    std::string comment_author_, comment_reference_;
    std::optional<std::string> comment_date_;
    std::vector<FieldKind> fields_;
    std::string font_name_, style_name_, collected_, marker_;
    std::optional<std::int32_t> style_outline_;
    std::optional<std::uint8_t> red_, green_, blue_;
    std::int32_t current_font_ = 0, current_style_ = 0;
    // Decoding tables of single-byte encodings met so far.
    std::map<std::string, std::array<std::string, 256>, std::less<>> byte_tables_;

    // Page values, points.
    float margin_top_ = 72, margin_right_ = 72, margin_bottom_ = 72, margin_left_ = 72;
    float header_distance_ = 35.4f, footer_distance_ = 35.4f;
    float page_width_ = PageSetup{}.width, page_height_ = PageSetup{}.height;  // A4
    bool title_page_ = false, landscape_ = false, paper_given_ = false;

    // Content.
    Flow flow_;
    std::vector<Flow> stories_;
    std::vector<Image> images_;
    std::vector<Note> notes_;
    std::vector<Comment> comments_;
    std::vector<Paragraph> header_, footer_, first_header_, first_footer_;
    bool have_first_ = false;
    Picture picture_;
    // The list table: lists by "\\listid", overrides by "\\ls", and the counters of each
    // list (or of an override that starts levels anew) as its items come.
    std::map<std::int32_t, ListDef> lists_;
    std::map<std::int32_t, ListOverride> overrides_;
    std::map<std::pair<bool, std::int32_t>, std::array<std::optional<std::int64_t>, 9>> list_counts_;
    ListDef list_read_;  // the "\\list" being read, and its id
    std::optional<std::int32_t> list_id_;
    ListOverride override_read_;  // the "\\listoverride" being read, and its number
    std::optional<std::int32_t> override_ls_;
    ListLevelDef level_read_;  // the "\\listlevel" being read
    bool lfo_format_ = false;  // the override's level is a "\\listlevel" of its own
    bool lfo_start_ = false;   // the override starts its level anew
    std::u32string level_text_;
    std::string attachment_name_;
    std::optional<std::int32_t> attachment_width_, attachment_height_;
};

}  // namespace ovisto::document::rtf
