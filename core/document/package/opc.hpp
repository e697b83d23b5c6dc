// Open Packaging Conventions: the relationships of one part, "[Content_Types].xml", and the
// part-name arithmetic between them. Both wrappers edit their XML tree in place and keep a
// `changed` flag; the owner writes a changed part back.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/document/package/package.hpp"
#include "core/document/package/xml.hpp"
#include "core/base/error.hpp"

namespace ovisto::document::opc {

inline constexpr std::string_view kPackageRelationshipsNs =
    "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr std::string_view kHyperlinkType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink";
inline constexpr std::string_view kContentTypesPart = "[Content_Types].xml";

// "word/document.xml" -> "word/_rels/document.xml.rels"; the package root "" -> "_rels/.rels".
std::string relationships_path(std::string_view part);
// The inverse; none when `path` is not a relationships part name.
std::optional<std::string> source_of_relationships(std::string_view path);
// Everything before the last '/', empty without one.
std::string_view directory(std::string_view part);
// A Target (relative to `base`, or absolute with a leading '/') as a part name. ".." never
// leaves the package: it stops at the root.
std::string resolve_target(std::string_view base, std::string_view target);
// The Target that names `to_part` from a source part in `from_dir`.
std::string relative_target(std::string_view from_dir, std::string_view to_part);
// `path` without "base/" in front, else unchanged.
std::string_view relative_to(std::string_view base, std::string_view path);
// False only when the first TargetMode attribute is exactly "External".
bool is_internal(const xml::Element& relationship);

struct InternalTarget {
    std::string id;
    std::string type;
    std::string part;
};

struct Relationships {
    std::string path;
    std::string base;
    xml::Element root;
    bool changed = false;

    static Result<Relationships> load(package::Package& package, std::string_view source_part);
    static Relationships empty(std::string_view source_part);

    std::vector<const xml::Element*> entries() const;
    std::vector<InternalTarget> internal_targets() const;
    // Appends a new entry with a fresh id ("rIdZq1", "rIdZq2"…) and returns the id.
    std::string insert(std::string_view type, std::string_view target, bool external);
    std::string add_part(std::string_view type, std::string_view target_part);
    // The id of the external hyperlink to `url`, added when there is none yet.
    std::string link(std::string_view url);
    std::optional<std::string> target(std::string_view id) const;
    // What `target` answers for every id that has an answer, from one walk over the entries.
    std::unordered_map<std::string, std::optional<std::string>> targets_by_id() const;
    std::optional<std::string> external(std::string_view id) const;
    std::optional<std::string> by_type(std::string_view type) const;
    // Matches the last path segment of the Type, so transitional and strict forms alike.
    std::optional<std::string> by_kind(std::string_view kind) const;
    void retarget(std::string_view id, std::string_view target_part);
    void remove(std::string_view id);
};

struct ContentTypes {
    xml::Element root;
    bool changed = false;

    // None when the package has no "[Content_Types].xml".
    static Result<std::optional<ContentTypes>> load(package::Package& package);

    std::optional<std::string> default_type(std::string_view ext) const;
    std::optional<std::string> override_type(std::string_view part) const;
    void ensure_default(std::string_view ext, std::string_view content_type);
    void ensure_override(std::string_view part, std::string_view content_type);
    void remove_override(std::string_view part);
};

}  // namespace ovisto::document::opc
