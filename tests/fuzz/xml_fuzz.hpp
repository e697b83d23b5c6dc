// One input of the XML fuzzers, shared by the libFuzzer target and the corpus replay test.
// Besides not crashing, a tree that parses must write back to XML that parses to the same tree,
// a tree the quick reader makes must be the general parser's, and the view tree of the input
// must be its element tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/document/package/xml.hpp"
#include "core/document/package/xml_quick.hpp"
#include "core/document/package/xml_view.hpp"

namespace ovisto::fuzz {

inline void xml_one(const std::uint8_t* data, std::size_t size) {
    using namespace ovisto::document;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto tree = xml::parse(bytes);
    std::string_view unmarked = bytes;
    if (unmarked.starts_with("\xEF\xBB\xBF")) unmarked.remove_prefix(3);
    if (auto quick = xml::detail::parse_quick(unmarked)) {
        auto general = xml::detail::parse_general(unmarked);
        if (!general || !(*general == *quick)) __builtin_trap();
    }
    if (tree) {
        auto again = xml::parse(xml::serialize(*tree));
        if (!again || !(*again == *tree)) __builtin_trap();
    }
    // The view tree is the element tree, or the same fault.
    auto view = xml::parse_view(bytes);
    if (view.has_value() != tree.has_value()) __builtin_trap();
    if (tree && !(view->root().copy() == *tree)) __builtin_trap();
    if (!tree && view.error().text != tree.error().text) __builtin_trap();
    std::size_t last_end = 0;
    xml::ScanOptions options;
    options.error_prefix = "malformed workbook xml: ";
    auto st = xml::scan(
        bytes,
        [&](const xml::ScanEvent& ev) -> Status {
            // Spans lie inside the input and do not run backwards.
            if (ev.start > ev.end || ev.end > size || ev.start < last_end) __builtin_trap();
            last_end = ev.kind == xml::ScanEvent::Kind::Text ? ev.start : ev.end;
            return {};
        },
        options);
    (void)st;
}

}  // namespace ovisto::fuzz
