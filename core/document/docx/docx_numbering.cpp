/*
 * Reads the list definitions of a WordprocessingML numbering part, answers which kind, format and
 * number a list item has, and adds definitions for new lists. A read parses through a filter and
 * keeps a partial tree; index() turns that tree into look-up tables, and new definitions go
 * through insert(), which edits the tree and indexes again. complete() swaps in the whole part's
 * tree and replays the insertions made so far. ListLabels counts items over these tables, while
 * ListFlow picks the num for a list item, plan() choosing and commit() recording the choice.
 */
#include "core/document/docx/docx_numbering.hpp"

#include <algorithm>
#include <array>
#include <future>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "core/document/chars.hpp"
#include "core/document/docx/docx_util.hpp"
#include "core/document/metrics.hpp"

namespace ovisto::document::docx {

using xml::Element;

namespace {

// One more than the largest id in use, 1 when none; should the largest be the greatest
// 64-bit value, the smallest unused id instead of a wrapped one.
std::uint64_t next_id(std::vector<std::uint64_t> taken) {
    if (taken.empty()) return 1;
    std::sort(taken.begin(), taken.end());
    if (taken.back() < std::numeric_limits<std::uint64_t>::max()) return taken.back() + 1;
    std::uint64_t n = 1;
    // The walk relies on the sorted order: n stays put on a duplicate and stops at the first gap.
    // Ids 1, 2, 2, 4 and the greatest value take n to 2, then 3, skip the second 2, and break at
    // 4, giving 3.
    for (std::uint64_t v : taken) {
        if (v > n) break;
        if (v == n) ++n;
    }
    return n;
}

}  // namespace

namespace {

// A level's number format, or the one for readers that do not know its own (a format Word
// writes inside "mc:AlternateContent", with a plain one as the fallback).
const Element* number_format_of(const Element& lvl) {
    if (const Element* f = lvl.child("numFmt")) return f;
    if (const Element* alternate = lvl.child("AlternateContent"))
        if (const Element* fallback = alternate->child("Fallback")) return fallback->child("numFmt");
    return nullptr;
}

}  // namespace

// A missing or unreadable "ilvl" counts as level 0. The level is not capped here, so a caller that
// indexes an array with it has to check the range first, as index() does.
std::pair<std::uint8_t, ListKind> level_kind(const Element& lvl) {
    std::uint8_t level = 0;
    if (auto v = lvl.attr("ilvl")) level = parse_u8(*v).value_or(0);
    ListKind kind = ListKind::Bullet;
    if (const Element* fmt_el = number_format_of(lvl)) {
        if (auto v = fmt_el->attr("val"); v && *v != "none" && *v != "bullet") kind = ListKind::Numbered;
    }
    return {level, kind};
}

// Fields whose element is absent keep the defaults of LevelDef. For the text this keeps a
// difference: no "lvlText" leaves it unset, while one without a value makes it empty.
LevelDef LevelDef::parse(const Element& lvl) {
    LevelDef d;
    if (const Element* f = number_format_of(lvl)) d.format = std::string(f->attr("val").value_or("decimal"));
    if (const Element* t = lvl.child("lvlText")) d.text = std::string(t->attr("val").value_or(""));
    if (const Element* s = lvl.child("start")) {
        if (auto v = s->attr("val")) d.start = static_cast<std::size_t>(parse_u64(*v).value_or(1));
    }
    if (const Element* ppr = lvl.child("pPr")) {
        if (const Element* ind = ppr->child("ind")) {
            Indents v = indent_of(ind->attrs);
            d.left = v.left;
            // A hanging indent arrives as a negative first-line indent and is stored as a positive
            // amount, so a first line of -18 gives a hanging of 18. A positive first-line indent
            // leaves the field alone.
            if (v.first < 0) d.hanging = -v.first;
        }
    }
    return d;
}

Numbering::Numbering(std::optional<std::string> part_name, std::optional<Element> tree) : part(std::move(part_name)) {
    if (tree) {
        root = std::move(*tree);
    } else {
        root = w("numbering");
        root.set_attr("xmlns:w", kWordNs);
    }
    // Building or adopting a root is not an edit; insert() is what sets the flag. It has no
    // bearing on the tables, which index() fills from either root.
    dirty = false;
    index();
}

namespace {

// What of a numbering part its definitions are read from: each num's abstract id and level
// overrides (their restarts and formats), each abstract definition's level formats.
struct DefinitionFilter {
    enum class Open : std::uint8_t { Other, Num, Abstract, Override, AbstractLevel, OverrideLevel, LevelProperties, Alternate, Fallback };
    // The kind of the element open at depths 1 to 4.
    std::array<Open, 6> open{};

