// One scanned paragraph as one text for translation, and the translation back as byte edits
// of the part. The formatting most of the text shares stays unmarked; every other formatted
// stretch becomes <n>...</n> and every inline object <xn/>. A translation whose tags come
// back as sent goes into the runs it came from; any other is put whole into the first run
// (the paragraph is then "simplified").
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/doc_translate/locate.hpp"
#include "core/doc_translate/tags.hpp"

namespace ovisto::doc_translate::markup {

// A byte range [start, end) of a part.
struct Range {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool operator==(const Range&) const = default;
};

// The formatting identity of a run.
struct SpanKey {
    std::vector<std::uint64_t> container_offsets;  // enclosing containers, innermost first
    std::string properties;                        // canonical run formatting
    bool operator==(const SpanKey&) const = default;
};

struct PieceOrigin {
    // Character: an empty element that stands for one character (a Word soft hyphen).
    enum class Kind : std::uint8_t { Bare, Element, Spaces, Character };
    Kind kind = Kind::Bare;
    Range open_tag;  // Element: the start tag of the text element
    bool operator==(const PieceOrigin&) const = default;
};

// One stretch of source text inside a run.
struct Piece {
    PieceOrigin origin;
    std::string text;  // unescaped
    Range range;       // the source of the text (Spaces, Character: the element's tag)
};

// Consecutive text of one formatting key, or an inline object (never edited).
struct Item {
    bool object = false;
    SpanKey key;
    std::vector<Piece> pieces;  // Text: never empty
    std::string shown = " ";    // Object: what the plain text shows for it

    static Item make_object(std::string shown = " ") { return Item{true, {}, {}, std::move(shown)}; }
};

struct ItemsBuilder {
    std::vector<Item> items;

    // Appends to the last item when it is text of an equal key, else starts a text item.
    void piece(SpanKey key, Piece piece);
    void object(std::string shown = " ") { items.push_back(Item::make_object(std::move(shown))); }
    // Everything after the object at `at` folded into it: a field kept whole, its result shown.
    void fold_into(std::size_t at);
};

struct Role {
    enum class Kind : std::uint8_t { Plain, Span, Placeholder };
    Kind kind = Kind::Plain;
    std::uint32_t number = 0;
    bool operator==(const Role&) const = default;
};

// A byte edit of a part: [start, end) replaced; equal offsets insert.
struct Edit {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::string replacement;
    bool operator==(const Edit&) const = default;
};

struct Paragraph {
    locate::Location location;
    std::vector<Item> items;  // first and last are text
    std::vector<Role> roles;  // one per item
    SpanKey base;
    // The first `lead` items are a drop cap, a paragraph of its own before this one: sent as
    // the start of this text, untagged, so a word is read whole, and given back as many
    // characters of the result as it held.
    std::size_t lead = 0;
    // Set for OpenDocument text: the prefix (with its colon) its text elements are written
    // with, so that runs of spaces, tabs and line breaks written back stay what they are.
    std::optional<std::string> whitespace_prefix;

    // None when nothing translatable is left (only objects, or no alphabetic character).
    static std::optional<Paragraph> build(locate::Location location, std::vector<Item> items);
    // The drop cap's text items in front of the paragraph they begin; none when the cap holds
    // an object.
    static std::optional<Paragraph> with_lead(const Paragraph& cap, Paragraph body);
    static std::vector<Role> assign_roles(const std::vector<Item>& items, const SpanKey& base);

    std::string tagged() const;
    // Without tags; each object as one space.
    std::string plain() const;
    std::string item_text(std::size_t index) const;
    std::string joined(const std::vector<std::size_t>& indexes) const;
    std::vector<tags::Tag> expected_tags() const;
    // Item index -> new text; none when the tokens do not fit the paragraph.
    std::optional<std::map<std::size_t, std::string>> distribute(const std::vector<tags::Token>& tokens) const;
    // The edits that put `translated` into the part, and whether the paragraph was simplified.
    std::pair<std::vector<Edit>, bool> restore(std::string_view translated, std::string_view part,
                                               bool space_preserve) const;
};

// Whether the text holds an alphabetic character: a paragraph without one is not translated.
bool has_alphabetic(std::string_view text);

// How text is written back into a part.
struct Writing {
    bool space_preserve = false;
    // OpenDocument: runs of spaces, tabs and line breaks as elements with `prefix`.
    bool odf_whitespace = false;
    std::string_view prefix;
};

// The edits that make one text item show `text`: all of it into its first piece.
std::vector<Edit> span_edits(std::string_view part, const Item& item, std::string_view text, bool space_preserve);
std::vector<Edit> span_edits(std::string_view part, const Item& item, std::string_view text, const Writing& writing);
// Zero, one or two edits for one piece (an xml:space="preserve" on its text element when the
// new text starts or ends with white space and the family wants it).
std::vector<Edit> piece_edits(std::string_view part, const Piece& piece, std::string_view text, bool space_preserve);
std::vector<Edit> piece_edits(std::string_view part, const Piece& piece, std::string_view text, const Writing& writing);
// Text as OpenDocument character content: a space after a character other than white space
// stays a space, every other run of spaces becomes a spaces element, a tab a tab element, a
// line break a line-break element; `prefix` is that of the text namespace, with its colon.
// `space_first`: a space at the start may stay a space too.
std::string odf_text(std::string_view text, std::string_view prefix, bool space_first = false);
// The part with the edits applied in order of their start; an edit starting inside one
// already applied is dropped.
std::string splice(std::string_view part, std::vector<Edit> edits);
// Which of the edits (by index) the splice would drop.
std::vector<std::size_t> overlapped(const std::vector<Edit>& edits);

}  // namespace ovisto::doc_translate::markup
