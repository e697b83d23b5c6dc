// Position arithmetic and the structural edits of a flow.
#include "core/document/edit.hpp"

#include <algorithm>
#include <iterator>

#include "core/document/docx/docx_util.hpp"
#include "core/document/package/xml.hpp"

namespace ovisto::document::edit {

namespace {

bool mergeable(const Run& a, const Run& b) {
    return a.is_text_run() && b.is_text_run() && a.style == b.style && a.revision == b.revision &&
           a.wrapper == b.wrapper;
}

bool holds_no_character(const std::vector<Run>& runs) {
    return std::all_of(runs.begin(), runs.end(), [](const Run& r) { return r.text.empty(); });
}

template <class It>
auto diff(It it) {
    return static_cast<std::ptrdiff_t>(it);
}

void ensure_paragraph(Flow& flow) {
    if (flow.empty()) flow.emplace_back();
}

// Moves the runs from `index` on out of the paragraph.
std::vector<Run> take_runs_from(Paragraph& p, std::size_t index) {
    std::vector<Run> tail(std::make_move_iterator(p.runs.begin() + diff(index)),
                          std::make_move_iterator(p.runs.end()));
    p.runs.erase(p.runs.begin() + diff(index), p.runs.end());
    return tail;
}

void append_runs(Paragraph& p, std::vector<Run>&& runs) {
    p.runs.insert(p.runs.end(), std::make_move_iterator(runs.begin()), std::make_move_iterator(runs.end()));
}

}  // namespace

std::string flow_text(std::span<const Paragraph> flow) {
    std::string out;
    for (std::size_t i = 0; i < flow.size(); ++i) {
        if (i > 0) out.push_back('\n');
        for (const auto& r : flow[i].runs) out += r.text;
    }
    return out;
}

std::size_t flow_len(std::span<const Paragraph> flow) {
    if (flow.empty()) return 0;
    std::size_t n = flow.size() - 1;
    for (const auto& p : flow) n += p.char_len();
    return n;
}

Location locate(std::span<const Paragraph> flow, std::size_t position) {
    if (flow.empty()) return {};
    std::size_t p = position;
    for (std::size_t i = 0; i < flow.size(); ++i) {
        std::size_t n = flow[i].char_len();
        if (p <= n) return {i, p};
        if (i + 1 == flow.size()) return {i, n};
        p -= n + 1;
    }
    return {};
}

std::size_t boundary(Paragraph& paragraph, std::size_t offset) {
    auto& runs = paragraph.runs;
    std::size_t before = 0;
    for (std::size_t k = 0; k < runs.size(); ++k) {
        if (before == offset) return k;
        std::size_t len = runs[k].char_len();
        if (offset < before + len) {
            Run& run = runs[k];
            std::string whole = run.text.release();
            std::size_t cut = chars::byte_offset(whole, offset - before);
            Run tail = run;  // same style, wrapper, revision, native and references
            tail.text = whole.substr(cut);
            whole.resize(cut);
            run.text = std::move(whole);
            runs.insert(runs.begin() + diff(k + 1), std::move(tail));
            return k + 1;
        }
        before += len;
    }
    return runs.size();
}

void normalize(Paragraph& paragraph) {
    auto& runs = paragraph.runs;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        Run& run = runs[i];
        if (run.is_text_run() && run.text.empty()) continue;
        if (kept > 0 && mergeable(runs[kept - 1], run)) {
            runs[kept - 1].text += run.text;
            continue;
        }
        if (kept != i) runs[kept] = std::move(run);
        ++kept;
    }
    runs.erase(runs.begin() + diff(kept), runs.end());
}

