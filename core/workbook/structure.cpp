// The move rules of row and column shifts, and the rewriting of the worksheet and workbook
// XML the package keeps: one streaming walk over the part, byte-range edits for the tags,
// formula texts and elements that move or go, everything else kept byte for byte.
#include "core/workbook/structure.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "core/workbook/formula.hpp"
#include "core/workbook/names.hpp"
#include "core/workbook/patch.hpp"
#include "core/workbook/scan.hpp"
#include "core/workbook/xmltext.hpp"

namespace ovisto::workbook::structure {

// Works out where rows, columns, cells and formulas end up after an insertion or deletion, and
// applies that to sheet XML. index and span hold the rules for one axis; cell, range, area_text
// and sqref_text build on them, with nullopt where no place is left. sheet_part asks blocker_for
// and host_action about the shifted sheet's tags, sends formula texts through Target::formula, and
// splices its edits in after the walk. Arithmetic is zero-based, while row, min and max numbers in
// the XML are one-based. A blocker ends in a reason instead of a partly changed text.
std::uint32_t Shift::band_end() const {
    const std::uint64_t end = std::uint64_t{at} + count;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(end, std::numeric_limits<std::uint32_t>::max()));
}

std::string_view blocker_name(ShiftBlocker blocker) {
    switch (blocker) {
        case ShiftBlocker::Table: return "Table";
        case ShiftBlocker::Drawing: return "Drawing";
        case ShiftBlocker::Comments: return "Comments";
        case ShiftBlocker::PivotTable: return "PivotTable";
        case ShiftBlocker::Chart: return "Chart";
        case ShiftBlocker::ArrayFormula: return "ArrayFormula";
        case ShiftBlocker::DataTable: return "DataTable";
        case ShiftBlocker::Extension: return "Extension";
        case ShiftBlocker::Overflow: return "Overflow";
        case ShiftBlocker::UnreadableFormula: return "UnreadableFormula";
    }
    // Reached only by a value outside the enumerators; blocker_key falls back to the same case.
    return "UnreadableFormula";
}

std::string_view blocker_key(ShiftBlocker blocker) {
    switch (blocker) {
        case ShiftBlocker::Table: return "sheet_editor.blocked_table";
        case ShiftBlocker::Drawing: return "sheet_editor.blocked_drawing";
        case ShiftBlocker::Comments: return "sheet_editor.blocked_comments";
        case ShiftBlocker::PivotTable: return "sheet_editor.blocked_pivot";
        case ShiftBlocker::Chart: return "sheet_editor.blocked_chart";
        case ShiftBlocker::ArrayFormula: return "sheet_editor.blocked_array";
        case ShiftBlocker::DataTable: return "sheet_editor.blocked_data_table";
        case ShiftBlocker::Extension: return "sheet_editor.blocked_extension";
        case ShiftBlocker::Overflow: return "sheet_editor.blocked_overflow";
        case ShiftBlocker::UnreadableFormula: return "sheet_editor.blocked_formula";
    }
    return "sheet_editor.blocked_formula";
}

// Tries the real rewrite first. Where that fails, the text passes unchanged only if it belongs to
// another sheet and does not contain the shifted sheet's name; otherwise the whole shift is
// blocked.
std::variant<std::string, ShiftBlocker> Target::formula(std::string_view text, bool same_sheet) const {
    if (auto moved = formula::restructure(text, same_sheet, sheet, shift)) return std::move(*moved);
    // On the shifted sheet itself this way out is closed: a reference such as A5 needs no sheet
    // name to be affected.
    if (!same_sheet && names::lower(text).find(names::lower(sheet)) == std::string::npos) return std::string(text);
    return ShiftBlocker::UnreadableFormula;
}

