#include "core/document/docx/docx_numbering.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>

#include "core/document/docx/docx_util.hpp"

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
    for (std::uint64_t v : taken) {
        if (v > n) break;
        if (v == n) ++n;
    }
    return n;
}

}  // namespace

std::pair<std::uint8_t, ListKind> level_kind(const Element& lvl) {
    std::uint8_t level = 0;
    if (auto v = lvl.attr("ilvl")) level = parse_u8(*v).value_or(0);
    ListKind kind = ListKind::Bullet;
    if (const Element* fmt_el = lvl.child("numFmt")) {
        if (auto v = fmt_el->attr("val"); v && *v != "none" && *v != "bullet") kind = ListKind::Numbered;
    }
    return {level, kind};
}

Numbering::Numbering(std::optional<std::string> part_name, std::optional<Element> tree) : part(std::move(part_name)) {
    if (tree) {
        root = std::move(*tree);
    } else {
        root = w("numbering");
        root.set_attr("xmlns:w", kWordNs);
    }
    dirty = false;
    index();
}

namespace {

// What of a numbering part its definitions are read from: each num's abstract id and level
// overrides (their restarts and formats), each abstract definition's level formats.
struct DefinitionFilter {
    enum class Open : std::uint8_t { Other, Num, Abstract, Override, AbstractLevel, OverrideLevel };
    // The kind of the element open at depths 1 to 3.
    std::array<Open, 4> open{};

    static bool keep(void* context, const xml::ScanEvent& tag) {
        return static_cast<DefinitionFilter*>(context)->on(tag);
    }
    bool on(const xml::ScanEvent& tag) {
        const std::string_view name = xml::local(tag.name);
        const std::size_t depth = tag.depth;
        if (depth == 0) return true;
        if (depth > 4) return false;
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
            keep = name == "numFmt";
        }
        if (depth < open.size()) open[depth] = self;
        return keep;
    }
};

}  // namespace

Result<Numbering> Numbering::read(std::optional<std::string> part_name, const std::optional<std::string>& bytes) {
    if (!bytes) return Numbering(std::move(part_name), std::nullopt);
    DefinitionFilter filter;
    auto tree = xml::parse(*bytes, xml::TreeFilter{&DefinitionFilter::keep, &filter});
    if (!tree) return std::unexpected(tree.error());
    Numbering out(std::move(part_name), std::move(*tree));
    out.partial_ = true;
    return out;
}

Status Numbering::complete(std::string_view bytes) {
    if (!partial_) return {};
    auto tree = xml::parse(bytes);
    if (!tree) return std::unexpected(tree.error());
    root = std::move(*tree);
    for (auto& [element, before] : added_) insert_into(root, std::move(element), before);
    added_.clear();
    partial_ = false;
    index();
    return {};
}

void Numbering::index() {
    abstracts.clear();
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
                if (o.child("startOverride")) d.restarts = true;
                if (const Element* lvl = o.child("lvl")) {
                    auto [level, kind] = level_kind(*lvl);
                    d.overrides[level] = kind;
                }
            }
            nums.push_back(std::move(d));
        } else if (c.is("abstractNum")) {
            auto id = c.attr("abstractNumId");
            if (!id) continue;
            std::array<ListKind, 9> kinds;
            kinds.fill(ListKind::Bullet);
            for (const Element& lvl : c.elements()) {
                if (!lvl.is("lvl")) continue;
                auto [level, kind] = level_kind(lvl);
                if (level <= 8) kinds[level] = kind;
            }
            abstracts.insert_or_assign(std::string(*id), kinds);
        }
    }
    auto key = [](const NumDef& d) {
        return parse_u64(d.num_id).value_or(std::numeric_limits<std::uint64_t>::max());
    };
    std::stable_sort(nums.begin(), nums.end(), [&](const NumDef& a, const NumDef& b) { return key(a) < key(b); });
    // Packages from word processors hold a num per list, hundreds of them: look-ups by id and
    // the first num of each kind are answered from an index.
    by_id_.clear();
    first_ = {};
    for (std::size_t i = 0; i < nums.size(); ++i) by_id_.emplace(nums[i].num_id, i);
    for (std::size_t i = 0; i < nums.size(); ++i) {
        if (auto k = kind(nums[i].num_id, 0); k && !first_[static_cast<std::size_t>(*k)]) {
            first_[static_cast<std::size_t>(*k)] = i;
        }
    }
}