std::string without_section_break(std::string_view markup) {
    constexpr std::string_view kOpen = "<w:sectPr", kClose = "</w:sectPr>";
    const std::size_t from = markup.find(kOpen);
    if (from == std::string_view::npos) return std::string(markup);
    // A tracked change of the section holds a section of its own.
    std::size_t at = from, depth = 0;
    while (at < markup.size()) {
        const std::size_t open = markup.find(kOpen, at), close = markup.find(kClose, at);
        if (open != std::string_view::npos && (close == std::string_view::npos || open < close)) {
            const std::size_t end = markup.find('>', open);
            if (end == std::string_view::npos) return std::string(markup);
            const char after = markup[open + kOpen.size()];
            if (after != ' ' && after != '>' && after != '/') {
                at = open + kOpen.size();  // another element, such as "w:sectPrChange"
                continue;
            }
            at = end + 1;
            if (markup[end - 1] == '/') {
                if (depth == 0) return std::string(markup.substr(0, from)) + std::string(markup.substr(at));
            } else {
                ++depth;
            }
        } else if (close != std::string_view::npos) {
            at = close + kClose.size();
            if (depth == 0 || --depth == 0) return std::string(markup.substr(0, from)) + std::string(markup.substr(at));
        } else {
            break;
        }
    }
    return std::string(markup);
}

namespace {

// Kept paragraph markup holds the paragraph's properties, then what stood before its content
// (bookmark and comment starts...), an empty separator element, and what stood after it.
// The halves of a split each take one side: a marker written into both would be there twice
// (a bookmark or comment id no longer unique), and a range around the split point keeps its
// start in the head and its end in the tail. A side goes to the other half only when its own
// half holds no character (Enter at the start or the end of the paragraph); a page break kept
// after the content stays with the tail, which the break block follows.
void split_markers(Paragraph& head, Paragraph& tail) {
    if (!head.native) return;
    const DocFormat format = head.native->format;
    if (format != DocFormat::Docx && format != DocFormat::Odt) return;
    const bool docx = format == DocFormat::Docx;
    const std::string_view separator = docx ? "w:r" : "text:span";
    auto root = xml::parse(head.native->markup);
    if (!root) return;
    // A paragraph kept in a content control: the control's paragraph holds the markers.
    xml::Element* p = &*root;
    if (docx && root->is("sdt")) {
        xml::Element* content = root->child_mut("sdtContent");
        p = content ? content->child_mut("p") : nullptr;
        if (!p) return;
    }
    const bool head_has = !holds_no_character(head.runs), tail_has = !holds_no_character(tail.runs);
    const bool before_to_head = head_has || !tail_has;
    const bool after_to_tail = tail_has || !head_has;
    xml::Element a = p->shallow(), b = p->shallow();
    std::vector<const xml::Element*> a_after, b_after;
    bool after = false, moved = false;
    for (const xml::Node& n : p->children) {
        const xml::Element* e = n.as_element();
        if (!e) continue;
        const bool structural = docx ? e->is("pPr") : (e->is("list") || e->is("list-header"));
        if (structural) {
            a.push(*e);
            b.push(*e);
            continue;
        }
        if (e->name == separator && e->children.empty() && e->attrs.empty()) {
            after = true;
            continue;
        }
        moved = true;
        if (!after) {
            (before_to_head ? a : b).push(*e);
        } else if (after_to_tail || (docx && docx::is_page_break_run(*e))) {
            b_after.push_back(e);
        } else {
            a_after.push_back(e);
        }
    }
    if (!moved) return;
    auto finish = [&](xml::Element& into, const std::vector<const xml::Element*>& rest, Paragraph& to) {
        if (!rest.empty()) {
            into.push(xml::Element(std::string(separator)));
            for (const xml::Element* e : rest) into.push(*e);
        }
        if (p == &*root) {
            to.native->markup = into.to_xml();
            return;
        }
        xml::Element control = root->shallow();
        for (const xml::Element& c : root->elements())
            if (!c.is("sdtContent")) control.push(c);
        control.push(root->child("sdtContent")->shallow().with_child(std::move(into)));
        to.native->markup = control.to_xml();
    };
    finish(a, a_after, head);
    finish(b, b_after, tail);
    // The bookmarks that start in the paragraph go where their starts went.
    if (!before_to_head) tail.inherited.bookmarks = std::move(head.inherited.bookmarks);
}

// A run's enclosing markup without the content control in it: the control's content takes its
// place in the chain. None when nothing else encloses the run.
std::optional<Native> without_control(const Native& wrapper) {
    auto root = xml::parse(wrapper.markup);
    if (!root) return wrapper;
    // The chain: each element holds its properties and one element more.
    auto next_of = [](xml::Element& e) -> xml::Element* {
        for (xml::Element& c : e.elements_mut())
            if (!xml::local(c.name).ends_with("Pr")) return &c;
        return nullptr;
    };
    auto unwrap = [&](xml::Element& control) -> std::optional<xml::Element> {
        xml::Element* content = next_of(control);
        xml::Element* inner = content ? next_of(*content) : nullptr;
        if (!inner) return std::nullopt;
        return std::move(*inner);
    };
    xml::Element top = std::move(*root);
    if (top.is("sdt")) {
        auto inner = unwrap(top);
        if (!inner) return wrapper;
        top = std::move(*inner);
    } else {
        for (xml::Element* at = &top; at;) {
            xml::Element* child = next_of(*at);
            if (child && child->is("sdt")) {
                auto inner = unwrap(*child);
                if (!inner) return wrapper;
                *child = std::move(*inner);
                break;
            }
            at = child;
        }
    }
    if (top.is("r") && top.children.empty() && top.attrs.empty()) return std::nullopt;
    Native out = wrapper;
    out.markup = top.to_xml();
    return out;
}

// A content control around runs lies within one paragraph: the runs of one the split divided
// keep it in the head, and the tail's stand outside it (two would repeat its id).
void split_controls(const Paragraph& head, Paragraph& tail) {
    auto in_control = [](const Run& r) {
        return r.wrapper && r.wrapper->format == DocFormat::Docx && r.wrapper->markup.find("<w:sdt>") != std::string::npos;
    };
    for (Run& r : tail.runs) {
        if (!in_control(r)) continue;
        const bool shared = std::any_of(head.runs.begin(), head.runs.end(),
                                        [&](const Run& h) { return in_control(h) && h.wrapper == r.wrapper; });
        if (shared) r.wrapper = without_control(*r.wrapper);
    }
}

}  // namespace

