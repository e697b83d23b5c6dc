// A read-only XML tree over a part's bytes, for readers that only look: names, attribute
// values and text are views into the bytes where they stand there as they are, and into the
// tree's own arena where they were decoded; nodes sit in the arena too, so building the tree
// costs no allocation per element and dropping it none per node. It answers the queries of
// xml::Element the same way and writes the same markup; `copy` makes an Element of a subtree
// for a reader that edits it.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <memory_resource>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/base/error.hpp"
#include "core/document/package/xml.hpp"

namespace ovisto::document::xml {

struct ViewNode;

struct ViewAttribute {
    std::string_view first;   // qualified name
    std::string_view second;  // value, normalised, references replaced
};

struct ViewElement {
    std::string_view name;
    std::span<const ViewAttribute> attrs;
    std::span<const ViewNode> children;
    // The element's bytes in the source, from its start tag's '<' past its end tag; empty in a
    // tree not read from bytes. Equal bytes make equal trees.
    std::string_view markup;

    bool is(std::string_view local_name) const { return is_local(name, local_name); }
    std::optional<std::string_view> attr(std::string_view local_name) const;
    std::optional<std::string_view> qattr(std::string_view qualified_name) const;
    ElementRange<const ViewNode, const ViewElement> elements() const;
    const ViewElement* child(std::string_view local_name) const;
    const ViewElement* find(std::string_view local_name) const;
    void append_text(std::string& out) const;
    std::string text() const;
    // Same name and attributes, no children; and the whole subtree, as Elements.
    Element shallow() const;
    Element copy() const;
    void write(std::string& out) const;
};

struct ViewNode {
    Node::Kind kind = Node::Kind::Element;
    ViewElement element;     // an element's
    std::string_view value;  // a text node's text, a raw node's markup

    bool is_element() const { return kind == Node::Kind::Element; }
    bool is_text() const { return kind == Node::Kind::Text; }
    const ViewElement* as_element() const { return is_element() ? &element : nullptr; }
    const std::string_view* as_text() const { return is_text() ? &value : nullptr; }
    const std::string_view* as_raw() const { return kind == Node::Kind::Raw ? &value : nullptr; }
    Node copy() const;
};

// The tree and the arena its nodes and decoded strings live in. Views into the parsed bytes
// stay valid only while those bytes do.
class ViewTree {
public:
    explicit ViewTree(std::size_t expected_bytes = 0);

    const ViewElement& root() const { return root_; }
    void set_root(const ViewElement& root) { root_ = root; }

    // Copies into the arena.
    std::string_view keep(std::string_view s) {
        if (s.empty()) return {};
        char* p = static_cast<char*>(arena_->allocate(s.size(), 1));
        std::memcpy(p, s.data(), s.size());
        return {p, s.size()};
    }
    template <class T>
    std::span<const T> keep(std::span<const T> items) {
        static_assert(std::is_trivially_copyable_v<T>);
        if (items.empty()) return {};
        T* p = static_cast<T*>(arena_->allocate(items.size_bytes(), alignof(T)));
        std::memcpy(static_cast<void*>(p), items.data(), items.size_bytes());
        return {p, items.size()};
    }

private:
    std::unique_ptr<std::pmr::monotonic_buffer_resource> arena_;
    ViewElement root_;
};

// A copy as an element tree of either tree's element or node.
inline Element copy_of(const Element& e) { return e; }
inline Element copy_of(const ViewElement& e) { return e.copy(); }
inline Node copy_of(const Node& n) { return n; }
inline Node copy_of(const ViewNode& n) { return n.copy(); }

// Parses like xml::parse (the same tree, the same faults), into a view tree over `bytes`.
Result<ViewTree> parse_view(std::string_view bytes);
// A view tree of an element tree, every string copied into the arena.
ViewTree view_of(const Element& root);

}  // namespace ovisto::document::xml
