// Saving a workbook into the package it was read from: parts the model did not touch are
// copied as stored, touched parts get only their changed byte ranges rewritten, added sheets
// and a styles part made for a workbook read without one are added.
#include "core/workbook/workbook.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "core/base/atomic_write.hpp"
#include "core/workbook/formula.hpp"
#include "core/workbook/names.hpp"
#include "core/workbook/template.hpp"

namespace ovisto::workbook {

namespace {

constexpr std::string_view kContentTypesPart = "[Content_Types].xml";
constexpr std::string_view kWorksheetType = "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";
constexpr std::string_view kStylesType = "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml";
constexpr std::string_view kWorksheetRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
constexpr std::string_view kStylesRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";

// Used both when the package has no such part and when a workbook holds no package at all, so the
// two cases read alike to the caller.
CoreError missing(std::string_view name) { return CoreError::convert(fmt::format("workbook part {} is missing", name)); }

// Texts written as shared strings during one save.
struct SharedAlloc {
    // Set only when the workbook has a shared strings part. Without one, `change` writes text
    // inline and does not call `index`.
    bool use_shared = false;
    // Borrowed from the workbook being saved, which has to outlive this struct. It must be set
    // before the first call of `index`, which dereferences it.
    const std::map<std::string, std::size_t>* known = nullptr;
    std::vector<std::string> added;
    std::unordered_map<std::string, std::size_t> added_index;
    // Starts at the workbook's shared string count, so `added[k]` owns index count + k. Appending
    // `added` in any other order would make cells show each other's texts.
    std::size_t next = 0;
    // Counts the cells written, repeats included, while `added` holds distinct texts only.
    std::uint64_t references = 0;

    // Looks in the stored texts first, then in those added during this save, and only then hands
    // out a new index. With 10 stored strings, the new texts "a", "b", "a" get 10, 11, 10, leaving
    // two entries in `added` and three references.
    std::size_t index(const std::string& text) {
        ++references;
        if (auto it = known->find(text); it != known->end()) return it->second;
        if (auto it = added_index.find(text); it != added_index.end()) return it->second;
        added.push_back(text);
        added_index.emplace(text, next);
        return next++;
    }
};

// The current text of parts during one save: the replacement made so far, else the package's.
struct Parts {
    package::Reader* reader = nullptr;
    // An entry here means the part is rewritten in the saved package, so a step should add one
    // only when the text really changed.
    std::map<std::string, std::string, std::less<>> replaced;