Paragraph split_paragraph(Paragraph& paragraph, std::size_t offset) {
    std::size_t r = boundary(paragraph, offset);
    Paragraph tail;
    tail.runs = take_runs_from(paragraph, r);
    normalize(paragraph);
    tail.style = paragraph.style;
    tail.native = paragraph.native;
    split_markers(paragraph, tail);
    split_controls(paragraph, tail);
    // A section ends with its last paragraph: the break goes with the tail, not to both.
    if (paragraph.native && paragraph.native->format == DocFormat::Docx)
        paragraph.native->markup = without_section_break(paragraph.native->markup);
    auto tag = paragraph.style.role.tag;
    if ((tag == Role::Tag::Title || tag == Role::Tag::Heading) && holds_no_character(tail.runs))
        tail.style.role = Role::body();
    return tail;
}

std::size_t split_at(Flow& flow, std::size_t position) {
    ensure_paragraph(flow);
    Location at = locate(flow, position);
    Paragraph tail = split_paragraph(flow[at.paragraph], at.offset);
    flow.insert(flow.begin() + diff(at.paragraph + 1), std::move(tail));
    return at.paragraph + 1;
}

std::string clean(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\r') out.push_back(c);
    return out;
}

namespace {

// A run that is a simple field's result: what the field shows, which the program reading the
// file makes anew.
bool in_simple_field(const Run& run) {
    return run.wrapper && run.wrapper->format == DocFormat::Docx &&
           run.wrapper->markup.find("<w:fldSimple") != std::string::npos;
}

// Puts one line without line feeds into paragraph `p` at offset `o`.
void insert_line(Paragraph& p, std::size_t o, std::string_view line, const RunStyle& style) {
    std::size_t r = boundary(p, o);
    const Run* neighbour = nullptr;
    if (r > 0) {
        neighbour = &p.runs[r - 1];
    } else if (r < p.runs.size()) {
        neighbour = &p.runs[r];
    }
    // Text typed at the edge of a simple field goes beside it, not into its result; only
    // within the result (the same field on both sides) is it the field's.
    if (neighbour && in_simple_field(*neighbour)) {
        const Run* before = r > 0 ? &p.runs[r - 1] : nullptr;
        const Run* after = r < p.runs.size() ? &p.runs[r] : nullptr;
        const bool within = before && after && before->wrapper == after->wrapper;
        if (!within) {
            const Run* other = neighbour == before ? after : before;
            neighbour = other && !in_simple_field(*other) ? other : nullptr;
            if (!neighbour) {
                Run run = Run::from_text(std::string(line), style);
                p.runs.insert(p.runs.begin() + diff(r), std::move(run));
                normalize(p);
                return;
            }
        }
    }
    // Fast path with the same result: text that would merge into its neighbour anyway
    // goes straight into it, so a keystroke does not cut and rejoin a long run.
    if (neighbour && neighbour->is_text_run() && !neighbour->revision && neighbour->style == style) {
        const std::size_t at = static_cast<std::size_t>(neighbour - p.runs.data());
        Run& n = p.runs[at];
        if (at < r) {
            n.text += line;
        } else {
            n.text.insert(0, line);
        }
    } else {
        Run run = Run::from_text(std::string(line), style);
        if (neighbour && neighbour->is_text_run()) run.wrapper = neighbour->wrapper;
        p.runs.insert(p.runs.begin() + diff(r), std::move(run));
    }
    normalize(p);
}

}  // namespace

