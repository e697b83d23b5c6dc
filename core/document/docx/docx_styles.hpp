// The style table of a DOCX package: which paragraph role and which list membership a style
// implies, the id a built-in style should use in this document, and the built-in style
// definitions added when a document lacks them. The tree is kept whole; only added styles
// change it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <unordered_map>
#include <vector>

#include "core/document/model.hpp"
#include "core/document/package/xml.hpp"
#include "core/base/error.hpp"

namespace ovisto::document::docx {

// A built-in style: a paragraph role other than body (tags 1..4, shared with `Role::Tag`) or
// one of the two character presets.
struct Preset {
    enum class Tag : std::uint8_t { Title = 1, Heading = 2, Quote = 3, Code = 4, Hyperlink = 5, FootnoteReference = 6 };
    Tag tag = Tag::Title;
    std::uint8_t level = 0;  // headings: 1..3

    static Preset hyperlink() { return {Tag::Hyperlink, 0}; }
    static Preset footnote_reference() { return {Tag::FootnoteReference, 0}; }
    // None for `Role::Body`.
    static std::optional<Preset> of_role(Role role);
    // The preset a style key denotes ("heading2", "title", "hyperlink"...).
    static std::optional<Preset> of_key(std::string_view key);

    bool is_paragraph() const { return static_cast<std::uint8_t>(tag) < 5; }
    // The paragraph role of a paragraph preset (body for the character presets).
    Role role() const;
    std::string name() const;         // "heading 2"
    std::string standard_id() const;  // "Heading2"

    bool operator==(const Preset& other) const {
        return tag == other.tag && (tag != Tag::Heading || level == other.level);
    }
};

// White space dropped, then full Unicode lower case: "heading 1" gives "heading1".
std::string style_key(std::string_view text);

// A numbering id and a level.
using ListRef = std::pair<std::string, std::uint8_t>;

// What a style (or the document's defaults) says of spacing and of its text's face and size,
// each only where it says it. A font is a typeface, or "+major"/"+minor" for a theme's.
struct TextLook {
    std::optional<float> space_before;
    std::optional<float> space_after;
    std::optional<float> line_height;  // a multiple of single spacing
    std::optional<std::string> font;
    std::optional<float> size;
    std::optional<bool> contextual;  // no spacing between paragraphs of one style
    std::optional<bool> bold, italic, hidden;
    std::optional<Caps> caps;
    std::optional<bool> right_to_left;  // "w:bidi"
    std::vector<TabStop> tabs;      // by position
    std::vector<float> tabs_cleared;  // positions this look takes away from what it is applied over

    // What `over` says wins.
    void apply(const TextLook& over);
    // Adds the stops of a "w:tabs" and the positions it clears.
    void read_tabs(const xml::Element& tabs);
    // From a "w:pPr" and a "w:rPr", either absent.
    static TextLook parse(const xml::Element* ppr, const xml::Element* rpr);
};

struct StyleDef {
    std::string id;
    std::string key;
    std::optional<std::string> based_on;
    std::optional<ListRef> list;
    std::optional<std::uint8_t> outline_level;
    std::optional<bool> page_break_before;  // "pageBreakBefore" in the style's own "pPr"
    bool is_character = false;
    bool is_default = false;  // the paragraph style of paragraphs that name none
    TextLook look;

    // None for table and numbering styles and for styles without an id.
    static std::optional<StyleDef> parse(const xml::Element& element);
};

class Styles {
public:
    // The part's tree. A table made by `read` holds here only what its definitions are made
    // of, with the styles added since, until `complete` is given the part's bytes again.
    xml::Element root;
    std::vector<StyleDef> defs;
    std::optional<std::string> part;
    bool dirty = false;

    // Without a tree: a table holding only the "Normal" paragraph style.
    Styles(std::optional<std::string> part, std::optional<xml::Element> tree);
    // The table of a part's bytes (none: no part). Only the elements the definitions are read
    // from are built, and the bytes are not kept; a part that does not parse fails as a whole
    // parse of it fails.
    static Result<Styles> read(std::optional<std::string> part, const std::optional<std::string>& bytes);
    // Whether `root` holds only what the definitions are made of.
    bool partial() const { return partial_; }
    // Makes `root` the whole tree of `bytes` (the part `read` was given) with the styles added
    // since; nothing when `root` is whole already.
    Status complete(std::string_view bytes);

    // The style and its basedOn ancestry, at most 16 entries; empty for an unknown id.
    std::vector<const StyleDef*> chain(std::string_view id) const;
    // Never body.
    std::optional<Role> role(std::string_view id) const;
    std::optional<ListRef> list(std::string_view id) const;
    // What a paragraph of this style (none: of the default paragraph style) looks like: the
    // document's defaults, then its style's ancestry from the base down.
    TextLook look(std::optional<std::string_view> id) const;
    // The document's defaults ("w:docDefaults").
    TextLook defaults;
    // Whether a paragraph of this style starts a new page: the nearest style of the chain that
    // says so decides; no for an unknown id.
    bool page_break_before(std::string_view id) const;
    // The same for a paragraph's "pPr": its own "pageBreakBefore" first, else its style's.
    bool page_break_before(const xml::Element& ppr) const;
    // The id `preset` should use here; "Zq" + the standard id when that id means something else.
    std::string canonical(const Preset& preset) const;
    // `canonical`, adding the built-in definition when no style has that id yet.
    std::string ensure(const Preset& preset);

private:
    const StyleDef* find(std::string_view id) const;
    // The first definition of the style's ancestry (as `chain` walks it) that `holds`.
    template <class F>
    const StyleDef* first_in_chain(std::string_view id, F&& holds) const;
    // A definition added to `defs`, found by its id from then on.
    void add(StyleDef def);
    bool partial_ = false;
    // Where each id's first definition stands in `defs`: every paragraph's and run's style is
    // looked up, in tables of a few hundred styles.
    struct IdHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, std::size_t, IdHash, std::equal_to<>> by_id_;
    // The styles added while `root` is partial, in order.
    std::vector<xml::Element> added_;
};

}  // namespace ovisto::document::docx
