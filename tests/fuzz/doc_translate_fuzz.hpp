// Inputs of the document translator's fuzzers, shared by the libFuzzer targets and the corpus
// replay test. One part: the quick workbook readers read it in pieces as in one, the events
// tile the input, every vocabulary and locator scans it, restoring a paragraph's own text makes
// no edits, and an upper-cased translation spliced in reads back cleanly. One package:
// extraction as each family never crashes.
#pragma once

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/doc_translate/doc_translate.hpp"
#include "core/doc_translate/format.hpp"
#include "core/doc_translate/scan.hpp"
#include "core/doc_translate/scan_quick.hpp"
#include "core/doc_translate/xml.hpp"

namespace ovisto::fuzz {

// The quick readers of a workbook's parts answer the same in pieces as in one, and what the
// worksheet's answers is what the general scan finds.
inline void check_quick_sheet_readers(std::string_view part) {
    using namespace ovisto::doc_translate;
    const auto cells = scan_quick::shared_string_cells_in_pieces(part, 1);
    const auto texts = scan_quick::plain_shared_strings_in_pieces(part, 1);
    for (std::size_t pieces : {2u, 3u}) {
        if (scan_quick::shared_string_cells_in_pieces(part, pieces) != cells) __builtin_trap();
        if (scan_quick::plain_shared_strings_in_pieces(part, pieces) != texts) __builtin_trap();
    }
    if (cells) {
        auto general = format::shared_string_cells(part);
        if (!general || *general != *cells) __builtin_trap();
    }
}

inline void doc_translate_part_one(const std::uint8_t* data, std::size_t size) {
    using namespace ovisto::doc_translate;
    const std::string part(reinterpret_cast<const char*>(data), size);
    check_quick_sheet_readers(part);
    xml::Reader reader(part);
    std::size_t at = 0;
    bool first = true;
    for (;;) {
        auto ev = reader.next();
        if (!ev || !*ev) break;
        if (first) at = reader.origin(), first = false;
        if ((*ev)->start != at || (*ev)->end <= (*ev)->start || (*ev)->end > size) __builtin_trap();
        at = (*ev)->end;
    }
    const scan::Vocabulary* vocabularies[] = {&scan::wordprocessing(), &scan::drawing(), &scan::spreadsheet(),
                                              &scan::opendocument_text()};
    locate::SharedStringCells cells{{0, {"Sheet", "A1"}}};
    const locate::LocatorSpec specs[] = {locate::LocatorSpec::fixed(locate::Section::body(), false),
                                         locate::LocatorSpec::fixed(locate::Section::slide(1), true),
                                         locate::LocatorSpec::shared_strings(cells),
                                         locate::LocatorSpec::worksheet("Sheet"), locate::LocatorSpec::odf_content(),
                                         locate::LocatorSpec::odf_styles()};
    for (const auto* v : vocabularies) {
        for (const auto& spec : specs) {
            auto locator = locate::make_locator(spec);
            auto found = scan::scan(part, *v, *locator);
            if (!found) continue;
            std::vector<markup::Edit> edits;
            for (const auto& s : *found) {
                auto tagged = s.paragraph.tagged();
                if (!s.paragraph.restore(tagged, part, v->space_preserve).first.empty()) __builtin_trap();
                std::string up;
                for (char c : tagged) up += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                auto more = s.paragraph.restore(up, part, v->space_preserve).first;
                edits.insert(edits.end(), more.begin(), more.end());
            }
            const std::string spliced = markup::splice(part, std::move(edits));
            auto again = locate::make_locator(spec);
            if (!scan::scan(spliced, *v, *again)) __builtin_trap();
        }
    }
}

inline void doc_translate_package_one(const std::uint8_t* data, std::size_t size) {
    using namespace ovisto::doc_translate;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    for (auto f : {DocFormat::Word, DocFormat::Presentation, DocFormat::Spreadsheet, DocFormat::OpenDocument}) {
        auto e = extract(bytes, f);
        if (!e) continue;
        for (std::size_t i = 0; i < e->segments.size(); ++i)
            if (e->segments[i].id != i) __builtin_trap();
    }
}

}  // namespace ovisto::fuzz