std::size_t insert(Flow& flow, std::size_t position, std::string_view text, const RunStyle& style) {
    ensure_paragraph(flow);
    return detail::insert_at(flow, locate(flow, position), position, text, style);
}

std::size_t detail::insert_at(Flow& flow, Location at, std::size_t position, std::string_view text,
                              const RunStyle& style) {
    ensure_paragraph(flow);
    std::string cleaned = clean(text);
    std::size_t p = at.paragraph;
    std::size_t o = at.offset;
    std::string_view rest = cleaned;
    while (true) {
        std::size_t lf = rest.find('\n');
        std::string_view line = rest.substr(0, lf);
        if (!line.empty()) {
            insert_line(flow[p], o, line, style);
            o += chars::count(line);
        }
        if (lf == std::string_view::npos) break;
        Paragraph tail = split_paragraph(flow[p], o);
        flow.insert(flow.begin() + diff(p + 1), std::move(tail));
        ++p;
        o = 0;
        rest.remove_prefix(lf + 1);
    }
    return position + chars::count(cleaned);
}

std::size_t insert_atom(Flow& flow, std::size_t position, Run run) {
    ensure_paragraph(flow);
    Location at = locate(flow, position);
    Paragraph& p = flow[at.paragraph];
    std::size_t r = boundary(p, at.offset);
    std::size_t len = run.char_len();
    p.runs.insert(p.runs.begin() + diff(r), std::move(run));
    normalize(p);
    return position + len;
}

std::size_t insert_fragment(Flow& flow, std::size_t position, std::span<const Paragraph> fragment) {
    if (fragment.empty()) return position;
    ensure_paragraph(flow);
    Location at = locate(flow, position);
    std::size_t p = at.paragraph;
    std::size_t cut = boundary(flow[p], at.offset);
    std::vector<Run> tail = take_runs_from(flow[p], cut);
    auto& first = flow[p].runs;
    first.insert(first.end(), fragment[0].runs.begin(), fragment[0].runs.end());
    flow.insert(flow.begin() + diff(p + 1), fragment.begin() + 1, fragment.end());
    std::size_t last = p + fragment.size() - 1;
    append_runs(flow[last], std::move(tail));
    std::size_t added = fragment.size() - 1;
    for (std::size_t i = p; i <= last; ++i) normalize(flow[i]);
    for (const auto& para : fragment) added += para.char_len();
    return position + added;
}

