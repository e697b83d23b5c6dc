/*
 * Turns a DrawingML table into a SlideTable value and edits the same XML in place. read_table and
 * cell_mut both count the "tr" children, then the "tc" children, and skip other elements, so a row
 * and column taken from the view name the same cell in the XML. read_table leaves the XML alone
 * and scales into the view, while scale_table writes the scaled sizes back.
 */
#include "core/presentation/table.hpp"

#include "core/presentation/lookups.hpp"

namespace ovisto::presentation::table {

std::string TableCell::text() const {
    std::string out;
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
        if (i) out.push_back('\n');
        out += paragraphs[i].text();
    }
    return out;
}

std::uint64_t span(const xml::Element& cell, std::string_view attribute) {
    auto text = cell.attr(attribute);
    if (!text) return 1;
    return parse_u64(*text).value_or(1);
}

// The scales touch column widths and row heights only; frame and path are stored as given, and
// hidden and order keep their defaults. A "w" of 914400 with scale_x 0.5 becomes a column of
// 457200.
SlideTable read_table(const xml::Element& tbl, std::optional<Frame> frame, const Palette& palette,
                      std::vector<std::size_t> path, double scale_x, double scale_y) {
    SlideTable t;
    t.frame = frame;
    t.path = std::move(path);
    if (const xml::Element* grid = tbl.child("tblGrid")) {
        for (const xml::Element& col : grid->elements()) {
            if (col.is("gridCol")) t.columns.push_back(saturate(static_cast<double>(emu(col, "w")) * scale_x));
        }
    }
    for (const xml::Element& tr : tbl.elements()) {
        if (!tr.is("tr")) continue;
        TableRow row;
        row.height = saturate(static_cast<double>(emu(tr, "h")) * scale_y);
        for (const xml::Element& tc : tr.elements()) {
            if (!tc.is("tc")) continue;
            TableCell cell;
            if (const xml::Element* body = tc.child("txBody")) cell.paragraphs = body_paragraphs(*body, palette);
            cell.grid_span = span(tc, "gridSpan");
            cell.row_span = span(tc, "rowSpan");
            cell.merged = tc.attr("hMerge").has_value() || tc.attr("vMerge").has_value();
            if (const xml::Element* pr = tc.child("tcPr")) {
                cell.fill = palette.fill(*pr).color();
                auto anchor = pr->attr("anchor");
                if (anchor == "b") {
                    cell.anchor = TextAnchor::Bottom;
                } else if (anchor == "ctr") {
                    cell.anchor = TextAnchor::Middle;
                }
            }
            // A merged cell is pushed too, since leaving it out would shift the column index of
            // the cells after it.
            row.cells.push_back(std::move(cell));
        }
        t.rows.push_back(std::move(row));
    }
    return t;
}

// Scaling compounds: two calls with 0.5 take a width of 914400 to 457200 and then to 228600.
void scale_table(xml::Element& tbl, double scale_x, double scale_y) {
    if (xml::Element* grid = tbl.child_mut("tblGrid")) {
        for (xml::Element& col : grid->elements_mut()) {
            if (!col.is("gridCol")) continue;
            col.set_attr("w", std::to_string(saturate(static_cast<double>(emu(col, "w")) * scale_x)));
        }
    }
    for (xml::Element& tr : tbl.elements_mut()) {
        if (!tr.is("tr")) continue;
        tr.set_attr("h", std::to_string(saturate(static_cast<double>(emu(tr, "h")) * scale_y)));
    }
}

xml::Element* cell_mut(xml::Element& tbl, std::size_t row, std::size_t column) {
    std::size_t r = 0;
    for (xml::Element& tr : tbl.elements_mut()) {
        if (!tr.is("tr")) continue;
        if (r++ != row) continue;
        std::size_t c = 0;
        for (xml::Element& tc : tr.elements_mut()) {
            if (!tc.is("tc")) continue;
            if (c++ == column) return &tc;
        }
        // The row exists but is too short, so the search ends here instead of going on to later
        // rows.
        return nullptr;
    }
    return nullptr;
}

}  // namespace ovisto::presentation::table
