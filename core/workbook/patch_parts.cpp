// Patchers of the workbook part, the content types, relationship parts, the shared strings,
// and the sheet references of any part.
#include "core/workbook/patch.hpp"

#include <charconv>

#include <fmt/format.h>

#include "core/workbook/xmltext.hpp"

namespace ovisto::workbook::patch {

namespace {

constexpr std::string_view kRelationshipsNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// An optional "+" and decimal digits that fit in 64 bits.
std::optional<std::uint64_t> count_value(std::string_view text) {
    // std::from_chars takes no leading plus sign, so one is dropped first: "+12" gives 12, while a
    // lone "+" leaves nothing and gives nullopt.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Both tests are needed. An overflow shows in ec, but "12x" parses without error and is caught
    // only because end stops at the "x".
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Elements whose text may hold sheet references. The name comes without its prefix, so "x:f"
// counts like "f".
bool is_formula_element(std::string_view local) {
    return local == "f" || local == "formula" || local == "formula1" || local == "formula2" || local == "definedName";
}

}  // namespace

// The replacements gathered here all use offsets into the text as given and are applied by a
// single splice at the end, so no edit has to allow for the shift caused by another. A failure
// returns before the splice, and no half-patched part comes out.
Result<std::string> patch_workbook(std::string_view text, const SheetRenames& renames,
                                   const std::vector<NewSheet>& new_sheets, bool full_calc) {
    auto wb = scan::workbook(text);
    if (!wb) return Unexpected(wb.error());
    std::vector<Replacement> out;
    for (const auto& [index, name] : renames) {
        // An index past the sheet list is skipped without an error.
        if (index >= wb->sheets.size()) continue;
        const auto& sheet = wb->sheets[index];
        const std::string escaped = xmltext::attribute(name);
        const AttributeEdit edit{"name", escaped};
        // A sheet written with an end tag keeps it (and whatever it holds).
        const bool empty = sheet.element_end == sheet.end;
        auto tag = rebuild_tag(text.substr(sheet.start, sheet.end - sheet.start), {&edit, 1}, empty);
        if (!tag) return Unexpected(tag.error());
        out.push_back({sheet.start, sheet.end, std::move(*tag)});
    }
    if (!new_sheets.empty()) {
        // This position is where new sheet elements go, so without it the call fails rather than
        // drop the sheets.
        if (!wb->sheets_close) return Unexpected(CoreError::convert("workbook has no sheets list"));
        // The prefix is declared on each new element: a writer may declare it only on each of
        // its own sheet elements (openpyxl does), where a new sibling cannot see it.
        std::string r = wb->rel_prefix ? *wb->rel_prefix : std::string("r");
        // Binding a prefix again to the same namespace is legal XML, so this does no harm where an
        // ancestor already declares it.
        std::string decl = fmt::format(" xmlns:{}=\"{}\"", r, kRelationshipsNs);
        std::string added;
        for (const auto& s : new_sheets) {
            // rel_id has to be the Id of an entry in the workbook's relationships part, since that
            // is how a reader finds the sheet's own part.
            added += fmt::format("<{}sheet{} name=\"{}\" sheetId=\"{}\" {}:id=\"{}\"/>", wb->prefix, decl,
                                 xmltext::attribute(s.name), s.sheet_id, r, s.rel_id);
        }
        // Equal start and end make this a pure insertion. The new sheets follow the existing ones,
        // in the order given.
        out.push_back({*wb->sheets_close, *wb->sheets_close, std::move(added)});
    }
    if (full_calc) {
        // An existing calcPr keeps its other attributes and only gains the flag, which asks a
        // spreadsheet program to recalculate all formulas on load.
        if (wb->calc_pr) {
            std::string_view tag = text.substr(wb->calc_pr->start, wb->calc_pr->end - wb->calc_pr->start);
            const AttributeEdit edit{"fullCalcOnLoad", "1"};
            auto rebuilt = rebuild_tag(tag, {&edit, 1}, tag.ends_with("/>"));
            if (!rebuilt) return Unexpected(rebuilt.error());
            out.push_back({wb->calc_pr->start, wb->calc_pr->end, std::move(*rebuilt)});
        } else {
            // The schema fixes the order of a workbook's children, so the place for a new calcPr
            // comes from the scan.
            out.push_back({wb->calc_pr_at, wb->calc_pr_at, fmt::format("<{}calcPr fullCalcOnLoad=\"1\"/>", wb->prefix)});
        }
    }
    return splice(text, std::move(out));
}

// Names in `removed` must equal the scanned part names exactly, case included; one that matches
// nothing is not an error. Only Override entries are removed or added, so defaults by file
// extension stay as they are.
Result<std::string> patch_content_types(std::string_view text, const std::vector<std::string>& removed,
                                        const std::vector<std::pair<std::string, std::string_view>>& added) {
    auto types = scan::content_types(text);
    if (!types) return Unexpected(types.error());
    std::vector<Replacement> out;
    for (const auto& o : types->overrides) {
        // The whole element, end tag included, so no orphan end tag stays behind.
        if (std::find(removed.begin(), removed.end(), o.part_name) != removed.end())
            out.push_back({o.start, o.element_end, {}});
    }
    if (!added.empty()) {
        // Checked only when there is something to add, so a call that only removes does not need
        // the root's end tag.
        if (!types->root_close) return Unexpected(CoreError::convert("content types part is empty"));
        std::string items;
        for (const auto& [name, type] : added) {
            // The part name is escaped here, but the type is written as given and must already be
            // valid attribute text.
            items += fmt::format("<{}Override PartName=\"{}\" ContentType=\"{}\"/>", types->prefix,
                                 xmltext::attribute(name), type);
        }
        out.push_back({*types->root_close, *types->root_close, std::move(items)});
    }
    return splice(text, std::move(out));
}

// Works like patch_content_types, with entries matched by relationship id. Added ids are written
// as given apart from escaping, so the caller must choose ones that no remaining entry uses.
Result<std::string> patch_relationships(std::string_view text, const std::vector<std::string>& removed,
                                        const std::vector<NewRelationship>& added) {
    auto rels = scan::relationships(text);
    if (!rels) return Unexpected(rels.error());
    std::vector<Replacement> out;
    for (const auto& e : rels->entries) {
        if (std::find(removed.begin(), removed.end(), e.id) != removed.end()) out.push_back({e.start, e.element_end, {}});
    }
    if (!added.empty()) {
        if (!rels->root_close) return Unexpected(CoreError::convert("relationships part is empty"));
        std::string items;
        for (const auto& r : added) {
            items += fmt::format("<{}Relationship Id=\"{}\" Type=\"{}\" Target=\"{}\"/>", rels->prefix,
                                 xmltext::attribute(r.id), xmltext::attribute(r.type), xmltext::attribute(r.target));
        }
        out.push_back({*rels->root_close, *rels->root_close, std::move(items)});
    }
    return splice(text, std::move(out));
}

// Cells refer to shared strings by position, so new ones go after the existing ones: with 10
// entries present, two new strings get the indexes 10 and 11. `shared` must come from a scan of
// this same text, because its offsets are used on it.
Result<std::string> append_shared(std::string_view text, const scan::SharedXml& shared,
                                  const std::vector<std::string>& strings, std::uint64_t added_references) {
    const std::string& p = shared.prefix;
    std::string items;
    for (const auto& s : strings) {
        items += fmt::format("<{}si><{}t{}>{}</{}t></{}si>", p, p,
                             xmltext::needs_preserve(s) ? " xml:space=\"preserve\"" : "", xmltext::content(s), p, p);
    }
    // Checked before the substr below, where a start past the end would make the length wrap
    // around.
    if (shared.root_open.end > text.size() || shared.root_open.start > shared.root_open.end)
        return Unexpected(CoreError::convert("malformed workbook xml: shared strings root out of place"));
    std::string_view root = text.substr(shared.root_open.start, shared.root_open.end - shared.root_open.start);
    std::vector<AttributeEdit> edits;
    // Declared outside the branches because the edits refer to these strings until rebuild_tag has
    // run.
    std::string count_text, unique_text;
    auto count = attribute_value(root, "count");
    if (!count) return Unexpected(count.error());
    if (*count) {
        // count is the number of cell references, not of strings, so it grows by added_references:
        // 12 with 3 more becomes 15. A count that does not parse is left alone, and a missing one
        // is not added.
        if (auto n = count_value(**count)) {
            count_text = std::to_string(*n + added_references);
            edits.push_back({"count", count_text});
        }
    }
    auto unique = attribute_value(root, "uniqueCount");
    if (!unique) return Unexpected(unique.error());
    if (*unique) {
        // Computed from the scanned entries, not from the old attribute value: 10 scanned and 2
        // new give 12 whatever stood there.
        unique_text = std::to_string(shared.strings.size() + strings.size());
        edits.push_back({"uniqueCount", unique_text});
    }
    // The tag is always rebuilt as an opening one, because the items follow inside it.
    auto tag = rebuild_tag(root, edits, false);
    if (!tag) return Unexpected(tag.error());
    std::vector<Replacement> out;
    if (shared.root_empty) {
        // A self-closing root has no end tag to insert before, so one is written with the root's
        // name as it stands, prefix included.
        auto name = tag_name(root);
        if (!name) return Unexpected(name.error());
        out.push_back({shared.root_open.start, shared.root_open.end, fmt::format("{}{}</{}>", *tag, items, *name)});
    } else {
        out.push_back({shared.root_open.start, shared.root_open.end, std::move(*tag)});
        out.push_back({shared.root_close, shared.root_close, std::move(items)});
    }
    return splice(text, std::move(out));
}

// References are matched on the text that raw_text yields, and the result is escaped again. If
// rename_references returns nothing, neither does this, and the source bytes stay untouched.
std::optional<std::string> renamed_text(std::string_view bytes, const names::RenameMap& map) {
    auto renamed = names::rename_references(xmltext::raw_text(bytes), map);
    if (!renamed) return std::nullopt;
    std::string out;
    out.reserve(renamed->size());
    for (char c : *renamed) {
        // Quotes need no escaping in element content, so those around sheet names and string
        // literals stay readable.
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

// Covers the references held in attributes instead of element text: a hyperlink's location and the
// sheet of a worksheetSource.
void attribute_edits(std::string_view text, const scan::Tag& tag, const names::RenameMap& map,
                     std::vector<Replacement>& out) {
    const std::string_view local = tag.local();
    const bool hyperlink = local == "hyperlink";
    const bool source = local == "worksheetSource";
    if (!hyperlink && !source) return;
    // Offsets come from pointer differences, so tag.raw has to be a view into text. A tag from
    // elsewhere yields no edits.
    if (tag.raw.size() < 2 || tag.raw.data() < text.data() || tag.raw.data() + tag.raw.size() > text.data() + text.size())
        return;
    const std::size_t base = static_cast<std::size_t>(tag.raw.data() - text.data());
    // Past the element name; the raw walk gives slices of the tag, so offsets follow.
    std::size_t name_end = 1 + tag.name.size();
    if (name_end > tag.raw.size()) return;
    // For <a b="1"/> this leaves b="1"/ with its leading blank, and the next line takes off the
    // slash.
    std::string_view inner = tag.raw.substr(name_end, tag.raw.size() - name_end - 1);
    if (inner.ends_with('/')) inner.remove_suffix(1);
    document::xml::for_each_raw_attribute(inner, [&](std::string_view qname, std::string_view raw) {
        auto colon = qname.find(':');
        std::string_view attr_local = colon == std::string_view::npos ? qname : qname.substr(colon + 1);
        std::optional<std::string> replacement;
        if (hyperlink && attr_local == "location") {
            // A location is a whole reference, sheet and cell, so it goes through the same
            // renaming as a formula.
            if (auto renamed = names::rename_references(xmltext::raw_text(raw), map)) {
                replacement = xmltext::attribute(*renamed);
            }
        } else if (source && attr_local == "sheet") {
            // This attribute holds a bare sheet name, so the whole value is looked up. It is
            // lowered first because the map is keyed by lower-case names.
            if (auto it = map.find(names::lower(xmltext::raw_text(raw))); it != map.end()) {
                replacement = xmltext::attribute(it->second);
            }
        }
        if (!replacement) return;
        const std::size_t start = base + static_cast<std::size_t>(raw.data() - tag.raw.data());
        out.push_back({start, start + raw.size(), std::move(*replacement)});
    });
}

// Only collects edits; the caller splices them. A formula is rewritten when its start tag is
// followed directly by an end tag, which content_start keeps track of.
Status rename_replacements(std::string_view text, const names::RenameMap& map, std::vector<Replacement>& out) {
    if (map.empty()) return {};
    std::optional<std::size_t> content_start;
    return scan::walk(text, [&](const scan::TagEvent& e) {
        if (!e.is_end) {
            attribute_edits(text, e.tag, map, out);
            // A start tag inside a formula element cancels the pending one, so only plain text
            // content is rewritten.
            content_start.reset();
            if (!e.is_empty && is_formula_element(e.tag.local())) content_start = e.end;
            return;
        }
        if (content_start && e.start >= *content_start) {
            if (auto renamed = renamed_text(text.substr(*content_start, e.start - *content_start), map)) {
                out.push_back({*content_start, e.start, std::move(*renamed)});
            }
        }
        content_start.reset();
    });
}

// An empty optional in a successful result means that no reference changed and the caller can go
// on using its own bytes.
Result<std::optional<std::string>> rename_part(std::string_view text, const names::RenameMap& map) {
    std::vector<Replacement> out;
    if (auto ok = rename_replacements(text, map, out); !ok) return Unexpected(ok.error());
    if (out.empty()) return std::optional<std::string>();
    return std::optional<std::string>(splice(text, std::move(out)));
}

}  // namespace ovisto::workbook::patch