namespace {

// The piece of a Word field a kept run holds: its start, its code, the separator before its
// result, its end; or none.
enum class FieldPiece : std::uint8_t { None, Begin, Code, Separate, End };

FieldPiece field_piece(const Run& r) {
    if (!r.native || r.native->format != DocFormat::Docx) return FieldPiece::None;
    const std::string_view m = r.native->markup;
    if (!m.starts_with("<w:r>") && !m.starts_with("<w:r ")) return FieldPiece::None;
    if (m.find("<w:fldChar") != std::string_view::npos) {
        if (m.find("\"begin\"") != std::string_view::npos) return FieldPiece::Begin;
        if (m.find("\"separate\"") != std::string_view::npos) return FieldPiece::Separate;
        if (m.find("\"end\"") != std::string_view::npos) return FieldPiece::End;
        return FieldPiece::None;
    }
    return m.find("<w:instrText") != std::string_view::npos ? FieldPiece::Code : FieldPiece::None;
}

// Which runs of the paragraph a deletion of runs [i, j) leaves in place: the start, code,
// separator and end of a field the deletion does not wholly hold, so a field goes whole or not
// at all (its result text may go). Empty when every run in the range goes.
std::vector<bool> kept_field_pieces(const Paragraph& p, std::size_t i, std::size_t j) {
    std::vector<bool> keep;
    struct Open {
        std::size_t begin;
        std::vector<std::size_t> pieces;
    };
    std::vector<Open> open;
    auto mark = [&](const std::vector<std::size_t>& pieces) {
        for (std::size_t k : pieces) {
            if (k < i || k >= j) continue;
            if (keep.empty()) keep.assign(p.runs.size(), false);
            keep[k] = true;
        }
    };
    for (std::size_t k = 0; k < p.runs.size(); ++k) {
        const FieldPiece piece = field_piece(p.runs[k]);
        if (piece == FieldPiece::None) continue;
        if (piece == FieldPiece::Begin) {
            open.push_back({k, {k}});
            continue;
        }
        if (open.empty()) continue;  // a stray piece of a field broken before
        open.back().pieces.push_back(k);
        if (piece != FieldPiece::End) continue;
        Open field = std::move(open.back());
        open.pop_back();
        const bool whole = field.begin >= i && k < j;
        if (!whole) mark(field.pieces);
        // A field within a field goes with the outer one, or stays with it.
        if (!open.empty()) open.back().pieces.insert(open.back().pieces.end(), field.pieces.begin(), field.pieces.end());
    }
    for (const Open& field : open) mark(field.pieces);  // never ends in this paragraph
    return keep;
}

// Erases runs [i, j) but for those `kept_field_pieces` keeps; the characters kept.
std::size_t erase_runs(Paragraph& p, std::size_t i, std::size_t j) {
    if (j <= i) return 0;
    const std::vector<bool> keep = kept_field_pieces(p, i, j);
    if (keep.empty()) {
        p.runs.erase(p.runs.begin() + diff(i), p.runs.begin() + diff(j));
        return 0;
    }
    std::size_t out = i, kept = 0;
    for (std::size_t k = i; k < j; ++k) {
        if (!keep[k]) continue;
        kept += p.runs[k].char_len();
        if (out != k) p.runs[out] = std::move(p.runs[k]);
        ++out;
    }
    p.runs.erase(p.runs.begin() + diff(out), p.runs.begin() + diff(j));
    return kept;
}

}  // namespace

std::size_t delete_range(Flow& flow, std::size_t start, std::size_t end) {
    if (start >= end || flow.empty()) return 0;
    return detail::delete_between(flow, locate(flow, start), locate(flow, end));
}

std::size_t detail::delete_between(Flow& flow, Location a, Location b) {
    if (a.paragraph == b.paragraph) {
        Paragraph& p = flow[a.paragraph];
        std::size_t i = boundary(p, a.offset);
        std::size_t j = boundary(p, b.offset);
        const std::size_t kept = erase_runs(p, i, j);
        normalize(p);
        return kept;
    }
    Paragraph& pb = flow[b.paragraph];
    std::size_t cut_b = boundary(pb, b.offset);
    std::size_t kept = erase_runs(pb, 0, cut_b);
    std::vector<Run> tail = std::move(pb.runs);
    Paragraph& pa = flow[a.paragraph];
    std::size_t cut = boundary(pa, a.offset);
    kept += erase_runs(pa, cut, pa.runs.size());
    append_runs(pa, std::move(tail));
    normalize(pa);
    flow.erase(flow.begin() + diff(a.paragraph + 1), flow.begin() + diff(b.paragraph + 1));
    return kept;
}

