// The paragraph level of the writer: paragraph properties edited into the kept ones (style
// for the role, list membership, alignment, spacing, indents), the kept markers around the
// content, and kept block-level fragments written back as they were.
#include <algorithm>
#include <cmath>
#include <utility>

#include "core/document/chars.hpp"
#include "core/document/docx/docx_util.hpp"
#include "core/document/docx/docx_writer.hpp"
#include "core/document/metrics.hpp"

namespace ovisto::document::docx {

using xml::Element;
using xml::Node;

namespace {

bool block_fragment(const Element& root) {
    const std::string_view l = xml::local(root.name);
    if (l == "altChunk" || l == "tbl") return true;
    static constexpr std::string_view kMarkers[] = {
        "permStart",          "permEnd",          "bookmarkStart",    "bookmarkEnd",      "commentRangeStart",
        "commentRangeEnd",    "moveFromRangeStart", "moveFromRangeEnd", "moveToRangeStart", "moveToRangeEnd"};
    if (std::find(std::begin(kMarkers), std::end(kMarkers), l) != std::end(kMarkers)) return true;
    if (l == "r") return false;
    const Element* inner = root.child("sdtContent");
    if (!inner) inner = &root;
    return inner->child("p") || inner->child("tbl");
}

// The paragraph markup kept inside a content control's: the control's one paragraph; else the
// markup itself.
const Element* paragraph_markup(const Element* root) {
    if (!root || !root->is("sdt")) return root;
    const Element* content = root->child("sdtContent");
    const Element* p = content ? content->child("p") : nullptr;
    return p ? p : root;
}

// The start of a paragraph's content control, as markup; empty when it has none.
std::string control_open(const Element* root) {
    std::string out;
    if (!root || !root->is("sdt") || paragraph_markup(root) == root) return out;
    out = "<w:sdt>";
    for (const Element& c : root->elements())
        if (c.is("sdtPr") || c.is("sdtEndPr")) c.write(out);
    out += "<w:sdtContent>";
    return out;
}

constexpr std::string_view kControlClose = "</w:sdtContent></w:sdt>";

std::optional<std::string> first_val(const Element* e) {
    if (!e) return std::nullopt;
    auto v = e->attr("val");
    if (!v) return std::nullopt;
    return std::string(*v);
}

// The list a paragraph's properties name before the list flow has its say: the id its own
// numPr gives, and the id and level it goes by, its own or else those its properties inherit.
struct NamedList {
    std::optional<std::string> own_id;
    std::optional<std::string> id;
    std::uint8_t level = 0;
};

NamedList named_list(const Element* numpr, const std::optional<ListRef>& inherited) {
    NamedList out;
    std::optional<std::uint8_t> own_level;
    if (numpr) {
        out.own_id = first_val(numpr->child("numId"));
        if (auto v = first_val(numpr->child("ilvl"))) own_level = parse_u8(*v);
    }
    out.id = out.own_id ? out.own_id : inherited ? std::optional(inherited->first) : std::nullopt;
    out.level = own_level ? *own_level : inherited ? inherited->second : 0;
    return out;
}

}  // namespace

std::optional<ListRef> Writer::inherited_list(const std::vector<Node>& children) const {
    for (const Node& n : children) {
        const Element* e = n.as_element();
        if (!e || !e->is("pStyle")) continue;
        auto v = e->attr("val");
        if (!v) return std::nullopt;
        return parts().styles.list(*v);
    }
    return std::nullopt;
}

void Writer::apply_role(Element& ppr, Role role) {
    std::optional<Role> current;
    bool from_style = false;
    if (const Element* ps = ppr.child("pStyle")) {
        if (auto v = ps->attr("val")) {
            current = parts().styles.role(*v);
            from_style = current.has_value();
        }
    }
    if (!current) current = outline_heading(ppr.children);
    const bool change = current ? !(*current == role) : !role.is(Role::Tag::Body);
    if (!change) return;
    remove_named(ppr.children, "outlineLvl");
    if (!role.is(Role::Tag::Body) || from_style) remove_named(ppr.children, "pStyle");
    if (auto preset = Preset::of_role(role)) {
        ppr.push(w("pStyle").with_attr("w:val", ensure_style(*preset)));
    }
}

namespace {

// `last`: the style the level's labels last numbered in, which the look's becomes.
std::optional<Numbering::LabelledLevel> look_of(const Paragraph& p, std::optional<metrics::NumberFormat>& last) {
    if (!p.style.list || p.style.list->kind != ListKind::Numbered || !p.inherited.label ||
        p.inherited.label_for != p.style.list)
        return std::nullopt;
    auto parsed = metrics::label_number(*p.inherited.label, last);
    if (!parsed) return std::nullopt;
    last = parsed->format;
    static constexpr std::string_view kFormats[] = {"decimal",    "decimalZero", "lowerLetter", "upperLetter",
                                                    "lowerRoman", "upperRoman",  "none"};
    Numbering::LabelledLevel l;
    l.format = std::string(kFormats[static_cast<std::size_t>(parsed->format)]);
    l.before = std::move(parsed->before);
    l.after = std::move(parsed->after);
    l.start = parsed->value;
    return l;
}

}  // namespace

std::optional<std::string> Writer::labelled_step(const ListItem& item) {
    // A Word file's own lists are its definitions'; only other formats' labels say more.
    if (document.format == DocFormat::Docx || !labelling_) return std::nullopt;
    const std::size_t level = std::min<std::size_t>(item.level, 8);
    const std::optional<Numbering::LabelledLevel> want = look_of(*labelling_, labelled_formats_[level]);
    if (!want) return std::nullopt;
    if (!labelled_looks_) {
        labelled_looks_.emplace();
        std::array<bool, 9> seen{};
        std::array<std::optional<metrics::NumberFormat>, 9> formats{};
        for (const Block& b : document.blocks)
            for (const Paragraph* p : Document::block_paragraphs(b)) {
                const std::size_t l = p->style.list ? std::min<std::size_t>(p->style.list->level, 8) : 0;
                const auto look = look_of(*p, formats[l]);
                if (!look || seen[l]) continue;
                seen[l] = true;
                (*labelled_looks_)[l] = *look;
                (*labelled_looks_)[l].start = 1;
            }
    }
    auto same_look = [](const Numbering::LabelledLevel& a, const Numbering::LabelledLevel& b) {
        return a.format == b.format && a.before == b.before && a.after == b.after;
    };
    bool fits = labelled_.has_value();
    if (fits) {
        const LabelledList& l = *labelled_;
        const std::uint32_t next = l.last[level] ? *l.last[level] + 1 : l.levels[level].start;
        fits = same_look(l.levels[level], *want) && next == want->start;
    }
    if (!fits) {
        // A label that does not number on from the list before starts a list of its own.
        LabelledList made;
        made.levels = *labelled_looks_;
        made.levels[level] = *want;
        made.num_id = changed_parts().numbering.add_labelled(made.levels);
        labelled_ = std::move(made);
    }
    labelled_->last[level] = want->start;
    // Word starts the deeper levels anew after an item of a higher one.
    for (std::size_t l = level + 1; l < labelled_->last.size(); ++l) labelled_->last[l].reset();
    return labelled_->num_id;
}

Writer::ListStep Writer::list_step(const Element& ppr, const std::optional<ListItem>& list) {
    if (!list) {
        flow.reset();
        return {};
    }
    const Element* numpr = ppr.child("numPr");
    const ListKind kind = list->kind;
    const std::uint8_t level = list->level;
    const auto [own_id, candidate, candidate_level] = named_list(numpr, inherited_list(ppr.children));
    if (candidate && candidate_level == level && parts().numbering.kind(*candidate, level) == kind) {
        flow.commit(kind, *candidate);
        return {ListStep::Kind::Kept, level, *candidate};
    }
    std::string chosen;
    if (own_id && parts().numbering.kind(*own_id, level) == kind) {
        chosen = *own_id;
    } else if (auto labelled = own_id || candidate ? std::nullopt : labelled_step(*list)) {
        chosen = std::move(*labelled);
    } else {
        const ListPlan plan = flow.plan(kind, level, parts().numbering);
        if (const auto* use = std::get_if<ListPlan::Use>(&plan.value)) {
            chosen = use->id;
        } else if (std::holds_alternative<ListPlan::Restart>(plan.value)) {
            if (auto c = parts().numbering.restart_candidate(kind, flow.used)) {
                chosen = *c;
            } else {
                const std::string base = ensure_list(kind);
                std::string abstract;
                for (const NumDef& n : parts().numbering.nums)
                    if (n.num_id == base) {
                        abstract = n.abstract_id;
                        break;
                    }
                chosen = changed_parts().numbering.add_num(abstract, true);
            }
        } else {
            chosen = ensure_list(kind);
        }
    }
    flow.commit(kind, chosen);
    return {ListStep::Kind::Placed, level, chosen};
}

bool Writer::step_as_read(const Paragraph& paragraph, const std::string* list_id, std::vector<std::string>& added) {
    if (paragraph.runs.size() == 1) {
        if (const Element* root = kept_view(paragraph.runs[0].native); root && block_fragment(*root)) {
            flow.reset();
            return true;
        }
    }
    const Element* source = paragraph_markup(kept_view(paragraph.native));
    const Element* ppr = source ? source->child("pPr") : nullptr;
    const std::vector<Node> none;
    const std::vector<Node>& children = ppr ? ppr->children : none;
    // The list as list_step and apply_list make it, in the list the paragraph was read in.
    const Element* numpr = ppr ? ppr->child("numPr") : nullptr;
    const auto inherited = inherited_list(children);
    const std::optional<ListItem>& list = paragraph.style.list;
    if (!list) {
        if ((numpr || inherited) && !(numpr && first_val(numpr->child("numId")) == "0")) return false;
        flow.reset();
        return true;
    }
    if (!list_id) return false;
    const ListKind kind = list->kind;
    const std::uint8_t level = list->level;
    const auto [own_id, candidate, candidate_level] = named_list(numpr, inherited);
    std::optional<std::string> chosen;
    if (candidate && candidate_level == level && parts().numbering.kind(*candidate, level) == kind) {
        chosen = candidate;
    } else if (own_id && parts().numbering.kind(*own_id, level) == kind) {
        chosen = own_id;
    } else {
        const ListPlan plan = flow.plan(kind, level, parts().numbering);
        if (const auto* use = std::get_if<ListPlan::Use>(&plan.value)) {
            chosen = use->id;
        } else if (std::holds_alternative<ListPlan::Restart>(plan.value)) {
            // Where no num restarts the list, writing it anew adds one: the copy would not.
            chosen = parts().numbering.restart_candidate(kind, flow.used);
        }
    }
    if (!chosen || *chosen != *list_id) return false;
    if (flow.used.insert(*chosen).second) added.push_back(*chosen);
    flow.current = *chosen;
    flow.last[static_cast<std::size_t>(kind)] = *chosen;
    return true;
}

void Writer::apply_list(Element& ppr, const ListStep& step) {
    switch (step.kind) {
        case ListStep::Kind::Unlisted: {
            const Element* numpr = ppr.child("numPr");
            if (numpr && first_val(numpr->child("numId")) == "0") return;
            const auto inherited = inherited_list(ppr.children);
            if (numpr || inherited) {
                remove_named(ppr.children, "numPr");
                if (inherited) ppr.push(num_pr(0, "0"));
            }
            return;
        }
        case ListStep::Kind::Kept:
            return;
        case ListStep::Kind::Placed:
            remove_named(ppr.children, "numPr");
            ppr.push(num_pr(step.level, step.id));
            return;
    }
}

namespace {

void append_run_text(const Element& e, std::string& out) {
    for (const Element& c : e.elements()) {
        if (c.is("t")) out += c.text();
        else append_run_text(c, out);
    }
}

// An element as compared with another one written again: the spaces kept in a text are
// kept either way.
bool same_written(const Element& a, const Element& b) {
    if (a.name != b.name) return false;
    auto attrs = [](const Element& e) {
        std::vector<xml::Attribute> out;
        for (const xml::Attribute& x : e.attrs)
            if (x.first != "xml:space") out.push_back(x);
        return out;
    };
    if (attrs(a) != attrs(b)) return false;
    std::vector<const Node*> ka, kb;
    for (const Node& n : a.children) ka.push_back(&n);
    for (const Node& n : b.children) kb.push_back(&n);
    if (ka.size() != kb.size()) return false;
    for (std::size_t i = 0; i < ka.size(); ++i) {
        const Element* ea = ka[i]->as_element();
        const Element* eb = kb[i]->as_element();
        if (ea && eb) {
            if (!same_written(*ea, *eb)) return false;
        } else if (ea || eb || !(*ka[i] == *kb[i])) {
            return false;
        }
    }
    return true;
}

// Whether a framed paragraph's runs are what `runs` (markup) writes.
bool same_runs(const Element& frame, const std::string& runs) {
    auto written = xml::parse("<w:p>" + runs + "</w:p>");
    if (!written) return false;
    std::vector<const Element*> kept, made;
    for (const Element& c : frame.elements())
        if (c.is("r")) kept.push_back(&c);
    for (const Element& c : written->elements()) made.push_back(&c);
    if (kept.size() != made.size()) return false;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        // The run's own attributes (revision ids) are no part of what it shows.
        Element a = *kept[i], b = *made[i];
        a.attrs.clear();
        b.attrs.clear();
        if (!same_written(a, b)) return false;
    }
    return true;
}

// The runs after the first `count` characters, the runs of those characters going to `lead`;
// none when an object lies among them, they end inside a run that something encloses, or the
// runs hold fewer.
std::optional<std::vector<Run>> split_lead(const std::vector<Run>& runs, std::size_t count, std::vector<Run>& lead) {
    if (count == 0) return std::nullopt;
    std::vector<Run> rest;
    std::size_t left = count;
    for (const Run& r : runs) {
        if (left == 0) {
            rest.push_back(r);
            continue;
        }
        if (!r.is_text_run()) return std::nullopt;
        const std::size_t n = r.char_len();
        if (n == 0) continue;
        if (n <= left) {
            lead.push_back(r);
            left -= n;
            continue;
        }
        // A run that something encloses is not cut in two.
        if (r.wrapper) return std::nullopt;
        const std::string& t = r.text.str();
        const std::size_t cut = chars::byte_offset(t, left);
        Run head = r, tail = r;
        head.text = t.substr(0, cut);
        tail.text = t.substr(cut);
        lead.push_back(std::move(head));
        rest.push_back(std::move(tail));
        left = 0;
    }
    if (left > 0) return std::nullopt;
    return rest;
}

}  // namespace

