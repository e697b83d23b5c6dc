// The block level of the writer: the body loop, tables over their kept skeletons, the
// switch between the main part and a header, footer or notes part, the section with its
// headers and footers, the notes, and the assembly of the package.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <mutex>
#include <unordered_set>

#include "core/base/ascii.hpp"
#include "core/base/atomic_write.hpp"
#include "core/document/docx/docx_util.hpp"
#include "core/document/docx/docx_writer.hpp"
#include "core/document/formats.hpp"

namespace ovisto::document::docx {

using xml::Element;
using xml::Node;

namespace {

std::vector<const Element*> direct(const Element& e, std::string_view local_name) {
    std::vector<const Element*> out;
    for (const Element& c : e.elements())
        if (c.is(local_name)) out.push_back(&c);
    return out;
}

std::size_t span_of(const Element& tc) {
    const Element* tcpr = tc.child("tcPr");
    const Element* gs = tcpr ? tcpr->child("gridSpan") : nullptr;
    auto v = gs ? gs->attr("val") : std::nullopt;
    auto n = v ? parse_u64(*v) : std::nullopt;
    return n && *n > 0 ? static_cast<std::size_t>(*n) : 1;
}

// The start column of each cell of a source row.
std::vector<std::size_t> source_columns(const Element& tr) {
    std::vector<std::size_t> out;
    std::size_t col = 0;
    for (const Element* tc : direct(tr, "tc")) {
        out.push_back(col);
        col += span_of(*tc);
    }
    return out;
}

// A "vMerge" that continues the cell above (no "val", or any value but "restart").
bool continues(const Element& vmerge) {
    auto v = vmerge.attr("val");
    return !v || *v != "restart";
}

// Whether the cell's own properties continue a vertical merge from the cell above.
bool continues_above(const Element& tc) {
    const Element* tcpr = tc.child("tcPr");
    if (!tcpr) return false;
    for (const Element& c : tcpr->elements())
        if (c.is("vMerge") && continues(c)) return true;
    return false;
}

std::string twips_text(double points) { return std::to_string(to_twips(points)); }

bool same_native(const std::optional<Native>& a, const std::optional<Native>& b) { return a == b; }

bool same_image(const Image& a, const Image& b) {
    return a.width == b.width && a.height == b.height && a.data.view() == b.data.view() && a.format == b.format &&
           same_native(a.native, b.native);
}

}  // namespace

std::uint32_t max_drawing_id(const Element& element) {
    std::uint32_t best = 0;
    if (element.is("docPr")) {
        if (auto id = element.attr("id")) {
            if (auto n = parse_u64(*id); n && *n <= 0xFFFFFFFFu) best = static_cast<std::uint32_t>(*n);
        }
    }
    for (const Element& c : element.elements()) best = std::max(best, max_drawing_id(c));
    return best;
}

bool same_paragraphs(const std::vector<Paragraph>& a, const std::vector<Image>& ia, const std::vector<Paragraph>& b,
                     const std::vector<Image>& ib) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const Paragraph& pa = a[i];
        const Paragraph& pb = b[i];
        if (!(pa.style == pb.style) || !same_native(pa.native, pb.native)) return false;
        if (pa.runs.size() != pb.runs.size()) return false;
        for (std::size_t r = 0; r < pa.runs.size(); ++r) {
            Run ra = pa.runs[r];
            Run rb = pb.runs[r];
            const bool has_a = ra.image && *ra.image < ia.size();
            const bool has_b = rb.image && *rb.image < ib.size();
            if (has_a != has_b) return false;
            if (has_a && !same_image(ia[*ra.image], ib[*rb.image])) return false;
            ra.image.reset();
            rb.image.reset();
            if (!(ra == rb)) return false;
        }
    }
    return true;
}

std::vector<std::string> plan_note_ids(const std::vector<Note>& notes, const Element* existing, bool patching) {
    std::vector<std::optional<std::string>> kept;
    for (const Note& n : notes) {
        std::optional<std::string> id;
        if (auto e = package::parse_native(n.native, DocFormat::Docx, patching)) {
            if (auto v = e->attr("id")) id = std::string(*v);
        }
        kept.push_back(std::move(id));
    }
    std::unordered_set<std::string> used;
    if (existing) {
        for (const Element& c : existing->elements()) {
            if (!c.is("footnote") || is_regular_note(c)) continue;
            if (auto v = c.attr("id")) used.insert(std::string(*v));
        }
    }
    auto parse_i64 = [](std::string_view s) -> std::optional<std::int64_t> {
        if (!s.empty() && s[0] == '+') s.remove_prefix(1);
        std::int64_t v = 0;
        auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
        return v;
    };
    std::int64_t largest = -1;
    bool any = false;
    auto consider = [&](const std::string& s) {
        if (auto v = parse_i64(s)) {
            largest = any ? std::max(largest, *v) : *v;
            any = true;
        }
    };
    for (const auto& s : used) consider(s);
    for (const auto& s : kept)
        if (s) consider(*s);
    std::int64_t next = any ? std::max<std::int64_t>(largest, 0) + 1 : 1;
    if (any && largest == INT64_MAX) next = INT64_MAX;
    std::vector<std::string> out;
    for (auto& id : kept) {
        if (id && used.insert(*id).second) {
            out.push_back(*id);
            continue;
        }
        while (used.contains(std::to_string(next))) ++next;
        out.push_back(std::to_string(next));
        used.insert(out.back());
    }
    return out;
}

// --- parts

