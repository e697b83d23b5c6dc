// The block writer: the body's blocks in order with their page breaks, lists nested by level
// under generated or kept list styles, and tables over their kept skeletons.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "core/base/limits.hpp"
#include "core/document/odt/odt_blocks.hpp"
#include "core/document/odt/odt_writer.hpp"

namespace ovisto::document::odt {

namespace {


// Two absent wrappers count as the same, so neighbouring items without kept list markup can share
// one list; an absent and a present wrapper differ.
bool same_wrapper(const std::optional<xml::Element>& a, const std::optional<xml::Element>& b) {
    if (!a || !b) return !a && !b;
    return *a == *b;
}

// Each level moves 0.635 cm further in, so level 2 stands at 1.27 cm. The count is one-based.
std::string level_position(std::size_t n) { return shortest(static_cast<float>(n) * 0.635f) + "cm"; }

using LevelLabels = std::array<std::optional<metrics::LabelNumber>, 10>;

// Decimal and whatever has no case of its own fall to "1". The result is used both in the style
// itself and in the text that list_group hashes for the style's name.
std::string_view num_format(metrics::NumberFormat f) {
    switch (f) {
        case metrics::NumberFormat::LowerLetter: return "a";
        case metrics::NumberFormat::UpperLetter: return "A";
        case metrics::NumberFormat::LowerRoman: return "i";
        case metrics::NumberFormat::UpperRoman: return "I";
        default: return "1";
    }
}

// Writes the ten levels whether or not the list uses them. A kind of 1 makes a numbered level;
// other values, including the 2 that marks a level no item has used, make a bullet. Arrays are
// indexed from 0 while "text:level" counts from 1, hence the n - 1.
xml::Element list_style(const std::string& name, const std::array<std::uint8_t, 10>& kinds, const LevelLabels& labels) {
    xml::Element style("text:list-style");
    style.set_attr("style:name", name);
    for (std::size_t n = 1; n <= 10; ++n) {
        xml::Element level;
        if (kinds[n - 1] == 1 && labels[n - 1]) {
            // Numbered as the source numbered the level: its style and the text around it.
            const metrics::LabelNumber& l = *labels[n - 1];
            level = xml::Element("text:list-level-style-number");
            if (!l.before.empty()) level.set_attr("style:num-prefix", l.before);
            if (!l.after.empty()) level.set_attr("style:num-suffix", l.after);
            level.set_attr("style:num-format", num_format(l.format));
            level.set_attr("text:level", std::to_string(n));
        } else if (kinds[n - 1] == 1) {
            level = xml::Element("text:list-level-style-number")
                        .with_attr("style:num-suffix", ".")
                        .with_attr("style:num-format", "1")
                        .with_attr("text:level", std::to_string(n));
        } else {
            // The three bullets repeat with depth: levels 1, 4, 7 and 10 share the first, levels
            // 2, 5 and 8 the second, and 3, 6 and 9 the third.
            const char* bullet = n % 3 == 1 ? "\u2022" : n % 3 == 2 ? "\u25E6" : "\u25AA";
            level = xml::Element("text:list-level-style-bullet")
                        .with_attr("text:bullet-char", bullet)
                        .with_attr("text:level", std::to_string(n));
        }
        // The margin and the tab stop use the same position and the first line hangs back by one
        // step, so at level 2 the label begins at 0.635 cm and the text lines up at 1.27 cm.
        const std::string x = level_position(n);
        level.push(xml::Element("style:list-level-properties")
                       .with_attr("text:list-level-position-and-space-mode", "label-alignment")
                       .with_child(xml::Element("style:list-level-label-alignment")
                                       .with_attr("text:label-followed-by", "listtab")
                                       .with_attr("text:list-tab-stop-position", x)
                                       .with_attr("fo:text-indent", "-0.635cm")
                                       .with_attr("fo:margin-left", x)));
        style.push(std::move(level));
    }
    return style;
}

// Columns as the column-width rules count them: a "table-column" for itself, anything else for
// its "table-column" descendants, each repeated.
std::uint64_t counted_columns(std::span<const xml::Element* const> elements) {
    std::vector<const xml::Element*> columns;
    for (const xml::Element* e : elements) {
        if (e->is("table-column")) {
            columns.push_back(e);
        } else {
            e->collect("table-column", columns);
        }
    }
    std::uint64_t total = 0;
    for (const xml::Element* c : columns) {
        std::uint64_t n = 1;
        // A missing or unreadable repeat count stands for a single column.
        if (auto v = c->attr("number-columns-repeated")) n = parse_unsigned(*v).value_or(1);
        total = std::min<std::uint64_t>(total + n, limits::kOdtMaxTableColumns + 1);
    }
    return total;
}

}  // namespace

// --- names and styles

PartStyles& Writer::target() { return styles_part && !single_file ? styles_styles : content_styles; }

// Counts up from 1 on each call and claims the first free name by inserting it into used_names. If
// "ZqCol1" is taken, the result is "ZqCol2". Names that must not be reused have to be in that set
// before the call.
std::string Writer::unique(std::string_view prefix) {
    for (std::uint64_t n = 1;; ++n) {
        std::string name = std::string(prefix) + std::to_string(n);
        if (used_names.insert(name).second) return name;
    }
}

// Returns the name of an equal style already added to the target part, or names and adds this one.
// Callers pass the style without a name. Equal widths therefore get equal column style names,
// which table() relies on to join neighbouring columns.
std::string Writer::register_style(xml::Element style, std::string_view prefix) {
    PartStyles& part = target();
    // The key has to be taken before the name is inserted below; otherwise the name would be part
    // of it and no two styles would match.
    std::string key = style_key(style);
    if (auto it = part.by_key.find(key); it != part.by_key.end()) return it->second;
    std::string name = unique(prefix);
    style.attrs.insert(style.attrs.begin(), xml::Attribute("style:name", name));
    // The sheet is told as well, so later lookups by name find the added style just like one that
    // was read.
    sheet.register_style(style, true);
    part.by_key.emplace(std::move(key), name);
    part.added_styles.push_back(std::move(style));
    return name;
}

// --- kept markup

std::optional<xml::Element> Writer::block_object(std::span<const Run> runs) const {
    // Yields an element only when the paragraph consists of one single run whose kept markup is a
    // block-level object. The walk in sequence uses this to keep such paragraphs from becoming
    // list items or headers.
    if (!reuse || runs.size() != 1) return std::nullopt;
    auto e = package::parse_native(runs[0].native, DocFormat::Odt, true);
    if (!e) return std::nullopt;
    static constexpr std::string_view kBlocks[] = {
        "table",      "section",      "table-of-content", "illustration-index", "table-index",
        "object-index", "user-index", "alphabetical-index", "bibliography",     "numbered-paragraph",
    };
    if (std::find(std::begin(kBlocks), std::end(kBlocks), xml::local(e->name)) == std::end(kBlocks)) return std::nullopt;
    return e;
}

// Splits a paragraph's kept markup into its style, role, list wrapper, header level and remaining
// markers. Markup that gives no element returns the empty default, so callers test the optional
// members instead of an error.
KeptParagraph Writer::paragraph_native(const Paragraph& paragraph) const {
    KeptParagraph out;
    auto e = package::parse_native(paragraph.native, DocFormat::Odt, reuse);
    if (!e) return out;
    if (auto s = e->attr("style-name")) out.style = std::string(*s);
    out.role = e->is("h") ? Role::heading(outline_level(e->attrs)) : sheet.role_of(out.style);
    std::vector<const xml::Element*> markers;
    for (const xml::Element& c : e->elements()) {
        if (c.is("list")) {
            // The first list child wins; further ones are dropped and do not end up among the
            // markers.
            if (!out.wrapper) out.wrapper = c;
            continue;
        }
        if (c.is("list-header")) {
            std::size_t level = 0;
            // from_chars leaves the level at 0 when the text is not a number, and larger values
            // stop at 255, so "300" becomes 255.
            if (auto v = c.attr("level")) std::from_chars(v->data(), v->data() + v->size(), level);
            out.header_level = std::min<std::size_t>(level, 255);
            continue;
        }
        markers.push_back(&c);
    }
    out.markers = package::Markers::split(markers, "text:span");
    return out;
}

// --- the block walk

Result<std::vector<xml::Element>> Writer::sequence(std::span<const Paragraph> paragraphs) {
    // Cell paragraphs are copied into blocks and take the same walk as the body, so lists inside a
    // cell are grouped by the same rules.
    std::vector<Block> blocks(paragraphs.begin(), paragraphs.end());
    return sequence(std::span<const Block>(blocks));
}

// Works in two passes. The first turns each page break into a flag on a neighbouring paragraph, or
// marks it as standalone; the second writes the blocks with those flags. The flags must be
// complete first, because a break can belong to the paragraph before it, which is written earlier.
// The first error from a paragraph or table ends the walk and is returned.
Result<std::vector<xml::Element>> Writer::sequence(std::span<const Block> blocks) {
    const std::size_t n = blocks.size();
    std::vector<char> before(n, 0), after(n, 0), standalone(n, 0);
    // The bounds check lets the code below ask about i + 1 at the last block.
    auto is_paragraph = [&](std::size_t i) { return i < n && std::holds_alternative<Paragraph>(blocks[i]); };
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::holds_alternative<PageBreak>(blocks[i])) continue;
        // With no paragraph in front, the break goes to the paragraph that follows. Between two
        // tables there is none either, so the break needs a paragraph of its own.
        if (i == 0 || !is_paragraph(i - 1)) {
            if (is_paragraph(i + 1)) {
                before[i + 1] = 1;
            } else {
                standalone[i] = 1;
            }
            continue;
        }
        const Paragraph& prev = std::get<Paragraph>(blocks[i - 1]);
        KeptParagraph kept = paragraph_native(prev);
        // A previous paragraph whose automatic style already states a break after it keeps the
        // break there. Otherwise the next paragraph takes it: for paragraph, break, paragraph the
        // flag is before[2]. With a table next, it falls back to after[0].
        if (kept.style && sheet.resolve_with(*kept.style, false).break_after.value_or(false)) {
            after[i - 1] = 1;
        } else if (is_paragraph(i + 1)) {
            before[i + 1] = 1;
        } else {
            after[i - 1] = 1;
        }
    }

    std::vector<xml::Element> out;
    std::vector<ListEntry> pending;
    // List items wait in pending until something that is not a list item arrives. Each such branch
    // must flush before it appends, or the list would land after the block that follows it.
    auto flush = [&] {
        if (pending.empty()) return;
        for (xml::Element& e : lists(std::move(pending))) out.push_back(std::move(e));
        // The vector was moved from, so clearing it gives it a known empty state before new items
        // are added.
        pending.clear();
    };
    // The style each level's labels last numbered in: "V." after "IV." is five, not a letter.
    std::array<std::optional<metrics::NumberFormat>, 10> label_formats{};
    for (std::size_t i = 0; i < n; ++i) {
        const Block& block = blocks[i];
        if (const auto* p = std::get_if<Paragraph>(&block)) {
            if (p->style.list && !block_object(p->runs)) {
                auto e = paragraph(*p, before[i], after[i]);
                if (!e) return std::unexpected(e.error());
                // Another format's labels; an OpenDocument's own list styles number its lists.
                std::optional<metrics::LabelNumber> label;
                // A label counts only while the paragraph still has the list settings the label
                // was recorded for; after a change of list or level it no longer matches and is
                // ignored.
                if (document.format != DocFormat::Odt && p->style.list->kind == ListKind::Numbered && p->inherited.label &&
                    p->inherited.label_for == p->style.list)
                {
                    std::optional<metrics::NumberFormat>& last = label_formats[std::min<std::size_t>(p->style.list->level, 9)];
                    label = metrics::label_number(*p->inherited.label, last);
                    // An unreadable label leaves the remembered format alone. The memory also
                    // outlives a flush, so numbering resumed after a plain paragraph is still read
                    // in the same format.
                    if (label) last = label->format;
                }
                pending.push_back(ListEntry{std::move(*e), paragraph_native(*p).wrapper, p->style.list->kind,
                                            p->style.list->level, false, std::move(label)});
                continue;
            }
            if (KeptParagraph kept = paragraph_native(*p); kept.header_level && !block_object(p->runs)) {
                auto e = paragraph(*p, before[i], after[i]);
                if (!e) return std::unexpected(e.error());
                // Bullet is just a filler here: lists() and list_group() skip the kind of an entry
                // marked as header.
                pending.push_back(ListEntry{std::move(*e), std::move(kept.wrapper), ListKind::Bullet, *kept.header_level, true});
                continue;
            }
            flush();
            auto e = paragraph(*p, before[i], after[i]);
            if (!e) return std::unexpected(e.error());
            out.push_back(std::move(*e));
            continue;
        }
        // This runs for page breaks too, even those already folded into a neighbour, so a break
        // between two list items ends the first list and the second item opens a new one.
        flush();
        if (const auto* t = std::get_if<Table>(&block)) {
            auto e = table(*t);
            if (!e) return std::unexpected(e.error());
            out.push_back(std::move(*e));
        } else if (std::holds_alternative<PageBreak>(block)) {
            // Breaks that are not standalone were handed to a paragraph in the first pass; writing
            // them here would double them.
            if (!standalone[i]) continue;
            auto e = paragraph(Paragraph{}, true, false);
            if (!e) return std::unexpected(e.error());
            out.push_back(std::move(*e));
        } else if (std::holds_alternative<Rule>(block)) {
            xml::Element style = xml::Element("style:style")
                                     .with_attr("style:family", "paragraph")
                                     .with_attr("style:parent-style-name", "Standard")
                                     .with_child(xml::Element("style:paragraph-properties")
                                                     .with_attr("fo:border-bottom", "0.75pt solid #808080"));
            // Equal rules share one style: the first registers it and later ones in the same part
            // get its name back.
            std::string name = register_style(std::move(style), "ZqRule");
            out.push_back(xml::Element("text:p").with_attr("text:style-name", name));
        } else if (const auto* kept = std::get_if<Native>(&block)) {
            std::optional<xml::Element> e;
            // Kept markup goes back as an element only if it is OpenDocument and still parses;
            // otherwise its plain text is written instead.
            if (reuse && kept->format == DocFormat::Odt) {
                if (auto parsed = xml::parse(kept->markup)) e = std::move(*parsed);
            }
            if (e) {
                out.push_back(std::move(*e));
                continue;
            }
            std::string_view text = kept->text;
            // One paragraph per line: "a\nb" gives two, an empty text gives one empty paragraph,
            // and a trailing newline adds an empty one at the end.
            while (true) {
                std::size_t lf = text.find('\n');
                auto line = paragraph(Paragraph::plain(std::string(text.substr(0, lf))), false, false);
                if (!line) return std::unexpected(line.error());
                out.push_back(std::move(*line));
                if (lf == std::string_view::npos) break;
                text.remove_prefix(lf + 1);
            }
        }
    }
    // Items at the very end have no later block to trigger the flush, so without this call a
    // closing list would be lost.
    flush();
    return out;
}

