// What a new OpenDocument text is built from: the root elements with their namespaces, the
// default styles part and manifest, and the paragraph styles that stand for document roles.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "core/document/model.hpp"
#include "core/document/package/xml.hpp"

namespace ovisto::document::odt {

// The prefixes every content and styles root we write declares, in this order.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kNamespaces = {{
    {"office", "urn:oasis:names:tc:opendocument:xmlns:office:1.0"},
    {"style", "urn:oasis:names:tc:opendocument:xmlns:style:1.0"},
    {"text", "urn:oasis:names:tc:opendocument:xmlns:text:1.0"},
    {"table", "urn:oasis:names:tc:opendocument:xmlns:table:1.0"},
    {"draw", "urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"},
    {"fo", "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"},
    {"xlink", "http://www.w3.org/1999/xlink"},
    {"svg", "urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"},
    {"dc", "http://purl.org/dc/elements/1.1/"},
}};

inline constexpr std::string_view kMimeType = "application/vnd.oasis.opendocument.text";

// An element of this name declaring the nine namespaces, then "office:version" = "1.3".
xml::Element root(std::string_view name);
// "Standard", an empty page layout "ZqPage" and the master page "Standard" that uses it.
xml::Element styles_template();
// The package itself, "content.xml" and "styles.xml"; pictures are added by the writer.
xml::Element manifest_template();
// The common paragraph style for a role (a heading's level picks its size; 0 counts as 1,
// above 3 as 3, while the outline level is written as given).
xml::Element role_definition(std::string_view name, Role role, std::uint8_t level);

}  // namespace ovisto::document::odt
