// What a written deck is checked against: each slide's signature (id, texts, notes, items),
// from its view or read from its part shape by shape, so that checking a slide of many
// shapes never holds its tree.
// Index: SignatureTexts and slide_signature; locating the shape tree's children; compact
// slides; streamed_signature.
#include "core/presentation/presentation.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "core/base/limits.hpp"
#include "core/document/package/xml_quick.hpp"
#include "core/presentation/tree_cutter.hpp"

namespace ovisto::presentation {

void SignatureTexts::add(std::string_view text) {
    if (count_ > 0) texts_ += '\x01';
    texts_ += text;
    ++count_;
}

void SignatureTexts::append(const SignatureTexts& more) {
    if (more.count_ == 0) return;
    if (count_ > 0) texts_ += '\x01';
    texts_ += more.texts_;
    count_ += more.count_;
}

std::string SignatureTexts::signature(std::uint32_t id, std::string_view notes, std::size_t items) const& {
    // "{id}|{texts}|{notes}|{items}", sized once: a slide of many shapes has megabytes of texts.
    const std::string head = fmt::format("{}|", id), tail = fmt::format("|{}", items);
    std::string out;
    out.reserve(head.size() + texts_.size() + 1 + notes.size() + tail.size());
    out += head;
    out += texts_;
    out += '|';
    out += notes;
    out += tail;
    return out;
}

std::string SignatureTexts::signature(std::uint32_t id, std::string_view notes, std::size_t items) && {
    // The texts become the signature in their own room when it is large enough.
    const std::string head = fmt::format("{}|", id), tail = fmt::format("|{}", items);
    if (texts_.capacity() < head.size() + texts_.size() + 1 + notes.size() + tail.size()) {
        return std::as_const(*this).signature(id, notes, items);
    }
    std::string out = std::move(texts_);
    texts_.clear();
    count_ = 0;
    out.insert(0, head);
    out += '|';
    out += notes;
    out += tail;
    return out;
}

namespace {

// Hands `take` each text of the slide's signature in its order: every text shape's, then every
// table cell's.
template <class Take>
void for_each_signature_text(const Slide& slide, Take&& take) {
    for (const TextShape& s : slide.shapes) take(s.text());
    for (const SlideTable& t : slide.tables) {
        for (const TableRow& r : t.rows) {
            for (const TableCell& c : r.cells) take(c.text());
        }
    }
}

}  // namespace

std::string slide_signature(const Slide& slide) {
    SignatureTexts texts;
    for_each_signature_text(slide, [&](std::string_view text) { texts.add(text); });
    return std::move(texts).signature(slide.id, slide.notes, slide.items.size());
}

bool has_signature(const Slide& slide, std::string_view signature) {
    // The signature's pieces (SignatureTexts::signature) matched in turn against its start.
    std::string_view rest = signature;
    auto take = [&](std::string_view piece) {
        if (!rest.starts_with(piece)) return false;
        rest.remove_prefix(piece.size());
        return true;
    };
    bool same = take(fmt::format("{}|", slide.id));
    bool first = true;
    for_each_signature_text(slide, [&](std::string_view text) {
        if (!same) return;
        same = (first || take("\x01")) && take(text);
        first = false;
    });
    return same && take("|") && take(slide.notes) && take(fmt::format("|{}", slide.items.size())) && rest.empty();
}

namespace {

// The quick reading's filter: every element child of the shape tree (the first "spTree" of
// the root's first "cSld", as shape_tree finds it) is left out and its start noted, and the
// items are counted as tree_items counts them, groups with what they hold.
struct Locator {
    ShapeTreeChildren found;
    bool csld_seen = false, in_csld = false, tree_seen = false, in_tree = false;
    // Per depth: whether the last tag at that depth is an item that is a group.
    std::vector<char> group;

