/*
 * Turns typed text, pasted text and copied cells into values and formulas, writes them into a
 * sheet, and keeps the records that evaluation and saving depend on. parse_input classifies a text
 * without changing anything; write_inputs, set_text and place check all their targets first, then
 * detach each cell from its shared-formula group, call set_cell, and end with one recalculate.
 * copy_cells and fill_down collect their sources through content before place writes, so an
 * overlapping source and target are read intact. set_cell and restyle bump the sheet's revision,
 * against which used_range keeps its cached result.
 */
#include "core/workbook/workbook.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "core/base/utf8.hpp"
#include "core/workbook/eval.hpp"
#include "core/workbook/formula.hpp"
#include "core/workbook/names.hpp"

namespace ovisto::workbook {

namespace {

CoreError no_sheet(std::size_t sheet) { return CoreError::convert(fmt::format("sheet {} does not exist", sheet)); }
// One error serves both reasons writable has for refusing: a cell beyond the sheet limits and a
// cell inside a locked range.
CoreError not_editable(CellRef cell) {
    return CoreError::convert(fmt::format("cell {} cannot be edited here", cell.to_string())).keyed("sheet_editor.error_locked");
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so the length limits apply to
// code points and not to bytes: "é" is C3 A9 and counts as 1.
std::size_t scalar_count(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
// The result is a view into the caller's text and must not outlive it. Just the six ASCII blanks
// are cut; a no-break space stays.
std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// A name as the unknown-sheet message shows it: quoted, with C-style escapes.
std::string quote_name(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            // Bytes of multi-byte characters land here and pass through unchanged.
            default: out += c;
        }
    }
    return out + "\"";
}

std::optional<formula::Expr> parse_all(const std::vector<formula::Token>& tokens) {
    formula::Parser p(tokens);
    auto e = p.comparison();
    // A valid beginning is not enough: tokens left over after a complete expression fail the whole
    // text.
    if (!e || p.pos != tokens.size()) return std::nullopt;
    return e;
}

}  // namespace

const std::string& origin_part(const Origin& origin) {
    // The explicit return type matters: with a deduced one the lambda would return a copy, and the
    // reference handed out would dangle. The result lives as long as the given origin.
    return std::visit([](const auto& o) -> const std::string& { return o.part; }, origin);
}

std::string sanitize(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Taken as unsigned so that bytes from 0x80 up do not turn negative where char is signed
        // and get dropped by the test for values below 0x20.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\r') {
            out += '\n';
            // CR LF becomes one line end, and a lone CR becomes one too: "a\r\r\nb" gives
            // "a\n\nb".
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            continue;
        }
        if (c < 0x20 && c != '\t' && c != '\n') continue;
        if (c == 0x7F) continue;
        // U+0080..U+009F are C2 80..C2 9F in UTF-8.
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // Both bytes of the pair go; removing just the C2 would leave a stray continuation
            // byte behind.
            ++i;
            continue;
        }
        out += static_cast<char>(c);
    }
    return out;
}

// --- sheets

Sheet Sheet::empty(std::string name, Origin origin) {
    Sheet s;
    s.name = std::move(name);
    s.origin = std::move(origin);
    return s;
}

// The pointer refers to the stored entry, which set_cell and restyle may overwrite or erase. A
// caller that writes afterwards copies out what it needs first, as place does.
const Cell* Sheet::cell(std::uint32_t row, std::uint32_t column) const {
    auto it = cells.find(CellRef{row, column});
    return it == cells.end() ? nullptr : &it->second;
}

