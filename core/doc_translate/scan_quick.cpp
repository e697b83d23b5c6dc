// Both readers follow the general scan step by step over the quick walk's tags: the same
// namespace scopes, the same attribute families, the same character data between tags, so
// that what they answer is what the general scan answers. What the quick walk accepts the
// general reader accepts too, with one rule of its own checked here first: a character
// reference is at most twelve bytes from its '#' to its ';'.
#include "core/doc_translate/scan_quick.hpp"

#include <algorithm>
#include <functional>
#include <system_error>
#include <thread>

#include "core/base/utf8.hpp"
#include "core/doc_translate/locate.hpp"
#include "core/doc_translate/markup.hpp"
#include "core/doc_translate/scan.hpp"
#include "core/doc_translate/xml.hpp"
#include "core/workbook/scan.hpp"

namespace ovisto::doc_translate::scan_quick {

namespace {

using xml::Ns;
using Event = workbook::scan::TagEvent;

constexpr std::size_t kNone = std::string_view::npos;

// Names are short: plain loops beat library calls.
std::size_t colon_of(std::string_view qname) {
    for (std::size_t i = 0; i < qname.size(); ++i)
        if (qname[i] == ':') return i;
    return kNone;
}
std::string_view prefix_of(std::string_view qname) {
    const auto colon = colon_of(qname);
    return colon == kNone ? std::string_view() : qname.substr(0, colon);
}
std::string_view local_of(std::string_view qname) {
    const auto colon = colon_of(qname);
    return colon == kNone ? qname : qname.substr(colon + 1);
}

bool character_references_fit(std::string_view part) {
    for (std::size_t at = part.find("&#"); at != kNone; at = part.find("&#", at + 2)) {
        const std::size_t semi = part.find(';', at + 1);
        if (semi == kNone || semi - (at + 1) > 12) return false;
    }
    return true;
}

// The namespace scopes and element names of the walk, as the general reader keeps them.
class Names {
public:
    // A start or empty tag: its scope opened with its declarations bound.
    void open(const Event& e) {
        resolver_.open_scope();
        for (const auto& a : e.tag.attrs) {
            if (a.name.size() < 5 || a.name[0] != 'x' || (a.name != "xmlns" && !a.name.starts_with("xmlns:"))) continue;
            // Values the quick walk passes hold nothing to unescape.
            const std::string_view prefix = a.name == "xmlns" ? std::string_view() : a.name.substr(6);
            resolver_.bind(prefix, a.value.empty() ? Ns::None : xml::ns_of_uri(a.value));
        }
        const std::string_view qname = e.tag.name;
        const std::size_t colon = colon_of(qname);
        ns_ = resolver_.lookup(colon == kNone ? std::string_view() : qname.substr(0, colon)).value_or(Ns::None);
        local_ = colon == kNone ? qname : qname.substr(colon + 1);
    }
    void close() { resolver_.close_scope(); }

    bool is(Ns ns, std::string_view local) const { return ns_ == ns && local_ == local; }
    // The same declarations in the same scopes.
    bool same_scopes(const Names& other) const { return resolver_.same_scopes(other.resolver_); }
    std::string_view local() const { return local_; }
    Ns ns() const { return ns_; }

    // The first attribute of that local name whose family is none (unprefixed, or a prefix
    // bound to no namespace), as Element::attr finds it.
    std::optional<std::string_view> plain_attr(const Event& e, std::string_view local) const {
        for (const auto& a : e.tag.attrs) {
            if (workbook::scan::same_name(a.name, local)) return a.value;  // unprefixed: the common case
            // A prefixed name of that local name has its first ':' just before it.
            if (a.name.size() <= local.size() || a.name[a.name.size() - local.size() - 1] != ':' ||
                local_of(a.name) != local)
                continue;
            if (family(a.name) == Ns::None) return a.value;
        }
        return std::nullopt;
    }

private:
    Ns family(std::string_view qname) const {
        if (qname == "xmlns") return Ns::Other;
        const std::string_view prefix = prefix_of(qname);
        if (prefix.empty()) return Ns::None;
        if (prefix == "xml" || prefix == "xmlns") return Ns::Other;
        return resolver_.lookup(prefix).value_or(Ns::None);
    }