std::vector<Range> caret_units(const Paragraph& paragraph) {
    std::vector<Range> out;
    const auto& runs = paragraph.runs;
    if (std::none_of(runs.begin(), runs.end(), [](const Run& r) { return r.native || r.wrapper; })) return out;
    struct Open {
        std::size_t begin = 0;
        std::size_t pieces_end = 0;  // after the last start, code or separator seen of it
    };
    std::vector<Open> open;
    // Fields closed inside a field still open: theirs only while the outer one never closes here.
    std::vector<Range> inner;
    std::optional<Range> simple;
    const Native* simple_wrapper = nullptr;
    auto close_simple = [&] {
        if (simple && simple->end > simple->start + 1) out.push_back(*simple);
        simple.reset();
        simple_wrapper = nullptr;
    };
    std::size_t at = 0;
    for (const Run& r : runs) {
        const std::size_t len = r.char_len();
        const FieldPiece piece = field_piece(r);
        if (open.empty() && in_simple_field(r)) {
            if (simple && *simple_wrapper == *r.wrapper) {
                simple->end = at + len;
            } else {
                close_simple();
                simple = Range{at, at + len};
                simple_wrapper = &*r.wrapper;
            }
        } else {
            close_simple();
        }
        if (piece == FieldPiece::Begin) {
            open.push_back({at, at + len});
        } else if (piece != FieldPiece::None && !open.empty()) {
            if (piece == FieldPiece::End) {
                const Range whole{open.back().begin, at + len};
                open.pop_back();
                if (open.empty()) {
                    out.push_back(whole);
                    inner.clear();
                } else {
                    inner.push_back(whole);
                }
            } else if (open.size() == 1) {
                open.front().pieces_end = at + len;
            }
        }
        at += len;
    }
    close_simple();
    if (!open.empty()) {
        // A field that goes on into the next paragraph: its hidden pieces here are one stop,
        // what it shows after them is text to move through.
        const Range pieces{open.front().begin, open.front().pieces_end};
        out.push_back(pieces);
        for (const Range& r : inner)
            if (r.start >= pieces.end) out.push_back(r);
    }
    std::sort(out.begin(), out.end(), [](const Range& a, const Range& b) { return a.start < b.start; });
    return out;
}

namespace {

// The unit holding paragraph offset `offset` strictly inside, or one that starts (forward) or
// ends (back) there.
std::optional<Range> unit_at(const Paragraph& p, std::size_t offset, int side) {
    for (const Range& u : caret_units(p)) {
        if (u.start < offset && offset < u.end) return u;
        if (side > 0 && u.start == offset) return u;
        if (side < 0 && u.end == offset) return u;
    }
    return std::nullopt;
}

}  // namespace

std::size_t caret_step(std::span<const Paragraph> flow, std::size_t position, bool forward) {
    const std::size_t total = flow_len(flow);
    position = std::min(position, total);
    if (flow.empty()) return 0;
    const Location at = locate(flow, position);
    const Paragraph& p = flow[at.paragraph];
    if (forward) {
        if (position >= total) return total;
        if (at.offset >= p.char_len()) return position + 1;
        if (auto u = unit_at(p, at.offset, 1)) return position - at.offset + u->end;
        return position + 1;
    }
    if (position == 0) return 0;
    if (at.offset == 0) return position - 1;
    if (auto u = unit_at(p, at.offset, -1)) return position - at.offset + u->start;
    return position - 1;
}

std::size_t caret_snap(std::span<const Paragraph> flow, std::size_t position, int toward) {
    if (flow.empty()) return 0;
    position = std::min(position, flow_len(flow));
    const Location at = locate(flow, position);
    const auto u = unit_at(flow[at.paragraph], at.offset, 0);
    if (!u) return position;
    const std::size_t base = position - at.offset;
    if (toward < 0) return base + u->start;
    if (toward > 0) return base + u->end;
    return base + (at.offset - u->start <= u->end - at.offset ? u->start : u->end);
}

std::size_t replace(Flow& flow, std::size_t start, std::size_t end, std::string_view text,
                    const RunStyle& style) {
    delete_range(flow, start, end);
    return insert(flow, start, text, style);
}