    static bool keep(void* context, const xml::ScanEvent& tag) {
        return static_cast<DefinitionFilter*>(context)->on(tag);
    }
    // Matches on local names, so the prefix a part uses does not matter. This must keep whatever
    // index(), level_kind() and LevelDef::parse() look at: a child newly read there but not kept
    // here would be absent after read() and turn up only after complete().
    bool on(const xml::ScanEvent& tag) {
        const std::string_view name = xml::local(tag.name);
        const std::size_t depth = tag.depth;
        if (depth == 0) return true;
        // The root is depth 0, and the deepest tag wanted is at 6: num 1, lvlOverride 2, lvl 3,
        // AlternateContent 4, Fallback 5, numFmt 6. Its parent's kind is read from open[5], which
        // is why the array has six entries.
        if (depth > 6) return false;
        const Open parent = depth == 1 ? Open::Other : open[depth - 1];
        Open self = Open::Other;
        bool keep = false;
        if (depth == 1) {
            self = name == "num" ? Open::Num : name == "abstractNum" ? Open::Abstract : Open::Other;
            // What new definitions go before stays too, so they go where they would in the whole tree.
            keep = self != Open::Other || name == "numIdMacAtCleanup";
        } else if (parent == Open::Num) {
            if (name == "lvlOverride") self = Open::Override;
            keep = self == Open::Override || name == "abstractNumId";
        } else if (parent == Open::Abstract) {
            if (name == "lvl") self = Open::AbstractLevel;
            keep = self == Open::AbstractLevel;
        } else if (parent == Open::Override) {
            if (name == "lvl") self = Open::OverrideLevel;
            keep = self == Open::OverrideLevel || name == "startOverride";
        } else if (parent == Open::AbstractLevel || parent == Open::OverrideLevel) {
            if (name == "pPr") self = Open::LevelProperties;
            if (name == "AlternateContent") self = Open::Alternate;
            keep = name == "numFmt" || name == "lvlText" || name == "start" || self != Open::Other;
        } else if (parent == Open::LevelProperties) {
            keep = name == "ind";
        } else if (parent == Open::Alternate) {
            if (name == "Fallback") self = Open::Fallback;
            keep = self == Open::Fallback;
        } else if (parent == Open::Fallback) {
            keep = name == "numFmt";
        }
        // The kind is stored for dropped tags as well. Otherwise a dropped tag would leave the
        // kind of an earlier sibling in its slot, and its children would be judged as that
        // sibling's.
        if (depth < open.size()) open[depth] = self;
        return keep;
    }
};

}  // namespace

namespace {

Result<Element> parse_definitions(std::string_view bytes) {
    DefinitionFilter filter;
    return xml::parse(bytes, xml::TreeFilter{&DefinitionFilter::keep, &filter});
}

// One half of a part, with how many root tags it holds: a parse takes a tag at the root's
// depth after the first as a new root, which the halves cannot join.
struct Half {
    DefinitionFilter filter;
    std::size_t roots = 0;

