// The block level of the reader: the walk over a body, cell, note or header; paragraph
// properties, page-break splitting, list continuity and horizontal rules; tables with
// their skeletons; page settings.
#include "core/document/docx/docx_reader.hpp"

#include <array>
#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/base/limits.hpp"
#include "core/document/chars.hpp"
#include "core/document/docx/docx_util.hpp"

namespace ovisto::document::docx {

using xml::Element;

namespace {

constexpr std::array<std::string_view, 10> kMarkers = {
    "bookmarkStart",    "bookmarkEnd",        "permStart",        "permEnd",          "commentRangeStart",
    "commentRangeEnd",  "moveFromRangeStart", "moveFromRangeEnd", "moveToRangeStart", "moveToRangeEnd"};

template <class E>
bool is_marker(const E& e) {
    std::string_view l = xml::local(e.name);
    return std::find(kMarkers.begin(), kMarkers.end(), l) != kMarkers.end();
}

template <class E>
Native docx_native(const E& e, std::string text = {}) {
    Native n;
    n.format = DocFormat::Docx;
    e.write(n.markup);
    n.text = std::move(text);
    return n;
}

// The rule markup the writer makes for a horizontal rule: a paragraph whose only property is
// a single bottom border.
bool is_rule(const Paragraph& p) {
    if (!p.runs.empty() || !(p.style == ParagraphStyle{})) return false;
    if (!p.native || p.native->format != DocFormat::Docx) return false;
    // Most paragraphs keep some markup, few a border: only those are parsed.
    if (p.native->markup.find("pBdr") == std::string::npos) return false;
    auto root = xml::parse(p.native->markup);
    if (!root) return false;
    auto ppr = only_child(root->children, "pPr");
    if (!ppr) return false;
    auto bdr = only_child(ppr->children, "pBdr");
    if (!bdr) return false;
    auto bottom = only_child(bdr->children, "bottom");
    if (!bottom || !bottom->children.empty() || bottom->attrs.size() != 4) return false;
    return bottom->attr("val") == "single" && bottom->attr("sz") == "6" && bottom->attr("space") == "1" &&
           bottom->attr("color") == "auto";
}

// The grid columns a cell says it covers, as written (absent, unreadable and 0 give 1).
template <class E>
std::uint64_t cell_span(const E& tc) {
    const E* tcpr = first_child(tc, "tcPr");
    const E* span = tcpr ? first_child(*tcpr, "gridSpan") : nullptr;
    auto v = span ? span->attr("val") : std::nullopt;
    auto n = v ? parse_u64(*v) : std::nullopt;
    if (!n || *n == 0) return 1;
    return *n;
}

// The grid columns the table declares, capped; the cap when it declares none.
template <class E>
std::uint64_t grid_width(const E& tbl) {
    std::uint64_t n = 0;
    if (const E* grid = first_child(tbl, "tblGrid")) {
        for (const E& col : grid->elements()) {
            if (col.is("gridCol") && ++n >= limits::kTableMaxColumns) break;
        }
    }
    return n == 0 ? limits::kTableMaxColumns : n;
}

// Whether any cell width below `e` is given in twips; the walk ends at the first one.
template <class E>
bool has_width_in_twips(const E& e) {
    for (const E& c : e.elements()) {
        if (c.is("tcW") && c.attr("type") == "dxa") return true;
        if (has_width_in_twips(c)) return true;
    }
    return false;
}

std::uint32_t index32(std::size_t i) {
    return i > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                         : static_cast<std::uint32_t>(i);
}

// The root of the main part's related part of that type; none when it is missing or unreadable
// (what it says is for drawing only).
std::optional<Element> related_root(package::Package& package, const Parts& parts, std::string_view type) {
    auto name = parts.rels.by_type(type);
    if (!name) return std::nullopt;
    auto bytes = package.read(*name);
    if (!bytes || !*bytes) return std::nullopt;
    auto root = xml::parse(**bytes);
    if (!root) return std::nullopt;
    return std::move(*root);
}

}  // namespace

Reader::Reader(package::Package& package_, const Parts& parts_) : package(package_), parts(parts_) {
    static constexpr std::string_view kSettingsType =
        "http://schemas.openxmlformats.org/officeDocument/2006/relationships/settings";
    if (std::optional<Element> settings = related_root(package, parts, kSettingsType)) {
        const Element* even = settings->child("evenAndOddHeaders");
        even_headers = even && is_on(*even);
    }
    static constexpr std::string_view kThemeType =
        "http://schemas.openxmlformats.org/officeDocument/2006/relationships/theme";
    std::optional<Element> root = related_root(package, parts, kThemeType);
    if (!root) return;
    const Element* scheme = root->find("fontScheme");
    if (!scheme) return;
    auto typeface = [&](std::string_view slot) {
        const Element* font = scheme->child(slot);
        const Element* latin = font ? font->child("latin") : nullptr;
        return latin ? std::string(latin->attr("typeface").value_or("")) : std::string();
    };
    major_font = typeface("majorFont");
    minor_font = typeface("minorFont");
}

Result<std::optional<Element>> Reader::enter(const std::string& part) {
    auto bytes = package.read(part);
    if (!bytes) return std::unexpected(bytes.error());
    if (!*bytes) return std::optional<Element>();
    auto root = xml::parse(**bytes);
    if (!root) return std::unexpected(root.error());
    auto part_rels = opc::Relationships::load(package, part);
    if (!part_rels) return std::unexpected(part_rels.error());
    rels = std::move(*part_rels);
    flow.reset();
    labels.reset();
    return std::optional<Element>(std::move(*root));
}

// --- blocks

namespace {

// A drop cap: Word writes the large first letter as a framed paragraph of its own before the
// paragraph it begins.
template <class E>
bool is_drop_cap(const E& p) {
    const E* ppr = first_child(p, "pPr");
    const E* frame = ppr ? first_child(*ppr, "framePr") : nullptr;
    auto v = frame ? frame->attr("dropCap") : std::nullopt;
    return v && (*v == "drop" || *v == "margin");
}

}  // namespace

namespace {

// The paragraph a block-level content control holds when it holds just one that reads as one
// paragraph of the model (no page break divides it); none otherwise.
template <class E>
bool has_page_break(const E& e) {
    for (const E& c : e.elements()) {
        if (c.is("br") && c.attr("type") == std::optional<std::string_view>("page")) return true;
        if (has_page_break(c)) return true;
    }
    return false;
}

template <class E>
const E* control_paragraph(const E& sdt) {
    const E* content = first_child(sdt, "sdtContent");
    if (!content) return nullptr;
    const E* only = nullptr;
    for (const E& c : content->elements()) {
        if (!c.is("p") || only) return nullptr;
        only = &c;
    }
    if (!only || has_page_break(*only)) return nullptr;
    return only;
}

// The paragraphs of a block-level content control that holds several and nothing else (a cover
// page), for the model to edit as its own; none otherwise. Only the last may hold a page break,
// as a cover page ends with one: what follows a break is no longer the control's.
template <class E>
std::vector<const E*> control_paragraphs(const E& sdt) {
    std::vector<const E*> out;
    const E* content = first_child(sdt, "sdtContent");
    if (!content) return out;
    for (const E& c : content->elements()) {
        if (!c.is("p")) return {};
        if (!out.empty() && has_page_break(*out.back())) return {};
        out.push_back(&c);
    }
    if (out.size() < 2) return {};
    return out;
}

// A paragraph's kept markup inside the control it was read from: the control's properties, and
// its content holding the paragraph's markup.
template <class E>
Native in_control(const E& sdt, const std::optional<Native>& paragraph) {
    Native n;
    n.format = DocFormat::Docx;
    n.markup = "<w:sdt>";
    for (const E& c : sdt.elements())
        if (c.is("sdtPr") || c.is("sdtEndPr")) c.write(n.markup);
    n.markup += "<w:sdtContent>";
    n.markup += paragraph && paragraph->format == DocFormat::Docx ? paragraph->markup : std::string("<w:p/>");
    n.markup += "</w:sdtContent></w:sdt>";
    return n;
}

}  // namespace

template <class E>
Result<std::vector<Block>> Reader::blocks(const E& container, bool nested) {
    // Most children make one block each; growing past that moves every block made so far.
    return blocks_of<E>(container.elements(), container.children.size(), nested);
}

Result<std::vector<Block>> Reader::blocks(xml::ViewStream& children, std::size_t expected) {
    return blocks_of<xml::ViewElement>(children, expected, false);
}

template <class E, class Children>
Result<std::vector<Block>> Reader::blocks_of(Children&& children, std::size_t expected, bool nested) {
    std::vector<Block> out;
    out.reserve(expected);
    std::vector<Element> pending;
    const E* drop_cap = nullptr;
    const bool pieces = !nested && body_pieces;
    for (const E& child : children) {
        if constexpr (std::is_same_v<E, xml::ViewElement>) {
            if (pieces) note_piece(child, out.size(), pending.empty() && !drop_cap);
        }
        if (child.is("p") && !drop_cap && is_drop_cap(child)) {
            drop_cap = &child;
            continue;
        }
        if (drop_cap) {
            // The letter joins the text of the paragraph after it; the frame is kept in that
            // paragraph's markup so that a save writes it back.
            const E* cap = std::exchange(drop_cap, nullptr);
            std::vector<Block> cap_blocks;
            if (auto st = paragraph(*cap, nested, pending, cap_blocks); !st) return std::unexpected(st.error());
            std::vector<Block> next;
            if (child.is("p")) {
                if (auto st = paragraph(child, nested, pending, next); !st) return std::unexpected(st.error());
            }
            Paragraph* letter = cap_blocks.size() == 1 ? std::get_if<Paragraph>(&cap_blocks[0]) : nullptr;
            Paragraph* joined = !next.empty() ? std::get_if<Paragraph>(&next[0]) : nullptr;
            if (letter && joined && !letter->text().empty()) {
                std::vector<Run> runs = std::move(letter->runs);
                for (Run& r : joined->runs) runs.push_back(std::move(r));
                joined->runs = package::merge_runs(std::move(runs));
                std::optional<Element> markup = package::parse_native(joined->native, DocFormat::Docx, true);
                Element pe = markup ? std::move(*markup) : w("p");
                pe.children.insert(pe.children.begin(), xml::Node(xml::copy_of(*cap)));
                joined->native = docx_native(pe);
                cap_blocks.clear();
            }
            std::move(cap_blocks.begin(), cap_blocks.end(), std::back_inserter(out));
            std::move(next.begin(), next.end(), std::back_inserter(out));
            if (child.is("p")) continue;
        }
        if (child.is("p")) {
            if (auto st = paragraph(child, nested, pending, out); !st) return std::unexpected(st.error());
        } else if (child.is("tbl") && !nested) {
            settle_markers(out, pending, false);
            if (auto st = table(child, out); !st) return std::unexpected(st.error());
        } else if (child.is("tcPr") || child.is("sectPr")) {
            continue;
        } else if (is_marker(child)) {
            pending.push_back(xml::copy_of(child));
        } else if (const E* inner = child.is("sdt") ? control_paragraph(child) : nullptr) {
            // A content control around one paragraph: the paragraph is edited as any other, and
            // its kept markup is the control around the paragraph's own.
            const std::size_t first = out.size();
            if (auto st = paragraph(*inner, nested, pending, out); !st) return std::unexpected(st.error());
            for (std::size_t i = first; i < out.size(); ++i)
                if (auto* para = std::get_if<Paragraph>(&out[i])) para->native = in_control(child, para->native);
        } else if (const auto inner_paragraphs = child.is("sdt") ? control_paragraphs(child) : std::vector<const E*>{};
                   !inner_paragraphs.empty()) {
            // A content control around several paragraphs: each is edited as any other and kept
            // inside the control; the writer puts neighbours of one control back into one.
            const std::size_t first = out.size();
            for (const E* inner : inner_paragraphs)
                if (auto st = paragraph(*inner, nested, pending, out); !st) return std::unexpected(st.error());
            // A page break after the control's text closes it: what comes after is outside.
            bool wrapped = false;
            for (std::size_t i = first; i < out.size(); ++i) {
                if (std::holds_alternative<PageBreak>(out[i]) && wrapped) break;
                if (auto* para = std::get_if<Paragraph>(&out[i])) {
                    para->native = in_control(child, para->native);
                    wrapped = true;
                }
            }
        } else {
            settle_markers(out, pending, nested);
            raw(out, child, nested);
        }
    }
    if (drop_cap) {
        if (auto st = paragraph(*drop_cap, nested, pending, out); !st) return std::unexpected(st.error());
    }
    settle_markers(out, pending, nested);
    if (pieces && !body_pieces->empty()) body_pieces->back().last = out.size();
    return out;
}

void Reader::note_piece(const xml::ViewElement& child, std::size_t blocks, bool may_start) {
    std::vector<BodyPiece>& pieces = *body_pieces;
    // The section's properties end no piece and are no part of one: a save writes them anew.
    const char* base = body_bytes.data();
    const bool within = !child.markup.empty() && child.markup.data() >= base &&
                        child.markup.data() + child.markup.size() <= base + body_bytes.size();
    if (child.is("sectPr")) {
        piece_section_ = true;
        return;
    }
    const std::size_t begin = within ? static_cast<std::size_t>(child.markup.data() - base) : 0;
    const std::size_t end = within ? begin + child.markup.size() : 0;
    const bool block = child.is("p") || child.is("tbl");
    if ((block && may_start) || pieces.empty()) {
        if (!pieces.empty()) pieces.back().last = blocks;
        pieces.push_back({.begin = begin, .end = end, .first = blocks, .last = blocks, .copyable = within && block && may_start});
        piece_section_ = false;
        return;
    }
    BodyPiece& piece = pieces.back();
    piece.end = end;
    if (!within || piece_section_ || !(block || is_marker(child))) piece.copyable = false;
}

std::vector<Paragraph> Reader::paragraphs(std::vector<Block> blocks) {
    std::vector<Paragraph> out;
    out.reserve(blocks.size());
    for (Block& b : blocks) {
        if (auto* p = std::get_if<Paragraph>(&b)) {
            out.push_back(std::move(*p));
        } else if (auto* n = std::get_if<Native>(&b)) {
            Paragraph p;
            Run r;
            r.text = std::string(chars::kObject);
            r.native = std::move(*n);
            p.runs.push_back(std::move(r));
            out.push_back(std::move(p));
        }
    }
    return out;
}

template <class E>
void Reader::raw(std::vector<Block>& blocks, const E& element, bool reset_lists) {
    if (reset_lists) flow.reset();
    blocks.emplace_back(docx_native(element, visible_text(element)));
}

void Reader::settle_markers(std::vector<Block>& blocks, std::vector<Element>& markers, bool reset_lists) {
    if (markers.empty()) return;
    Paragraph* last = blocks.empty() ? nullptr : std::get_if<Paragraph>(&blocks.back());
    if (last) {
        std::optional<Element> base = package::parse_native(last->native, DocFormat::Docx, true);
        if (!base) base = w("p");
        if (!base->child("r")) base->push(w("r"));
        for (Element& m : markers) base->push(std::move(m));
        last->native = docx_native(*base);
    } else {
        for (const Element& m : markers) raw(blocks, m, reset_lists);
    }
    markers.clear();
}

namespace {

// A key for the properties: a view read from bytes has its source bytes at hand, anything
// else is written out, behind a byte no markup begins with so the two kinds never meet.
template <class E>
std::string_view written_key(const E& ppr, std::string& scratch) {
    scratch.assign(1, '\x01');
    ppr.write(scratch);
    return scratch;
}
std::string_view properties_key(const xml::ViewElement& ppr, std::string& scratch) {
    return ppr.markup.empty() ? written_key(ppr, scratch) : ppr.markup;
}
std::string_view properties_key(const Element& ppr, std::string& scratch) { return written_key(ppr, scratch); }

// The numbering id of properties read from bytes, where it stands in them as it is: the value
// of the first "val" of the first "numId" of the first "numPr". None when there is none or it
// was decoded from references.
std::optional<std::string_view> list_id_in_bytes(const xml::ViewElement& ppr) {
    const xml::ViewElement* numpr = ppr.child("numPr");
    const xml::ViewElement* num = numpr ? numpr->child("numId") : nullptr;
    const auto id = num ? num->attr("val") : std::nullopt;
    if (!id) return std::nullopt;
    const char* from = ppr.markup.data();
    const char* to = from + ppr.markup.size();
    if (id->data() < from || id->data() + id->size() > to) return std::nullopt;
    return id;
}

// The properties' bytes with their numbering id left out, behind a byte no markup holds.
std::string without_list_id(std::string_view markup, std::string_view id) {
    const std::size_t at = static_cast<std::size_t>(id.data() - markup.data());
    std::string key;
    key.reserve(markup.size() - id.size() + 1);
    key.append(markup.substr(0, at));
    key.push_back('\x02');
    key.append(markup.substr(at + id.size()));
    return key;
}

// The first attribute of that local name, as Element::attr finds it.
std::string* attr_value(Element& e, std::string_view local_name) {
    for (auto& [n, v] : e.attrs) {
        if (xml::local(n) == local_name) return &v;
    }
    return nullptr;
}

}  // namespace

// Long documents number each list of their own (LibreOffice gives every list a numbering id),
// so properties that differ in that id alone are read once: what the id changes is the list
// the paragraph is an item of and the id in the kept markup, written where the first one's was.
ParagraphProps Reader::ListTemplate::with_id(std::string_view id, const Numbering& numbering) const {
    ParagraphProps out = props;
    out.style.list.reset();
    out.list_id.reset();
    if (auto kind = numbering.kind(id, level)) {
        out.style.list = ListItem{*kind, level};
        out.list_id = std::string(id);
    }
    out.markup = before_id;
    xml::escape_into(id, true, out.markup);
    out.markup += after_id;
    return out;
}

// Equal properties read the same way, so each distinct "pPr" of a part is read once: a long
// document's paragraphs share a handful.
template <class E>
const ParagraphProps& Reader::paragraph_props(const E* source_ppr) {
    std::string scratch;
    const std::string_view key = source_ppr ? properties_key(*source_ppr, scratch) : std::string_view();
    if (const ParagraphProps* recent = recent_paragraph_props_.find(key)) return *recent;
    if (auto it = paragraph_props_.find(key); it != paragraph_props_.end()) {
        recent_paragraph_props_.put(it->first, &it->second);
        return it->second;
    }
    std::string listless_key;
    std::optional<std::string_view> source_id;
    if constexpr (std::is_same_v<E, xml::ViewElement>) {
        if (source_ppr && !source_ppr->markup.empty()) source_id = list_id_in_bytes(*source_ppr);
        if (source_id) {
            listless_key = without_list_id(source_ppr->markup, *source_id);
            if (auto t = list_templates_.find(listless_key); t != list_templates_.end()) {
                const auto made = paragraph_props_.emplace(std::string(key), t->second.with_id(*source_id, parts.numbering)).first;
                recent_paragraph_props_.put(made->first, &made->second);
                return made->second;
            }
        }
    }
    const Styles& styles = parts.styles;
    Element ppr = source_ppr ? xml::copy_of(*source_ppr) : w("pPr");
    ParagraphProps props;
    props.page_break_before = styles.page_break_before(ppr);
    ParagraphStyle& style = props.style;

    // Role: from the style, else from an outline level.
    std::optional<std::string> style_id;
    if (const Element* ps = first_child(ppr, "pStyle")) {
        if (auto v = ps->attr("val")) style_id = std::string(*v);
    }
    std::optional<Role> role = style_id ? styles.role(*style_id) : std::nullopt;
    if (role) {
        style.role = *role;
        if (auto preset = Preset::of_role(*role); preset && styles.canonical(*preset) == *style_id) {
            remove_named(ppr.children, "pStyle");
        }
    } else {
        style.role = outline_heading(ppr.children).value_or(Role::body());
    }

    // List membership: the paragraph's own numbering, else its style's.
    std::optional<std::string> own_id;
    std::optional<std::uint8_t> own_level;
    if (const Element* numpr = first_child(ppr, "numPr")) {
        if (const Element* num = first_child(*numpr, "numId")) {
            if (auto v = num->attr("val")) own_id = std::string(*v);
        }
        if (const Element* ilvl = first_child(*numpr, "ilvl")) {
            if (auto v = ilvl->attr("val")) own_level = parse_u8(*v);
        }
    }
    std::optional<ListRef> style_list = style_id ? styles.list(*style_id) : std::nullopt;
    std::optional<std::string> id = own_id ? own_id : style_list ? std::optional<std::string>(style_list->first)
                                                                 : std::nullopt;
    std::uint8_t level = own_level ? *own_level : style_list ? style_list->second : 0;
    if (id) {
        if (auto kind = parts.numbering.kind(*id, level)) {
            style.list = ListItem{*kind, level};
            props.list_id = id;
        }
    }

    // Alignment.
    if (const Element* jc = first_child(ppr, "jc")) {
        style.align = read_align(jc->attr("val").value_or(""));
        if (style.align != Align::Start && jc->children.empty() && jc->attrs.size() == 1) {
            remove_named(ppr.children, "jc");
        }
    }

    // Spacing.
    if (Element* sp = ppr.child_mut("spacing")) {
        static constexpr std::string_view kBefore[] = {"before"};
        static constexpr std::string_view kAfter[] = {"after"};
        static constexpr std::string_view kLine[] = {"line", "lineRule"};
        if (auto v = sp->attr("before")) {
            if (auto n = parse_number(*v)) {
                style.space_before = static_cast<float>(*n / 20.0);
                remove_attrs(*sp, kBefore);
            }
        }
        if (auto v = sp->attr("after")) {
            if (auto n = parse_number(*v)) {
                style.space_after = static_cast<float>(*n / 20.0);
                remove_attrs(*sp, kAfter);
            }
        }
        auto rule = sp->attr("lineRule");
        if (!rule || *rule == "auto") {
            if (auto v = sp->attr("line")) {
                if (auto n = parse_number(*v)) {
                    style.line_height = static_cast<float>(*n / 240.0);
                    remove_attrs(*sp, kLine);
                }
            }
        }
        prune(ppr, "spacing");
    }

    // Indents.
    if (Element* ind = ppr.child_mut("ind")) {
        static constexpr std::string_view kLeft[] = {"left", "start"};
        static constexpr std::string_view kRight[] = {"right", "end"};
        static constexpr std::string_view kFirst[] = {"firstLine", "hanging"};
        Indents v = indent_of(ind->attrs);
        style.indent_left = v.left;
        style.indent_right = v.right;
        style.indent_first = v.first;
        if (v.left != 0) remove_attrs(*ind, kLeft);
        if (v.right != 0) remove_attrs(*ind, kRight);
        if (v.first != 0) remove_attrs(*ind, kFirst);
        prune(ppr, "ind");
    }
    sort_by_schema(ppr.children, kParagraphOrder);

    for (const Element& c : ppr.elements()) {
        if (!c.is("rPr") || !c.attrs.empty() || !c.children.empty()) {
            props.splittable = false;
            break;
        }
    }
    if (const Element* ps = first_child(ppr, "pStyle")) {
        if (auto v = ps->attr("val")) props.kept_style = std::string(*v);
    }
    // What the style and the defaults give, for the layout.
    TextLook look = styles.look(style_id ? std::optional<std::string_view>(*style_id) : std::nullopt);
    if (const Element* tabs = ppr.child("tabs")) {
        TextLook own;
        own.read_tabs(*tabs);
        look.apply(own);
    }
    if (const Element* bidi = ppr.child("bidi")) look.right_to_left = is_on(*bidi);
    Inherited& inherited = props.inherited;
    // The paragraph mark's formatting, which text typed into the empty paragraph takes. What the
    // writer knows only from kept properties (hidden, caps) is left to them.
    if (const Element* mark = ppr.child("rPr")) {
        std::optional<Element> rest;
        RunStyle m = run_style(mark, rest, std::nullopt);
        m.hidden = false;
        m.caps = Caps::None;
        if (!(m == RunStyle{})) inherited.mark = m;
    }
    // Word's own defaults where the document says nothing: no spacing, single lines.
    inherited.space_before = look.space_before.value_or(0.0f);
    inherited.space_after = look.space_after.value_or(0.0f);
    inherited.line_height = look.line_height.value_or(1.0f);
    inherited.contextual = look.contextual.value_or(false);
    if (style_id) inherited.style = Symbol::intern(*style_id);
    inherited.size = look.size;
    inherited.bold = look.bold.value_or(false);
    inherited.italic = look.italic.value_or(false);
    inherited.hidden = look.hidden.value_or(false);
    inherited.caps = look.caps.value_or(Caps::None);
    inherited.right_to_left = look.right_to_left.value_or(false);
    inherited.tabs = std::move(look.tabs);
    if (look.font) {
        const std::string& face = *look.font == "+major" ? major_font : *look.font == "+minor" ? minor_font : *look.font;
        if (!face.empty()) inherited.font = Symbol::intern(face);
    }
    if (!ppr.children.empty()) ppr.write(props.markup);
    // Where the numbering id goes in the markup: the markup written again without it.
    std::optional<ListTemplate> list_template;
    if (source_id && !source_id->empty() && own_id == *source_id) {
        Element* numpr = ppr.child_mut("numPr");
        Element* num = numpr ? numpr->child_mut("numId") : nullptr;
        if (std::string* id = num ? attr_value(*num, "val") : nullptr; id && *id == *source_id) {
            const std::string saved = std::exchange(*id, std::string());
            std::string without;
            ppr.write(without);
            *id = saved;
            const std::size_t common = static_cast<std::size_t>(
                std::mismatch(without.begin(), without.end(), props.markup.begin(), props.markup.end()).first -
                without.begin());
            ListTemplate t;
            t.before_id = without.substr(0, common);
            t.after_id = without.substr(common);
            t.level = level;
            std::string again = t.before_id;
            xml::escape_into(*source_id, true, again);
            again += t.after_id;
            if (again == props.markup) list_template = std::move(t);
        }
    }
    remove_named(ppr.children, "numPr");
    if (!ppr.children.empty()) ppr.write(props.markup_without_list);
    if (list_template) {
        list_template->props = props;
        list_templates_.emplace(std::move(listless_key), std::move(*list_template));
    }
    const auto made = paragraph_props_.emplace(std::string(key), std::move(props)).first;
    recent_paragraph_props_.put(made->first, &made->second);
    return made->second;
}

template <class E>
Status Reader::paragraph(const E& p, bool nested, std::vector<Element>& pending, std::vector<Block>& out) {
    package::Markers markers;
    markers.before = std::move(pending);
    pending.clear();

    const Styles& styles = parts.styles;
    const ParagraphProps& props = paragraph_props(first_child(p, "pPr"));
    const ParagraphStyle& style = props.style;
    // A paragraph that starts a new page, by its own property or its style's: the model holds
    // that as a page break before it (the property stays in the kept markup, and the writer
    // leaves the break to it). Inside a table, as in Word, the property does nothing.
    const bool breaks_before = !nested && props.page_break_before;

    // Content, into the pieces of the paragraph before (a text box's paragraphs, read inside
    // this one's content, find none and take their own).
    std::vector<Piece> pieces = std::move(pieces_);
    pieces.clear();
    pieces.reserve(p.children.size());
    Scope scope;
    // A text box's paragraphs are read inside this one's content.
    std::vector<std::string> outer_bookmarks = std::exchange(bookmarks, {});
    std::vector<Inherited::PageRef> outer_refs = std::exchange(page_refs, {});
    const Status read = inline_content(p, scope, pieces, markers);
    std::vector<std::string> own_bookmarks = std::exchange(bookmarks, std::move(outer_bookmarks));
    std::vector<Inherited::PageRef> own_refs = std::exchange(page_refs, std::move(outer_refs));
    if (!read) return read;

    // A page break splits the paragraph when nothing but what the model holds would have to be
    // copied into both halves; a list item stays whole, as two halves would number twice.
    const bool split = !style.list && markers.before.empty() && markers.after.empty() && props.splittable;
    // A paragraph of its own style that ends with a page break, as LibreOffice ends a chapter:
    // the break follows the paragraph as a block, which the layout breaks the page at, and its
    // run stays in the kept markup after the content, where the writer puts it back.
    bool breaks_after = false;
    if (!split && !nested && pieces.size() > 1 && pieces.back().kind == Piece::Kind::PageBreak &&
        pieces.back().run.style == RunStyle{} && !pieces.back().run.wrapper && !pieces.back().run.revision) {
        pieces.pop_back();
        markers.after.insert(markers.after.begin(), page_break_run());
        breaks_after = true;
    }
    // The paragraph's parts: its pieces between the page breaks that split it.
    const auto splits_at = [split](const Piece& piece) { return split && piece.kind == Piece::Kind::PageBreak; };
    const std::size_t group_count =
        1 + (split ? static_cast<std::size_t>(std::count_if(pieces.begin(), pieces.end(), splits_at)) : 0);

    // Blocks go straight to `out`: a paragraph that starts a new page first gets its break,
    // unless nothing of it is built or it would start the flow.
    const bool builds = group_count == 1 ||
                        std::any_of(pieces.begin(), pieces.end(), [&](const Piece& piece) { return !splits_at(piece); });
    if (breaks_before && builds && !out.empty()) out.emplace_back(PageBreak{});
    auto emit = [&](Paragraph&& para) {
        if (!nested && is_rule(para)) {
            out.emplace_back(Rule{});
        } else {
            out.emplace_back(std::move(para));
        }
    };
    bool built = false;
    std::size_t next = 0;  // the first piece of the next part
    for (std::size_t g = 0; g < group_count; ++g) {
        if (g > 0) out.emplace_back(PageBreak{});
        const std::size_t from = next;
        std::size_t end = from;
        while (end < pieces.size() && !splits_at(pieces[end])) ++end;
        next = end + 1;  // past the break
        if (group_count > 1 && end == from) continue;
        Paragraph para;
        para.runs.reserve(end - from);
        for (std::size_t i = from; i < end; ++i) para.runs.push_back(std::move(pieces[i].run));
        para.style = style;
        para.inherited = props.inherited;
        if (g == 0) para.inherited.bookmarks = std::move(own_bookmarks);
        // Positions hold while the paragraph is whole.
        if (group_count == 1) para.inherited.page_refs = std::move(own_refs);
        if (style.list && props.list_id && body_lists) body_lists->push_back(*props.list_id);
        if (style.list && props.list_id) {
            if (auto label = labels.next(parts.numbering, *props.list_id, style.list->level)) {
                para.inherited.label = std::move(label->text);
                para.inherited.label_for = style.list;
                para.inherited.label_indent = label->level->left;
            }
        }
        bool with_list = true;
        // List continuity: the source's numbering id is left out of the markup when it is the
        // one the writer would choose anyway.
        if (!style.list) {
            flow.reset();
        } else {
            const ListKind kind = style.list->kind;
            const ListPlan plan = flow.plan(kind, style.list->level, parts.numbering);
            bool same = false;
            if (const auto* use = std::get_if<ListPlan::Use>(&plan.value)) {
                same = use->id == *props.list_id;
            } else if (std::holds_alternative<ListPlan::Restart>(plan.value)) {
                same = parts.numbering.restart_candidate(kind, flow.used) == props.list_id;
            }
            if (same && (!props.kept_style || !styles.list(*props.kept_style))) with_list = false;
            flow.commit(kind, *props.list_id);
        }
        para.runs = package::merge_runs(std::move(para.runs));
        package::Markers m = built ? package::Markers{} : std::move(markers);
        if (!built) markers = {};
        const std::string& kept = with_list ? props.markup : props.markup_without_list;
        if (!kept.empty() || !m.before.empty() || !m.after.empty()) {
            // What writing a "w:p" of the kept properties and the markers writes.
            Native n;
            n.format = DocFormat::Docx;
            n.markup.reserve(kept.size() + 16);  // the kept properties and the tags around them
            n.markup = "<w:p>";
            n.markup += kept;
            for (const Element& e : m.before) e.write(n.markup);
            if (!m.after.empty()) {
                n.markup += "<w:r/>";
                for (const Element& e : m.after) e.write(n.markup);
            }
            n.markup += "</w:p>";
            para.native = std::move(n);
        }
        built = true;
        emit(std::move(para));
    }
    pieces.clear();
    pieces_ = std::move(pieces);
    if (!built) {
        for (const Element& m : markers.before) out.emplace_back(docx_native(m, visible_text(m)));
        for (const Element& m : markers.after) out.emplace_back(docx_native(m, visible_text(m)));
    }
    // A section ends with this paragraph: its settings for drawing.
    if (const E* ppr = !nested ? first_child(p, "pPr") : nullptr) {
        if (const E* sect = first_child(*ppr, "sectPr")) {
            const Element copy = xml::copy_of(*sect);
            auto read = section(copy, sections.empty() ? nullptr : &sections.back().section);
            if (!read) return std::unexpected(read.error());
            bool new_page = true;
            if (const Element* type = copy.child("type"))
                new_page = type->attr("val") != std::optional<std::string_view>("continuous");
            for (auto it = out.rbegin(); it != out.rend(); ++it) {
                if (auto* last = std::get_if<Paragraph>(&*it)) {
                    last->inherited.section_end = sections.size();
                    break;
                }
            }
            sections.push_back({std::move(*read), new_page});
        }
    }
    if (breaks_after && built) out.emplace_back(PageBreak{});
    return {};
}

// --- tables

namespace {

// The markup of a skeleton written as it is gathered, without copying what goes into it: one
// element's start tag at a time, its kept children, its end. What it writes is what writing
// the copied skeleton writes. A kept child read from bytes is written once per distinct bytes
// (`written` holds each, by them): a table's cells share a handful of properties.
template <class Written>
class SkeletonMarkup {
public:
    SkeletonMarkup(std::string& out, Written& written) : out_(out), written_(written) {}

