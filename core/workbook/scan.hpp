// core/workbook: reading workbook XML parts in one streaming pass. `walk` reports every tag
// with its byte span and depth; the readers below record what loading needs together with
// the byte positions the patchers splice into. No part is ever turned into a tree.
//
// Index: walk and attribute accessors; package-level parts; worksheet part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/document/package/xml.hpp"
#include "core/workbook/cell.hpp"

namespace ovisto::workbook::scan {

// --- walk

// Element and attribute names are a few bytes: plain loops beat library calls on them.
// The local part of a qualified name, after its first ':'.
inline std::string_view local_name(std::string_view qname) {
    for (std::size_t i = 0; i < qname.size(); ++i)
        if (qname[i] == ':') return qname.substr(i + 1);
    return qname;
}
// Whether two names are the same bytes.
inline bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// A start or self-closing tag, valid while the visitor runs.
struct Tag {
    std::string_view raw;   // from '<' to '>'
    std::string_view name;  // qualified
    std::span<const document::xml::ScanEvent::Attr> attrs;  // values normalised

    std::string_view local() const;
};

struct TagEvent {
    bool is_end = false;
    bool is_empty = false;
    std::size_t start = 0;  // offset of the tag's '<'
    std::size_t end = 0;    // just after its '>'
    std::size_t depth = 0;  // the root's tags are at 0
    Tag tag;                // start and self-closing tags
    std::string_view name;  // end tags: the local name
};

using Visitor = std::function<void(const TagEvent&)>;

// Walks the part's tags in document order. Parts must be UTF-8 (a byte-order mark allowed);
// failures are Convert "malformed workbook xml: {}".
Status walk(std::string_view bytes, const Visitor& visit);

// The same walk calling a plain function with its context, for readers of large parts.
struct WalkSink {
    void (*visit)(void* context, const TagEvent& event) = nullptr;
    void* context = nullptr;
};
Status walk(std::string_view bytes, WalkSink sink);
// A callable (a lambda with its captures) lent to the walk without wrapping it in a
// std::function.
template <class F>
Status walk_with(std::string_view bytes, F& visit) {
    return walk(bytes, WalkSink{[](void* context, const TagEvent& event) { (*static_cast<F*>(context))(event); }, &visit});
}

// The same events over the plain XML large parts are written in, read without the general
// parser: false when the part holds anything else (comments, instructions, CDATA, a document
// type, references in attribute values, names beyond ASCII) or a fault. Some events may have
// been delivered by then: the caller starts over with a fresh visitor and `walk`.
bool quick_walk(std::string_view bytes, WalkSink sink);
template <class F>
bool quick_walk_with(std::string_view bytes, F& visit) {
    return quick_walk(bytes, WalkSink{[](void* context, const TagEvent& event) { (*static_cast<F*>(context))(event); }, &visit});
}

// A stretch of a part for quick walks side by side. The walk of a piece starts at `from` with
// the elements `open` open (qualified names, outermost first) and, unless `to` is the part's
// end, stops where it reaches `to`, which must be where an event begins; `open` then holds the
// elements open there. The first piece (from 0) reads the declaration and the root's start, the
// last one (to the part's end) checks that only blanks follow the root. Pieces that meet end to
// end with the same elements open deliver the events of the walk in one piece.
struct QuickPiece {
    std::size_t from = 0;
    std::size_t to = 0;
    std::vector<std::string_view> open;
};
bool quick_walk_piece(std::string_view bytes, QuickPiece& piece, WalkSink sink);
template <class F>
bool quick_walk_piece_with(std::string_view bytes, QuickPiece& piece, F& visit) {
    return quick_walk_piece(
        bytes, piece, WalkSink{[](void* context, const TagEvent& event) { (*static_cast<F*>(context))(event); }, &visit});
}

// The first unprefixed attribute of that name, normalised; none when absent.
std::optional<std::string_view> attr(const Tag& tag, std::string_view name);
// (prefix, value) of the first prefixed attribute whose local name is "id" (r:id).
std::optional<std::pair<std::string, std::string_view>> prefixed_attr(const Tag& tag);
// The element name's prefix with its ':', or empty.
std::string prefix_of(const Tag& tag);

// Numbers of attributes: blanks trimmed; an optional "+" and digits that fit in 32 bits.
std::optional<std::uint32_t> number_u32(std::optional<std::string_view> text);
// A decimal float (sign, fraction, exponent) or inf, infinity, nan; rounded to float.
std::optional<float> number_f32(std::optional<std::string_view> text);

template <class T>
std::optional<T> number(std::optional<std::string_view> text);
template <>
inline std::optional<std::uint32_t> number<std::uint32_t>(std::optional<std::string_view> text) {
    return number_u32(text);
}
template <>
inline std::optional<float> number<float>(std::optional<std::string_view> text) {
    return number_f32(text);
}

// --- package-level parts

struct Span {
    std::size_t start = 0;
    std::size_t end = 0;
};

// One Override of the content types. `element_end` is past its end tag when the source wrote
// one, else equal to `end`.
struct Override {
    std::string part_name;
    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t element_end = 0;
};

struct TypesXml {
    std::string prefix;
    std::vector<Override> overrides;
    std::optional<std::size_t> root_close;
};

struct RelEntry {
    std::string id;
    std::string rel_type;
    std::string target;  // as written
    bool external = false;
    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t element_end = 0;  // past its end tag, else `end`
};

struct RelsXml {
    std::string prefix;
    std::vector<RelEntry> entries;
    std::optional<std::size_t> root_close;
};

struct SharedXml {
    std::string prefix;
    std::vector<std::string> strings;
    std::unordered_map<std::string, std::size_t> index;  // plain items, first occurrence
    Span root_open;
    bool root_empty = false;
    std::size_t root_close = 0;
};

struct SheetEntry {
    std::string name;
    std::uint32_t sheet_id = 0;
    std::string rel_id;
    bool hidden = false;
    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t element_end = 0;  // past its end tag, else `end`
};

struct WorkbookXml {
    std::string prefix;
    std::optional<std::string> rel_prefix;
    std::vector<SheetEntry> sheets;
    std::optional<std::size_t> sheets_close;
    std::optional<Span> calc_pr;
    std::size_t calc_pr_at = 0;
    bool full_calc_on_load = false;  // the stored results are not to be trusted
    bool date1904 = false;           // serial 0 is 1904-01-01
};

Result<TypesXml> content_types(std::string_view bytes);
Result<RelsXml> relationships(std::string_view bytes);
Result<SharedXml> shared_strings(std::string_view bytes);
Result<WorkbookXml> workbook(std::string_view bytes);

// --- worksheet part

struct ElementSpan {
    std::size_t open_start = 0;
    std::size_t open_end = 0;
    std::size_t close_start = 0;  // `open_end` until an end tag is seen
    bool empty = false;
};

struct ColumnSpan {
    std::size_t start = 0;
    std::size_t end = 0;
    std::uint32_t first = 0;
    std::uint32_t last = 0;
};

struct ColsXml {
    std::vector<ColumnSpan> spans;
    ElementSpan location;
};

struct ColumnWidth {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    float width = 0;

