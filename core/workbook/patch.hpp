// core/workbook: writing workbook XML parts back by splicing. Every writer computes byte-range
// replacements against the part as read and applies them in one pass, so every byte outside
// them is kept. Here the start-tag rewriter and the splice, and the patchers of the parts
// that list or name sheets and strings.
//
// Index: replacements and tags; workbook, content types, relationships, shared strings;
// sheet references; worksheet cells, rows and columns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/workbook/cell.hpp"
#include "core/workbook/names.hpp"
#include "core/workbook/scan.hpp"

namespace ovisto::workbook::patch {

// --- replacements and tags

// Bytes [start, end) of the source replaced by `bytes`; an empty range is an insertion.
struct Replacement {
    std::size_t start = 0;
    std::size_t end = 0;
    std::string bytes;
};

// One attribute to set (value written verbatim: the caller escapes it) or, without a value,
// to remove.
struct AttributeEdit {
    std::string_view name;
    std::optional<std::string_view> value;
};

// Applies the replacements in (start, end) order, equal ranges in list order; one that
// starts inside an earlier one is dropped.
std::string splice(std::string_view text, std::vector<Replacement> replacements);
// The tag with its attributes in order, values in double quotes, edited values in place,
// removed ones gone and new ones last; ends "/>" or ">".
Result<std::string> rebuild_tag(std::string_view tag, std::span<const AttributeEdit> edits, bool self_closing);
// The inside of a tag: leading "<", trailing ">", "/" and blanks stripped. The tag must be UTF-8.
Result<std::string_view> tag_text(std::string_view tag);
// The qualified element name of a start tag.
Result<std::string> tag_name(std::string_view tag);
// The raw value (not unescaped) of the attribute of exactly that qualified name.
Result<std::optional<std::string>> attribute_value(std::string_view tag, std::string_view name);

// --- package-level parts

struct NewSheet {
    std::string name;
    std::string rel_id;
    std::uint32_t sheet_id = 0;
};

// (index into the workbook part's sheets as read, new name).
using SheetRenames = std::vector<std::pair<std::size_t, std::string>>;

Result<std::string> patch_workbook(std::string_view text, const SheetRenames& renames,
                                   const std::vector<NewSheet>& new_sheets, bool full_calc);
Result<std::string> patch_content_types(std::string_view text, const std::vector<std::string>& removed,
                                        const std::vector<std::pair<std::string, std::string_view>>& added);

struct NewRelationship {
    std::string id;
    std::string type;
    std::string target;
};
Result<std::string> patch_relationships(std::string_view text, const std::vector<std::string>& removed,
                                        const std::vector<NewRelationship>& added);
// Appends items for `strings`; `count` grows by `added_references`, `uniqueCount` to the new
// number of items, each only when the root carries it.
Result<std::string> append_shared(std::string_view text, const scan::SharedXml& shared,
                                  const std::vector<std::string>& strings, std::uint64_t added_references);

// --- sheet references

// The part with every formula, defined name, validation formula, hyperlink location and
// pivot source naming a renamed sheet rewritten; none when nothing changed.
Result<std::optional<std::string>> rename_part(std::string_view text, const names::RenameMap& map);
// The replacements `rename_part` splices, appended to `out`; for callers that add their own.
Status rename_replacements(std::string_view text, const names::RenameMap& map, std::vector<Replacement>& out);
// The escaped new content of one element whose raw content is `bytes`; none when unchanged.
std::optional<std::string> renamed_text(std::string_view bytes, const names::RenameMap& map);
// Replacements of the sheet-naming attribute values of one tag (hyperlink location,
// worksheetSource sheet); values that are not slices of `text` are skipped.
void attribute_edits(std::string_view text, const scan::Tag& tag, const names::RenameMap& map,
                     std::vector<Replacement>& out);

// --- worksheet cells, rows and columns

// The content of one c element to write.
struct CellBody {
    std::optional<std::string> formula;
    std::optional<std::string> value;
    std::optional<std::string> inline_text;
    std::optional<std::uint32_t> style;
    std::optional<std::string_view> cell_type;  // "s", "str", "b", "e", "inlineStr"; none for numbers

    friend bool operator==(const CellBody&, const CellBody&) = default;
};

// What happened to one cell since reading.
struct Change {
    enum class Kind : std::uint8_t {
        Removed,  // the element goes
        Write,    // the element is written anew from `body`
        Value,    // a formula cell: its f element stays, value, style and type are rewritten
        Style,    // only the s attribute changes
    };
    Kind kind = Kind::Removed;
    CellBody body;  // Write: all of it; Value: value, style, cell_type; Style: style

    static Change removed() { return {}; }
    static Change write(CellBody b) { return {Kind::Write, std::move(b)}; }
    static Change value_of(std::optional<std::string> value, std::optional<std::uint32_t> style,
                           std::optional<std::string_view> type) {
        CellBody b;
        b.value = std::move(value);
        b.style = style;
        b.cell_type = type;
        return {Kind::Value, std::move(b)};
    }
    static Change style_of(std::optional<std::uint32_t> style) {
        CellBody b;
        b.style = style;
        return {Kind::Style, std::move(b)};
    }
    // What a new element for this change holds; none when no element is to be written.
    std::optional<CellBody> written() const;

    friend bool operator==(const Change&, const Change&) = default;
};

struct SheetPatch {
    std::optional<std::string> dimension;  // the dimension element's new ref
    std::map<CellRef, Change> changes;
    std::map<std::uint32_t, float> column_widths;  // zero-based column -> width
    std::map<std::uint32_t, float> row_heights;    // zero-based row -> points
};

// One c element; `prefix` is the sheet root's prefix with its colon, or empty.
std::string render(std::string_view prefix, CellRef cell, const CellBody& body);
// The row start tag with `spans` widened to the (zero-based) columns and the height set;
// none when nothing changes.
Result<std::optional<std::string>> row_tag(std::string_view tag, std::optional<std::pair<std::uint32_t, std::uint32_t>> span,
                                           std::optional<float> height, bool self_closing);
// A size as written to ht and width: to hundredths, shortest form, no exponent.
std::string size_text(float size);
// The worksheet part with the changes, sizes and dimension spliced in.
Result<std::string> patch_sheet(std::string_view text, const SheetPatch& input);
// The same with `scanned` the scan of exactly `text`.
Result<std::string> patch_sheet(std::string_view text, const SheetPatch& input, const scan::SheetXml& scanned);

}  // namespace ovisto::workbook::patch
