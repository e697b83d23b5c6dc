// The document translator's view of an office package: a zip archive over the caller's
// bytes, read part by part and written out once as a new archive in which only the
// translated parts have new contents and every other entry is copied raw. Part names are
// compared byte for byte, case-sensitive, without a leading '/'.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/zip.hpp"

namespace ovisto::doc_translate::package {

// One internal relationship of a relationships part.
struct Relationship {
    std::string id;
    std::string kind;    // the Type after its last '/'
    std::string target;  // resolved to a part name
    bool operator==(const Relationship&) const = default;
};

// Part name -> complete new contents.
using Replacements = std::map<std::string, std::string, std::less<>>;

class Package {
public:
    // Reads the central directory over `bytes`, which must outlive the package. A package with
    // two entries of one name is refused: readers would see the first and office suites may
    // see the other.
    static Result<Package> open(const std::string& bytes);
    // A temporary would be gone before the package reads it.
    static Result<Package> open(const std::string&& bytes) = delete;

    Package(Package&&) noexcept = default;
    Package& operator=(Package&&) noexcept = default;

    // The whole part inflated and CRC-checked; none when there is no entry of exactly that name.
    // An XML part in UTF-16 comes as UTF-8, its declaration saying so.
    Result<std::optional<std::string>> read(std::string_view name);
    // The internal relationships whose source is `part` ("" for the package); empty without a
    // relationships part.
    Result<std::vector<Relationship>> relationships(std::string_view part);
    // Entry names in central directory order.
    std::vector<std::string> names() const;
    bool contains(std::string_view name) const;
    // A new archive: entries in the source order, those named in `replaced` with their new
    // contents (method, time and mode kept), all others copied raw; the comment kept.
    Result<std::string> rewrite(const Replacements& replaced) const;

private:
    explicit Package(zip::Archive archive) : archive_(std::move(archive)) {}
    zip::Archive archive_;
};

// "word/document.xml" -> "word/_rels/document.xml.rels"; "" -> "_rels/.rels".
std::string relationships_part(std::string_view part);
// The directory of a part name: the text before its last '/', empty without one.
std::string_view directory_of(std::string_view part);
// A Target resolved against the source part's directory, with "." and ".." segments applied
// (".." at the top is dropped) and empty segments removed.
std::string resolve_target(std::string_view base_directory, std::string_view target);

}  // namespace ovisto::doc_translate::package
