// Workbook operations on how cells look, row and column sizes, new sheets and renaming.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "core/workbook/names.hpp"
#include "core/workbook/workbook.hpp"

namespace ovisto::workbook {

namespace {

CoreError no_sheet(std::size_t sheet) { return CoreError::convert(fmt::format("sheet {} does not exist", sheet)); }

// What a derived style depends on: the style a cell has now and the edit made to it. The edit
// belongs in the key because an outline gives cells of one range different edits.
struct DeriveKey {
    std::optional<std::uint32_t> style;
    style::CellEdit edit;
    friend bool operator==(const DeriveKey&, const DeriveKey&) = default;
};
struct DeriveHash {
    std::size_t operator()(const DeriveKey& k) const noexcept {
        // Adding 1 keeps style 0 apart from no style at all. A collision costs time but not
        // correctness, as equality decides the match.
        return std::hash<style::CellEdit>{}(k.edit) * 31 + (k.style ? *k.style + 1 : 0);
    }
};

// Builds the edit for one cell of the range. The position matters just for an outline; the other
// changes give each cell the same edit.
style::CellEdit cell_edit(const FormatChange& change, const CellRange& range, CellRef at) {
    using T = FormatChange::Type;
    switch (change.type) {
        case T::Bold: return style::CellEdit::bold(change.on);
        case T::Italic: return style::CellEdit::italic(change.on);
        case T::FontColor: return style::CellEdit::font_color(change.color);
        case T::FillColor: return style::CellEdit::fill_color(change.color);
        case T::Align: return style::CellEdit::horizontal(change.align);
        case T::NumberFormat: return style::CellEdit::number_format(change.preset);
        case T::Borders: break;
    }
    style::Borders sides;
    switch (change.borders) {
        case FormatChange::BorderChoice::All: return style::CellEdit::border({true, true, true, true}, true);
        case FormatChange::BorderChoice::None: return style::CellEdit::border({}, true);
        case FormatChange::BorderChoice::Outline:
            // A side is set where the cell touches that edge of the range. In B2:D4, B2 gets left
            // and top, C2 only top, and C3 none; a range of one cell gets all four.
            sides.left = at.column == range.start.column;
            sides.right = at.column == range.end.column;
            sides.top = at.row == range.start.row;
            sides.bottom = at.row == range.end.row;
            return style::CellEdit::border(sides, false);
    }
    return style::CellEdit::border(sides, false);
}

// The number of "rId<digits>", or none.
std::optional<std::uint64_t> rid_number(std::string_view id) {
    // At most 18 digits after the prefix are accepted, so the sum below cannot overflow 64 bits. A
    // bare "rId" and longer numbers give none.
    if (!id.starts_with("rId") || id.size() == 3 || id.size() > 21) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : id.substr(3)) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
}

}  // namespace

Status Workbook::apply_format(std::size_t sheet, const CellRange& range, const FormatChange& change) {
    if (auto ok = checked_range(range); !ok) return ok;
    if (sheet >= sheets.size()) return std::unexpected(no_sheet(sheet));
    Sheet& sh = sheets[sheet];
    // The derived style and its number-format code, one text for every cell given it.
    std::unordered_map<DeriveKey, std::pair<std::optional<std::uint32_t>, OptionalText>, DeriveHash> cache;
    // Visits every position of the range, including those without an entry, for which restyle
    // creates one when a style results.
    for (CellRef at : range.cells()) {
        const style::CellEdit edit = cell_edit(change, range, at);
        const Cell* c = sh.cell(at.row, at.column);
        const std::optional<std::uint32_t> current = c ? c->style : std::nullopt;
        DeriveKey key{current, edit};
        auto it = cache.find(key);
        // derive runs once per combination of style and edit, so a large range with uniform cells
        // needs a single derivation.
        if (it == cache.end()) {
            auto derived = styles.derive(current, edit);
            if (!derived) {
                // Cells handled before the failure keep their new style, so the workbook counts as
                // changed although an error is returned.
                modified = true;
                return std::unexpected(derived.error());
            }
            const std::optional<std::uint32_t> next = *derived;
            const style::CellFormat& f =
                next && *next < styles.formats.size() ? styles.formats[*next] : styles.default_format;
            it = cache.emplace(std::move(key), std::pair(next, OptionalText(f.number_format))).first;
        }
        const std::optional<std::uint32_t> next = it->second.first;
        // A cell that already has the resulting style gets no entry and no restyled record.
        if (next == current) continue;
        sh.restyle(at.row, at.column, next, it->second.second);
    }
    modified = true;
    return {};
}

Status Workbook::set_row_height(std::size_t sheet, std::uint32_t first, std::uint32_t last, float height) {
    // The finite test has to come before the clamp, which would let NaN through. The bound on last
    // also keeps the loop within the sheet.
    if (!std::isfinite(height) || last >= kSheetRows || last < first) {
        return std::unexpected(CoreError::convert("invalid row height"));
    }
    if (sheet >= sheets.size()) return std::unexpected(no_sheet(sheet));
    // Out-of-range heights are adjusted, not refused: 500 becomes 409 and -5 becomes 0.
    const float h = std::clamp(height, 0.0f, 409.0f);
    for (std::uint32_t r = first;; ++r) {
        sheets[sheet].edited_heights[r] = h;
        if (r == last) break;
    }
    modified = true;
    return {};
}

