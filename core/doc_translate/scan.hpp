// Scanning one XML part into its paragraphs, front to back, without building a tree: which
// text each paragraph holds, which stretches share one run formatting, where inline objects
// sit, and the exact byte ranges every piece came from, so that translations can be spliced
// into the untouched bytes. Also the two small walkers the part plans use.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/doc_translate/locate.hpp"
#include "core/doc_translate/markup.hpp"
#include "core/doc_translate/xml.hpp"

namespace ovisto::doc_translate::scan {

// An empty element inside a run that stands for one character of the text around it.
struct CharacterElement {
    xml::Name name;
    std::string_view text;
};

// What counts as a paragraph, a run, run formatting and text in one markup family.
struct Vocabulary {
    std::span<const xml::Name> paragraphs;
    std::span<const xml::Name> runs;
    std::span<const xml::Name> run_properties;
    std::span<const xml::Name> texts;
    std::span<const xml::Name> containers;
    std::span<const xml::Name> skipped;
    std::optional<xml::Name> spaces;
    std::optional<xml::Name> space_count;
    std::optional<xml::Name> ignored_prefix;  // attributes of that family whose local name starts with it
    std::span<const xml::Name> ignored_properties;
    std::span<const xml::Name> ignored_attributes;
    bool bare_text = false;
    bool space_preserve = false;
    // Points that must keep their place among the words (bookmark and comment range ends):
    // placeholders that show nothing.
    std::span<const xml::Name> marks;
    // The element that begins, separates and ends a field, and its attribute saying which; a
    // field inside one paragraph is one placeholder, its code and result kept as they are.
    std::optional<xml::Name> field_char;
    std::optional<xml::Name> field_char_type;
    // The element holding a field's code. A link field's result is the link's own text, which
    // nothing works out again: it is translated, as a span of its own.
    std::optional<xml::Name> field_code;
    std::span<const CharacterElement> characters;
};

const Vocabulary& wordprocessing();
const Vocabulary& drawing();
const Vocabulary& spreadsheet();
const Vocabulary& opendocument_text();

// The most spaces one OpenDocument spaces element expands to; a larger count is clamped.
inline constexpr std::uint64_t kMaxSpaces = 1024;

struct Scanned {
    markup::Paragraph paragraph;
    std::uint64_t start = 0;  // offset of the paragraph's start tag
};

struct Visitor;

// The part's paragraphs in the order of their start tags. Malformed XML fails with
// "document xml: {}"; paragraphs the locator places nowhere are left out. `also` sees the
// events `visit` hands out in the same pass, so a caller reading something else from the part
// needs no second one.
// How many pieces a part of `bytes` bytes is read in side by side: one below 1 MiB, else one
// per core this process may run on, at most 8 and at most one per 512 KiB.
std::size_t pieces_for(std::size_t bytes);
// The first `pattern` start tag ("<w:p", "<row": the pattern followed by '>', '/' or a blank)
// at or past `at`; npos when there is none.
std::size_t start_tag_from(std::string_view part, std::string_view pattern, std::size_t at);
// Where the pieces after the first may begin: the first `pattern` start tag at or past each of
// the `pieces - 1` even shares of the bytes after `from`, each past the one before, in rising
// order; fewer when the part has no more.
std::vector<std::size_t> piece_starts(std::string_view part, std::size_t from, std::string_view pattern,
                                      std::size_t pieces);

// A large part (without `also`) is read in pieces side by side, with the same result.
Result<std::vector<Scanned>> scan(std::string_view part, const Vocabulary& vocabulary, locate::Locator& locator,
                                  const Visitor* also = nullptr);
// The same read in up to `pieces` pieces side by side, whatever the part's size; `kept` says
// how many pieces after the first were read side by side and kept.
Result<std::vector<Scanned>> scan_in_pieces(std::string_view part, const Vocabulary& vocabulary,
                                            locate::Locator& locator, std::size_t pieces, std::size_t* kept = nullptr);

// A Word drop cap is a paragraph of its own holding the first letters of the next one: each
// is joined to the paragraph it begins, as its lead.
void join_drop_caps(std::string_view part, std::vector<Scanned>& paragraphs);

// One row per element of that name, each holding the requested attributes in order.
using Row = std::vector<std::optional<std::string>>;
Result<std::vector<Row>> attribute_rows(std::string_view part, xml::Name element, std::span<const xml::Name> attributes);

// Every start or empty tag, and every text event as written (references are not passed on).
struct Visitor {
    std::function<void(const xml::Element&)> element;
    std::function<void(std::string_view)> text;
};
Status visit(std::string_view part, const Visitor& visitor);

}  // namespace ovisto::doc_translate::scan