namespace {

bool same_role(Role a, Role b) { return a.tag == b.tag && a.level == b.level; }

}  // namespace

const Element& Writer::role_applied(const Element* kept, Role role, std::size_t definitions) {
    Variants<RoleApplied>& variants = role_applied_[kept];
    if (const RoleApplied* known = variants.find([&](const RoleApplied& e) {
            return same_role(e.role, role) && e.definitions == definitions;
        }))
        return known->ppr;
    Element ppr = kept ? *kept : w("pPr");
    apply_role(ppr, role);
    return variants.keep({role, definitions, std::move(ppr)}).ppr;
}

const Writer::ParagraphProperties& Writer::paragraph_properties(const Element* kept, const ParagraphStyle& st,
                                                                bool break_removed) {
    // The properties follow from the kept ones, the style, the definitions (which only grow
    // while writing) and the list the flow places the paragraph in: a long document's
    // paragraphs share a handful of kept properties.
    const std::size_t definitions = parts().styles.defs.size() + parts().styles.root.children.size() +
                                    parts().numbering.nums.size() + parts().numbering.root.children.size();
    const Element& roled = role_applied(kept, st.role, definitions);
    ListStep list = list_step(roled, st.list);
    Variants<ParagraphProperties>& variants = paragraph_properties_[{kept, list.id}];
    if (const ParagraphProperties* known = variants.find([&](const ParagraphProperties& e) {
            return e.style == st && same_role(e.style.role, st.role) && e.break_removed == break_removed &&
                   e.definitions == definitions && e.list == list;
        }))
        return *known;
    ParagraphProperties made;
    made.style = st;
    made.break_removed = break_removed;
    made.definitions = definitions;
    Element ppr = roled;
    apply_list(ppr, list);
    made.list = std::move(list);
    // A page break read from the paragraph's property and since removed: the property goes,
    // and one its style still sets is turned off.
    if (break_removed && parts().styles.page_break_before(ppr)) {
        remove_named(ppr.children, "pageBreakBefore");
        if (parts().styles.page_break_before(ppr)) ppr.push(w("pageBreakBefore").with_attr("w:val", "0"));
        sort_by_schema(ppr.children, kParagraphOrder);
    }

    if (st.align != Align::Start) {
        const Element* jc = ppr.child("jc");
        auto v = jc ? jc->attr("val") : std::nullopt;
        if (!(v && read_align(*v) == st.align)) {
            remove_named(ppr.children, "jc");
            const char* val = st.align == Align::Center ? "center" : st.align == Align::End ? "right" : "both";
            ppr.push(w("jc").with_attr("w:val", val));
        }
    }

    {
        Element* spacing = nullptr;
        if (st.space_before || st.space_after || st.line_height) {
            spacing = &child_entry(ppr, "spacing");
        } else {
            spacing = ppr.child_mut("spacing");
        }
        if (spacing) {
            static constexpr std::string_view kBefore[] = {"before"};
            static constexpr std::string_view kAfter[] = {"after"};
            static constexpr std::string_view kLine[] = {"line"};
            static constexpr std::string_view kRule[] = {"lineRule"};
            if (st.space_before) set_twips(*spacing, "before", *st.space_before);
            else remove_attrs(*spacing, kBefore);
            if (st.space_after) set_twips(*spacing, "after", *st.space_after);
            else remove_attrs(*spacing, kAfter);
            if (st.line_height) {
                const double m = *st.line_height;
                auto cur = spacing->attr("line");
                auto n = cur ? parse_number(*cur) : std::nullopt;
                if (!(n && std::fabs(std::fabs(*n) / 240.0 - m) < 0.01)) {
                    remove_attrs(*spacing, kLine);
                    double v = std::round(m * 240.0);
                    if (std::isnan(v)) v = 0;
                    spacing->attrs.emplace_back("w:line", std::to_string(static_cast<std::int64_t>(
                                                              std::clamp(v, -9.2e18, 9.2e18))));
                }
                remove_attrs(*spacing, kRule);
                spacing->attrs.emplace_back("w:lineRule", "auto");
            } else if (!spacing->attrs.empty()) {
                auto rule = spacing->attr("lineRule");
                if ((!rule || *rule == "auto") && spacing->attr("line")) {
                    remove_attrs(*spacing, kLine);
                    remove_attrs(*spacing, kRule);
                }
            }
            prune(ppr, "spacing");
        }
    }

    {
        const Element* ind0 = ppr.child("ind");
        const Indents cur = ind0 ? indent_of(ind0->attrs) : Indents{};
        const bool dl = std::fabs(st.indent_left - cur.left) >= 0.01f;
        const bool dr = std::fabs(st.indent_right - cur.right) >= 0.01f;
        const bool df = std::fabs(st.indent_first - cur.first) >= 0.01f;
        if (dl || dr || df) {
            Element& ind = child_entry(ppr, "ind");
            auto side = [&](std::string_view a, std::string_view b, float value) {
                const std::string_view name = ind.attr(a) ? a : ind.attr(b) ? b : a;
                const std::string_view both[] = {a, b};
                const std::string keep(name);
                remove_attrs(ind, both);
                if (value != 0) set_twips(ind, keep, value);
            };
            if (dl) side("left", "start", st.indent_left);
            if (dr) side("right", "end", st.indent_right);
            if (df) {
                static constexpr std::string_view kFirst[] = {"firstLine", "hanging"};
                remove_attrs(ind, kFirst);
                if (st.indent_first > 0) set_twips(ind, "firstLine", st.indent_first);
                else if (st.indent_first < 0) set_twips(ind, "hanging", -st.indent_first);
            }
            prune(ppr, "ind");
        }
    }

    sort_by_schema(ppr.children, kParagraphOrder);
    if (!ppr.children.empty()) ppr.write(made.markup);
    made.ppr = std::move(ppr);
    return variants.keep(std::move(made));
}