// Replaces value and formula but carries over the style and number format. It neither checks
// writable nor recalculates; both are left to the callers.
void Sheet::set_cell(std::uint32_t row, std::uint32_t column, CellValue value, std::optional<std::string> formula) {
    const CellRef at{row, column};
    Cell next;
    if (auto it = cells.find(at); it != cells.end()) {
        next.format = it->second.format;
        next.style = it->second.style;
    }
    if (formula) {
        // The storage form is derived from the display form here, so the two describe the same
        // formula; this has to happen before formula is moved into the cell below.
        stored_formulas[at] = formula::storage_text(*formula);
    } else {
        stored_formulas.erase(at);
    }
    pending.erase(at);
    next.formula = std::move(formula);
    next.value = std::move(value);
    ++revision;
    // An entry without style, formula and value is removed instead of stored. Clearing a bold cell
    // therefore keeps its entry, while clearing a plain one erases it.
    if (!next.style && !next.formula && next.value.kind == CellValue::Kind::Empty) {
        cells.erase(at);
    } else {
        cells[at] = std::move(next);
    }
    // Recorded even if the entry was just erased, since the removal has to reach the saved part as
    // well. It also replaces an earlier Recalculated mark.
    edits[at] = Edit::Written;
}

// Returns counts, not last indexes: a single value at row 4, column 2 (zero-based) gives {5, 3},
// and a sheet without content gives {0, 0}.
std::pair<std::uint32_t, std::uint32_t> Sheet::used_range() const {
    // Kept while neither an operation of the sheet nor a cell added or removed outside them
    // changed its cells.
    if (used.revision == revision && used.cells == cells.size()) return used.range;
    std::uint32_t rows = 0, columns = 0;
    for (const auto& [at, c] : cells) {
        // Cells that carry just a style do not extend the range. A formula cell counts whatever
        // its value, so a changed result does not affect the range.
        if (!c.formula && c.value.kind == CellValue::Kind::Empty) continue;
        rows = std::max(rows, at.row + 1);
        columns = std::max(columns, at.column + 1);
    }
    used = UsedRange{revision, cells.size(), {rows, columns}};
    return {rows, columns};
}

std::optional<float> Sheet::row_height(std::uint32_t row) const {
    // A size set by the user wins over the one read from the file; no result means that neither
    // exists.
    if (auto it = edited_heights.find(row); it != edited_heights.end()) return it->second;
    if (auto it = row_heights.find(row); it != row_heights.end()) return it->second;
    return std::nullopt;
}

std::optional<float> Sheet::column_width(std::uint32_t column) const {
    if (auto it = edited_widths.find(column); it != edited_widths.end()) return it->second;
    for (const ColumnWidth& w : column_spans) {
        // Spans include both ends, and the first one that matches decides.
        if (w.min <= column && column <= w.max) return w.width;
    }
    return std::nullopt;
}

// Dissolves the whole group the cell belongs to, not just its own membership. Each member is
// marked Written so that it is saved whole, with its own formula: with B1:B3 in one group, writing
// B2 marks all three. A cell outside any group is left alone.
void Sheet::detach_shared(std::uint32_t row, std::uint32_t column) {
    auto it = shared_of.find(CellRef{row, column});
    if (it == shared_of.end()) return;
    auto group = shared_groups.find(it->second);
    std::vector<CellRef> members;
    if (group != shared_groups.end()) {
        members = std::move(group->second);
        shared_groups.erase(group);
    } else {
        // An index without a group entry still has to be dropped for the cell itself.
        members.push_back(it->first);
    }
    // From here on the iterator it must not be used, as the loop erases the entry it points to.
    for (CellRef m : members) {
        shared_of.erase(m);
        edits[m] = Edit::Written;
    }
}

void Sheet::restyle(std::uint32_t row, std::uint32_t column, std::optional<std::uint32_t> style,
                    OptionalText format) {
    const CellRef at{row, column};
    auto it = cells.find(at);
    if (it == cells.end()) {
        // Removing the style of a cell that has no entry changes nothing, so no entry and no
        // record are made.
        if (!style) return;
        it = cells.emplace(at, Cell{}).first;
    }
    ++revision;
    it->second.style = style;
    it->second.format = std::move(format);
    // Kept apart from edits, so a change of looks alone does not mark the content as written.
    restyled.insert(at);
    const Cell& c = it->second;
    // Dropping the last thing an entry held removes it. The restyled record stays, so the change
    // is still known when saving.
    if (!c.style && !c.formula && c.value.kind == CellValue::Kind::Empty) cells.erase(it);
}

