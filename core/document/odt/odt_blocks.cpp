// The block reader: paragraphs, headings, lists, tables, page breaks, rules and kept foreign
// blocks, each with the skeleton of source markup the writer needs to put it back.
#include "core/document/odt/odt_blocks.hpp"

#include <algorithm>

#include "core/base/limits.hpp"
#include "core/document/chars.hpp"
#include "core/document/odt/odt_reader.hpp"

namespace ovisto::document::odt {

namespace {

Native kept(const xml::Element& e, std::string text = {}) {
    Native n;
    n.format = DocFormat::Odt;
    e.write(n.markup);
    n.text = std::move(text);
    return n;
}

bool skipped_block(const xml::Element& e) {
    static constexpr std::string_view kSkipped[] = {
        "forms",
        "page-sequence",
        "sequence-decls",
        "variable-decls",
        "soft-page-break",
        "tracked-changes",
        "user-field-decls",
        "dde-connection-decls",
        "alphabetical-index-auto-mark-file",
    };
    std::string_view name = xml::local(e.name);
    return std::find(std::begin(kSkipped), std::end(kSkipped), name) != std::end(kSkipped);
}

// Whether the paragraph's style adds nothing to its role: an automatic style whose only
// properties are modelled ones, over the role's own style.
bool plain_style(const StyleSheet& styles, const std::optional<std::string_view>& name, const std::string& role_style) {
    if (!name) return true;
    const StyleEntry* e = styles.get("paragraph", *name);
    if (!e || !e->automatic || !e->parent || *e->parent != role_style) return false;
    return e->bare;
}

}  // namespace

// --- free helpers

std::vector<std::pair<const xml::Element*, bool>> table_rows(const xml::Element& table, bool header) {
    std::vector<std::pair<const xml::Element*, bool>> out;
    for (const xml::Element& c : table.elements()) {
        if (c.is("table-row")) {
            out.emplace_back(&c, header);
        } else if (c.is("table-rows") || c.is("table-row-group")) {
            auto inner = table_rows(c, header);
            out.insert(out.end(), inner.begin(), inner.end());
        } else if (c.is("table-header-rows")) {
            auto inner = table_rows(c, true);
            out.insert(out.end(), inner.begin(), inner.end());
        }
    }
    return out;
}

std::vector<const xml::Element*> column_elements(const xml::Element& table) {
    std::vector<const xml::Element*> out;
    for (const xml::Element& c : table.elements()) {
        if (xml::local(c.name).find("column") != std::string_view::npos) out.push_back(&c);
    }
    return out;
}

std::uint8_t outline_level(const std::vector<xml::Attribute>& attrs) {
    for (const auto& [name, value] : attrs) {
        if (xml::local(name) != "outline-level") continue;
        auto n = parse_unsigned(value);
        if (!n || *n == 0 || *n > 255) return 1;
        return static_cast<std::uint8_t>(std::min<std::uint64_t>(*n, 3));
    }
    return 1;
}

std::string generated_list_name(const ListKinds& kinds) {
    std::string out = "ZqL";
    for (ListKind k : kinds) out.push_back(k == ListKind::Numbered ? 'N' : 'B');
    return out;
}

// --- blocks

Result<std::vector<Block>> Reader::blocks(const xml::Element& element, const std::optional<ListContext>& list) {
    std::vector<Block> out;
    for (const xml::Element& child : element.elements()) {
        if (auto s = block_of(child, list, out); !s) return std::unexpected(s.error());
    }
    return out;
}

Status Reader::block_of(const xml::Element& child, const std::optional<ListContext>& list, std::vector<Block>& out) {
    auto append = [&](Result<std::vector<Block>> more) -> Status {
        if (!more) return std::unexpected(more.error());
        std::move(more->begin(), more->end(), std::back_inserter(out));
        return {};
    };
    if (child.is("p") || child.is("h")) return append(paragraph(child, list));
    if (child.is("list")) {
        ListContext inner;
        if (auto s = child.attr("style-name")) {
            inner.style = std::string(*s);
        } else if (list) {
            inner.style = list->style;
        }
        // Deeper than 255 lists cannot be told apart by the model; they stay on the last level.
        inner.level = list ? static_cast<std::uint8_t>(std::min(list->level + 1, 255)) : 0;
        inner.outermost = list ? list->outermost : &child;
        // A list numbers on from where its style's last one stopped only when it says so.
        const LevelNumbers* numbers = nullptr;
        if (inner.style) {
            auto it = styles.list_numbers().find(*inner.style);
            if (it != styles.list_numbers().end()) numbers = &it->second;
        }
        std::array<std::uint32_t, 10>* counts = inner.style ? &list_counts[*inner.style] : nullptr;
        if (counts && !list && child.attr("continue-numbering") != "true" && !child.attr("continue-list")) counts->fill(0);
        const std::size_t level = std::min<std::size_t>(inner.level, 9);
        for (const xml::Element& item : child.elements()) {
            bool header = item.is("list-header");
            if (!header && !item.is("list-item")) continue;
            inner.header = header;
            item_label.reset();
            if (!header && numbers && counts && (*numbers)[level]) {
                const LevelNumber& n = *(*numbers)[level];
                std::uint32_t& count = (*counts)[level];
                count = count == 0 ? n.start : count + 1;
                if (auto v = item.attr("start-value")) {
                    const auto start = parse_unsigned(*v);
                    if (start && *start < 1'000'000) count = static_cast<std::uint32_t>(*start);
                }
                for (std::size_t deeper = level + 1; deeper < counts->size(); ++deeper) (*counts)[deeper] = 0;
                std::string label = n.prefix;
                for (std::size_t shown = level + 1 - std::min<std::size_t>(n.display, level + 1); shown < level; ++shown) {
                    const auto& above = (*numbers)[shown];
                    label += metrics::number_text(above ? above->format : metrics::NumberFormat::Decimal,
                                                  std::max<std::uint32_t>((*counts)[shown], 1)) + ".";
                }
                label += metrics::number_text(n.format, count) + n.suffix;
                item_label = std::move(label);
            }
            if (auto s = append(blocks(item, inner)); !s) return s;
            item_label.reset();
        }
        return {};
    }
    if (child.is("table")) {
        auto t = table(child);
        if (!t) return std::unexpected(t.error());
        out.emplace_back(std::move(*t));
        return {};
    }
    if (child.is("section") || child.is("index-body")) return append(blocks(child, list));
    if (skipped_block(child)) return {};
    out.emplace_back(kept(child, visible_text(child)));
    return {};
}

Result<std::vector<Block>> Reader::paragraph(const xml::Element& element, const std::optional<ListContext>& list) {
    std::optional<std::string_view> style_name = element.attr("style-name");
    const StyleProps direct = styles.resolve_with(style_name, false);

    Role role = element.is("h") ? Role::heading(outline_level(element.attrs)) : styles.role_of(style_name);

    std::optional<ListItem> item;
    if (list && !list->header) {
        ListKind kind = ListKind::Bullet;
        if (list->style) {
            auto it = styles.list_kinds().find(*list->style);
            if (it != styles.list_kinds().end()) kind = it->second[std::min<std::size_t>(list->level, 9)];
        }
        item = ListItem{kind, list->level};
    }

    Collector collector;
    if (!open_insertions.empty()) collector.revision = open_insertions.back().second;
    Inline context;
    context.props = direct.text;
    if (auto s = read_inline(element, context, collector); !s) return std::unexpected(s.error());
    collector.place_later_markers();

    std::vector<Block> out;
    if (direct.break_before.value_or(false)) out.emplace_back(PageBreak{});

    bool is_rule = false;
    if (!item && in_body && collector.runs.empty() && collector.markers.before.empty() &&
        collector.markers.after.empty()) {
        is_rule = styles.resolve_with(style_name, true).rule.value_or(false);
    }
    if (is_rule) {
        out.emplace_back(Rule{});
    } else {
        const std::string role_style = styles.role_style(role);
        const bool plain = plain_style(styles, style_name, role_style);

        std::optional<xml::Element> wrapper;
        // A list header belongs to its list without a number: the skeleton says so (with its
        // level), so that its writer puts it back in its place.
        std::optional<xml::Element> header;
        if (list && list->header) {
            header = xml::Element("text:list-header");
            if (list->level) header->attrs.emplace_back("text:level", std::to_string(list->level));
        }
        if ((item || header) && list->outermost) {
            xml::Element w = list->outermost->shallow();
            bool generated = false;
            if (w.attrs.size() == 1 && w.attrs[0].first == "text:style-name") {
                auto it = styles.list_kinds().find(w.attrs[0].second);
                generated = it != styles.list_kinds().end() && generated_list_name(it->second) == w.attrs[0].second;
            }
            if (!generated) wrapper = std::move(w);
        }

        Paragraph p;
        const bool has_markers = !collector.markers.before.empty() || !collector.markers.after.empty();
        if (!plain || has_markers || wrapper || header) {
            xml::Element skeleton(element.name);
            if (!plain) {
                if (auto v = element.qattr("text:style-name")) skeleton.attrs.emplace_back("text:style-name", *v);
            }
            if (auto v = element.qattr("text:outline-level")) skeleton.attrs.emplace_back("text:outline-level", *v);
            if (wrapper) skeleton.children.emplace_back(std::move(*wrapper));
            if (header) skeleton.children.emplace_back(std::move(*header));
            collector.markers.write_into(skeleton, "text:span");
            p.native = kept(skeleton);
        }
        p.runs = package::merge_runs(std::move(collector.runs));
        p.style.role = role;
        p.style.list = item;
        p.style.align = direct.align.value_or(Align::Start);
        p.style.line_height = direct.line_height;
        p.style.space_before = direct.space_before;
        p.style.space_after = direct.space_after;
        p.style.indent_left = direct.indent_left.value_or(0.0f);
        p.style.indent_right = direct.indent_right.value_or(0.0f);
        p.style.indent_first = direct.indent_first.value_or(0.0f);
        // What the common styles and the defaults give, for drawing.
        const TextProps given = styles.inherited_text(style_name);
        p.inherited.font = given.font;
        p.inherited.size = given.size;
        p.inherited.bold = given.bold.value_or(false);
        p.inherited.italic = given.italic.value_or(false);
        p.inherited.hidden = given.hidden.value_or(false);
        p.inherited.caps = given.caps.value_or(Caps::None);
        // The item's number goes to its first paragraph.
        if (item && item_label) {
            p.inherited.label = std::move(*item_label);
            p.inherited.label_for = item;
            item_label.reset();
        }
        out.emplace_back(std::move(p));
    }
    if (direct.break_after.value_or(false)) out.emplace_back(PageBreak{});
    return out;
}

Result<std::vector<Paragraph>> Reader::collect_paragraphs(const xml::Element& container) {
    std::vector<Paragraph> out;
    for (const xml::Element& child : container.elements()) {
        std::vector<Block> blocks;
        if (child.is("p") || child.is("h") || child.is("list")) {
            // Read as the only child of a cell: the same dispatch as `blocks`, without copying.
            if (auto s = block_of(child, std::nullopt, blocks); !s) return std::unexpected(s.error());
        } else {
            blocks.emplace_back(kept(child, visible_text(child)));
        }
        for (Block& b : blocks) {
            if (auto* p = std::get_if<Paragraph>(&b)) {
                out.push_back(std::move(*p));
            } else if (auto* n = std::get_if<Native>(&b)) {
                Paragraph object;
                Run r;
                r.text = std::string(chars::kObject);
                r.native = std::move(*n);
                object.runs.push_back(std::move(r));
                out.push_back(std::move(object));
            }
        }
    }
    return out;
}

// --- tables

Result<Table> Reader::table(const xml::Element& element) {
    const auto columns = column_elements(element);
    Table t;
    t.widths = styles.column_widths(columns);

    // Spans clamp to the grid the columns define (to the column cap when they define none or
    // too many), and all spans of a table together cover at most the cell cap.
    std::uint64_t grid = 0;
    {
        std::vector<const xml::Element*> cols;
        for (const xml::Element* e : columns) {
            if (e->is("table-column")) {
                cols.push_back(e);
            } else {
                e->collect("table-column", cols);
            }
        }
        for (const xml::Element* c : cols) {
            std::uint64_t n = 1;
            if (auto v = c->attr("number-columns-repeated")) n = parse_unsigned(*v).value_or(1);
            grid = std::min<std::uint64_t>(grid + std::min<std::uint64_t>(n, limits::kOdtMaxTableColumns),
                                           limits::kOdtMaxTableColumns + 1);
        }
        if (grid == 0 || grid > limits::kOdtMaxTableColumns) grid = limits::kOdtMaxTableColumns;
    }
    const std::uint64_t saved_budget = span_budget_;
    span_budget_ = 0;

    xml::Element skeleton = element.shallow();
    for (const xml::Element* c : columns) skeleton.children.emplace_back(*c);

    xml::Element header_rows("table:table-header-rows");
    const bool was_in_body = in_body;
    for (const auto& [row_element, header] : table_rows(element, false)) {
        xml::Element row_skeleton = row_element->shallow();
        Row row;
        std::uint64_t pending = 0;
        std::uint64_t column = 0;
        for (const xml::Element& c : row_element->elements()) {
            if (!xml::local(c.name).ends_with("table-cell")) continue;
            if (c.is("covered-table-cell") && pending > 0) {
                --pending;
                continue;
            }
            std::uint64_t written = 1;
            if (auto v = c.attr("number-columns-spanned")) {
                auto n = parse_unsigned(*v);
                if (n && *n > 0) written = *n;
            }
            // The covered cells the source wrote for the span are skipped even when the span
            // itself is clamped.
            std::uint64_t span = written;
            const std::uint64_t room = column < grid ? grid - column : 1;
            span = std::min(span, room);
            if (span > 1 && span_budget_ + span > limits::kOdtMaxTableCells) span = 1;
            span_budget_ += span;
            column += span;
            row_skeleton.children.emplace_back(c.shallow());
            in_body = false;
            auto paragraphs = collect_paragraphs(c);
            in_body = was_in_body;
            if (!paragraphs) {
                span_budget_ = saved_budget;
                return std::unexpected(paragraphs.error());
            }
            Cell cell;
            cell.paragraphs = std::move(*paragraphs);
            cell.span = static_cast<std::size_t>(span);
            row.cells.push_back(std::move(cell));
            pending = written - 1;
        }
        if (header) {
            header_rows.children.emplace_back(std::move(row_skeleton));
        } else {
            if (!header_rows.children.empty()) {
                skeleton.children.emplace_back(std::move(header_rows));
                header_rows = xml::Element("table:table-header-rows");
            }
            skeleton.children.emplace_back(std::move(row_skeleton));
        }
        t.rows.push_back(std::move(row));
    }
    if (!header_rows.children.empty()) skeleton.children.emplace_back(std::move(header_rows));
    span_budget_ = saved_budget;
    t.native = kept(skeleton);
    return t;
}

}  // namespace ovisto::document::odt