const Element* Writer::kept_view(const Native* native) {
    if (!patching || !native || native->format != DocFormat::Docx) return nullptr;
    const std::string& markup = native->markup;
    const auto tree = [](const auto& entry) { return entry.second ? &*entry.second : nullptr; };
    for (std::size_t i = 0; i < kRecentKept && recent_kept_[i]; ++i) {
        const auto* entry = recent_kept_[i];
        if (entry->first != markup) continue;
        std::rotate(recent_kept_.begin(), recent_kept_.begin() + static_cast<std::ptrdiff_t>(i),
                    recent_kept_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        return tree(*entry);
    }
    auto [at, fresh] = kept_trees_.try_emplace(markup);
    if (fresh) {
        if (auto e = xml::parse(markup)) at->second = std::move(*e);
    }
    // Entries of an unordered map stay where they are as it grows.
    std::move_backward(recent_kept_.begin(), recent_kept_.end() - 1, recent_kept_.end());
    recent_kept_[0] = &*at;
    return tree(*at);
}

std::optional<xml::ViewTree> Writer::kept_once(const Native* native) const {
    if (!patching || !native || native->format != DocFormat::Docx) return std::nullopt;
    auto tree = xml::parse_view(native->markup);
    if (!tree) return std::nullopt;
    return std::move(*tree);
}

std::optional<Element> Writer::kept_tree(const Native* native) {
    const Element* kept = kept_view(native);
    return kept ? std::optional<Element>(*kept) : std::nullopt;
}

Status Writer::enter(const std::string& part) {
    auto rels = opc::Relationships::load(package, part);
    if (!rels) return std::unexpected(rels.error());
    part_rels = std::move(*rels);
    saved_image_rels = std::move(image_rels);
    image_rels.clear();
    flow.reset();
    return {};
}

void Writer::leave() {
    std::optional<opc::Relationships> rels = std::move(part_rels);
    part_rels.reset();
    if (rels && rels->changed) package.put(rels->path, xml::serialize(rels->root));
    image_rels = std::move(saved_image_rels);
    saved_image_rels.clear();
    flow.reset();
}

// --- blocks

// The body's markup goes to Writer::body_sink in pieces of about this size.
constexpr std::size_t kBodyPiece = 64 * 1024;
// The deflate level of what a save writes anew.
constexpr std::uint32_t kDeflateLevel = 6;

Status Writer::blocks(std::string& out) {
    // Each block goes into the markup as soon as it is made.
    bool any = false;
    const auto emit = [&](const Element& e) {
        e.write(out);
        any = true;
    };
    const auto break_paragraph = [] { return w("p").with_child(w("r").with_child(w("br").with_attr("w:type", "page"))); };
    // A page break waits for the block after it: a paragraph that starts a new page by its own
    // property or its style's carries it, so it is not written twice.
    bool pending_break = false;
    // The paragraph before ends with the break that comes next.
    bool carried = false;
    const std::vector<Block>& all = document.blocks;
    // The source's pieces line up with the blocks while there are as many of them as were read.
    const std::vector<BodyPiece>* pieces =
        source_body && source_body->main && source_body->blocks == all.size() ? &source_body->pieces : nullptr;
    std::size_t piece = 0;
    // Which pieces' blocks are as read, all told before any is written (a long body's on two
    // threads, while the deflating thread has nothing to do yet).
    std::vector<std::uint8_t> unchanged(pieces ? pieces->size() : 0);
    if (pieces) {
        const std::span<const Block> blocks(all);
        look_in_halves(*pieces, all.size(), [&](std::size_t from, std::size_t to) {
            for (std::size_t k = from; k < to; ++k) {
                const BodyPiece& p = (*pieces)[k];
                if (!p.copyable || p.last > blocks.size() || p.first > p.last) continue;
                unchanged[k] = fingerprint(blocks.subspan(p.first, p.last - p.first), document.images) == p.fingerprint;
            }
        });
    }
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (body_sink && out.size() >= kBodyPiece) out = body_sink(std::move(out));
        if (pieces) {
            while (piece < pieces->size() && (*pieces)[piece].last <= i) ++piece;
            if (piece < pieces->size() && (*pieces)[piece].first == i) {
                const BodyPiece& p = (*pieces)[piece];
                // Between pieces the writer carries no page break, and a piece that ends with
                // one has it written as it was read unless the paragraph after would start its
                // page by its own property instead.
                const bool clear = !pending_break && !carried &&
                                   (!std::holds_alternative<PageBreak>(all[p.last - 1]) || p.last == all.size() ||
                                    !starts_page(all[p.last]));
                if (clear && copy_piece(p, unchanged[piece] != 0, out)) {
                    any = true;
                    i = p.last - 1;
                    continue;
                }
            }
        }
        const Block& block = all[i];
        if (std::holds_alternative<PageBreak>(block)) {
            if (std::exchange(carried, false)) continue;
            if (pending_break) emit(break_paragraph());
            pending_break = true;
            continue;
        }
        carried = false;
        const bool after_break = std::exchange(pending_break, false);
        if (const auto* p = std::get_if<Paragraph>(&block)) {
            // The first paragraph's own page break starts no page and is left as it is.
            const bool at_start = !any;
            const bool before_break = i + 1 < all.size() && std::holds_alternative<PageBreak>(all[i + 1]);
            const std::size_t at = out.size();
            auto made = paragraph_into(*p, at_start ? std::nullopt : std::optional<bool>(after_break), before_break, out);
            if (!made) return std::unexpected(made.error());
            any = true;
            // What goes before the paragraph is known once it is made; rarely any.
            // A paragraph whose own or style's property starts a new page carries the break;
            // at the start of the body the break starts no page, and a break paragraph written
            // there would make an empty one.
            const bool carries_before = made_ppr && parts().styles.page_break_before(*made_ppr);
            std::string before;
            if (after_break && !carries_before) break_paragraph().write(before);
            if (drop_cap_frame) std::exchange(drop_cap_frame, std::nullopt)->write(before);
            if (!before.empty()) out.insert(at, before);
            carried = carried_break_after;
            continue;
        }
        if (after_break) emit(break_paragraph());
        if (std::holds_alternative<Rule>(block)) {
            Element bottom = w("bottom");
            bottom.attrs = {{"w:val", "single"}, {"w:sz", "6"}, {"w:space", "1"}, {"w:color", "auto"}};
            emit(w("p").with_child(w("pPr").with_child(w("pBdr").with_child(std::move(bottom)))));
        } else if (const auto* n = std::get_if<Native>(&block)) {
            if (const Element* e = kept_view(n)) {
                emit(*e);
                continue;
            }
            std::string_view text = n->text;
            while (true) {
                const std::size_t lf = text.find('\n');
                flow.reset();
                emit(w("p").with_child(text_run(text.substr(0, lf), std::nullopt, "t")));
                if (lf == std::string_view::npos) break;
                text.remove_prefix(lf + 1);
            }
        } else if (const auto* t = std::get_if<Table>(&block)) {
            if (auto st = table(*t, out); !st) return std::unexpected(st.error());
            any = true;
        }
    }
    if (pending_break) emit(break_paragraph());
    return {};
}

bool Writer::starts_page(const Block& block) {
    const auto* p = std::get_if<Paragraph>(&block);
    if (!p) return false;
    const Element* source = kept_view(p->native);
    const std::size_t definitions = parts().styles.defs.size() + parts().styles.root.children.size() +
                                    parts().numbering.nums.size() + parts().numbering.root.children.size();
    const Element& roled = role_applied(source ? source->child("pPr") : nullptr, p->style.role, definitions);
    return parts().styles.page_break_before(roled);
}

