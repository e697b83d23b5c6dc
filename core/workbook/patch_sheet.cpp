// Worksheet patching: changed cells, row heights, column widths and the dimension spliced
// into the part as read. Every other byte of the part is kept.
#include "core/workbook/patch.hpp"

#include <algorithm>
#include <cmath>

#include "core/workbook/xmltext.hpp"

namespace ovisto::workbook::patch {

namespace {

// These four are all that XML counts as white space; std::isspace would accept more and depends on
// the locale.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Where an empty element written with a start tag at [start, end) really ends: past its end
// tag when the source wrote one (blanks between allowed), else `end`.
std::size_t element_end(std::string_view text, std::size_t start, std::size_t end) {
    const std::string_view tag = text.substr(start, end - start);
    if (tag.ends_with("/>")) return end;
    // If the name can't be read, no end tag can be matched, so the start tag's own end is used.
    auto name = tag_name(tag);
    if (!name) return end;
    std::size_t at = end;
    while (at < text.size() && is_space(text[at])) ++at;
    const std::string close = "</" + *name;
    if (text.substr(at).starts_with(close)) {
        std::size_t k = at + close.size();
        while (k < text.size() && is_space(text[k])) ++k;
        // The test for ">" also rejects longer names: "</cols>" begins with "</col" but goes on
        // with "s", so it is not taken for the end of a col.
        if (k < text.size() && text[k] == '>') return k + 1;
    }
    return end;
}


// Keeps the colon, so the result can stand directly before a local name: "x:c" gives "x:", and "c"
// gives an empty prefix.
std::string_view own_prefix(std::string_view qname) {
    const auto colon = qname.rfind(':');
    return colon == std::string_view::npos ? std::string_view{} : qname.substr(0, colon + 1);
}

// Gathers inserted text by offset, so pieces bound for the same place become one replacement,
// joined in the order they were added. Callers therefore have to add neighbours in their final
// order, as is done below with ascending columns and rows.
struct Insertions {
    std::map<std::size_t, std::string> at;
    void add(std::size_t offset, std::string_view bytes) { at[offset] += bytes; }
    void flush(std::vector<Replacement>& out) {
        for (auto& [offset, bytes] : at) out.push_back({offset, offset, std::move(bytes)});
        at.clear();
    }
};

// The col element pieces of one span as read, with the edited widths set.
Result<std::string> split_span(std::string_view tag, const scan::ColumnSpan& span,
                               const std::vector<std::pair<std::uint32_t, float>>& edited) {
    std::string out;
    // Each piece is the source tag with min and max overwritten, so a style or hidden flag of the
    // span carries over to every part of it. Columns count from zero here and from one in the XML;
    // the sum is done in 64 bits so that it can't wrap.
    auto piece = [&](std::uint32_t first, std::uint32_t last, std::optional<float> width) -> Status {
        const std::string min = std::to_string(std::uint64_t{first} + 1);
        const std::string max = std::to_string(std::uint64_t{last} + 1);
        std::vector<AttributeEdit> edits{{"min", min}, {"max", max}};
        std::string w;
        if (width) {
            w = size_text(*width);
            edits.push_back({"width", w});
            edits.push_back({"customWidth", "1"});
        }
        auto t = rebuild_tag(tag, edits, true);
        if (!t) return Unexpected(t.error());
        out += *t;
        return {};
    };
    // The cursor is the first column not yet written. For a span of columns 0 to 9 with new widths
    // for 2 and 3, the pieces are 0-1, 2, 3 and 4-9, written as min and max 1-2, 3-3, 4-4 and
    // 5-10. This needs `edited` in ascending order and within the span.
    std::uint64_t cursor = span.first;
    for (const auto& [c, w] : edited) {
        // A gap before the edited column keeps the old width. c is above the cursor here, so c - 1
        // can't go below zero.
        if (cursor < c) {
            if (auto ok = piece(static_cast<std::uint32_t>(cursor), c - 1, std::nullopt); !ok) return Unexpected(ok.error());
        }
        if (auto ok = piece(c, c, w); !ok) return Unexpected(ok.error());
        cursor = std::uint64_t{c} + 1;
    }
    // False when the last edited column is also the last of the span, and then no tail is written.
    if (span.last >= cursor) {
        if (auto ok = piece(static_cast<std::uint32_t>(cursor), span.last, std::nullopt); !ok) {
            return Unexpected(ok.error());
        }
    }
    return out;
}

// A width inside an existing span splits that span; any other width becomes a new col element.
// Without a cols element the code reads sheet.sheet_data, which patch_sheet has checked before it
// calls this.
Status column_edits(std::string_view text, const scan::SheetXml& sheet, const std::map<std::uint32_t, float>& widths,
                    std::vector<Replacement>& out) {
    const std::string& p = sheet.prefix;
    const std::vector<scan::ColumnSpan> none;
    const std::vector<scan::ColumnSpan>& spans = sheet.cols ? sheet.cols->spans : none;
    // a. columns no span covers, grouped by where they go
    Insertions fresh;
    for (const auto& [c, w] : widths) {
        const bool covered = std::any_of(spans.begin(), spans.end(), [&](const auto& s) { return s.first <= c && c <= s.last; });
        if (covered) continue;
        std::size_t offset = std::string_view::npos;
        // The new element goes before the first span that starts further right, which keeps the
        // list in column order. With spans 0-1 and 5-6, columns 3 and 4 both go before the second
        // span, joined under one offset.
        for (const auto& s : spans) {
            if (s.first > c) {
                offset = s.start;
                break;
            }
        }
        // Without a cols element the 0 is only a common key: the pieces are wrapped below and
        // placed elsewhere.
        if (offset == std::string_view::npos) offset = sheet.cols ? sheet.cols->location.close_start : 0;
        fresh.add(offset, "<" + p + "col min=\"" + std::to_string(std::uint64_t{c} + 1) + "\" max=\"" +
                              std::to_string(std::uint64_t{c} + 1) + "\" width=\"" + size_text(w) +
                              "\" customWidth=\"1\"/>");
    }
    // b. spans holding edited columns are split around them
    for (const auto& s : spans) {
        std::vector<std::pair<std::uint32_t, float>> edited;
        for (auto it = widths.lower_bound(s.first); it != widths.end() && it->first <= s.last; ++it) edited.push_back(*it);
        if (edited.empty()) continue;
        const std::string_view tag = text.substr(s.start, s.end - s.start);
        auto pieces = split_span(tag, s, edited);
        if (!pieces) return Unexpected(pieces.error());
        // The pieces close themselves, so the replaced range must take in an end tag that the
        // source may have written for the col.
        out.push_back({s.start, element_end(text, s.start, s.end), std::move(*pieces)});
    }
    if (fresh.at.empty()) return {};
    // c. where the new elements go
    if (!sheet.cols) {
        // The schema wants cols ahead of sheetData, hence the insertion at the start of that
        // element.
        std::string all = "<" + p + "cols>";
        for (auto& [offset, bytes] : fresh.at) all += bytes;
        all += "</" + p + "cols>";
        out.push_back({sheet.sheet_data->open_start, sheet.sheet_data->open_start, std::move(all)});
        return {};
    }
    const scan::ElementSpan& loc = sheet.cols->location;
    // A self-closing cols has no inside to insert into, so it is replaced by an opening tag, the
    // new elements and a matching end tag. No spans exist to be split in this case, so nothing
    // else touches the range.
    if (loc.empty) {
        const std::string_view tag = text.substr(loc.open_start, loc.open_end - loc.open_start);
        auto open = rebuild_tag(tag, {}, false);
        auto name = tag_name(tag);
        if (!open) return Unexpected(open.error());
        if (!name) return Unexpected(name.error());
        std::string all = *open;
        for (auto& [offset, bytes] : fresh.at) all += bytes;
        all += "</" + *name + ">";
        out.push_back({loc.open_start, loc.open_end, std::move(all)});
        return {};
    }
    fresh.flush(out);
    return {};
}

// Serves newly written rows; rows already in the part get their height through row_tag.
// customHeight marks the height as set explicitly, so that it isn't fitted to the content again.
std::string height_attributes(std::optional<float> height) {
    if (!height) return {};
    return " ht=\"" + size_text(*height) + "\" customHeight=\"1\"";
}

}  // namespace

// Tells what to write where the part has no such cell yet, with nullopt for nothing. A style alone
// still makes an empty styled cell, whereas Value and Removed only make sense for a cell that
// exists.
std::optional<CellBody> Change::written() const {
    switch (kind) {
        case Kind::Write: return body;
        case Kind::Style:
            if (body.style) {
                CellBody b;
                b.style = body.style;
                return b;
            }
            return std::nullopt;
        case Kind::Value:
        case Kind::Removed: return std::nullopt;
    }
    return std::nullopt;
}

std::string size_text(float size) {
    // Rounding to two decimals removes the noise of widening a float: 8.43f is about 8.4300003 as
    // a double and comes out as 8.43.
    const double rounded = std::round(static_cast<double>(size) * 100.0) / 100.0;
    // The comparison also holds for negative zero, so -0.001, which rounds to -0.0, is written
    // without a sign.
    return shortest_text(rounded == 0 ? 0.0 : rounded);
}

// The prefix has to include its colon. Children are written in the schema's order: formula, value,
// inline text. A body with style 3 and value 7 at B2 gives <c r="B2" s="3"><v>7</v></c>.
std::string render(std::string_view prefix, CellRef cell, const CellBody& body) {
    std::string out = "<";
    out += prefix;
    out += "c r=\"";
    out += cell.to_string();
    out += '"';
    if (body.style) out += " s=\"" + std::to_string(*body.style) + "\"";
    // The type decides how a reader takes the value, for instance as a number or as a shared
    // string index, so the caller must set it to fit the content.
    if (body.cell_type) {
        out += " t=\"";
        out += *body.cell_type;
        out += '"';
    }
    if (!body.formula && !body.value && !body.inline_text) return out + "/>";
    out += '>';
    const std::string p(prefix);
    if (body.formula) out += "<" + p + "f>" + xmltext::entities(*body.formula) + "</" + p + "f>";
    if (body.value) out += "<" + p + "v>" + xmltext::content(*body.value) + "</" + p + "v>";
    if (body.inline_text) {
        out += "<" + p + "is><" + p + "t";
        if (xmltext::needs_preserve(*body.inline_text)) out += " xml:space=\"preserve\"";
        out += ">" + xmltext::content(*body.inline_text) + "</" + p + "t></" + p + "is>";
    }
    return out + "</" + p + "c>";
}

// An empty optional in a successful result means that the tag needs no change. `span` holds the
// lowest and highest column of the added cells, counted from zero.
Result<std::optional<std::string>> row_tag(std::string_view tag, std::optional<std::pair<std::uint32_t, std::uint32_t>> span,
                                           std::optional<float> height, bool self_closing) {
    std::vector<AttributeEdit> edits;
    std::string spans_text, height_text;
    if (span) {
        auto value = attribute_value(tag, "spans");
        if (!value) return Unexpected(value.error());
        // A missing spans attribute is not added, and one that can't be read stays as it is; it is
        // an optional hint in the format.
        if (*value) {
            const std::string& v = **value;
            const auto colon = v.find(':');
            if (colon != std::string::npos) {
                auto low = scan::number_u32(std::string_view(v).substr(0, colon));
                auto high = scan::number_u32(std::string_view(v).substr(colon + 1));
                if (low && high) {
                    // The range only ever widens: "2:5" with cells added in columns 0 to 2 becomes
                    // "1:5". Removing cells does not narrow it.
                    const std::uint64_t lo = std::min<std::uint64_t>(*low, std::uint64_t{span->first} + 1);
                    const std::uint64_t hi = std::max<std::uint64_t>(*high, std::uint64_t{span->second} + 1);
                    spans_text = std::to_string(lo) + ":" + std::to_string(hi);
                    // Without this test a row whose range already fits would be rebuilt for
                    // nothing.
                    if (spans_text != v) edits.push_back({"spans", spans_text});
                }
            }
        }
    }
    if (height) {
        height_text = size_text(*height);
        edits.push_back({"ht", height_text});
        edits.push_back({"customHeight", "1"});
    }
    if (edits.empty()) return std::optional<std::string>{};
    auto rebuilt = rebuild_tag(tag, edits, self_closing);
    if (!rebuilt) return Unexpected(rebuilt.error());
    return std::optional<std::string>(std::move(*rebuilt));
}

// Scans the text and passes on to the other overload, which a caller that already holds a scan of
// the same text can use directly.
Result<std::string> patch_sheet(std::string_view text, const SheetPatch& input) {
    auto scanned = scan::sheet(text);
    if (!scanned) return Unexpected(scanned.error());
    return patch_sheet(text, input, *scanned);
}

// `sheet` must be a scan of exactly this text, since every range below is cut by its offsets.
// Columns come first, then rows with their cells, then the dimension; nothing is applied until the
// final splice, so all offsets stay valid throughout.
Result<std::string> patch_sheet(std::string_view text, const SheetPatch& input, const scan::SheetXml& sheet) {
    if (!sheet.sheet_data) return Unexpected(CoreError::convert("worksheet has no sheetData"));
    const std::string& p = sheet.prefix;

    // The first row of each index, by index (parts write rows in order: mostly no sort).
    using RowAt = std::pair<std::uint32_t, const scan::ScannedRow*>;
    std::vector<RowAt> rows;
    rows.reserve(sheet.rows.size());
    for (const auto& r : sheet.rows) rows.emplace_back(r.index, &r);
    auto by_index = [](const RowAt& a, const RowAt& b) { return a.first < b.first; };
    // The sort has to be stable: among rows with the same index the one first in the document
    // stays in front, and that is the one std::unique keeps.
    if (!std::is_sorted(rows.begin(), rows.end(), by_index)) std::stable_sort(rows.begin(), rows.end(), by_index);
    rows.erase(std::unique(rows.begin(), rows.end(), [](const RowAt& a, const RowAt& b) { return a.first == b.first; }),
               rows.end());
    auto row_of = [&rows](std::uint32_t r) -> const scan::ScannedRow* {
        auto it = std::lower_bound(rows.begin(), rows.end(), r, [](const RowAt& a, std::uint32_t i) { return a.first < i; });
        return it != rows.end() && it->first == r ? it->second : nullptr;
    };

    // The changes row by row (the map runs in row order), with the rows only a height touches.
    std::vector<std::pair<CellRef, const Change*>> items;
    items.reserve(input.changes.size());
    for (const auto& [at, change] : input.changes) items.emplace_back(at, &change);
    struct RowChanges {
        std::uint32_t row;
        std::span<const std::pair<CellRef, const Change*>> changes;
    };
    std::vector<RowChanges> by_row;
    {
        std::size_t i = 0;
        auto h = input.row_heights.begin();
        // Merges two ascending sequences by taking the smaller next row. Changes in rows 2, 2 and
        // 5 with heights for 3 and 5 give row 2 with two changes, row 3 with none, and row 5 with
        // one change and a height.
        while (i < items.size() || h != input.row_heights.end()) {
            std::uint32_t r = i < items.size() ? items[i].first.row : h->first;
            if (h != input.row_heights.end()) r = std::min(r, h->first);
            std::size_t j = i;
            while (j < items.size() && items[j].first.row == r) ++j;
            by_row.push_back({r, std::span(items).subspan(i, j - i)});
            i = j;
            if (h != input.row_heights.end() && h->first == r) ++h;
        }
    }

    std::vector<Replacement> out;
    if (!input.column_widths.empty()) {
        if (auto ok = column_edits(text, sheet, input.column_widths, out); !ok) return Unexpected(ok.error());
    }

    Insertions new_rows;
    Insertions new_cells;
    // A row with content is edited piece by piece, an empty one is replaced as a whole, and a
    // missing one is written new. The first two cases end in continue.
    for (const auto& [r, changes] : by_row) {
        std::optional<float> height;
        if (auto h = input.row_heights.find(r); h != input.row_heights.end()) height = h->second;
        std::vector<std::pair<CellRef, CellBody>> bodies;
        for (const auto& [at, change] : changes) {
            // These are the cells to be created if the row has none yet; a row with content
            // decides cell by cell instead.
            if (auto b = change->written()) bodies.emplace_back(at, std::move(*b));
        }
        std::string cell_text;
        for (const auto& [at, b] : bodies) cell_text += render(p, at, b);

        const scan::ScannedRow* found = row_of(r);
        if (found && !found->empty) {
            const scan::ScannedRow& row = *found;
            std::optional<std::pair<std::uint32_t, std::uint32_t>> inserted;
            for (const auto& [at, change] : changes) {
                const scan::ScannedCell* cell = nullptr;
                for (const auto& c : row.cells) {
                    if (c.row == at.row && c.column == at.column) {
                        cell = &c;
                        break;
                    }
                }
                if (cell) {
                    switch (change->kind) {
                        // Write replaces the whole element, so an old formula or value goes with
                        // it. Style below changes only the start tag and keeps the content.
                        case Change::Kind::Write: out.push_back({cell->start, cell->end, render(p, at, change->body)}); break;
                        case Change::Kind::Removed: out.push_back({cell->start, cell->end, {}}); break;
                        case Change::Kind::Style: {
                            const std::string_view tag = text.substr(cell->open_start(), cell->open_end - cell->open_start());
                            const std::string s = change->body.style ? std::to_string(*change->body.style) : std::string();
                            // A change without a style passes a null value, so the cell ends up
                            // without an s attribute instead of with an empty one.
                            const AttributeEdit edit{"s", change->body.style ? std::optional<std::string_view>(s) : std::nullopt};
                            auto rebuilt = rebuild_tag(tag, std::span(&edit, 1), cell->open_end == cell->end);
                            if (!rebuilt) return Unexpected(rebuilt.error());
                            out.push_back({cell->open_start(), cell->open_end, std::move(*rebuilt)});
                            break;
                        }
                        case Change::Kind::Value: {
                            // Value only refreshes the stored result of a formula; a cell without
                            // one is left as it was.
                            if (!cell->formula) break;
                            const std::string_view tag = text.substr(cell->open_start(), cell->open_end - cell->open_start());
                            const std::string s = change->body.style ? std::to_string(*change->body.style) : std::string();
                            const AttributeEdit edits[] = {
                                {"s", change->body.style ? std::optional<std::string_view>(s) : std::nullopt},
                                {"t", change->body.cell_type}};
                            auto rebuilt = rebuild_tag(tag, edits, false);
                            auto name = tag_name(tag);
                            if (!rebuilt) return Unexpected(rebuilt.error());
                            if (!name) return Unexpected(name.error());
                            // The cell's own prefix is used here, not the sheet's, so that the new
                            // value element matches the tag that is kept.
                            const std::string q(own_prefix(*name));
                            std::string bytes = std::move(*rebuilt);
                            // The formula element is copied byte for byte, which preserves its
                            // attributes, such as those of shared and array formulas. Everything
                            // else in the cell, the old value included, is dropped.
                            bytes += text.substr(cell->formula->start, cell->formula->end - cell->formula->start);
                            if (change->body.value) bytes += "<" + q + "v>" + xmltext::content(*change->body.value) + "</" + q + "v>";
                            bytes += "</" + *name + ">";
                            out.push_back({cell->start, cell->end, std::move(bytes)});
                            break;
                        }
                    }
                    continue;
                }
                auto body = change->written();
                if (!body) continue;
                // A new cell goes before the first cell to its right, or before the row's end tag
                // if there is none. In a row with A and D, new cells B and C share the offset of D
                // and are joined in that order.
                std::size_t offset = row.close_start;
                for (const auto& c : row.cells) {
                    if (c.column > at.column) {
                        offset = c.start;
                        break;
                    }
                }
                new_cells.add(offset, render(p, at, *body));
                inserted = inserted ? std::pair{std::min(inserted->first, at.column), std::max(inserted->second, at.column)}
                                    : std::pair{at.column, at.column};
            }
            // Also runs when no cell was inserted, since a height alone may change the tag. The
            // range ends before the row's content, so it doesn't overlap the cell edits.
            auto tag = row_tag(text.substr(row.open_start, row.open_end - row.open_start), inserted, height, false);
            if (!tag) return Unexpected(tag.error());
            if (*tag) out.push_back({row.open_start, row.open_end, std::move(**tag)});
            continue;
        }
        // Changes that write nothing, such as removing a cell from a row without any, must not
        // create or touch a row.
        if (bodies.empty() && !height) continue;
        if (found) {
            const scan::ScannedRow& row = *found;
            const std::string_view source = text.substr(row.open_start, row.open_end - row.open_start);
            std::optional<std::pair<std::uint32_t, std::uint32_t>> span;
            // The bodies follow the order of the change map, so front and back are taken as the
            // lowest and highest column.
            if (!bodies.empty()) span = std::pair{bodies.front().first.column, bodies.back().first.column};
            auto tag = row_tag(source, span, height, cell_text.empty());
            if (!tag) return Unexpected(tag.error());
            std::string bytes;
            if (!cell_text.empty()) {
                if (*tag) {
                    bytes = std::move(**tag);
                } else {
                    // row_tag had nothing to change, but the tag in the source closes itself and
                    // has to be opened before cells can follow.
                    auto open = rebuild_tag(source, {}, false);
                    if (!open) return Unexpected(open.error());
                    bytes = std::move(*open);
                }
                auto name = tag_name(source);
                if (!name) return Unexpected(name.error());
                bytes += cell_text + "</" + *name + ">";
            } else {
                bytes = *tag ? std::move(**tag) : std::string(source);
            }
            out.push_back({row.open_start, row.open_end, std::move(bytes)});
            continue;
        }
        // Rows count from zero here and from one in the XML, so index 4 is written as r="5".
        std::string row_text = "<" + p + "row r=\"" + std::to_string(std::uint64_t{r} + 1) + "\"" + height_attributes(height);
        row_text += cell_text.empty() ? "/>" : ">" + cell_text + "</" + p + "row>";
        std::size_t offset = sheet.sheet_data->close_start;
        // Readers expect rows in ascending order, so the new one goes before the first row with a
        // higher index, or at the end of sheetData.
        for (const auto& row : sheet.rows) {
            if (row.index > r) {
                offset = row.open_start;
                break;
            }
        }
        new_rows.add(offset, row_text);
    }
    new_cells.flush(out);

    const scan::ElementSpan& data = *sheet.sheet_data;
    // A self-closing sheetData offers no place inside, so the gathered offsets are ignored and all
    // new rows go between a rebuilt opening tag and a new end tag.
    if (data.empty && !new_rows.at.empty()) {
        const std::string_view tag = text.substr(data.open_start, data.open_end - data.open_start);
        auto open = rebuild_tag(tag, {}, false);
        auto name = tag_name(tag);
        if (!open) return Unexpected(open.error());
        if (!name) return Unexpected(name.error());
        std::string bytes = std::move(*open);
        for (auto& [offset, rows_text] : new_rows.at) bytes += rows_text;
        bytes += "</" + *name + ">";
        out.push_back({data.open_start, data.open_end, std::move(bytes)});
    } else {
        new_rows.flush(out);
    }

    // A part without a dimension element doesn't get one.
    if (input.dimension && sheet.dimension) {
        const std::string_view tag = text.substr(sheet.dimension->start, sheet.dimension->end - sheet.dimension->start);
        const AttributeEdit edit{"ref", *input.dimension};
        auto rebuilt = rebuild_tag(tag, std::span(&edit, 1), true);
        if (!rebuilt) return Unexpected(rebuilt.error());
        // The rebuilt tag closes itself, so an end tag in the source is replaced along with it.
        out.push_back({sheet.dimension->start, element_end(text, sheet.dimension->start, sheet.dimension->end),
                       std::move(*rebuilt)});
    }
    return splice(text, std::move(out));
}

}  // namespace ovisto::workbook::patch