// --- lists

std::vector<xml::Element> Writer::lists(std::vector<ListEntry> entries) {
    // Cuts the run of entries into groups that can each be one list. A group ends when a level
    // would need a second kind or when the kept wrapper changes.
    std::vector<xml::Element> out;
    std::vector<ListEntry> group;
    std::array<std::uint8_t, 10> kinds;
    // 2 means that no item has fixed the kind of this level yet.
    kinds.fill(2);
    for (ListEntry& entry : entries) {
        const std::size_t slot = std::min<std::size_t>(entry.level, 9);
        const auto kind = static_cast<std::uint8_t>(entry.kind);
        // A header has no kind of its own, and only the start of a list holds one.
        const bool fits = entry.header ? entry.level > 0 || group.empty() : kinds[slot] == 2 || kinds[slot] == kind;
        const bool same = group.empty() || same_wrapper(entry.wrapper, group.front().wrapper);
        // Numbered items at level 0 with bullets at level 1 stay in one group, but a bullet at
        // level 0 after a numbered item there starts another. The first entry of a group passes
        // both tests, so list_group is not called with an empty one.
        if (!fits || !same) {
            out.push_back(list_group(group, kinds));
            group.clear();
            kinds.fill(2);
        }
        // A header leaves its level undecided, so the items after it may still be of either kind.
        if (!entry.header) kinds[slot] = kind;
        group.push_back(std::move(entry));
    }
    if (!group.empty()) out.push_back(list_group(group, kinds));
    return out;
}

