// The numbering definitions of a DOCX package (which list kind a numbering id has at a
// level, and the definitions added when a document has none that fit) and the list
// continuity that the writer drives to choose ids and the reader replays to tell whether a
// paragraph's source id is the one the writer would choose.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "core/document/model.hpp"
#include "core/document/package/xml.hpp"
#include "core/base/error.hpp"

namespace ovisto::document::docx {

// How one level numbers its items, for drawing them: "w:numFmt", "w:lvlText", "w:start" and
// the indents of its "w:pPr" in points.
struct LevelDef {
    std::string format = "decimal";
    std::optional<std::string> text;
    std::size_t start = 1;
    std::optional<float> left;
    std::optional<float> hanging;
    static LevelDef parse(const xml::Element& lvl);
};

struct NumDef {
    std::string num_id;
    std::string abstract_id;
    std::map<std::uint8_t, ListKind> overrides;
    bool restarts = false;
    std::map<std::uint8_t, LevelDef> override_levels;
    std::map<std::uint8_t, std::size_t> start_overrides;
};

// The level ("ilvl") and kind of one "w:lvl": numbered unless its format is missing,
// "none" or "bullet".
std::pair<std::uint8_t, ListKind> level_kind(const xml::Element& lvl);

class Numbering {
public:
    // The part's tree. Definitions made by `read` hold here only what they are made of, with
    // the definitions added since, until `complete` is given the part's bytes again.
    xml::Element root;
    std::optional<std::string> part;
    std::vector<NumDef> nums;  // sorted by numeric id, others last
    std::map<std::string, std::array<ListKind, 9>> abstracts;
    std::map<std::string, std::array<LevelDef, 9>> abstract_levels;
    bool dirty = false;

    Numbering(std::optional<std::string> part, std::optional<xml::Element> tree);
    // The definitions of a part's bytes (none: no part). Only the elements they are read from
    // are built, and the bytes are not kept; a part that does not parse fails as a whole parse
    // of it fails.
    // A part of `halved_from` bytes or more is parsed in two halves at once, its second on a
    // thread of its own, and read as it reads whole.
    static constexpr std::size_t kHalvedFrom = std::size_t{256} << 10;
    static Result<Numbering> read(std::optional<std::string> part, const std::optional<std::string>& bytes,
                                  std::size_t halved_from = kHalvedFrom);
    // Whether `root` holds only what the definitions are made of.
    bool partial() const { return partial_; }
    // Makes `root` the whole tree of `bytes` (the part `read` was given) with the definitions
    // added since, each where it went; nothing when `root` is whole already.
    Status complete(std::string_view bytes);

    std::optional<ListKind> kind(std::string_view num_id, std::uint8_t level) const;
    // A num for a list of this kind, creating the definitions when none fits.
    std::string ensure(ListKind kind);
    std::string add_num(std::string_view abstract_id, bool restart);
    // A num of definitions of their own for a numbered list read from another format: each
    // level numbers in `formats` (a numFmt value) with the text around it and from its start.
    struct LabelledLevel {
        std::string format = "decimal";
        std::string before, after = ".";
        std::uint32_t start = 1;
        bool operator==(const LabelledLevel&) const = default;
    };
    std::string add_labelled(const std::array<LabelledLevel, 9>& levels);
    // An existing restarting num of the first family of this kind, not yet used.
    std::optional<std::string> restart_candidate(ListKind kind, const std::unordered_set<std::string>& used) const;
    // Puts `element` before the first child of one of these local names (else at the end).
    void insert(xml::Element element, std::initializer_list<std::string_view> before);
    // The first num (in `nums` order) whose level 0 has this kind.
    const NumDef* first_of_kind(ListKind kind) const;
    const NumDef* num(std::string_view num_id) const;
    // The level's definition as the num sees it (its override, else its abstract's).
    std::optional<LevelDef> level(std::string_view num_id, std::uint8_t level) const;
    // The same in place; null when there is none.
    const LevelDef* level_in_place(std::string_view num_id, std::uint8_t level) const;
    // The same for a num of `nums`.
    const LevelDef* level_in_place(const NumDef& num, std::uint8_t level) const;

private:
    void index();
    // A new abstract numbering under the first free id, with no levels yet; its id in `id`.
    xml::Element new_abstract(std::string& id) const;
    // By the id's bytes; transparent, so a lookup copies no key.
    struct IdHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, std::size_t, IdHash, std::equal_to<>> by_id_;  // first num of each id
    std::array<std::optional<std::size_t>, 2> first_;    // first_of_kind, by ListKind
    // Puts `element` into `tree` before the first child of one of these local names.
    static void insert_into(xml::Element& tree, xml::Element element, std::span<const std::string> before);
    bool partial_ = false;
    // The definitions added while `root` is partial, in order, with the names each went before.
    std::vector<std::pair<xml::Element, std::vector<std::string>>> added_;
};

struct ListPlan {
    struct Use {
        std::string id;
        bool operator==(const Use&) const = default;
    };
    struct Restart {
        bool operator==(const Restart&) const = default;
    };
    struct Fresh {
        bool operator==(const Fresh&) const = default;
    };
    std::variant<Use, Restart, Fresh> value;
    bool operator==(const ListPlan&) const = default;
};

// The labels the source's numbering gives its list items as they come, Word's way: items of
// nums sharing an abstract definition count on together, a num that overrides a start counts
// on its own, and an item resets the levels below it.
class ListLabels {
public:
    // The label and the level definition (with its indents) of the next item of `num_id` at
    // `level`; none for an unknown num. The definition is the numbering's, valid while it stays.
    struct Label {
        std::string text;
        const LevelDef* level;  // the item's level in the numbering it was given
    };
    std::optional<Label> next(const Numbering& numbering, std::string_view num_id, std::uint8_t level);
    void reset() { counters_.clear(); }

private:
    std::map<std::string, std::array<std::optional<std::size_t>, 9>, std::less<>> counters_;
    std::string key_;  // the counters' key being looked up
};

struct ListFlow {
    std::optional<std::string> current;
    std::array<std::optional<std::string>, 2> last;  // by ListKind
    std::unordered_set<std::string> used;

    ListPlan plan(ListKind kind, std::uint8_t level, const Numbering& numbering) const;
    void commit(ListKind kind, const std::string& id);
    // Forgets the list context; `used` stays, so numbered lists after it restart.
    void reset();
};

}  // namespace ovisto::document::docx