// Falls back to a search for the name, ignoring case, when the formula cannot be read. That leans
// towards yes: for a sheet "Data", unreadable text with "MyData" in it counts too.
bool Target::mentions(std::string_view text) const {
    if (auto hit = formula::targets(text, false, sheet)) return *hit;
    return names::lower(text).find(names::lower(sheet)) != std::string::npos;
}

// --- move rules

std::optional<std::uint32_t> index(std::uint32_t c, const Shift& shift, std::uint32_t limit) {
    // Places before the shift stay. With a deletion at 2 of 3 places, 1 stays 1, 2 to 4 are gone,
    // and 5 becomes 2.
    if (c < shift.at) return c;
    if (shift.deletion) {
        if (c < shift.band_end()) return std::nullopt;
        return c - shift.count;
    }
    // Added in 64 bits so that a large count cannot wrap round to a small index. The limit is
    // exclusive: a place pushed to it or past it has no new index.
    const std::uint64_t moved = std::uint64_t{c} + shift.count;
    if (moved >= limit) return std::nullopt;
    return static_cast<std::uint32_t>(moved);
}

std::optional<CellRef> cell(std::uint32_t row, std::uint32_t column, const Shift& shift) {
    if (shift.columns) {
        auto c = index(column, shift, kSheetColumns);
        if (!c) return std::nullopt;
        return CellRef{row, *c};
    }
    auto r = index(row, shift, kSheetRows);
    if (!r) return std::nullopt;
    return CellRef{*r, column};
}

// Moves an inclusive span along one axis. Unlike index, it shrinks or grows a span that is only
// partly hit, and gives nullopt only when nothing of it is left.
std::optional<std::pair<std::uint32_t, std::uint32_t>> span(std::uint32_t first, std::uint32_t last, const Shift& shift,
                                                            std::uint32_t limit) {
    // Reversed ends are put in order first, since the cases below rely on first <= last.
    if (last < first) std::swap(first, last);
    const std::uint32_t at = shift.at;
    const std::uint32_t end = shift.band_end();
    if (shift.deletion) {
        if (first >= at && last < end) return std::nullopt;
        // A start inside the deleted band moves to the first place after it, which now has index
        // at. Deleting 3 and 4 turns 4..6 into 3..4.
        const std::uint32_t f = first < at ? first : first < end ? at : first - shift.count;
        // An end inside the band falls back to the last place before it: the same deletion turns
        // 1..4 into 1..2. at - 1 cannot wrap, because with at 0 such a span was already returned
        // as gone.
        const std::uint32_t l = last < at ? last : last < end ? at - 1 : last - shift.count;
        return std::pair{f, l};
    }
    std::uint64_t f = first;
    // A span that starts at or after the insertion moves whole; one that starts before it and
    // reaches it only grows. Inserting 2 at 3 turns 3..4 into 5..6 and 1..4 into 1..6.
    if (first >= at) {
        f += shift.count;
        if (f >= limit) return std::nullopt;
    }
    std::uint64_t l = last;
    // The end is cut off at the last place of the sheet, while a start beyond the limit loses the
    // span altogether.
    if (last >= at) l = std::min<std::uint64_t>(l + shift.count, std::uint64_t{limit} - 1);
    return std::pair{static_cast<std::uint32_t>(f), static_cast<std::uint32_t>(l)};
}

// Only the shifted axis changes. Corners given in reverse come back in order on that axis, as span
// sorts them.
std::optional<CellRange> range(const CellRange& r, const Shift& shift) {
    CellRange out = r;
    if (shift.columns) {
        auto s = span(r.start.column, r.end.column, shift, kSheetColumns);
        if (!s) return std::nullopt;
        out.start.column = s->first;
        out.end.column = s->second;
    } else {
        auto s = span(r.start.row, r.end.row, shift, kSheetRows);
        if (!s) return std::nullopt;
        out.start.row = s->first;
        out.end.row = s->second;
    }
    return out;
}