// Turns one non-empty group into a list element, moving the items' elements out of it. The kept
// list style is reused when it fits the items; otherwise a generated style is named by the kinds
// and labels it has to show.
xml::Element Writer::list_group(std::vector<ListEntry>& group, const std::array<std::uint8_t, 10>& kinds) {
    std::vector<xml::Attribute> attrs;
    bool reused = false;
    if (const auto& wrapper = group.front().wrapper) {
        if (auto style = wrapper->attr("style-name")) {
            auto it = sheet.list_kinds().find(*style);
            if (it != sheet.list_kinds().end()) {
                // Each item that is not a header must have the kind the kept style gives its
                // level. One changed item is enough to make the whole group use a generated style.
                reused = std::all_of(group.begin(), group.end(), [&](const ListEntry& e) {
                    return e.header || it->second[std::min<std::size_t>(e.level, 9)] == e.kind;
                });
            }
        }
        if (reused) {
            attrs = wrapper->attrs;
            if (auto id = wrapper->qattr("xml:id")) {
                std::string value(*id);
                // An xml:id may occur once in a document. When one kept list has been split, for
                // example by a paragraph put into its middle, the later piece drops the id and
                // continues the first piece by naming it.
                if (!written_list_ids.insert(value).second) {
                    std::erase_if(attrs, [](const xml::Attribute& a) { return a.first == "xml:id"; });
                    // The attributes are lent to a temporary element because set_attr works on
                    // elements, not on a bare attribute list.
                    xml::Element tmp;
                    tmp.attrs = std::move(attrs);
                    tmp.set_attr("text:continue-list", value);
                    attrs = std::move(tmp.attrs);
                }
            }
        }
    }
    // The labels of each level, as the first item of the level the source numbered gives them.
    LevelLabels labels;
    if (!reused)
        for (const ListEntry& e : group)
            if (e.label && !labels[std::min<std::size_t>(e.level, 9)]) labels[std::min<std::size_t>(e.level, 9)] = e.label;
    if (!reused) {
        std::string name = "ZqL";
        // One letter per level: numbered at the first and nothing deeper gives "ZqLNBBBBBBBBB".
        // Unused levels count as B, matching the bullet that list_style writes for them.
        for (std::uint8_t k : kinds) name.push_back(k == 1 ? 'N' : 'B');
        std::string shape;
        for (const auto& l : labels)
            if (l) shape += l->before + '\x1F' + std::string(num_format(l->format)) + '\x1F' + l->after + '\x1E';
        if (!shape.empty()) name += fmt::format("L{:x}", std::hash<std::string>{}(shape) & 0xFFFFFFFF);
        // Lists with equal kinds and labels arrive at the same name, so a later one finds the
        // style registered here and adds nothing.
        if (sheet.list_kinds().find(name) == sheet.list_kinds().end()) {
            xml::Element style = list_style(name, kinds, labels);
            sheet.register_style(style, true);
            target().added_styles.push_back(std::move(style));
        }
        attrs = {xml::Attribute("text:style-name", name)};
    }
    std::vector<ListSlot> items;
    items.reserve(group.size());
    // Where the source's number is not the one the list counts to, the item starts there.
    std::array<std::uint32_t, 10> counts{};
    for (ListEntry& e : group) {
        const std::size_t level = std::min<std::size_t>(e.level, 9);
        std::optional<std::uint32_t> start;
        if (!e.header) {
            // An item restarts the numbering below it: items at levels 0, 1, 1, 0, 1 count 1, 1,
            // 2, 2, 1.
            for (std::size_t deeper = level + 1; deeper < counts.size(); ++deeper) counts[deeper] = 0;
            const std::uint32_t next = counts[level] + 1;
            counts[level] = next;
            // If the count reaches 2 but the source's label says 5, the item gets a start value of
            // 5 and its next sibling is expected to be 6. Reused styles get no start values here.
            if (!reused && e.label && e.label->value != next) {
                start = e.label->value;
                counts[level] = e.label->value;
            }
        }
        items.push_back({level, std::move(e.element), e.header, start});
    }
    xml::Element list = build_list(items, 0);
    // The attributes belong to the outermost list alone; the nested ones made by build_list carry
    // none.
    list.attrs = std::move(attrs);
    return list;
}