bool Writer::copy_piece(const BodyPiece& piece, bool unchanged, std::string& out) {
    const BodyPieces& body = *source_body;
    if (!unchanged || !piece.copyable || piece.end > body.main->size() || piece.begin > piece.end) return false;
    const std::span<const Block> made(document.blocks.data() + piece.first, piece.last - piece.first);
    // The list flow goes on over the piece as it would over its paragraphs written anew, and
    // is put back as it was when one of them would not be written as it was read.
    const std::optional<std::string> current = flow.current;
    const auto last = flow.last;
    std::vector<std::string> added;
    std::size_t list = piece.lists;
    const auto step = [&](const Paragraph& p) {
        const std::string* id = nullptr;
        if (p.style.list) {
            if (list >= body.list_ids.size()) return false;
            id = &body.list_ids[list++];
        }
        return step_as_read(p, id, added);
    };
    bool kept = true;
    for (const Block& b : made) {
        if (const auto* p = std::get_if<Paragraph>(&b)) {
            kept = step(*p);
        } else if (const auto* t = std::get_if<Table>(&b)) {
            for (const Row& row : t->rows)
                for (const Cell& cell : row.cells)
                    for (const Paragraph& p : cell.paragraphs) kept = kept && step(p);
        } else {
            kept = std::holds_alternative<PageBreak>(b);
        }
        if (!kept) break;
    }
    if (!kept) {
        flow.current = current;
        flow.last = last;
        for (const std::string& id : added) flow.used.erase(id);
        return false;
    }
    out.append(std::string_view(*body.main).substr(piece.begin, piece.end - piece.begin));
    return true;
}

const Writer::CellMarkup& Writer::cell_markup(const CellShape& shape) {
    Variants<std::pair<CellShape, CellMarkup>>& variants = cell_markups_[shape.source];
    if (const auto* known = variants.find([&](const auto& v) { return v.first == shape; })) return known->second;
    static constexpr std::string_view kCellProps[] = {"tcPr"};
    Element tc = shape.source ? properties_only(*shape.source, kCellProps) : w("tc");
    Element& tcpr = child_entry(tc, "tcPr");
    if (shape.new_width) {
        remove_named(tcpr.children, "tcW");
        if (shape.auto_width) {
            tcpr.push(w("tcW").with_attr("w:w", "0").with_attr("w:type", "auto"));
        } else {
            tcpr.push(w("tcW").with_attr("w:w", twips_text(shape.width)).with_attr("w:type", "dxa"));
        }
    }
    remove_named(tcpr.children, "gridSpan");
    if (shape.span >= 2) tcpr.push(w("gridSpan").with_attr("w:val", std::to_string(shape.span)));
    if (shape.source && !shape.keep_merge) {
        remove_children(tcpr.children, [](const Element& c) { return c.is("vMerge") && continues(c); });
    }
    sort_by_schema(tcpr.children, kCellOrder);
    CellMarkup markup;
    tc.write_open(markup.open);
    tc.write_close(markup.close);
    return variants.keep({shape, std::move(markup)}).second;
}

Status Writer::table(const Table& t, std::string& out) {
    const Element* source = kept_view(t.native);
    Element tbl = source ? source->shallow() : w("tbl");

    Element tblpr;
    if (const Element* p = source ? source->child("tblPr") : nullptr) {
        tblpr = *p;
    } else {
        tblpr = w("tblPr");
        tblpr.push(w("tblW").with_attr("w:w", "0").with_attr("w:type", "auto"));
        Element borders = w("tblBorders");
        for (std::string_view side : {"top", "left", "bottom", "right", "insideH", "insideV"}) {
            Element b = w(side);
            b.attrs = {{"w:val", "single"}, {"w:sz", "4"}, {"w:space", "0"}, {"w:color", "auto"}};
            borders.push(std::move(b));
        }
        tblpr.push(std::move(borders));
    }

    std::size_t columns = 1;
    for (const Row& r : t.rows) columns = std::max(columns, r.width());

    const Element* source_grid = source ? source->child("tblGrid") : nullptr;
    std::vector<float> source_widths;
    if (source_grid) {
        for (const Element& c : source_grid->elements())
            if (c.is("gridCol")) source_widths.push_back(twips(c, "w").value_or(0.0f));
    }
    auto close = [](const std::vector<float>& a, const std::vector<float>& b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!(std::fabs(a[i] - b[i]) < 0.01f)) return false;
        return true;
    };

    const bool model_widths = t.widths.size() == columns &&
                              std::any_of(t.widths.begin(), t.widths.end(), [](float v) { return v > 0; });
    std::vector<double> widths;
    bool changed = false;
    if (model_widths) {
        widths.assign(t.widths.begin(), t.widths.end());
        changed = !close(source_widths, t.widths);
        if (changed) {
            if (Element* tw = tblpr.child_mut("tblW"); tw && tw->attr("type") == "dxa") {
                double sum = 0;
                for (double v : widths) sum += v;
                set_twips(*tw, "w", static_cast<float>(sum));
            }
        }
    } else if (source_widths.size() == columns) {
        widths.assign(source_widths.begin(), source_widths.end());
    } else {
        double total = 0;
        for (float v : source_widths) total += v;
        if (!(total > 0)) total = 451.3;
        widths.assign(columns, total / static_cast<double>(columns));
    }

    const std::vector<const Element*> source_rows = source ? direct(*source, "tr") : std::vector<const Element*>{};
    bool keep_grid = false;
    if (source_grid) {
        if (model_widths) {
            keep_grid = close(source_widths, t.widths);
        } else {
            bool shape = source_rows.size() == t.rows.size();
            for (std::size_t i = 0; shape && i < source_rows.size(); ++i)
                shape = direct(*source_rows[i], "tc").size() == t.rows[i].cells.size();
            keep_grid = shape || source_widths.size() == columns;
        }
    }
    tbl.push(std::move(tblpr));
    if (keep_grid) {
        tbl.push(*source_grid);
    } else {
        Element grid = w("tblGrid");
        for (double v : widths) grid.push(w("gridCol").with_attr("w:w", twips_text(v)));
        tbl.push(std::move(grid));
    }
    // The table goes out as it is made, row by row; it holds its properties at least.
    tbl.write_open(out);

    // Rows and cells find their properties through the index they had in the source, so an
    // inserted or deleted row or column leaves every other row and cell with its own.
    static constexpr std::string_view kRowProps[] = {"tblPrEx", "trPr"};
    // Per written row: its source row index and, per start column, the source cell index.
    struct Written {
        std::optional<std::uint32_t> source;
        std::vector<std::pair<std::size_t, std::optional<std::uint32_t>>> cells;  // start column, source cell
    };
    std::optional<Written> above;
    // The start columns of a source row, found once: each row looks at its own and the one above.
    std::vector<std::optional<std::vector<std::size_t>>> columns_of(source_rows.size());
    const auto source_columns_of = [&](std::size_t r) -> const std::vector<std::size_t>& {
        if (!columns_of[r]) columns_of[r] = source_columns(*source_rows[r]);
        return *columns_of[r];
    };
    for (const Row& row : t.rows) {
        const Element* src_row =
            row.source && *row.source < source_rows.size() ? source_rows[*row.source] : nullptr;
        Element tr = src_row ? properties_only(*src_row, kRowProps) : w("tr");
        const std::vector<const Element*> src_cells = src_row ? direct(*src_row, "tc") : std::vector<const Element*>{};
        // Whether the row above was written from the source row above this one's.
        const bool above_kept = src_row && *row.source > 0 && above && above->source == *row.source - 1;
        Written written{src_row ? row.source : std::nullopt, {}};
        // A row of cells is written cell by cell, one without any whole.
        if (!row.cells.empty()) tr.write_open(out);
        std::size_t start = 0;
        for (const Cell& cell : row.cells) {
            const std::size_t span = cell.effective_span();
            const Element* src_cell =
                src_row && cell.source && *cell.source < src_cells.size() ? src_cells[*cell.source] : nullptr;
            written.cells.emplace_back(start, src_cell ? cell.source : std::nullopt);
            CellShape shape{src_cell, !(src_cell && !changed), !model_widths, 0.0, span, false};
            if (shape.new_width && model_widths) {
                for (std::size_t c = start; c < std::min(start + span, columns); ++c) shape.width += widths[c];
            }
            // A kept continuation of a vertical merge stays only under the cell it continued.
            if (src_cell && above_kept && continues_above(*src_cell)) {
                const std::vector<std::size_t>& above_cols = source_columns_of(*row.source - 1);
                const std::size_t my_col = source_columns_of(*row.source)[*cell.source];
                std::optional<std::uint32_t> was_above;
                for (std::size_t k = 0; k < above_cols.size(); ++k)
                    if (above_cols[k] == my_col) was_above = static_cast<std::uint32_t>(k);
                for (const auto& [col, src] : above->cells)
                    if (col == start) shape.keep_merge = was_above && src == was_above;
            }

            // The cell holds its properties at least: never an empty element.
            const CellMarkup& tags = cell_markup(shape);
            out += tags.open;
            if (auto st = paragraphs_into(cell.paragraphs, out); !st) return std::unexpected(st.error());
            out += tags.close;
            start += span;
        }
        above = std::move(written);
        if (row.cells.empty()) {
            tr.write(out);
        } else {
            tr.write_close(out);
        }
    }
    tbl.write_close(out);
    return {};
}

