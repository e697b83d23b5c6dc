// The quick tree reader. Office parts are written in a small, regular part of XML: a
// declaration, elements, attributes, character data with the predefined entities and
// character references, now and then a comment, an instruction or a CDATA section. This
// reader builds the tree straight from the bytes in one pass over them, checking every rule
// the general parser checks on the way, and gives up on anything outside that part (a document
// type, an encoding other than UTF-8, names beyond ASCII, nesting past the limit, a second
// top-level element) and on every fault. The general parser then reads the document from the
// start and reports what it finds as it always did, so a tree this reader makes is the one the
// general parser makes, and a document it refuses is refused with the same message.
// The same reading builds either tree: elements of their own strings, or a view tree over the
// bytes (xml_view.hpp).
#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "core/base/ascii.hpp"
#include "core/base/limits.hpp"
#include "core/base/utf8.hpp"
#include "core/base/xml_chars.hpp"
#include "core/document/package/xml_quick.hpp"

namespace ovisto::document::xml::detail {

namespace {

enum : std::uint8_t {
    kName = 1,       // may go on a name
    kNameStart = 2,  // may begin a name
    kSpace = 4,      // blank between markup
    kPlainText = 8,  // character data kept as it is
    kPlainValue = 16,  // an attribute value byte kept as it is
};

constexpr std::array<std::uint8_t, 256> make_classes() {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0x20; c < 0x7F; ++c) t[c] |= kPlainText | kPlainValue;
    for (int c = 'a'; c <= 'z'; ++c) t[c] |= kName | kNameStart;
    for (int c = 'A'; c <= 'Z'; ++c) t[c] |= kName | kNameStart;
    for (int c = '0'; c <= '9'; ++c) t[c] |= kName;
    t['_'] |= kName | kNameStart;
    t[':'] |= kName | kNameStart;
    t['-'] |= kName;
    t['.'] |= kName;
    for (char c : {' ', '\t', '\n', '\r'}) t[static_cast<unsigned char>(c)] |= kSpace;
    // Tabs and line feeds stay in character data; a carriage return becomes a line feed, and
    // in attribute values all three become spaces.
    t['\t'] |= kPlainText;
    t['\n'] |= kPlainText;
    for (char c : {'&', '<'}) t[static_cast<unsigned char>(c)] &= static_cast<std::uint8_t>(~(kPlainText | kPlainValue));
    t[']'] &= static_cast<std::uint8_t>(~kPlainText);
    return t;
}

constexpr std::array<std::uint8_t, 256> kClass = make_classes();

inline bool is(char c, std::uint8_t what) { return (kClass[static_cast<unsigned char>(c)] & what) != 0; }

// A reference at `p` (its '&'): its length and the character it stands for, or length 0 when
// it is no predefined entity or character reference of an XML character.
struct Reference {
    std::size_t length = 0;
    char32_t value = 0;
};

Reference reference(const char* p, const char* end) {
    const std::string_view rest(p, static_cast<std::size_t>(end - p));
    struct Named {
        std::string_view text;
        char value;
    };
    static constexpr Named kNamed[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
    for (const Named& e : kNamed) {
        if (rest.starts_with(e.text)) return {e.text.size(), static_cast<char32_t>(e.value)};
    }
    if (!rest.starts_with("&#")) return {};
    std::size_t i = 2;
    const bool hex = i < rest.size() && rest[i] == 'x';
    if (hex) ++i;
    std::uint32_t v = 0;
    const std::size_t digits_from = i;
    for (; i < rest.size() && rest[i] != ';'; ++i) {
        const int d = digit_value(rest[i], hex);
        if (d < 0) return {};
        v = v * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
        if (v > 0x10FFFF) return {};
    }
    if (i >= rest.size() || i == digits_from || !xml_char(v)) return {};
    return {i + 1, static_cast<char32_t>(v)};
}

// What a checked stretch of markup needs before it goes into the tree.
enum class Check : std::uint8_t { Fault, Plain, Decode };

// An attribute as the tag has it: its value's bytes, and whether they need decoding.
struct RawAttr {
    std::string_view name;
    std::string_view value;
    bool decode = false;
};

// Character data with its line ends made line feeds and, with `references`, its
// references replaced.
void decode_text(std::string_view s, std::string& out, bool references = true) {
    const char* p = s.data();
    const char* end = p + s.size();
    while (p < end) {
        const char* stop = p;
        while (stop < end && *stop != '\r' && !(references && *stop == '&')) ++stop;
        out.append(p, static_cast<std::size_t>(stop - p));
        p = stop;
        if (p >= end) break;
        if (*p == '\r') {
            out.push_back('\n');
            p += (p + 1 < end && p[1] == '\n') ? 2 : 1;
            continue;
        }
        const Reference r = reference(p, end);
        append_utf8(out, r.value);
        p += r.length;
    }
}

// An attribute value normalised: blanks and line ends become spaces (a carriage return
// and line feed one space), references the characters they stand for.
void decode_value(std::string_view s, std::string& out) {
    const char* p = s.data();
    const char* end = p + s.size();
    while (p < end) {
        const char c = *p;
        if (c == '&') {
            const Reference r = reference(p, end);
            append_utf8(out, r.value);
            p += r.length;
        } else if (c == '\r') {
            out.push_back(' ');
            p += (p + 1 < end && p[1] == '\n') ? 2 : 1;
        } else if (c == '\t' || c == '\n') {
            out.push_back(' ');
            ++p;
        } else {
            out.push_back(c);
            ++p;
        }
    }
}


// Builds element trees.
class ElementBuilder {
public:
    bool open() const { return !stack_.empty(); }

    void text(std::string_view raw, Check how, bool references) {
        if (pending_.size() > marks_.back()) {
            if (std::string* t = pending_.back().as_text()) {
                if (how == Check::Decode) {
                    decode_text(raw, *t, references);
                } else {
                    t->append(raw);
                }
                return;
            }
        }
        std::string t;
        if (how == Check::Decode) {
            t.reserve(raw.size());
            decode_text(raw, t, references);
        } else {
            t.assign(raw);
        }
        pending_.push_back(Node::text(std::move(t)));
    }

    void raw(std::string markup) {
        if (!stack_.empty()) pending_.push_back(Node::raw(std::move(markup)));
    }

    // `decoded`: the values as the filter saw them, else none.
    void start(std::string_view qname, std::span<const RawAttr> raw, const std::vector<ScanEvent::Attr>* decoded,
               bool empty, std::string_view) {
        // Built where it waits for its end tag, and moved as few times as it can be: each move
        // copies the short strings' bytes.
        Element& e = empty ? scratch_ : stack_.emplace_back();
        e.name.assign(qname);
        e.attrs.reserve(raw.size());
        if (decoded) {
            for (const auto& a : *decoded)
                e.attrs.emplace_back(std::piecewise_construct, std::forward_as_tuple(a.name), std::forward_as_tuple(a.value));
        } else {
            // Without a filter the values are decoded straight into the element.
            for (const RawAttr& a : raw) {
                if (!a.decode) {
                    e.attrs.emplace_back(std::piecewise_construct, std::forward_as_tuple(a.name),
                                         std::forward_as_tuple(a.value));
                    continue;
                }
                Attribute& attr = e.attrs.emplace_back(std::piecewise_construct, std::forward_as_tuple(a.name),
                                                       std::forward_as_tuple());
                attr.second.reserve(a.value.size());
                decode_value(a.value, attr.second);
            }
        }
        if (empty) {
            attach(std::move(e));
            scratch_ = Element();
        } else {
            marks_.push_back(pending_.size());
        }
    }

    void end(const char*) {
        Element& done = stack_.back();
        const auto from = pending_.begin() + static_cast<std::ptrdiff_t>(marks_.back());
        marks_.pop_back();
        done.children.reserve(static_cast<std::size_t>(pending_.end() - from));
        std::move(from, pending_.end(), std::back_inserter(done.children));
        pending_.erase(from, pending_.end());
        attach(std::move(done));
        stack_.pop_back();
    }

    std::optional<Element> take() { return std::move(root_); }

private:
    // A finished element goes to the children waiting for its parent, the root to the result;
    // the parent is the open element below it (`done` may still be on the stack).
    void attach(Element&& e) {
        const std::size_t open = stack_.size() - (!stack_.empty() && &stack_.back() == &e ? 1 : 0);
        if (open > 0) {
            pending_.emplace_back(std::move(e));
        } else {
            root_ = std::move(e);
        }
    }

    std::vector<Element> stack_;
    std::vector<Node> pending_;
    std::vector<std::size_t> marks_;
    std::optional<Element> root_;
    Element scratch_;  // an empty-element tag's element while it is built
};

// Where a view builder hands the element children of the streamed element over.
class ChildHandover {
public:
    virtual void publish(std::span<const ViewNode> batch) = 0;
    virtual void close() = 0;

protected:
    ~ChildHandover() = default;
};

// Builds a view tree: bytes that need no decoding are viewed where they stand, the rest and
// every node array go into the tree's arena. A parent's children are gathered while it is open
// and laid down together at its end tag.
class ViewBuilder {
public:
    explicit ViewBuilder(ViewTree& tree) : tree_(tree) {}
    // Hands the element children of the root's first child named `local_name` to `handover`
    // in batches as they are read, and closes it at that element's end.
    // `inside` sees the start tags within those children.
    ViewBuilder(ViewTree& tree, ChildHandover& handover, std::string_view local_name, TagWatch inside = {})
        : tree_(tree), handover_(&handover), streamed_name_(local_name), inside_(inside) {}

    bool open() const { return !stack_.empty(); }

    void text(std::string_view raw, Check how, bool references) {
        std::string_view piece = raw;
        if (how == Check::Decode) {
            scratch_.clear();
            decode_text(raw, scratch_, references);
            piece = scratch_;
        }
        if (pending_.size() > marks_.back() && pending_.back().is_text()) {
            // Text next to a CDATA section: one node of both.
            std::string joined(pending_.back().value);
            joined += piece;
            pending_.back().value = tree_.keep(joined);
            return;
        }
        ViewNode& n = pending_.emplace_back();
        n.kind = Node::Kind::Text;
        n.value = how == Check::Decode ? tree_.keep(piece) : piece;
    }

    void raw(std::string markup) {
        if (stack_.empty()) return;
        ViewNode& n = pending_.emplace_back();
        n.kind = Node::Kind::Raw;
        n.value = tree_.keep(markup);
    }

    // `tag`: the start tag's bytes.
    void start(std::string_view qname, std::span<const RawAttr> raw, const std::vector<ScanEvent::Attr>* decoded,
               bool empty, std::string_view tag) {
        ViewElement e;
        e.name = qname;
        e.markup = tag;
        attrs_.clear();
        if (decoded) {
            for (const auto& a : *decoded) attrs_.push_back({a.name, tree_.keep(a.value)});
        } else {
            for (const RawAttr& a : raw) {
                if (!a.decode) {
                    attrs_.push_back({a.name, a.value});
                    continue;
                }
                scratch_.clear();
                decode_value(a.value, scratch_);
                attrs_.push_back({a.name, tree_.keep(scratch_)});
            }
        }
        e.attrs = tree_.keep(std::span<const ViewAttribute>(attrs_));
        if (inside_.see && streaming_ == Streaming::On) inside_.see(inside_.context, qname, e.attrs);
        const bool streamed =
            handover_ && streaming_ == Streaming::Before && stack_.size() == 1 && is_local(qname, streamed_name_);
        if (empty) {
            attach(e);
            if (streamed) close_stream();
        } else {
            stack_.push_back(e);
            marks_.push_back(pending_.size());
            if (streamed) streaming_ = Streaming::On;
        }
    }

    // `after`: just past the end tag.
    void end(const char* after) {
        if (streaming_ == Streaming::On && stack_.size() == 2) close_stream();
        ViewElement done = stack_.back();
        done.markup = std::string_view(done.markup.data(), static_cast<std::size_t>(after - done.markup.data()));
        stack_.pop_back();
        const std::size_t from = marks_.back();
        marks_.pop_back();
        done.children = tree_.keep(std::span<const ViewNode>(pending_.data() + from, pending_.size() - from));
        pending_.resize(from);
        attach(done);
    }

    bool take() {
        if (!root_) return false;
        tree_.set_root(*root_);
        return true;
    }

private:
    // Batches grow to this many children before they are handed over.
    static constexpr std::size_t kBatch = 32;
    enum class Streaming : std::uint8_t { Before, On, Done };

    void attach(const ViewElement& e) {
        if (stack_.empty()) {
            root_ = e;
            return;
        }
        ViewNode& n = pending_.emplace_back();
        n.element = e;
        if (streaming_ == Streaming::On && stack_.size() == 2) {
            batch_.push_back(n);
            if (batch_.size() >= kBatch) hand_over();
        }
    }

    // The batch moves into the arena, where it stays put while the reader looks at it.
    void hand_over() {
        if (batch_.empty()) return;
        handover_->publish(tree_.keep(std::span<const ViewNode>(batch_)));
        batch_.clear();
    }

    void close_stream() {
        hand_over();
        handover_->close();
        streaming_ = Streaming::Done;
    }

    ViewTree& tree_;
    ChildHandover* handover_ = nullptr;
    std::string_view streamed_name_;
    TagWatch inside_;
    Streaming streaming_ = Streaming::Before;
    std::vector<ViewNode> batch_;
    std::vector<ViewElement> stack_;
    std::vector<ViewNode> pending_;
    std::vector<std::size_t> marks_;
    std::optional<ViewElement> root_;
    std::vector<ViewAttribute> attrs_;
    std::string scratch_;
};

template <class Builder>
class Quick {
public:
    Quick(std::string_view bytes, TreeFilter filter, Builder& builder)
        : begin_(bytes.data()), p_(bytes.data()), end_(bytes.data() + bytes.size()), filter_(filter), b_(builder) {}

    bool run() {
        if (starts("<?xml") && left() > 5 && (is(p_[5], kSpace) || p_[5] == '?')) {
            if (!declaration()) return false;
        }
        // Before the root: blanks, comments and instructions.
        for (;;) {
            skip_space();
            if (!at('<') || left() < 2) return false;
            if (starts("<!--")) {
                if (!comment()) return false;
            } else if (p_[1] == '?') {
                if (!instruction()) return false;
            } else if (is(p_[1], kNameStart)) {
                break;
            } else {
                return false;  // a document type, or a fault
            }
        }
        for (;;) {
            if (p_ >= end_) return false;  // an element left open
            if (*p_ != '<') {
                if (!text()) return false;
                continue;
            }
            if (left() < 2) return false;
            const char next = p_[1];
            bool ok = false;
            if (next == '/') {
                ok = end_tag();
            } else if (is(next, kNameStart)) {
                ok = start_tag();
            } else if (next == '?') {
                ok = instruction();
            } else if (starts("<!--")) {
                ok = comment();
            } else if (starts("<![CDATA[")) {
                ok = cdata();
            }
            if (!ok) return false;
            if (open_.empty()) break;
        }
        // After the root: blanks, comments and instructions; another element starts the
        // document over, which the general parser does.
        for (;;) {
            skip_space();
            if (p_ >= end_) break;
            if (starts("<!--")) {
                if (!comment()) return false;
            } else if (starts("<?")) {
                if (!instruction()) return false;
            } else {
                return false;
            }
        }
        return true;
    }

private:
    std::size_t left() const { return static_cast<std::size_t>(end_ - p_); }
    bool at(char c) const { return p_ < end_ && *p_ == c; }
    bool starts(std::string_view s) const { return left() >= s.size() && std::memcmp(p_, s.data(), s.size()) == 0; }
    bool inside() const { return b_.open() && skipping_ == 0; }

    void skip_space() {
        while (p_ < end_ && is(*p_, kSpace)) ++p_;
    }
    bool skip_spaces_counted() {
        const char* before = p_;
        skip_space();
        return p_ != before;
    }
    bool skip_literal(std::string_view s) {
        if (!starts(s)) return false;
        p_ += s.size();
        return true;
    }

    // An ASCII name; empty when there is none or it goes on past ASCII.
    std::string_view name() {
        const char* from = p_;
        if (p_ >= end_ || !is(*p_, kNameStart)) return {};
        while (p_ < end_ && is(*p_, kName)) ++p_;
        if (p_ < end_ && static_cast<unsigned char>(*p_) >= 0x80) return {};
        return {from, static_cast<std::size_t>(p_ - from)};
    }

    // "=" with optional blanks around it, then a quoted value; the value's bytes.
    std::optional<std::string_view> quoted_after_eq() {
        skip_space();
        if (!at('=')) return std::nullopt;
        ++p_;
        skip_space();
        if (!at('"') && !at('\'')) return std::nullopt;
        const char q = *p_++;
        const void* close = std::memchr(p_, q, left());
        if (!close) return std::nullopt;
        const char* from = p_;
        p_ = static_cast<const char*>(close) + 1;
        return std::string_view(from, static_cast<std::size_t>(p_ - 1 - from));
    }

    // <?xml version="1.0" [encoding="UTF-8"] [standalone="yes"|"no"] ?>, nothing else.
    bool declaration() {
        p_ += 5;
        if (!skip_spaces_counted() || !skip_literal("version")) return false;
        auto version = quoted_after_eq();
        if (!version || *version != "1.0") return false;
        bool spaced = skip_spaces_counted();
        if (spaced && skip_literal("encoding")) {
            auto encoding = quoted_after_eq();
            if (!encoding || !equal_ignoring_ascii_case(*encoding, "UTF-8")) return false;
            spaced = skip_spaces_counted();
        }
        if (spaced && skip_literal("standalone")) {
            auto standalone = quoted_after_eq();
            if (!standalone || (*standalone != "yes" && *standalone != "no")) return false;
            skip_space();
        }
        return skip_literal("?>");
    }

    // Checks character data, a comment's or an instruction's text: XML characters only, and
    // with `references` the references in it. Decode: it holds a reference or a carriage
    // return.
    static Check check(std::string_view s, bool references, std::uint8_t plain = kPlainText) {
        const char* p = s.data();
        const char* end = p + s.size();
        Check out = Check::Plain;
        while (p < end) {
            const auto c = static_cast<unsigned char>(*p);
            if (kClass[c] & plain) {
                ++p;
                continue;
            }
            if (c == ']') {
                // "]]>" has no place in character data.
                if (references && end - p >= 3 && p[1] == ']' && p[2] == '>') return Check::Fault;
                ++p;
                continue;
            }
            if (c == '<' && !references) {
                ++p;
                continue;
            }
            if (c == '&') {
                if (!references) {
                    ++p;
                    continue;
                }
                const Reference r = reference(p, end);
                if (r.length == 0) return Check::Fault;
                p += r.length;
                out = Check::Decode;
                continue;
            }
            if (c == '\r' || c == '\t' || c == '\n') {
                out = Check::Decode;
                ++p;
                continue;
            }
            if (c < 0x80) return Check::Fault;  // control characters, and '<' in a value
            const std::size_t n = xml_char_length(p, end);
            if (n == 0) return Check::Fault;
            p += n;
        }
        return out;
    }

    bool text() {
        const void* lt = std::memchr(p_, '<', left());
        const char* stop = lt ? static_cast<const char*>(lt) : end_;
        const std::string_view raw(p_, static_cast<std::size_t>(stop - p_));
        const Check how = check(raw, true);
        if (how == Check::Fault) return false;
        if (inside()) b_.text(raw, how, true);
        p_ = stop;
        return true;
    }

    bool cdata() {
        p_ += 9;
        const std::string_view rest(p_, left());
        const std::size_t close = rest.find("]]>");
        if (close == std::string_view::npos) return false;
        const std::string_view raw = rest.substr(0, close);
        const Check how = check(raw, false);
        if (how == Check::Fault) return false;
        if (inside() && !raw.empty()) b_.text(raw, how, false);
        p_ += close + 3;
        return true;
    }

    bool comment() {
        p_ += 4;
        const std::string_view rest(p_, left());
        const std::size_t dashes = rest.find("--");
        if (dashes == std::string_view::npos || dashes + 2 >= rest.size() || rest[dashes + 2] != '>') return false;
        const std::string_view raw = rest.substr(0, dashes);
        const Check how = check(raw, false);
        if (how == Check::Fault) return false;
        if (inside()) {
            std::string markup = "<!--";
            if (how == Check::Decode) {
                decode_text(raw, markup, false);
            } else {
                markup.append(raw);
            }
            markup += "-->";
            b_.raw(std::move(markup));
        }
        p_ += dashes + 3;
        return true;
    }

    bool instruction() {
        p_ += 2;
        const std::string_view target = name();
        if (target.empty()) return false;
        // "xml" in any case is the declaration's, which only the very start may hold.
        if (equal_ignoring_ascii_case(target, "xml")) return false;
        std::string_view data;
        if (!starts("?>")) {
            if (!skip_spaces_counted()) return false;
            const std::string_view rest(p_, left());
            const std::size_t close = rest.find("?>");
            if (close == std::string_view::npos) return false;
            data = rest.substr(0, close);
            p_ += close;
        }
        p_ += 2;
        const Check how = check(data, false);
        if (how == Check::Fault) return false;
        if (inside()) {
            std::string markup = "<?";
            markup.append(target);
            if (!data.empty()) {
                markup.push_back(' ');
                if (how == Check::Decode) {
                    decode_text(data, markup, false);
                } else {
                    markup.append(data);
                }
            }
            markup += "?>";
            b_.raw(std::move(markup));
        }
        return true;
    }

    bool start_tag() {
        const char* start = p_;
        if (open_.size() >= limits::kXmlMaxDepth) return false;
        ++p_;
        const std::string_view qname = name();
        if (qname.empty()) return false;
        raw_.clear();
        bool empty = false;
        std::size_t decoded_size = 0;
        for (;;) {
            const bool spaced = skip_spaces_counted();
            if (p_ >= end_) return false;
            if (*p_ == '>') {
                ++p_;
                break;
            }
            if (*p_ == '/') {
                if (left() < 2 || p_[1] != '>') return false;
                p_ += 2;
                empty = true;
                break;
            }
            if (!spaced) return false;
            const std::string_view attr_name = name();
            if (attr_name.empty()) return false;
            auto value = quoted_after_eq();
            if (!value) return false;
            const Check how = check(*value, true, kPlainValue);
            if (how == Check::Fault) return false;
            // A few attributes are compared pairwise; a tag with very many is left to the
            // general parser.
            if (raw_.size() >= 64) return false;
            for (const RawAttr& a : raw_) {
                if (a.name == attr_name) return false;  // a repeated attribute
            }
            raw_.push_back({attr_name, *value, how == Check::Decode});
            if (how == Check::Decode) decoded_size += value->size();
        }
        const std::size_t depth = open_.size();
        bool left_out = skipping_ > 0;
        if (filter_.keep) {
            // The filter sees the values decoded. Decoded values are never longer than their
            // source, so the views into the buffer stay put while it fills.
            values_.clear();
            values_.reserve(decoded_size);
            attrs_.clear();
            for (const RawAttr& a : raw_) {
                if (!a.decode) {
                    attrs_.push_back({a.name, a.value});
                    continue;
                }
                const std::size_t from = values_.size();
                decode_value(a.value, values_);
                attrs_.push_back({a.name, std::string_view(values_).substr(from)});
            }
            ScanEvent& ev = event_;
            ev.kind = empty ? ScanEvent::Kind::Empty : ScanEvent::Kind::Start;
            ev.start = static_cast<std::size_t>(start - begin_);
            ev.end = static_cast<std::size_t>(p_ - begin_);
            ev.depth = depth;
            ev.name = qname;
            ev.attrs = attrs_;
            const bool keep = filter_.keep(filter_.context, ev);
            left_out = left_out || !keep;
        }
        if (left_out && depth == 0) return false;  // no root of this document

        if (!empty) open_.push_back(qname);
        if (left_out) {
            if (!empty) ++skipping_;
            return true;
        }
        b_.start(qname, raw_, filter_.keep ? &attrs_ : nullptr, empty,
                 std::string_view(start, static_cast<std::size_t>(p_ - start)));
        return true;
    }

    bool end_tag() {
        p_ += 2;
        // The name must be the open element's: its bytes, and no name character (nor one
        // beyond ASCII) after them.
        if (open_.empty()) return false;
        const std::string_view open = open_.back();
        if (left() < open.size() || std::memcmp(p_, open.data(), open.size()) != 0) return false;
        p_ += open.size();
        if (p_ < end_ && (is(*p_, kName) || static_cast<unsigned char>(*p_) >= 0x80)) return false;
        skip_space();
        if (!at('>')) return false;
        ++p_;
        open_.pop_back();
        if (skipping_ > 0) {
            --skipping_;
            return true;
        }
        b_.end(p_);
        return true;
    }

    const char* begin_;
    const char* p_;
    const char* end_;
    TreeFilter filter_;
    Builder& b_;
    std::vector<std::string_view> open_;  // every open element's name, left-out ones too
    std::size_t skipping_ = 0;            // open elements left out, the outermost included
    std::vector<RawAttr> raw_;
    std::vector<ScanEvent::Attr> attrs_;
    std::string values_;
    ScanEvent event_;  // the filter's, filled afresh for each tag
};

}  // namespace

std::optional<Element> parse_quick(std::string_view bytes, TreeFilter filter) {
    ElementBuilder builder;
    if (!Quick<ElementBuilder>(bytes, filter, builder).run()) return std::nullopt;
    return builder.take();
}

std::optional<ViewTree> parse_quick_view(std::string_view bytes) {
    // The whole tree's room at once: an arena that grows block by block leaves a heap that the
    // allocator trims between two readings of a large part, so that each reading pays for
    // fresh pages again.
    ViewTree tree = ViewTree::reserved(bytes.size());
    ViewBuilder builder(tree);
    if (!Quick<ViewBuilder>(bytes, TreeFilter{}, builder).run() || !builder.take()) return std::nullopt;
    return tree;
}

}  // namespace ovisto::document::xml::detail