    static bool keep(void* context, const xml::ScanEvent& tag) {
        auto* self = static_cast<Half*>(context);
        // Counted before the filter has its say.
        if (tag.depth == 0) ++self->roots;
        return self->filter.on(tag);
    }
    std::optional<Element> parse(std::string_view bytes) {
        auto tree = xml::parse(bytes, xml::TreeFilter{&Half::keep, this});
        if (!tree || roots != 1) return std::nullopt;
        return std::move(*tree);
    }
};

// The definitions of a long part parsed as two documents at once, the second on a thread of
// its own: the bytes up to a definition's start tag past the middle closed with the root's end
// tag, and the root's start tag followed by the rest; their children are then joined under the
// first's root. Where the two do not both parse with one root each (the cut fell inside a
// comment, a CDATA section, an instruction or an element below the root's children, or the part
// holds more than one root), none: the whole part is parsed then, with its own verdict. Where
// they do, the cut stood between two of the root's children, and the whole part's parse gives
// the same tree.
std::optional<Element> parse_in_halves(std::string_view bytes) {
    // The root's start tag, from the first start tag the scan meets.
    std::size_t root_start = 0, root_end = 0;
    std::string root_name;
    // An error is the way to stop the scan early, so its status says nothing about success. The
    // name does: it stays empty when the root is an empty element or no start tag was met, and the
    // caller then parses the part whole.
    const Status found = xml::scan(bytes, [&](const xml::ScanEvent& e) -> Status {
        if (e.kind == xml::ScanEvent::Kind::Empty) return std::unexpected(CoreError::convert("an empty root"));
        if (e.kind != xml::ScanEvent::Kind::Start) return {};
        root_start = e.start;
        root_end = e.end;
        root_name = std::string(e.name);
        return std::unexpected(CoreError::convert("root found"));
    });
    (void)found;
    if (root_name.empty()) return std::nullopt;
    // The first definition past the middle: the definitions are the root's children.
    const std::string_view prefix = std::string_view(root_name).substr(0, root_name.find(':') + 1);
    std::size_t cut = std::string_view::npos;
    for (const std::string_view local : {std::string_view("num"), std::string_view("abstractNum")}) {
        // The prefix includes its colon, as in "<w:num". For a root name without one, find gives
        // npos, which plus one wraps to 0 and leaves the prefix empty, so the tag is "<num".
        const std::string tag = "<" + std::string(prefix) + std::string(local);
        for (std::size_t at = std::max(root_end, bytes.size() / 2); at < cut; at += tag.size()) {
            at = bytes.find(tag, at);
            if (at == std::string_view::npos || at + tag.size() >= bytes.size()) break;
            // The byte after the name has to end it; otherwise "<w:num" would also match
            // "<w:numFmt" inside a level or "<w:numIdMacAtCleanup".
            const char next = bytes[at + tag.size()];
            if (xml::detail::raw_space(next) || next == '>' || next == '/') {
                cut = at;
                break;
            }
        }
    }
    if (cut == std::string_view::npos) return std::nullopt;
    std::string second;
    second.reserve(root_end - root_start + bytes.size() - cut);
    // Repeating the root's start tag binds the namespace prefixes declared on it for the second
    // half too. The end tag needs no adding here, since the rest of the part brings the root's
    // own.
    second.append(bytes.substr(root_start, root_end - root_start));
    second.append(bytes.substr(cut));
    std::future<std::optional<Element>> later;
    try {
        // The task reads `second` by reference. `later` is declared after it and so is destroyed
        // first, and the destructor of a future from std::async waits for the task; swapping the
        // two declarations would let the thread read a dead string when this function leaves
        // early.
        later = std::async(std::launch::async, [&second] { return Half().parse(second); });
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    std::string first;
    first.reserve(cut + root_name.size() + 3);
    first.append(bytes.substr(0, cut));
    first.append("</").append(root_name).append(">");
    auto tree = Half().parse(first);
    auto rest = later.get();
    if (!tree || !rest) return std::nullopt;
    // The first half's children stay in front, which keeps document order. index() depends on it
    // where ids repeat.
    tree->children.reserve(tree->children.size() + rest->children.size());
    for (xml::Node& n : rest->children) tree->children.push_back(std::move(n));
    return std::move(*tree);
}

}  // namespace

// Without bytes the result is an empty numbering root, which is already complete. With bytes the
// tree holds just what DefinitionFilter keeps and is marked partial. A part of `halved_from` bytes
// or more is tried in halves first, and when that gives none the ordinary parse decides, including
// which error is returned.
Result<Numbering> Numbering::read(std::optional<std::string> part_name, const std::optional<std::string>& bytes,
                                  std::size_t halved_from) {
    if (!bytes) return Numbering(std::move(part_name), std::nullopt);
    std::optional<Element> halves;
    if (bytes->size() >= halved_from) halves = parse_in_halves(*bytes);
    auto tree = halves ? Result<Element>(std::move(*halves)) : parse_definitions(*bytes);
    if (!tree) return std::unexpected(tree.error());
    Numbering out(std::move(part_name), std::move(*tree));
    out.partial_ = true;
    return out;
}

// Until this has run, the root lacks all that the filter dropped, so writing it out would lose
// that content. `bytes` should be the part that read() was given, since the ids of added
// definitions were chosen against it. A failed parse returns before anything is changed, and a
// second call does nothing.
Status Numbering::complete(std::string_view bytes) {
    if (!partial_) return {};
    auto tree = xml::parse(bytes);
    if (!tree) return std::unexpected(tree.error());
    root = std::move(*tree);
    // The additions are replayed in the order they were made, each with its own list of followers,
    // so they land relative to the definitions as they did in the partial tree.
    for (auto& [element, before] : added_) insert_into(root, std::move(element), before);
    added_.clear();
    partial_ = false;
    index();
    return {};
}

// Rebuilds the tables from the root. Pointers handed out earlier by num(), first_of_kind() and
// level_in_place() do not survive this, and insert() and complete() both end with it.
void Numbering::index() {
    abstracts.clear();
    abstract_levels.clear();
    nums.clear();
    for (const Element& c : root.elements()) {
        if (c.is("num")) {
            auto id = c.attr("numId");
            const Element* abs = c.child("abstractNumId");
            auto abs_id = abs ? abs->attr("val") : std::nullopt;
            if (!id || !abs_id) continue;
            NumDef d;
            d.num_id = std::string(*id);
            d.abstract_id = std::string(*abs_id);
            for (const Element& o : c.elements()) {
                if (!o.is("lvlOverride")) continue;
                auto at = o.attr("ilvl");
                const std::uint8_t override_level = at ? parse_u8(*at).value_or(0) : 0;
                if (const Element* start = o.child("startOverride")) {
                    d.restarts = true;
                    auto v = start->attr("val");
                    // A start override is filed under the level of its "lvlOverride", while a
                    // replaced level just below is filed under the level its own "lvl" states.
                    d.start_overrides[override_level] = static_cast<std::size_t>(v ? parse_u64(*v).value_or(0) : 0);
                }
                if (const Element* lvl = o.child("lvl")) {
                    auto [level, kind] = level_kind(*lvl);
                    d.overrides[level] = kind;
                    d.override_levels[level] = LevelDef::parse(*lvl);
                }
            }
            nums.push_back(std::move(d));
        } else if (c.is("abstractNum")) {
            auto id = c.attr("abstractNumId");
            if (!id) continue;
            // Levels the definition does not describe remain bullets with a default LevelDef, so a
            // look-up in a known definition finds an entry for levels 0 to 8.
            std::array<ListKind, 9> kinds;
            kinds.fill(ListKind::Bullet);
            std::array<LevelDef, 9> levels;
            for (const Element& lvl : c.elements()) {
                if (!lvl.is("lvl")) continue;
                auto [level, kind] = level_kind(lvl);
                if (level <= 8) {
                    kinds[level] = kind;
                    levels[level] = LevelDef::parse(lvl);
                }
            }
            // Where two abstract definitions share an id the later one wins, in both maps alike,
            // so that kinds and levels come from the same definition.
            abstracts.insert_or_assign(std::string(*id), kinds);
            abstract_levels.insert_or_assign(std::string(*id), std::move(levels));
        }
    }
    // Ids compare as numbers, which puts "9" before "10"; those that are not numbers go last. The
    // sort is stable, so nums with equal keys keep document order.
    auto key = [](const NumDef& d) {
        return parse_u64(d.num_id).value_or(std::numeric_limits<std::uint64_t>::max());
    };
    std::stable_sort(nums.begin(), nums.end(), [&](const NumDef& a, const NumDef& b) { return key(a) < key(b); });
    // Packages from word processors hold a num per list, hundreds of them: look-ups by id and
    // the first num of each kind are answered from an index.
    by_id_.clear();
    first_ = {};
    // emplace leaves an existing entry alone, so of nums with the same id the first in document
    // order answers look-ups. This loop has to finish before the next one, because kind() finds
    // its num through by_id_.
    for (std::size_t i = 0; i < nums.size(); ++i) by_id_.emplace(nums[i].num_id, i);
    for (std::size_t i = 0; i < nums.size(); ++i) {
        // A num counts as bulleted or numbered by its level 0. As nums are sorted, the one
        // remembered for a kind is the one with the lowest numeric id.
        if (auto k = kind(nums[i].num_id, 0); k && !first_[static_cast<std::size_t>(*k)]) {
            first_[static_cast<std::size_t>(*k)] = i;
        }
    }
}

// Levels past 8 are answered as level 8. A level replaced by the num itself comes before the
// abstract definition's; none means that the num is unknown, or that it has no such override and
// its abstract definition is missing.
std::optional<ListKind> Numbering::kind(std::string_view num_id, std::uint8_t level) const {
    level = std::min<std::uint8_t>(level, 8);
    auto at = by_id_.find(num_id);
    if (at == by_id_.end()) return std::nullopt;
    const NumDef& d = nums[at->second];
    if (auto it = d.overrides.find(level); it != d.overrides.end()) return it->second;
    auto a = abstracts.find(d.abstract_id);
    if (a == abstracts.end()) return std::nullopt;
    return a->second[level];
}

const NumDef* Numbering::num(std::string_view num_id) const {
    auto at = by_id_.find(num_id);
    return at == by_id_.end() ? nullptr : &nums[at->second];
}

std::optional<LevelDef> Numbering::level(std::string_view num_id, std::uint8_t level) const {
    const LevelDef* def = level_in_place(num_id, level);
    return def ? std::optional<LevelDef>(*def) : std::nullopt;
}

const LevelDef* Numbering::level_in_place(std::string_view num_id, std::uint8_t level) const {
    const NumDef* d = num(num_id);
    return d ? level_in_place(*d, level) : nullptr;
}

// For a caller that already holds the NumDef, as ListLabels::next does when one label asks for
// several levels. The result points into the tables and is valid until they are indexed again.
const LevelDef* Numbering::level_in_place(const NumDef& d, std::uint8_t level) const {
    level = std::min<std::uint8_t>(level, 8);
    if (auto it = d.override_levels.find(level); it != d.override_levels.end()) return &it->second;
    auto a = abstract_levels.find(d.abstract_id);
    if (a == abstract_levels.end()) return nullptr;
    return &a->second[level];
}

namespace {

metrics::NumberFormat number_format(std::string_view f) {
    using F = metrics::NumberFormat;
    if (f == "decimalZero") return F::DecimalZero;
    if (f == "lowerLetter") return F::LowerLetter;
    if (f == "upperLetter") return F::UpperLetter;
    if (f == "lowerRoman") return F::LowerRoman;
    if (f == "upperRoman") return F::UpperRoman;
    if (f == "none" || f == "bullet") return F::None;
    // Formats without a case of their own, "ordinal" for instance, are numbered as plain decimals.
    return F::Decimal;
}

// Symbol-font bullets are private-use characters; the characters they show.
std::string bullet_text(std::string_view text) {
    std::string out;
    // decode yields a length of at least 1 while `at` is inside the text, malformed bytes
    // included, so the loop always advances.
    for (std::size_t at = 0; at < text.size();) {
        std::size_t len = 1;
        const char32_t c = chars::decode(text, at, &len);
        at += len;
        switch (c) {
            case 0xF0B7: out += "\u2022"; break;
            case 0xF0A7: out += "\u25AA"; break;
            case 0xF0D8: out += "\u27A2"; break;
            case 0xF076: out += "\u2756"; break;
            case 0xF0FC: out += "\u2713"; break;
            case 0xF06E: out += "\u25A0"; break;
            case 0xF0A8: out += "\u25A1"; break;
            default:
                if (c >= 0xF000 && c <= 0xF0FF) out += "\u2022";
                else chars::append_utf8(out, c);
        }
    }
    return out;
}

}  // namespace

// Every call for a known num advances its counter, so this is to be called once per list item, in
// document order. The label points at its LevelDef in the numbering, so it must not be used after
// an insertion there.
std::optional<ListLabels::Label> ListLabels::next(const Numbering& numbering, std::string_view num_id, std::uint8_t level) {
    level = std::min<std::uint8_t>(level, 8);
    const NumDef* d = numbering.num(num_id);
    if (!d) return std::nullopt;
    const bool own = !d->start_overrides.empty();
    // Nums without start overrides share one counter per abstract definition: nums 3 and 7 on
    // abstract 2 both count under "a2", and one list continues the other. A num with overrides
    // counts alone, under "n7". The letter keeps num 2 and abstract 2 apart.
    key_.assign(1, own ? 'n' : 'a');
    key_ += own ? d->num_id : d->abstract_id;
    auto it = counters_.find(key_);
    const bool fresh = it == counters_.end();
    if (fresh) it = counters_.try_emplace(key_).first;
    auto& counts = it->second;
    // The stored count is one below the wanted start because the step below adds one before the
    // number is shown: an override of 5 is stored as 4 and the first item shows 5. Zero is not
    // lowered, as the unsigned value would wrap.
    if (fresh && own) {
        for (const auto& [l, start] : d->start_overrides)
            if (l <= 8) counts[l] = start > 0 ? std::optional<std::size_t>(start - 1) : std::optional<std::size_t>(0);
    }
    // Static because the returned label may point at it.
    static const LevelDef kNone;
    auto def = [&](std::uint8_t l) -> const LevelDef& {
        const LevelDef* found = numbering.level_in_place(*d, l);
        return found ? *found : kNone;
    };
    const LevelDef& mine = def(level);
    counts[level] = counts[level] ? *counts[level] + 1 : mine.start;
    // An item ends the numbering below it: with starts of 1, after 1, 1.1 and 1.2 the next item at
    // level 0 is 2, and the first one under that is 2.1.
    for (std::size_t l = level + 1; l < counts.size(); ++l) counts[l].reset();
    Label out{{}, &mine};
    const std::string_view text = mine.text ? std::string_view(*mine.text) : std::string_view();
    if (mine.format == "bullet") {
        out.text = bullet_text(text);
        return out;
    }
    for (std::size_t at = 0; at < text.size(); ++at) {
        // "%1" stands for level 0, up to "%9" for level 8. With decimal counts of 2 and 3, the
        // text "%1.%2)" at level 1 becomes "2.3)".
        if (text[at] == '%' && at + 1 < text.size() && text[at + 1] >= '1' && text[at + 1] <= '9') {
            const auto l = static_cast<std::uint8_t>(text[at + 1] - '1');
            const LevelDef& of = def(l);
            // A shallower level that has had no item yet shows its start value without being
            // counted, so its own first item will still show that value. Levels deeper than the
            // item's show their start as well.
            const std::size_t n = l <= level && counts[l] ? *counts[l] : of.start;
            out.text += metrics::number_text(number_format(of.format), n);
            ++at;
        } else {
            out.text.push_back(text[at]);
        }
    }
    return out;
}

const NumDef* Numbering::first_of_kind(ListKind kind) const {
    const auto& i = first_[static_cast<std::size_t>(kind)];
    return i ? &nums[*i] : nullptr;
}

// Puts the element in front of the first child element with one of the given names, or at the end
// when there is none. Nodes that are not elements are passed over.
void Numbering::insert_into(Element& tree, Element element, std::span<const std::string> before) {
    auto at = std::find_if(tree.children.begin(), tree.children.end(), [&](const xml::Node& n) {
        const Element* e = n.as_element();
        if (!e) return false;
        return std::any_of(before.begin(), before.end(), [&](std::string_view name) { return e->is(name); });
    });
    tree.children.insert(at, xml::Node(std::move(element)));
}

void Numbering::insert(Element element, std::initializer_list<std::string_view> before) {
    std::vector<std::string> names(before.begin(), before.end());
    // While the tree is partial a copy is set aside, since complete() throws this root away. It
    // has to be taken before the element is moved from.
    if (partial_) added_.emplace_back(element, names);
    insert_into(root, std::move(element), names);
    dirty = true;
    index();
}

// The definition is not in the tree yet, and its id counts as taken only once the caller inserts
// it: two calls without an insertion between them would give the same id.
Element Numbering::new_abstract(std::string& id) const {
    std::vector<std::uint64_t> taken;
    for (const auto& [taken_id, _] : abstracts) {
        if (auto v = parse_u64(taken_id)) taken.push_back(*v);
    }
    id = fmt::format("{}", next_id(std::move(taken)));
    Element abs = w("abstractNum");
    abs.set_attr("w:abstractNumId", id);
    abs.push(w("multiLevelType").with_attr("w:val", "hybridMultilevel"));
    return abs;
}

// Once this has added a definition, first_of_kind() finds its num, so later calls for the same
// kind return the same id and add nothing.
std::string Numbering::ensure(ListKind kind) {
    if (const NumDef* d = first_of_kind(kind)) return d->num_id;
    std::string abs_id;
    Element abs = new_abstract(abs_id);
    static constexpr std::string_view kBullets[] = {"\xE2\x80\xA2", "\xE2\x97\xA6", "\xE2\x96\xAA"};
    static constexpr std::string_view kFormats[] = {"decimal", "lowerLetter", "lowerRoman"};
    // The bullets and formats repeat every three levels. For a numbered list, i = 4 gives
    // "lowerLetter", the text "%5." and a left indent of 3600 twentieths of a point, which is 2.5
    // inches.
    for (int i = 0; i < 9; ++i) {
        Element lvl = w("lvl");
        lvl.set_attr("w:ilvl", fmt::format("{}", i));
        const bool bullet = kind == ListKind::Bullet;
        // The children follow the sequence the WordprocessingML schema sets for a level, so a new
        // one has to go in at its place and not simply at the end.
        lvl.push(w("start").with_attr("w:val", "1"));
        lvl.push(w("numFmt").with_attr("w:val", bullet ? std::string_view("bullet") : kFormats[i % 3]));
        lvl.push(w("lvlText").with_attr("w:val", bullet ? std::string(kBullets[i % 3]) : fmt::format("%{}.", i + 1)));
        lvl.push(w("lvlJc").with_attr("w:val", "left"));
        lvl.push(w("pPr").with_child(
            w("ind").with_attr("w:left", fmt::format("{}", 720 * (i + 1))).with_attr("w:hanging", "360")));
        abs.push(std::move(lvl));
    }
    // The schema wants abstract definitions ahead of the nums, hence the followers named here.
    insert(std::move(abs), {"num", "numIdMacAtCleanup"});
    return add_num(abs_id, false);
}

// Unlike ensure(), this adds a new definition on each call, even when an equal one exists.
std::string Numbering::add_labelled(const std::array<LabelledLevel, 9>& levels) {
    std::string abs_id;
    Element abs = new_abstract(abs_id);
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const LabelledLevel& l = levels[i];
        Element lvl = w("lvl");
        lvl.set_attr("w:ilvl", fmt::format("{}", i));
        lvl.push(w("start").with_attr("w:val", fmt::format("{}", l.start)));
        lvl.push(w("numFmt").with_attr("w:val", l.format));
        // '%' starts a level's number in the text: one of the text's own is doubled.
        auto literal = [](std::string_view t) {
            std::string out;
            for (char c : t) {
                out += c;
                if (c == '%') out += '%';
            }
            return out;
        };
        // The text refers to the level's own number and no other: at i = 1, "(" before and ")"
        // after give "(%2)".
        lvl.push(w("lvlText").with_attr("w:val", fmt::format("{}%{}{}", literal(l.before), i + 1, literal(l.after))));
        lvl.push(w("lvlJc").with_attr("w:val", "left"));
        lvl.push(w("pPr").with_child(
            w("ind").with_attr("w:left", fmt::format("{}", 720 * (i + 1))).with_attr("w:hanging", "360")));
        abs.push(std::move(lvl));
    }
    insert(std::move(abs), {"num", "numIdMacAtCleanup"});
    return add_num(abs_id, false);
}

// The abstract definition should be in the tree by the time the num is looked up, or kind() has no
// answer for it.
std::string Numbering::add_num(std::string_view abstract_id, bool restart) {
    std::vector<std::uint64_t> taken;
    for (const NumDef& d : nums) {
        if (auto v = parse_u64(d.num_id)) taken.push_back(*v);
    }
    const std::string id = fmt::format("{}", next_id(std::move(taken)));
    Element num = w("num");
    num.set_attr("w:numId", id);
    num.push(w("abstractNumId").with_attr("w:val", abstract_id));
    if (restart) {
        // This override is what sets `restarts` when the num is indexed, and it gives the num a
        // counter of its own in ListLabels instead of its abstract definition's shared one.
        num.push(w("lvlOverride").with_attr("w:ilvl", "0").with_child(w("startOverride").with_attr("w:val", "1")));
    }
    insert(std::move(num), {"numIdMacAtCleanup"});
    return id;
}

std::optional<std::string> Numbering::restart_candidate(ListKind kind,
                                                        const std::unordered_set<std::string>& used) const {
    const NumDef* first = first_of_kind(kind);
    if (!first) return std::nullopt;
    for (const NumDef& d : nums) {
        // Sharing the abstract definition of the first num of the kind makes the restarted list
        // look like the others. `used` rules out nums already taken, since a second list on the
        // same num would continue the first one's numbers.
        if (d.restarts && d.abstract_id == first->abstract_id && !used.contains(d.num_id)) return d.num_id;
    }
    return std::nullopt;
}

// --- list continuity

ListPlan ListFlow::plan(ListKind kind, std::uint8_t level, const Numbering& numbering) const {
    // The current num is kept only if it has the wanted kind at this very level: a numbered item
    // at level 1 cannot stay on a num whose level 1 is a bullet, and goes on to the last num used
    // for numbered items.
    if (current && numbering.kind(*current, level) == kind) return {ListPlan::Use{*current}};
    if (const auto& l = last[static_cast<std::size_t>(kind)]) return {ListPlan::Use{*l}};
    if (const NumDef* d = numbering.first_of_kind(kind)) {
        // Reached when no list of this kind is being continued. A numbered list would pick up the
        // old count if it reused a num already used, so it asks for a restart; bullets show no
        // count and can share the num.
        if (kind == ListKind::Numbered && !used.empty() && used.contains(d->num_id)) return {ListPlan::Restart{}};
        return {ListPlan::Use{d->num_id}};
    }
    return {ListPlan::Fresh{}};
}

// plan() changes nothing itself, so the id finally chosen, new or not, has to be passed here for
// the next plan to see it.
void ListFlow::commit(ListKind kind, const std::string& id) {
    current = id;
    last[static_cast<std::size_t>(kind)] = id;
    used.insert(id);
}

void ListFlow::reset() {
    // `used` is kept on purpose of the restart rule: after a reset, a numbered list whose first
    // num was used before gets a restart from plan() instead of continuing it.
    current.reset();
    last[0].reset();
    last[1].reset();
}

}  // namespace ovisto::document::docx
