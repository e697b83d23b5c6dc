/*
 * Turns a paragraph's runs into a single tagged text, and turns the translated text back into byte
 * edits of the part. ItemsBuilder groups source text by formatting, Paragraph::build trims the
 * result, picks the base formatting and gives each item a role, and tagged, expected_tags and
 * distribute read those roles, so items and roles have to stay parallel. On the way back restore
 * splits the answer into tokens, lets distribute assign the text to items, and hands each text
 * item to span_edits and piece_edits. Edits hold offsets into the unedited part, so the edits of a
 * part belong in one splice call. No state is kept between calls.
 */
#include "core/doc_translate/markup.hpp"

#include <unicode/uchar.h>

#include <algorithm>

#include "core/document/chars.hpp"

namespace ovisto::doc_translate::markup {

namespace chars = document::chars;
using tags::Tag;
using tags::Token;

// Goes by the Unicode Alphabetic property, character by character, so accented and non-Latin
// letters count while digits and punctuation such as "12 %" do not. Empty text gives false.
bool has_alphabetic(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len = 1;
        char32_t c = chars::decode(text, i, &len);
        if (u_isUAlphabetic(static_cast<UChar32>(c))) return true;
        i += len;
    }
    return false;
}

namespace {

// Empty text counts as blank, as does an item whose pieces are all empty; assign_roles then leaves
// such an item untagged.
bool blank(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len = 1;
        char32_t c = chars::decode(text, i, &len);
        if (!chars::is_white_space(c)) return false;
        i += len;
    }
    return true;
}

bool starts_or_ends_with_space(std::string_view text) {
    if (text.empty()) return false;
    std::size_t len = 1;
    if (chars::is_white_space(chars::decode(text, 0, &len))) return true;
    // UTF-8 continuation bytes have the form 10xxxxxx, so stepping back over them finds the first
    // byte of the last character. For a three-byte character last moves back by two; decoding from
    // the final byte instead would read a fragment.
    std::size_t last = text.size() - 1;
    while (last > 0 && (static_cast<unsigned char>(text[last]) & 0xC0) == 0x80) --last;
    return chars::is_white_space(chars::decode(text, last, &len));
}

std::string text_of(const Item& item) {
    std::string out;
    for (const auto& p : item.pieces) out += p.text;
    return out;
}

// Counts characters, not bytes, because the same number is later cut from a translation whose
// letters may take a different number of bytes.
std::size_t lead_chars(const Paragraph& p) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < p.lead; ++i) n += chars::count(text_of(p.items[i]));
    return n;
}

// The first `n` characters of `text` and the rest.
std::pair<std::string, std::string> split_chars(std::string_view text, std::size_t n) {
    // The cut falls between whole characters: one character of "École" gives "É" (two bytes) and
    // "cole". When n is larger than the text, the first half takes everything and the rest is
    // empty.
    std::size_t at = 0;
    for (; n > 0 && at < text.size(); --n) {
        std::size_t len = 1;
        chars::decode(text, at, &len);
        at += len;
    }
    return {std::string(text.substr(0, at)), std::string(text.substr(at))};
}

}  // namespace

void ItemsBuilder::piece(SpanKey key, Piece piece) {
    // An object between two stretches of equal formatting keeps them apart, so the placeholder
    // stays at its place in the text.
    if (!items.empty() && !items.back().object && items.back().key == key) {
        items.back().pieces.push_back(std::move(piece));
        return;
    }
    Item item;
    item.key = std::move(key);
    item.pieces.push_back(std::move(piece));
    items.push_back(std::move(item));
}

// Does nothing unless `at` is the index of an object. The items folded away also lose their
// pieces, so no edit can reach their source bytes. For example, text, object, "3" with `at` 1
// becomes text and an object showing "3"; with nothing after the object its shown text becomes
// empty.
void ItemsBuilder::fold_into(std::size_t at) {
    if (at >= items.size() || !items[at].object) return;
    std::string shown;
    for (std::size_t i = at + 1; i < items.size(); ++i) {
        if (items[i].object) {
            shown += items[i].shown;
        } else {
            for (const auto& p : items[i].pieces) shown += p.text;
        }
    }
    items[at].shown = std::move(shown);
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(at) + 1, items.end());
}