// Each pass makes one item at this depth and hands the deeper entries right after it to a
// recursive call. Levels 0, 1, 1, 0 give two items, the first holding a nested list of two. If the
// entries start deeper than depth, the item holds just the nested list, so a jump from nothing to
// level 2 still nests step by step.
xml::Element build_list(std::span<ListSlot> items, std::size_t depth) {
    xml::Element list("text:list");
    std::size_t i = 0;
    while (i < items.size()) {
        // Only the first entry of a list can become its header, and only at its own depth;
        // elsewhere the entry is written as an ordinary item.
        const bool header = i == 0 && items[i].header && items[i].level == depth;
        xml::Element item(header ? "text:list-header" : "text:list-item");
        // An item that merely wraps deeper entries gets no start value; the recursive call sets it
        // on the item that owns it.
        if (!header && items[i].level == depth && items[i].start)
            item.set_attr("text:start-value", std::to_string(*items[i].start));
        if (items[i].level <= depth) {
            item.push(std::move(items[i].element));
            ++i;
        }
        // A header holds no list of its own: what is deeper goes into an item after it.
        std::size_t end = i;
        while (!header && end < items.size() && items[end].level > depth) ++end;
        if (end > i) item.push(build_list(items.subspan(i, end - i), depth + 1));
        i = end;
        list.push(std::move(item));
    }
    return list;
}

