// The document translator's view of XML: a strict pull tokenizer whose events tile the part
// byte for byte, namespace families, and the short-lived view of one tag with attribute
// lookup and canonical forms. No tree is ever built, no DTD is ever processed, nothing
// external is read; references arrive as events of their own and are never expanded here.
//
// Index: Ns; Resolver; Element; Event / Reader; references and escaping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.hpp"

namespace ovisto::doc_translate::xml {

// Namespace families. The order matters: canonical forms sort attributes by it, and each
// variant's name is written into them.
enum class Ns : std::uint8_t {
    None,
    Other,
    Word,
    Drawing,
    Sheet,
    Presentation,
    Relationships,
    PackageRelationships,
    Markup,
    Text,
    Office,
    Style,
    Table,
    Draw,
    OdfPresentation,
};

// The variant's name as canonical forms write it ("Word", "PackageRelationships").
std::string_view ns_name(Ns ns);
// The family of a namespace URI: listed URIs by the table, any other URI Other.
Ns ns_of_uri(std::string_view uri);

// A (family, local name) pair as vocabularies and locators name elements.
struct Name {
    Ns ns = Ns::None;
    std::string_view local;
    bool operator==(const Name&) const = default;
};

// The namespace declarations in scope while a part is read.
class Resolver {
public:
    // The family a prefix is bound to ("" is the default namespace of element names);
    // none when it is not declared.
    std::optional<Ns> lookup(std::string_view prefix) const {
        if (last_ && last_->prefix == prefix) return last_->ns;
        return search(prefix);
    }

    // Scope handling for the reader. A prefix is viewed, not copied: its bytes outlive its
    // binding.
    void open_scope() { marks_.push_back(bindings_.size()); }
    void close_scope() {
        if (marks_.empty()) return;
        if (bindings_.size() != marks_.back()) {
            bindings_.resize(marks_.back());
            last_.reset();
        }
        marks_.pop_back();
    }
    void bind(std::string_view prefix, Ns ns) {
        bindings_.push_back({prefix, ns});
        last_.reset();
    }
    // The same declarations in the same scopes.
    bool same_scopes(const Resolver& other) const { return bindings_ == other.bindings_ && marks_ == other.marks_; }

private:
    struct Binding {
        std::string_view prefix;
        Ns ns;
        bool operator==(const Binding&) const = default;
    };
    std::optional<Ns> search(std::string_view prefix) const;

    // The last prefix found and its answer while the bindings stay as they were: a part names
    // most of its elements with one prefix. The prefix is the binding's own view, which lasts
    // as long as the binding does.
    struct Last {
        std::string_view prefix;
        Ns ns;
    };
    std::vector<Binding> bindings_;
    std::vector<std::size_t> marks_;
    mutable std::optional<Last> last_;
};

// One well-formed attribute of a tag.
struct Attribute {
    Ns ns = Ns::None;             // family of its prefix (no default namespace for attributes)
    std::string_view qname;       // as written
    std::string_view local;       // after the first ':'
    std::string_view raw_value;   // between the quotes, not unescaped
};

// Which attributes canonical forms leave out: true drops the attribute.
using AttributeFilter = std::function<bool(Ns, std::string_view)>;

// The view of one start or empty-element tag while the reader stands on it.
struct Element {
    std::string_view raw;  // the tag from '<' to '>'
    const Resolver* resolver = nullptr;
    std::string_view local;
    Ns ns = Ns::None;

    // The value of the first well-formed attribute of that family and local name, references
    // resolved and literal tabs, carriage returns and line feeds made spaces; none when absent
    // or when the value cannot be decoded.
    std::optional<std::string> attr(Ns family, std::string_view local_name) const;
    bool is(Ns family, std::string_view local_name) const { return ns == family && local == local_name; }
    bool is(const Name& name) const { return is(name.ns, name.local); }
    bool any(std::span<const Name> names) const;
    // The well-formed attributes in document order; malformed ones are skipped.
    std::vector<Attribute> attributes() const;
    // " Family:local=value" per kept attribute, sorted by family, local name, value.
    std::string canonical_attributes(const AttributeFilter& leave_out = {}) const;
    void canonical_attributes_into(std::string& out, const AttributeFilter& leave_out = {}) const;
    // "Family:local" + canonical attributes + ";".
    std::string canonical(const AttributeFilter& leave_out = {}) const;
    void canonical_into(std::string& out, const AttributeFilter& leave_out = {}) const;
};

// One event of a part with its byte range [start, end). Consecutive events tile the part
// (after a byte-order mark).
struct Event {
    enum class Kind : std::uint8_t {
        Start,
        Empty,
        End,
        Text,         // character data exactly as written (never empty)
        CData,        // `content` is the section's inner text
        Reference,    // `content` is what stands between '&' and ';'
        Comment,
        Instruction,
        Declaration,  // <?xml ...?>
        Doctype,      // the whole declaration, internal subset included, never processed
    };
    Kind kind = Kind::Text;
    std::size_t start = 0;
    std::size_t end = 0;
    std::string_view content;
};

// Pull tokenizer over the bytes of one part (borrowed). Strict: tags must nest and match,
// a '&' must begin a reference, character references must name a valid character, text
// must be UTF-8, nesting is capped by the XML depth limit. A part that ends with elements
// still open simply ends. Faults are Convert errors "document xml: {}".
class Reader {
public:
    explicit Reader(std::string_view bytes, std::size_t max_depth = 0);

    // The next event, or null at the end of the part.
    Result<const Event*> next();
    // Start and Empty: the tag. End: `local` and `ns` of the closing tag.
    const Element& element() const { return element_; }
    // Where the first event starts (after a byte-order mark).
    std::size_t origin() const { return origin_; }
    std::size_t depth() const { return open_.size(); }
    // Where the next event starts.
    std::size_t position() const { return pos_; }

    // Reading one part in pieces: a reader in this one's state that goes on at `position`, and
    // whether two readers stand in the same open elements under the same declarations.
    Reader resumed_at(std::size_t position) const;
    bool same_state(const Reader& other) const;

private:
    CoreError fault(std::string_view what, std::size_t at) const;
    Result<const Event*> read_tag(std::size_t at);
    Result<const Event*> read_markup(std::size_t at);
    Result<const Event*> read_end_tag(std::size_t at);
    Result<const Event*> read_reference(std::size_t at);
    // `declares`: the tag may declare a namespace ("xmlns" stands outside its quotes).
    Status open_element(std::string_view raw, std::string_view qname, bool empty, bool declares);
    Status check_encoding();

    std::string_view bytes_;
    std::size_t pos_ = 0;
    std::size_t origin_ = 0;
    std::size_t max_depth_;
    bool checked_ = false;
    bool pop_pending_ = false;
    Event event_;
    Element element_;
    Resolver resolver_;
    std::vector<std::string_view> open_;  // qualified names of open elements
};

// The text a reference stands for: character references their character (the reader has
// checked them), amp, lt, gt, apos and quot their character, any other name the reference
// as written ("&name;"), since no DTD is ever read.
std::string resolve_reference(std::string_view content);
// Unescapes an attribute value; none when a reference is malformed or names no known entity.
std::optional<std::string> unescape_attribute(std::string_view raw);
// Appends text escaped for character data: '&', '<' and '>' only.
void escape_text_into(std::string_view text, std::string& out);

}  // namespace ovisto::doc_translate::xml