// Works like set_row_height, with one entry per column. The spans read from the file stay whole:
// if one covers columns 2 to 5 and column 3 is edited, column_width finds 3 in edited_widths and
// the others in the span.
Status Workbook::set_column_width(std::size_t sheet, std::uint32_t first, std::uint32_t last, float width) {
    if (!std::isfinite(width) || last >= kSheetColumns || last < first) {
        return std::unexpected(CoreError::convert("invalid column width"));
    }
    if (sheet >= sheets.size()) return std::unexpected(no_sheet(sheet));
    const float w = std::clamp(width, 0.0f, 255.0f);
    for (std::uint32_t c = first;; ++c) {
        sheets[sheet].edited_widths[c] = w;
        if (c == last) break;
    }
    modified = true;
    return {};
}

Result<std::size_t> Workbook::add_sheet() {
    const std::vector<std::string> taken = all_names();
    // Counting starts after the present number of sheets: with two sheets "Sheet3" is tried first,
    // then "Sheet4" if that is taken in any letter case.
    std::size_t n = sheets.size() + 1;
    std::string name;
    for (;; ++n) {
        name = "Sheet" + std::to_string(n);
        if (std::find(taken.begin(), taken.end(), names::lower(name)) == taken.end()) break;
    }
    std::vector<std::string> entries;
    if (package) {
        auto listed = package->names();
        // Listing the entries can fail, so it happens before anything in the workbook is changed.
        if (!listed) return std::unexpected(listed.error());
        entries = std::move(*listed);
    }
    const std::string_view folder = package::directory(workbook_part);
    std::string part;
    for (std::size_t i = 1;; ++i) {
        part = (folder.empty() ? std::string() : std::string(folder) + "/") + "worksheets/sheet" + std::to_string(i) +
               ".xml";
        // Both places need checking: the package may hold parts that belong to no loaded sheet,
        // and sheets added since reading are not in the package yet.
        const bool used = std::find(entries.begin(), entries.end(), part) != entries.end() ||
                          std::any_of(sheets.begin(), sheets.end(),
                                      [&](const Sheet& s) { return origin_part(s.origin) == part; });
        if (!used) break;
    }
    std::uint64_t next = 1;
    for (const std::string& id : relationship_ids) {
        // Takes one more than the highest number and leaves gaps alone: rId1 and rId7 lead to
        // rId8.
        if (auto k = rid_number(id)) next = std::max(next, *k + 1);
    }
    std::string rid = "rId" + std::to_string(next);
    // Catches ids that rid_number ignores for their length. After rId999999999999999999 the next
    // number has 19 digits, and an id with that number may already be listed without having been
    // counted.
    while (std::find(relationship_ids.begin(), relationship_ids.end(), rid) != relationship_ids.end()) {
        rid = "rId" + std::to_string(++next);
    }
    // Nothing can be refused from here on, so id, sheet number and sheet are recorded together.
    relationship_ids.push_back(rid);
    last_sheet_id += 1;
    sheets.push_back(Sheet::empty(std::move(name), OriginAdded{last_sheet_id, std::move(part), std::move(rid)}));
    modified = true;
    return sheets.size() - 1;
}

Status Workbook::rename_sheet(std::size_t sheet, std::string_view name) {
    if (sheet >= sheets.size()) return std::unexpected(no_sheet(sheet));
    if (sheets[sheet].name == name) return {};
    std::vector<std::string> others;
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        // The sheet's own name is left out, so that changing only its letter case does not clash
        // with itself.
        if (i != sheet) others.push_back(sheets[i].name);
    }
    others.insert(others.end(), other_sheet_names.begin(), other_sheet_names.end());
    if (auto ok = names::validate(name, others); !ok) return ok;
    // Built from the old name, and therefore before the sheet receives the new one.
    const names::RenameMap map{{names::lower(sheets[sheet].name), std::string(name)}};
    // Formulas on any sheet may refer to the renamed one, so all are searched, the sheet itself
    // included.
    for (Sheet& s : sheets) {
        for (auto& [at, c] : s.cells) {
            if (!c.formula) continue;
            if (auto renamed = names::rename_references(*c.formula, map)) c.formula = std::move(*renamed);
            // The stored text is renamed along with the display form; otherwise copying or saving
            // the cell would bring back the old name.
            if (auto stored = s.stored_formulas.find(at); stored != s.stored_formulas.end()) {
                if (auto renamed = names::rename_references(stored->second, map)) stored->second = std::move(*renamed);
            }
        }
    }
    sheets[sheet].name = std::string(name);
    modified = true;
    return {};
}

}  // namespace ovisto::workbook
