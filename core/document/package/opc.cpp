/*
 * Reads and edits the two kinds of bookkeeping XML in an office package: relationship lists and
 * the content type table. Part names are handled without a leading slash, while relationship
 * targets are stored relative to the source part's directory, so names are converted on the way in
 * and on the way out. Loading parses a part into a tree, look-ups walk that tree, and edits alter
 * it in memory and raise a changed flag. No method here writes the tree back to the package.
 */
#include "core/document/package/opc.hpp"

#include <set>

#include <fmt/format.h>

#include "core/base/ascii.hpp"

namespace ovisto::document::opc {

namespace {

// Returns views into the argument, which must outlive them. Empty segments are dropped, so
// "/a//b/" gives "a" and "b".
std::vector<std::string_view> segments(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t slash = path.find('/', i);
        if (slash == std::string_view::npos) slash = path.size();
        if (slash > i) out.push_back(path.substr(i, slash - i));
        i = slash + 1;
    }
    return out;
}

std::optional<std::string> owned(std::optional<std::string_view> v) {
    if (!v) return std::nullopt;
    return std::string(*v);
}

}  // namespace

// --- part names

std::string relationships_path(std::string_view part) {
    // An empty source name stands for the package itself. Otherwise "word/document.xml" gives
    // "word/_rels/document.xml.rels".
    if (part.empty()) return "_rels/.rels";
    auto slash = part.rfind('/');
    if (slash == std::string_view::npos) return fmt::format("_rels/{}.rels", part);
    return fmt::format("{}/_rels/{}.rels", part.substr(0, slash), part.substr(slash + 1));
}

// The inverse of relationships_path. None means the path is no relationship part, while an empty
// string is a real answer: "_rels/.rels" belongs to the package itself.
std::optional<std::string> source_of_relationships(std::string_view path) {
    auto slash = path.rfind('/');
    std::string_view dir = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
    std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (!file.ends_with(".rels")) return std::nullopt;
    std::string_view stem = file.substr(0, file.size() - 5);
    if (dir == "_rels") return std::string(stem);
    if (!dir.ends_with("/_rels")) return std::nullopt;
    // Cuts the six characters of "/_rels"; the five cut above are ".rels". The parent is empty
    // only for a path that began with a slash, and then the stem alone is returned so that no
    // slash leads the name.
    std::string_view parent = dir.substr(0, dir.size() - 6);
    if (parent.empty()) return std::string(stem);
    return fmt::format("{}/{}", parent, stem);
}

std::string_view directory(std::string_view part) {
    auto slash = part.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : part.substr(0, slash);
}

std::string resolve_target(std::string_view base, std::string_view target) {
    std::string joined;
    // A leading slash means the target counts from the package root, so the base is ignored.
    if (target.starts_with('/')) {
        joined = target.substr(1);
    } else if (!base.empty()) {
        joined = fmt::format("{}/{}", base, target);
    } else {
        joined = target;
    }
    // These views point into joined, which must stay unchanged until out is built.
    std::vector<std::string_view> kept;
    for (std::string_view seg : segments(joined)) {
        if (seg == ".") continue;
        if (seg == "..") {
            // A ".." above the root is swallowed: base "word" with "../../a.xml" gives "a.xml".
            // With "../media/a.png" the same base gives "media/a.png".
            if (!kept.empty()) kept.pop_back();
            continue;
        }
        kept.push_back(seg);
    }
    std::string out;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i) out.push_back('/');
        out += kept[i];
    }
    return out;
}

// Goes the opposite way to resolve_target: drops the shared leading directories, climbs once for
// each one left in from_dir, then descends. From "word/charts" to "word/media/a.png" it gives
// "../media/a.png".
std::string relative_target(std::string_view from_dir, std::string_view to_part) {
    auto from = segments(from_dir);
    auto to = segments(to_part);
    std::size_t common = 0;
    while (common < from.size() && common < to.size() && from[common] == to[common]) ++common;
    std::string out;
    auto add = [&out](std::string_view s) {
        if (!out.empty()) out.push_back('/');
        out += s;
    };
    for (std::size_t i = common; i < from.size(); ++i) add("..");
    for (std::size_t i = common; i < to.size(); ++i) add(to[i]);
    return out;
}

std::string_view relative_to(std::string_view base, std::string_view path) {
    // The size test guards the index, and the slash test keeps "word" from matching "wordy/a.xml",
    // which comes back whole.
    if (path.size() > base.size() && path.starts_with(base) && path[base.size()] == '/') {
        return path.substr(base.size() + 1);
    }
    return path;
}

// An entry without TargetMode counts as internal, since a missing attribute also differs from
// "External".
bool is_internal(const xml::Element& relationship) { return relationship.attr("TargetMode") != "External"; }

// --- Relationships