namespace ovisto::document::xml {

struct ViewStream::State final : detail::ChildHandover {
    std::string_view bytes;
    std::string name;
    ViewTree tree;
    std::mutex mutex;
    std::condition_variable ready;
    std::vector<std::span<const ViewNode>> batches;  // handed over so far
    bool closed = false;                             // no more batches come
    bool failed = false;                             // the quick reader gave up
    std::function<void(const ViewTree&)> then;
    std::function<void(std::span<const ViewNode>)> each;
    TagWatch inside;
    std::thread worker;

    State(std::string_view bytes_, std::string_view name_, std::function<void(const ViewTree&)> then_,
          std::function<void(std::span<const ViewNode>)> each_, TagWatch inside_)
        : bytes(bytes_), name(name_), tree(ViewTree::reserved(bytes_.size())), then(std::move(then_)),
          each(std::move(each_)), inside(inside_) {}

    void publish(std::span<const ViewNode> batch) override {
        {
            std::lock_guard lock(mutex);
            batches.push_back(batch);
        }
        ready.notify_one();
        if (each) each(batch);
    }

    void close() override {
        {
            std::lock_guard lock(mutex);
            closed = true;
        }
        ready.notify_one();
    }

    void run() {
        bool ok = false;
        try {
            detail::ViewBuilder builder(tree, *this, name, inside);
            ok = detail::Quick<detail::ViewBuilder>(bytes, TreeFilter{}, builder).run() && builder.take();
            if (ok && then) then(tree);
        } catch (...) {
            // Out of memory, say: the caller reads the bytes again on its own thread.
            ok = false;
        }
        {
            std::lock_guard lock(mutex);
            failed = !ok;
            closed = true;
        }
        ready.notify_one();
    }
};

ViewStream::ViewStream(std::string_view bytes, std::string_view local_name,
                       std::function<void(const ViewTree&)> then, std::function<void(std::span<const ViewNode>)> each,
                       TagWatch inside) {
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    state_ = std::make_unique<State>(bytes, local_name, std::move(then), std::move(each), inside);
    try {
        state_->worker = std::thread([state = state_.get()] { state->run(); });
    } catch (const std::system_error&) {
        state_->run();
    }
}

ViewStream::~ViewStream() {
    if (state_->worker.joinable()) state_->worker.join();
}

const ViewElement* ViewStream::next() {
    for (;;) {
        while (at_ < batch_.size()) {
            const ViewNode& n = batch_[at_++];
            if (n.is_element()) return &n.element;
        }
        std::unique_lock lock(state_->mutex);
        state_->ready.wait(lock, [&] {
            return state_->failed || state_->batches.size() > batches_taken_ || state_->closed;
        });
        if (state_->failed || state_->batches.size() == batches_taken_) return nullptr;
        batch_ = state_->batches[batches_taken_++];
        at_ = 0;
    }
}

std::optional<ViewTree> ViewStream::finish() {
    if (state_->worker.joinable()) state_->worker.join();
    if (state_->failed) return std::nullopt;
    return std::move(state_->tree);
}

}  // namespace ovisto::document::xml