    bool keep(const xml::ScanEvent& tag) {
        const std::size_t d = tag.depth;
        if (group.size() <= d) group.resize(d + 1, 0);
        group[d] = 0;
        if (d == 0) {
            *this = Locator();  // a reading started over
            return true;
        }
        if (d == 1) {
            in_csld = !csld_seen && xml::is_local(tag.name, "cSld");
            csld_seen = csld_seen || in_csld;
            in_tree = false;
            return true;
        }
        if (d == 2) {
            in_tree = in_csld && !tree_seen && xml::is_local(tag.name, "spTree");
            tree_seen = tree_seen || in_tree;
            if (in_tree && tag.kind == xml::ScanEvent::Kind::Start) found.opened = tag.end;
            return true;
        }
        if (!in_tree) return true;
        // Inside the shape tree: a child, or a tag inside one (left out with it).
        if (d == 3 || group[d - 1]) {
            ++found.items;
            group[d] = xml::is_local(tag.name, "grpSp") ? 1 : 0;
        }
        if (d == 3) found.starts.push_back(tag.start);
        return d != 3;
    }
    static bool visit(void* context, const xml::ScanEvent& tag) { return static_cast<Locator*>(context)->keep(tag); }
};

// Past the end of the element whose start tag begins at `at`, in a document the quick reader
// took whole (so nothing here needs checking again); npos should the markup end first.
std::size_t element_end(std::string_view b, std::size_t at) {
    constexpr auto npos = std::string_view::npos;
    auto past = [&](std::string_view close, std::size_t from) {
        const std::size_t found = b.find(close, from);
        return found == npos ? npos : found + close.size();
    };
    std::size_t depth = 0;
    while (at < b.size()) {
        if (b[at] != '<' || at + 1 >= b.size()) return npos;
        const char next = b[at + 1];
        if (next == '!') {
            at = b.compare(at, 4, "<!--") == 0 ? past("-->", at + 4) : past("]]>", at + 2);
        } else if (next == '?') {
            at = past("?>", at + 2);
        } else if (next == '/') {
            at = past(">", at + 2);
            if (at == npos || depth == 0) return npos;
            if (--depth == 0) return at;
        } else {
            // A start tag: its '>' is the first outside the quoted values.
            char quote = 0;
            std::size_t i = at + 1;
            for (; i < b.size(); ++i) {
                const char c = b[i];
                if (quote) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
            }
            if (i >= b.size()) return npos;
            const bool empty = b[i - 1] == '/';
            at = i + 1;
            if (!empty) {
                ++depth;
            } else if (depth == 0) {
                return at;
            }
        }
        if (at == npos) return npos;
        at = b.find('<', at);
    }
    return npos;
}

std::string_view without_bom(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    return bytes;
}

}  // namespace

std::optional<ShapeTreeChildren> locate_shape_tree_children(std::string_view bytes) {
    bytes = without_bom(bytes);
    Locator locator;
    if (!xml::detail::parse_quick(bytes, xml::TreeFilter{&Locator::visit, &locator})) return std::nullopt;
    return std::move(locator.found);
}

namespace {

// What the readers keep of character data between two elements: white space alone, without
// carriage returns (which a reading turns into line feeds).
bool plain_blank(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n'; });
}

}  // namespace

std::optional<CompactSlide> compact_slide(std::string_view bytes) {
    const std::size_t bom = bytes.size() - without_bom(bytes).size();
    bytes = without_bom(bytes);
    Locator locator;
    auto root = xml::detail::parse_quick(bytes, xml::TreeFilter{&Locator::visit, &locator});
    if (!root || locator.found.starts.empty() || locator.found.opened == 0) return std::nullopt;
    // Past what a deck may hold the count alone is wanted, to refuse the part.
    if (locator.found.items > kDeckMaxItems) return CompactSlide{xml::Element(), std::move(locator.found), {}};
    xml::Element* tree = shape_tree_mut(*root);
    if (!tree) return std::nullopt;
    // The children as a whole reading gives them: each element, and the white space between
    // two as a text node of its own (the filtered reading has joined those). Where each lies
    // is found first, so that the nodes get exactly the room they fill.
    const std::vector<std::size_t>& starts = locator.found.starts;
    std::size_t blanks = 0;
    auto gap = [&](std::size_t from, std::size_t to) {
        if (to < from || !plain_blank(bytes.substr(from, to - from))) return false;
        blanks += to > from ? 1 : 0;
        return true;
    };
    std::vector<RawOrigin> origins;
    origins.reserve(starts.size());
    std::size_t at = locator.found.opened;
    for (const std::size_t start : starts) {
        if (!gap(at, start)) return std::nullopt;
        const std::size_t end = element_end(bytes, start);
        if (end == std::string_view::npos) return std::nullopt;
        origins.push_back({bom + start, end - start});
        at = end;
    }
    // Up to the shape tree's end tag, which is the next markup once the children are done.
    const std::size_t close = bytes.find('<', at);
    if (close == std::string_view::npos || bytes.compare(close, 2, "</") != 0 || !gap(at, close)) return std::nullopt;
    std::vector<xml::Node> children;
    children.reserve(origins.size() + blanks);
    auto text_to = [&](std::size_t to) {
        if (to > at) children.push_back(xml::Node::text(std::string(bytes.substr(at, to - at))));
    };
    at = locator.found.opened;
    for (std::size_t i = 0; i < origins.size(); ++i) {
        const std::size_t start = origins[i].at - bom;
        text_to(start);
        children.push_back(held_node(i));
        at = start + origins[i].size;
    }
    text_to(close);
    tree->children = std::move(children);
    return CompactSlide{std::move(*root), std::move(locator.found), std::move(origins)};
}

namespace {

// Whether raw markup starts with an element's tag, not a comment's or an instruction's.
bool is_element_markup(std::string_view markup) {
    return markup.size() >= 2 && markup[0] == '<' && xml::detail::raw_name_start(markup[1]);
}

}  // namespace

std::optional<xml::Element> element_of_raw(const xml::Node& node, RawReader* raw) {
    if (!node.is_raw()) return std::nullopt;
    RawReader own;
    const std::string_view markup = (raw ? raw : &own)->markup(node);
    if (!is_element_markup(markup)) return std::nullopt;
    auto read = xml::parse(markup);
    if (!read) return std::nullopt;
    return std::move(*read);
}

xml::Element* expand(xml::Element& parent, std::size_t node, RawReader* raw) {
    if (node >= parent.children.size()) return nullptr;
    xml::Node& n = parent.children[node];
    if (n.is_raw()) {
        auto read = element_of_raw(n, raw);
        if (!read) return nullptr;
        n = xml::Node(std::move(*read));
    }
    return n.as_element();
}

bool node_is(const xml::Node& node, std::string_view local_name, RawReader* raw) {
    if (const xml::Element* e = node.as_element()) return e->is(local_name);
    if (!node.is_raw()) return false;
    RawReader own;
    const std::string_view m = (raw ? raw : &own)->markup(node);
    if (!is_element_markup(m)) return false;
    // The name runs from after '<' to the first blank, '/' or '>'.
    const std::size_t end = m.find_first_of(" \t\r\n/>", 1);
    return xml::is_local(m.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1), local_name);
}

