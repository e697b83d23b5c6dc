// Text bodies: the body a TextTarget addresses, created when missing, and the replacement of a
// body's paragraphs that keeps unchanged paragraphs and the formatting of edited ones.
#include "core/presentation/presentation.hpp"

#include <fmt/format.h>

#include "core/base/limits.hpp"

namespace ovisto::presentation {

namespace {

// The views point into the given text, which must outlive them. There is one line more than there
// are line breaks: "a\n" gives "a" and an empty line, and an empty text gives one empty line, so
// the result has at least one entry.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        auto nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            out.push_back(text.substr(start));
            return out;
        }
        out.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
}

// Anchors (old paragraph, line) of equal texts in order, by a longest common subsequence;
// past the cap, only the common first and last paragraphs.
std::vector<std::pair<std::size_t, std::size_t>> anchors(const std::vector<std::string>& old,
                                                         const std::vector<std::string_view>& lines) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    const std::size_t n = old.size(), m = lines.size();
    if (n == 0 || m == 0) return out;
    // The table below needs (n + 1) * (m + 1) cells, so memory and time are bounded here before it
    // is allocated.
    if (static_cast<std::uint64_t>(n + 1) * (m + 1) > limits::kSlideTextMaxMatchCells) {
        std::size_t head = 0;
        while (head < n && head < m && old[head] == lines[head]) ++head;
        // The tail may use only what the head has left, or a paragraph could be anchored twice.
        // With old "a", "a" and the single line "a", the head takes the line and the tail stays 0.
        std::size_t tail = 0;
        while (tail < n - head && tail < m - head && old[n - 1 - tail] == lines[m - 1 - tail]) ++tail;
        for (std::size_t i = 0; i < head; ++i) out.emplace_back(i, i);
        // Counts down so that the pairs come out in rising order, which set_body_text relies on.
        for (std::size_t k = tail; k > 0; --k) out.emplace_back(n - k, m - k);
        return out;
    }
    // Cell (i, j) is the length of the longest common subsequence of old from i on and lines from
    // j on. The extra last row and column stay 0 as the base case, and filling from the end lets
    // the walk below go forwards.
    std::vector<std::uint32_t> table((n + 1) * (m + 1), 0);
    auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return table[i * (m + 1) + j]; };
    for (std::size_t i = n; i-- > 0;) {
        for (std::size_t j = m; j-- > 0;) {
            at(i, j) = old[i] == lines[j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
        }
    }
    // Old A, B, C against the lines A, X, C gives (0, 0) and (2, 2). On a tie the old paragraph is
    // skipped first.
    std::size_t i = 0, j = 0;
    while (i < n && j < m) {
        if (old[i] == lines[j]) {
            out.emplace_back(i, j);
            ++i;
            ++j;
        } else if (at(i + 1, j) >= at(i, j + 1)) {
            ++i;
        } else {
            ++j;
        }
    }
    return out;
}

// A new paragraph shaped like `tpl`: its name, attributes, "pPr" and "endParaRPr".
xml::Element fresh_paragraph(const xml::Element& tpl) {
    xml::Element p = tpl.shallow();
    bool has_end = false;
    for (const xml::Element& c : tpl.elements()) {
        if (c.is("pPr") || c.is("endParaRPr")) {
            p.push(c);
            has_end = has_end || c.is("endParaRPr");
        }
    }
    // Without an "endParaRPr" to copy, the template's run properties are renamed to one under the
    // same prefix, so the new paragraph still carries character formatting. It is pushed last,
    // where the schema wants it.
    if (!has_end) {
        if (auto rpr = runs::run_properties(tpl)) {
            rpr->name = qualified(prefix_of(tpl.name), "endParaRPr");
            p.push(std::move(*rpr));
        }
    }
    return p;
}

}  // namespace

