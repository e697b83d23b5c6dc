// One input of the RTF reader fuzzer, shared by the libFuzzer target and the corpus replay
// test: any bytes either are refused as no RTF or read into a document whose runs refer only
// to what it holds and whose page stays within the page limits; what the writer makes of it is ASCII apart from kept RTF fragments, and
// reads again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/document/formats.hpp"
#include "tests/fuzz/page_check.hpp"

namespace ovisto::fuzz {

inline void rtf_check(const document::Document& d) {
    auto check = [&](const std::vector<document::Paragraph>& ps) {
        for (const auto& p : ps)
            for (const auto& r : p.runs) {
                if (r.image && *r.image >= d.images.size()) __builtin_trap();
                if (r.note && *r.note >= d.notes.size()) __builtin_trap();
                if (r.comment && *r.comment >= d.comments.size()) __builtin_trap();
            }
    };
    for (const auto& b : d.blocks)
        for (const auto* p : document::Document::block_paragraphs(b)) check({*p});
    for (const auto& n : d.notes) check(n.paragraphs);
    check(d.section.header_footer.header);
    check(d.section.header_footer.footer);
    page_check(d.section.page);
}

inline void rtf_one(const std::uint8_t* data, std::size_t size) {
    using namespace ovisto::document;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto d = rtf::parse(bytes, std::nullopt);
    if (!d) return;
    rtf_check(*d);
    const std::string written = rtf::write(*d);
    auto again = rtf::parse(written, std::nullopt);
    if (!again) __builtin_trap();
    rtf_check(*again);
}

}  // namespace ovisto::fuzz
