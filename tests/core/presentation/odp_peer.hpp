// What LibreOffice reads from a deck, taken from the content.xml of its OpenDocument
// conversion, set beside the same facts from our view: per slide the texts of shapes and table
// cells in tree order, the notes, the hidden flag and each top-level element's frame.
#pragma once

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/document/package/package.hpp"
#include "core/document/package/xml.hpp"
#include "core/presentation/presentation.hpp"
#include "tests/core/document/office_fixtures.hpp"

namespace ovisto::test {

namespace xml = document::xml;

// Frames in hundredths of a millimetre, LibreOffice's own unit.
struct PeerFrame {
    long long x = 0, y = 0, cx = 0, cy = 0;
    bool operator==(const PeerFrame&) const = default;
};

// The tests compare two lists of this type with operator==, so an entry found on one side only
// shifts those after it and the slides no longer match.
struct PeerSlide {
    std::vector<std::string> texts;  // non-empty texts in tree order
    std::string notes;
    bool hidden = false;
    std::vector<std::optional<PeerFrame>> frames;  // one per top-level element
    bool operator==(const PeerSlide&) const = default;
};

// Prints each field that operator== compares, one text or frame per line, so the report can show
// where two slides part. An element without a frame prints as "frame -", which keeps its position
// in the list visible.
inline std::string peer_text(const PeerSlide& s) {
    std::string out = fmt::format("hidden={} notes=\"{}\"\n", s.hidden, s.notes);
    for (const auto& t : s.texts) out += fmt::format("  text \"{}\"\n", t);
    for (const auto& f : s.frames) {
        out += f ? fmt::format("  frame {},{} {}x{}\n", f->x, f->y, f->cx, f->cy) : std::string("  frame -\n");
    }
    return out;
}

// A length such as "2.539cm" in hundredths of a millimetre.
inline std::optional<long long> odf_length(std::string_view text) {
    // Factors are hundredths of a millimetre per unit: "0.5cm" gives 500 and "36pt" gives 36 *
    // 2540 / 72 = 1270. A text with another ending, such as a percentage, falls through to
    // nullopt.
    static const std::pair<const char*, double> units[] = {{"cm", 1000.0}, {"mm", 100.0}, {"in", 2540.0}, {"pt", 2540.0 / 72}};
    for (const auto& [unit, factor] : units) {
        if (!text.ends_with(unit)) continue;
        std::string number(text.substr(0, text.size() - std::string_view(unit).size()));
        char* end = nullptr;
        double v = std::strtod(number.c_str(), &end);
        // strtod leaves end at the start when there are no digits, and otherwise at the first
        // character it did not read, so both "cm" and "1x2cm" are refused instead of being read as
        // 0 or 1.
        if (end == number.c_str() || *end) return std::nullopt;
        return std::llround(v * factor);
    }
    return std::nullopt;
}

// Appends to out instead of returning, so nested spans add their text in document order. Elements
// outside the text: prefix are dropped together with what they contain.
inline void odf_paragraph_text(const xml::Element& e, std::string& out) {
    for (const auto& n : e.children) {
        if (const std::string* t = n.as_text()) {
            out += *t;
            continue;
        }
        const xml::Element* c = n.as_element();
        if (!c) continue;
        if (c->name == "text:s") {
            auto count = c->attr("c");
            out.append(count ? std::stoul(std::string(*count)) : 1, ' ');
        } else if (c->name == "text:tab") {
            out += '\t';
        } else if (c->name == "text:line-break") {
            // A line break inside a paragraph stays distinct from the newline that odf_block_text
            // puts between paragraphs. The comparison is exact, so text() on our side has to give
            // the same character.
            out += "\u2028";
        } else if (c->name.starts_with("text:")) {
            odf_paragraph_text(*c, out);
        }
    }
}

// Gathers the paragraphs first and joins them afterwards. A list is walked through its items, so
// nested levels come out flat and in reading order: an item "A" with a sub-item "B", then an item
// "C", gives three lines A, B, C. Two empty paragraphs give a single newline, which does not count
// as empty text.
inline std::string odf_block_text(const xml::Element& e) {
    std::vector<const xml::Element*> ps;
    std::function<void(const xml::Element&)> walk = [&](const xml::Element& x) {
        for (const xml::Element& c : x.elements()) {
            if (c.name == "text:p" || c.name == "text:h") {
                ps.push_back(&c);
            } else if (c.name.starts_with("text:")) {
                walk(c);
            }
        }
    };
    walk(e);
    std::string out;
    for (std::size_t i = 0; i < ps.size(); ++i) {
        if (i) out += '\n';
        odf_paragraph_text(*ps[i], out);
    }
    return out;
}

inline bool has_text_children(const xml::Element& e) {
    return std::any_of(e.elements().begin(), e.elements().end(),
                       [](const xml::Element& c) { return c.name == "text:p" || c.name == "text:h" || c.name == "text:list"; });
}

// Each cell or text-bearing element adds at most one entry, in document order. Groups, tables and
// rows hold no paragraphs directly, so the recursion passes through them to the elements that do.
inline void odf_texts(const xml::Element& e, std::vector<std::string>& out) {
    for (const xml::Element& c : e.elements()) {
        if (c.name == "presentation:notes" || c.name == "svg:title" || c.name == "svg:desc" || c.name == "office:forms") continue;
        if (c.name == "table:table-cell") {
            std::string t = odf_block_text(c);
            if (!t.empty()) out.push_back(t);
            continue;
        }
        if (c.name.starts_with("draw:") && c.attr("placeholder") == "true") continue;
        if (has_text_children(c)) {
            std::string t = odf_block_text(c);
            if (!t.empty()) out.push_back(t);
            continue;
        }
        odf_texts(c, out);
    }
}

// The slides of an .odp LibreOffice wrote.
inline std::vector<PeerSlide> peer_slides(const std::filesystem::path& odp) {
    std::vector<PeerSlide> out;
    auto pkg = document::package::Package::open(read_bytes(odp));
    // A failure to open, read or parse gives an empty list rather than an error. The tests notice
    // it through the slide count, which no longer matches.
    if (!pkg) return out;
    auto bytes = pkg->read("content.xml");
    if (!bytes || !*bytes) return out;
    auto root = xml::parse(**bytes);
    if (!root) return out;
    // Visibility sits in an automatic style that the page refers to by name, so the names of
    // hiding styles are collected before the pages are read.
    std::map<std::string, bool> hidden_style;
    if (const xml::Element* styles = root->child("automatic-styles")) {
        for (const xml::Element& st : styles->elements()) {
            const xml::Element* props = st.child("drawing-page-properties");
            if (props && props->qattr("presentation:visibility") == "hidden") hidden_style[std::string(st.attr("name").value_or(""))] = true;
        }
    }
    std::vector<const xml::Element*> pages;
    root->collect("page", pages);
    for (const xml::Element* page : pages) {
        if (page->name != "draw:page") continue;
        PeerSlide s;
        s.hidden = hidden_style.contains(std::string(page->qattr("draw:style-name").value_or("")));
        odf_texts(*page, s.texts);
        for (const xml::Element& c : page->elements()) {
            if (c.name == "presentation:notes") {
                for (const xml::Element& f : c.elements()) {
                    if (f.qattr("presentation:class") == "notes" && f.qattr("presentation:placeholder") != "true") {
                        s.notes = odf_block_text(*f.child("text-box"));
                    }
                }
                continue;
            }
            // Counting one of these would move each later frame by one place, and our_slides,
            // which pairs by position, would compare the wrong items.
            if (c.name == "office:forms" || c.name.starts_with("anim:")) continue;
            auto x = c.qattr("svg:x"), y = c.qattr("svg:y"), w = c.qattr("svg:width"), h = c.qattr("svg:height");
            std::optional<PeerFrame> f;
            // A group carries no position of its own and a rotated shape has its position in
            // draw:transform, so f stays empty. It is still pushed, to hold the element's place.
            if (x && y && w && h && !c.qattr("draw:transform")) {
                auto lx = odf_length(*x), ly = odf_length(*y), lw = odf_length(*w), lh = odf_length(*h);
                if (lx && ly && lw && lh) f = PeerFrame{*lx, *ly, *lw, *lh};
            }
            s.frames.push_back(f);
        }
        out.push_back(std::move(s));
    }
    return out;
}

// The same facts from our view. Frames are given only where LibreOffice gives one (groups,
// lines and rotated shapes have none there), so that only comparable frames are set side by side.
inline std::vector<PeerSlide> our_slides(presentation::Presentation& deck,
                                         const std::vector<PeerSlide>& peer) {
    using namespace presentation;
    std::vector<PeerSlide> out;
    for (std::size_t i = 0; i < deck.views.size(); ++i) {
        const Slide& v = deck.views[i];
        PeerSlide s;
        s.hidden = v.hidden;
        s.notes = v.notes;
        std::vector<std::pair<std::vector<std::size_t>, std::string>> texts;
        for (const TextShape& sh : v.shapes) {
            if (!sh.text().empty()) texts.emplace_back(sh.path, sh.text());
        }
        for (const SlideTable& t : v.tables) {
            for (std::size_t r = 0; r < t.rows.size(); ++r) {
                for (std::size_t c = 0; c < t.rows[r].cells.size(); ++c) {
                    const TableCell& cell = t.rows[r].cells[c];
                    if (cell.merged || cell.text().empty()) continue;
                    auto path = t.path;
                    path.push_back(r);
                    path.push_back(c);
                    texts.emplace_back(path, cell.text());
                }
            }
        }
        // Shapes and tables come from separate lists, and comparing paths element by element
        // merges them into tree order: {2} comes before {3,0,1}, the second cell in the first row
        // of a table at {3}, and that before {4}.
        std::stable_sort(texts.begin(), texts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& [p, t] : texts) s.texts.push_back(t);
        const PeerSlide* theirs = i < peer.size() ? &peer[i] : nullptr;
        // root has to live as long as tree and element, which point into it. item.node indexes the
        // raw children of this tree, hence the as_element call.
        const auto root = deck.tree_copy(i);
        const xml::Element* tree = root ? presentation::shape_tree(*root) : nullptr;
        for (std::size_t k = 0; k < v.items.size(); ++k) {
            const auto& item = v.items[k];
            const auto& f = item.frame;
            const xml::Element* element = tree ? tree->children[item.node].as_element() : nullptr;
            // LibreOffice sizes these itself: a table gets the extent of its own row layout (row
            // heights are minimums), a text box that fits its frame to the text (spAutoFit) the
            // extent of LibreOffice's text layout, grown about its centre when it does not wrap.
            const xml::Element* body_pr = element ? element->find("bodyPr") : nullptr;
            const bool table_sized = item.kind == edit::ItemKind::Table;
            const bool text_sized = body_pr && body_pr->child("spAutoFit");
            const bool comparable = theirs && k < theirs->frames.size() && theirs->frames[k];
            std::optional<PeerFrame> pf;
            if (f && comparable) {
                // EMU to hundredths of a millimetre; LibreOffice rounds the same way on import.
                auto h = [](std::int64_t emu) { return std::llround(static_cast<double>(emu) / 360.0); };
                // For example 720000 EMU / 360 = 2000, which is 2 cm.
                pf = PeerFrame{h(f->x), h(f->y), h(f->cx), h(f->cy)};
                // Within 0.01 mm counts as equal.
                const PeerFrame& t = *theirs->frames[k];
                if (table_sized || text_sized) {
                    pf->cx = t.cx;
                    pf->cy = t.cy;
                }
                if (text_sized && body_pr->attr("wrap") == "none") pf->x = t.x;
                // Taking over their frame lets the exact operator== accept a rounding difference:
                // 2001 against 2000 passes. At 2002 our own numbers stay, the slide differs and
                // the report shows both.
                if (std::llabs(pf->x - t.x) <= 1 && std::llabs(pf->y - t.y) <= 1 && std::llabs(pf->cx - t.cx) <= 1 &&
                    std::llabs(pf->cy - t.cy) <= 1) {
                    pf = t;
                }
            }
            // Where they give no frame, ours is left out too. Where they give one and the view has
            // none, pf is empty and the slides differ.
            s.frames.push_back(comparable ? pf : std::nullopt);
        }
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace ovisto::test