Result<const Element*> Writer::make_paragraph(const Paragraph& paragraph, std::optional<bool> after_break,
                                              std::optional<bool> before_break, std::string& content) {
    drop_cap_frame.reset();
    carried_break_after = false;
    made_ppr = nullptr;
    // A block-level fragment kept in a placeholder paragraph goes back as it was.
    if (paragraph.runs.size() == 1) {
        if (const Element* root = kept_view(paragraph.runs[0].native); root && block_fragment(*root)) {
            flow.reset();
            made_ppr = root->child("pPr");
            return root;
        }
    }
    const Element* source = paragraph_markup(kept_view(paragraph.native));
    // A drop cap read into the paragraph goes back as its frame while the paragraph still
    // begins with its letters; otherwise the letters stay plain text of the paragraph. The
    // frame is no part of the paragraph's own markup either way.
    std::optional<std::vector<Run>> trimmed;
    const Element* frame_at = nullptr;
    if (source) {
        for (const Element& c : source->elements()) {
            if (c.is("p")) {
                frame_at = &c;
                break;
            }
        }
        if (frame_at) {
            std::string letters;
            append_run_text(*frame_at, letters);
            // The frame holds as many of the paragraph's first characters as it held letters,
            // whatever they are now (a letter typed again stays framed), as the model has them:
            // their formatting is the frame's runs'.
            std::vector<Run> lead;
            trimmed = split_lead(paragraph.runs, chars::count(letters), lead);
            if (trimmed) {
                std::string runs;
                if (auto st = paragraph_content(lead, runs); !st) return std::unexpected(st.error());
                if (same_runs(*frame_at, runs)) {
                    drop_cap_frame = *frame_at;  // as it was read, byte for byte
                } else {
                    Element frame = frame_at->shallow();
                    if (const Element* ppr = frame_at->child("pPr")) frame.push(*ppr);
                    if (!runs.empty()) frame.push(Node::raw(std::move(runs)));
                    drop_cap_frame = std::move(frame);
                }
            }
        }
    }
    const Element* kept_ppr = source ? source->child("pPr") : nullptr;
    labelling_ = &paragraph;
    const ParagraphProperties& made = paragraph_properties(kept_ppr, paragraph.style, after_break && !*after_break);
    labelling_ = nullptr;
    made_ppr = made.ppr.children.empty() ? nullptr : &made.ppr;

    package::Markers markers;
    if (source) {
        // The kept properties are `ppr` above: only what stood around the content is a marker
        // (as a marker too, the properties were written twice).
        std::vector<const Element*> kids;
        for (const Element& c : source->elements())
            if (&c != frame_at && !c.is("pPr")) kids.push_back(&c);
        markers = package::Markers::split(kids, "w:r");
    }
    // The page break the paragraph ended with when read: written back while the break block
    // still follows, left out once it was deleted.
    if (before_break && !markers.after.empty() && is_page_break_run(markers.after.front())) {
        if (*before_break) carried_break_after = true;
        else markers.after.erase(markers.after.begin());
    }

    // What follows the properties, as markup.
    if (!properties_as_element) content += made.markup;
    for (const Element& m : markers.before) m.write(content);
    if (auto st = paragraph_content(trimmed ? *trimmed : paragraph.runs, content); !st)
        return std::unexpected(st.error());
    for (const Element& m : markers.after) m.write(content);
    return nullptr;
}