Flow slice(std::span<const Paragraph> flow, std::size_t start, std::size_t end) {
    if (flow.empty()) return {};
    // The result equals copying the whole flow, deleting from the range's end to the
    // flow's end and then from 0 to the range's start, but only the paragraphs the
    // range touches are copied. Deleting everything before the range joins the first of
    // them to the flow's first paragraph, which gives the style and native.
    std::size_t total = flow_len(flow);
    std::size_t stop = std::min(end, total);
    std::size_t from = std::min(std::min(start, end), total);
    Location a = locate(flow, from);
    Location b = locate(flow, stop);
    std::size_t base = from - a.offset;  // position of paragraph a's first character
    Flow copy(flow.begin() + diff(a.paragraph), flow.begin() + diff(b.paragraph + 1));
    delete_range(copy, stop - base, flow_len(copy));
    delete_range(copy, 0, from - base);
    // Each of the two deletions normalises where it cuts, even when it removes nothing.
    if (stop < total) normalize(copy.back());
    if (std::min(start, end) > 0) normalize(copy.front());
    if (a.paragraph > 0) {
        copy.front().style = flow[0].style;
        copy.front().native = flow[0].native;
    }
    return copy;
}

namespace {

// A paragraph the text flows take: any but one holding a picture.
bool in_flow(const Block& block) {
    const Paragraph* p = as_paragraph(block);
    return p && std::none_of(p->runs.begin(), p->runs.end(), [](const Run& r) { return r.image; });
}

}  // namespace

std::optional<FlowSegment> flow_segment(std::span<const Block> blocks, std::size_t first) {
    if (first >= blocks.size() || !in_flow(blocks[first]) || (first > 0 && in_flow(blocks[first - 1])))
        return std::nullopt;
    std::size_t last = first + 1;
    while (last < blocks.size() && in_flow(blocks[last])) ++last;
    return FlowSegment::flow(first, last);
}

std::vector<FlowSegment> segments(std::span<const Block> blocks) {
    std::vector<FlowSegment> out;
    std::optional<std::size_t> open;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const bool editable = in_flow(blocks[i]);
        if (editable) {
            if (!open) open = i;
            continue;
        }
        if (open) out.push_back(FlowSegment::flow(*open, i));
        open.reset();
        out.push_back(FlowSegment::block(i));
    }
    if (open) out.push_back(FlowSegment::flow(*open, blocks.size()));
    return out;
}

bool needs_editable_tail(std::span<const Block> blocks) {
    if (blocks.empty()) return true;
    const Paragraph* last = as_paragraph(blocks.back());
    return !last || std::any_of(last->runs.begin(), last->runs.end(), [](const Run& r) { return r.image; });
}

void ensure_editable(std::vector<Block>& blocks) {
    if (needs_editable_tail(blocks)) blocks.emplace_back(Paragraph{});
}

namespace detail {

std::optional<std::pair<FlowSegment, Flow>> take_flow(std::vector<Block>& blocks, std::size_t first) {
    const auto seg = flow_segment(blocks, first);
    if (!seg) return std::nullopt;
    Flow flow;
    flow.reserve(seg->last - seg->first);
    for (std::size_t i = seg->first; i < seg->last; ++i) flow.push_back(std::move(*as_paragraph(blocks[i])));
    return std::pair{*seg, std::move(flow)};
}

void put_flow(std::vector<Block>& blocks, const FlowSegment& segment, Flow flow) {
    if (flow.empty()) flow.emplace_back();
    std::size_t old = segment.last - segment.first;
    std::size_t shared = std::min(old, flow.size());
    for (std::size_t i = 0; i < shared; ++i) blocks[segment.first + i] = std::move(flow[i]);
    if (flow.size() < old) {
        blocks.erase(blocks.begin() + diff(segment.first + shared), blocks.begin() + diff(segment.last));
    } else if (flow.size() > old) {
        std::vector<Block> extra;
        extra.reserve(flow.size() - old);
        for (std::size_t i = old; i < flow.size(); ++i) extra.emplace_back(std::move(flow[i]));
        blocks.insert(blocks.begin() + diff(segment.last), std::make_move_iterator(extra.begin()),
                      std::make_move_iterator(extra.end()));
    }
}

}  // namespace detail

}  // namespace ovisto::document::edit
