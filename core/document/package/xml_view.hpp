// A read-only XML tree over a part's bytes, for readers that only look: names, attribute
// values and text are views into the bytes where they stand there as they are, and into the
// tree's own arena where they were decoded; nodes sit in the arena too, so building the tree
// costs no allocation per element and dropping it none per node. It answers the queries of
// xml::Element the same way and writes the same markup; `copy` makes an Element of a subtree
// for a reader that edits it.
#pragma once

#include <cstddef>
#include <cstring>
#include <functional>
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
    // A tree whose arena takes room for a whole tree of about `markup_bytes` of markup at once,
    // on the calling thread, instead of block by block as it grows: a tree built on another
    // thread then grows into memory the caller's thread already had.
    static ViewTree reserved(std::size_t markup_bytes);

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
    std::unique_ptr<std::byte[]> reserved_;  // the arena's first block, when taken up front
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

// What looks at the name and attributes of each start tag a stream reads within the streamed
// element's children, on the stream's thread as the tag is read.
struct TagWatch {
    void (*see)(void* context, std::string_view name, std::span<const ViewAttribute> attrs) = nullptr;
    void* context = nullptr;
};

// The quick reading of parse_view on a thread of its own, which hands over the element
// children of one element (the root's first child of that local name) while it reads on, so
// that a reader can go through them as they come. The tree it ends with is the tree
// parse_view makes. When the quick reader gives up, the children stop coming and `finish`
// gives none: the caller then parses the bytes with parse_view, which tells what the general
// parser finds. Without a thread to be had, the whole reading is done at construction.
// `bytes` must outlive the stream and its tree. `then`, when given, looks at the whole tree on
// the stream's thread once it is read (none when the quick reader gave up), while the
// caller goes on through the children; `finish` returns after it. `each`, when given, looks
// at each batch of children on the stream's thread just after handing it over, while it is
// still in the cache, and before `then`. `inside`, when given, sees every start tag of those
// children and of everything in them, in the order of the bytes, before the batch it ends up
// in is handed over.
class ViewStream {
public:
    ViewStream(std::string_view bytes, std::string_view local_name,
               std::function<void(const ViewTree&)> then = {},
               std::function<void(std::span<const ViewNode>)> each = {}, TagWatch inside = {});
    ~ViewStream();
    ViewStream(const ViewStream&) = delete;
    ViewStream& operator=(const ViewStream&) = delete;

    // The next element child, waiting until it is read; none after the last one and once the
    // quick reader has given up. What it points to lives as long as the tree.
    const ViewElement* next();
    // Waits for the reading to end: the tree, or none when the quick reader gave up.
    std::optional<ViewTree> finish();

    // The children through `next`, as a range read once.
    class iterator {
    public:
        using value_type = ViewElement;
        using difference_type = std::ptrdiff_t;
        iterator() = default;
        explicit iterator(ViewStream* stream) : stream_(stream), at_(stream->next()) {}
        const ViewElement& operator*() const { return *at_; }
        const ViewElement* operator->() const { return at_; }
        iterator& operator++() {
            at_ = stream_->next();
            return *this;
        }
        void operator++(int) { ++*this; }
        bool operator==(const iterator& o) const { return at_ == o.at_; }

    private:
        ViewStream* stream_ = nullptr;
        const ViewElement* at_ = nullptr;
    };
    iterator begin() { return iterator(this); }
    iterator end() { return iterator(); }

    struct State;

private:
    std::unique_ptr<State> state_;
    // The batch being handed over, and the place in it.
    std::span<const ViewNode> batch_;
    std::size_t at_ = 0;
    std::size_t batches_taken_ = 0;
};

}  // namespace ovisto::document::xml