Result<Element> Writer::paragraph(const Paragraph& paragraph, std::optional<bool> after_break,
                                  std::optional<bool> before_break) {
    std::string content;
    auto fragment = make_paragraph(paragraph, after_break, before_break, content);
    if (!fragment) return std::unexpected(fragment.error());
    if (*fragment) return **fragment;
    Element p = w("p");
    if (properties_as_element && made_ppr) p.push(*made_ppr);
    if (!content.empty()) p.push(Node::raw(std::move(content)));
    const std::string open = control_open(kept_view(paragraph.native));
    if (open.empty()) return p;
    // Inside the content control it was read in.
    const Element* root = kept_view(paragraph.native);
    Element control = root->shallow();
    for (const Element& c : root->elements())
        if (c.is("sdtPr") || c.is("sdtEndPr")) control.push(c);
    control.push(w("sdtContent").with_child(std::move(p)));
    return control;
}

Result<bool> Writer::paragraph_into(const Paragraph& paragraph, std::optional<bool> after_break,
                                    std::optional<bool> before_break, std::string& out) {
    if (properties_as_element) {
        auto e = this->paragraph(paragraph, after_break, before_break);
        if (!e) return std::unexpected(e.error());
        e->write(out);
        return e->is("p") || (e->is("sdt") && !control_open(kept_view(paragraph.native)).empty());
    }
    if (std::string control = control_open(kept_view(paragraph.native)); !control.empty()) {
        // Inside the content control it was read in; the paragraphs of one control (Enter
        // inside it made two) share it, as two would repeat its id.
        std::string made;
        auto is_p = paragraph_into(paragraph, after_break, before_break, made, true);
        if (!is_p) return is_p;
        const bool joins = control_out_ == &out && control_end_ == out.size() && open_control_ == control &&
                           !after_break.value_or(false) && !drop_cap_frame && out.ends_with(kControlClose);
        if (joins) {
            out.resize(out.size() - kControlClose.size());
        } else {
            out += control;
        }
        out += made;
        out += kControlClose;
        control_out_ = &out;
        control_end_ = out.size();
        open_control_ = std::move(control);
        return true;
    }
    return paragraph_into(paragraph, after_break, before_break, out, true);
}

