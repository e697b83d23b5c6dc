// Formula text forms and reference rewriting: tokenize, decide on replacements for some
// tokens, splice them in by byte range.
#include "core/workbook/formula.hpp"

#include <algorithm>
#include <limits>

#include "core/workbook/cell.hpp"
#include "core/workbook/names.hpp"

namespace ovisto::workbook::formula {

namespace {

constexpr std::string_view kStoragePrefix = "_xlfn.";
constexpr std::string_view kRef = "#REF!";

// The newer functions whose names files carry with the storage prefix.
constexpr std::string_view kPrefixed[] = {
    "IFS",    "LET",     "XOR",    "IFNA",    "SORT",     "DAYS",      "CONCAT",     "SWITCH",
    "MAXIFS", "MINIFS",  "XMATCH", "FILTER",  "SORTBY",   "UNIQUE",    "LAMBDA",     "XLOOKUP",
    "STDEV.S", "STDEV.P", "TEXTJOIN", "SEQUENCE", "RANDARRAY", "ISOWEEKNUM", "FLOOR.MATH", "CEILING.MATH",
};

// The search goes on from the place of the removal, where the following text has moved up. The
// string to remove must not be empty, or it would be found at the same place forever.
void remove_all(std::string& text, std::string_view what) {
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
}

// Indexes are zero-based and written rows start at 1, so an absolute row with index 1 becomes
// "$2". The row is widened before adding 1, so the largest index cannot wrap to 0.
void render_coord(std::string& out, Coord c, bool column) {
    if (c.absolute) out.push_back('$');
    out += column ? CellRef::column_name(c.index) : std::to_string(static_cast<std::uint64_t>(c.index) + 1);
}

// Whether a reference's sheet prefix selects it for a change on `sheet_name`.
bool selected(const Reference& r, bool own_sheet, const std::string& lowered_sheet) {
    if (!r.sheet) return own_sheet;
    return names::lower(*r.sheet) == lowered_sheet;
}

}  // namespace

// All spans are offsets into the original text, so replacements of other lengths do not disturb
// later edits. With "A1+B2", replacing 0 to 2 by "C3" and 3 to 5 by "D4" gives "C3+D4".
std::string apply(std::string_view text, std::vector<Edit> edits) {
    if (edits.size() > 1) {
        // The stable sort keeps the given order among edits with the same start, so of two that
        // replace the same span the first one wins.
        std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.span.start < b.span.start; });
    }
    std::string out;
    out.reserve(text.size());
    std::size_t last = 0;
    for (const Edit& e : edits) {
        // Here last is the end of the text already written out. An edit starting before it
        // overlaps an applied one; spans that are reversed or run past the text are dropped as
        // well.
        if (e.span.start < last || e.span.end > text.size() || e.span.end < e.span.start) continue;
        out.append(text.substr(last, e.span.start - last));
        out += e.replacement;
        last = e.span.end;
    }
    out.append(text.substr(last));
    return out;
}

std::string display_text(std::string_view text) {
    // Only a storage prefix changes anything; most formulas have none and need no tokenizing.
    bool prefixed = false;
    // Looks for "_xl" in either case. A hit that is no function prefix, for example inside a
    // quoted text, only costs the tokenizing below.
    for (std::size_t i = 0; !prefixed && i + 3 <= text.size(); ++i) {
        prefixed = text[i] == '_' && (text[i + 1] == 'x' || text[i + 1] == 'X') && (text[i + 2] == 'l' || text[i + 2] == 'L');
    }
    if (!prefixed) return std::string(text);
    const auto tokens = tokenize(text);
    // Without tokens the prefixes are cut as plain bytes, wherever they stand and only in this
    // exact spelling.
    if (!tokens) {
        std::string out(text);
        remove_all(out, "_xlfn.");
        remove_all(out, "_xlws.");
        return out;
    }
    std::vector<Edit> edits;
    for (const Token& t : *tokens) {
        // A function's text holds the name without prefix, so a longer span means a prefix was
        // written: "_xlfn.IFNA" spans 10 bytes against 4. Names without one get no edit and keep
        // the case they were typed in.
        if (t.kind == Kind::Function && t.span.size() != t.text.size()) edits.push_back({t.span, t.text});
    }
    return apply(text, std::move(edits));
}