// --- sections, headers, footers, notes

Status Writer::write_part(const std::string& part, Element root, const std::vector<Paragraph>& paragraphs) {
    if (auto st = enter(part); !st) return st;
    auto elements = paragraph_elements(paragraphs);
    leave();
    if (!elements) return std::unexpected(elements.error());
    root.children.clear();
    root.extend_elements(std::move(*elements));
    xml::ensure_namespace(root, "w", kWordNs);
    xml::ensure_namespace(root, "r", kRelNs);
    xml::ensure_namespace(root, "wp", kDrawingNs);
    package.put(part, xml::serialize(root));
    return {};
}

Status Writer::header_footer(Element& sect, std::string_view kind, bool header, const std::vector<Paragraph>& paras,
                             const std::vector<Paragraph>* old, const std::vector<Image>* old_images) {
    const std::string_view ref_name = header ? "headerReference" : "footerReference";
    auto type_of = [](const Element& e) { return e.attr("type").value_or("default"); };
    const Element* ref = nullptr;
    for (const Element& c : sect.elements())
        if (c.is(ref_name) && type_of(c) == kind) {
            ref = &c;
            break;
        }
    std::optional<std::string> part;
    if (ref) {
        if (auto id = ref->attr("id")) part = parts().rels.target(*id);
    }
    if (part) {
        if (old && old_images && same_paragraphs(paras, document.images, *old, *old_images)) return {};
        auto tree = Parts::optional(package, part);
        if (!tree) return std::unexpected(tree.error());
        Element root = *tree ? std::move(**tree) : part_root(header ? "hdr" : "ftr");
        return write_part(*part, std::move(root), paras);
    }
    if (paras.empty()) return {};
    remove_children(sect.children, [&](const Element& c) { return c.is(ref_name) && type_of(c) == kind; });
    const std::string dir(opc::directory(parts().main));
    const std::string name = package.unique_name(opc::resolve_target(dir, header ? "header" : "footer"), "xml");
    const std::string relative(opc::relative_to(dir, name));
    auto [part_name, rid] = changed_parts().attach(relative, header ? kHeaderType : kFooterType,
                                         header ? kHeaderContentType : kFooterContentType);
    sect.push(w(ref_name).with_attr("w:type", kind).with_attr("r:id", rid));
    return write_part(part_name, part_root(header ? "hdr" : "ftr"), paras);
}

Result<Element> Writer::section(Element sect, const Previous* previous) {
    const Section& s = document.section;
    const page::PageSetup& page = s.page;
    {
        Element& size = child_entry(sect, "pgSz");
        set_twips(size, "w", page.width);
        set_twips(size, "h", page.height);
        static constexpr std::string_view kOrient[] = {"orient"};
        if (page.width > page.height) {
            size.set_attr("w:orient", "landscape");
        } else {
            remove_attrs(size, kOrient);
        }
    }
    {
        Element& mar = child_entry(sect, "pgMar");
        set_twips(mar, "top", page.margin_top);
        set_twips(mar, "right", page.margin_right);
        set_twips(mar, "bottom", page.margin_bottom);
        set_twips(mar, "left", page.margin_left);
        set_twips(mar, "header", page.header_distance);
        set_twips(mar, "footer", page.footer_distance);
        if (!mar.attr("gutter")) mar.attrs.emplace_back("w:gutter", "0");
    }
    {
        const Element* title = sect.child("titlePg");
        const bool on = title && is_on(*title);
        if (s.first_page && !on) {
            remove_named(sect.children, "titlePg");
            sect.push(w("titlePg"));
        } else if (!s.first_page && on) {
            remove_named(sect.children, "titlePg");
        }
    }
    const std::vector<Image>* old_images = previous ? &previous->images : nullptr;
    if (auto st = header_footer(sect, "default", true, s.header_footer.header,
                                previous ? &previous->section.header_footer.header : nullptr, old_images);
        !st)
        return std::unexpected(st.error());
    if (auto st = header_footer(sect, "default", false, s.header_footer.footer,
                                previous ? &previous->section.header_footer.footer : nullptr, old_images);
        !st)
        return std::unexpected(st.error());
    if (s.first_page) {
        const HeaderFooter* old = previous && previous->section.first_page ? &*previous->section.first_page : nullptr;
        if (auto st = header_footer(sect, "first", true, s.first_page->header, old ? &old->header : nullptr, old_images);
            !st)
            return std::unexpected(st.error());
        if (auto st = header_footer(sect, "first", false, s.first_page->footer, old ? &old->footer : nullptr, old_images);
            !st)
            return std::unexpected(st.error());
    }
    sort_by_schema(sect.children, kSectionOrder);
    return sect;
}