std::optional<ListKind> Numbering::kind(std::string_view num_id, std::uint8_t level) const {
    level = std::min<std::uint8_t>(level, 8);
    auto at = by_id_.find(std::string(num_id));
    if (at == by_id_.end()) return std::nullopt;
    const NumDef& d = nums[at->second];
    if (auto it = d.overrides.find(level); it != d.overrides.end()) return it->second;
    auto a = abstracts.find(d.abstract_id);
    if (a == abstracts.end()) return std::nullopt;
    return a->second[level];
}

const NumDef* Numbering::first_of_kind(ListKind kind) const {
    const auto& i = first_[static_cast<std::size_t>(kind)];
    return i ? &nums[*i] : nullptr;
}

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
    if (partial_) added_.emplace_back(element, names);
    insert_into(root, std::move(element), names);
    dirty = true;
    index();
}

std::string Numbering::ensure(ListKind kind) {
    if (const NumDef* d = first_of_kind(kind)) return d->num_id;
    std::vector<std::uint64_t> taken;
    for (const auto& [id, _] : abstracts) {
        if (auto v = parse_u64(id)) taken.push_back(*v);
    }
    const std::string abs_id = fmt::format("{}", next_id(std::move(taken)));
    Element abs = w("abstractNum");
    abs.set_attr("w:abstractNumId", abs_id);
    abs.push(w("multiLevelType").with_attr("w:val", "hybridMultilevel"));
    static constexpr std::string_view kBullets[] = {"\xE2\x80\xA2", "\xE2\x97\xA6", "\xE2\x96\xAA"};
    static constexpr std::string_view kFormats[] = {"decimal", "lowerLetter", "lowerRoman"};
    for (int i = 0; i < 9; ++i) {
        Element lvl = w("lvl");
        lvl.set_attr("w:ilvl", fmt::format("{}", i));
        const bool bullet = kind == ListKind::Bullet;
        lvl.push(w("start").with_attr("w:val", "1"));
        lvl.push(w("numFmt").with_attr("w:val", bullet ? std::string_view("bullet") : kFormats[i % 3]));
        lvl.push(w("lvlText").with_attr("w:val", bullet ? std::string(kBullets[i % 3]) : fmt::format("%{}.", i + 1)));
        lvl.push(w("lvlJc").with_attr("w:val", "left"));
        lvl.push(w("pPr").with_child(
            w("ind").with_attr("w:left", fmt::format("{}", 720 * (i + 1))).with_attr("w:hanging", "360")));
        abs.push(std::move(lvl));
    }
    insert(std::move(abs), {"num", "numIdMacAtCleanup"});
    return add_num(abs_id, false);
}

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
        if (d.restarts && d.abstract_id == first->abstract_id && !used.contains(d.num_id)) return d.num_id;
    }
    return std::nullopt;
}

// --- list continuity

ListPlan ListFlow::plan(ListKind kind, std::uint8_t level, const Numbering& numbering) const {
    if (current && numbering.kind(*current, level) == kind) return {ListPlan::Use{*current}};
    if (const auto& l = last[static_cast<std::size_t>(kind)]) return {ListPlan::Use{*l}};
    if (const NumDef* d = numbering.first_of_kind(kind)) {
        if (kind == ListKind::Numbered && !used.empty() && used.contains(d->num_id)) return {ListPlan::Restart{}};
        return {ListPlan::Use{d->num_id}};
    }
    return {ListPlan::Fresh{}};
}

void ListFlow::commit(ListKind kind, const std::string& id) {
    current = id;
    last[static_cast<std::size_t>(kind)] = id;
    used.insert(id);
}

void ListFlow::reset() {
    current.reset();
    last[0].reset();
    last[1].reset();
}

}  // namespace ovisto::document::docx