// Objects at either end are cut off first, which gives the rule that items begin and end with
// text. They need no tag, and their bytes stay in the part because edits are made for text items
// alone.
std::optional<Paragraph> Paragraph::build(locate::Location location, std::vector<Item> items) {
    while (!items.empty() && items.back().object) items.pop_back();
    std::size_t first = 0;
    while (first < items.size() && items[first].object) ++first;
    items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(first));
    if (items.empty()) return std::nullopt;

    // Keys in order of first appearance with their character totals.
    std::vector<std::pair<const SpanKey*, std::size_t>> totals;
    // Totals are summed per key across the whole paragraph, not per item: plain 4, bold 6, plain 3
    // makes plain the base with 7. The stored pointers refer to keys inside items, which stays
    // unchanged until the base has been copied out.
    for (const auto& item : items) {
        if (item.object) continue;
        std::size_t n = 0;
        for (const auto& p : item.pieces) n += chars::count(p.text);
        auto it = std::find_if(totals.begin(), totals.end(), [&](const auto& t) { return *t.first == item.key; });
        if (it == totals.end()) {
            totals.emplace_back(&item.key, n);
        } else {
            it->second += n;
        }
    }
    // totals cannot be empty here, since the trimming above left a text item in front.
    const SpanKey* best = totals.front().first;
    std::size_t best_n = totals.front().second;
    for (const auto& [key, n] : totals) {
        // The strict comparison lets the formatting that appears first win a tie.
        if (n > best_n) best = key, best_n = n;
    }
    Paragraph p;
    p.base = *best;
    p.location = std::move(location);
    p.items = std::move(items);
    p.roles = assign_roles(p.items, p.base);
    // The plain text's letters are its pieces' (objects add a space): no need to join them.
    const bool letters = std::any_of(p.items.begin(), p.items.end(), [](const Item& item) {
        return std::any_of(item.pieces.begin(), item.pieces.end(), [](const Piece& piece) { return has_alphabetic(piece.text); });
    });
    if (!letters) return std::nullopt;
    return p;
}

// Lead items are put in front with Plain roles, so the numbers the body's tags already have do not
// change. A paragraph that has a lead already is refused, because `lead` is one count from the
// front. The base stays that of the body, while the location becomes the cap's. Both paragraphs
// must come from the same part, as restore makes the edits of all items against one.
std::optional<Paragraph> Paragraph::with_lead(const Paragraph& cap, Paragraph body) {
    if (cap.lead || body.lead) return std::nullopt;
    if (std::any_of(cap.items.begin(), cap.items.end(), [](const Item& item) { return item.object; })) return std::nullopt;
    std::vector<Item> items = cap.items;
    items.insert(items.end(), std::make_move_iterator(body.items.begin()), std::make_move_iterator(body.items.end()));
    body.items = std::move(items);
    body.lead = cap.items.size();
    body.location = cap.location;
    body.roles.insert(body.roles.begin(), body.lead, Role{Role::Kind::Plain, 0});
    return body;
}

// Spans and placeholders share one counter, so numbers rise in document order: base, bold, object,
// base becomes Plain, Span 1, Placeholder 2, Plain. White space in other formatting stays
// untagged, which spares the translation tags around nothing visible; distribute has to cope with
// gaps of mixed formatting because of it.
std::vector<Role> Paragraph::assign_roles(const std::vector<Item>& items, const SpanKey& base) {
    std::vector<Role> roles;
    roles.reserve(items.size());
    std::uint32_t counter = 0;
    // Every piece holds whole characters: an item is blank when each of its pieces is.
    const auto blank_item = [](const Item& item) {
        return std::all_of(item.pieces.begin(), item.pieces.end(), [](const Piece& p) { return blank(p.text); });
    };
    for (const auto& item : items) {
        if (item.object) {
            roles.push_back({Role::Kind::Placeholder, ++counter});
        } else if (item.key == base || blank_item(item)) {
            roles.push_back({Role::Kind::Plain, 0});
        } else {
            roles.push_back({Role::Kind::Span, ++counter});
        }
    }
    return roles;
}

