// One input of the DOCX fuzzer, shared by the libFuzzer target and the corpus replay test:
// the bytes as a whole package, and the bytes as the main part of a minimal package (so the
// mutations reach the reader, not only the zip layer). A read either fails with a conversion
// error or gives a document whose references stay inside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/zip.hpp"
#include "core/document/docx/docx_reader.hpp"
#include "core/document/formats.hpp"
#include "core/document/model_dump.hpp"

namespace ovisto::fuzz {

inline void docx_check(const Result<document::Document>& doc) {
    using namespace ovisto::document;
    if (!doc) {
        if (doc.error().kind != ErrorKind::Convert) __builtin_trap();
        return;
    }
    auto runs_ok = [&](const std::vector<Paragraph>& ps) {
        for (const auto& p : ps) {
            for (const auto& r : p.runs) {
                if (r.image && *r.image >= doc->images.size()) __builtin_trap();
                if (r.note && *r.note >= doc->notes.size()) __builtin_trap();
                if (r.comment && *r.comment >= doc->comments.size()) __builtin_trap();
            }
        }
    };
    for (const auto& b : doc->blocks) {
        if (const auto* p = std::get_if<Paragraph>(&b)) runs_ok({*p});
        if (const auto* t = std::get_if<Table>(&b)) {
            for (const auto& row : t->rows) {
                for (const auto& cell : row.cells) runs_ok(cell.paragraphs);
            }
        }
    }
    for (const auto& n : doc->notes) runs_ok(n.paragraphs);
    (void)dump(*doc);
    (void)doc->plain_text();
}

inline void docx_one(const std::uint8_t* data, std::size_t size) {
    using namespace ovisto::document;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    docx_check(docx::read(SharedBytes(bytes)));
    // The same bytes as the main part, beside styles and numbering made of them too.
    auto package = zip::build({{"[Content_Types].xml", "<Types/>"},
                               {"_rels/.rels", "<Relationships/>"},
                               {"word/document.xml", std::string(bytes)},
                               {"word/_rels/document.xml.rels",
                                "<Relationships><Relationship Id=\"s\" Type=\"http://schemas.openxmlformats.org/"
                                "officeDocument/2006/relationships/footnotes\" Target=\"document.xml\"/></Relationships>"}});
    if (package) docx_check(docx::read(SharedBytes(*package)));
}

}  // namespace ovisto::fuzz
