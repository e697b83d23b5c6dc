// Reading an OpenDocument text (a zip package, a template, or a single flat XML file) into the
// document model. The state shared by the block and inline readers lives in `Reader`.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/zip.hpp"
#include "core/document/formats.hpp"
#include "core/document/model.hpp"
#include "core/document/odt/odt_inline.hpp"
#include "core/document/odt/odt_styles.hpp"
#include "core/document/package/package.hpp"
#include "core/document/package/xml.hpp"

namespace ovisto::document::odt {

// One tracked change of the source ("text:changed-region").
struct Region {
    enum class Kind : std::uint8_t { Insertion = 0, Deletion = 1, Other = 2 };
    std::string text;  // the visible text of the change, paragraphs joined by U+2028
    std::optional<Symbol> author;
    Kind kind = Kind::Other;
};
using Regions = std::map<std::string, Region, std::less<>>;

// Where a list item is: its list style, the outermost list of the nesting, its level from 0,
// and whether it is a list header.
struct ListContext {
    std::optional<std::string> style;
    const xml::Element* outermost = nullptr;
    std::uint8_t level = 0;
    bool header = false;
};

// The state of one reading run.
struct Reader {
    std::vector<Image> images;
    std::vector<Note> notes;
    // For drawing only: the note stays kept whole on its reference for the writer.
    std::vector<Note> endnotes;
    std::vector<Comment> comments;
    // Insertions (and deletions written as ranges) whose start mark was met and whose end mark
    // was not; spans paragraphs.
    std::vector<std::pair<std::string, Revision>> open_insertions;
    const StyleSheet& styles;
    Regions regions;
    package::Package* package = nullptr;  // null for flat XML
    bool in_body = true;
    // The numbers each list style has counted to, by level; the label the next paragraph of
    // the item being read is numbered with.
    std::map<std::string, std::array<std::uint32_t, 10>, std::less<>> list_counts;
    std::optional<std::string> item_label;

    explicit Reader(const StyleSheet& sheet) : styles(sheet) {}

    // Blocks from the element's children.
    Result<std::vector<Block>> blocks(const xml::Element& element, const std::optional<ListContext>& list);
    // One to three blocks of a "p" or "h" element (page breaks around the paragraph).
    Result<std::vector<Block>> paragraph(const xml::Element& element, const std::optional<ListContext>& list);
    // The paragraphs of a header, footer, table cell or note body.
    Result<std::vector<Paragraph>> collect_paragraphs(const xml::Element& container);
    Result<Table> table(const xml::Element& element);
    // The element's child nodes into the collector; fails only when a picture cannot be read.
    Status read_inline(const xml::Element& element, const Inline& context, Collector& collector);

private:
    Status block_of(const xml::Element& child, const std::optional<ListContext>& list, std::vector<Block>& out);
    Status inline_element(const xml::Element& e, const Inline& context, Collector& collector);
    Status frame(const xml::Element& frame, const Inline& context, Collector& collector);
    // The picture a frame holds (none: it holds none we can take).
    Result<std::optional<Image>> frame_image(const xml::Element& frame);
    void change_mark(const xml::Element& mark, const Inline& context, Collector& collector);
    // The grid cells the spans of the table being read cover so far.
    std::uint64_t span_budget_ = 0;
};

// The tracked-change regions of office:text, by change id.
Regions changed_regions(const xml::Element& office_text);
// The first element that can carry a master page through its style.
const xml::Element* first_styled(const xml::Element& element);
// The master page to use from the styles root's children: the wanted one, else "Standard",
// else the first.
std::optional<std::string> chosen_master(const xml::Element& styles_root, const std::optional<std::string>& wanted);
// Points a header or footer band takes from the page, its spacing included.
float band_extent(const xml::Element& page_layout, std::string_view band, std::string_view spacing);

// `read` with other archive caps (tests and the fuzzer use small ones).
Result<Document> read_limited(SharedBytes bytes, zip::Limits limits);

}  // namespace ovisto::document::odt