namespace {

xml::Element empty_relationships_root() {
    return xml::Element("Relationships").with_attr("xmlns", kPackageRelationshipsNs);
}

}  // namespace

// A missing relationship part is no error: the result is an empty list, ready for additions. Only
// a failed read or XML that does not parse is passed on as one.
Result<Relationships> Relationships::load(package::Package& package, std::string_view source_part) {
    Relationships r;
    r.path = relationships_path(source_part);
    r.base = directory(source_part);
    auto bytes = package.read(r.path);
    if (!bytes) return std::unexpected(bytes.error());
    if (*bytes) {
        auto root = xml::parse(**bytes);
        if (!root) return std::unexpected(root.error());
        r.root = std::move(*root);
    } else {
        r.root = empty_relationships_root();
    }
    return r;
}

Relationships Relationships::empty(std::string_view source_part) {
    Relationships r;
    r.path = relationships_path(source_part);
    r.base = directory(source_part);
    r.root = empty_relationships_root();
    // Set before any entry exists, whereas load leaves the flag alone even when it had to make up
    // an empty root.
    r.changed = true;
    return r;
}

// The pointers lead into root's own children, so use them before the tree is edited.
std::vector<const xml::Element*> Relationships::entries() const {
    std::vector<const xml::Element*> out;
    for (const xml::Element& e : root.elements()) {
        if (e.is("Relationship")) out.push_back(&e);
    }
    return out;
}

std::vector<InternalTarget> Relationships::internal_targets() const {
    std::vector<InternalTarget> out;
    for (const xml::Element* e : entries()) {
        if (!is_internal(*e)) continue;
        auto id = e->attr("Id");
        auto type = e->attr("Type");
        auto target_attr = e->attr("Target");
        // An entry lacking any of the three attributes is left out, so callers can rely on all
        // fields coming from the file.
        if (!id || !type || !target_attr) continue;
        out.push_back({std::string(*id), std::string(*type), resolve_target(base, *target_attr)});
    }
    return out;
}

std::string Relationships::insert(std::string_view type, std::string_view target_text, bool is_external) {
    // Holds views of Id values stored inside root; they are last read before the push below alters
    // the tree.
    std::set<std::string_view, std::less<>> used;
    for (const xml::Element* e : entries()) {
        if (auto id = e->attr("Id")) used.insert(*id);
    }
    std::string id;
    // Takes the lowest free number: with rIdZq1 and rIdZq3 present the new id is rIdZq2. Ids must
    // be unique because the look-ups stop at the first match.
    for (std::uint64_t n = 1;; ++n) {
        id = fmt::format("rIdZq{}", n);
        if (!used.contains(id)) break;
    }
    xml::Element rel("Relationship");
    rel.set_attr("Id", id);
    rel.set_attr("Type", type);
    // Written exactly as given. add_part turns a part name into a relative target first, while
    // link hands over the URL untouched.
    rel.set_attr("Target", target_text);
    if (is_external) rel.set_attr("TargetMode", "External");
    root.push(std::move(rel));
    changed = true;
    return id;
}

std::string Relationships::add_part(std::string_view type, std::string_view target_part) {
    return insert(type, relative_target(base, target_part), false);
}

std::string Relationships::link(std::string_view url) {
    for (const xml::Element* e : entries()) {
        // Reuses an entry only when the URL text is identical, so the same link added twice shares
        // one id. A match without an Id cannot be referred to, and a new entry is added instead.
        if (e->attr("Type") == kHyperlinkType && e->attr("TargetMode") == "External" &&
            e->attr("Target") == url) {
            if (auto id = e->attr("Id")) return std::string(*id);
            break;
        }
    }
    return insert(kHyperlinkType, url, true);
}

// Look-ups by id walk the entries in place: a part with many images asks once per image.
std::optional<std::string> Relationships::target(std::string_view id) const {
    for (const xml::Element& e : root.elements()) {
        // External entries are passed over here; external() is the counterpart that sees only
        // those.
        if (!e.is("Relationship") || e.attr("Id") != id || !is_internal(e)) continue;
        auto t = e.attr("Target");
        if (!t) return std::nullopt;
        return resolve_target(base, *t);
    }
    return std::nullopt;
}

std::unordered_map<std::string, std::optional<std::string>> Relationships::targets_by_id() const {
    std::unordered_map<std::string, std::optional<std::string>> out;
    for (const xml::Element& e : root.elements()) {
        if (!e.is("Relationship") || !is_internal(e)) continue;
        auto id = e.attr("Id");
        if (!id) continue;
        // Reserves the id with an empty value first, so the first entry wins even when it has no
        // Target. The map then agrees with what target() returns for that id, except that an
        // unknown id is an absent key.
        auto [at, fresh] = out.try_emplace(std::string(*id));
        if (!fresh) continue;
        if (auto t = e.attr("Target")) at->second = resolve_target(base, *t);
    }
    return out;
}

