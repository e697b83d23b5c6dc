/*
 * Reads XML into an owning tree or a view tree and writes both back as UTF-8. A parse drops a
 * leading UTF-8 byte order mark, tries the quick parser and falls back to expat, whose callbacks
 * the scanner turns into events with byte offsets; the tree builder assembles elements from those
 * events. The two trees share one set of query and writing templates, so they answer and serialize
 * alike. Text and attribute values are escaped on the way out, while raw nodes go out verbatim.
 * Small scans on a thread take turns with one reused expat parser.
 */
#include "core/document/package/xml.hpp"
#include "core/document/package/xml_quick.hpp"
#include "core/document/package/xml_view.hpp"
#include "core/document/package/xml_write.hpp"

#include <expat.h>

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstring>
#include <new>
#include <random>

#include <fmt/format.h>

#include "core/base/bytes16.hpp"
#include "core/base/limits.hpp"
#include "core/base/utf8.hpp"

namespace ovisto::document::xml {

// --- Element: builders

void Element::set_attr(std::string_view attr_name, std::string_view value) {
    // Names are compared in full, prefix included. An existing attribute keeps its position and
    // gets the new value; a new one goes to the end, so the order in the written markup stays
    // stable.
    for (auto& [n, v] : attrs) {
        if (n == attr_name) {
            v.assign(value);
            return;
        }
    }
    attrs.emplace_back(std::string(attr_name), std::string(value));
}

Element& Element::with_attr(std::string_view attr_name, std::string_view value) & {
    set_attr(attr_name, value);
    return *this;
}
// The rvalue overloads return by value: a chain that begins at a temporary ends in an element of
// its own, where a reference would dangle once the full expression is over.
Element Element::with_attr(std::string_view attr_name, std::string_view value) && {
    set_attr(attr_name, value);
    return std::move(*this);
}
Element& Element::with_text(std::string_view text) & {
    children.push_back(Node::text(std::string(text)));
    return *this;
}
Element Element::with_text(std::string_view text) && {
    children.push_back(Node::text(std::string(text)));
    return std::move(*this);
}
Element& Element::with_child(Node node) & {
    children.push_back(std::move(node));
    return *this;
}
Element Element::with_child(Node node) && {
    children.push_back(std::move(node));
    return std::move(*this);
}
void Element::push(Node node) { children.push_back(std::move(node)); }

void Element::extend_elements(std::vector<Element> elements) {
    children.reserve(children.size() + elements.size());
    for (auto& e : elements) children.emplace_back(std::move(e));
}

// --- Element: queries

std::string_view local(std::string_view qualified_name) {
    // The part after the last colon: w:p gives p, and a name without a colon comes back whole.
    auto colon = qualified_name.rfind(':');
    return colon == std::string_view::npos ? qualified_name : qualified_name.substr(colon + 1);
}


// The queries and the writing of both trees, element and view, are these.
namespace {

// Matches with the prefix ignored, so r:id and id both answer to id, and the first in attribute
// order wins; use the qualified lookup where the two can meet. The result points at the value held
// by the tree and does not outlast it.
template <class E>
std::optional<std::string_view> attr_of(const E& e, std::string_view local_name) {
    for (const auto& [n, v] : e.attrs) {
        if (local(n) == local_name) return std::string_view(v);
    }
    return std::nullopt;
}

template <class E>
std::optional<std::string_view> qattr_of(const E& e, std::string_view qualified_name) {
    for (const auto& [n, v] : e.attrs) {
        if (n == qualified_name) return std::string_view(v);
    }
    return std::nullopt;
}

template <class E>
const E* child_of(const E& e, std::string_view local_name) {
    for (const E& c : e.elements()) {
        if (c.is(local_name)) return &c;
    }
    return nullptr;
}

// Depth first in document order, without testing the starting element itself. A match deep inside
// the first child therefore comes before a match that is the second child; child_of is the lookup
// that stays on one level.
template <class E>
const E* find_in(const E& e, std::string_view local_name) {
    for (const E& c : e.elements()) {
        if (c.is(local_name)) return &c;
        if (const E* d = find_in(c, local_name)) return d;
    }
    return nullptr;
}

// Joins the text of the whole subtree with nothing in between, so two paragraphs holding "ab" and
// "cd" give "abcd". Raw nodes (comments, instructions) are neither text nor element and add
// nothing.
template <class E>
void append_text_of(const E& e, std::string& out) {
    for (const auto& n : e.children) {
        if (const auto* t = n.as_text()) {
            out += *t;
        } else if (const auto* c = n.as_element()) {
            append_text_of(*c, out);
        }
    }
}

}  // namespace

std::optional<std::string_view> Element::attr(std::string_view local_name) const { return attr_of(*this, local_name); }

std::optional<std::string_view> Element::qattr(std::string_view qualified_name) const {
    return qattr_of(*this, qualified_name);
}

ElementRange<const Node, const Element> Element::elements() const {
    return {children.data(), children.data() + children.size()};
}
ElementRange<Node, Element> Element::elements_mut() {
    return {children.data(), children.data() + children.size()};
}

const Element* Element::child(std::string_view local_name) const { return child_of(*this, local_name); }
Element* Element::child_mut(std::string_view local_name) {
    for (Element& c : elements_mut()) {
        if (c.is(local_name)) return &c;
    }
    return nullptr;
}

const Element* Element::find(std::string_view local_name) const { return find_in(*this, local_name); }
Element* Element::find_mut(std::string_view local_name) {
    // Casting the const away is allowed because this method runs on a non-const element, and the
    // result lies inside it.
    return const_cast<Element*>(static_cast<const Element*>(this)->find(local_name));
}

// Descends into matches too, so a table inside a table gives two entries, the outer one first. The
// pointers lead into the child lists: adding or removing children in those lists can leave them
// dangling.
void Element::collect(std::string_view local_name, std::vector<const Element*>& out) const {
    for (const Element& c : elements()) {
        if (c.is(local_name)) out.push_back(&c);
        c.collect(local_name, out);
    }
}

void Element::append_text(std::string& out) const { append_text_of(*this, out); }

std::string Element::text() const {
    std::string out;
    append_text(out);
    return out;
}

Element Element::shallow() const {
    Element e(name);
    e.attrs = attrs;
    return e;
}

// Compares names with their prefixes and attributes in their order, so two elements that differ
// only in attribute order, or in the prefix used for one namespace, are unequal.
bool Element::operator==(const Element& other) const {
    return name == other.name && attrs == other.attrs && children == other.children;
}

// --- writing

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

namespace {

// Bytes written as they are: printable ASCII but the markup characters, and in content tabs
// and line feeds; one table for content and one for attribute values.
struct PlainBytes {
    std::array<bool, 256> content{};
    std::array<bool, 256> attribute{};
    constexpr PlainBytes() {
        for (int c = 0x20; c < 0x80; ++c) content[c] = attribute[c] = true;
        // The three markup characters leave both tables; the double quote leaves only the
        // attribute table, since write_head puts values between double quotes. Carriage return is
        // in neither table, and tab and line feed are only in the one for content.
        for (int c : {'&', '<', '>'}) content[c] = attribute[c] = false;
        attribute['"'] = false;
        content['\t'] = content['\n'] = true;
    }
};
constexpr PlainBytes kPlainBytes;

}  // namespace

// Appends to the buffer and leaves what it already holds. Input need not be valid UTF-8: what XML
// 1.0 cannot carry is replaced, so the call has no failure to report.
void escape_into(std::string_view text, bool attribute, std::string& out) {
    if (out.capacity() - out.size() < text.size()) out.reserve(out.size() + text.size());
    // Plain bytes, and two-byte sequences (always valid UTF-8 and allowed characters), go out
    // in stretches; the bytes between the stretches are looked at one by one.
    const std::array<bool, 256>& plain = attribute ? kPlainBytes.attribute : kPlainBytes.content;
    const std::size_t n = text.size();
    const auto byte = [&text](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    std::size_t i = 0;
    while (i < n) {
        const std::size_t from = i;
        for (;;) {
#if defined(__SSE2__)
            // Sixteen bytes at a time while they are plain ASCII or characters of two bytes.
            while (i + 16 <= n) {
                const Bytes16 b(text.data() + i);
                // One bit per byte that needs an escape. They are masked out of the plain bytes
                // below, and the count of low one bits is then the length of the good stretch: for
                // "abc&" at the front, bits 0 to 2 are set, bit 3 is clear, and i moves by 3 to
                // stop on the ampersand.
                unsigned markup = b.equal('&') | b.equal('<') | b.equal('>');
                if (attribute) markup |= b.equal('"');
                const int k = std::countr_one((b.ascii_from(0x20) & ~markup) | b.two_byte(0xC2, 0xDF));
                i += static_cast<std::size_t>(k);
                // Fewer than sixteen means a byte here needs a closer look. In content that may be
                // just a tab or line feed, which the table below lets through, after which the
                // outer loop returns to the wide steps.
                if (k < 16) break;
            }
#endif
            // Eight ASCII bytes with nothing to replace at a time, then byte by byte.
            while (i + 8 <= n && plain[byte(i)] && plain[byte(i + 1)] && plain[byte(i + 2)] && plain[byte(i + 3)] &&
                   plain[byte(i + 4)] && plain[byte(i + 5)] && plain[byte(i + 6)] && plain[byte(i + 7)])
                i += 8;
            if (i < n && plain[byte(i)]) {
                ++i;
            } else if (i + 1 < n && byte(i) >= 0xC2 && byte(i) <= 0xDF && (byte(i + 1) & 0xC0) == 0x80) {
                // Lead bytes C2 to DF with a continuation byte encode U+0080 to U+07FF. C0 and C1
                // are left out because they could only start overlong forms, which are not valid
                // UTF-8.
                i += 2;
            } else {
                break;
            }
        }
        if (i > from) out.append(text.data() + from, i - from);
        if (i >= n) break;
        const unsigned char c = byte(i);
        if (c >= 0x80) {
            char32_t cp = 0;
            // A length of 0 means a malformed sequence: one replacement goes out and only one byte
            // is skipped, so reading can pick up again at the next byte. U+FFFE and U+FFFF are
            // well formed but not allowed in XML, so their three bytes give a single replacement.
            std::size_t len = utf8_sequence_at(text, i, cp);
            if (len == 0 || cp == 0xFFFE || cp == 0xFFFF) {
                out += kReplacement;
                i += len == 0 ? 1 : len;
            } else {
                out.append(text.substr(i, len));
                i += len;
            }
            // The index has already moved past the sequence; falling through to the increment at
            // the end of the loop would lose a byte.
            continue;
        }
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            // Written as a reference in content as well, since an XML reader turns a literal
            // carriage return into a line feed.
            case '\r':
                out += "&#13;";
                break;
            case '"':
                if (attribute) {
                    out += "&quot;";
                } else {
                    out.push_back('"');
                }
                break;
            case '\t':
                // A reader turns literal tabs and line feeds in an attribute value into spaces, so
                // there they survive only as references.
                if (attribute) {
                    out += "&#9;";
                } else {
                    out.push_back('\t');
                }
                break;
            case '\n':
                if (attribute) {
                    out += "&#10;";
                } else {
                    out.push_back('\n');
                }
                break;
            default:
                // Control characters have no place in XML 1.0, not even as references.
                if (c < 0x20) {
                    out += kReplacement;
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
        ++i;
    }
}

namespace {

// "<" and the name with its attributes, without the tag's end.
template <class E>
void write_head(const E& e, std::string& out) {
    out.push_back('<');
    out += e.name;
    for (const auto& [n, v] : e.attrs) {
        out.push_back(' ');
        out += n;
        out += "=\"";
        escape_into(v, true, out);
        out.push_back('"');
    }
}

// Declared ahead because elements and their children write each other recursively.
template <class E>
void write_children(const E& e, std::string& out);

template <class E>
void write_element(const E& e, std::string& out) {
    write_head(e, out);
    // The short form depends on the child list alone. An element read with separate start and end
    // tags and nothing between them is written in the short form, while one holding an empty text
    // node gets both tags.
    if (e.children.empty()) {
        out += "/>";
        return;
    }
    out.push_back('>');
    write_children(e, out);
    out += "</";
    out += e.name;
    out.push_back('>');
}

template <class N>
void write_node(const N& n, std::string& out) {
    if (const auto* c = n.as_element()) {
        write_element(*c, out);
    } else if (const auto* t = n.as_text()) {
        escape_into(*t, false, out);
    } else if (const auto* r = n.as_raw()) {
        // Raw markup goes out unescaped, so whoever makes a raw node must supply well-formed UTF-8
        // markup.
        out += *r;
    }
}

template <class E>
void write_children(const E& e, std::string& out) {
    for (const auto& n : e.children) write_node(n, out);
}

}  // namespace

void write_start_tag(const Element& e, std::string& out) { write_head(e, out); }
void Element::write(std::string& out) const { write_element(*this, out); }
void Node::write(std::string& out) const { write_node(*this, out); }

// Writes the start tag and the present children and leaves the element open, so a caller can
// append more content before write_close. Unlike write, it does not use the short form for an
// element without children, as write_close still has to match.
void Element::write_open(std::string& out) const {
    write_head(*this, out);
    out.push_back('>');
    write_children(*this, out);
}

void Element::write_close(std::string& out) const {
    out += "</";
    out += name;
    out.push_back('>');
}

// --- the view tree

std::optional<std::string_view> ViewElement::attr(std::string_view local_name) const { return attr_of(*this, local_name); }
std::optional<std::string_view> ViewElement::qattr(std::string_view qualified_name) const {
    return qattr_of(*this, qualified_name);
}
ElementRange<const ViewNode, const ViewElement> ViewElement::elements() const {
    return {children.data(), children.data() + children.size()};
}
const ViewElement* ViewElement::child(std::string_view local_name) const { return child_of(*this, local_name); }
const ViewElement* ViewElement::find(std::string_view local_name) const { return find_in(*this, local_name); }
void ViewElement::append_text(std::string& out) const { append_text_of(*this, out); }
std::string ViewElement::text() const {
    std::string out;
    append_text(out);
    return out;
}
void ViewElement::write(std::string& out) const { write_element(*this, out); }

Element ViewElement::shallow() const {
    Element e{std::string(name)};
    e.attrs.reserve(attrs.size());
    for (const auto& [n, v] : attrs) e.attrs.emplace_back(std::string(n), std::string(v));
    return e;
}

// Copies the subtree into strings of its own, so the result stays usable after the view tree and
// its arena are gone.
Element ViewElement::copy() const {
    Element e = shallow();
    e.children.reserve(children.size());
    for (const ViewNode& n : children) e.children.push_back(n.copy());
    return e;
}

Node ViewNode::copy() const {
    switch (kind) {
        case Node::Kind::Element:
            return element.copy();
        case Node::Kind::Text:
            return Node::text(std::string(value));
        case Node::Kind::Raw:
            // Raw leaves the switch for the return below it, which also gives the function a
            // result for a kind outside the three.
            break;
    }
    return Node::raw(std::string(value));
}

ViewTree::ViewTree(std::size_t expected_bytes)
    : arena_(std::make_unique<std::pmr::monotonic_buffer_resource>(std::max<std::size_t>(expected_bytes, 4096))) {}

ViewTree ViewTree::reserved(std::size_t markup_bytes) {
    // Nodes, attribute lists and decoded strings come to a little under five times the markup
    // of office parts; past the room taken, the arena grows as any other.
    const std::size_t room = std::max<std::size_t>(markup_bytes, 4096) * 5;
    // The 4096 floor comes before the factor: a part of 1000 bytes gets 20480 bytes, one of 10000
    // gets 50000.
    ViewTree tree(markup_bytes);
    // Without that much memory in one piece the tree grows block by block after all.
    tree.reserved_.reset(new (std::nothrow) std::byte[room]);
    // The arena made by the constructor is swapped out before anything is stored in it. The new
    // one only borrows its first block, which reserved_ owns, so that block has to live as long as
    // anything allocated from the arena is in use.
    if (tree.reserved_) tree.arena_ = std::make_unique<std::pmr::monotonic_buffer_resource>(tree.reserved_.get(), room);
    return tree;
}

namespace {

// Builds from the leaves up: each child's own lists are stored in the tree before the list that
// holds the child. The two vectors are scratch space, needed because a view element refers to its
// attributes and children as finished spans that cannot grow.
ViewElement view_into(ViewTree& tree, const Element& e) {
    ViewElement v;
    v.name = tree.keep(e.name);
    std::vector<ViewAttribute> attrs;
    attrs.reserve(e.attrs.size());
    for (const auto& [n, value] : e.attrs) attrs.push_back({tree.keep(n), tree.keep(value)});
    v.attrs = tree.keep(std::span<const ViewAttribute>(attrs));
    std::vector<ViewNode> children(e.children.size());
    for (std::size_t i = 0; i < e.children.size(); ++i) {
        const Node& n = e.children[i];
        ViewNode& c = children[i];
        c.kind = n.kind();
        if (const Element* ce = n.as_element()) {
            c.element = view_into(tree, *ce);
        } else if (const std::string* t = n.as_text()) {
            c.value = tree.keep(*t);
        } else if (const std::string* r = n.as_raw()) {
            c.value = tree.keep(*r);
        }
    }
    v.children = tree.keep(std::span<const ViewNode>(children));
    return v;
}

}  // namespace

// The result has to stand on its own once the source is gone, as parse_view passes in a tree that
// ends with its call.
ViewTree view_of(const Element& root) {
    ViewTree tree;
    tree.set_root(view_into(tree, root));
    return tree;
}

std::string Element::to_xml() const {
    std::string out;
    write(out);
    return out;
}

std::string serialize(const Element& root, std::size_t expected_size) {
    std::string out;
    out.reserve(kDeclaration.size() + 1 + std::max<std::size_t>(expected_size, 256));
    out += kDeclaration;
    out.push_back('\n');
    root.write(out);
    return out;
}

// Looks only at whether the prefix is declared on the root. One that is already there keeps its
// URI, and the argument is then not compared with it.
void ensure_namespace(Element& root, std::string_view prefix, std::string_view uri) {
    std::string attr_name = fmt::format("xmlns:{}", prefix);
    if (root.qattr(attr_name)) return;
    root.attrs.emplace_back(std::move(attr_name), std::string(uri));
}

// With no element open the node belongs to the top level; otherwise it becomes the last child of
// the innermost open element.
void push_into(std::vector<Element>& stack, std::vector<Node>& top, Node node) {
    if (stack.empty()) {
        top.push_back(std::move(node));
    } else {
        stack.back().children.push_back(std::move(node));
    }
}

// --- scanning over expat

namespace {

// True when `name` is an XML name to expat reading UTF-8. Expat's tables for Latin-1 and
// UTF-16 input take a few characters as name characters (U+00AA, U+00B5, U+00BA) that its
// UTF-8 tables refuse, so a name read from such a part would make the UTF-8 we write back
// unreadable. ASCII names mean the same in every encoding and are let through before this.
bool is_utf8_name(std::string_view name, std::vector<std::string>& known) {
    if (std::find(known.begin(), known.end(), name) != known.end()) return true;
    // The name becomes the only element of a tiny document, and expat's verdict on that document
    // is the answer. A parser that cannot be created counts as a refusal, and only accepted names
    // are remembered.
    const std::string doc = fmt::format("<{}/>", name);
    XML_Parser p = XML_ParserCreate("UTF-8");
    if (!p) return false;
    const bool ok = XML_Parse(p, doc.data(), static_cast<int>(doc.size()), XML_TRUE) == XML_STATUS_OK;
    XML_ParserFree(p);
    // Parts use a handful of names; remember a few so each costs one check.
    if (ok && known.size() < 64) known.emplace_back(name);
    return ok;
}

// The length of a name expat hands out, and whether any byte of it is past ASCII, in one
// pass.
struct MeasuredName {
    std::string_view name;
    bool ascii = true;
};
MeasuredName measure(const XML_Char* name) {
    const char* p = name;
    // Or-ing the bytes together keeps any top bit that was set, so the sum stays below 0x80
    // exactly when every byte is ASCII.
    unsigned char high = 0;
    while (*p) high |= static_cast<unsigned char>(*p++);
    return {std::string_view(name, static_cast<std::size_t>(p - name)), high < 0x80};
}

// One expat parser per thread, reset between documents: creating a parser (its buffers,
// tables and a fresh hash salt from the kernel) costs more than parsing the small fragments
// of kept markup that readers and writers parse by the thousand. A scan that starts while the
// thread's parser is in use (a visitor that parses) gets a parser of its own, and so does a
// large document: a reset parser keeps the memory it grew, which stays small this way. The
// salt that keeps the parser's name tables safe from colliding names is drawn once per thread.
class ParserLease {
public:
    static constexpr std::size_t kLargest = std::size_t{256} << 10;

    explicit ParserLease(std::size_t document_size) {
        Slot& slot = thread_slot();
        // Anything above 262144 bytes gets a parser of its own even when the thread's one is idle.
        // The size is what remains from the starting offset, so a restart late in a large document
        // may still use the shared parser.
        if (document_size > kLargest) {
            p_ = XML_ParserCreate(nullptr);
        } else if (!slot.busy && slot.parser && XML_ParserReset(slot.parser, nullptr) == XML_TRUE) {
            // The reset also cleared the handlers and the user data, which is why run_from
            // installs them anew for each lease.
            p_ = slot.parser;
            slot.busy = true;
            leased_ = true;
        } else if (!slot.busy && !slot.parser) {
            p_ = slot.parser = XML_ParserCreate(nullptr);
            // When creation fails the slot stays empty and not busy, so the next lease on this
            // thread tries again.
            slot.busy = p_ != nullptr;
            leased_ = p_ != nullptr;
        } else {
            p_ = XML_ParserCreate(nullptr);
        }
        // The salt has to be set before the first byte is parsed. Parsers outside the slot are
        // left to draw their own.
        if (p_ && leased_ && slot.salt != 0) XML_SetHashSalt(p_, slot.salt);
    }
    ~ParserLease() {
        if (leased_) {
            // Only the busy mark is cleared; the parser stays in the slot for the next scan and is
            // freed when the thread ends.
            thread_slot().busy = false;
        } else if (p_) {
            XML_ParserFree(p_);
        }
    }
    // A copy would release the same parser a second time.
    ParserLease(const ParserLease&) = delete;
    ParserLease& operator=(const ParserLease&) = delete;

    XML_Parser get() const { return p_; }

private:
    struct Slot {
        XML_Parser parser = nullptr;
        bool busy = false;
        unsigned long salt = 0;
        Slot() {
            // Without a random source the salt stays 0, and expat draws one per document.
            try {
                std::random_device random;
                salt = (static_cast<unsigned long>(random()) << 32) ^ random();
            } catch (...) {
                salt = 0;
            }
        }
        ~Slot() {
            if (parser) XML_ParserFree(parser);
        }
    };
    static Slot& thread_slot() {
        thread_local Slot slot;
        return slot;
    }

    XML_Parser p_ = nullptr;
    bool leased_ = false;
};

class Scanner {
public:
    Scanner(std::string_view bytes, ScanSink visit, const ScanOptions& options)
        : bytes_(bytes), visit_(visit), options_(options) {
        // Zero asks for the default limit; it does not mean unlimited.
        max_depth_ = options.max_depth ? options.max_depth : limits::kXmlMaxDepth;
    }

    Status run() {
        std::size_t offset = 0;
        for (;;) {
            Status st = run_from(offset);
            // Ends on an error, or when the input ran out without a restart being asked for.
            // Events of earlier top-level elements have been delivered by then, so a visitor sees
            // those elements too and must decide itself which one counts.
            if (!st || !restart_at_) return st;
            // Another element after the root: the last top-level element wins, so go on
            // with a fresh parser from there.
            if (++restarts_ >= limits::kXmlMaxTopLevel) {
                // The count is of restarts, one less than the elements seen: were the limit 3, two
                // restarts would read three elements, and the third restart, for a fourth element,
                // would be refused.
                return fault_error(
                    fmt::format("too many top-level elements: more than {}", limits::kXmlMaxTopLevel));
            }
            offset = *restart_at_;
            restart_at_.reset();
        }
    }

private:
    Status run_from(std::size_t offset) {
        ParserLease lease(bytes_.size() - offset);
        if (!lease.get()) return fault_error("out of memory");
        p_ = lease.get();
        // Expat counts bytes from where this parser began, so the base is added to get offsets
        // into the whole input.
        base_ = offset;
        XML_SetUserData(p_, this);
        XML_SetParamEntityParsing(p_, XML_PARAM_ENTITY_PARSING_NEVER);
        XML_SetElementHandler(p_, &Scanner::on_start, &Scanner::on_end);
        // Without these handlers expat passes over text, comments and CDATA marks in silence, and
        // the visitor gets tags and instructions alone.
        if (!options_.tags_only) {
            XML_SetCharacterDataHandler(p_, &Scanner::on_text);
            XML_SetCommentHandler(p_, &Scanner::on_comment);
            XML_SetCdataSectionHandler(p_, &Scanner::on_cdata_start, &Scanner::on_cdata_end);
        }
        // Instruction targets are checked as names either way.
        XML_SetProcessingInstructionHandler(p_, &Scanner::on_pi);
        XML_SetEntityDeclHandler(p_, &Scanner::on_entity_decl);
        XML_SetAttlistDeclHandler(p_, &Scanner::on_attlist_decl);
        XML_SetSkippedEntityHandler(p_, &Scanner::on_skipped_entity);
        XML_SetExternalEntityRefHandler(p_, &Scanner::on_external_entity);

        std::string_view rest = bytes_.substr(offset);
        // Fed in slices, so a parser that stops early (another top-level element) has not
        // looked at the rest.
        constexpr std::size_t kFeed = std::size_t{64} << 10;
        bool failed = false;
        // The body runs at least once, so empty input still reaches expat with the final flag set
        // and is reported as having no element. For 65537 bytes there are two calls, and only the
        // second, of one byte, is marked final.
        do {
            std::size_t n = std::min(rest.size(), kFeed);
            bool last = n == rest.size();
            if (XML_Parse(p_, rest.data(), static_cast<int>(n), last) != XML_STATUS_OK) {
                failed = true;
                break;
            }
            rest.remove_prefix(n);
        } while (!rest.empty());
        if (!failed) {
            if (!seen_root_) return fault_error("no root element");
            return {};
        }
        // Our own reasons go first: after XML_StopParser expat's code says merely that parsing was
        // aborted.
        if (visitor_error_) return std::unexpected(std::move(*visitor_error_));
        if (fault_) return fault_error(*fault_);
        XML_Error code = XML_GetErrorCode(p_);
        std::size_t at = base_ + static_cast<std::size_t>(XML_GetCurrentByteIndex(p_));
        switch (code) {
            case XML_ERROR_JUNK_AFTER_DOC_ELEMENT:
                // A restart needs a closed root, a tag opening at the reported place and an offset
                // past the current start, without which the loop would not move on. Other
                // leftovers, such as stray letters after the root, end in expat's own message.
                if (depth_ == 0 && at > offset && at < bytes_.size() && bytes_[at] == '<') {
                    restart_at_ = at;
                    return {};
                }
                break;
            case XML_ERROR_NO_ELEMENTS:
                return fault_error(depth_ > 0 ? "unclosed element" : "no root element");
            case XML_ERROR_UNDEFINED_ENTITY: {
                auto amp = bytes_.find('&', at);
                // Looks in the source for the reference to name it: &foo; gives "unknown entity
                // foo". With no semicolon, or one 256 bytes or more after the ampersand, the
                // general message with its position is used.
                auto semi = amp == std::string_view::npos ? amp : bytes_.find(';', amp);
                if (semi != std::string_view::npos && semi - amp < 256) {
                    return fault_error(
                        fmt::format("unknown entity {}", bytes_.substr(amp + 1, semi - amp - 1)));
                }
                break;
            }
            default:
                break;
        }
        // Expat counts columns from 0, hence the added 1; its lines already start at 1.
        return fault_error(fmt::format("{} at line {}, column {}", XML_ErrorString(code),
                                       XML_GetCurrentLineNumber(p_), XML_GetCurrentColumnNumber(p_) + 1));
    }

    Status fault_error(std::string_view text) const {
        return std::unexpected(CoreError::convert(fmt::format("{}{}", options_.error_prefix, text)));
    }

    void stop_with_fault(std::string text) {
        // The first fault stands, since later ones may be mere consequences of it.
        if (!fault_) fault_ = std::move(text);
        XML_StopParser(p_, XML_FALSE);
    }

    void deliver(const ScanEvent& ev) {
        // Expat may still make a few callbacks after it has been stopped, such as the end of an
        // empty element; the visitor must not see events past the failure.
        if (visitor_error_ || fault_) return;
        Status st = visit_.visit(visit_.context, ev);
        if (!st) {
            visitor_error_ = std::move(st.error());
            XML_StopParser(p_, XML_FALSE);
        }
    }

    // Stops the parse at a name that could not be written back as UTF-8.
    bool writable_name(MeasuredName name) {
        if (name.ascii || is_utf8_name(name.name, utf8_names_)) return true;
        stop_with_fault(fmt::format("the name {} is not an XML name in UTF-8", lossy_utf8(name.name)));
        return false;
    }

    std::pair<std::size_t, std::size_t> span() const {
        std::size_t start = base_ + static_cast<std::size_t>(XML_GetCurrentByteIndex(p_));
        return {start, start + static_cast<std::size_t>(XML_GetCurrentByteCount(p_))};
    }

    bool ends_empty(std::size_t start, std::size_t end) const {
        // Expat reports an empty element as a start followed by an end, so only the source bytes
        // tell the two spellings apart. Ranges too short for the two closing characters, or
        // reaching past the input, count as not empty.
        if (end < start + 2 || end > bytes_.size()) return false;
        std::string_view tag = bytes_.substr(start, end - start);
        if (tag.ends_with("/>")) return true;
        // UTF-16 input: the same two characters, two bytes each.
        return tag.size() >= 4 &&
               (tag.ends_with(std::string_view("/\0>\0", 4)) || tag.ends_with(std::string_view("\0/\0>", 4)));
    }

    static void on_start(void* ud, const XML_Char* name, const XML_Char** atts) {
        auto* s = static_cast<Scanner*>(ud);
        // Checked before the element is counted: with a limit of 3, elements at depths 0, 1 and 2
        // pass and one at depth 3 stops the parse.
        if (s->depth_ >= s->max_depth_) {
            s->stop_with_fault(fmt::format("nesting too deep: more than {} levels", s->max_depth_));
            return;
        }
        s->seen_root_ = true;
        const MeasuredName tag_name = measure(name);
        if (!s->writable_name(tag_name)) return;
        auto [start, end] = s->span();
        bool empty = s->ends_empty(start, end);
        s->attrs_.clear();
        // Expat passes names and values alternately, ended by a null pointer. The views stored
        // here point into expat's memory, and the list is reused for the next tag, so a visitor
        // has to copy whatever it wants to keep.
        for (const XML_Char** a = atts; *a; a += 2) {
            const MeasuredName attr_name = measure(a[0]);
            if (!s->writable_name(attr_name)) return;
            s->attrs_.push_back({attr_name.name, a[1]});
        }
        ScanEvent ev;
        ev.kind = empty ? ScanEvent::Kind::Empty : ScanEvent::Kind::Start;
        ev.start = start;
        ev.end = end;
        ev.depth = s->depth_;
        ev.name = tag_name.name;
        ev.attrs = s->attrs_;
        // Empty elements are pushed as well, because expat calls on_end for them too and each call
        // pops one entry.
        s->open_.push_back({tag_name.name, empty});
        ++s->depth_;
        s->deliver(ev);
    }

    static void on_end(void* ud, const XML_Char* name) {
        auto* s = static_cast<Scanner*>(ud);
        // Lowered before the event is filled in, so an end tag carries the same depth as its start
        // tag: 0 for the root.
        if (s->depth_ > 0) --s->depth_;
        std::string_view open_name;
        bool empty = false;
        if (!s->open_.empty()) {
            // Just a pointer and a length; the characters are used only if the pointer equals the
            // one expat passes in now.
            open_name = s->open_.back().name;
            empty = s->open_.back().empty;
            s->open_.pop_back();
        }
        // The single Empty event already stood for the whole element, so no End follows it.
        if (empty) return;
        auto [start, end] = s->span();
        ScanEvent ev;
        ev.kind = ScanEvent::Kind::End;
        ev.start = start;
        ev.end = end;
        ev.depth = s->depth_;
        // Expat hands the end tag the start tag's own name, already measured then.
        ev.name = open_name.data() == name ? open_name : std::string_view(name);
        s->deliver(ev);
    }

    // Expat may cut one stretch of text into several calls, at line ends, references and slice
    // borders, so a visitor gets pieces and has to join them itself.
    static void on_text(void* ud, const XML_Char* text, int len) {
        auto* s = static_cast<Scanner*>(ud);
        auto [start, end] = s->span();
        ScanEvent ev;
        ev.kind = ScanEvent::Kind::Text;
        ev.start = start;
        ev.end = end;
        ev.depth = s->depth_;
        ev.text = std::string_view(text, static_cast<std::size_t>(len));
        ev.cdata = s->in_cdata_;
        s->deliver(ev);
    }

    static void on_comment(void* ud, const XML_Char* text) {
        auto* s = static_cast<Scanner*>(ud);
        auto [start, end] = s->span();
        ScanEvent ev;
        ev.kind = ScanEvent::Kind::Comment;
        ev.start = start;
        ev.end = end;
        ev.depth = s->depth_;
        ev.text = text;
        s->deliver(ev);
    }

    static void on_pi(void* ud, const XML_Char* target, const XML_Char* data) {
        auto* s = static_cast<Scanner*>(ud);
        if (!s->writable_name(measure(target))) return;
        auto [start, end] = s->span();
        ScanEvent ev;
        ev.kind = ScanEvent::Kind::Instruction;
        ev.start = start;
        ev.end = end;
        ev.depth = s->depth_;
        ev.name = target;
        ev.text = data ? data : "";
        s->deliver(ev);
    }

    static void on_cdata_start(void* ud) { static_cast<Scanner*>(ud)->in_cdata_ = true; }
    static void on_cdata_end(void* ud) { static_cast<Scanner*>(ud)->in_cdata_ = false; }

    // Entity declarations are how billion-laughs and external-entity attacks start; no
    // office format needs them.
    static void on_entity_decl(void* ud, const XML_Char* name, int, const XML_Char*, int, const XML_Char*,
                               const XML_Char*, const XML_Char*, const XML_Char*) {
        static_cast<Scanner*>(ud)->stop_with_fault(
            fmt::format("entity declarations are not allowed ({})", name));
    }
    // Declared attribute defaults would add attributes the document does not hold.
    static void on_attlist_decl(void* ud, const XML_Char* el, const XML_Char*, const XML_Char*,
                                const XML_Char*, int) {
        static_cast<Scanner*>(ud)->stop_with_fault(
            fmt::format("attribute declarations are not allowed ({})", el));
    }
    static void on_skipped_entity(void* ud, const XML_Char* name, int) {
        static_cast<Scanner*>(ud)->stop_with_fault(fmt::format("unknown entity {}", name));
    }
    static int on_external_entity(XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*,
                                  const XML_Char*) {
        // Makes expat fail the parse at the reference; nothing outside the given bytes is opened.
        return XML_STATUS_ERROR;
    }

    std::string_view bytes_;
    ScanSink visit_;
    const ScanOptions& options_;
    std::size_t max_depth_ = 0;
    XML_Parser p_ = nullptr;
    std::size_t base_ = 0;
    std::size_t depth_ = 0;
    bool seen_root_ = false;
    bool in_cdata_ = false;
    struct OpenTag {
        std::string_view name;
        bool empty = false;
    };
    std::vector<OpenTag> open_;
    std::vector<ScanEvent::Attr> attrs_;
    std::vector<std::string> utf8_names_;
    std::optional<std::string> fault_;
    std::optional<CoreError> visitor_error_;
    // Set by run_from when another top-level element follows, and taken by run as its next
    // starting offset. An empty value after success means the input is finished.
    std::optional<std::size_t> restart_at_;
    std::size_t restarts_ = 0;
};

}  // namespace

Status scan(std::string_view bytes, ScanSink sink, const ScanOptions& options) {
    return Scanner(bytes, sink, options).run();
}

Status scan(std::string_view bytes, const ScanVisitor& visit, const ScanOptions& options) {
    // The const is cast away only to fit the sink's plain context pointer; the lambda puts it back
    // before calling. The visitor is used by reference and has to live until the scan returns.
    ScanSink sink{[](void* context, const ScanEvent& ev) { return (*static_cast<const ScanVisitor*>(context))(ev); },
                  const_cast<ScanVisitor*>(&visit)};
    return Scanner(bytes, sink, options).run();
}

Result<Element> open(const ScanEvent& tag) {
    Element e{std::string(tag.name)};
    // Names and values are copied out of the event, so the element may be kept after the callback
    // returns.
    e.attrs.reserve(tag.attrs.size());
    for (const auto& a : tag.attrs) e.attrs.emplace_back(std::string(a.name), std::string(a.value));
    return e;
}

// --- parsing into a tree

namespace {

// The children of every open element wait in one list, each element's from its mark on, and
// move into the element in one piece when it closes: no child list grows (and moves its
// nodes) child by child.
struct TreeBuilder {
    TreeFilter filter;
    std::vector<Element> stack;
    std::vector<Node> pending;
    // Runs in step with the stack: each entry is the size pending had when that element opened, so
    // the innermost element's children are those from the last mark to the end.
    std::vector<std::size_t> marks;
    std::optional<Element> root;
    // Open elements left out, the outermost included.
    std::size_t skipping = 0;

    // Whether the tag's element stays out of the tree; `keep` sees every tag either way.
    bool left_out(const ScanEvent& ev) const {
        if (!filter.keep) return false;
        // Called before the skipping count is looked at, so the filter sees tags inside an element
        // that is being left out. Its answer there changes nothing.
        const bool keep = filter.keep(filter.context, ev);
        return skipping > 0 || !keep;
    }

    void attach(Node node) {
        if (!stack.empty()) {
            // With no element open, an element becomes the root, while comments and instructions
            // outside the root are dropped.
            pending.push_back(std::move(node));
        } else if (Element* e = node.as_element()) {
            root = std::move(*e);  // of several top-level elements the last one wins
        }
    }

    void push_text(std::string_view text) {
        if (stack.empty()) return;
        // Text joins the previous node only if that node belongs to the same element. If the
        // parent holds "a" and a child opens, the child's mark is 1; its text "b" finds a size of
        // 1, not above the mark, and starts a node of its own instead of lengthening the parent's
        // text.
        if (pending.size() > marks.back()) {
            if (std::string* t = pending.back().as_text()) {
                t->append(text);
                return;
            }
        }
        pending.push_back(Node::text(std::string(text)));
    }

    static Element opened(const ScanEvent& ev) {
        Element e{std::string(ev.name)};
        e.attrs.reserve(ev.attrs.size());
        for (const auto& a : ev.attrs) e.attrs.emplace_back(std::string(a.name), std::string(a.value));
        return e;
    }

    Status on(const ScanEvent& ev) {
        using K = ScanEvent::Kind;
        switch (ev.kind) {
            case K::Start:
                if (left_out(ev)) {
                    // Counts nested starts so that the right end tag closes the gap: an omitted
                    // element with one child goes 1, 2, then back to 1 and 0. Empty tags are not
                    // counted, as no end event follows them.
                    ++skipping;
                    break;
                }
                stack.push_back(opened(ev));
                marks.push_back(pending.size());
                break;
            case K::Empty:
                if (left_out(ev)) break;
                attach(Node(opened(ev)));
                break;
            case K::End: {
                if (skipping > 0) {
                    --skipping;
                    break;
                }
                if (stack.empty())
                    return std::unexpected(CoreError::convert("malformed xml: unbalanced end tag"));
                // The element leaves the stack, and its children leave pending, before it is
                // attached, so that it lands in its parent. With nodes x, y, z pending and a mark
                // of 1, y and z move into the element and pending becomes x followed by the
                // element.
                Element done = std::move(stack.back());
                stack.pop_back();
                const auto from = pending.begin() + static_cast<std::ptrdiff_t>(marks.back());
                marks.pop_back();
                done.children.reserve(static_cast<std::size_t>(pending.end() - from));
                std::move(from, pending.end(), std::back_inserter(done.children));
                pending.erase(from, pending.end());
                attach(Node(std::move(done)));
                break;
            }
            case K::Text:
                if (skipping == 0) push_text(ev.text);
                break;
            case K::Comment:
                if (skipping == 0) attach(Node::raw(fmt::format("<!--{}-->", ev.text)));
                break;
            case K::Instruction:
                if (skipping > 0) break;
                attach(Node::raw(ev.text.empty() ? fmt::format("<?{}?>", ev.name)
                                                 : fmt::format("<?{} {}?>", ev.name, ev.text)));
                break;
        }
        return {};
    }

    // Turns the sink's plain context pointer back into the builder; scan passes it through
    // untouched.
    static Status visit(void* context, const ScanEvent& ev) { return static_cast<TreeBuilder*>(context)->on(ev); }
};

}  // namespace

// Three outcomes: the converted text, an empty optional when the bytes do not open like UTF-16,
// and an error when they do but are malformed. Callers must tell the second from the third, as the
// second leaves the input to be read in another way.
Result<std::optional<std::string>> utf8_of_utf16(std::string_view part, std::string_view bytes,
                                                 const Utf16Reading& how) {
    if (bytes.size() < (how.bare_open ? 2u : 4u)) return std::optional<std::string>();
    // Reading past the end gives 0xFF, so the checks on the opening bytes need no bounds tests of
    // their own.
    const auto b = [&](std::size_t i) { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0xFFu; };
    // "<?" in either byte order, or with `bare_open` a lone '<'.
    const auto opens = [&](unsigned char lo, unsigned char hi) {
        // The zero byte tells the order: '<' 0 '?' 0 is little-endian, 0 '<' 0 '?' is big-endian.
        return b(0) == lo && b(1) == hi && (how.bare_open || (b(2) == (lo ? '?' : 0) && b(3) == (hi ? '?' : 0)));
    };
    bool little = false;
    std::size_t at = 0;
    // FF FE 00 00 is the mark of UTF-32, which is not read here.
    if (b(0) == 0xFF && b(1) == 0xFE && !(bytes.size() >= 4 && b(2) == 0 && b(3) == 0)) {
        little = true, at = 2;
    } else if (b(0) == 0xFE && b(1) == 0xFF) {
        at = 2;
    } else if (opens('<', 0)) {
        little = true;
    } else if (!opens(0, '<')) {
        return std::optional<std::string>();
    }
    const auto bad = [&](std::size_t where) {
        return std::unexpected(
            CoreError::convert(fmt::format("{} in {} at byte {}", how.error_prefix, part, where)));
    };
    // The mark is not counted. Five bytes with a mark leave three, which do not divide into units,
    // and the error names byte 4, the last one.
    if ((bytes.size() - at) % 2) return bad(bytes.size() - 1);
    const auto unit = [&](std::size_t i) -> char32_t {
        return little ? b(i) | (char32_t{b(i + 1)} << 8) : (char32_t{b(i)} << 8) | b(i + 1);
    };
    std::string out;
    out.reserve(bytes.size() / 2 + bytes.size() / 8);
    for (std::size_t i = at; i < bytes.size(); i += 2) {
        char32_t c = unit(i);
        // A low surrogate is only accepted right after a high one, where the branch below consumes
        // it; met here it stands alone.
        if (c >= 0xDC00 && c <= 0xDFFF) return bad(i);
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 3 >= bytes.size()) return bad(i);
            const char32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) return bad(i);
            // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200, which is
            // U+1F600. The extra step of 2 then moves past the low half.
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        append_utf8(out, c);
    }
    // The bytes are UTF-8 now, and the declaration has to say so for the parser.
    if (out.starts_with("<?xml")) {
        // Only an encoding named inside the declaration is rewritten, so the same word later in
        // the document stays. A declaration without one is left alone, UTF-8 being the XML
        // default.
        const std::size_t close = out.find("?>");
        const std::size_t key = out.find("encoding", 5);
        if (close != std::string::npos && key != std::string::npos && key < close) {
            const std::size_t open = out.find_first_of("\"'", key);
            const std::size_t end = open < close ? out.find(out[open], open + 1) : std::string::npos;
            if (end != std::string::npos && end < close) out.replace(open + 1, end - open - 1, "UTF-8");
        }
    }
    return std::optional<std::string>(std::move(out));
}

Result<Element> parse(std::string_view bytes) { return parse(bytes, TreeFilter{}); }

Result<Element> parse(std::string_view bytes, TreeFilter filter) {
    // Offsets in events and error messages count from after the mark.
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    // An empty result only means that the quick parser did not take the input; expat then reads it
    // from the start and decides whether it is an error.
    if (auto quick = detail::parse_quick(bytes, filter)) return std::move(*quick);
    return detail::parse_general(bytes, filter);
}

Result<ViewTree> parse_view(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    if (auto quick = detail::parse_quick_view(bytes)) return std::move(*quick);
    // The slower way builds an owning tree first and then converts it, so for a while both trees
    // are in memory.
    auto root = detail::parse_general(bytes);
    if (!root) return std::unexpected(std::move(root.error()));
    return view_of(*root);
}

Result<Element> detail::parse_general(std::string_view bytes, TreeFilter filter) {
    TreeBuilder b;
    b.filter = filter;
    Status st = scan(bytes, ScanSink{&TreeBuilder::visit, &b});
    if (!st) return std::unexpected(std::move(st.error()));
    // The scan succeeded, yet the builder checks its own state too: an element still on the stack
    // was not closed, and without a root there is nothing to return, as when the filter left the
    // root out.
    if (!b.stack.empty()) return std::unexpected(CoreError::convert("malformed xml: unclosed element"));
    if (!b.root) return std::unexpected(CoreError::convert("malformed xml: no root element"));
    return std::move(*b.root);
}

}  // namespace ovisto::document::xml