// Takes the paragraphs out of the body, matches their texts with the new lines and puts the result
// back in one block; returns whether the text changed. Replacing A, B, C by "A\nX\nC" keeps A and
// C as they are and rewrites a copy of B to X. An empty text leaves one empty paragraph.
bool set_body_text(xml::Element& body, std::string_view text) {
    const std::vector<std::string_view> lines = split_lines(text);
    std::vector<xml::Element> old;
    std::optional<std::size_t> insert_at;
    std::vector<xml::Node> rest;
    rest.reserve(body.children.size());
    for (xml::Node& n : body.children) {
        xml::Element* e = n.as_element();
        if (e && e->is("p")) {
            // Counted in "rest", not in the body's children, because the paragraphs are put back
            // among the remaining nodes.
            if (!insert_at) insert_at = rest.size();
            old.push_back(std::move(*e));
        } else {
            rest.push_back(std::move(n));
        }
    }
    const std::size_t at = insert_at.value_or(rest.size());
    std::vector<std::string> old_texts;
    old_texts.reserve(old.size());
    for (const xml::Element& p : old) old_texts.push_back(runs::paragraph_text(p));
    bool same = old.size() == lines.size();
    for (std::size_t i = 0; same && i < old.size(); ++i) same = old_texts[i] == lines[i];

    std::vector<xml::Element> placed;
    if (same) {
        placed = std::move(old);
    } else {
        std::string prefix = "a";
        if (const xml::Element* body_pr = body.child("bodyPr")) prefix = std::string(prefix_of(body_pr->name));
        const xml::Element empty(qualified(prefix, "p"));
        auto matched = anchors(old_texts, lines);
        // A closing pair past both ends sends the lines after the last anchor through the same
        // loop. It is no real match, so old[ai] may not be read when "final" is set.
        matched.emplace_back(old.size(), lines.size());
        std::size_t prev_old = 0, prev_line = 0;
        for (std::size_t k = 0; k < matched.size(); ++k) {
            const auto [ai, aj] = matched[k];
            const bool final = k + 1 == matched.size();
            std::size_t reuse = prev_old;
            for (std::size_t j = prev_line; j < aj; ++j) {
                // Unmatched old paragraphs before the anchor are rewritten in order, so an edited
                // line keeps its paragraph's formatting. Those left over when the lines run out
                // are dropped.
                if (reuse < ai) {
                    xml::Element p = old[reuse++];
                    runs::write_paragraph(p, lines[j]);
                    placed.push_back(std::move(p));
                    continue;
                }
                // A new line is shaped like the paragraph just placed. If there is none yet, it
                // takes the anchor that follows: with old B and the text "A\nB", A is shaped like
                // B.
                const xml::Element* tpl = !placed.empty() ? &placed.back()
                                          : !final        ? &old[ai]
                                          : !old.empty()  ? &old[0]
                                                          : &empty;
                xml::Element p = fresh_paragraph(*tpl);
                runs::write_paragraph(p, lines[j]);
                placed.push_back(std::move(p));
            }
            if (!final) {
                placed.push_back(old[ai]);
                prev_old = ai + 1;
                prev_line = aj + 1;
            }
        }
    }
    std::vector<xml::Node> children;
    children.reserve(rest.size() + placed.size());
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (i == at) {
            for (xml::Element& p : placed) children.emplace_back(std::move(p));
        }
        children.push_back(std::move(rest[i]));
    }
    // The loop above stops short of this position, which occurs when no other node follows the
    // first paragraph or the body had no paragraphs.
    if (at >= rest.size()) {
        for (xml::Element& p : placed) children.emplace_back(std::move(p));
    }
    body.children = std::move(children);
    return !same;
}

// The reference points into the shape's children and is good only until they change. A new body
// takes the shape's own prefix, while its inner elements take the drawing prefix seen on
// "spLocks", or "a" when there is none.
xml::Element& ensure_text_body(xml::Element& shape) {
    if (xml::Element* body = shape.child_mut("txBody")) return *body;
    const std::string outer(prefix_of(shape.name));
    std::string drawing = "a";
    if (const xml::Element* locks = shape.find("spLocks")) drawing = std::string(prefix_of(locks->name));
    std::size_t at = shape.children.size();
    // The schema wants "extLst" last, so a new body goes in front of it.
    for (std::size_t i = 0; i < shape.children.size(); ++i) {
        const xml::Element* e = shape.children[i].as_element();
        if (e && e->is("extLst")) {
            at = i;
            break;
        }
    }
    shape.children.insert(shape.children.begin() + static_cast<std::ptrdiff_t>(at), empty_text_body(outer, drawing));
    return *shape.children[at].as_element();
}

// The shape tree's child a text shape is, when it is one of the tree's own children.
std::optional<std::size_t> Presentation::top_node(std::size_t slide, const edit::TextTarget& target) const {
    // Gives nothing for a table cell, an index out of range or a shape inside a group: a path of
    // {4} gives 4, a path of {4, 0} gives nullopt.
    const auto* shape = std::get_if<edit::TextTarget::Shape>(&target.value);
    if (!shape || slide >= views.size() || shape->index >= views[slide].shapes.size()) return std::nullopt;
    const std::vector<std::size_t>& path = views[slide].shapes[shape->index].path;
    if (path.size() != 1) return std::nullopt;
    return path[0];
}

