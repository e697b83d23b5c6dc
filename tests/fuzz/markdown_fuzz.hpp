// One input of the Markdown reader fuzzer, shared by the libFuzzer target and the corpus
// replay test: any text reads into a document whose runs refer only to images and notes it
// holds, and what it writes reads again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/utf8.hpp"
#include "core/document/formats.hpp"

namespace ovisto::fuzz {

inline void markdown_check(const document::Document& d) {
    auto check = [&](const std::vector<document::Paragraph>& ps) {
        for (const auto& p : ps)
            for (const auto& r : p.runs) {
                if (r.image && *r.image >= d.images.size()) __builtin_trap();
                if (r.note && *r.note >= d.notes.size()) __builtin_trap();
            }
    };
    for (const auto& b : d.blocks) {
        if (const auto* p = document::as_paragraph(b)) check({*p});
        if (const auto* t = document::as_table(b))
            for (const auto& row : t->rows)
                for (const auto& c : row.cells) check(c.paragraphs);
    }
    for (const auto& n : d.notes) check(n.paragraphs);
}

inline void markdown_one(const std::uint8_t* data, std::size_t size) {
    using namespace ovisto::document;
    // The reader sees decoded text, as it does behind the read dispatch.
    const std::string text = lossy_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
    const Document d = markdown::read(text);
    markdown_check(d);
    const std::string written = markdown::write(d);
    if (!is_valid_utf8(written)) __builtin_trap();
    markdown_check(markdown::read(written));
}

}  // namespace ovisto::fuzz