// Gives nullopt both for text that does not parse and for an area with nothing left, so a caller
// cannot tell the two apart.
std::optional<std::string> area_text(std::string_view text, const Shift& shift) {
    auto parsed = CellRange::parse(text);
    if (!parsed) return std::nullopt;
    auto moved = range(*parsed, shift);
    if (!moved) return std::nullopt;
    // An area written with a colon keeps that form when it shrinks to one cell: "B2:B3" without
    // row 3 becomes "B2:B2".
    if (text.find(':') != std::string_view::npos && moved->start == moved->end) {
        const std::string one = moved->start.to_string();
        return one + ":" + one;
    }
    return moved->a1();
}

// Moves a whitespace-separated list of areas one by one. Areas without a result drop out, the rest
// are joined by single spaces, and nullopt means none was left. Deleting row 1 turns "A1 A3:A5"
// into "A2:A4".
std::optional<std::string> sqref_text(std::string_view text, const Shift& shift) {
    std::string out;
    std::size_t pos = 0;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (pos < text.size()) {
        while (pos < text.size() && blank(text[pos])) ++pos;
        std::size_t end = pos;
        while (end < text.size() && !blank(text[end])) ++end;
        if (end > pos) {
            if (auto moved = area_text(text.substr(pos, end - pos), shift)) {
                if (!out.empty()) out.push_back(' ');
                out += *moved;
            }
        }
        pos = end;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

// --- worksheet XML

namespace {

// Lists that must not stay behind empty. sheet_part counts their children by these pairs, removes
// the list when all of them go, and otherwise corrects its count attribute if it has one.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kCounted = {{
    {"mergeCells", "mergeCell"},
    {"dataValidations", "dataValidation"},
    {"hyperlinks", "hyperlink"},
    {"protectedRanges", "protectedRange"},
    {"ignoredErrors", "ignoredError"},
    {"cols", "col"},
}};

bool counted_pair(std::string_view parent, std::string_view child) {
    return std::any_of(kCounted.begin(), kCounted.end(), [&](const auto& p) { return p.first == parent && p.second == child; });
}

// Builds an action with a single attribute edit; a nullopt value asks for the attribute to be
// dropped.
Action rewrite(std::string name, std::optional<std::string> value) {
    Action a;
    a.kind = Action::Kind::Rewrite;
    a.edits.emplace_back(std::move(name), std::move(value));
    return a;
}

// A cell address moved for the pane and the selection: "A1" when unreadable or removed.
std::string moved_address(std::string_view text, const Shift& shift) {
    auto at = CellRef::parse(text);
    if (!at) return "A1";
    auto moved = cell(at->row, at->column, shift);
    return moved ? moved->to_string() : "A1";
}

// One-based row number of a row element: a positive integer.
std::optional<std::uint32_t> row_number(std::optional<std::string_view> r) {
    auto n = scan::number_u32(r);
    // Zero is refused because callers subtract one to get the index, which would wrap.
    if (!n || *n == 0) return std::nullopt;
    return *n;
}

std::optional<CellRef> cell_address(std::string_view r) {
    auto column = parse_column(r, 0);
    if (!column) return std::nullopt;
    auto row = parse_row(r, column->end);
    // The row has to end where the text ends, so "B7" is read as row index 6, column index 1,
    // while "B7:C9" is refused.
    if (!row || row->end != r.size()) return std::nullopt;
    return CellRef{row->index, column->index};
}

// Decides about an element that lives by its area: no attribute keeps it, no area left removes it,
// and an unchanged text leaves its bytes alone.
Action area_action(std::optional<std::string_view> value, std::string_view attr, bool sqref, const Shift& shift) {
    if (!value) return Action::keep();
    auto moved = sqref ? sqref_text(*value, shift) : area_text(*value, shift);
    if (!moved) return Action::remove();
    if (*moved == *value) return Action::keep();
    return rewrite(std::string(attr), std::move(*moved));
}


// Local names are compared, so a formula element counts whatever its namespace prefix.
bool is_formula_element(std::string_view local) {
    return local == "f" || local == "formula" || local == "formula1" || local == "formula2";
}

}  // namespace

