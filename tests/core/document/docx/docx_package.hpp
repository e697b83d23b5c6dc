// Small DOCX packages made in memory for reader tests: a body (and optionally styles,
// numbering, notes, comments, headers, images) wrapped in the parts a package needs.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/zip.hpp"
#include "tests/core/document/office_fixtures.hpp"
#include "tests/support/corpora.hpp"

namespace ovisto::test {

inline constexpr const char* kWordNamespaces =
    R"( xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")"
    R"( xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")"
    R"( xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing")"
    R"( xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main")"
    R"( xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture")";

// A valid 1 x 1 RGBA PNG (one red pixel): signature, IHDR, IDAT, IEND. Its length is the
// literal's own, so a wrong count cannot read past it.
inline constexpr char kPngBytes[] =
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a"
    "\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x06\x00\x00\x00\x1f\x15\xc4\x89"
    "\x00\x00\x00\x0d\x49\x44\x41\x54\x78\xda\x63\xf8\xcf\xc0\xf0\x1f\x00\x05\x00\x01\xff\x56\xc7\x2f\x0d"
    "\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";

struct DocxParts {
    std::string body;  // the content of w:body
    std::string styles;     // the content of w:styles; empty: no styles part
    std::string numbering;  // the content of w:numbering; empty: no numbering part
    std::string footnotes;  // the content of w:footnotes; empty: none
    std::string comments;   // the content of w:comments; empty: none
    // Further relationships of the main part: id -> (type suffix, target, external).
    struct Rel {
        std::string id, type, target;
        bool external = false;
    };
    std::vector<Rel> rels;
    // Further parts, by name (headers, images, their relationships).
    std::vector<std::pair<std::string, std::string>> extra;
    bool content_types = true;
};

inline std::string word_part(const std::string& root, const std::string& content) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:" + root + kWordNamespaces + ">" +
           content + "</w:" + root + ">";
}

inline std::string make_docx(const DocxParts& p) {
    const std::string rel_ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    std::vector<std::pair<std::string, std::string>> entries;
    if (p.content_types) {
        entries.emplace_back("[Content_Types].xml",
                             R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
                             R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
                             R"(<Default Extension="xml" ContentType="application/xml"/>)"
                             R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)");
    }
    entries.emplace_back("_rels/.rels",
                         R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
                         R"(<Relationship Id="rId1" Type=")" + rel_ns + R"(officeDocument" Target="word/document.xml"/></Relationships>)");
    entries.emplace_back("word/document.xml", word_part("document", "<w:body>" + p.body + "</w:body>"));
    std::string rels = R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
    auto rel = [&](const std::string& id, const std::string& type, const std::string& target, bool external) {
        rels += "<Relationship Id=\"" + id + "\" Type=\"" + rel_ns + type + "\" Target=\"" + target + "\"" +
                (external ? " TargetMode=\"External\"" : "") + "/>";
    };
    if (!p.styles.empty()) {
        rel("rIdS", "styles", "styles.xml", false);
        entries.emplace_back("word/styles.xml", word_part("styles", p.styles));
    }
    if (!p.numbering.empty()) {
        rel("rIdN", "numbering", "numbering.xml", false);
        entries.emplace_back("word/numbering.xml", word_part("numbering", p.numbering));
    }
    if (!p.footnotes.empty()) {
        rel("rIdF", "footnotes", "footnotes.xml", false);
        entries.emplace_back("word/footnotes.xml", word_part("footnotes", p.footnotes));
    }
    if (!p.comments.empty()) {
        rel("rIdC", "comments", "comments.xml", false);
        entries.emplace_back("word/comments.xml", word_part("comments", p.comments));
    }
    for (const auto& r : p.rels) rel(r.id, r.type, r.target, r.external);
    entries.emplace_back("word/_rels/document.xml.rels", rels + "</Relationships>");
    for (const auto& e : p.extra) entries.push_back(e);
    auto zipped = zip::build(entries);
    return zipped ? *zipped : std::string();
}

inline std::string make_docx(const std::string& body) {
    DocxParts p;
    p.body = body;
    return make_docx(p);
}

// The main part of a package, inflated; empty when it has none or it does not read.
inline std::string main_part_of(const std::string& package) {
    auto archive = zip::Archive::open(std::make_shared<const std::string>(package));
    if (!archive) return {};
    const auto at = archive->find("word/document.xml");
    if (!at) return {};
    auto bytes = archive->read(*at);
    return bytes ? *bytes : std::string();
}

// How often `what` occurs in `text`, overlapping ones counted.
inline std::size_t count_of(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A DOCX file by name.
struct DocxSource {
    std::string name;
    std::string bytes;
};

// The DOCX files LibreOffice, python-docx and this project made (the fuzzing corpus's), those
// of the shared corpus and, when asked, those the shared corpus keeps for faults.
inline std::vector<DocxSource> docx_sources(bool with_faults) {
    namespace fs = std::filesystem;
    std::vector<DocxSource> out;
    const fs::path tree(OVISTO_SOURCE_DIR);
    for (const fs::path& p : {tree / "tests/fuzz/corpus/docx/libreoffice.docx", tree / "tests/fuzz/corpus/docx/python_docx.docx",
                              tree / "tests/fuzz/corpus/doc_translate_package/doc.docx"})
        out.push_back({p.filename().string(), read_bytes(p)});
    std::vector<fs::path> dirs{shared_corpus("docx")};
    if (with_faults) dirs.push_back(shared_corpus("faults") / "docx");
    for (const fs::path& dir : dirs) {
        if (!fs::is_directory(dir)) continue;
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.path().extension() == ".docx") out.push_back({entry.path().filename().string(), read_bytes(entry.path())});
    }
    return out;
}

}  // namespace ovisto::test
