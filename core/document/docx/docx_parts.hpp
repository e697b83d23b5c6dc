// What both the DOCX reader and writer need from a package before they look at content:
// the main document part, its relationships, the style table, the numbering definitions and
// the content types; attaching new parts beside the main part and writing the changed ones
// back.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/document/docx/docx_numbering.hpp"
#include "core/document/docx/docx_styles.hpp"
#include "core/document/package/opc.hpp"
#include "core/document/package/package.hpp"
#include "core/document/package/xml.hpp"
#include "core/base/error.hpp"

namespace ovisto::document::docx {

// Relationship and content types, transitional forms only (compared exactly).
inline constexpr std::string_view kOfficeDocumentType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
inline constexpr std::string_view kStylesType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";
inline constexpr std::string_view kNumberingType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/numbering";
inline constexpr std::string_view kCommentsType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/comments";
inline constexpr std::string_view kFootnotesType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/footnotes";
inline constexpr std::string_view kStylesContentType =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml";
inline constexpr std::string_view kNumberingContentType =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml";

// "not a word document: missing {}".
CoreError missing(std::string_view what);

struct Parts {
    std::string main;
    opc::Relationships rels;
    Styles styles;
    Numbering numbering;
    opc::ContentTypes types;

    // Finds the main part through the package relationships ("word/document.xml" when they
    // name none) and loads its relationships, the styles, the numbering and the content
    // types. Any of them malformed fails the call.
    static Result<Parts> locate(package::Package& package);

    // What locate reads from the package, the styles and the numbering still unparsed: parsing
    // them needs no package, so it may go on while the package is read further.
    struct Found {
        std::string main;
        opc::Relationships rels;
        std::optional<std::string> styles_name, styles_bytes;
        std::optional<std::string> numbering_name, numbering_bytes;
        opc::ContentTypes types;
    };
    static Result<Found> find(package::Package& package);
    static Result<Parts> parse(Found found);
    // The part parsed; none without a name or when the package lacks it.
    static Result<std::optional<xml::Element>> optional(package::Package& package,
                                                        const std::optional<std::string>& name);

    // Registers a new part beside the main part: (part name, relationship id).
    std::pair<std::string, std::string> attach(std::string_view file_name, std::string_view type,
                                               std::string_view content_type);
    // Puts every changed part into the package (failing only if definitions read from a part
    // no longer find it there).
    Status save(package::Package& package) &&;
};

// The root of a new WordprocessingML part: "w:<name>" declaring w, r and wp.
xml::Element part_root(std::string_view local_name);

}  // namespace ovisto::document::docx