// Names the elements that stop a shift of their own sheet. sheet_part asks before host_action and
// not inside removed elements, so content that goes with a deleted row does not block.
std::optional<ShiftBlocker> blocker_for(std::string_view local, bool in_extension_list) {
    if (local == "tablePart" || local == "tableParts") return ShiftBlocker::Table;
    if (local == "drawing" || local == "picture" || local == "controls" || local == "oleObjects") return ShiftBlocker::Drawing;
    if (local == "legacyDrawing") return ShiftBlocker::Comments;
    if (local == "scenarios") return ShiftBlocker::Extension;
    // Some of these names also occur outside the extension list. There they do not block, and
    // host_action moves a dataValidation by its sqref.
    if (in_extension_list && (local == "dataValidations" || local == "sparklineGroups" || local == "conditionalFormattings" ||
                              local == "slicerList" || local == "timelineRefs")) {
        return ShiftBlocker::Extension;
    }
    return std::nullopt;
}

// Chooses what happens to one start tag of the shifted sheet. Tags have to arrive in document
// order, since rows and cells without an address take their place from the counters left by the
// ones before.
std::variant<Action, ShiftBlocker> host_action(const scan::Tag& tag, std::string_view local,
                                               std::optional<std::string_view> parent, const Shift& shift,
                                               Counters& counters) {
    // Only the sheet's own rows and cells: an object's anchor has row elements of its own.
    if (local == "row" && parent == "sheetData") {
        const auto r = scan::attr(tag, "r");
        const auto number = row_number(r);
        // A row without a readable number follows the previous one: after r="3" the next index is
        // 3, which is row 4.
        const std::uint32_t row = number ? *number - 1 : counters.next_row;
        // The counters follow the old positions and advance before the move is known, so a removed
        // row still counts for the rows after it.
        counters.next_row = row + 1;
        counters.next_column = 0;
        counters.current_row = row;
        if (shift.columns) {
            // A column shift leaves the row number alone but makes the column spans stale, so that
            // attribute is dropped.
            if (scan::attr(tag, "spans")) return rewrite("spans", std::nullopt);
            return Action::keep();
        }
        auto moved = index(row, shift, kSheetRows);
        if (!moved) return Action::remove();
        // A row without r gets one even if it does not move, as its implied place could change
        // when rows before it go or move.
        if (*moved != row || !r) return rewrite("r", std::to_string(std::uint64_t{*moved} + 1));
        return Action::keep();
    }
    if (local == "c" && parent == "row") {
        const auto r = scan::attr(tag, "r");
        std::optional<CellRef> at = r ? cell_address(*r) : std::nullopt;
        const CellRef position = at ? *at : CellRef{counters.current_row, counters.next_column};
        // Continues from the cell's own address if it has one: after "D5" a cell without an
        // address is column index 4, which is E.
        counters.next_column = position.column + 1;
        auto moved = cell(position.row, position.column, shift);
        if (!moved) return Action::remove();
        if (*moved != position || !r) return rewrite("r", moved->to_string());
        return Action::keep();
    }
    if (local == "col") {
        if (!shift.columns) return Action::keep();
        auto min = row_number(scan::attr(tag, "min"));
        auto max = row_number(scan::attr(tag, "max"));
        if (!min || !max) return Action::keep();
        const std::uint32_t first = *min - 1;
        // A max below min is read as a single column, so last is never before first.
        const std::uint32_t last = std::max(*min, *max) - 1;
        auto moved = span(first, last, shift, kSheetColumns);
        if (!moved) return Action::remove();
        // Compared with the max as written, so a reversed pair is rewritten even where the columns
        // stay. Otherwise, inserting one column at index 2 turns min 2, max 5 into 2 and 6.
        if (moved->first == first && moved->second == *max - 1) return Action::keep();
        Action a;
        a.kind = Action::Kind::Rewrite;
        a.edits.emplace_back("min", std::to_string(std::uint64_t{moved->first} + 1));
        a.edits.emplace_back("max", std::to_string(std::uint64_t{moved->second} + 1));
        return a;
    }
    if (local == "brk") {
        // Breaks count along one axis only: a row shift leaves colBreaks alone, and a column shift
        // rowBreaks.
        if (!parent || *parent != (shift.columns ? "colBreaks" : "rowBreaks")) return Action::keep();
        auto id = scan::number_u32(scan::attr(tag, "id"));
        if (!id || *id < shift.at) return Action::keep();
        std::uint32_t moved = *id;
        if (!shift.deletion) {
            // A break pushed to the last row or column or past it stops there.
            moved = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(std::uint64_t{*id} + shift.count, std::uint64_t{shift.limit()} - 1));
        } else if (*id < shift.band_end()) {
            // A break inside the deleted band is kept and moves to where the band began. Deleting
            // 3 at 4 turns id 5 into 4 and id 9 into 6.
            moved = shift.at;
        } else {
            moved = *id - shift.count;
        }
        if (moved == *id) return Action::keep();
        return rewrite("id", std::to_string(moved));
    }
    if (local == "pane") {
        auto top = scan::attr(tag, "topLeftCell");
        if (!top) return Action::keep();
        return rewrite("topLeftCell", moved_address(*top, shift));
    }
    if (local == "selection") {
        Action a;
        a.kind = Action::Kind::Rewrite;
        if (auto active = scan::attr(tag, "activeCell")) a.edits.emplace_back("activeCell", moved_address(*active, shift));
        // A selection must still point somewhere, so it falls back to A1 when all its areas are
        // gone, as moved_address does for the active cell.
        if (auto sqref = scan::attr(tag, "sqref")) a.edits.emplace_back("sqref", sqref_text(*sqref, shift).value_or("A1"));
        if (a.edits.empty()) return Action::keep();
        return a;
    }
    if (local == "f") {
        if (scan::attr(tag, "t") == std::optional<std::string_view>("dataTable")) return ShiftBlocker::DataTable;
        auto ref = scan::attr(tag, "ref");
        if (!ref) return Action::keep();
        auto moved = area_text(*ref, shift);
        // A ref without a result stays as written here; area_action would remove the element.
        if (!moved || *moved == *ref) return Action::keep();
        return rewrite("ref", std::move(*moved));
    }
    if (local == "mergeCell" || local == "hyperlink" || local == "autoFilter" || local == "sortState" ||
        local == "sortCondition") {
        return area_action(scan::attr(tag, "ref"), "ref", false, shift);
    }
    if (local == "ignoredError" || local == "dataValidation" || local == "protectedRange" || local == "conditionalFormatting") {
        return area_action(scan::attr(tag, "sqref"), "sqref", true, shift);
    }
    return Action::keep();
}

