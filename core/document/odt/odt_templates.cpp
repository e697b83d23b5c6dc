/*
 * Builds the fixed XML that a new text document starts from, as element trees held in memory and
 * returned by value. The styles part is assembled on top of the shared root element, so it carries
 * the common namespace declarations, while the manifest has a root and a namespace of its own.
 * Paragraph styles for roles are made separately and name "Standard" as parent and next style,
 * which is the one paragraph style the styles template defines. The functions share no mutable
 * state and can be called in any order.
 */
#include "core/document/odt/odt_templates.hpp"

#include <string>

namespace ovisto::document::odt {

xml::Element root(std::string_view name) {
    xml::Element e{std::string(name)};
    // The prefixes used by the other builders, such as "style:" and "fo:", resolve only because
    // they are declared here on the root.
    for (const auto& [prefix, uri] : kNamespaces) e.attrs.emplace_back("xmlns:" + std::string(prefix), std::string(uri));
    e.attrs.emplace_back("office:version", "1.3");
    return e;
}

xml::Element styles_template() {
    xml::Element doc = root("office:document-styles");
    doc.push(xml::Element("office:styles")
                 .with_child(xml::Element("style:style")
                                 .with_attr("style:name", "Standard")
                                 .with_attr("style:family", "paragraph")
                                 .with_attr("style:class", "text")));
    // The layout must carry the same name that the master page below refers to; renaming one
    // without the other leaves the master page pointing at nothing.
    doc.push(xml::Element("office:automatic-styles")
                 .with_child(xml::Element("style:page-layout")
                                 .with_attr("style:name", "ZqPage")
                                 .with_child(xml::Element("style:page-layout-properties"))));
    doc.push(xml::Element("office:master-styles")
                 .with_child(xml::Element("style:master-page")
                                 .with_attr("style:name", "Standard")
                                 .with_attr("style:page-layout-name", "ZqPage")));
    return doc;
}

xml::Element manifest_template() {
    auto entry = [](std::string_view path, std::string_view type) {
        return xml::Element("manifest:file-entry").with_attr("manifest:full-path", path).with_attr("manifest:media-type", type);
    };
    // The "/" entry stands for the whole package, so it carries the document's own media type and
    // a version, unlike the two parts.
    return xml::Element("manifest:manifest")
        .with_attr("xmlns:manifest", "urn:oasis:names:tc:opendocument:xmlns:manifest:1.0")
        .with_attr("manifest:version", "1.3")
        .with_child(entry("/", kMimeType).with_attr("manifest:version", "1.3"))
        .with_child(entry("content.xml", "text/xml"))
        .with_child(entry("styles.xml", "text/xml"));
}

xml::Element role_definition(std::string_view name, Role role, std::uint8_t level) {
    // Level 5 is shown as 3, which gives "Heading 3" at 101%, yet its outline level is written as
    // "5".
    const std::uint8_t shown = level < 1 ? 1 : level > 3 ? 3 : level;
    std::string display(name);
    std::string_view klass = "text";
    xml::Element paragraph("style:paragraph-properties");
    xml::Element text("style:text-properties");
    // OpenDocument keeps separate weights for Western, Asian and complex scripts, so bold text
    // needs the three attributes together.
    auto bold = [&] {
        text.set_attr("fo:font-weight", "bold");
        text.set_attr("style:font-weight-asian", "bold");
        text.set_attr("style:font-weight-complex", "bold");
    };
    switch (role.tag) {
        case Role::Tag::Body:
            break;
        case Role::Tag::Title:
            display = "Title";
            klass = "chapter";
            paragraph.set_attr("fo:text-align", "center");
            text.set_attr("fo:font-size", "28pt");
            bold();
            break;
        case Role::Tag::Heading:
            display = "Heading " + std::to_string(shown);
            paragraph.set_attr("fo:margin-top", "0.423cm");
            paragraph.set_attr("fo:margin-bottom", "0.212cm");
            paragraph.set_attr("fo:keep-with-next", "always");
            // A percentage size is relative to the parent style, so headings grow with "Standard",
            // unlike the fixed point sizes of titles and code.
            text.set_attr("fo:font-size", shown == 1 ? "130%" : shown == 2 ? "115%" : "101%");
            bold();
            break;
        case Role::Tag::Quote:
            display = "Quotations";
            klass = "html";
            paragraph.set_attr("fo:margin-left", "1cm");
            paragraph.set_attr("fo:margin-right", "1cm");
            paragraph.set_attr("fo:margin-top", "0cm");
            paragraph.set_attr("fo:margin-bottom", "0.283cm");
            break;
        case Role::Tag::Code:
            display = "Preformatted Text";
            klass = "html";
            paragraph.set_attr("fo:margin-top", "0cm");
            paragraph.set_attr("fo:margin-bottom", "0cm");
            text.set_attr("fo:font-family", "'Liberation Mono'");
            text.set_attr("style:font-family-generic", "modern");
            text.set_attr("style:font-pitch", "fixed");
            text.set_attr("fo:font-size", "10pt");
            break;
    }
    xml::Element style("style:style");
    style.set_attr("style:name", name);
    style.set_attr("style:display-name", display);
    style.set_attr("style:family", "paragraph");
    style.set_attr("style:parent-style-name", "Standard");
    style.set_attr("style:next-style-name", "Standard");
    if (role.tag == Role::Tag::Heading) style.set_attr("style:default-outline-level", std::to_string(level));
    style.set_attr("style:class", klass);
    // Empty property groups are left out: a body style ends up with neither child, a quote with
    // paragraph properties alone.
    if (!paragraph.attrs.empty()) style.push(std::move(paragraph));
    if (!text.attrs.empty()) style.push(std::move(text));
    return style;
}

}  // namespace ovisto::document::odt
