// One input of the HTML reader fuzzer, shared by the libFuzzer target and the corpus replay
// test: any text reads into a document whose runs refer only to images and notes it holds; its
// page, written and read again, reads too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/utf8.hpp"
#include "core/document/formats.hpp"

namespace ovisto::fuzz {

inline void html_check_runs(const document::Document& d, const std::vector<document::Paragraph>& ps) {
    for (const auto& p : ps) {
        for (const auto& r : p.runs) {
            if (r.image && *r.image >= d.images.size()) __builtin_trap();
            if (r.note && *r.note >= d.notes.size()) __builtin_trap();
        }
    }
}

inline void html_one(const std::uint8_t* data, std::size_t size) {
    using namespace ovisto::document;
    // The reader sees decoded text, as it does behind the read dispatch.
    std::string text = lossy_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
    auto doc = html::read(text);
    if (!doc) __builtin_trap();
    for (const Block& b : doc->blocks) {
        if (const auto* p = as_paragraph(b)) html_check_runs(*doc, {*p});
        if (const auto* t = as_table(b)) {
            for (const auto& row : t->rows) {
                for (const auto& c : row.cells) html_check_runs(*doc, c.paragraphs);
            }
        }
    }
    for (const auto& n : doc->notes) html_check_runs(*doc, n.paragraphs);
    std::string page = html::write(*doc);
    if (!is_valid_utf8(page) || !html::read(page)) __builtin_trap();
}

}  // namespace ovisto::fuzz