    xml::Resolver resolver_;
    Ns ns_ = Ns::None;
    std::string_view local_;
};

// Calls `text` with each run of character data of `gap` between its references, as the
// general reader hands them out as text events.
template <class F>
void text_runs(std::string_view gap, F&& text) {
    while (!gap.empty()) {
        const std::size_t amp = gap.find('&');
        if (amp != 0) text(gap.substr(0, amp));
        if (amp == kNone) return;
        const std::size_t semi = gap.find(';', amp);
        if (semi == kNone) return;  // the quick walk passes complete references only
        gap.remove_prefix(semi + 1);
    }
}

// `gap` with its references replaced.
void append_resolved(std::string_view gap, std::string& out) {
    while (!gap.empty()) {
        const std::size_t amp = gap.find('&');
        out.append(gap.substr(0, amp));
        if (amp == kNone) return;
        const std::size_t semi = gap.find(';', amp);
        if (semi == kNone) return;
        out += xml::resolve_reference(gap.substr(amp + 1, semi - amp - 1));
        gap.remove_prefix(semi + 1);
    }
}

// The count a value holds, as read_count reads it trimmed. Most values are a few digits alone,
// which trimming leaves as they are and which cannot overflow.
std::optional<std::uint64_t> value_count(std::string_view text) {
    if (text.empty() || text.size() > 19) return locate::read_count(trim(text));
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return locate::read_count(trim(text));
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v;
}

constexpr std::uint64_t kMax = ~std::uint64_t{0};
std::uint64_t add_one(std::uint64_t a) { return a == kMax ? kMax : a + 1; }

// The worksheet's walk: the cell cursor and the shared-string cell finder of the general pass.
struct CellFinder {
    explicit CellFinder(std::string_view worksheet) : part(worksheet) {}

    std::string_view part;
    std::vector<std::pair<std::uint64_t, std::string>> found;
    Names names;
    std::uint64_t row = 0, column = 0;
    std::string current;  // the reference of the last cell met, when it was of type "s"
    bool has_current = false;
    bool in_value = false;
    bool failed = false;
    std::size_t last_end = 0;
    // A piece after the first begins knowing nothing of the cells before it: what it finds
    // holds only when it begins with a row of its own number and meets a cell before a value.
    bool piece = false;
    bool cell_seen = false;
    bool first_event = true;
    bool depends = false;  // it found something that the cells before it decide

    void operator()(const Event& e) {
        if (failed) return;
        if (in_value && e.start > last_end) {
            text_runs(part.substr(last_end, e.start - last_end), [&](std::string_view text) {
                if (auto n = value_count(text)) found.emplace_back(*n, current);
            });
        }
        last_end = e.end;
        if (e.is_end) {
            if (first_event && piece) depends = true;
            first_event = false;
            names.close();
            return;
        }
        names.open(e);
        element(e);
        first_event = false;
        if (e.is_empty) names.close();
    }

