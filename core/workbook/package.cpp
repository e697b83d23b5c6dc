#include "core/workbook/package.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/document/package/opc.hpp"
#include "core/workbook/xmltext.hpp"

namespace ovisto::workbook::package {

namespace {

// A save keeps what it did not change: the comment, and each replaced entry's method, time and mode.
// Parts written anew are deflated at the fastest level: a large worksheet part compresses
// several times faster for a file about a third larger, and every reader inflates any level.
// The large worksheet parts of a workbook are deflated side by side.
zip::WritePolicy policy() {
    return zip::WritePolicy{.keep_comment = true,
                            .replaced_like_source = true,
                            .stored = {},
                            .deflate_level = 1,
                            .deflation = zip::Deflation::parallel};
}

// Two entries of one name would let readers of the same file see different parts.
Status unique_names(const zip::Archive& archive) {
    const auto& entries = archive.entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (archive.find(entries[i].name) != i) {
            return Unexpected(CoreError::convert(fmt::format("workbook package: duplicate entry {}", entries[i].name)));
        }
    }
    return {};
}

// An entry by its part name, else by the same name written with backslashes, as some
// writers on Windows store them.
std::optional<std::size_t> entry_of(const zip::Archive& archive, std::string_view name) {
    if (auto at = archive.find(name)) return at;
    if (name.find('/') == std::string_view::npos) return std::nullopt;
    std::string windows(name);
    std::replace(windows.begin(), windows.end(), '/', '\\');
    return archive.find(windows);
}

bool xml_part(std::string_view name) { return name.ends_with(".xml") || name.ends_with(".rels"); }

}  // namespace

CoreError zip_error(const zip::ZipError& error) {
    return CoreError::convert(fmt::format("workbook package: {}", error.text)).keyed("sheet_editor.error_package");
}
CoreError io_error(std::string_view text) { return CoreError::convert(fmt::format("workbook package: {}", text)); }

Result<std::optional<std::string>> Reader::read(std::string_view name) {
    auto index = entry_of(archive_, name);
    if (!index) return std::optional<std::string>();
    auto bytes = archive_.read(*index);
    if (!bytes) return Unexpected(zip_error(bytes.error()));
    // Parts are read and patched as UTF-8; a UTF-16 part written anew is written so.
    if (xml_part(name)) {
        if (auto text = xmltext::utf16_part(*bytes)) return std::optional<std::string>(std::move(*text));
    }
    return std::optional<std::string>(std::move(*bytes));
}

bool Reader::contains(std::string_view name) const { return entry_of(archive_, name).has_value(); }

std::vector<std::string> Reader::names() const {
    std::vector<std::string> out;
    out.reserve(archive_.entries().size());
    for (const auto& e : archive_.entries()) out.emplace_back(e.name);
    return out;
}

Result<Package> Package::create(std::string bytes, zip::Limits limits) {
    Package package(std::make_shared<const std::string>(std::move(bytes)), limits);
    auto reader = package.open();
    if (!reader) return Unexpected(reader.error());
    return package;
}

Result<Reader> Package::open() const {
    auto archive = zip::Archive::open(bytes_, limits_);
    if (!archive) return Unexpected(zip_error(archive.error()));
    if (auto ok = unique_names(*archive); !ok) return Unexpected(ok.error());
    return Reader(std::move(*archive));
}

Result<std::optional<std::string>> Package::read(std::string_view name) const {
    auto reader = open();
    if (!reader) return Unexpected(reader.error());
    return reader->read(name);
}

Result<std::vector<std::string>> Package::names() const {
    auto reader = open();
    if (!reader) return Unexpected(reader.error());
    return reader->names();
}

bool Package::contains(std::string_view name) const {
    auto reader = open();
    return reader && reader->contains(name);
}

Result<std::string> Package::rewrite(const Edits& edits) const {
    auto reader = open();
    if (!reader) return Unexpected(reader.error());
    // Changed entries keep the names they are stored under.
    auto stored = [&](const std::string& name) {
        const auto at = entry_of(reader->archive(), name);
        return at ? std::string(reader->archive().entries()[*at].name) : name;
    };
    std::map<std::string, std::string, std::less<>> replaced;
    for (const auto& [name, bytes] : edits.replaced) replaced.emplace(stored(name), bytes);
    std::set<std::string, std::less<>> removed;
    for (const auto& name : edits.removed) removed.insert(stored(name));
    zip::Changes changes{replaced, removed, edits.added, {}};
    auto out = zip::rewrite(&reader->archive(), changes, policy());
    if (!out) return Unexpected(zip_error(out.error()));
    return std::move(*out);
}

Result<std::string> build(const std::vector<std::pair<std::string, std::string>>& entries) {
    auto out = zip::build(entries, policy());
    if (!out) return Unexpected(zip_error(out.error()));
    return std::move(*out);
}

std::string resolve(std::string_view base, std::string_view target) {
    return document::opc::resolve_target(base, target);
}

std::string relative(std::string_view dir, std::string_view name) {
    if (!dir.empty() && name.size() > dir.size() && name.starts_with(dir) && name[dir.size()] == '/') {
        return std::string(name.substr(dir.size() + 1));
    }
    return fmt::format("/{}", name);
}

std::string_view directory(std::string_view name) { return document::opc::directory(name); }

std::string rels_path(std::string_view name) { return document::opc::relationships_path(name); }

}  // namespace ovisto::workbook::package
