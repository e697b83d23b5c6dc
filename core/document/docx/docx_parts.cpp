/*
 * Reads the parts of a word document out of a package and writes the altered ones back. `locate`
 * runs `find`, which does the package reads, and hands the bytes to `parse`, which builds the
 * styles and numbering without touching the package. While the document is edited, `attach`
 * registers new parts in the shared `rels` and `types`. `save` ends the life of the object: it
 * writes styles and numbering if dirty, then the relationships and content types that those steps
 * may have changed.
 */
#include "core/document/docx/docx_parts.hpp"

#include <fmt/format.h>

#include "core/document/docx/docx_util.hpp"

namespace ovisto::document::docx {

using xml::Element;

CoreError missing(std::string_view what) {
    return CoreError::convert(fmt::format("not a word document: missing {}", what));
}

// An empty optional inside a successful result means there is no such part, either because no name
// was given or because the package has nothing under it. A failed read or malformed XML is an
// error instead, so callers can tell absent from broken.
Result<std::optional<Element>> Parts::optional(package::Package& package, const std::optional<std::string>& name) {
    if (!name) return std::optional<Element>();
    auto bytes = package.read(*name);
    if (!bytes) return std::unexpected(bytes.error());
    if (!*bytes) return std::optional<Element>();
    auto root = xml::parse(**bytes);
    if (!root) return std::unexpected(root.error());
    return std::optional<Element>(std::move(*root));
}

Result<Parts::Found> Parts::find(package::Package& package) {
    auto package_rels = opc::Relationships::load(package, "");
    if (!package_rels) return std::unexpected(package_rels.error());
    // Without a relationship of the office document type the conventional path is tried, and the
    // check below rejects the package if that part is absent too.
    std::string main = package_rels->by_type(kOfficeDocumentType).value_or("word/document.xml");
    if (!package.contains(main)) return std::unexpected(missing(main));
    auto rels = opc::Relationships::load(package, main);
    if (!rels) return std::unexpected(rels.error());
    // A part that no relationship names yields empty bytes, not an error, so a document without
    // styles or numbering still loads.
    auto read = [&package](const std::optional<std::string>& name) -> Result<std::optional<std::string>> {
        if (!name) return std::nullopt;
        return package.read(*name);
    };
    std::optional<std::string> styles_name = rels->by_type(kStylesType);
    auto styles_bytes = read(styles_name);
    if (!styles_bytes) return std::unexpected(styles_bytes.error());
    std::optional<std::string> numbering_name = rels->by_type(kNumberingType);
    auto numbering_bytes = read(numbering_name);
    if (!numbering_bytes) return std::unexpected(numbering_bytes.error());
    auto types = opc::ContentTypes::load(package);
    if (!types) return std::unexpected(types.error());
    if (!*types) return std::unexpected(missing(opc::kContentTypesPart));
    return Found{std::move(main),           std::move(*rels),           std::move(styles_name),
                 std::move(*styles_bytes),  std::move(numbering_name), std::move(*numbering_bytes),
                 std::move(**types)};
}

Result<Parts> Parts::parse(Found found) {
    auto styles = Styles::read(found.styles_name, found.styles_bytes);
    if (!styles) return std::unexpected(styles.error());
    auto numbering = Numbering::read(found.numbering_name, found.numbering_bytes);
    if (!numbering) return std::unexpected(numbering.error());
    return Parts{std::move(found.main), std::move(found.rels), std::move(*styles), std::move(*numbering),
                 std::move(found.types)};
}

Result<Parts> Parts::locate(package::Package& package) {
    auto found = find(package);
    if (!found) return std::unexpected(found.error());
    return parse(std::move(*found));
}

// The relationship keeps the name relative to the main part, while the content type needs the
// resolved one: with `main` at "word/document.xml", "styles.xml" resolves to "word/styles.xml".
// Returns the part name, then the relationship id.
std::pair<std::string, std::string> Parts::attach(std::string_view file_name, std::string_view type,
                                                  std::string_view content_type) {
    std::string part = opc::resolve_target(opc::directory(main), file_name);
    std::string id = rels.insert(type, file_name, false);
    types.ensure_override(part, content_type);
    return {std::move(part), std::move(id)};
}

namespace {

// Definitions read from a part hold only what they are made of: before they are written, the
// part's bytes (not written yet, so still the source's) make them whole.
template <class Definitions>
Status complete(Definitions& d, package::Package& package) {
    // Definitions with no part have no source bytes to be completed from, so their tree is written
    // as it stands.
    if (!d.partial() || !d.part) return {};
    auto bytes = package.read(*d.part);
    if (!bytes) return std::unexpected(bytes.error());
    if (!*bytes) return std::unexpected(missing(*d.part));
    return d.complete(**bytes);
}

}  // namespace

Status Parts::save(package::Package& package) && {
    if (styles.dirty) {
        if (auto st = complete(styles, package); !st) return st;
        std::string name = styles.part ? *styles.part : attach("styles.xml", kStylesType, kStylesContentType).first;
        package.put(std::move(name), xml::serialize(styles.root));
    }
    // A failure here returns after the styles may already have been put, so the package can be
    // left partly updated.
    if (numbering.dirty) {
        if (auto st = complete(numbering, package); !st) return st;
        std::string name =
            numbering.part ? *numbering.part : attach("numbering.xml", kNumberingType, kNumberingContentType).first;
        package.put(std::move(name), xml::serialize(numbering.root));
    }
    // These come last because `attach` above may add a relationship and an override; written
    // earlier, they would lack the new parts.
    if (rels.changed) package.put(rels.path, xml::serialize(rels.root));
    if (types.changed) package.put(std::string(opc::kContentTypesPart), xml::serialize(types.root));
    return {};
}

Element part_root(std::string_view local_name) {
    Element root = w(local_name);
    xml::ensure_namespace(root, "w", kWordNs);
    xml::ensure_namespace(root, "r", kRelNs);
    xml::ensure_namespace(root, "wp", kDrawingNs);
    return root;
}

}  // namespace ovisto::document::docx
