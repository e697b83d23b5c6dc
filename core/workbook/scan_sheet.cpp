// The worksheet part reader: rows, cells, formulas, column widths and default sizes with the
// byte positions worksheet patching splices into.
#include "core/workbook/scan.hpp"

#include <algorithm>

#include "core/workbook/cell.hpp"
#include "core/workbook/xmltext.hpp"

namespace ovisto::workbook::scan {

namespace {

std::optional<std::string> owned(std::optional<std::string_view> v) {
    return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
}

ElementSpan element_span(const TagEvent& e) { return {e.start, e.end, e.end, e.is_empty}; }

struct CellState {
    std::optional<ScannedCell> cell;
    std::optional<std::size_t> value_start;
    std::optional<std::size_t> text_start;
    std::optional<ScannedFormula> formula;  // being read; its start tag's end below
    std::size_t formula_open_end = 0;
    std::size_t phonetic = 0;
};

class SheetReader {
public:
    explicit SheetReader(std::string_view bytes) : bytes_(bytes) {}

    void on(const TagEvent& e) {
        if (e.is_end) {
            end_tag(e);
        } else {
            start_tag(e);
        }
    }

    SheetXml take() { return std::move(out_); }

private:
    std::string text(std::size_t from, std::size_t to) const {
        return from <= to ? xmltext::raw_text(bytes_.substr(from, to - from)) : std::string();
    }

    void start_tag(const TagEvent& e) {
        if (e.depth == 0) {
            out_.prefix = prefix_of(e.tag);
            return;
        }
        std::string_view local = e.tag.local();
        if (local == "c") {
            cell(e);
        } else if (local == "v") {
            if (state_.cell && !e.is_empty) state_.value_start = e.end;
        } else if (local == "f") {
            formula(e);
        } else if (local == "t") {
            if (!state_.cell || state_.phonetic != 0) return;
            if (e.is_empty) {
                if (!state_.cell->inline_text) state_.cell->inline_text.emplace();
            } else {
                state_.text_start = e.end;
            }
        } else if (local == "rPh") {
            if (state_.cell && !e.is_empty) ++state_.phonetic;
        } else if (local == "row") {
            row(e);
        } else if (local == "col") {
            col(e);
        } else if (local == "sheetFormatPr") {
            out_.default_col_width = number_f32(attr(e.tag, "defaultColWidth"));
            out_.base_col_width = number_f32(attr(e.tag, "baseColWidth"));
            out_.default_row_height = number_f32(attr(e.tag, "defaultRowHeight"));
        } else if (local == "dimension") {
            out_.dimension = Span{e.start, e.end};
        } else if (local == "sheetData") {
            out_.sheet_data = element_span(e);
        } else if (local == "cols" && e.depth == 1) {
            out_.cols = ColsXml{{}, element_span(e)};
            in_cols_ = !e.is_empty;
        }
    }

    void row(const TagEvent& e) {
        auto r = number_u32(attr(e.tag, "r"));
        std::uint32_t index = r && *r != 0 ? *r - 1 : row_counter_;
        row_counter_ = index + 1;  // wraps only past u32, like the index itself
        column_counter_ = 0;
        ScannedRow row;
        row.index = index;
        row.height = number_f32(attr(e.tag, "ht"));
        row.open_start = e.start;
        row.open_end = e.end;
        row.close_start = e.start;
        row.empty = e.is_empty;
        if (e.is_empty) {
            out_.rows.push_back(std::move(row));
        } else {
            // Rows of a sheet are mostly alike: room for as many cells as the last one had
            // spares the reallocations that freed blocks make slow.
            row.cells.reserve(last_cells_);
            open_row_ = std::move(row);
        }
    }