// target says whether the text is the shifted sheet's own part. In other parts only formula texts
// and hyperlink locations change, and no element is removed.
std::variant<std::string, ShiftBlocker> sheet_part(std::string_view text, bool target, const Target& shifted) {
    std::vector<Open> open;
    std::vector<patch::Replacement> edits;
    std::vector<std::pair<std::size_t, std::size_t>> deleted;  // whole elements
    bool pending = false;
    std::size_t pending_at = 0;
    Counters counters;
    std::optional<ShiftBlocker> blocker;

    auto status = scan::walk(text, [&](const scan::TagEvent& ev) {
        // The walk runs on to the end of the part, so once a blocker is set the remaining events
        // are passed over.
        if (blocker) return;
        if (!ev.is_end) {
            const std::string_view local = ev.tag.local();
            const bool in_removed = std::any_of(open.begin(), open.end(), [](const Open& o) { return o.removed; });
            const bool in_extension = std::any_of(open.begin(), open.end(), [](const Open& o) { return o.name == "extLst"; });
            std::optional<std::string_view> parent;
            if (!open.empty()) parent = open.back().name;
            // Counted before the action is chosen, so children about to be removed are included.
            // The end tag compares this total with removed_children.
            if (parent && counted_pair(*parent, local)) ++open.back().counted;

            Action action;
            // Inside a removed element nothing is decided any more: its bytes go as a whole.
            if (!in_removed && target) {
                if (auto b = blocker_for(local, in_extension)) {
                    blocker = *b;
                    return;
                }
                auto chosen = host_action(ev.tag, local, parent, shifted.shift, counters);
                if (auto* b = std::get_if<ShiftBlocker>(&chosen)) {
                    blocker = *b;
                    return;
                }
                action = std::move(std::get<Action>(chosen));
            }
            // A link on any sheet can point into the shifted one, so this also runs for other
            // parts. The location edit joins a ref edit already in the action, and the tag is
            // rebuilt once with both.
            if (!in_removed && local == "hyperlink" && action.kind != Action::Kind::Remove) {
                if (auto location = scan::attr(ev.tag, "location")) {
                    auto moved = shifted.formula(*location, target);
                    if (auto* b = std::get_if<ShiftBlocker>(&moved)) {
                        blocker = *b;
                        return;
                    }
                    const std::string& now = std::get<std::string>(moved);
                    if (now != *location) {
                        action.kind = Action::Kind::Rewrite;
                        action.edits.emplace_back("location", xmltext::attribute(now));
                    }
                }
            }
            bool removed = false;
            switch (action.kind) {
                case Action::Kind::Rewrite: {
                    std::vector<patch::AttributeEdit> tag_edits;
                    for (const auto& [name, value] : action.edits) {
                        // These views point into action.edits, which stays unchanged until the tag
                        // is rebuilt.
                        tag_edits.push_back({name, value ? std::optional<std::string_view>(*value) : std::nullopt});
                    }
                    auto rebuilt = patch::rebuild_tag(ev.tag.raw, tag_edits, ev.is_empty);
                    if (!rebuilt) {
                        blocker = ShiftBlocker::UnreadableFormula;
                        return;
                    }
                    edits.push_back({ev.start, ev.end, std::move(*rebuilt)});
                    break;
                }
                case Action::Kind::Remove:
                    // The parent is told at the start tag, for empty and open elements alike, so
                    // its count is complete when it closes.
                    if (!open.empty()) ++open.back().removed_children;
                    if (ev.is_empty) {
                        edits.push_back({ev.start, ev.end, {}});
                        deleted.emplace_back(ev.start, ev.end);
                    } else {
                        // The end offset is not known yet; the flag waits in the Open record until
                        // the end tag arrives.
                        removed = true;
                    }
                    break;
                case Action::Kind::Keep: break;
            }
            if (ev.is_empty) return;
            // Defined names are handled only with target false, so their text is never read as if
            // it stood on the shifted sheet.
            if (!removed && !in_removed && (is_formula_element(local) || (local == "definedName" && !target))) {
                pending = true;
                pending_at = ev.end;
            }
            // Removed elements get a record too, since each end tag takes one off the stack.
            Open record;
            record.name = std::string(local);
            record.start = ev.start;
            record.tag_start = ev.start;
            record.tag_end = ev.end;
            record.removed = removed;
            record.has_count = scan::attr(ev.tag, "count").has_value();
            open.push_back(std::move(record));
            return;
        }

        if (pending) {
            pending = false;
            const std::string formula_text = xmltext::raw_text(text.substr(pending_at, ev.start - pending_at));
            auto moved = shifted.formula(formula_text, target);
            if (auto* b = std::get_if<ShiftBlocker>(&moved)) {
                blocker = *b;
                return;
            }
            const std::string& now = std::get<std::string>(moved);
            // Text is written back only if the formula changed, so an untouched one keeps its
            // original escaping.
            if (now != formula_text) edits.push_back({pending_at, ev.start, xmltext::entities(now)});
        }
        if (open.empty()) return;
        Open record = std::move(open.back());
        open.pop_back();
        if (record.removed) {
            edits.push_back({record.start, ev.end, {}});
            deleted.emplace_back(record.start, ev.end);
            return;
        }
        if (record.removed_children == 0) return;
        // All listed children are gone, so the list goes too. sheetData, rows and other parents
        // outside kCounted have a count of 0 and never match here.
        if (record.removed_children == record.counted) {
            edits.push_back({record.start, ev.end, {}});
            deleted.emplace_back(record.start, ev.end);
            if (!open.empty() && counted_pair(open.back().name, record.name)) ++open.back().removed_children;
        } else if (record.has_count) {
            // With three merged areas, one of them removed, count becomes 2. This edit lies before
            // those of the children though it is added after them, so edits is not in offset
            // order.
            const std::string count = std::to_string(record.counted - record.removed_children);
            const std::array<patch::AttributeEdit, 1> count_edit = {patch::AttributeEdit{"count", count}};
            auto rebuilt = patch::rebuild_tag(text.substr(record.tag_start, record.tag_end - record.tag_start), count_edit, false);
            if (!rebuilt) {
                blocker = ShiftBlocker::UnreadableFormula;
                return;
            }
            edits.push_back({record.tag_start, record.tag_end, std::move(*rebuilt)});
        }
    });
    // Tested before the blocker: a part that fails to scan reports UnreadableFormula even if
    // another blocker was met earlier.
    if (!status) return ShiftBlocker::UnreadableFormula;
    if (blocker) return *blocker;
    // A deleted element takes the edits inside it along.
    std::erase_if(edits, [&](const patch::Replacement& r) {
        return std::any_of(deleted.begin(), deleted.end(), [&](const auto& d) {
            // The last condition spares the deletion itself, which covers exactly its own range. A
            // removed mergeCell inside a removed mergeCells still drops out, because the outer
            // range covers it.
            return r.start >= d.first && r.end <= d.second && !(r.start == d.first && r.end == d.second && r.bytes.empty());
        });
    });
    return patch::splice(text, std::move(edits));
}