std::string storage_text(std::string_view text) {
    const auto tokens = tokenize(text);
    if (!tokens) return std::string(text);
    std::vector<Edit> edits;
    for (const Token& t : *tokens) {
        // Differing lengths mean the name already carries a prefix, so storing a text twice does
        // not add a second one.
        if (t.kind != Kind::Function || t.span.size() != t.text.size()) continue;
        if (std::find(std::begin(kPrefixed), std::end(kPrefixed), t.text) == std::end(kPrefixed)) continue;
        // The name is written in upper case along with the prefix: "ifna(A1,0)" becomes
        // "_xlfn.IFNA(A1,0)".
        edits.push_back({t.span, std::string(kStoragePrefix) + t.text});
    }
    return apply(text, std::move(edits));
}

// The single flag matters only when both axes are present. Whole columns or rows are written with
// both ends even when these are equal, as in "A:A".
std::string render(const std::optional<CoordPair>& columns, const std::optional<CoordPair>& rows, bool single) {
    std::string out;
    if (columns && rows) {
        render_coord(out, columns->first, true);
        render_coord(out, rows->first, false);
        if (!single) {
            out.push_back(':');
            render_coord(out, columns->second, true);
            render_coord(out, rows->second, false);
        }
    } else if (columns) {
        render_coord(out, columns->first, true);
        out.push_back(':');
        render_coord(out, columns->second, true);
    } else if (rows) {
        render_coord(out, rows->first, false);
        out.push_back(':');
        render_coord(out, rows->second, false);
    } else {
        out = kRef;
    }
    return out;
}

// Each coordinate moves by itself and the ends are not put in order again: "A1:A$3" copied five
// rows down becomes "A6:A$3".
std::optional<std::string> shift(std::string_view text, std::int64_t row_offset, std::int64_t column_offset) {
    const auto tokens = tokenize(text);
    if (!tokens) return std::nullopt;
    std::vector<Edit> edits;
    for (const Token& t : *tokens) {
        if (t.kind != Kind::Reference) continue;
        Reference r = t.reference;
        bool failed = false;
        auto move = [&](Coord& c, std::int64_t offset, std::int64_t limit) {
            if (c.absolute) return;
            // Signed 64-bit arithmetic keeps a result below zero visible: index 0 moved by -1 is
            // -1 and fails, where an unsigned index would wrap.
            const std::int64_t moved = static_cast<std::int64_t>(c.index) + offset;
            if (moved < 0 || moved >= limit) {
                failed = true;
                return;
            }
            c.index = static_cast<std::uint32_t>(moved);
        };
        if (r.columns) {
            move(r.columns->first, column_offset, kSheetColumns);
            move(r.columns->second, column_offset, kSheetColumns);
        }
        if (r.rows) {
            move(r.rows->first, row_offset, kSheetRows);
            move(r.rows->second, row_offset, kSheetRows);
        }
        if (failed) {
            // A lost reference is replaced together with its sheet prefix. Otherwise only the
            // address is, so "Data!B2" moved by one row and one column becomes "Data!C3" with the
            // prefix as written.
            edits.push_back({t.span, std::string(kRef)});
        } else {
            edits.push_back({t.address_span, render(r.columns, r.rows, r.single)});
        }
    }
    return apply(text, std::move(edits));
}