bool Sheet::writable(CellRef cell) const {
    if (cell.row >= kSheetRows || cell.column >= kSheetColumns) return false;
    return std::none_of(locked.begin(), locked.end(), [&](const CellRange& r) { return r.contains(cell); });
}

// --- reading

Content Workbook::content(std::size_t sheet, std::uint32_t row, std::uint32_t column, std::int64_t row_offset,
                          std::int64_t column_offset) const {
    // The empty result also stands for a missing sheet or cell; once placed, it clears value,
    // formula and style of the target.
    Content out;
    if (sheet >= sheets.size()) return out;
    const Sheet& sh = sheets[sheet];
    const CellRef at{row, column};
    const Cell* c = sh.cell(row, column);
    if (!c) return out;
    out.value = c->value;
    out.style = c->style;
    // Formulas listed in kept_formulas are not moved; the copy gets their value and style alone.
    if (!c->formula || sh.kept_formulas.contains(at)) return out;
    auto stored = sh.stored_formulas.find(at);
    // Shifting works on the storage form, so a cell without a stored text has its display form
    // converted first.
    const std::string text = stored != sh.stored_formulas.end() ? stored->second : formula::storage_text(*c->formula);
    auto moved = formula::shift(text, row_offset, column_offset);
    // A reference pushed off the sheet cannot be moved: the copy keeps the value alone.
    if (!moved || (moved->find("#REF!") != std::string::npos && text.find("#REF!") == std::string::npos)) return out;
    out.formula = formula::display_text(*moved);
    return out;
}

// Falls back to the default format for a missing sheet, cell or style and for an index outside the
// table. The reference points into styles, so do not hold it across calls that may add formats.
const style::CellFormat& Workbook::format_at(std::size_t sheet, std::uint32_t row, std::uint32_t column) const {
    if (sheet < sheets.size()) {
        if (const Cell* c = sheets[sheet].cell(row, column); c && c->style && *c->style < styles.formats.size()) {
            return styles.formats[*c->style];
        }
    }
    return styles.default_format;
}

void Workbook::recalculate(const std::vector<std::pair<std::size_t, CellRef>>& changed) {
    // try_emplace leaves an existing Written mark in place; downgrading it to Recalculated would
    // save just the value and lose the new content. The results may lie on other sheets than the
    // changed cells.
    for (const auto& [s, at] : eval::recalc(sheets, changed, date1904)) sheets[s].edits.try_emplace(at, Edit::Recalculated);
    modified = true;
}

void Workbook::fill_missing_values(std::vector<Sheet>& sheets, bool date1904) {
    std::vector<std::pair<std::size_t, CellRef>> seeds;
    for (std::size_t s = 0; s < sheets.size(); ++s) {
        for (const auto& [at, c] : sheets[s].cells) {
            // A formula with an empty value is taken as one whose result the file left out; kept
            // formulas are not evaluated.
            if (c.formula && c.value.kind == CellValue::Kind::Empty && !sheets[s].kept_formulas.contains(at)) {
                seeds.emplace_back(s, at);
            }
        }
    }
    if (seeds.empty()) return;
    // Noted in filled and not in edits, so that merely opening a file does not count as changing
    // it.
    for (const auto& [s, at] : eval::recalc(sheets, seeds, date1904)) sheets[s].filled.insert(at);
}

// --- typed input

std::vector<std::string> Workbook::all_names() const {
    std::vector<std::string> out;
    for (const Sheet& s : sheets) out.push_back(names::lower(s.name));
    for (const std::string& n : other_sheet_names) out.push_back(names::lower(n));
    return out;
}