void for_each_raw_element(const xml::Element& element, const std::function<void(const xml::Element&)>& visit, RawReader* raw) {
    for (const xml::Node& n : element.children) {
        if (const xml::Element* e = n.as_element()) {
            for_each_raw_element(*e, visit, raw);
        } else if (n.is_raw()) {
            if (auto read = element_of_raw(n, raw)) visit(*read);
        }
    }
}

namespace {

void put_markup(xml::Element& element, RawReader& raw) {
    for (xml::Node& n : element.children) {
        if (xml::Element* e = n.as_element()) {
            put_markup(*e, raw);
        } else if (held_index(n)) {
            n = xml::Node::raw(std::string(raw.markup(n)));
        }
    }
}

}  // namespace

xml::Element with_markup(const xml::Element& root, RawReader& raw) {
    xml::Element copy = root;
    put_markup(copy, raw);
    return copy;
}

namespace {

// A slide's signature gathered child by child: each child of the shape tree walked alone, as
// the only child of a shape tree. The walk of a tree gives each child's shapes, tables and
// item from that child and the context alone.
struct ChildSignatures {
    const Presentation::SlideInputs in;
    const ViewContext context;
    const opc::Relationships& rels;
    SignatureTexts shapes, tables;
    std::size_t items = 0;
    xml::Element holder;
    ViewLists lists;
    std::vector<std::size_t> path;