std::optional<std::string> restructure(std::string_view text, bool own_sheet, std::string_view sheet_name,
                                       const structure::Shift& change) {
    const auto tokens = tokenize(text);
    if (!tokens) return std::nullopt;
    const std::uint64_t at = change.at;
    const std::uint64_t count = change.count;
    // The affected indexes run from at up to, but not including, end. The sum is taken in 64 bits
    // so that it cannot wrap.
    const std::uint64_t end = std::min<std::uint64_t>(at + count, std::numeric_limits<std::uint32_t>::max());
    const std::uint64_t limit = change.columns ? kSheetColumns : kSheetRows;
    const std::string lowered = names::lower(sheet_name);
    std::vector<Edit> edits;
    for (const Token& t : *tokens) {
        if (t.kind != Kind::Reference || !selected(t.reference, own_sheet, lowered)) continue;
        Reference r = t.reference;
        // Only the axis being changed is looked at. Whole columns have no rows, so inserted or
        // deleted rows leave their coordinates alone.
        auto& axis = change.columns ? r.columns : r.rows;
        bool failed = false;
        if (axis) {
            Coord low = axis->first;
            Coord high = axis->second;
            // The cases below rely on lo not being above hi. Each coordinate takes its "$" along
            // in the swap, and the reference is written back with the lower end first. Absolute
            // coordinates move here too, unlike in shift().
            if (high.index < low.index) std::swap(low, high);
            std::uint64_t lo = low.index;
            std::uint64_t hi = high.index;
            if (r.single) {
                // Insertion pushes a cell at or after the place along, and one pushed off the
                // sheet is lost. Deletion loses a cell inside the deleted part and pulls up those
                // behind it.
                if (!change.deletion) {
                    if (lo >= at) {
                        lo += count;
                        failed = lo >= limit;
                    }
                } else if (lo >= at && lo < end) {
                    failed = true;
                } else if (lo >= end) {
                    lo -= count;
                }
                hi = lo;
            } else if (!change.deletion) {
                if (lo >= at) {
                    lo += count;
                    failed = lo >= limit;
                }
                // A range that grows past the edge is cut there.
                if (hi >= at) hi = std::min(hi + count, limit - 1);
            } else if (lo >= at && hi < end) {
                // The whole range lay inside the deleted part, so nothing is left to refer to.
                failed = true;
            } else {
                // A range partly deleted shrinks to what remains. Deleting indexes 2 to 4 (at 2,
                // count 3, end 5) turns 1 to 6 into 1 to 3, and 3 to 6 into 2 to 3.
                if (lo >= end) {
                    lo -= count;
                } else if (lo >= at) {
                    lo = at;
                }
                if (hi >= end) {
                    hi -= count;
                } else if (hi >= at) {
                    // This cannot go below zero: with hi inside the deleted part, lo must lie
                    // before at, or the range would have failed above. So at is at least 1.
                    hi = at - 1;
                }
            }
            // After a failure these values may lie outside the sheet, but they are never rendered,
            // since the branch below writes the error instead.
            low.index = static_cast<std::uint32_t>(lo);
            high.index = static_cast<std::uint32_t>(hi);
            *axis = CoordPair{low, high};
        }
        if (failed) {
            edits.push_back({t.span, std::string(kRef)});
            continue;
        }
        std::string written = render(r.columns, r.rows, r.single);
        const std::string_view before = text.substr(t.address_span.start, t.address_span.size());
        // An address that renders to the same bytes gets no edit.
        if (written != before) edits.push_back({t.address_span, std::move(written)});
    }
    return apply(text, std::move(edits));
}

std::optional<bool> targets(std::string_view text, bool own_sheet, std::string_view sheet_name) {
    const auto tokens = tokenize(text);
    if (!tokens) return std::nullopt;
    const std::string lowered = names::lower(sheet_name);
    for (const Token& t : *tokens) {
        // One matching reference is enough. Its coordinates are not examined, so the answer can be
        // true where a given insertion or deletion would move nothing.
        if (t.kind == Kind::Reference && selected(t.reference, own_sheet, lowered)) return true;
    }
    return false;
}

}  // namespace ovisto::workbook::formula
