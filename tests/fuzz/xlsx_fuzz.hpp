// Inputs of the workbook fuzzers, shared by the libFuzzer targets and the corpus replay test.
// One part: every reader, the styles model (derive, write, read again), the canonical form
// and the patchers, whose output must walk again whenever the input did; every recorded span
// must lie inside the part. One package: every part of it through the same, and a rewrite
// without changes must open again with the same names. One workbook: loaded, saved unedited
// and after a round of edits and row and column shifts; whatever saves must load again. The
// shift rewriting of every part must walk again whenever it gives a text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/workbook/package.hpp"
#include "core/workbook/patch.hpp"
#include "core/workbook/scan.hpp"
#include "core/workbook/structure.hpp"
#include "core/workbook/style.hpp"
#include "core/workbook/workbook.hpp"

namespace ovisto::fuzz {

inline void check_span(std::size_t start, std::size_t end, std::size_t size) {
    if (start > end || end > size) __builtin_trap();
}

// The quick walk reads a part only as the general walk does: same events, and never a part the
// general walk refuses.
inline void check_quick_walk(std::string_view part) {
    using namespace ovisto::workbook;
    std::vector<std::string> quick, general;
    auto record = [](std::vector<std::string>& into) {
        return [&into](const scan::TagEvent& e) {
            std::string line = std::to_string(e.start) + ' ' + std::to_string(e.end) + ' ' + std::to_string(e.depth) +
                               (e.is_end ? " end " : e.is_empty ? " empty " : " start ");
            line += e.is_end ? e.name : e.tag.raw;
            for (const auto& a : e.tag.attrs) {
                line += '\n';
                line += a.name;
                line += '=';
                line += a.value;
            }
            into.push_back(std::move(line));
        };
    };
    auto to_quick = record(quick);
    if (!scan::quick_walk_with(part, to_quick)) return;
    auto to_general = record(general);
    if (!scan::walk_with(part, to_general) || quick != general) __builtin_trap();
}

inline void xlsx_part_one(std::string_view part) {
    using namespace ovisto::workbook;
    check_quick_walk(part);
    const auto walks = [](std::string_view text) { return scan::walk(text, [](const scan::TagEvent&) {}).has_value(); };
    if (!walks(part)) return;
    if (auto s = scan::sheet(part)) {
        for (const auto& row : s->rows) {
            check_span(row.open_start, row.open_end, part.size());
            for (const auto& c : row.cells) {
                check_span(c.start, c.end, part.size());
                check_span(c.open_start(), c.open_end, part.size());
                if (c.formula) check_span(c.formula->start, c.formula->end, part.size());
            }
        }
    }
    if (auto t = scan::content_types(part)) {
        for (const auto& o : t->overrides) check_span(o.start, o.element_end, part.size());
        if (auto out = patch::patch_content_types(part, {"/a"}, {{"/b", "t"}}); out && !walks(*out))
            __builtin_trap();
    }
    if (auto r = scan::relationships(part)) {
        for (const auto& e : r->entries) check_span(e.start, e.element_end, part.size());
        std::vector<std::string> removed;
        if (!r->entries.empty()) removed.push_back(r->entries.front().id);
        if (auto out = patch::patch_relationships(part, removed, {{"rId1", "t", "a&b"}}); out && !walks(*out)) __builtin_trap();
    }
    if (auto s = scan::shared_strings(part)) {
        check_span(s->root_open.start, s->root_open.end, part.size());
        if (auto out = patch::append_shared(part, *s, {" x_x0041_<&"}, 1); out && !walks(*out)) __builtin_trap();
    }
    if (auto w = scan::workbook(part)) {
        for (const auto& sh : w->sheets) check_span(sh.start, sh.element_end, part.size());
        patch::SheetRenames renames;
        if (!w->sheets.empty()) renames.push_back({0, "N'é&"});
        std::vector<patch::NewSheet> added;
        if (w->sheets_close) added.push_back({"S<", "rId9", 9});
        if (auto out = patch::patch_workbook(part, renames, added, true); out && !walks(*out)) __builtin_trap();
    }
    for (const structure::Shift& change : {structure::Shift{1, 2, false, true}, structure::Shift{0, 3, true, false}}) {
        const structure::Target target{"Sheet1", change};
        for (bool own : {true, false}) {
            auto out = structure::sheet_part(part, own, target);
            if (auto* text = std::get_if<std::string>(&out); text && !walks(*text)) __builtin_trap();
        }
        (void)structure::chart_mentions(part, target);
        (void)structure::pivot_mentions(part, "Sheet1");
    }
    const names::RenameMap map = {{"sheet1", "Q 'x'"}};
    if (auto out = patch::rename_part(part, map); out && *out && !walks(**out)) __builtin_trap();
    (void)style::canonical(part);
    (void)style::theme_colors(part);
    if (auto styles = style::Styles::parse(std::string(part), {})) {
        using E = style::CellEdit;
        const E edits[] = {E::bold(true), E::fill_color(style::Rgb{1, 2, 3}), E::horizontal(style::Align::Right),
                           E::number_format(style::NumberFormat::Date), E::border({true, false, true, false}, false)};
        std::optional<std::uint32_t> xf;
        for (const auto& e : edits) {
            auto next = styles->derive(xf, e);
            if (!next) break;
            xf = *next;
            if (xf && *xf >= styles->formats.size()) __builtin_trap();
        }
        if (auto out = styles->to_bytes()) {
            if (!walks(*out) || !style::Styles::parse(*out, {})) __builtin_trap();
        }
    }
}

inline void xlsx_package_one(const std::uint8_t* data, std::size_t size) {
    using namespace ovisto::workbook;
    auto pkg = package::Package::create(std::string(reinterpret_cast<const char*>(data), size));
    if (!pkg) return;
    auto reader = pkg->open();
    if (!reader) __builtin_trap();
    const auto names = reader->names();
    for (const auto& name : names) {
        auto bytes = reader->read(name);
        if (!bytes) break;  // the inflation budget of one operation is spent
        if (*bytes && bytes->value().size() < (1u << 20)) xlsx_part_one(**bytes);
    }
    auto out = pkg->rewrite({});
    if (!out) return;
    auto again = package::Package::create(*out);
    if (!again || *again->names() != names) __builtin_trap();
}

inline void xlsx_workbook_one(const std::uint8_t* data, std::size_t size) {
    using namespace ovisto::workbook;
    auto wb = Workbook::from_bytes(std::string(reinterpret_cast<const char*>(data), size));
    if (!wb) return;
    if (auto same = wb->to_bytes(); same && !Workbook::from_bytes(*same)) __builtin_trap();
    if (wb->sheets.empty()) return;
    (void)wb->to_csv(0);
    (void)wb->set_inputs(0, {{{0, 0}, "=B2&\"x\""}, {{1, 1}, "new <&> text"}, {{2, 2}, "42"}, {{3, 0}, ""}});
    FormatChange bold;
    bold.type = FormatChange::Type::Bold;
    bold.on = true;
    (void)wb->apply_format(0, CellRange(CellRef{0, 0}, CellRef{2, 2}), bold);
    (void)wb->set_row_height(0, 1, 2, 21.5f);
    (void)wb->set_column_width(0, 0, 3, 12.25f);
    if (auto added = wb->add_sheet()) (void)wb->set_input(*added, 0, 0, "1");
    (void)wb->shift(0, {1, 2, false, true});
    (void)wb->shift(0, {0, 1, true, false});
    (void)wb->rename_sheet(0, "Fuzz 'x'");
    if (auto edited = wb->to_bytes()) {
        auto again = Workbook::from_bytes(*edited);
        if (!again) __builtin_trap();
    }
}

}  // namespace ovisto::fuzz