Result<Input> Workbook::parse_input(std::string_view text) const {
    Input in;
    if (text.empty()) return in;
    const std::string_view trimmed = trim_blanks(text);
    // The "=" must be the very first character. A lone "=" or "=" followed by blanks is no formula
    // and goes on to the value rules below.
    if (text.front() == '=' && !trim_blanks(text.substr(1)).empty()) {
        const std::string_view body = trim_blanks(text.substr(1));
        const CoreError invalid =
            CoreError::convert(fmt::format("invalid formula: ={}", body)).keyed("sheet_editor.error_formula");
        const std::string clean = sanitize(body);
        auto tokens = formula::tokenize(clean);
        if (!tokens || tokens->empty() || !parse_all(*tokens)) return std::unexpected(invalid);
        // The spans refer to clean, so all replacements are collected first and applied together;
        // replacing one at a time would shift the later spans. As an example, "true+a1" becomes
        // "TRUE+A1".
        std::vector<formula::Edit> edits;
        for (const formula::Token& t : *tokens) {
            if (t.kind == formula::Kind::Bool) {
                edits.push_back({t.span, t.boolean ? "TRUE" : "FALSE"});
            } else if (t.kind == formula::Kind::Reference) {
                // Only the address is upper-cased; the rest of the reference, such as a sheet
                // name, keeps its spelling.
                std::string a = clean.substr(t.address_span.start, t.address_span.size());
                for (char& c : a) {
                    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
                }
                edits.push_back({t.address_span, std::move(a)});
            } else if (t.kind == formula::Kind::Function) {
                edits.push_back({t.span, t.text});
            }
        }
        std::string canonical = formula::apply(clean, std::move(edits));
        if (scalar_count(canonical) > kMaxFormulaChars) return std::unexpected(invalid);
        // Parsed a second time so that the checks of arity and references run on the exact text
        // that will be stored.
        auto again = formula::tokenize(canonical);
        if (!again) return std::unexpected(invalid);
        auto tree = parse_all(*again);
        if (!tree || !eval::arity_ok(*tree)) return std::unexpected(invalid);
        std::vector<formula::Reference> refs;
        formula::references(*tree, refs);
        if (!refs.empty()) {
            const std::vector<std::string> known = all_names();
            for (const auto& r : refs) {
                // A reference without a sheet name means the formula's own sheet and needs no
                // lookup.
                if (!r.sheet) continue;
                if (std::find(known.begin(), known.end(), names::lower(*r.sheet)) == known.end()) {
                    return std::unexpected(
                        CoreError::convert(fmt::format("formula refers to unknown sheet {}", quote_name(*r.sheet)))
                            .keyed("sheet_editor.error_unknown_sheet"));
                }
            }
        }
        in.kind = Input::Kind::Formula;
        in.formula = std::move(canonical);
        return in;
    }
    in.kind = Input::Kind::Value;
    // Numbers and booleans are recognised without surrounding blanks, but text keeps them: " 12 "
    // becomes the number 12, while " a " is stored with both spaces.
    if (auto n = parse_number(trimmed)) {
        in.value = CellValue::of_number(*n);
        return in;
    }
    if (auto b = parse_bool(trimmed)) {
        in.value = CellValue::of_bool(*b);
        return in;
    }
    std::string clean = sanitize(text);
    // Measured after cleaning, so a CR LF counts as one character.
    if (scalar_count(clean) > kMaxTextChars) {
        return std::unexpected(CoreError::convert(fmt::format("text is longer than {} characters", kMaxTextChars)).keyed("sheet_editor.error_text_long"));
    }
    in.value = CellValue::of_text(std::move(clean));
    return in;
}

// --- writing

