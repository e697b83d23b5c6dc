// One input of the ODT reader fuzzer, shared by the libFuzzer target and the corpus replay test:
// read the bytes as an OpenDocument text (package or flat XML) under small archive caps; a
// document that reads must refer only to images, notes and comments it holds, keep its spans
// within the table column cap, keep its pages within the page limits, and print.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/limits.hpp"
#include "core/document/model_dump.hpp"
#include "core/document/odt/odt_reader.hpp"
#include "tests/fuzz/page_check.hpp"

namespace ovisto::fuzz {

inline void odt_check_runs(const document::Document& d, const std::vector<document::Paragraph>& ps) {
    for (const auto& p : ps) {
        for (const auto& r : p.runs) {
            if (r.image && *r.image >= d.images.size()) __builtin_trap();
            if (r.note && *r.note >= d.notes.size()) __builtin_trap();
            if (r.comment && *r.comment >= d.comments.size()) __builtin_trap();
        }
    }
}

inline void odt_one(const std::uint8_t* data, std::size_t size) {
    using namespace ovisto::document;
    zip::Limits limits;
    limits.entries = 2000;
    limits.entry_bytes = 8u << 20;
    limits.total_bytes = 32u << 20;
    auto doc = odt::read_limited(SharedBytes(std::string(reinterpret_cast<const char*>(data), size)), limits);
    if (!doc) return;
    for (const Block& b : doc->blocks) {
        if (const auto* p = as_paragraph(b)) odt_check_runs(*doc, {*p});
        if (const auto* t = as_table(b)) {
            for (const auto& row : t->rows) {
                for (const auto& c : row.cells) {
                    if (c.span > limits::kOdtMaxTableColumns) __builtin_trap();
                    odt_check_runs(*doc, c.paragraphs);
                }
            }
        }
    }
    page_check(doc->section.page);
    for (const BodySection& s : doc->sections) page_check(s.section.page);
    odt_check_runs(*doc, doc->section.header_footer.header);
    odt_check_runs(*doc, doc->section.header_footer.footer);
    for (const auto& n : doc->notes) odt_check_runs(*doc, n.paragraphs);
    (void)dump(*doc);
}

}  // namespace ovisto::fuzz