    void element(const Event& e) {
        if (names.ns() == Ns::Sheet && (names.local() == "si" || names.local() == "is")) {
            failed = true;  // an inline string: a paragraph of the sheet's own
            return;
        }
        if (names.is(Ns::Sheet, "row")) {
            auto r = names.plain_attr(e, "r");
            std::optional<std::uint64_t> n = r ? locate::read_count(*r) : std::nullopt;
            if (piece && first_event && !n) depends = true;
            row = n ? *n : add_one(row);
            column = 0;
        } else if (piece && first_event) {
            depends = true;
        } else if (names.is(Ns::Sheet, "c")) {
            cell_seen = true;
            auto r = names.plain_attr(e, "r");
            const std::optional<std::uint64_t> letters = r ? locate::read_column(*r) : std::nullopt;
            column = letters ? *letters : add_one(column);
            auto t = names.plain_attr(e, "t");
            has_current = t && *t == "s";
            if (has_current) {
                if (r) {
                    current.assign(r->data(), r->size());
                } else {
                    current = locate::cell_reference(column, row);
                }
            }
        }
        in_value = names.is(Ns::Sheet, "v") && has_current;
        if (piece && !cell_seen && names.is(Ns::Sheet, "v")) depends = true;
    }
};

// The shared-strings table's walk: its items' text elements, as the general scan reads them.
struct SharedTexts {
    enum class Frame : std::uint8_t { Other, Skip, Item, Text };

    std::string_view part;
    std::vector<SharedText> out;
    Names names;
    std::vector<Frame> frames;
    std::string text;    // of the open item
    bool piece = false;  // the open item has text
    std::uint64_t count = 0;
    bool failed = false;
    std::size_t last_end = 0;

    Frame inner() const { return frames.empty() ? Frame::Other : frames.back(); }

    void operator()(const Event& e) {
        if (failed) return;
        if (inner() == Frame::Text && e.start > last_end) {
            append_resolved(part.substr(last_end, e.start - last_end), text);
            piece = true;
        }
        last_end = e.end;
        if (e.is_end) {
            names.close();
            end();
            return;
        }
        names.open(e);
        start(e.is_empty);
        if (e.is_empty) names.close();
    }

    void start(bool empty) {
        const Frame in = inner();
        if (in == Frame::Skip) {
            if (!empty) frames.push_back(Frame::Skip);
            return;
        }
        const bool sheet = names.ns() == Ns::Sheet;
        const std::string_view local = names.local();
        if (sheet && (local == "rPh" || local == "phoneticPr")) {
            if (!empty) frames.push_back(Frame::Skip);
            return;
        }
        switch (in) {
            case Frame::Other:
                if (sheet && local == "si") {
                    ++count;
                    if (!empty) {
                        frames.push_back(Frame::Item);
                        text.clear();
                        piece = false;
                    }
                } else if (sheet && local == "is") {
                    failed = true;
                } else if (!empty) {
                    frames.push_back(Frame::Other);
                }
                break;
            case Frame::Item:
                if (sheet && local == "t") {
                    if (!empty) frames.push_back(Frame::Text);
                } else {
                    failed = true;  // a run, an object or a nested item
                }
                break;
            default: failed = true; break;
        }
    }