Status Workbook::write_inputs(std::size_t sheet, const std::vector<std::pair<CellRef, std::string>>& inputs,
                              bool grouped) {
    if (sheet >= sheets.size()) return std::unexpected(no_sheet(sheet));
    Sheet& sh = sheets[sheet];
    // Every target is checked, and below every text parsed, before the first write: one locked
    // cell or bad formula refuses the whole batch and leaves the sheet as it was.
    for (const auto& [at, text] : inputs) {
        if (!sh.writable(at)) return std::unexpected(not_editable(at));
    }
    std::vector<Input> typed;
    typed.reserve(inputs.size());
    for (const auto& [at, text] : inputs) {
        auto in = parse_input(text);
        if (!in) return std::unexpected(in.error());
        // With grouped set, what parse_input took for text gets a second try as a grouped number;
        // formulas, numbers and booleans are not touched.
        if (grouped && in->kind == Input::Kind::Value && in->value.kind == CellValue::Kind::Text) {
            if (auto n = parse_grouped(trim_blanks(in->value.text))) in->value = CellValue::of_number(*n);
        }
        typed.push_back(std::move(*in));
    }
    std::vector<std::pair<std::size_t, CellRef>> changed;
    changed.reserve(inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const CellRef at = inputs[i].first;
        sh.detach_shared(at.row, at.column);
        Input& in = typed[i];
        switch (in.kind) {
            case Input::Kind::Clear: sh.set_cell(at.row, at.column, {}, std::nullopt); break;
            // The formula goes in with an empty value, which the recalculation after the loop
            // computes.
            case Input::Kind::Formula: sh.set_cell(at.row, at.column, {}, std::move(in.formula)); break;
            case Input::Kind::Value: sh.set_cell(at.row, at.column, std::move(in.value), std::nullopt); break;
        }
        changed.emplace_back(sheet, at);
    }
    // Run once after the last write, so formulas that read several of the cells see their final
    // contents. If a cell occurs twice in inputs, the later text wins.
    recalculate(changed);
    return {};
}

Status Workbook::set_input(std::size_t sheet, std::uint32_t row, std::uint32_t column, std::string_view text) {
    return write_inputs(sheet, {{CellRef{row, column}, std::string(text)}}, false);
}

Status Workbook::set_inputs(std::size_t sheet, const std::vector<std::pair<CellRef, std::string>>& inputs) {
    return write_inputs(sheet, inputs, false);
}

// Stores the text without interpreting it: "12" and "=1+1" stay text here, where set_input would
// make a number and a formula of them. Text that is empty after cleaning clears the cell.
Status Workbook::set_text(std::size_t sheet, std::uint32_t row, std::uint32_t column, std::string_view text) {
    if (sheet >= sheets.size()) return std::unexpected(no_sheet(sheet));
    Sheet& sh = sheets[sheet];
    const CellRef at{row, column};
    if (!sh.writable(at)) return std::unexpected(not_editable(at));
    std::string clean = sanitize(text);
    if (scalar_count(clean) > kMaxTextChars) {
        return std::unexpected(CoreError::convert(fmt::format("text is longer than {} characters", kMaxTextChars)).keyed("sheet_editor.error_text_long"));
    }
    sh.detach_shared(row, column);
    sh.set_cell(row, column, clean.empty() ? CellValue{} : CellValue::of_text(std::move(clean)), std::nullopt);
    recalculate({{sheet, at}});
    return {};
}

Status Workbook::clear_range(std::size_t sheet, const CellRange& range) {
    if (auto ok = checked_range(range); !ok) return ok;
    if (sheet >= sheets.size()) return std::unexpected(no_sheet(sheet));
    const Sheet& sh = sheets[sheet];
    std::vector<std::pair<CellRef, std::string>> inputs;
    // Walks the stored entries between the two corners, not every position of the range. For B2:C4
    // that run also passes D2 and A3, which the contains test skips.
    for (auto it = sh.cells.lower_bound(range.start); it != sh.cells.end() && it->first <= range.end; ++it) {
        if (!range.contains(it->first)) continue;
        // Cells with only a style are left out, and cleared cells keep theirs through set_cell. A
        // locked cell refuses the operation only if it holds something.
        if (it->second.formula || it->second.value.kind != CellValue::Kind::Empty) inputs.emplace_back(it->first, "");
    }
    return write_inputs(sheet, inputs, false);
}