    // Looking in `replaced` first is what lets the steps of `to_bytes` build on each other: a
    // shift sees renamed text and a cell patch sees shifted text. The caller gets its own string,
    // so it can overwrite the entry afterwards. A read failure keeps its own error, while an
    // absent part becomes the missing-part error.
    Result<std::string> text(const std::string& name) {
        if (auto it = replaced.find(name); it != replaced.end()) return it->second;
        if (!reader) return Unexpected(missing(name));
        auto read = reader->read(name);
        if (!read) return Unexpected(read.error());
        if (!*read) return Unexpected(missing(name));
        return std::move(**read);
    }
};

// The value text of a cell and its type attribute. No type stands for a number, the default in
// SpreadsheetML. The type view points at string literals, so it does not depend on the cell it was
// made from.
struct Typed {
    std::optional<std::string> value;
    std::optional<std::string_view> type;
};

// The "str" type belongs to text results of formulas. Constant text does not come through here,
// because `change` writes it as a shared or inline string. An empty value gives neither value nor
// type.
Typed typed(const CellValue& v) {
    switch (v.kind) {
        case CellValue::Kind::Number: return {shortest_text(v.number), std::nullopt};
        case CellValue::Kind::Bool: return {v.boolean ? "1" : "0", "b"};
        case CellValue::Kind::Error: return {v.text, "e"};
        case CellValue::Kind::Text: return {v.text, "str"};
        case CellValue::Kind::Empty: break;
    }
    return {};
}

// Turns the model's state of one cell into one patch: removal when the cell is gone, a full write
// for a constant, only the result for a recalculated formula, and a full write with formula for
// the rest. It may register a shared string, so calling it twice for a cell would count that
// reference twice.
patch::Change change(const Sheet& sheet, CellRef at, Edit edit, SharedAlloc& alloc) {
    auto it = sheet.cells.find(at);
    if (it == sheet.cells.end()) return patch::Change::removed();
    const Cell& c = it->second;
    if (!c.formula) {
        patch::CellBody body;
        body.style = c.style;
        if (c.value.kind == CellValue::Kind::Text) {
            if (alloc.use_shared) {
                body.cell_type = "s";
                body.value = std::to_string(alloc.index(c.value.text));
            } else {
                body.cell_type = "inlineStr";
                body.inline_text = c.value.text;
            }
        } else {
            Typed t = typed(c.value);
            body.value = std::move(t.value);
            body.cell_type = t.type;
        }
        return patch::Change::write(std::move(body));
    }
    Typed cached;
    // A pending formula has no up-to-date result, so value and type both stay unset and it is
    // written without a cached value.
    if (!sheet.pending.contains(at)) cached = typed(c.value);
    // The formula text in the part still holds here, so only result, type and style are sent.
    // Cells in `kept_formulas` go on to the full write below.
    if (edit == Edit::Recalculated && !sheet.kept_formulas.contains(at)) {
        return patch::Change::value_of(std::move(cached.value), c.style, cached.type);
    }
    patch::CellBody body;
    // The stored spelling is written as it stands when there is one. Converting from the cell's
    // display formula is the fallback.
    if (auto f = sheet.stored_formulas.find(at); f != sheet.stored_formulas.end()) {
        body.formula = f->second;
    } else {
        body.formula = formula::storage_text(*c.formula);
    }
    body.value = std::move(cached.value);
    body.cell_type = cached.type;
    body.style = c.style;
    return patch::Change::write(std::move(body));
}

// Rows come straight from the first and last key, which relies on cells being ordered by row
// first. Columns need the full scan, since a later row may reach further left. Cells D2 and B5
// give rows 2 to 5 and columns B to D, so the range runs from B2 to D5.
std::string dimension_of(const Sheet& sheet) {
    if (sheet.cells.empty()) return "A1";
    std::uint32_t top = sheet.cells.begin()->first.row, bottom = sheet.cells.rbegin()->first.row;
    std::uint32_t left = UINT32_MAX, right = 0;
    for (const auto& [at, c] : sheet.cells) {
        left = std::min(left, at.column);
        right = std::max(right, at.column);
    }
    return CellRange(CellRef{top, left}, CellRef{bottom, right}).a1();
}

// Only additions count. While nothing was added, the styles part is left as stored and none is
// made for a workbook without one.
bool styles_grew(const style::Styles& styles) {
    if (!styles.added_number_formats.empty()) return true;
    return std::any_of(styles.collections.begin(), styles.collections.end(),
                       [](const style::Collection& c) { return !c.added.empty(); });
}

}  // namespace

// Names the styles part for a workbook read without one, beside the workbook part: a workbook in
// "xl" gets "xl/styles.xml". If the package already holds that name, the save is refused instead
// of overwriting a part the workbook does not refer to.
Result<std::string> Workbook::fresh_part() const {
    const std::string_view dir = package::directory(workbook_part);
    std::string name = dir.empty() ? std::string("styles.xml") : std::string(dir) + "/styles.xml";
    if (package && package->contains(name)) {
        return Unexpected(CoreError::convert(fmt::format("workbook part {} exists without a relationship", name)));
    }
    return name;
}

// Builds the new package in memory and leaves the model as it is. The numbered steps depend on
// their order: renames, then shifts, then cell patches, since each works on the text left by the
// one before, and last the relationships and content types that list what the earlier steps added
// or removed. A failing step returns its error before the package is rewritten.
Result<std::string> Workbook::to_bytes() const {
    if (!package) return Unexpected(missing(workbook_part));
    auto reader = package->open();
    if (!reader) return Unexpected(reader.error());
    Parts parts{&*reader, {}};

    // 1. sheet renames, in every XML part below the workbook's folder but external links
    names::RenameMap rename_map;
    // The same renames in two forms: by sheet position for the workbook part's sheet list, and by
    // lower-cased old name for references inside parts, so that a reference matches whatever its
    // case.
    patch::SheetRenames renames;
    for (const Sheet& s : sheets) {
        const auto* read = std::get_if<OriginRead>(&s.origin);
        // Added sheets have no earlier name in the package, so nothing there can refer to one.
        if (!read || read->name == s.name) continue;
        renames.emplace_back(read->position, s.name);
        rename_map[names::lower(read->name)] = s.name;
    }
    if (!rename_map.empty()) {
        const std::string dir(package::directory(workbook_part));
        for (const std::string& entry : reader->names()) {
            // The slash is part of the prefix so that a folder "xl" does not also match a sibling
            // such as "xlother/".
            if (!dir.empty() && !entry.starts_with(dir + "/")) continue;
            if (!entry.ends_with(".xml") || entry.find("externalLinks/") != std::string::npos) continue;
            auto text = reader->read(entry);
            if (!text) return Unexpected(text.error());
            if (!*text) continue;
            auto renamed = patch::rename_part(**text, rename_map);
            if (!renamed) return Unexpected(renamed.error());
            // An empty result means the part held no reference to a renamed sheet, and it stays a
            // plain copy.
            if (*renamed) parts.replaced[entry] = std::move(**renamed);
        }
    }

    // 2. row and column shifts, replayed in the order made on the kept worksheet parts and the
    // workbook part (after the renames, so the sheets go by their current names)
    for (const auto& [shifted, change] : shifts) {
        if (shifted >= sheets.size()) continue;
        const structure::Target target{sheets[shifted].name, change};
        // `own` is true only for the shifted sheet's own part, where references without a sheet
        // name and the cell addresses themselves move. Other parts are passed as outsiders.
        auto replay = [&](const std::string& part, bool own) -> Status {
            auto text = parts.text(part);
            if (!text) return Unexpected(text.error());
            auto rewritten = structure::sheet_part(*text, own, target);
            if (auto* b = std::get_if<structure::ShiftBlocker>(&rewritten)) {
                return Unexpected(CoreError::convert(
                    fmt::format("rows or columns cannot be moved: {}", structure::blocker_name(*b))));
            }
            auto& now = std::get<std::string>(rewritten);
            // Parts the shift did not alter are not recorded, so they are still copied as stored.
            if (now != *text) parts.replaced[part] = std::move(now);
            return {};
        };
        for (std::size_t s = 0; s < sheets.size(); ++s) {
            // An added sheet has no stored part to replay on. Step 4 writes it from the model,
            // which has already been shifted.
            if (!std::holds_alternative<OriginRead>(sheets[s].origin)) continue;
            if (auto ok = replay(origin_part(sheets[s].origin), s == shifted); !ok) return Unexpected(ok.error());
        }
        // Defined names live in the workbook part and refer to cells too, so each shift has to
        // pass over it as well.
        if (auto ok = replay(workbook_part, false); !ok) return Unexpected(ok.error());
    }

    // 3.
    SharedAlloc alloc;
    alloc.use_shared = shared_strings_part.has_value();
    alloc.known = &shared_index;
    // New texts are numbered after the stored ones. The size of `shared_index` would not do,
    // because a map keeps a text only once even if the part lists it twice.
    alloc.next = shared_count;
    // Only cell edits and shifts count. Changing just styles or sizes leaves cached values and the
    // calculation chain alone.
    const bool edited = !shifts.empty() || std::any_of(sheets.begin(), sheets.end(), [](const Sheet& s) {
        return !s.edits.empty();
    });
    // Results left as they were because they could not be recomputed: other programs are asked to.
    bool formulas_changed = !shifts.empty() || (edited && std::any_of(sheets.begin(), sheets.end(), [](const Sheet& s) {
                                                    return !s.pending.empty();
                                                }));

    // 4. sheets
    std::vector<std::pair<std::string, std::string>> added_parts;
    std::vector<patch::NewSheet> new_sheets;
    std::vector<patch::NewRelationship> new_rels;
    std::vector<std::pair<std::string, std::string_view>> new_overrides;
    std::vector<std::string> removed_rels, removed_overrides;
    std::set<std::string, std::less<>> removed_parts;
    std::set<std::size_t> shifted_sheets;
    for (const auto& [shifted, change] : shifts) shifted_sheets.insert(shifted);
    for (const Sheet& s : sheets) {
        // The index comes from the element's address, so `s` must stay a reference into `sheets`.
        // A copy would give a meaningless number.
        const bool reshaped = shifted_sheets.contains(static_cast<std::size_t>(&s - sheets.data()));
        // A copy, because entries are added below for this save only and the model must not
        // change.
        std::map<CellRef, Edit> edits = s.edits;
        if (edited) {
            // `try_emplace` leaves an existing entry alone, so an explicit edit of the same cell
            // is not weakened to a mere recalculation.
            for (CellRef at : s.filled) edits.try_emplace(at, Edit::Recalculated);
            // A formula whose value is not up to date loses its cached value: a program that
            // shows cached values would show old figures without a mark, while a formula without
            // one is computed on opening by the office suites and marked again on our next load.
            for (CellRef at : s.pending) {
                if (const Cell* c = s.cell(at.row, at.column); c && c->formula && !s.kept_formulas.contains(at)) {
                    edits.try_emplace(at, Edit::Recalculated);
                }
            }
        }
        patch::SheetPatch input;
        for (const auto& [at, e] : edits) input.changes.emplace(at, change(s, at, e, alloc));
        for (CellRef at : s.restyled) {
            // A full change already carries the cell's style, so only cells without one get a
            // style-only patch.
            if (input.changes.contains(at)) continue;
            const Cell* c = s.cell(at.row, at.column);
            // A restyled address without a cell in the model passes on no style.
            input.changes.emplace(at, patch::Change::style_of(c ? c->style : std::nullopt));
        }
        // A recalculated result, or an edit that leaves a formula in its cell, sets the flag that
        // step 6 hands to the workbook part.
        for (const auto& [at, e] : edits) {
            if (e == Edit::Recalculated) {
                formulas_changed = true;
            } else if (const Cell* c = s.cell(at.row, at.column); c && c->formula) {
                formulas_changed = true;
            }
        }
        input.dimension = dimension_of(s);
        input.column_widths = s.edited_widths;
        input.row_heights = s.edited_heights;
        // An added sheet is patched onto a blank worksheet, and it gets a part even when it has no
        // changes, since the workbook part will list it.
        if (const auto* added = std::get_if<OriginAdded>(&s.origin)) {
            auto bytes = patch::patch_sheet(templates::blank_worksheet(), input);
            if (!bytes) return Unexpected(bytes.error());
            added_parts.emplace_back(added->part, std::move(*bytes));
            new_sheets.push_back({s.name, added->relationship, added->sheet_id});
            continue;
        }
        // A shifted sheet is patched even without changed cells: its dimension moved.
        if (!reshaped && input.changes.empty() && input.column_widths.empty() && input.row_heights.empty()) continue;
        const std::string& part = origin_part(s.origin);
        // The scan kept from reading is the scan of the package's bytes of this part, so it
        // serves while no earlier step (a rename, a shift) replaced them.
        const bool as_read =
            s.scanned && std::holds_alternative<OriginRead>(s.origin) && !parts.replaced.contains(part);
        auto text = parts.text(part);
        if (!text) return Unexpected(text.error());
        auto bytes = as_read ? patch::patch_sheet(*text, input, *s.scanned) : patch::patch_sheet(*text, input);
        if (!bytes) return Unexpected(bytes.error());
        parts.replaced[part] = std::move(*bytes);
    }

    // 5. shared strings
    if (shared_strings_part && !alloc.added.empty()) {
        auto text = parts.text(*shared_strings_part);
        if (!text) return Unexpected(text.error());
        auto scanned = scan::shared_strings(*text);
        if (!scanned) return Unexpected(scanned.error());
        auto bytes = patch::append_shared(*text, *scanned, alloc.added, alloc.references);
        if (!bytes) return Unexpected(bytes.error());
        parts.replaced[*shared_strings_part] = std::move(*bytes);
    }

    // 6. workbook part
    if (!renames.empty() || !new_sheets.empty() || formulas_changed) {
        // Read through `parts`, so the text already holds the renamed and shifted references.
        auto text = parts.text(workbook_part);
        if (!text) return Unexpected(text.error());
        auto bytes = patch::patch_workbook(*text, renames, new_sheets, formulas_changed);
        if (!bytes) return Unexpected(bytes.error());
        parts.replaced[workbook_part] = std::move(*bytes);
    }

    // 7. the calculation chain would name cells that changed
    if (edited && calc_chain && reader->contains(calc_chain->first)) {
        removed_parts.insert(calc_chain->first);
        removed_rels.push_back(calc_chain->second);
        removed_overrides.push_back("/" + calc_chain->first);
    }

    // 8. added sheets
    const std::string dir(package::directory(workbook_part));
    for (std::size_t k = 0; k < new_sheets.size(); ++k) {
        // Relationship targets are relative to the workbook's folder, while the content type
        // overrides below need the full part name with a leading slash.
        new_rels.push_back({new_sheets[k].rel_id, std::string(kWorksheetRel), package::relative(dir, added_parts[k].first)});
    }
    // At this point `added_parts` holds worksheets only, so one type fits all of them.
    for (const auto& [name, bytes] : added_parts) new_overrides.emplace_back("/" + name, kWorksheetType);

    // 9. styles
    if (styles_grew(styles)) {
        auto bytes = styles.to_bytes();
        if (!bytes) return Unexpected(bytes.error());
        if (styles_part) {
            // The existing part already has its relationship and content type, so replacing its
            // bytes is enough.
            parts.replaced[*styles_part] = std::move(*bytes);
        } else {
            auto name = fresh_part();
            if (!name) return Unexpected(name.error());
            std::string id;
            // Takes the lowest free number, checking the ids read from the package and those just
            // given to added sheets. With rId1 and rId2 stored and rId3 used by a new sheet, the
            // styles part gets rId4.
            for (std::size_t n = 1;; ++n) {
                id = "rId" + std::to_string(n);
                const bool taken = std::find(relationship_ids.begin(), relationship_ids.end(), id) != relationship_ids.end() ||
                                   std::any_of(new_rels.begin(), new_rels.end(), [&](const auto& r) { return r.id == id; });
                if (!taken) break;
            }
            new_rels.push_back({id, std::string(kStylesRel), package::relative(dir, *name)});
            new_overrides.emplace_back("/" + *name, kStylesType);
            added_parts.emplace_back(*name, std::move(*bytes));
        }
    }

    // 10. relationships
    if (!new_rels.empty() || !removed_rels.empty()) {
        auto text = parts.text(workbook_rels);
        if (!text) return Unexpected(text.error());
        auto bytes = patch::patch_relationships(*text, removed_rels, new_rels);
        if (!bytes) return Unexpected(bytes.error());
        parts.replaced[workbook_rels] = std::move(*bytes);
    }

    // 11. content types
    if (!new_overrides.empty() || !removed_overrides.empty()) {
        const std::string name(kContentTypesPart);
        auto text = parts.text(name);
        if (!text) return Unexpected(text.error());
        auto bytes = patch::patch_content_types(*text, removed_overrides, new_overrides);
        if (!bytes) return Unexpected(bytes.error());
        parts.replaced[name] = std::move(*bytes);
    }

    // 12.
    package::Edits edits;
    // The replacements are moved out here, so `parts.text` must not be used after this point.
    edits.replaced = std::move(parts.replaced);
    edits.removed = std::move(removed_parts);
    edits.added = std::move(added_parts);
    return package->rewrite(edits);
}

// A failed write leaves the model as it was. After a successful one the workbook is read again
// from the same bytes and replaces this object, so its package matches the file. References or
// pointers into the old sheets are invalid afterwards. If the reading fails, the error is returned
// with the file already written and the model unchanged.
Status Workbook::save(const std::filesystem::path& path) {
    auto bytes = to_bytes();
    if (!bytes) return Unexpected(bytes.error());
    if (auto ok = write_atomic(path, *bytes); !ok) return ok;
    auto reloaded = from_bytes(std::move(*bytes));
    if (!reloaded) return Unexpected(reloaded.error());
    *this = std::move(*reloaded);
    return {};
}

}  // namespace ovisto::workbook