// Source text is escaped so that characters in it that look like our tags are not read as tags on
// return; restore undoes this after splitting into tokens. The order of tags written here must
// match expected_tags, or distribute rejects every answer that has tags.
std::string Paragraph::tagged() const {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Role& r = roles[i];
        switch (r.kind) {
            case Role::Kind::Plain:
                for (const auto& p : items[i].pieces) tags::escape_into(p.text, out);
                break;
            case Role::Kind::Span:
                Tag::open(r.number).display_into(out);
                for (const auto& p : items[i].pieces) tags::escape_into(p.text, out);
                Tag::close(r.number).display_into(out);
                break;
            case Role::Kind::Placeholder: Tag::placeholder(r.number).display_into(out); break;
        }
    }
    return out;
}

// An object adds whatever its shown text is, so a field folded by fold_into reads with its result.
std::string Paragraph::plain() const {
    std::string out;
    for (const auto& item : items) {
        if (item.object) {
            out += item.shown;
        } else {
            for (const auto& p : item.pieces) out += p.text;
        }
    }
    return out;
}

// Throws std::out_of_range for an index past the items.
std::string Paragraph::item_text(std::size_t index) const { return text_of(items.at(index)); }

std::string Paragraph::joined(const std::vector<std::size_t>& indexes) const {
    std::string out;
    for (std::size_t i : indexes) out += item_text(i);
    return out;
}

std::vector<Tag> Paragraph::expected_tags() const {
    std::vector<Tag> out;
    for (const auto& r : roles) {
        if (r.kind == Role::Kind::Span) {
            out.push_back(Tag::open(r.number));
            out.push_back(Tag::close(r.number));
        } else if (r.kind == Role::Kind::Placeholder) {
            out.push_back(Tag::placeholder(r.number));
        }
    }
    return out;
}