    void end() {
        if (frames.empty()) return;
        const Frame f = frames.back();
        frames.pop_back();
        if (f == Frame::Item && piece && markup::has_alphabetic(text)) out.push_back({count - 1, std::move(text)});
    }
};

}  // namespace

namespace {

using Cells = std::vector<std::pair<std::uint64_t, std::string>>;

std::optional<Cells> cells_in_one_piece(std::string_view worksheet) {
    CellFinder finder(worksheet);
    if (!workbook::scan::quick_walk_with(worksheet, finder) || finder.failed) return std::nullopt;
    return std::move(finder.found);
}

// --- large parts in pieces
//
// A large worksheet is walked in pieces side by side. Each piece after the first begins at a
// row's start tag found near an even share of the bytes, in the state the walk stands in at the
// first row: the same elements open, the same namespace scopes, no value open. A piece is kept
// only when the piece before it ends exactly where it begins and in that state (a value left
// open with nothing but blanks after it reads nothing more), and when what it found owes
// nothing to the cells before it (it begins with a numbered row and meets a cell before any
// value); then it walked its bytes as the walk in one piece would have. Otherwise the worksheet
// is walked in one piece, which alone decides what is answered. A large shared-strings table is
// walked the same way, in pieces that begin at its items.

// The first row (item) starts within this many bytes, or the part is walked in one piece.
constexpr std::size_t kFirstWithin = 64 * 1024;

// Where the pieces of a walk begin: the part's start, then the piece starts after `from` that
// the scanner takes.
std::vector<std::size_t> walk_starts(std::string_view part, std::size_t from, std::string_view pattern,
                                     std::size_t wanted) {
    std::vector<std::size_t> starts{0};
    const auto later = scan::piece_starts(part, from, pattern, wanted);
    starts.insert(starts.end(), later.begin(), later.end());
    return starts;
}

// Text that no value is read from.
bool blanks(std::string_view text) {
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
    return true;
}

template <class Finder>
struct Piece {
    workbook::scan::QuickPiece walk;
    std::optional<Finder> finder;
    bool walked = false;
};

// The pieces beginning at `starts`: the first with `first`, every further one with `later`,
// ready to walk.
template <class Finder>
std::vector<Piece<Finder>> pieces_at(std::string_view part, const std::vector<std::size_t>& starts,
                                     const std::vector<std::string_view>& open, const Finder& first,
                                     const Finder& later) {
    std::vector<Piece<Finder>> pieces(starts.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        pieces[i].walk.from = starts[i];
        pieces[i].walk.to = i + 1 < starts.size() ? starts[i + 1] : part.size();
        if (i > 0) pieces[i].walk.open = open;
        pieces[i].finder.emplace(i == 0 ? first : later);
        if (i > 0) pieces[i].finder->last_end = starts[i];
    }
    return pieces;
}

// Each piece after the first walked on a thread of its own, the first on this one.
template <class Finder>
void walk_side_by_side(std::string_view part, std::vector<Piece<Finder>>& pieces) {
    auto walk = [part](Piece<Finder>& p) {
        try {
            p.walked = workbook::scan::quick_walk_piece_with(part, p.walk, *p.finder);
        } catch (...) {
            p.walked = false;  // walked again in one piece
        }
    };
    std::vector<std::jthread> helpers;
    try {
        for (std::size_t i = 1; i < pieces.size(); ++i) helpers.emplace_back(walk, std::ref(pieces[i]));
    } catch (const std::system_error&) {
        // The pieces without a thread of their own are walked here.
    }
    for (std::size_t i = helpers.size() + 1; i < pieces.size(); ++i) walk(pieces[i]);
    walk(pieces[0]);
}

std::optional<Cells> cells_in_pieces(std::string_view worksheet, std::size_t wanted, std::size_t* kept) {
    const std::size_t first_row = scan::start_tag_from(worksheet, "<row", 0);
    if (first_row == kNone || first_row > kFirstWithin) return cells_in_one_piece(worksheet);
    // The state at the first row, which every further piece begins from.
    workbook::scan::QuickPiece head{0, first_row, {}};
    CellFinder start(worksheet);
    if (!workbook::scan::quick_walk_piece_with(worksheet, head, start) || start.failed || start.in_value)
        return cells_in_one_piece(worksheet);
    const auto starts = walk_starts(worksheet, first_row, "<row", wanted);
    if (starts.size() < 2) return cells_in_one_piece(worksheet);

    CellFinder later = start;
    later.piece = true;
    later.first_event = true;
    later.cell_seen = false;
    auto pieces = pieces_at(worksheet, starts, head.open, CellFinder(worksheet), later);
    walk_side_by_side(worksheet, pieces);

    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const auto& p = pieces[i];
        if (i > 0) {
            // The piece before ended where this one began: it read every event up to here.
            const CellFinder& f = *pieces[i - 1].finder;
            if (pieces[i - 1].walk.open != head.open || !f.names.same_scopes(start.names) ||
                (f.in_value && !blanks(worksheet.substr(f.last_end, starts[i] - f.last_end))))
                return cells_in_one_piece(worksheet);
        }
        if (p.finder->failed) return std::nullopt;  // as the walk in one piece meets it
        if (!p.walked || p.finder->depends) return cells_in_one_piece(worksheet);
    }
    if (kept) *kept = pieces.size() - 1;
    Cells out = std::move(pieces[0].finder->found);
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        auto& more = pieces[i].finder->found;
        out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    return out;
}

std::optional<std::vector<SharedText>> texts_in_one_piece(std::string_view part) {
    SharedTexts texts{part, {}, {}, {}, {}, false, 0, false, 0};
    if (!workbook::scan::quick_walk_with(part, texts) || texts.failed) return std::nullopt;
    return std::move(texts.out);
}

// The items of a table in pieces as a worksheet's rows are: a piece begins at an item's start
// tag in the state the walk stands in at the first item, and counts its items from there on.
std::optional<std::vector<SharedText>> texts_in_pieces(std::string_view part, std::size_t wanted, std::size_t* kept) {
    const std::size_t first_item = scan::start_tag_from(part, "<si", 0);
    if (first_item == kNone || first_item > kFirstWithin) return texts_in_one_piece(part);
    workbook::scan::QuickPiece head{0, first_item, {}};
    SharedTexts start{part, {}, {}, {}, {}, false, 0, false, 0};
    if (!workbook::scan::quick_walk_piece_with(part, head, start) || start.failed ||
        start.inner() != SharedTexts::Frame::Other)
        return texts_in_one_piece(part);
    const auto starts = walk_starts(part, first_item, "<si", wanted);
    if (starts.size() < 2) return texts_in_one_piece(part);

    SharedTexts later = start;
    later.count = 0;
    auto pieces = pieces_at(part, starts, head.open, SharedTexts{part, {}, {}, {}, {}, false, 0, false, 0}, later);
    walk_side_by_side(part, pieces);

    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const auto& p = pieces[i];
        if (i > 0) {
            const SharedTexts& t = *pieces[i - 1].finder;
            if (pieces[i - 1].walk.open != head.open || !t.names.same_scopes(start.names) || t.frames != start.frames)
                return texts_in_one_piece(part);
        }
        if (p.finder->failed) return std::nullopt;
        if (!p.walked) return texts_in_one_piece(part);
    }
    if (kept) *kept = pieces.size() - 1;
    std::vector<SharedText> out = std::move(pieces[0].finder->out);
    std::uint64_t before = pieces[0].finder->count;
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        for (auto& item : pieces[i].finder->out) out.push_back({before + item.index, std::move(item.text)});
        before += pieces[i].finder->count;
    }
    return out;
}