    void cell(const TagEvent& e) {
        if (!open_row_) return;
        ScannedCell c;
        std::optional<std::uint32_t> column, row;
        if (auto r = attr(e.tag, "r")) {
            if (auto col = parse_column(*r, 0)) {
                if (auto rw = parse_row(*r, col->end)) column = col->index, row = rw->index;
            }
        }
        if (!column) {
            column = column_counter_;
            row = row_counter_ - 1;
        }
        column_counter_ = *column + 1;
        c.row = *row;
        c.column = *column;
        c.style = number_u32(attr(e.tag, "s"));
        c.cell_type = owned(attr(e.tag, "t"));
        c.start = c.open_start = e.start;
        c.end = c.open_end = e.end;
        if (e.is_empty) {
            open_row_->cells.push_back(std::move(c));
            return;
        }
        state_ = CellState{};
        state_.cell = std::move(c);
    }

    void formula(const TagEvent& e) {
        if (!state_.cell) return;
        ScannedFormula f;
        f.formula_type = owned(attr(e.tag, "t"));
        f.reference = owned(attr(e.tag, "ref"));
        f.shared_index = number_u32(attr(e.tag, "si"));
        f.start = e.start;
        f.end = e.end;
        if (e.is_empty) {
            state_.cell->formula = std::move(f);
        } else {
            state_.formula = std::move(f);
            state_.formula_open_end = e.end;
        }
    }

    // Only the sheet's own cols element counts: a col inside an extension says nothing of
    // this sheet's widths, and patching must not edit it.
    void col(const TagEvent& e) {
        if (!in_cols_) return;
        auto min = number_u32(attr(e.tag, "min"));
        auto max = number_u32(attr(e.tag, "max"));
        if (!min || !max || *min == 0) return;
        std::uint32_t first = *min - 1;
        std::uint32_t last = std::max(*min, *max) - 1;
        if (auto width = number_f32(attr(e.tag, "width"))) out_.columns.push_back({first, last, *width});
        if (out_.cols) out_.cols->spans.push_back({e.start, e.end, first, last});
    }

    void end_tag(const TagEvent& e) {
        std::string_view name = e.name;
        if (name == "c") {
            if (!state_.cell) return;
            ScannedCell c = std::move(*state_.cell);
            state_.cell.reset();
            c.end = e.end;
            if (open_row_) open_row_->cells.push_back(std::move(c));
        } else if (name == "f") {
            auto f = std::move(state_.formula);
            state_.formula.reset();
            if (state_.cell && f) {
                f->text = text(state_.formula_open_end, e.start);
                f->end = e.end;
                state_.cell->formula = std::move(f);
            }
        } else if (name == "v") {
            auto at = state_.value_start;
            state_.value_start.reset();
            if (state_.cell && at) state_.cell->value = text(*at, e.start);
        } else if (name == "t") {
            auto at = state_.text_start;
            state_.text_start.reset();
            if (state_.cell && at) {
                if (!state_.cell->inline_text) state_.cell->inline_text.emplace();
                *state_.cell->inline_text += text(*at, e.start);
            }
        } else if (name == "rPh") {
            if (state_.phonetic > 0) --state_.phonetic;
        } else if (name == "row") {
            if (!open_row_) return;
            open_row_->close_start = e.start;
            last_cells_ = std::min<std::size_t>(open_row_->cells.size(), 1024);
            out_.rows.push_back(std::move(*open_row_));
            open_row_.reset();
        } else if (name == "cols") {
            if (out_.cols && e.depth == 1) {
                out_.cols->location.close_start = e.start;
                in_cols_ = false;
            }
        } else if (name == "sheetData") {
            if (out_.sheet_data) out_.sheet_data->close_start = e.start;
        }
    }

    std::string_view bytes_;
    SheetXml out_;
    CellState state_;
    std::optional<ScannedRow> open_row_;
    std::uint32_t row_counter_ = 0;
    std::uint32_t column_counter_ = 0;
    bool in_cols_ = false;
    std::size_t last_cells_ = 0;
};

}  // namespace

Result<SheetXml> sheet(std::string_view bytes) {
    SheetReader reader(bytes);
    auto ok = walk(bytes, [&](const TagEvent& e) { reader.on(e); });
    if (!ok) return Unexpected(ok.error());
    return reader.take();
}

}  // namespace ovisto::workbook::scan
