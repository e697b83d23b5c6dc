#include "core/doc_translate/package.hpp"

#include <memory>
#include <unordered_set>

#include <fmt/format.h>

#include "core/base/utf8.hpp"
#include "core/doc_translate/xml.hpp"

namespace ovisto::doc_translate::package {

namespace {

CoreError package_error(const zip::ZipError& err) {
    // The zip layer's inflation caps: the part (or the package so far) is too large to read.
    if (zip::too_large(err))
        return CoreError::convert(fmt::format("document package: part too large ({})", err.text)).keyed("files.too_large");
    return CoreError::convert(fmt::format("document package: {}", err.text));
}

bool is_xml_name(std::string_view name) { return name.ends_with(".xml") || name.ends_with(".rels"); }

// A UTF-16 part as the UTF-8 the readers and the splicing work in, its declaration saying so;
// none when the part is not UTF-16 (by its mark, or its first character '<' without one).
Result<std::optional<std::string>> utf8_of_utf16(std::string_view name, std::string_view bytes) {
    if (bytes.size() < 2) return std::optional<std::string>();
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    bool little = false;
    std::size_t at = 0;
    if (b(0) == 0xFF && b(1) == 0xFE) {
        little = true, at = 2;
    } else if (b(0) == 0xFE && b(1) == 0xFF) {
        at = 2;
    } else if (b(0) == '<' && b(1) == 0) {
        little = true;
    } else if (!(b(0) == 0 && b(1) == '<')) {
        return std::optional<std::string>();
    }
    const auto bad = [&](std::size_t where) {
        return Unexpected(CoreError::convert(fmt::format("document xml: malformed UTF-16 in {} at byte {}", name, where)));
    };
    if ((bytes.size() - at) % 2) return bad(bytes.size() - 1);
    const auto unit = [&](std::size_t i) -> char32_t { return little ? b(i) | (b(i + 1) << 8) : (b(i) << 8) | b(i + 1); };
    std::string out;
    out.reserve(bytes.size() / 2 + bytes.size() / 4);
    for (std::size_t i = at; i < bytes.size(); i += 2) {
        char32_t c = unit(i);
        if (c >= 0xDC00 && c <= 0xDFFF) return bad(i);
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 3 >= bytes.size()) return bad(i);
            const char32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) return bad(i);
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        append_utf8(out, c);
    }
    // The declaration's encoding, when it names one, now UTF-8.
    if (out.starts_with("<?xml")) {
        const std::size_t close = out.find("?>");
        const std::size_t key = out.find("encoding", 5);
        if (close != std::string::npos && key != std::string::npos && key < close) {
            const std::size_t open = out.find_first_of("\"'", key);
            const std::size_t end = open < close ? out.find(out[open], open + 1) : std::string::npos;
            if (end != std::string::npos && end < close) out.replace(open + 1, end - open - 1, "UTF-8");
        }
    }
    return std::optional<std::string>(std::move(out));
}

}  // namespace

Result<Package> Package::open(const std::string& bytes) {
    // A shared pointer that owns nothing: the caller keeps the bytes alive.
    std::shared_ptr<const std::string> view(std::shared_ptr<const void>(), &bytes);
    auto archive = zip::Archive::open(std::move(view));
    if (!archive) return Unexpected(package_error(archive.error()));
    std::unordered_set<std::string_view> seen;
    for (const auto& e : archive->entries()) {
        if (e.name.empty() || e.name.find('\0') != std::string::npos)
            return Unexpected(CoreError::convert("document package: an entry has an invalid name"));
        if (!seen.insert(e.name).second)
            return Unexpected(CoreError::convert(fmt::format("document package: duplicate entry {}", e.name)));
    }
    return Package(std::move(*archive));
}

Result<std::optional<std::string>> Package::read(std::string_view name) {
    auto index = archive_.find(name);
    if (!index) return std::optional<std::string>();
    auto bytes = archive_.read(*index);
    if (!bytes) return Unexpected(package_error(bytes.error()));
    if (is_xml_name(name)) {
        auto utf8 = utf8_of_utf16(name, *bytes);
        if (!utf8) return Unexpected(utf8.error());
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
    xml::Reader reader(**bytes);
    for (;;) {
        auto ev = reader.next();
        if (!ev) return Unexpected(ev.error());
        if (!*ev) break;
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
            if (slot && !*slot) *slot = a.raw_value;
        }
        if (mode) {
            auto value = xml::unescape_attribute(*mode);
            if (value && *value == "External") continue;
        }
        if (!id || !type || !target) continue;
        auto id_text = xml::unescape_attribute(*id);
        auto type_text = xml::unescape_attribute(*type);
        auto target_text = xml::unescape_attribute(*target);
        if (!id_text || !type_text || !target_text) continue;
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

std::string resolve_target(std::string_view base_directory, std::string_view target) {
    std::string joined;
    if (target.starts_with('/')) {
        joined = target.substr(1);
    } else if (!base_directory.empty()) {
        joined = fmt::format("{}/{}", base_directory, target);
    } else {
        joined = target;
    }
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