    friend bool operator==(const ColumnWidth&, const ColumnWidth&) = default;
};

// The texts of cells and formulas, the formulas and the rows' cells are views into storage their
// SheetXml owns (shared by its copies): they stay valid as long as the SheetXml or a copy of it
// does, not the part's bytes.
struct ScannedFormula {
    std::string_view text;
    std::optional<std::string_view> formula_type;
    std::optional<std::string_view> reference;
    std::optional<std::uint32_t> shared_index;
    std::size_t start = 0;
    std::size_t end = 0;
};

// An optional view in twelve bytes, where std::optional<std::string_view> takes 24: a scan
// holds three a cell, for millions of cells. Its text is below 4 GB, as a worksheet part is.
class [[gnu::packed, gnu::aligned(4)]] OptionalView {
public:
    OptionalView() = default;
    OptionalView(std::nullopt_t) {}
    OptionalView(std::string_view v) : p_(v.data() ? v.data() : ""), n_(static_cast<std::uint32_t>(v.size())) {}
    OptionalView(const std::optional<std::string_view>& v) {
        if (v) *this = OptionalView(*v);
    }

    bool has_value() const { return p_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    std::string_view operator*() const { return {p_, n_}; }
    // The view itself is not stored, so `->` hands out a copy that holds it.
    struct Held {
        std::string_view view;
        const std::string_view* operator->() const { return &view; }
    };
    Held operator->() const { return {**this}; }
    std::string_view value_or(std::string_view other) const { return has_value() ? **this : other; }
    void emplace() { *this = OptionalView(std::string_view("")); }
    operator std::optional<std::string_view>() const {
        return has_value() ? std::optional<std::string_view>(**this) : std::nullopt;
    }

    friend bool operator==(const OptionalView& a, const OptionalView& b) {
        return a.has_value() == b.has_value() && (!a.has_value() || *a == *b);
    }
    friend bool operator==(const OptionalView& a, std::nullopt_t) { return !a.has_value(); }
    friend bool operator==(const OptionalView& a, std::string_view b) { return a.has_value() && *a == b; }
    friend bool operator==(const OptionalView& a, const char* b) { return a.has_value() && *a == b; }
    friend bool operator==(const OptionalView& a, const std::optional<std::string>& b) {
        return b ? a == std::string_view(*b) : !a.has_value();
    }
    friend bool operator==(const OptionalView& a, const std::optional<std::string_view>& b) {
        return b ? a == *b : !a.has_value();
    }

private:
    const char* p_ = nullptr;
    std::uint32_t n_ = 0;
};

// A cell's type attribute in four bytes: the usual values by a code of their own, any other
// kept once for the whole program in a table of its own. Past that table's bound, further
// unusual values all read as one unknown type, which a load treats as it treats any unusual one.
class CellType {
public:
    CellType() = default;
    CellType(std::nullopt_t) {}
    explicit CellType(std::string_view text);