Result<Element> Writer::note(const Note& n, std::size_t index) {
    const Element* kept = kept_view(n.native);
    Element shell = kept ? kept->shallow() : w("footnote");
    static constexpr std::string_view kId[] = {"id"};
    remove_attrs(shell, kId);
    shell.attrs.emplace_back("w:id", index < note_ids.size() ? note_ids[index] : std::to_string(index + 1));
    std::optional<Element> mark;
    if (kept) {
        if (const Element* r = kept->child("r")) mark = *r;
    }
    if (!mark) {
        Element rpr = w("rPr").with_child(w("rStyle").with_attr("w:val", ensure_style(Preset::footnote_reference())));
        std::vector<Element> kids;
        kids.push_back(w("footnoteRef"));
        mark = run_with(std::move(rpr), std::move(kids));
    }
    // The note's mark goes right after the first paragraph's properties.
    properties_as_element = true;
    auto content = paragraph_elements(n.paragraphs);
    properties_as_element = false;
    if (!content) return std::unexpected(content.error());
    for (Element& e : *content) {
        if (!e.is("p")) continue;
        auto at = e.children.begin();
        while (at != e.children.end() && at->as_element() && at->as_element()->is("pPr")) ++at;
        e.children.insert(at, Node(std::move(*mark)));
        break;
    }
    shell.extend_elements(std::move(*content));
    return shell;
}

Result<std::vector<Element>> Writer::notes(const std::vector<Note>& list) {
    std::vector<Element> out;
    for (std::size_t i = 0; i < list.size(); ++i) {
        auto e = note(list[i], i);
        if (!e) return std::unexpected(e.error());
        out.push_back(std::move(*e));
    }
    return out;
}

// --- assembly

namespace {

constexpr std::string_view kContentTypesNs = "http://schemas.openxmlformats.org/package/2006/content-types";

Result<package::Package> new_package() {
    package::Package pkg;
    Element types("Types");
    types.attrs.emplace_back("xmlns", std::string(kContentTypesNs));
    types.push(Element("Default")
                   .with_attr("Extension", "rels")
                   .with_attr("ContentType", "application/vnd.openxmlformats-package.relationships+xml"));
    types.push(Element("Default").with_attr("Extension", "xml").with_attr("ContentType", "application/xml"));
    types.push(Element("Override")
                   .with_attr("PartName", "/word/document.xml")
                   .with_attr("ContentType",
                              "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"));
    pkg.put(std::string(opc::kContentTypesPart), xml::serialize(types));
    Element rels("Relationships");
    rels.attrs.emplace_back("xmlns", std::string(opc::kPackageRelationshipsNs));
    rels.push(Element("Relationship")
                  .with_attr("Id", "rId1")
                  .with_attr("Type", kOfficeDocumentType)
                  .with_attr("Target", "word/document.xml"));
    pkg.put("_rels/.rels", xml::serialize(rels));
    pkg.put("word/document.xml", xml::serialize(part_root("document").with_child(w("body"))));
    return pkg;
}

bool not_a_word_document(const CoreError& e) {
    return e.kind == ErrorKind::Convert && e.text.starts_with("not a word document: missing ");
}


// The largest drawing id in the main part and the parts whose drawings share its id space.
Result<std::uint32_t> largest_drawing_id(package::Package& pkg, const Parts& parts, std::uint32_t main_largest) {
    std::uint32_t best = main_largest;
    for (const auto& target : parts.rels.internal_targets()) {
        const std::string_view type = target.type;
        const bool shares = type.ends_with("/header") || type.ends_with("/footer") || type.ends_with("/footnotes") ||
                            type.ends_with("/endnotes") || type.ends_with("/comments");
        if (!shares) continue;
        auto tree = Parts::optional(pkg, target.part);
        if (!tree) return std::unexpected(tree.error());
        if (*tree) best = std::max(best, max_drawing_id(**tree));
    }
    return best;
}

}  // namespace

// --- the main part's skeleton

namespace {

// The largest ids of the tags, taken as they pass: the first "w:id" of any tag, the "id" of a
// drawing's "docPr".
struct LargestIds {
    std::uint64_t annotation = 0;
    std::uint32_t drawing = 0;

    static std::string_view name_of(const xml::ScanEvent::Attr& a) { return a.name; }
    static std::string_view value_of(const xml::ScanEvent::Attr& a) { return a.value; }
    static std::string_view name_of(const xml::Attribute& a) { return a.first; }
    static std::string_view value_of(const xml::Attribute& a) { return a.second; }
    static std::string_view name_of(const xml::ViewAttribute& a) { return a.first; }
    static std::string_view value_of(const xml::ViewAttribute& a) { return a.second; }

    template <class Attrs>
    void see(std::string_view tag_name, const Attrs& attrs) {
        for (const auto& a : attrs) {
            if (name_of(a) == "w:id") {
                annotation = std::max(annotation, parse_u64(value_of(a)).value_or(0));
                break;
            }
        }
        // local(tag_name) == "docPr", without looking for the colon in every name.
        if (tag_name.ends_with("docPr") && (tag_name.size() == 5 || tag_name[tag_name.size() - 6] == ':')) {
            for (const auto& a : attrs) {
                if (xml::local(name_of(a)) != "id") continue;
                if (auto n = parse_u64(value_of(a)); n && *n <= 0xFFFFFFFFu)
                    drawing = std::max(drawing, static_cast<std::uint32_t>(*n));
                break;
            }
        }
    }
};

struct MainSkeleton {
    LargestIds largest;
    bool body_seen = false;  // the root's first "body" has begun
    bool in_body = false;    // the element open at depth 1 is that body

    static bool keep(void* context, const xml::ScanEvent& tag) { return static_cast<MainSkeleton*>(context)->on(tag); }

    bool on(const xml::ScanEvent& tag) {
        if (tag.depth == 0) *this = MainSkeleton{};  // of several top-level elements the last one is the part
        largest.see(tag.name, tag.attrs);
        const std::string_view name = xml::local(tag.name);
        if (tag.depth == 1) {
            in_body = !body_seen && name == "body";
            body_seen = body_seen || in_body;
        }
        return !(tag.depth == 2 && in_body) || name == "sectPr";
    }
};

template <class E>
void largest_in(const E& e, LargestIds& largest) {
    largest.see(e.name, e.attrs);
    for (const E& c : e.elements()) largest_in(c, largest);
}

}  // namespace

Result<MainPart> main_part(std::string_view bytes) {
    MainSkeleton skeleton;
    auto root = xml::parse(bytes, xml::TreeFilter{&MainSkeleton::keep, &skeleton});
    if (!root) return std::unexpected(root.error());
    return MainPart{std::move(*root), skeleton.largest.annotation, skeleton.largest.drawing, bytes.size()};
}