// --- tables

std::vector<xml::Element> width_columns(std::span<const std::pair<std::string, std::size_t>> runs) {
    std::vector<xml::Element> out;
    for (const auto& [name, count] : runs) {
        xml::Element c("table:table-column");
        c.set_attr("table:style-name", name);
        // One column is the default, so a repeat count is written from two upwards.
        if (count >= 2) c.set_attr("table:number-columns-repeated", std::to_string(count));
        out.push_back(std::move(c));
    }
    return out;
}

// Combines the kept table element, when there is one, with the model's rows. Rows and cells are
// matched to the kept ones by position and take their attributes from them, while the content
// comes from the model. Columns are settled first because they must stand before the rows.
Result<xml::Element> Writer::table(const Table& t) {
    std::optional<xml::Element> skeleton = package::parse_native(t.native, DocFormat::Odt, reuse);

    // The widest row decides, and a table without cells still has one column. A row with spans 2
    // and 1 beside a row with one cell gives 3.
    std::uint64_t columns = 1;
    for (const Row& row : t.rows) {
        std::uint64_t sum = 0;
        for (const Cell& c : row.cells) sum += std::min<std::uint64_t>(c.effective_span(), limits::kOdtMaxTableColumns);
        columns = std::max(columns, sum);
    }

    xml::Element table = skeleton ? skeleton->shallow() : xml::Element("table:table");
    if (!skeleton) table.set_attr("table:name", unique("ZqTable"));

    std::vector<const xml::Element*> kept_columns;
    std::vector<float> kept_widths;
    if (skeleton) {
        kept_columns = column_elements(*skeleton);
        kept_widths = sheet.column_widths(kept_columns);
    }
    const bool columns_match = skeleton && counted_columns(kept_columns) == columns;

    // Widths apply only when there is one for each column. If the kept columns have as many
    // widths, a difference of more than 0.01 pt in at least one is needed to replace them, so
    // rounding does not give an unchanged table new styles.
    bool new_widths = t.widths.size() == columns;
    if (new_widths && kept_widths.size() == t.widths.size()) {
        new_widths = false;
        for (std::size_t i = 0; i < t.widths.size(); ++i) {
            if (std::fabs(t.widths[i] - kept_widths[i]) > 0.01f) new_widths = true;
        }
    }
    if (new_widths) {
        // A kept table stays with its own table style even when its columns change; a new one gets
        // the sum of its widths.
        if (!skeleton) {
            float sum = 0;
            for (float w : t.widths) sum += w;
            xml::Element style = xml::Element("style:style")
                                     .with_attr("style:family", "table")
                                     .with_child(xml::Element("style:table-properties")
                                                     .with_attr("style:width", points(sum))
                                                     .with_attr("table:align", "left"));
            table.set_attr("table:style-name", register_style(std::move(style), "ZqTableStyle"));
        }
        std::vector<std::pair<std::string, std::size_t>> runs;
        for (float w : t.widths) {
            xml::Element style = xml::Element("style:style")
                                     .with_attr("style:family", "table-column")
                                     .with_child(xml::Element("style:table-column-properties")
                                                     .with_attr("style:column-width", points(w)));
            std::string name = register_style(std::move(style), "ZqCol");
            // Neighbours with the same style name collapse into one run: widths 50, 50 and 80
            // become a column repeated twice and a single one.
            if (!runs.empty() && runs.back().first == name) {
                ++runs.back().second;
            } else {
                runs.emplace_back(std::move(name), 1);
            }
        }
        for (xml::Element& c : width_columns(runs)) table.push(std::move(c));
    } else if (columns_match) {
        for (const xml::Element* c : kept_columns) table.push(*c);
    } else {
        // With neither usable widths nor fitting kept columns, a single column element without a
        // style stands for the whole count.
        xml::Element c("table:table-column");
        if (columns >= 2) c.set_attr("table:number-columns-repeated", std::to_string(columns));
        table.push(std::move(c));
    }

    std::vector<std::pair<const xml::Element*, bool>> kept_rows;
    if (skeleton) kept_rows = table_rows(*skeleton, false);
    std::size_t header_count = 0;
    for (const auto& r : kept_rows) header_count += r.second ? 1 : 0;

    std::optional<std::string> cell_style;
    xml::Element header_rows("table:table-header-rows");
    // Taking the smaller count matters when rows were removed: the loop still reaches the last
    // header row, and that is where the header group is added to the table.
    const std::size_t header_end = std::min(t.rows.size(), header_count);
    for (std::size_t i = 0; i < t.rows.size(); ++i) {
        const Row& row = t.rows[i];
        const xml::Element* kept_row = i < kept_rows.size() ? kept_rows[i].first : nullptr;
        xml::Element row_element = kept_row ? kept_row->shallow() : xml::Element("table:table-row");
        std::vector<const xml::Element*> kept_cells;
        if (kept_row) {
            for (const xml::Element& c : kept_row->elements()) kept_cells.push_back(&c);
        }
        for (std::size_t j = 0; j < row.cells.size(); ++j) {
            const Cell& cell = row.cells[j];
            xml::Element cell_element;
            // A cell beyond the kept ones, or in a new row, gets a fresh element with a border.
            if (j < kept_cells.size()) {
                cell_element = kept_cells[j]->shallow();
            } else {
                // The border style is registered at the first cell that needs it, so a table made
                // of kept cells adds no unused style.
                if (!cell_style) {
                    xml::Element style = xml::Element("style:style")
                                             .with_attr("style:family", "table-cell")
                                             .with_child(xml::Element("style:table-cell-properties")
                                                             .with_attr("fo:border", "0.5pt solid #000000"));
                    cell_style = register_style(std::move(style), "ZqCell");
                }
                cell_element = xml::Element("table:table-cell")
                                   .with_attr("table:style-name", *cell_style)
                                   .with_attr("office:value-type", "string");
            }
            // Within the reader's column cap: a hostile span must not become billions of elements.
            const std::size_t span = std::min<std::size_t>(cell.effective_span(), limits::kOdtMaxTableColumns);
            if (span >= 2) {
                cell_element.set_attr("table:number-columns-spanned", std::to_string(span));
            } else {
                // The kept element may still carry a span from before the cell was narrowed, so
                // the attribute has to go.
                std::erase_if(cell_element.attrs,
                              [](const xml::Attribute& a) { return a.first == "table:number-columns-spanned"; });
            }
            auto content = sequence(std::span<const Paragraph>(cell.paragraphs));
            if (!content) return std::unexpected(content.error());
            // A cell needs a paragraph to be typed into; a covered cell (under a span of rows)
            // holds none and gets none, so an unchanged table is written as it was read.
            if (content->empty() && !cell_element.is("covered-table-cell")) content->push_back(xml::Element("text:p"));
            for (xml::Element& e : *content) cell_element.push(std::move(e));
            row_element.push(std::move(cell_element));
            // OpenDocument wants a covered cell for each further column under a span: a span of 3
            // is followed by two.
            for (std::size_t k = 1; k < span; ++k) row_element.push(xml::Element("table:covered-table-cell"));
        }
        if (i < header_end) {
            header_rows.push(std::move(row_element));
            // The header group is added right after its last row, which puts it ahead of the body
            // rows. With no kept header rows this branch is not entered and no group is written.
            if (i + 1 == header_end) table.push(std::move(header_rows));
        } else {
            table.push(std::move(row_element));
        }
    }
    return table;
}

}  // namespace ovisto::document::odt