Result<bool> Writer::paragraph_into(const Paragraph& paragraph, std::optional<bool> after_break,
                                    std::optional<bool> before_break, std::string& out, bool) {
    // The content goes straight after the start tag; an empty paragraph or a kept fragment
    // replaces the tag.
    const std::size_t open = out.size();
    out += "<w:p>";
    const std::size_t body = out.size();
    auto fragment = make_paragraph(paragraph, after_break, before_break, out);
    if (!fragment) return std::unexpected(fragment.error());
    if (*fragment) {
        out.resize(open);
        (*fragment)->write(out);
        return (*fragment)->is("p");
    }
    if (out.size() == body) {
        out.resize(open);
        out += "<w:p/>";
    } else {
        out += "</w:p>";
    }
    return true;
}

Status Writer::paragraphs_into(const std::vector<Paragraph>& paragraphs, std::string& out) {
    bool ends_with_paragraph = false;
    for (const Paragraph& p : paragraphs) {
        const std::size_t at = out.size();
        auto is_p = paragraph_into(p, std::nullopt, std::nullopt, out);
        if (!is_p) return std::unexpected(is_p.error());
        if (drop_cap_frame) {
            std::string frame;
            std::exchange(drop_cap_frame, std::nullopt)->write(frame);
            out.insert(at, frame);
        }
        ends_with_paragraph = *is_p;
    }
    if (!ends_with_paragraph) out += "<w:p/>";
    return {};
}

Result<std::vector<Element>> Writer::paragraph_elements(const std::vector<Paragraph>& paragraphs) {
    std::vector<Element> out;
    out.reserve(paragraphs.size() + 1);
    for (const Paragraph& p : paragraphs) {
        auto e = paragraph(p);
        if (!e) return std::unexpected(e.error());
        if (drop_cap_frame) out.push_back(*std::exchange(drop_cap_frame, std::nullopt));
        out.push_back(std::move(*e));
    }
    if (out.empty() || !out.back().is("p")) out.push_back(w("p"));
    return out;
}

}  // namespace ovisto::document::docx