namespace {

// The bytes a tree was read from, where it knows them.
std::size_t source_size(const Element&) { return 0; }
std::size_t source_size(const xml::ViewElement& root) { return root.markup.size(); }

// `known`: the tree's largest ids, found already.
template <class E>
MainPart skeleton_of(const E& root, const LargestIds* known = nullptr) {
    LargestIds largest;
    if (known) {
        largest = *known;
    } else {
        largest_in(root, largest);
    }
    MainPart out{root.shallow(), largest.annotation, largest.drawing, source_size(root)};
    bool body_seen = false;
    for (const auto& n : root.children) {
        const E* e = n.as_element();
        if (!e || body_seen || !e->is("body")) {
            out.root.push(xml::copy_of(n));
            continue;
        }
        body_seen = true;
        // The body keeps its section properties and what lies between its elements; text on
        // both sides of a left-out element comes together, as a parse that leaves it out
        // reads it.
        Element body = e->shallow();
        for (const auto& c : e->children) {
            if (const E* ce = c.as_element()) {
                if (ce->is("sectPr")) body.push(xml::copy_of(c));
                continue;
            }
            if (const auto* text = c.as_text(); text && !body.children.empty()) {
                if (std::string* last = body.children.back().as_text()) {
                    *last += *text;
                    continue;
                }
            }
            body.push(xml::copy_of(c));
        }
        out.root.push(std::move(body));
    }
    return out;
}
}  // namespace

MainPart main_part(const Element& root) { return skeleton_of(root); }
MainPart main_part(const xml::ViewElement& root) { return skeleton_of(root); }

void SeenChildren::see(std::span<const xml::ViewNode> batch) {
    for (const xml::ViewNode& n : batch) {
        const xml::ViewElement* e = n.as_element();
        if (!e) continue;
        if (!first) first = e->markup.data();
        last = e->markup.data();
        ++count;
    }
}

void SeenChildren::see_tag(std::string_view name, std::span<const xml::ViewAttribute> attrs) {
    LargestIds largest{annotation, drawing};
    largest.see(name, attrs);
    annotation = largest.annotation;
    drawing = largest.drawing;
}

MainPart main_part(const xml::ViewElement& root, const SeenChildren& seen) {
    // The body the skeleton keeps: the root's first child of that name.
    const xml::ViewElement* body = nullptr;
    for (const auto& n : root.children) {
        if (const xml::ViewElement* e = n.as_element(); e && e->is("body")) {
            body = e;
            break;
        }
    }
    std::size_t count = 0;
    const char* first = nullptr;
    const char* last = nullptr;
    if (body) {
        for (const xml::ViewElement& c : body->elements()) {
            if (!first) first = c.markup.data();
            last = c.markup.data();
            ++count;
        }
    }
    if (!body || count != seen.count || first != seen.first || last != seen.last) return skeleton_of(root);
    LargestIds largest{seen.annotation, seen.drawing};
    largest.see(root.name, root.attrs);
    for (const auto& n : root.children) {
        const xml::ViewElement* e = n.as_element();
        if (!e) continue;
        if (e == body) {
            largest.see(e->name, e->attrs);
        } else {
            largest_in(*e, largest);
        }
    }
    return skeleton_of(root, &largest);
}

// --- what a read left for a save over the same source

namespace {

struct KeptSource {
    std::weak_ptr<const void> source;
    const void* key = nullptr;
    std::shared_ptr<const SourceParse> parse;
};

// A document being edited is saved again and again from the same source; a few buffers are
// enough for the documents open at one time.
constexpr std::size_t kKeptSources = 4;

std::mutex& kept_sources_mutex() {
    static std::mutex m;
    return m;
}
std::vector<KeptSource>& kept_sources() {
    static std::vector<KeptSource> kept;
    return kept;
}

}  // namespace

void remember_source(const std::shared_ptr<const void>& source, SourceParse parse) {
    if (!source) return;
    auto entry = std::make_shared<const SourceParse>(std::move(parse));
    std::shared_ptr<const SourceParse> dropped;  // freed outside the lock
    std::lock_guard lock(kept_sources_mutex());
    auto& kept = kept_sources();
    std::erase_if(kept, [&](const KeptSource& k) { return k.source.expired() || k.key == source.get(); });
    if (kept.size() >= kKeptSources) {
        dropped = std::move(kept.back().parse);
        kept.pop_back();
    }
    kept.insert(kept.begin(), KeptSource{source, source.get(), std::move(entry)});
}

std::shared_ptr<const SourceParse> forget_source(const std::shared_ptr<const void>& source) {
    if (!source) return nullptr;
    std::shared_ptr<const SourceParse> parse;
    std::lock_guard lock(kept_sources_mutex());
    auto& kept = kept_sources();
    for (auto it = kept.begin(); it != kept.end(); ++it) {
        if (it->key == source.get()) {
            parse = std::move(it->parse);
            kept.erase(it);
            break;
        }
    }
    return parse;
}

std::shared_ptr<const SourceParse> recall_source(const std::shared_ptr<const void>& source) {
    if (!source) return nullptr;
    std::lock_guard lock(kept_sources_mutex());
    for (const KeptSource& k : kept_sources()) {
        // The address alone could be a new buffer where a freed one was.
        if (k.key == source.get() && k.source.lock() == source) return k.parse;
    }
    return nullptr;
}

namespace {

// The source's XML declaration, when it says what ours says in other words (quotes, spacing,
// no standalone): a save that writes it back leaves an unedited main part as it was read.
// Empty when it says anything else.
std::string_view kept_declaration(std::string_view source) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    if (!source.starts_with("<?xml") || source.size() < 6 || !space(source[5])) return {};
    const std::size_t close = source.substr(0, 256).find("?>");
    if (close == std::string_view::npos) return {};
    std::string_view rest = source.substr(5, close - 5);
    bool version = false;
    while (true) {
        while (!rest.empty() && space(rest.front())) rest.remove_prefix(1);
        if (rest.empty()) break;
        const std::size_t eq = rest.find('=');
        if (eq == std::string_view::npos) return {};
        std::string_view name = rest.substr(0, eq);
        while (!name.empty() && space(name.back())) name.remove_suffix(1);
        rest.remove_prefix(eq + 1);
        while (!rest.empty() && space(rest.front())) rest.remove_prefix(1);
        if (rest.empty() || (rest.front() != '"' && rest.front() != '\'')) return {};
        const std::size_t end = rest.find(rest.front(), 1);
        if (end == std::string_view::npos) return {};
        const std::string_view value = rest.substr(1, end - 1);
        rest.remove_prefix(end + 1);
        if (name == "version" && value == "1.0") {
            version = true;
        } else if (!(name == "encoding" && equal_ignoring_ascii_case(value, "utf-8")) &&
                   !(name == "standalone" && (value == "yes" || value == "no"))) {
            return {};
        }
    }
    return version ? source.substr(0, close + 2) : std::string_view();
}