Status Workbook::place(std::size_t sheet, std::vector<std::pair<CellRef, Content>> items) {
    if (sheet >= sheets.size()) return std::unexpected(no_sheet(sheet));
    Sheet& sh = sheets[sheet];
    for (const auto& [at, c] : items) {
        if (!sh.writable(at)) return std::unexpected(not_editable(at));
    }
    std::vector<std::pair<std::size_t, CellRef>> changed;
    changed.reserve(items.size());
    for (auto& [at, c] : items) {
        sh.detach_shared(at.row, at.column);
        const Cell* before = sh.cell(at.row, at.column);
        // The style is copied out now, because set_cell may replace or erase the entry that before
        // points to.
        const bool styled = before && before->style;
        const std::uint32_t had = styled ? *before->style : 0;
        sh.set_cell(at.row, at.column, std::move(c.value), std::move(c.formula));
        // An equal style is not set again, which keeps restyled down to real changes.
        if (c.style && (!styled || had != *c.style)) {
            const style::CellFormat& f =
                *c.style < styles.formats.size() ? styles.formats[*c.style] : styles.default_format;
            sh.restyle(at.row, at.column, c.style, f.number_format);
        } else if (!c.style && styled) {
            sh.restyle(at.row, at.column, std::nullopt, styles.default_format.number_format);
        }
        changed.emplace_back(sheet, at);
    }
    recalculate(changed);
    return {};
}

Status Workbook::copy_cells(std::size_t source_sheet, const CellRange& range, std::size_t target_sheet,
                            std::uint32_t target_row, std::uint32_t target_column) {
    if (auto ok = checked_range(range); !ok) return ok;
    // Copying from a sheet that does not exist would write empty cells over the target.
    if (source_sheet >= sheets.size()) return std::unexpected(no_sheet(source_sheet));
    // Adds with saturation: near the 32-bit limit a plain sum would wrap round to a small index
    // and could pass as a valid target.
    auto add = [](std::uint32_t a, std::uint32_t b) {
        const std::uint64_t s = std::uint64_t{a} + b;
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(s, std::numeric_limits<std::uint32_t>::max()));
    };
    CellRange target;
    target.start = {target_row, target_column};
    // The target has the size of the source: A1:B3 copied to D5 covers D5:E7.
    target.end = {add(target_row, range.end.row - range.start.row),
                  add(target_column, range.end.column - range.start.column)};
    if (auto ok = checked_range(target); !ok) return ok;
    // Signed and 64 bits wide, since a copy up or to the left has negative offsets: from row 5 to
    // row 2 gives -3.
    const std::int64_t dr = std::int64_t{target_row} - range.start.row;
    const std::int64_t dc = std::int64_t{target_column} - range.start.column;
    std::vector<std::pair<CellRef, Content>> items;
    for (CellRef at : range.cells()) {
        items.emplace_back(CellRef{static_cast<std::uint32_t>(at.row + dr), static_cast<std::uint32_t>(at.column + dc)},
                           content(source_sheet, at.row, at.column, dr, dc));
    }
    return place(target_sheet, std::move(items));
}

Status Workbook::fill_down(std::size_t sheet, const CellRange& range) {
    if (auto ok = checked_range(range); !ok) return ok;
    if (range.start.row == range.end.row) return {};
    std::vector<std::pair<CellRef, Content>> items;
    for (std::uint32_t r = range.start.row + 1; r <= range.end.row; ++r) {
        for (std::uint32_t c = range.start.column; c <= range.end.column; ++c) {
            // Each row is filled straight from the top row, by its distance to it: filling A1:A3
            // with =B1 on top gives =B2 and =B3. A missing sheet yields empty contents here and is
            // refused by place.
            items.emplace_back(CellRef{r, c}, content(sheet, range.start.row, c, r - range.start.row, 0));
        }
    }
    return place(sheet, std::move(items));
}

}  // namespace ovisto::workbook