    template <class E>
    void open(const E& e) {
        if (!open_.empty()) enter_parent();
        out_.push_back('<');
        out_ += e.name;
        for (const auto& [n, v] : e.attrs) {
            out_.push_back(' ');
            out_ += n;
            out_ += "=\"";
            xml::escape_into(v, true, out_);
            out_.push_back('"');
        }
        open_.push_back({e.name, false});
    }
    // A child kept whole.
    template <class E>
    void kept(const E& child) {
        enter_parent();
        if constexpr (std::is_same_v<E, xml::ViewElement>) {
            if (!child.markup.empty()) {
                auto it = written_.find(child.markup);
                if (it == written_.end()) {
                    std::string markup;
                    child.write(markup);
                    it = written_.emplace(std::string(child.markup), std::move(markup)).first;
                }
                out_ += it->second;
                return;
            }
        }
        child.write(out_);
    }
    void close() {
        const Open& o = open_.back();
        if (o.has_children) {
            out_ += "</";
            out_ += o.name;
            out_.push_back('>');
        } else {
            out_ += "/>";
        }
        open_.pop_back();
    }

private:
    void enter_parent() {
        Open& parent = open_.back();
        if (!parent.has_children) out_.push_back('>');
        parent.has_children = true;
    }
    struct Open {
        std::string_view name;
        bool has_children;
    };
    std::string& out_;
    Written& written_;
    std::vector<Open> open_;
};

// Keeps the children of `e` whose local name is one of `names`, as `properties_only` does.
template <class Markup, class E>
void kept_properties(Markup& markup, const E& e, std::span<const std::string_view> names) {
    for (const E& c : e.elements()) {
        const std::string_view l = xml::local(c.name);
        if (std::find(names.begin(), names.end(), l) != names.end()) markup.kept(c);
    }
}

}  // namespace

template <class E>
Status Reader::table(const E& tbl, std::vector<Block>& out) {
    static constexpr std::string_view kRowProps[] = {"tblPrEx", "trPr"};
    static constexpr std::string_view kCellProps[] = {"tcPr"};
    // The skeleton: the table's properties and grid, each row's and each cell's properties.
    Native skeleton;
    skeleton.format = DocFormat::Docx;
    SkeletonMarkup markup(skeleton.markup, kept_markup_);
    markup.open(tbl);
    for (const E& c : tbl.elements()) {
        if (c.is("tblPr") || c.is("tblGrid")) markup.kept(c);
    }
    Table t;
    // Spans clamp to the columns the grid has left in their row, and all spans of the table
    // together cover at most the cell cap: a span read from the file sizes every walk of the
    // grid and its widths.
    const std::uint64_t grid = grid_width(tbl);
    std::uint64_t span_cells = 0;
    const auto rows = content_children(tbl, "tr");
    t.rows.reserve(rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const E& tr = *rows[r];
        markup.open(tr);
        kept_properties(markup, tr, kRowProps);
        Row row;
        row.source = index32(r);
        if (const E* trpr = first_child(tr, "trPr")) {
            if (const E* gb = first_child(*trpr, "gridBefore")) {
                auto v = gb->attr("val");
                row.before = static_cast<std::size_t>(std::min<std::uint64_t>(v ? parse_u64(*v).value_or(0) : 0, 64));
            }
        }
        std::uint64_t column = row.before;
        const auto cells = content_children(tr, "tc");
        row.cells.reserve(cells.size());
        for (std::size_t c = 0; c < cells.size(); ++c) {
            const E& tc = *cells[c];
            markup.open(tc);
            kept_properties(markup, tc, kCellProps);
            markup.close();
            auto content = blocks(tc, true);
            if (!content) return std::unexpected(content.error());
            Cell cell;
            cell.paragraphs = paragraphs(std::move(*content));
            std::uint64_t span = std::min(cell_span(tc), column < grid ? grid - column : 1);
            if (span > 1 && span_cells + span > limits::kTableMaxSpanCells) span = 1;
            span_cells += span;
            column += span;
            cell.span = static_cast<std::size_t>(span);
            cell.source = index32(c);
            if (const E* tcpr = first_child(tc, "tcPr")) {
                if (const E* vm = first_child(*tcpr, "vMerge")) {
                    cell.merge = vm->attr("val") == std::optional<std::string_view>("restart") ? Cell::Merge::First
                                                                                             : Cell::Merge::Below;
                }
                if (const E* va = first_child(*tcpr, "vAlign")) {
                    const std::string_view v = va->attr("val").value_or("top");
                    cell.valign = v == "center" ? Cell::VAlign::Center : v == "bottom" ? Cell::VAlign::Bottom
                                                                                       : Cell::VAlign::Top;
                }
            }
            row.cells.push_back(std::move(cell));
        }
        markup.close();
        t.rows.push_back(std::move(row));
    }
    markup.close();
    if (const E* grid = first_child(tbl, "tblGrid")) {
        if (has_width_in_twips(tbl)) {
            for (const E& col : grid->elements()) {
                if (col.is("gridCol")) t.widths.push_back(twips(col, "w").value_or(0.0f));
            }
        }
    }
    if (const E* tblpr = first_child(tbl, "tblPr")) {
        if (const E* jc = first_child(*tblpr, "jc")) {
            const std::string_view v = jc->attr("val").value_or("left");
            t.align = v == "center" ? Align::Center : (v == "right" || v == "end") ? Align::End : Align::Start;
        }
        if (const E* ind = first_child(*tblpr, "tblInd"); ind && ind->attr("type").value_or("dxa") == "dxa")
            t.indent = twips(*ind, "w").value_or(0.0f);
    }
    t.native = std::move(skeleton);
    out.emplace_back(std::move(t));
    return {};
}

Result<std::vector<Table>> Reader::story_tables(const Element& root) {
    std::vector<Table> out;
    for (const Element& child : root.elements()) {
        if (!child.is("tbl")) continue;
        std::vector<Block> read;
        if (auto st = table(child, read); !st) return std::unexpected(st.error());
        for (Block& b : read)
            if (auto* t = std::get_if<Table>(&b)) out.push_back(std::move(*t));
    }
    return out;
}

#define OVISTO_DOCX_READER_FOR(E)                                                             \
    template Result<std::vector<Block>> Reader::blocks<E>(const E&, bool);                     \
    template void Reader::raw<E>(std::vector<Block>&, const E&, bool);
OVISTO_DOCX_READER_FOR(Element)
OVISTO_DOCX_READER_FOR(xml::ViewElement)
#undef OVISTO_DOCX_READER_FOR

// --- page settings

namespace {

// A page side within the page limits; one that is not above 0 keeps the default.
float page_side(std::optional<float> v, float fallback) {
    if (!v || !(*v > 0)) return fallback;
    return std::clamp(*v, limits::kPageMinSidePoints, limits::kPageMaxSidePoints);
}

}  // namespace

page::PageSetup read_page(const Element& sect) {
    page::PageSetup page;
    // Sizes and margins clamp to a page of a few metres: the editor's ruler, its layout and
    // the PDF export all walk a page by its size.
    if (const Element* size = first_child(sect, "pgSz")) {
        page.width = page_side(twips(*size, "w"), page.width);
        page.height = page_side(twips(*size, "h"), page.height);
    }
    if (const Element* mar = first_child(sect, "pgMar")) {
        auto abs_or = [&](std::string_view name, float fallback) {
            auto v = twips(*mar, name);
            if (!v || std::isnan(*v)) return fallback;
            return std::min(std::fabs(*v), limits::kPageMaxSidePoints);
        };
        page.margin_top = abs_or("top", 72.0f);
        page.margin_right = abs_or("right", 72.0f);
        page.margin_bottom = abs_or("bottom", 72.0f);
        page.margin_left = abs_or("left", 72.0f);
        page.header_distance = abs_or("header", 35.4f);
        page.footer_distance = abs_or("footer", 35.4f);
    }
    return page;
}

}  // namespace ovisto::document::docx