// As many pieces as the scanner reads a part of that size in.
std::size_t pieces_for(std::string_view part) { return scan::pieces_for(part.size()); }

}  // namespace

std::optional<std::vector<std::pair<std::uint64_t, std::string>>> shared_string_cells(std::string_view worksheet) {
    return shared_string_cells_in_pieces(worksheet, pieces_for(worksheet));
}

std::optional<std::vector<std::pair<std::uint64_t, std::string>>> shared_string_cells_in_pieces(
    std::string_view worksheet, std::size_t pieces, std::size_t* kept) {
    if (kept) *kept = 0;
    if (!character_references_fit(worksheet)) return std::nullopt;
    if (pieces < 2) return cells_in_one_piece(worksheet);
    return cells_in_pieces(worksheet, pieces, kept);
}

std::optional<std::vector<SharedText>> plain_shared_strings(std::string_view part) {
    return plain_shared_strings_in_pieces(part, pieces_for(part));
}

std::optional<std::vector<SharedText>> plain_shared_strings_in_pieces(std::string_view part, std::size_t pieces,
                                                                      std::size_t* kept) {
    if (kept) *kept = 0;
    if (!character_references_fit(part)) return std::nullopt;
    if (pieces < 2) return texts_in_one_piece(part);
    return texts_in_pieces(part, pieces, kept);
}

}  // namespace ovisto::doc_translate::scan_quick