// Finds the target in the view, follows its stored path through the slide's XML and returns the
// body there, creating it if needed. The slide number is checked against "slides" but also indexes
// "views", so the two must be of equal length.
Result<xml::Element*> Presentation::text_body_mut(std::size_t slide, const edit::TextTarget& target) {
    if (slide >= slides.size()) return std::unexpected(error(fmt::format("no slide {}", slide)));
    const Slide& v = views[slide];
    auto missing = [&] { return std::unexpected(error(fmt::format("no text target {} on slide {}", edit::debug_text(target), slide))); };
    const auto* shape = std::get_if<edit::TextTarget::Shape>(&target.value);
    const auto* cell = std::get_if<edit::TextTarget::Cell>(&target.value);
    if (shape && shape->index >= v.shapes.size()) return missing();
    if (cell && cell->table >= v.tables.size()) return missing();
    const std::vector<std::size_t>& path = shape ? v.shapes[shape->index].path : v.tables[cell->table].path;
    auto root = tree(slide);
    if (!root) return std::unexpected(root.error());
    xml::Element* at = shape_tree_mut(**root);
    if (!at) return std::unexpected(error("slide has no shape tree"));
    RawReader raw(slides[slide].held);
    // Each index goes one level down from the shape tree. A null on the way means the view's path
    // no longer fits the XML.
    for (std::size_t i : path) {
        at = expand(*at, i, &raw);
        if (!at) return std::unexpected(error("shape moved"));
    }
    if (shape) return &ensure_text_body(*at);
    // The path ends at the graphic frame, and the table lies deeper inside it, so this is a search
    // and not a direct child lookup.
    xml::Element* tbl = at->find_mut("tbl");
    if (!tbl) return std::unexpected(error("table moved"));
    xml::Element* tc = table::cell_mut(*tbl, cell->row, cell->column);
    if (!tc) return std::unexpected(error(fmt::format("no cell {}:{}", cell->row, cell->column)));
    return &edit::ensure_cell_body(*tc);
}

// The slide is touched only if set_body_text reports a change, so writing the same text again does
// not mark it.
Status Presentation::set_text(std::size_t slide, const edit::TextTarget& target, std::string_view text) {
    auto body = text_body_mut(slide, target);
    if (!body) return std::unexpected(body.error());
    if (set_body_text(**body, text)) touch(slide, top_node(slide, target));
    return {};
}

// Reads the view and not the XML, so it answers from what was last read into "views".
std::optional<std::string> Presentation::text_of(std::size_t slide, const edit::TextTarget& target) const {
    if (slide >= views.size()) return std::nullopt;
    const Slide& v = views[slide];
    if (const auto* s = std::get_if<edit::TextTarget::Shape>(&target.value)) {
        if (s->index >= v.shapes.size()) return std::nullopt;
        return v.shapes[s->index].text();
    }
    const auto& c = std::get<edit::TextTarget::Cell>(target.value);
    // The checks run from table to row to column, as each one makes the next index legal.
    if (c.table >= v.tables.size() || c.row >= v.tables[c.table].rows.size() || c.column >= v.tables[c.table].rows[c.row].cells.size()) {
        return std::nullopt;
    }
    return v.tables[c.table].rows[c.row].cells[c.column].text();
}

Status Presentation::append_text(std::size_t slide, const edit::TextTarget& target, std::string_view text) {
    auto current = text_of(slide, target);
    if (!current) return std::unexpected(error(fmt::format("no text target {} on slide {}", edit::debug_text(target), slide)));
    // "Hello" and "World" give "Hello\nWorld", while an empty target takes the text alone, without
    // a blank first line. set_text then matches the old paragraphs again and so keeps their
    // formatting.
    const std::string joined = current->empty() ? std::string(text) : *current + "\n" + std::string(text);
    return set_text(slide, target, joined);
}

Status Presentation::format_text(std::size_t slide, const edit::TextTarget& target, std::optional<runs::Range> range,
                                 const RunFormat& format) {
    // Returns before the target is looked up, so an empty format succeeds even for a target that
    // does not exist.
    if (format.empty()) return {};
    auto body = text_body_mut(slide, target);
    if (!body) return std::unexpected(body.error());
    // The copy is compared after formatting, so a format that alters nothing in the XML does not
    // touch the slide.
    const xml::Element before = **body;
    // An empty or reversed range such as (3, 3) or (5, 2) is handed on as no range at all.
    if (range && range->first >= range->second) range.reset();
    runs::format_body(**body, range, format);
    if (!(**body == before)) touch(slide, top_node(slide, target));
    return {};
}

}  // namespace ovisto::presentation