std::optional<std::map<std::size_t, std::string>> Paragraph::distribute(const std::vector<Token>& tokens) const {
    // The tags must come back exactly as sent.
    std::vector<Tag> got;
    for (const auto& t : tokens)
        if (t.is_tag) got.push_back(t.tag);
    // Order counts as well as presence: two spans that come back swapped, or a missing closing
    // tag, give none, and restore then uses its simplified path. The match also keeps the slot
    // index below within range.
    if (got != expected_tags()) return std::nullopt;

    struct Slot {
        enum class Kind : std::uint8_t { Gap, Span, Placeholder } kind = Kind::Gap;
        std::vector<std::size_t> items;  // Gap: plain items; Span: its item
        std::string text;
    };
    // Slots alternate: gaps have even indexes and tagged slots odd ones, with a gap at both ends
    // even where the source has no text there. Base, span, base gives gap 0, span 1, gap 2.
    std::vector<Slot> slots(1);
    for (std::size_t i = 0; i < items.size(); ++i) {
        switch (roles[i].kind) {
            case Role::Kind::Plain: slots.back().items.push_back(i); break;
            case Role::Kind::Span:
                slots.push_back({Slot::Kind::Span, {i}, {}});
                slots.push_back({});
                break;
            case Role::Kind::Placeholder:
                slots.push_back({Slot::Kind::Placeholder, {}, {}});
                slots.push_back({});
                break;
        }
    }
    std::size_t at = 0;
    for (const auto& t : tokens) {
        if (!t.is_tag) {
            if (at < slots.size()) slots[at].text += t.text;
        } else {
            // An opening tag moves from the gap into its span and a closing tag on to the next
            // gap, one slot each. A placeholder is a single tag, so it has to skip its own slot
            // and moves two.
            at += t.tag.kind == Tag::Kind::Placeholder ? 2 : 1;
        }
    }

    std::map<std::size_t, std::string> out;
    std::vector<std::pair<std::size_t, std::string>> strays;
    for (std::size_t s = 0; s < slots.size(); ++s) {
        Slot& slot = slots[s];
        switch (slot.kind) {
            case Slot::Kind::Span: out[slot.items.front()] = std::move(slot.text); break;
            case Slot::Kind::Placeholder: break;
            case Slot::Kind::Gap: {
                // An unchanged gap gives each item its own text back, so span_edits makes no edits
                // and mixed formatting inside the gap survives. An empty gap without items also
                // ends here.
                if (slot.text == joined(slot.items)) {
                    for (std::size_t i : slot.items) out[i] = item_text(i);
                } else if (!slot.items.empty()) {
                    // Lead items are Plain and come first, so all of them are in slot 0. With the
                    // cap "O" before "nce", the text "Es war" gives "E" to item 0 and "s war" to
                    // the items after the cap; further cap items are emptied.
                    if (s == 0 && lead) {
                        // The drop cap's items lead the first gap.
                        auto [cap, rest] = split_chars(slot.text, lead_chars(*this));
                        out[0] = std::move(cap);
                        for (std::size_t i = 1; i < lead; ++i) out[i].clear();
                        std::erase_if(slot.items, [&](std::size_t i) { return i < lead; });
                        slot.text = std::move(rest);
                        // The body starts with a tagged item, so the gap held the cap alone and
                        // the remaining text has no other item to go to.
                        if (slot.items.empty()) {
                            out[0] += slot.text;
                            break;
                        }
                    }
                    // Changed text cannot be divided among the gap's items, so one takes it all,
                    // preferably one in the base formatting. In a gap of a bold space and a base
                    // "and", the "and" item takes it; the bold space gets no map entry and restore
                    // empties it.
                    std::size_t target = slot.items.front();
                    for (std::size_t i : slot.items) {
                        if (items[i].key == base) {
                            target = i;
                            break;
                        }
                    }
                    out[target] = std::move(slot.text);
                } else {
                    strays.emplace_back(s, std::move(slot.text));
                }
                break;
            }
        }
    }
    // Strays are texts in gaps where the source had none, such as a word added between two
    // adjacent spans. They join the end of the nearest span before them, or else the start of the
    // nearest one after. This runs after the main loop because the span texts must already be in
    // the map.
    for (auto& [pos, text] : strays) {
        std::optional<std::size_t> span;
        for (std::size_t s = pos; s-- > 0;) {
            if (slots[s].kind == Slot::Kind::Span) {
                span = s;
                break;
            }
        }
        if (span) {
            out[slots[*span].items.front()] += text;
            continue;
        }
        for (std::size_t s = pos + 1; s < slots.size(); ++s) {
            if (slots[s].kind == Slot::Kind::Span) {
                span = s;
                break;
            }
        }
        // Without a span no item can take the text, so the whole distribution is given up instead
        // of losing words.
        if (!span) return std::nullopt;
        auto& target = out[slots[*span].items.front()];
        target.insert(0, text);
    }
    return out;
}

// Edits are made for text items alone, so inline objects keep their source bytes. Splitting into
// tokens comes before unescaping; the other way round, an escaped angle bracket in the text could
// turn into a tag.
std::pair<std::vector<Edit>, bool> Paragraph::restore(std::string_view translated, std::string_view part,
                                                      bool space_preserve) const {
    auto tokens = tags::tokenize(translated);
    // The text between our tags back to the document's own characters.
    std::vector<std::string> texts;
    // The reserve keeps push_back from moving the strings, so what is taken from an earlier
    // element stays valid while later ones are added.
    texts.reserve(tokens.size());
    for (auto& t : tokens) {
        if (t.is_tag) continue;
        texts.push_back(tags::unescape(t.text));
        t.text = texts.back();
    }
    auto map = distribute(tokens);
    bool simplified = false;
    // The tags did not fit: they are dropped and all text goes into the first text item after the
    // lead, with the cap still getting its share of characters. The other items have no map entry
    // and become empty.
    if (!map) {
        simplified = true;
        std::string all;
        for (const auto& t : tokens)
            if (!t.is_tag) all += t.text;
        map.emplace();
        if (lead) {
            auto [cap, rest] = split_chars(all, lead_chars(*this));
            (*map)[0] = std::move(cap);
            all = std::move(rest);
        }
        for (std::size_t i = lead; i < items.size(); ++i) {
            if (!items[i].object) {
                (*map)[i] = std::move(all);
                break;
            }
        }
    }
    Writing writing;
    writing.space_preserve = space_preserve;
    if (whitespace_prefix) {
        writing.odf_whitespace = true;
        writing.prefix = *whitespace_prefix;
    }
    std::vector<Edit> edits;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].object) continue;
        auto it = map->find(i);
        // A missing entry means empty text, not unchanged text; this is what clears items whose
        // words moved to another one.
        std::string_view text = it == map->end() ? std::string_view() : std::string_view(it->second);
        auto more = span_edits(part, items[i], text, writing);
        std::move(more.begin(), more.end(), std::back_inserter(edits));
    }
    return {std::move(edits), simplified};
}

