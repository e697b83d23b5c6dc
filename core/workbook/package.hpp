// core/workbook: the zip package a workbook was read from. The bytes are shared and never
// written; every operation works through one archive opened over them, so a load or a save
// opens the archive once and every part it reads counts against one inflation budget.
// Also the part-name arithmetic of relationship targets.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/zip.hpp"

namespace ovisto::workbook::package {

// Replacements, removals and additions of one rewrite.
struct Edits {
    std::map<std::string, std::string, std::less<>> replaced;
    std::set<std::string, std::less<>> removed;
    std::vector<std::pair<std::string, std::string>> added;
};

// One opened view of a package, for the duration of one operation.
class Reader {
public:
    // The part's uncompressed bytes; none when no entry has exactly that name.
    Result<std::optional<std::string>> read(std::string_view name);
    bool contains(std::string_view name) const;
    // Entry names in central-directory order.
    std::vector<std::string> names() const;
    zip::Archive& archive() { return archive_; }

private:
    friend class Package;
    explicit Reader(zip::Archive archive) : archive_(std::move(archive)) {}
    zip::Archive archive_;
};

class Package {
public:
    // Takes the file's bytes; fails unless they open as a zip archive without two entries of
    // one name.
    static Result<Package> create(std::string bytes, zip::Limits limits = {});

    // One archive over the bytes for a whole load, save or check.
    Result<Reader> open() const;

    // Single-shot conveniences, each over an archive of its own.
    Result<std::optional<std::string>> read(std::string_view name) const;
    Result<std::vector<std::string>> names() const;
    bool contains(std::string_view name) const;

    // A new zip: source entries in order (removed ones left out, replaced ones written anew
    // with the source entry's method, time and mode, the others copied raw), then additions.
    // The archive comment is kept.
    Result<std::string> rewrite(const Edits& edits) const;

    const std::string& bytes() const { return *bytes_; }

private:
    Package(std::shared_ptr<const std::string> bytes, zip::Limits limits)
        : bytes_(std::move(bytes)), limits_(limits) {}
    std::shared_ptr<const std::string> bytes_;
    zip::Limits limits_;
};

// A new zip holding exactly these entries in this order (deflated, 1980-01-01, mode 0644).
Result<std::string> build(const std::vector<std::pair<std::string, std::string>>& entries);

// The part a relationship Target names from a source part in `base` ("." and ".." applied,
// never above the root; a leading "/" is root-relative; no percent-decoding).
std::string resolve(std::string_view base, std::string_view target);
// The Target naming `name` from a source in `dir`: the rest of the name under "dir/", else
// "/" and the whole name.
std::string relative(std::string_view dir, std::string_view name);
// Everything before the last "/", empty without one.
std::string_view directory(std::string_view name);
// "xl/workbook.xml" -> "xl/_rels/workbook.xml.rels"; "" -> "_rels/.rels".
std::string rels_path(std::string_view name);

// The errors of this module: Convert "workbook package: {}".
CoreError zip_error(const zip::ZipError& error);
CoreError io_error(std::string_view text);

}  // namespace ovisto::workbook::package
