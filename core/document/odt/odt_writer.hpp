// Writing a document as OpenDocument text: over the package or flat file it was read from
// (only what the model represents is replaced) or as a new package from the built-in templates.
// `Writer` is the state of one writing run, shared by the block, list, table, paragraph, page
// and tracked-change steps.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/document/metrics.hpp"
#include "core/document/model.hpp"
#include "core/document/odt/odt_reader.hpp"
#include "core/document/odt/odt_styles.hpp"
#include "core/document/package/package.hpp"
#include "core/document/package/xml.hpp"

namespace ovisto::document::odt {

// Seconds since the Unix epoch; the date of new change regions.
using Clock = std::function<std::uint64_t()>;

struct WriteOptions {
    Clock clock;  // empty: the system clock (0 before the epoch)
};

// `write` with an injected clock (tests pin the dates of new tracked changes).
Result<std::string> write_with(const Document& document, const WriteOptions& options);

// --- shared bookkeeping of one part

// The text of a style without its "style:name": equal keys mean styles that differ at most in name.
std::string style_key(const xml::Element& style);

struct PartStyles {
    std::vector<xml::Element> added_styles;
    std::vector<xml::Element> added_faces;
    std::unordered_map<std::string, std::string> by_key;
    std::unordered_map<std::string, std::string> faces_by_family;

    // From the children of a part's root: its automatic styles by key and its font faces.
    static PartStyles of(const std::vector<xml::Node>& children);
};

// Appends the added font faces and automatic styles to their containers (made when missing).
void append_part_styles(xml::Element& root, PartStyles styles);
// The first child of `name`'s local name; else a new empty one placed before the first child
// whose local name is among `successors` (at the end when none is).
xml::Element& ensure_child(xml::Element& parent, std::string_view name, std::span<const std::string_view> successors);
xml::Element& ensure_child(xml::Element& parent, std::string_view name, std::initializer_list<std::string_view> successors);
// office:body/office:text of a content root, or the Convert error "not an opendocument text: ...".
Result<xml::Element*> office_text(xml::Element& root);

using NameSet = std::unordered_set<std::string>;
// Values of "name" and "id" attributes in the subtree (the element included).
void collect_names(const xml::Element& element, NameSet& out);
// Values of attributes of this local name in the subtree.
void collect_attr_values(const xml::Element& element, std::string_view local_name, NameSet& out);
// Values of attributes whose local name ends in "style-name".
void collect_references(const xml::Element& element, NameSet& out);
// Automatic styles that go when nothing refers to them: list styles and text, paragraph and
// table-column styles.
bool prunable(const xml::Element& element);

// The shortest decimal that reads back as the same float, never with an exponent ("-0" as "0").
std::string shortest(float value);
// `shortest` and "pt".
std::string points(float value);

// --- text encoding

// Text as ODT nodes: runs of spaces as "text:s" (at most the reader's space cap each), tabs,
// line breaks; `after_space` carries the white-space state across runs.
std::vector<xml::Node> text_nodes(std::string_view text, bool& after_space);
// Appends to the innermost open wrapper, else to the root list.
void push_node(std::vector<xml::Element>& open, std::size_t count, std::vector<xml::Node>& root, xml::Node node);
// Puts the run's link on its wrapper stack (an existing "a" keeps its other attributes), or
// takes every "a" off it when the run has none.
void apply_link(std::vector<xml::Element>& stack, const std::optional<Symbol>& link);
// "text:change-start", "text:change-end" or "text:change" with its id.
xml::Element change_mark(std::string_view kind, std::string_view id);
// One "text:p" of the text, leading spaces counted.
xml::Element text_paragraph(std::string_view text);
// Sets, replaces or removes a child element that holds only text.
void set_text_child(xml::Element& element, std::string_view name, std::optional<std::string_view> value,
                    std::optional<std::string_view> after);

// --- lists and tables

// A list paragraph waiting for its list.
struct ListEntry {
    xml::Element element;
    std::optional<xml::Element> wrapper;
    ListKind kind = ListKind::Bullet;
    std::size_t level = 0;
    bool header = false;  // a paragraph of the list without a number
    // The label the source numbered the item with, read as its number.
    std::optional<metrics::LabelNumber> label = std::nullopt;
};

// One paragraph of a list at its level; a header opens its list when it comes first in it.
struct ListSlot {
    std::size_t level = 0;
    xml::Element element;
    bool header = false;
    std::optional<std::uint32_t> start = std::nullopt;  // the item's number, where it is not the next
};

// Nested "text:list" elements over the paragraphs from `depth`.
xml::Element build_list(std::span<ListSlot> items, std::size_t depth);
// One "table:table-column" per run of equal column styles.
std::vector<xml::Element> width_columns(std::span<const std::pair<std::string, std::size_t>> runs);

// Sizes a header or footer band so that the body keeps its margin.
void write_band_extent(xml::Element& layout, std::string_view band_style, std::string_view spacing,
                       std::initializer_list<std::string_view> successors, float extent);

// What a paragraph's kept source markup gives.
struct KeptParagraph {
    package::Markers markers;
    std::optional<std::string> style;
    std::optional<xml::Element> wrapper;
    std::optional<std::size_t> header_level;  // the level of a list header
    Role role = Role::body();
};

struct Media {
    std::string path;
    std::string bytes;
    std::string media_type;
};

struct Writer {
    PartStyles content_styles;
    PartStyles styles_styles;
    const Document& document;
    StyleSheet sheet;
    NameSet used_names;
    NameSet written_list_ids;
    std::vector<Media> media;
    std::map<std::size_t, std::string> picture_paths;
    NameSet used_footnote_ids;
    std::size_t footnote_counter = 0;
    Regions source_regions;
    std::vector<xml::Element> new_regions;
    std::map<std::string, Role> role_styles;
    bool reuse = false;
    bool single_file = false;
    bool styles_part = false;
    bool inside_kept_insertion = false;
    Clock clock;

    Writer(const Document& doc, StyleSheet styles) : document(doc), sheet(std::move(styles)) {}

    // The part new automatic styles go to.
    PartStyles& target();
    // The prefix and the smallest number from 1 that names nothing yet; the name is taken.
    std::string unique(std::string_view prefix);
    // The name of an automatic style like `style` in the target part, added when new.
    // (`register` is a C++ keyword.)
    std::string register_style(xml::Element style, std::string_view prefix);

    Result<std::vector<xml::Element>> sequence(std::span<const Block> blocks);
    Result<std::vector<xml::Element>> sequence(std::span<const Paragraph> paragraphs);
    std::optional<xml::Element> block_object(std::span<const Run> runs) const;
    KeptParagraph paragraph_native(const Paragraph& paragraph) const;

    std::vector<xml::Element> lists(std::vector<ListEntry> entries);
    xml::Element list_group(std::vector<ListEntry>& group, const std::array<std::uint8_t, 10>& kinds);

    Result<xml::Element> table(const Table& table);

    Result<xml::Element> paragraph(const Paragraph& paragraph, bool break_before, bool break_after);

    std::string new_region(RevisionKind kind, const std::optional<Symbol>& author, std::optional<std::string_view> text,
                           const std::optional<Symbol>& date);
    std::optional<xml::Element> annotation(const Run& run) const;

    // Master page, page layout and header and footer bands in the tree holding the master styles.
    Status page_step(xml::Element& master_root, std::span<const xml::Element> body);

private:
    std::string font_face(std::string_view family);
    std::optional<xml::Element> picture(std::size_t index);
    Result<std::optional<xml::Element>> footnote(std::size_t index);
};

}  // namespace ovisto::document::odt