// The main part as it is made, held back while it repeats the source's bytes: a save that
// changed nothing in it puts no part, and the source's entry is copied as it is stored. From
// the first byte that differs, the part is deflated as it comes, the repeated bytes first.
class MainOut {
public:
    MainOut(package::Package& pkg, std::string name, std::string_view source, std::uint64_t expected)
        : pkg_(pkg), name_(std::move(name)), source_(source), expected_(expected) {
        // Only a source entry of exactly these bytes can stand in for the part (a part read in
        // UTF-16 and held in UTF-8 cannot).
        if (source_.empty() || pkg_.declared_size(name_) != source_.size()) start();
    }

    // Takes the next markup; gives back a buffer for what follows.
    std::string append(std::string piece) {
        if (!stream_ && source_.size() - matched_ >= piece.size() &&
            std::string_view(piece) == source_.substr(matched_, piece.size())) {
            matched_ += piece.size();
            piece.clear();
            return piece;
        }
        if (!stream_) start();
        return stream_->append(std::move(piece));
    }

    // Puts the part, unless the source's entry holds exactly what was made.
    Status finish() && {
        if (!stream_ && matched_ == source_.size()) return {};
        if (!stream_) start();
        return pkg_.put(std::move(*stream_));
    }

private:
    void start() {
        stream_.emplace(pkg_.stream_part(name_, zip::StreamDeflation::chunked, expected_));
        std::string buffer;
        for (std::size_t at = 0; at < matched_; at += kBodyPiece) {
            buffer.assign(source_.substr(at, std::min(kBodyPiece, matched_ - at)));
            buffer = stream_->append(std::move(buffer));
        }
    }

    package::Package& pkg_;
    std::string name_;
    std::string_view source_;
    std::uint64_t expected_ = 0;
    std::size_t matched_ = 0;
    std::optional<package::PartStream> stream_;
};

}  // namespace

Result<std::string> write(const Document& document) { return write(document, true); }

Result<std::string> write(const Document& document, bool copy_unchanged) {
    auto pkg = written_package(document, copy_unchanged);
    if (!pkg) return std::unexpected(std::move(pkg).error());
    return std::move(*pkg).finish();
}

Status save(const Document& document, const std::filesystem::path& path) {
    auto pkg = written_package(document, true);
    if (!pkg) return std::unexpected(std::move(pkg).error());
    return write_atomic_from(path, [&](int fd) -> Status {
        int failed = 0;
        Status done = std::move(*pkg).finish_into([&](std::string_view bytes) {
            while (!bytes.empty()) {
                const ssize_t n = ::write(fd, bytes.data(), bytes.size());
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    failed = n < 0 ? errno : ENOSPC;
                    return false;
                }
                bytes.remove_prefix(std::size_t(n));
            }
            return true;
        });
        // A full disk is said as such, not as a broken package.
        if (failed) {
            errno = failed;
            return std::unexpected(CoreError::io_errno(path));
        }
        return done;
    });
}

