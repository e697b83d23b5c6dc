// Small hand-written OpenDocument texts for the ODT tests: a flat XML document from its pieces,
// and the same pieces as a zip package.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/document/package/package.hpp"

namespace ovisto::test::odt {

// Each declaration starts with a space, so the whole string can follow an element name directly.
// The root elements of the flat document and of both package parts use it, which lets the pieces
// use these prefixes in any of them.
inline constexpr std::string_view kNamespaces =
    R"( xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0")"
    R"( xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0")"
    R"( xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0")"
    R"( xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0")"
    R"( xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0")"
    R"( xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0")"
    R"( xmlns:xlink="http://www.w3.org/1999/xlink")"
    R"( xmlns:dc="http://purl.org/dc/elements/1.1/")"
    R"( xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0")"
    R"( xmlns:officeooo="http://openoffice.org/2009/office")";

// The strings are pasted into the XML as they are, with no escaping, so they must already be
// well-formed markup using the prefixes declared above. An empty piece leaves its parent element
// empty.
struct Pieces {
    std::string body = {};  // the children of office:text
    std::string styles = {};  // common styles
    std::string automatic = {};  // automatic styles
    std::string masters = {};  // the children of office:master-styles
    std::string fonts = {};  // the children of office:font-face-decls
};

inline std::string flat(const Pieces& p) {
    std::string s = R"(<?xml version="1.0" encoding="UTF-8"?>)";
    s += "\n<office:document";
    s += kNamespaces;
    s += R"( office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">)";
    s += "<office:font-face-decls>" + p.fonts + "</office:font-face-decls>";
    s += "<office:styles>" + p.styles + "</office:styles>";
    s += "<office:automatic-styles>" + p.automatic + "</office:automatic-styles>";
    s += "<office:master-styles>" + p.masters + "</office:master-styles>";
    s += "<office:body><office:text>" + p.body + "</office:text></office:body></office:document>";
    return s;
}

// A package: "styles.xml" holds the common styles, the page layouts (`automatic` goes to both
// parts) and the master pages; "content.xml" the automatic styles and the body. Extra parts
// are added as given.
inline std::string package(const Pieces& p, const std::vector<std::pair<std::string, std::string>>& extra = {},
                           bool with_styles = true) {
    using document::package::Package;
    Package pkg;
    pkg.put("mimetype", "application/vnd.oasis.opendocument.text");
    std::string content = R"(<?xml version="1.0" encoding="UTF-8"?><office:document-content)";
    content += kNamespaces;
    content += ">";
    content += "<office:font-face-decls>" + p.fonts + "</office:font-face-decls>";
    content += "<office:automatic-styles>" + p.automatic + "</office:automatic-styles>";
    content += "<office:body><office:text>" + p.body + "</office:text></office:body></office:document-content>";
    pkg.put("content.xml", content);
    // Without the styles part, `styles` and `masters` are dropped, because content.xml carries
    // neither; the automatic styles remain.
    if (with_styles) {
        std::string styles = R"(<?xml version="1.0" encoding="UTF-8"?><office:document-styles)";
        styles += kNamespaces;
        styles += ">";
        styles += "<office:styles>" + p.styles + "</office:styles>";
        styles += "<office:automatic-styles>" + p.automatic + "</office:automatic-styles>";
        styles += "<office:master-styles>" + p.masters + "</office:master-styles></office:document-styles>";
        pkg.put("styles.xml", styles);
    }
    for (const auto& [name, bytes] : extra) pkg.put(name, bytes);
    // OpenDocument wants the mimetype entry first and uncompressed, so that a file's type can be
    // read at a fixed place. Hence it is put before the other parts and listed here as stored.
    std::vector<std::string> stored = {"mimetype"};
    auto out = std::move(pkg).finish(stored);
    // A package that cannot be finished comes back as an empty string.
    return out ? *out : std::string();
}

// A small valid PNG of red pixels (stored deflate blocks), which LibreOffice shows too.
inline std::string png_bytes(std::uint32_t w = 8, std::uint32_t h = 6) {
    std::string raw;
    for (std::uint32_t y = 0; y < h; ++y) {
        // Every PNG row begins with a filter byte, here 0 for no filter. The default 8 x 6 image
        // thus takes 6 * (1 + 24) = 150 bytes.
        raw.push_back('\0');
        // The length is given because the pixel contains zero bytes, at which a plain literal
        // would end.
        for (std::uint32_t x = 0; x < w; ++x) raw += std::string("\xff\x00\x00", 3);
    }
    auto be32 = [](std::uint32_t v) {
        std::string s;
        for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>(v >> shift & 0xFF));
        return s;
    };
    auto crc32 = [](std::string_view d) {
        std::uint32_t c = 0xFFFFFFFFu;
        for (unsigned char b : d) {
            c ^= b;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        return ~c;
    };
    // Adler-32 of the uncompressed rows, which closes a zlib stream in big-endian order.
    std::uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    // Two bytes of zlib header, then the mark of a final stored block. Its length follows, low
    // byte first, and then the length's complement: 150 gives 96 00 69 FF. The length has sixteen
    // bits, so the rows may come to at most 65535 bytes.
    std::string z = "\x78\x01\x01";
    z.push_back(static_cast<char>(raw.size() & 0xFF));
    z.push_back(static_cast<char>(raw.size() >> 8));
    z.push_back(static_cast<char>(~raw.size() & 0xFF));
    z.push_back(static_cast<char>((~raw.size() >> 8) & 0xFF));
    z += raw + be32(b << 16 | a);
    // A chunk's length counts the data alone, while its checksum covers the type and the data.
    auto chunk = [&](const std::string& type, const std::string& data) {
        return be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(crc32(type + data));
    };
    // After the width and height: 8 bits per sample, colour type 2 (RGB), then the standard
    // compression and filter methods and no interlacing.
    std::string ihdr = be32(w) + be32(h) + std::string("\x08\x02\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1a\n") + chunk("IHDR", ihdr) + chunk("IDAT", z) + chunk("IEND", "");
}

}  // namespace ovisto::test::odt
