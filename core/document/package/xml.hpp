// The in-memory XML tree every XML-based format is read into and written from, and the
// streaming tag scanner (with byte offsets) that the tree parser and the part readers share.
//
// Index: Element / Node, queries, builders; parse / serialize; escaping; scan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/error.hpp"

namespace ovisto::document::xml {

struct Node;
struct Element;

// Iterates the element children of a node list, skipping text and raw nodes.
template <class NodeT, class ElementT>
class ElementRange {
public:
    class iterator {
    public:
        using value_type = ElementT;
        using difference_type = std::ptrdiff_t;
        iterator() = default;
        iterator(NodeT* at, NodeT* end) : at_(at), end_(end) { skip(); }
        ElementT& operator*() const;
        ElementT* operator->() const { return &**this; }
        iterator& operator++() {
            ++at_;
            skip();
            return *this;
        }
        iterator operator++(int) {
            iterator old = *this;
            ++*this;
            return old;
        }
        bool operator==(const iterator& o) const { return at_ == o.at_; }

    private:
        void skip();
        NodeT* at_ = nullptr;
        NodeT* end_ = nullptr;
    };
    ElementRange(NodeT* begin, NodeT* end) : begin_(begin), end_(end) {}
    iterator begin() const { return iterator(begin_, end_); }
    iterator end() const { return iterator(end_, end_); }
    bool empty() const { return begin() == end(); }

private:
    NodeT* begin_;
    NodeT* end_;
};

using Attribute = std::pair<std::string, std::string>;

// One element: the qualified name as written, attributes in document order, children.
struct Element {
    std::string name;
    std::vector<Attribute> attrs;
    std::vector<Node> children;

    // Defined once Node is complete (children's destructor is needed for them).
    Element();
    explicit Element(std::string name_);

    // --- builders
    // Replaces the value of the attribute of exactly this name in place, else appends.
    void set_attr(std::string_view attr_name, std::string_view value);
    Element& with_attr(std::string_view attr_name, std::string_view value) &;
    Element with_attr(std::string_view attr_name, std::string_view value) &&;
    // Appends a new text node (never merged with a text node before it).
    Element& with_text(std::string_view text) &;
    Element with_text(std::string_view text) &&;
    Element& with_child(Node node) &;
    Element with_child(Node node) &&;
    void push(Node node);
    void extend_elements(std::vector<Element> elements);

    // --- queries (local names: the text after the last ':')
    bool is(std::string_view local_name) const;
    // First attribute whose local name matches.
    std::optional<std::string_view> attr(std::string_view local_name) const;
    // First attribute whose whole qualified name matches.
    std::optional<std::string_view> qattr(std::string_view qualified_name) const;
    ElementRange<const Node, const Element> elements() const;
    ElementRange<Node, Element> elements_mut();
    // First direct child element with this local name.
    const Element* child(std::string_view local_name) const;
    Element* child_mut(std::string_view local_name);
    // First descendant (depth-first pre-order, the element itself excluded).
    const Element* find(std::string_view local_name) const;
    Element* find_mut(std::string_view local_name);
    // Every matching descendant in pre-order; matches' own descendants are searched too.
    void collect(std::string_view local_name, std::vector<const Element*>& out) const;
    // Text nodes of the subtree in document order; raw nodes add nothing.
    void append_text(std::string& out) const;
    std::string text() const;
    // Same name and attributes, no children.
    Element shallow() const;

    // --- writing (no declaration, no indentation)
    void write(std::string& out) const;
    std::string to_xml() const;
    // The start tag followed by the children, and the end tag: with more content written
    // between the two, the markup `write` gives once that content is appended as children.
    void write_open(std::string& out) const;
    void write_close(std::string& out) const;

    bool operator==(const Element& other) const;
};

// One child of an element.
struct Node {
    enum class Kind : std::uint8_t { Element, Text, Raw };

    Node(Element e) : value_(std::move(e)) {}  // NOLINT: an element is a node
    static Node element(Element e) { return Node(std::move(e)); }
    static Node text(std::string text) { return Node(Kind::Text, std::move(text)); }
    // Ready-made markup written verbatim.
    static Node raw(std::string markup) { return Node(Kind::Raw, std::move(markup)); }

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    bool is_element() const { return kind() == Kind::Element; }
    bool is_text() const { return kind() == Kind::Text; }
    bool is_raw() const { return kind() == Kind::Raw; }
    const Element* as_element() const { return std::get_if<0>(&value_); }
    Element* as_element() { return std::get_if<0>(&value_); }
    // The text of a text node or the markup of a raw node; null for an element.
    const std::string* as_text() const { return is_text() ? &std::get<1>(value_).value : nullptr; }
    std::string* as_text() { return is_text() ? &std::get<1>(value_).value : nullptr; }
    const std::string* as_raw() const { return is_raw() ? &std::get<2>(value_).value : nullptr; }

