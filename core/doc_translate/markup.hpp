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
    enum class Kind : std::uint8_t { Bare, Element, Spaces };
    Kind kind = Kind::Bare;
    Range open_tag;  // Element: the start tag of the text element
    bool operator==(const PieceOrigin&) const = default;
};

// One stretch of source text inside a run.
struct Piece {
    PieceOrigin origin;
    std::string text;  // unescaped
    Range range;       // the source of the text (Spaces: the element's tag)
};

// Consecutive text of one formatting key, or an inline object (no data, never edited).
struct Item {
    bool object = false;
    SpanKey key;
    std::vector<Piece> pieces;  // Text: never empty

    static Item make_object() { return Item{true, {}, {}}; }
};

struct ItemsBuilder {
    std::vector<Item> items;

    // Appends to the last item when it is text of an equal key, else starts a text item.
    void piece(SpanKey key, Piece piece);
    void object() { items.push_back(Item::make_object()); }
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

// The edits that make one text item show `text`: all of it into its first piece.
std::vector<Edit> span_edits(std::string_view part, const Item& item, std::string_view text, bool space_preserve);
// Zero, one or two edits for one piece (an xml:space="preserve" on its text element when the
// new text starts or ends with white space and the family wants it).
std::vector<Edit> piece_edits(std::string_view part, const Piece& piece, std::string_view text, bool space_preserve);
// The part with the edits applied in order of their start; an edit starting inside one
// already applied is dropped.
std::string splice(std::string_view part, std::vector<Edit> edits);

}  // namespace ovisto::doc_translate::markup