    bool has_value() const { return code_ != 0; }
    explicit operator bool() const { return has_value(); }
    std::string_view operator*() const;
    std::string_view value_or(std::string_view other) const { return has_value() ? **this : other; }
    operator std::optional<std::string_view>() const {
        return has_value() ? std::optional<std::string_view>(**this) : std::nullopt;
    }

    friend bool operator==(const CellType& a, const CellType& b) { return a.code_ == b.code_; }
    friend bool operator==(const CellType& a, std::nullopt_t) { return !a.has_value(); }
    friend bool operator==(const CellType& a, std::string_view b) { return a.has_value() && *a == b; }
    friend bool operator==(const CellType& a, const char* b) { return a.has_value() && *a == b; }
    friend bool operator==(const CellType& a, const std::optional<std::string>& b) {
        return b ? a == std::string_view(*b) : !a.has_value();
    }

private:
    std::uint32_t code_ = 0;
};

// A cell's formula, or none, in a pointer laid on four-byte bounds, so that the record holding
// it needs no padding.
class [[gnu::packed, gnu::aligned(4)]] FormulaLink {
public:
    FormulaLink() = default;
    FormulaLink(const ScannedFormula* p) : p_(p) {}
    const ScannedFormula* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    const ScannedFormula& operator*() const { return *p_; }
    const ScannedFormula* operator->() const { return p_; }
    friend bool operator==(const FormulaLink& a, std::nullptr_t) { return a.p_ == nullptr; }

private:
    const ScannedFormula* p_ = nullptr;
};

// Kept small: the scan of a sheet holds one a cell until its cells are built (60 bytes).
struct ScannedCell {
    FormulaLink formula;  // none when null
    std::uint32_t row = 0;
    std::uint32_t column = 0;
    OptionalIndex style;
    CellType cell_type;
    OptionalView value;
    OptionalView inline_text;
    // Byte offsets in the part; a worksheet part is read only below 4 GB, so 32 bits hold them
    // and a sheet's cell records stay small. The start tag begins where the element does.
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::uint32_t open_end = 0;
    std::uint32_t open_start() const { return start; }
};

// Where a sheet's cells, their texts and formulas live: blocks that never move once written.
class SheetStore;

struct ScannedRow {
    std::uint32_t index = 0;
    std::optional<float> height;
    std::span<const ScannedCell> cells;  // into the sheet's one cell array, in its SheetXml's store
    std::size_t open_start = 0;
    std::size_t open_end = 0;
    std::size_t close_start = 0;  // `open_start` for a self-closing row
    bool empty = false;
};

struct SheetXml {
    std::string prefix;
    std::optional<Span> dimension;
    std::optional<ElementSpan> sheet_data;
    std::vector<ScannedRow> rows;
    std::vector<ColumnWidth> columns;
    std::optional<ColsXml> cols;
    std::optional<float> default_col_width;
    std::optional<float> base_col_width;
    std::optional<float> default_row_height;
    std::shared_ptr<const SheetStore> store;  // what the cells' views point into
    bool over_limit = false;                  // more cells than the reader was allowed; the rest not kept
    std::vector<std::pair<CellRef, CellRef>> merges;  // merged areas (first and last cell)
};

// Gives the system back the memory of the whole huge pages inside [first, last): cell records
// of a scan about to be dropped that nothing will read again. `block_done`: the next records
// lie in another block, so the rest of this one past `last` is unused and goes too. What they
// held reads as zero afterwards; the range stays the scan's until it is freed.
void release_cells(const ScannedCell* first, const ScannedCell* last, bool block_done);

// The cell elements a worksheet part holds, counted from their start tags alone and without
// keeping anything: a load weighs a part with it before reading its cells. An upper bound where
// comments or CDATA hold tags of cells.
std::uint64_t count_cells(std::string_view bytes);

// A large part (from 4 MB) is read in pieces side by side, one per usable core up to four;
// what it gives is what reading it in one piece gives. A part of 4 GB or more is refused.
Result<SheetXml> sheet(std::string_view bytes, std::uint64_t max_cells = UINT64_MAX);
// The part read in that many pieces side by side, each after the first beginning at a row of
// sheetData; none when a piece cannot stand for the reading in one piece (the part's plain
// XML does not allow the cut, the cut is not between two rows, a piece fails or goes past the
// limit), and the part is then for `sheet`.
std::optional<SheetXml> sheet_in_pieces(std::string_view bytes, std::size_t pieces,
                                        std::uint64_t max_cells = UINT64_MAX);
// As `sheet`, for a caller that drops `bytes` right after: the text behind the reading is handed
// back to the system as the reading goes, so a large part and its scan are never held whole side
// by side. None when the plain reading could not stand for the part: the text is spent then,
// and the caller reads the part anew for `sheet`. `pieces`: read side by side in that many, or
// in one; 0 chooses as `sheet` does.
std::optional<SheetXml> sheet_spending(std::string& bytes, std::uint64_t max_cells = UINT64_MAX, std::size_t pieces = 0);

}  // namespace ovisto::workbook::scan