    // The node as markup: an element as `Element::write` gives it, text escaped, raw as it is.
    void write(std::string& out) const;

    bool operator==(const Node& other) const = default;

private:
    struct TextValue {
        std::string value;
        bool operator==(const TextValue&) const = default;
    };
    struct RawValue {
        std::string value;
        bool operator==(const RawValue&) const = default;
    };
    Node(Kind kind, std::string s) {
        if (kind == Kind::Text) {
            value_.emplace<1>(TextValue{std::move(s)});
        } else {
            value_.emplace<2>(RawValue{std::move(s)});
        }
    }
    std::variant<Element, TextValue, RawValue> value_;
};

inline Element::Element() = default;
inline Element::Element(std::string name_) : name(std::move(name_)) {}

template <class NodeT, class ElementT>
ElementT& ElementRange<NodeT, ElementT>::iterator::operator*() const {
    return *at_->as_element();
}
template <class NodeT, class ElementT>
void ElementRange<NodeT, ElementT>::iterator::skip() {
    while (at_ != end_ && !at_->is_element()) ++at_;
}

// The local name of a qualified name.
std::string_view local(std::string_view qualified_name);
// local(qualified_name) == local_name. Inline: readers ask it of every element they pass.
inline bool is_local(std::string_view n, std::string_view local_name) {
    // The name's end compared in place, last byte first (most answers are no), without a
    // library call for the few bytes of a name: the same answer as local(name) == local_name.
    const std::size_t size = local_name.size();
    if (n.size() < size) return false;
    const std::size_t at = n.size() - size;
    if (size > 0 && n.back() != local_name.back()) return false;
    for (std::size_t i = 0; i < size; ++i) {
        if (n[at + i] != local_name[i]) return false;
    }
    if (at != 0 && n[at - 1] != ':') return false;
    // What follows the last colon holds none, so a local name with one matches nothing.
    for (char c : local_name) {
        if (c == ':') return false;
    }
    return true;
}
inline bool Element::is(std::string_view local_name) const { return is_local(name, local_name); }

// Parses one XML document into its root element. Failures are Convert errors beginning
// "malformed xml: ". Entity declarations and external entities are refused; nesting
// deeper than the depth limit fails.
Result<Element> parse(std::string_view bytes);

// How a caller wants UTF-16 parts found and their faults worded.
struct Utf16Reading {
    // The error's first words, before " in <part> at byte <n>".
    std::string_view error_prefix = "malformed xml: broken UTF-16";
    // A part starting with a bare '<' in either byte order (no mark, no declaration) is UTF-16 too.
    bool bare_open = false;
};

// A part written in UTF-16 (with a byte-order mark, or a declaration without one) as UTF-8,
// its declaration then naming UTF-8; none for any other part. A lone surrogate or an odd
// last byte is a Convert error naming `part`.
Result<std::optional<std::string>> utf8_of_utf16(std::string_view part, std::string_view bytes,
                                                 const Utf16Reading& how = {});

// The declaration every part starts with, without its line feed.
inline constexpr std::string_view kDeclaration = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
// The declaration, a line feed and the root; room for `expected_size` bytes is made at once.
std::string serialize(const Element& root, std::size_t expected_size = 0);

// Appends text escaped for element content or an attribute value. Invalid UTF-8 and
// characters XML does not allow become U+FFFD, so the output stays well-formed.
void escape_into(std::string_view text, bool attribute, std::string& out);

// Declares xmlns:<prefix> unless an attribute of exactly that name exists.
void ensure_namespace(Element& root, std::string_view prefix, std::string_view uri);

// For builders with a stack of open elements: append to the innermost, else to `top`.
void push_into(std::vector<Element>& stack, std::vector<Node>& top, Node node);

// --- scanning

// What the scanner reports, in document order.
struct ScanEvent {
    enum class Kind : std::uint8_t { Start, Empty, End, Text, Comment, Instruction };
    struct Attr {
        std::string_view name;
        std::string_view value;  // normalised, references replaced
    };
    Kind kind = Kind::Start;
    // Byte span of the event's markup in the input: a tag from its '<' to after its '>'.
    std::size_t start = 0;
    std::size_t end = 0;
    // Element depth: the root's tags are at 0; a start tag and its end tag share a depth.
    std::size_t depth = 0;
    std::string_view name;        // tags: qualified name; instruction: target
    std::span<const Attr> attrs;  // Start and Empty
    std::string_view text;  // Text: decoded character data (may come in pieces); Comment; Instruction data
    bool cdata = false;     // Text inside a CDATA section
};

struct ScanOptions {
    // Put in front of the parser's own fault descriptions.
    std::string_view error_prefix = "malformed xml: ";
    std::size_t max_depth = 0;  // 0: the default depth limit
    // Only tags are delivered: text, comments and instructions are not even handed out by
    // the parser (tag walks that slice content from the bytes need none of them).
    bool tags_only = false;
};

// Streams the document's events to `visit`, which may stop the scan by returning an error
// (passed on unchanged). Parser faults are Convert errors with `error_prefix`. Entity
// declarations, external entities and references to undeclared entities are faults.
using ScanVisitor = std::function<Status(const ScanEvent&)>;
Status scan(std::string_view bytes, const ScanVisitor& visit, const ScanOptions& options = {});

// The same scan calling a plain function with its context: readers that see every tag of a
// large part skip the indirections of a std::function per event.
struct ScanSink {
    Status (*visit)(void* context, const ScanEvent& event) = nullptr;
    void* context = nullptr;
};
Status scan(std::string_view bytes, ScanSink sink, const ScanOptions& options = {});

// The element of one start or empty-element tag event (name and attributes, no children).
Result<Element> open(const ScanEvent& tag);

// What a filtered parse leaves out: `keep` sees every start and empty-element tag in order,
// those in a left-out element too, and answers for one outside them whether it goes into the
// tree with what it holds; a depth-0 tag starts the reading over, and `keep` afresh with it.
struct TreeFilter {
    bool (*keep)(void* context, const ScanEvent& tag) = nullptr;
    void* context = nullptr;
};
// Parses like `parse`, without the elements the filter leaves out.
Result<Element> parse(std::string_view bytes, TreeFilter filter);

// --- raw attributes

namespace detail {
inline bool raw_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
inline bool raw_name_start(char c) {
    auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u == ':';
}
inline bool raw_name_char(char c) { return raw_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }
}  // namespace detail

// Walks the attributes written after a tag's name (`inner`: the tag without "<", its name and
// its closing "/>" or ">"), handing `emit` each qualified name and raw value (between the
// quotes, not unescaped). Malformed entries are skipped: the walk resumes at the next white
// space outside quotes. Patchers rely on the values being slices of `inner`. An `emit` that
// returns a bool ends the walk by returning false.
template <class F>
void for_each_raw_attribute(std::string_view inner, F&& emit) {
    using detail::raw_name_char;
    using detail::raw_name_start;
    using detail::raw_space;
    std::size_t i = 0, n = inner.size();
    auto skip_ws = [&] {
        while (i < n && raw_space(inner[i])) ++i;
    };
    auto recover = [&] {
        char quote = 0;
        while (i < n) {
            char c = inner[i];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (raw_space(c)) {
                return;
            }
            ++i;
        }
    };
    for (;;) {
        skip_ws();
        if (i >= n) return;
        std::size_t name_start = i;
        if (!raw_name_start(inner[i])) {
            recover();
            continue;
        }
        while (i < n && raw_name_char(inner[i])) ++i;
        std::string_view qname = inner.substr(name_start, i - name_start);
        std::size_t after_name = i;
        skip_ws();
        if (i >= n || inner[i] != '=') {
            // A lone name followed by white space: the next attribute starts right here.
            if (i == after_name) recover();
            continue;
        }
        ++i;
        skip_ws();
        if (i >= n || (inner[i] != '"' && inner[i] != '\'')) {
            recover();
            continue;
        }
        char quote = inner[i++];
        std::size_t value_start = i;
        std::size_t close = inner.find(quote, i);
        if (close == std::string_view::npos) return;
        std::string_view value = inner.substr(value_start, close - value_start);
        i = close + 1;
        if (value.find('<') != std::string_view::npos) continue;
        if constexpr (std::is_same_v<std::invoke_result_t<F&, std::string_view, std::string_view>, bool>) {
            if (!emit(qname, value)) return;
        } else {
            emit(qname, value);
        }
    }
}

}  // namespace ovisto::document::xml