Result<package::Package> written_package(const Document& document, bool copy_unchanged) {
    std::optional<package::Package> pkg;
    std::optional<Parts> parts;
    const bool candidate = document.source && document.source->view().size() >= 2 &&
                           document.source->view().starts_with("PK") &&
                           (document.format == DocFormat::Docx || document.format == DocFormat::None);
    // What the read of this very source found, when it is still kept.
    const std::shared_ptr<const SourceParse> seed = candidate ? recall_source(document.source->buffer()) : nullptr;
    if (candidate) {
        auto opened = package::Package::open_shared(*document.source);
        if (!opened) return std::unexpected(opened.error());
        if (seed) {
            // The seed's parts are read in place; the writer copies them once it changes them.
            pkg = std::move(*opened);
        } else if (auto located = Parts::locate(*opened); located) {
            pkg = std::move(*opened);
            parts = std::move(*located);
        } else if (!not_a_word_document(located.error())) {
            // Writing a new package here would drop everything the model does not hold.
            return std::unexpected(located.error());
        }
    }
    const bool patching = pkg.has_value();
    if (!patching) {
        auto fresh = new_package();
        if (!fresh) return std::unexpected(fresh.error());
        pkg = std::move(*fresh);
        auto located = Parts::locate(*pkg);
        if (!located) return std::unexpected(located.error());
        parts = std::move(*located);
    }
    // zlib's default level, the one Word files are commonly deflated at: its best takes about
    // twice the time on a long main part for a file a tenth to a fifth smaller.
    pkg->set_deflate_level(kDeflateLevel);

    std::optional<MainPart> parsed;
    // The source's main part as read, for a save that leaves it unchanged.
    std::string read_main;
    std::string_view source_main;
    if (seed) {
        parsed = seed->main;
        if (seed->body.main) source_main = *seed->body.main;
    } else {
        auto main_bytes = pkg->read(parts->main);
        if (!main_bytes) return std::unexpected(main_bytes.error());
        if (!*main_bytes) return std::unexpected(missing(parts->main));
        auto from_bytes = main_part(**main_bytes);
        if (!from_bytes) return std::unexpected(from_bytes.error());
        parsed = std::move(*from_bytes);
        if (patching) source_main = read_main = std::move(**main_bytes);
    }
    Element root = std::move(parsed->root);

    std::optional<Element> source_sect;
    if (const Element* body = root.child("body")) {
        for (const Element& c : body->elements())
            if (c.is("sectPr")) source_sect = c;
    }

    std::optional<Previous> read_previous;
    const Previous* previous = seed ? &seed->previous : nullptr;
    if (!seed && patching) {
        Reader reader(*pkg, *parts);
        auto extras = reader.extras(source_sect ? &*source_sect : nullptr);
        if (!extras) return std::unexpected(extras.error());
        previous = &read_previous.emplace(
            Previous{std::move(extras->section), std::move(extras->notes), std::move(reader.images)});
    }

    Writer writer = seed ? Writer(document, seed->parts, parts, *pkg) : Writer(document, *parts, *pkg);
    const auto footnotes_name = writer.parts().rels.by_type(kFootnotesType);
    auto footnotes = Parts::optional(*pkg, footnotes_name);
    if (!footnotes) return std::unexpected(footnotes.error());

    std::uint32_t first_drawing = 0;
    if (patching) {
        auto largest = largest_drawing_id(*pkg, writer.parts(), parsed->max_drawing_id);
        if (!largest) return std::unexpected(largest.error());
        first_drawing = *largest;
    }

    writer.source_body = seed && copy_unchanged ? &seed->body : nullptr;
    writer.note_ids = plan_note_ids(document.notes, *footnotes ? &**footnotes : nullptr, patching);
    // Endnotes of another format's document get a part of their own; a Word source keeps its part.
    static constexpr std::string_view kEndnotesType =
        "http://schemas.openxmlformats.org/officeDocument/2006/relationships/endnotes";
    const bool own_endnotes = !document.endnotes.empty() && !writer.parts().rels.by_type(kEndnotesType) &&
                              document.format != DocFormat::Docx;
    if (own_endnotes)
        for (std::size_t i = 0; i < document.endnotes.size(); ++i) writer.endnote_ids.push_back(std::to_string(i + 1));
    writer.revision_id = parsed->max_annotation_id + 1;
    writer.drawing_id = first_drawing > 0 ? first_drawing : 5000;
    writer.patching = patching;

    // The main part goes out as it is made: what stands before the body's content, the body's
    // blocks, and after the notes, headers and footers its section and what follows it. It is
    // deflated on a thread of its own a piece at a time while the rest is being made.
    Element* body_el = root.child_mut("body");
    if (!body_el) {
        root.push(wel());
        body_el = root.child_mut("body");
    }
    xml::ensure_namespace(root, "w", kWordNs);
    xml::ensure_namespace(root, "r", kRelNs);
    xml::ensure_namespace(root, "wp", kDrawingNs);
    // A piece and what stands around the body reserved at once, so that the buffer is not
    // copied (and fresh memory touched) each time it outgrows itself.
    constexpr std::size_t kAroundBody = std::size_t{16} << 10;
    // About as long as the source's, when there is one.
    MainOut main_stream(*pkg, writer.parts().main, source_main, parsed->bytes);
    writer.body_sink = [&main_stream](std::string piece) {
        std::string next = main_stream.append(std::move(piece));
        next.reserve(kBodyPiece + kAroundBody);
        return next;
    };
    std::string main_markup;
    main_markup.reserve(std::min(parsed->bytes, kBodyPiece) + kAroundBody);
    const std::string_view declaration = kept_declaration(source_main);
    main_markup += declaration.empty() ? xml::kDeclaration : declaration;
    main_markup.push_back('\n');
    root.shallow().write_open(main_markup);
    auto at_body = root.children.begin();
    for (; at_body->as_element() != body_el; ++at_body) at_body->write(main_markup);
    body_el->shallow().write_open(main_markup);
    if (auto st = writer.blocks(main_markup); !st) return std::unexpected(st.error());

    if (!document.notes.empty() || *footnotes) {
        bool untouched = previous && *footnotes && document.notes.size() == previous->notes.size();
        for (std::size_t i = 0; untouched && i < document.notes.size(); ++i) {
            const Note& a = document.notes[i];
            const Note& b = previous->notes[i];
            untouched = a.native == b.native && same_paragraphs(a.paragraphs, document.images, b.paragraphs, previous->images);
        }
        if (!untouched) {
            std::string part;
            Element notes_root;
            if (*footnotes) {
                part = *footnotes_name;
                notes_root = std::move(**footnotes);
                remove_children(notes_root.children, [](const Element& c) { return is_regular_note(c); });
            } else {
                part = writer.changed_parts().attach("footnotes.xml", kFootnotesType, kFootnotesContentType).first;
                notes_root = part_root("footnotes");
                for (auto [type, id] : {std::pair{"separator", "-1"}, std::pair{"continuationSeparator", "0"}}) {
                    Element spacing = w("spacing");
                    spacing.attrs = {{"w:after", "0"}, {"w:line", "240"}, {"w:lineRule", "auto"}};
                    Element p = w("p");
                    p.push(w("pPr").with_child(std::move(spacing)));
                    p.push(w("r").with_child(w(type)));
                    notes_root.push(w("footnote").with_attr("w:type", type).with_attr("w:id", id).with_child(std::move(p)));
                }
            }
            if (auto st = writer.enter(part); !st) return std::unexpected(st.error());
            auto elements = writer.notes(document.notes);
            writer.leave();
            if (!elements) return std::unexpected(elements.error());
            notes_root.extend_elements(std::move(*elements));
            xml::ensure_namespace(notes_root, "w", kWordNs);
            xml::ensure_namespace(notes_root, "r", kRelNs);
            xml::ensure_namespace(notes_root, "wp", kDrawingNs);
            pkg->put(part, xml::serialize(notes_root));
        }
    }

    if (own_endnotes) {
        const std::string part = writer.changed_parts()
                                     .attach("endnotes.xml", kEndnotesType,
                                             "application/vnd.openxmlformats-officedocument.wordprocessingml.endnotes+xml")
                                     .first;
        Element root = part_root("endnotes");
        for (auto [type, id] : {std::pair{"separator", "-1"}, std::pair{"continuationSeparator", "0"}})
            root.push(w("endnote").with_attr("w:type", type).with_attr("w:id", id).with_child(
                w("p").with_child(w("r").with_child(w(type)))));
        if (auto st = writer.enter(part); !st) return std::unexpected(st.error());
        for (std::size_t i = 0; i < document.endnotes.size(); ++i) {
            auto content = writer.paragraph_elements(document.endnotes[i].paragraphs);
            if (!content) {
                writer.leave();
                return std::unexpected(content.error());
            }
            // The note's mark opens its first paragraph, after the paragraph's properties.
            Element mark = w("r").with_child(w("rPr").with_child(w("vertAlign").with_attr("w:val", "superscript")))
                               .with_child(w("endnoteRef"));
            if (content->empty()) content->push_back(w("p"));
            Element& first = content->front();
            auto at = first.children.begin();
            while (at != first.children.end() && at->as_element() && at->as_element()->is("pPr")) ++at;
            // A space between the mark and the text, as Word writes it.
            Element space = w("r").with_child(w("t").with_attr("xml:space", "preserve").with_child(Node::text(" ")));
            at = first.children.insert(at, Node(std::move(space)));
            first.children.insert(at, Node(std::move(mark)));
            Element note = w("endnote").with_attr("w:id", writer.endnote_ids[i]);
            note.extend_elements(std::move(*content));
            root.push(std::move(note));
        }
        writer.leave();
        xml::ensure_namespace(root, "w", kWordNs);
        xml::ensure_namespace(root, "r", kRelNs);
        xml::ensure_namespace(root, "wp", kDrawingNs);
        pkg->put(part, xml::serialize(root));
    }

    // A source without section properties gets none while its section is as read: the reading
    // program's own page then still applies.
    if (source_sect || !previous || !(document.section == previous->section)) {
        auto sect = writer.section(source_sect ? std::move(*source_sect) : w("sectPr"), previous);
        if (!sect) return std::unexpected(sect.error());
        sect->write(main_markup);
    }
    body_el->write_close(main_markup);
    for (++at_body; at_body != root.children.end(); ++at_body) at_body->write(main_markup);
    root.write_close(main_markup);
    main_stream.append(std::move(main_markup));
    if (auto st = std::move(main_stream).finish(); !st) return std::unexpected(st.error());
    // Parts left as the source's are saved only if the read left something of them to write.
    const Parts& kept = writer.parts();
    if (!writer.owns_parts() && (kept.styles.dirty || kept.numbering.dirty || kept.rels.changed || kept.types.changed))
        writer.changed_parts();
    if (writer.owns_parts()) {
        if (auto st = std::move(writer.changed_parts()).save(*pkg); !st) return std::unexpected(st.error());
    }
    return std::move(*pkg);
}

}  // namespace ovisto::document::docx
