/*
 * Opens an office package held in memory, hands out its parts by name and builds a new archive
 * around changed parts. Opening checks the entry names first, so later lookups by name have one
 * answer. Relationship lookup goes through the ordinary part reader and so parses text already
 * turned from UTF-16 into UTF-8. Targets come back resolved to names in the form the reader takes,
 * which lets a caller follow them from part to part. Failures of the zip layer become conversion
 * errors in one helper.
 */
#include "core/doc_translate/package.hpp"

#include <memory>
#include <unordered_set>

#include <fmt/format.h>

#include "core/base/utf8.hpp"
#include "core/doc_translate/xml.hpp"
#include "core/document/package/xml.hpp"

namespace ovisto::doc_translate::package {

namespace {

CoreError package_error(const zip::ZipError& err) {
    // The zip layer's inflation caps: the part (or the package so far) is too large to read.
    if (zip::too_large(err))
        return CoreError::convert(fmt::format("document package: part too large ({})", err.text)).keyed("files.too_large");
    return CoreError::convert(fmt::format("document package: {}", err.text));
}

// The test is case-sensitive and looks at the ending alone: "word/document.xml" passes,
// "word/media/image1.png" does not and is returned byte for byte.
bool is_xml_name(std::string_view name) { return name.ends_with(".xml") || name.ends_with(".rels"); }

// UTF-16 parts are read as UTF-8, found by their mark or by a first character '<' without one.
constexpr document::xml::Utf16Reading kUtf16{.error_prefix = "document xml: malformed UTF-16", .bare_open = true};

}  // namespace

Result<Package> Package::open(const std::string& bytes) {
    // A shared pointer that owns nothing: the caller keeps the bytes alive.
    std::shared_ptr<const std::string> view(std::shared_ptr<const void>(), &bytes);
    auto archive = zip::Archive::open(std::move(view));
    if (!archive) return Unexpected(package_error(archive.error()));
    // Holds views of the entry names, so it is used before the archive is moved into the result.
    std::unordered_set<std::string_view> seen;
    for (const auto& e : archive->entries()) {
        if (e.name.empty() || e.name.find('\0') != std::string::npos)
            return Unexpected(CoreError::convert("document package: an entry has an invalid name"));
        // Names are compared byte for byte: "a.xml" twice is refused, "a.xml" beside "A.xml" is
        // not.
        if (!seen.insert(e.name).second)
            return Unexpected(CoreError::convert(fmt::format("document package: duplicate entry {}", e.name)));
    }
    return Package(std::move(*archive));
}

Result<std::optional<std::string>> Package::read(std::string_view name) {
    auto index = archive_.find(name);
    // A missing part is a success without a value, not an error; relationships() depends on this
    // to return an empty list.
    if (!index) return std::optional<std::string>();
    auto bytes = archive_.read(*index);
    if (!bytes) return Unexpected(package_error(bytes.error()));
    if (is_xml_name(name)) {
        auto utf8 = document::xml::utf8_of_utf16(name, *bytes, kUtf16);
        if (!utf8) return Unexpected(utf8.error());
        // Without a converted text the bytes needed no conversion, and the code falls through to
        // return them unchanged.
        if (*utf8) return utf8;
    }
    return std::optional<std::string>(std::move(*bytes));
}

Result<std::vector<Relationship>> Package::relationships(std::string_view part) {
    auto bytes = read(relationships_part(part));
    if (!bytes) return Unexpected(bytes.error());
    std::vector<Relationship> out;
    if (!*bytes) return out;
    // Each attribute is the first of its name, as Element::attr reads it; the values of an
    // external relationship (every hyperlink of a long document has one) are never decoded.
    const std::string_view base = directory_of(part);
    // The reader works over the string held in `bytes`, which has to stay in place until the loop
    // ends.
    xml::Reader reader(**bytes);
    for (;;) {
        auto ev = reader.next();
        if (!ev) return Unexpected(ev.error());
        if (!*ev) break;
        // Accepts the tag both as an empty element and as a start tag with a separate end tag.
        if ((*ev)->kind != xml::Event::Kind::Start && (*ev)->kind != xml::Event::Kind::Empty) continue;
        const xml::Element& tag = reader.element();
        if (!tag.is(xml::Ns::PackageRelationships, "Relationship")) continue;
        std::optional<std::string_view> id, type, target, mode;
        for (const auto& a : tag.attributes()) {
            if (a.ns != xml::Ns::None) continue;
            std::optional<std::string_view>* slot = a.local == "Id"           ? &id
                                                    : a.local == "Type"       ? &type
                                                    : a.local == "Target"     ? &target
                                                    : a.local == "TargetMode" ? &mode
                                                                              : nullptr;
            // A slot already filled is left alone, so a repeated attribute cannot override the
            // first.
            if (slot && !*slot) *slot = a.raw_value;
        }
        // Tested before the other values are decoded. A mode that is absent, undecodable or
        // anything but "External" leaves the relationship internal.
        if (mode) {
            auto value = xml::unescape_attribute(*mode);
            if (value && *value == "External") continue;
        }
        // An incomplete relationship is passed over, so the rest of the part can still be used.
        if (!id || !type || !target) continue;
        auto id_text = xml::unescape_attribute(*id);
        auto type_text = xml::unescape_attribute(*type);
        auto target_text = xml::unescape_attribute(*target);
        if (!id_text || !type_text || !target_text) continue;
        // A view into `type_text`, copied into the result before that string goes. "a/b/styles"
        // gives "styles"; a type without a slash stays whole.
        std::string_view kind = *type_text;
        auto slash = kind.rfind('/');
        if (slash != std::string_view::npos) kind.remove_prefix(slash + 1);
        out.push_back({std::move(*id_text), std::string(kind), resolve_target(base, *target_text)});
    }
    return out;
}

std::vector<std::string> Package::names() const {
    std::vector<std::string> out;
    out.reserve(archive_.entries().size());
    for (const auto& e : archive_.entries()) out.emplace_back(e.name);
    return out;
}

bool Package::contains(std::string_view name) const { return archive_.find(name).has_value(); }

Result<std::string> Package::rewrite(const Replacements& replaced) const {
    zip::Changes changes;
    // Names the archive does not have are dropped here, so a rewrite changes entries but never
    // adds one.
    for (const auto& [name, bytes] : replaced)
        if (contains(name)) changes.replaced.emplace(name, bytes);
    zip::WritePolicy policy;
    policy.keep_comment = true;
    policy.replaced_like_source = true;
    policy.deflation = zip::Deflation::parallel;  // the translated sheets or slides of a large file side by side
    auto out = zip::rewrite(&archive_, changes, policy);
    if (!out) return Unexpected(package_error(out.error()));
    return std::move(*out);
}

std::string relationships_part(std::string_view part) {
    auto slash = part.rfind('/');
    std::string_view dir = slash == std::string_view::npos ? std::string_view() : part.substr(0, slash);
    std::string_view file = slash == std::string_view::npos ? part : part.substr(slash + 1);
    std::string out;
    // A part at the top gets no directory, and so no leading '/', which would keep the name from
    // matching an entry.
    if (!dir.empty()) {
        out += dir;
        out += '/';
    }
    out += "_rels/";
    out += file;
    out += ".rels";
    return out;
}

std::string_view directory_of(std::string_view part) {
    auto slash = part.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : part.substr(0, slash);
}

// Joins first and cleans up afterwards: "ppt/slides" with "../media/image1.png" keeps ppt and
// slides, drops slides at "..", then adds the rest, giving "ppt/media/image1.png".
std::string resolve_target(std::string_view base_directory, std::string_view target) {
    std::string joined;
    // A leading '/' counts from the package root, so the base directory is ignored.
    if (target.starts_with('/')) {
        joined = target.substr(1);
    } else if (!base_directory.empty()) {
        joined = fmt::format("{}/{}", base_directory, target);
    } else {
        joined = target;
    }
    // The segments are views into `joined`, which must not change until `out` is built.
    std::vector<std::string_view> kept;
    std::string_view rest = joined;
    while (true) {
        auto slash = rest.find('/');
        std::string_view seg = rest.substr(0, slash);
        if (seg == "..") {
            if (!kept.empty()) kept.pop_back();
        } else if (!seg.empty() && seg != ".") {
            kept.push_back(seg);
        }
        // Has to come before the next step: with no slash left, `slash + 1` wraps to 0, nothing
        // would be removed and the loop would not end.
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    std::string out;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i) out += '/';
        out += kept[i];
    }
    return out;
}

}  // namespace ovisto::doc_translate::package