    ChildSignatures(Presentation::SlideInputs inputs, const opc::Relationships& relationships)
        : in(std::move(inputs)), context{&in.palette, in.layout, in.master}, rels(relationships) {}

    void add(xml::Element child) {
        holder.children.clear();
        holder.children.emplace_back(std::move(child));
        lists = ViewLists();
        path.clear();
        walk(holder, path, GroupTransform{}, context, rels, lists);
        for (const TextShape& s : lists.shapes) shapes.add(s.text());
        for (const SlideTable& t : lists.tables) {
            for (const TableRow& r : t.rows) {
                for (const TableCell& c : r.cells) tables.add(c.text());
            }
        }
        items += lists.items.size();
    }

    std::string signature(std::uint32_t id, const xml::Element* notes_root) {
        shapes.append(tables);
        return std::move(shapes).signature(id, notes_root ? notes_text(*notes_root) : std::string(), items);
    }
};

std::size_t& check_piece_bytes() {
    static std::size_t bytes = std::size_t{256} << 10;
    return bytes;
}

// Where a child of the shape tree stands: depth 3, below the root, the cSld and the tree.
constexpr std::size_t kChildDepth = 3;

// A child of the shape tree as its reading passes it: its items counted as the locator counts
// them (the child, and what a group holds, groups within groups too), and how deep it nests.
// Read to be judged, not used, only the child itself is built.
struct ChildCount {
    bool build = false;
    std::uint64_t items = 0;
    std::size_t deepest = 0;
    std::vector<char> group;  // per depth: whether the last tag there is a counted group

    bool keep(const xml::ScanEvent& tag) {
        const std::size_t d = tag.depth;
        if (group.size() <= d) group.resize(d + 1, 0);
        group[d] = 0;
        deepest = std::max(deepest, d);
        if (d == 0 || group[d - 1]) {
            ++items;
            group[d] = xml::is_local(tag.name, "grpSp") ? 1 : 0;
        }
        return build || d == 0;
    }
    static bool visit(void* context, const xml::ScanEvent& tag) { return static_cast<ChildCount*>(context)->keep(tag); }
    // The child nests too deep for the part it stands in.
    bool too_deep() const { return kChildDepth + deepest >= limits::kXmlMaxDepth; }
};

// The part less its children, read: its root when the shape tree starts where the cut put it
// and nothing is left in it; none else.
std::optional<xml::Element> rest_root(const ShapeTreeCutter::Rest& rest) {
    const std::string_view markup = rest.markup;
    const std::size_t bom = markup.size() - without_bom(markup).size();
    if (rest.at < bom) return std::nullopt;
    Locator locator;
    auto root = xml::detail::parse_quick(without_bom(markup), xml::TreeFilter{&Locator::visit, &locator});
    if (!root || locator.found.opened != rest.at - bom || !locator.found.starts.empty()) return std::nullopt;
    return root;
}

}  // namespace

std::size_t set_check_piece_bytes_for_testing(std::size_t bytes) { return std::exchange(check_piece_bytes(), bytes); }

std::optional<std::string> Presentation::streamed_signature(const SlideEntry& entry, const opc::Relationships& rels,
                                                            std::string_view bytes, const ShapeTreeChildren& children,
                                                            const xml::Element* notes_root) const {
    bytes = without_bom(bytes);
    ChildSignatures gathered(inputs_of(entry, rels), rels);
    for (const std::size_t start : children.starts) {
        const std::size_t end = element_end(bytes, start);
        if (end == std::string_view::npos) return std::nullopt;
        auto child = xml::detail::parse_quick(bytes.substr(start, end - start));
        if (!child) return std::nullopt;
        gathered.add(std::move(*child));
    }
    return gathered.signature(entry.id, notes_root);
}