// --- edits and splicing

std::vector<Edit> span_edits(std::string_view part, const Item& item, std::string_view text, bool space_preserve) {
    return span_edits(part, item, text, Writing{space_preserve, false, {}});
}

// The comparison is made on the joined text because an item may consist of several pieces. Pieces
// "ab" and "cd" with the text "abcd" need no edit; with "abcX" the first piece takes all four
// characters and the second is emptied.
std::vector<Edit> span_edits(std::string_view part, const Item& item, std::string_view text, const Writing& writing) {
    std::vector<Edit> out;
    if (text_of(item) == text) return out;
    for (std::size_t i = 0; i < item.pieces.size(); ++i) {
        auto more = piece_edits(part, item.pieces[i], i == 0 ? text : std::string_view(), writing);
        std::move(more.begin(), more.end(), std::back_inserter(out));
    }
    return out;
}

std::vector<Edit> piece_edits(std::string_view part, const Piece& piece, std::string_view text, bool space_preserve) {
    return piece_edits(part, piece, text, Writing{space_preserve, false, {}});
}

namespace {

// The prefix (with its colon) a tag's name is written with: "w:" of "<w:softHyphen/>".
std::string_view prefix_of_tag(std::string_view tag) {
    // The name ends at the first white space, slash or closing bracket, so a colon in an attribute
    // is not taken for the prefix. In the softHyphen example the colon is at index 2, and two
    // characters from index 1 give "w:".
    const std::size_t end = std::min(tag.find_first_of(" \t\r\n/>"), tag.size());
    const std::size_t colon = tag.substr(0, end).find(':');
    return colon == std::string_view::npos || tag.size() < 2 ? std::string_view() : tag.substr(1, colon);
}

}  // namespace

// OpenDocument collapses runs of white space, so a plain space is written just where it will be
// kept. "a", three spaces, "b" becomes a, one plain space, a spaces element with count 2, b. The
// same three spaces after a tab become one element with count 3, and a single one becomes an
// element without a count.
std::string odf_text(std::string_view text, std::string_view prefix, bool space_first) {
    std::string out;
    out.reserve(text.size());
    // An unprefixed text namespace cannot name the count attribute: the elements declare one.
    const bool own = prefix.empty();
    const std::string_view p = own ? std::string_view("text:") : prefix;
    const std::string_view declare = own ? std::string_view(" xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"")
                                         : std::string_view();
    bool after_character = space_first;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == ' ') {
            std::size_t n = 0;
            while (i + n < text.size() && text[i + n] == ' ') ++n;
            i += n;
            if (after_character) {
                out += ' ';
                --n;
            }
            if (n == 1) {
                out.append("<").append(p).append("s").append(declare).append("/>");
            } else if (n > 1) {
                out.append("<").append(p).append("s").append(declare).append(" ").append(p).append("c=\"");
                out.append(std::to_string(n)).append("\"/>");
            }
            after_character = false;
            continue;
        }
        if (c == '\t' || c == '\n' || c == '\r') {
            // A CR LF pair is one line break.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out.append("<").append(p).append(c == '\t' ? "tab" : "line-break").append(declare).append("/>");
            after_character = false;
            ++i;
            continue;
        }
        // Takes at least one byte, so the loop moves forward on each pass. The stops are ASCII
        // bytes, which do not occur inside a multi-byte UTF-8 character, so no character is split.
        const std::size_t start = i++;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\n' && text[i] != '\r') ++i;
        xml::escape_text_into(text.substr(start, i - start), out);
        after_character = true;
    }
    return out;
}