// Looks at the text of f elements and stops looking at the first one that mentions the shifted
// sheet.
bool chart_mentions(std::string_view text, const Target& shifted) {
    bool pending = false;
    std::size_t pending_at = 0;
    bool found = false;
    auto status = scan::walk(text, [&](const scan::TagEvent& ev) {
        if (found) return;
        if (!ev.is_end) {
            // Set anew at each start tag, so text is read only when an end tag directly follows
            // the start of f. An empty f has no text to read.
            pending = !ev.is_empty && ev.tag.local() == "f";
            pending_at = ev.end;
            return;
        }
        if (!pending) return;
        pending = false;
        if (shifted.mentions(xmltext::raw_text(text.substr(pending_at, ev.start - pending_at)))) found = true;
    });
    // A chart that cannot be read may depend on the sheet: count it as one that does.
    if (!status) return true;
    return found;
}

bool pivot_mentions(std::string_view text, std::string_view sheet) {
    const std::string wanted = names::lower(sheet);
    bool found = false;
    auto status = scan::walk(text, [&](const scan::TagEvent& ev) {
        if (found || ev.is_end || ev.tag.local() != "worksheetSource") return;
        // Names are compared in lower case and in full, so "Data" does not match "Data2". A source
        // without a sheet attribute does not count.
        if (auto s = scan::attr(ev.tag, "sheet"); s && names::lower(*s) == wanted) found = true;
    });
    // As with charts, a part that cannot be read counts as depending on the sheet.
    if (!status) return true;
    return found;
}

}  // namespace ovisto::workbook::structure