Result<std::optional<PiecedSlide>> Presentation::pieced_signature(const SlideEntry& entry, const opc::Relationships& rels,
                                                                  const xml::Element* notes_root) {
    // The part is the children cut out of it and the rest; read by the quick reader each alone
    // and all well formed, the part is, with the same tree: the children stand where only blanks
    // did, in the content of the shape tree, which the rest's reading confirms. Only the depth
    // of a child's nesting below the tree is not seen by its reading alone, and is checked here.
    ChildSignatures gathered(inputs_of(entry, rels), rels);
    std::uint64_t items = 0;
    bool failed = false;
    ShapeTreeCutter cutter([&](std::string_view markup, std::size_t, std::string_view) {
        if (failed) return;
        ChildCount count;
        count.build = true;
        auto child = xml::detail::parse_quick(markup, xml::TreeFilter{&ChildCount::visit, &count});
        failed = !child || count.too_deep();
        if (failed) return;
        items += count.items;
        failed = items > kDeckMaxItems;
        if (!failed) gathered.add(std::move(*child));
    });
    auto read = package.read_pieces(entry.part, [&](std::string_view piece) { cutter.feed(piece); }, check_piece_bytes());
    if (!read) return std::unexpected(read.error());
    if (!*read || failed || cutter.gave_up()) return std::optional<PiecedSlide>();
    auto rest = std::move(cutter).finish();
    if (!rest || !rest_root(*rest)) return std::optional<PiecedSlide>();
    return std::optional<PiecedSlide>(PiecedSlide{gathered.signature(entry.id, notes_root), items});
}

Result<std::optional<HeldSlide>> compact_slide_in_pieces(package::Package& package, std::string_view part) {
    // Judged as pieced_signature judges the part (see there); the children are only read, not
    // built, and stand in the tree for their markup in the part held deflated.
    auto markup = std::make_shared<HeldMarkup>();
    HeldSlide slide;
    // The blanks before a child, kept for those that have any: with every child on a line of
    // its own or none, a slide of many shapes keeps as many, or none.
    std::vector<std::pair<std::size_t, std::string>> blanks;
    bool failed = false;
    ShapeTreeCutter cutter([&](std::string_view child, std::size_t at, std::string_view before) {
        if (failed) return;
        ChildCount count;
        failed = !xml::detail::parse_quick(child, xml::TreeFilter{&ChildCount::visit, &count}) || count.too_deep() ||
                 !plain_blank(before);
        slide.items += count.items;
        failed = failed || slide.items > kDeckMaxItems;
        if (failed) return;
        if (!before.empty()) blanks.emplace_back(slide.held.origins.size(), before);
        slide.held.origins.push_back({at, child.size()});
    });
    auto read = package.read_pieces(
        part,
        [&](std::string_view piece) {
            markup->append(piece);
            cutter.feed(piece);
        },
        check_piece_bytes());
    if (!read) return std::unexpected(read.error());
    if (!*read || failed || cutter.gave_up() || slide.held.origins.empty()) return std::optional<HeldSlide>();
    auto rest = std::move(cutter).finish();
    if (!rest || !plain_blank(rest->blanks)) return std::optional<HeldSlide>();
    auto root = rest_root(*rest);
    if (!root) return std::optional<HeldSlide>();
    xml::Element* tree = shape_tree_mut(*root);
    if (!tree || !tree->children.empty()) return std::optional<HeldSlide>();
    // The children as a whole reading gives them (compact_slide): each a node standing for its
    // markup, the blanks between two a text node of their own.
    tree->children.reserve(slide.held.origins.size() + blanks.size() + (rest->blanks.empty() ? 0 : 1));
    auto blank = blanks.begin();
    for (std::size_t i = 0; i < slide.held.origins.size(); ++i) {
        if (blank != blanks.end() && blank->first == i) tree->children.push_back(xml::Node::text(std::move((blank++)->second)));
        tree->children.push_back(held_node(i));
    }
    if (!rest->blanks.empty()) tree->children.push_back(xml::Node::text(std::move(rest->blanks)));
    markup->finish();
    slide.root = std::move(*root);
    slide.held.markup = std::move(markup);
    return std::optional<HeldSlide>(std::move(slide));
}

}  // namespace ovisto::presentation