// A piece whose text is unchanged gets no edit and keeps its exact source spelling, entities
// included. Otherwise the origin decides the form, and the special cases return before the plain
// replacement at the end.
std::vector<Edit> piece_edits(std::string_view part, const Piece& piece, std::string_view text, const Writing& writing) {
    std::vector<Edit> out;
    if (piece.text == text) return out;
    const bool space_preserve = writing.space_preserve;
    if (piece.origin.kind == PieceOrigin::Kind::Character) {
        // The element stands in a run: text in its place needs a text element of its own.
        std::string replacement;
        // With empty text the replacement stays empty and the edit removes the element itself.
        if (!text.empty()) {
            const std::string_view tag = part.substr(piece.range.start, piece.range.end - piece.range.start);
            const std::string t = std::string(prefix_of_tag(tag)) + "t";
            replacement = "<" + t + (space_preserve ? " xml:space=\"preserve\">" : ">");
            xml::escape_text_into(text, replacement);
            replacement += "</" + t + ">";
        }
        out.push_back({piece.range.start, piece.range.end, std::move(replacement)});
        return out;
    }
    // Applies to Bare and Spaces pieces. For Spaces the range covers the element's tag, so the old
    // spaces element is replaced as a whole and odf_text writes new ones where needed.
    if (writing.odf_whitespace && piece.origin.kind != PieceOrigin::Kind::Element) {
        // Where the source had a plain space first, one shows the same.
        const bool space_first = piece.origin.kind == PieceOrigin::Kind::Bare && piece.text.starts_with(' ');
        out.push_back({piece.range.start, piece.range.end, odf_text(text, writing.prefix, space_first)});
        return out;
    }
    // Without xml:space="preserve", white space at the edges of a text element may be lost when
    // the document is read. The attribute is added in an edit of its own on the start tag, and
    // left out when the tag already mentions xml:space or closes itself.
    if (piece.origin.kind == PieceOrigin::Kind::Element && space_preserve && starts_or_ends_with_space(text)) {
        const Range& r = piece.origin.open_tag;
        std::string_view tag = part.substr(r.start, r.end - r.start);
        if (tag.find("xml:space") == std::string_view::npos && tag.size() >= 2 && tag.ends_with(">") &&
            !tag.ends_with("/>")) {
            std::string replacement(tag.substr(0, tag.size() - 1));
            replacement += " xml:space=\"preserve\">";
            out.push_back({r.start, r.end, std::move(replacement)});
        }
    }
    std::string escaped;
    escaped.reserve(text.size());
    xml::escape_text_into(text, escaped);
    out.push_back({piece.range.start, piece.range.end, std::move(escaped)});
    return out;
}

std::string splice(std::string_view part, std::vector<Edit> edits) {
    // The stable sort keeps edits with the same start in the order given. Two insertions at one
    // offset are both applied in that order, and an insertion listed before a replacement at the
    // same offset survives, while one listed after it is dropped.
    std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.start < b.start; });
    std::string out;
    out.reserve(part.size());
    std::uint64_t cursor = 0;
    for (const auto& e : edits) {
        // An edit that starts exactly where the last one ended is accepted, so a start tag and the
        // text right after it can both be replaced. After [2,5), an edit [4,6) is dropped whole.
        if (e.start < cursor) continue;
        out.append(part.substr(cursor, e.start - cursor));
        out += e.replacement;
        cursor = e.end;
    }
    if (cursor < part.size()) out.append(part.substr(cursor));
    return out;
}

// Repeats the sort and the cursor rule of splice, so a change to one has to be made in the other.
// The indexes refer to the caller's order but are listed by edit start. A dropped edit does not
// move the cursor: of [0,4), [2,8) and [5,6) just index 1 is returned.
std::vector<std::size_t> overlapped(const std::vector<Edit>& edits) {
    std::vector<std::size_t> order(edits.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return edits[a].start < edits[b].start; });
    std::vector<std::size_t> out;
    std::uint64_t cursor = 0;
    for (std::size_t i : order) {
        if (edits[i].start < cursor) {
            out.push_back(i);
            continue;
        }
        cursor = edits[i].end;
    }
    return out;
}

}  // namespace ovisto::doc_translate::markup