std::optional<std::string> Relationships::external(std::string_view id) const {
    for (const xml::Element& e : root.elements()) {
        if (!e.is("Relationship") || e.attr("Id") != id || is_internal(e)) continue;
        // Returned as written, not resolved against base, because it does not name a part of the
        // package.
        return owned(e.attr("Target"));
    }
    return std::nullopt;
}

std::optional<std::string> Relationships::by_type(std::string_view type) const {
    for (const xml::Element* e : entries()) {
        // Needs the full type string, and the first internal match in document order decides.
        if (e->attr("Type") != type || !is_internal(*e)) continue;
        auto t = e->attr("Target");
        if (!t) return std::nullopt;
        return resolve_target(base, *t);
    }
    return std::nullopt;
}

// Matches only the last segment of the type, so any type ending in "/image" answers to "image",
// whatever its namespace. Working from internal_targets, it skips entries without an Id, which
// by_type would accept.
std::optional<std::string> Relationships::by_kind(std::string_view kind) const {
    for (auto& t : internal_targets()) {
        std::string_view type = t.type;
        auto slash = type.rfind('/');
        std::string_view last = slash == std::string_view::npos ? type : type.substr(slash + 1);
        if (last == kind) return std::move(t.part);
    }
    return std::nullopt;
}

// Keeps the Id, so references to it from the source part still hold. An unknown id changes nothing
// and leaves the flag as it was.
void Relationships::retarget(std::string_view id, std::string_view target_part) {
    std::string text = relative_target(base, target_part);
    for (xml::Element& e : root.elements_mut()) {
        if (e.attr("Id") == id) {
            e.set_attr("Target", text);
            changed = true;
            return;
        }
    }
}

void Relationships::remove(std::string_view id) {
    // Erases every child element carrying this Id, duplicates included; text nodes are kept.
    auto n = std::erase_if(root.children, [&](const xml::Node& node) {
        const xml::Element* e = node.as_element();
        return e && e->attr("Id") == id;
    });
    if (n > 0) changed = true;
}

// --- ContentTypes

Result<std::optional<ContentTypes>> ContentTypes::load(package::Package& package) {
    auto bytes = package.read(kContentTypesPart);
    if (!bytes) return std::unexpected(bytes.error());
    // Three outcomes: an error, an empty optional when the package has no such part, or the parsed
    // table. Unlike Relationships::load, no empty root is made up.
    if (!*bytes) return std::optional<ContentTypes>();
    auto root = xml::parse(**bytes);
    if (!root) return std::unexpected(root.error());
    return std::optional<ContentTypes>(ContentTypes{std::move(*root), false});
}

std::optional<std::string> ContentTypes::default_type(std::string_view ext) const {
    for (const xml::Element& e : root.elements()) {
        if (!e.is("Default")) continue;
        auto x = e.attr("Extension");
        // Case is ignored, so an entry for "PNG" answers for "png".
        if (x && equal_ignoring_ascii_case(*x, ext)) return owned(e.attr("ContentType"));
    }
    return std::nullopt;
}

std::optional<std::string> ContentTypes::override_type(std::string_view part) const {
    // PartName values begin with a slash and part names here do not, so "word/document.xml" is
    // looked up as "/word/document.xml".
    std::string name = fmt::format("/{}", part);
    for (const xml::Element& e : root.elements()) {
        if (!e.is("Override")) continue;
        auto p = e.attr("PartName");
        if (p && equal_ignoring_ascii_case(*p, name)) return owned(e.attr("ContentType"));
    }
    return std::nullopt;
}

void ContentTypes::ensure_default(std::string_view ext, std::string_view content_type) {
    // An existing entry stays even if its type differs from the one asked for.
    if (default_type(ext)) return;
    root.push(xml::Element("Default").with_attr("Extension", ext).with_attr("ContentType", content_type));
    changed = true;
}

void ContentTypes::ensure_override(std::string_view part, std::string_view content_type) {
    // Looks at overrides alone: a default that already gives the part the same type does not stop
    // the new entry.
    if (override_type(part)) return;
    root.push(xml::Element("Override")
                  .with_attr("PartName", fmt::format("/{}", part))
                  .with_attr("ContentType", content_type));
    changed = true;
}

// Drops every override for the part but no default, so a default for its extension, if there is
// one, remains in the table.
void ContentTypes::remove_override(std::string_view part) {
    std::string name = fmt::format("/{}", part);
    auto n = std::erase_if(root.children, [&](const xml::Node& node) {
        const xml::Element* e = node.as_element();
        if (!e || !e->is("Override")) return false;
        auto p = e->attr("PartName");
        return p && equal_ignoring_ascii_case(*p, name);
    });
    if (n > 0) changed = true;
}

}  // namespace ovisto::document::opc
