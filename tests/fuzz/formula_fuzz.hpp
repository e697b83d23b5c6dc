// One input of the formula and number-format fuzzer, shared by the libFuzzer target and the
// corpus replay test. The first byte picks the offsets and the row or column change; the
// rest is both a formula and a number-format code. Tokens stay inside the text and in order,
// every rewrite answers exactly when the text tokenizes, and valid UTF-8 renders as valid UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/utf8.hpp"
#include "core/workbook/formula.hpp"
#include "core/workbook/numfmt.hpp"

namespace ovisto::fuzz {

inline void formula_one(const std::uint8_t* data, std::size_t size) {
    using namespace ovisto::workbook;
    if (size == 0) return;
    const std::uint8_t pick = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    const auto tokens = formula::tokenize(text);
    if (tokens) {
        std::size_t last = 0;
        for (const auto& t : *tokens) {
            if (t.span.start < last || t.span.end <= t.span.start || t.span.end > text.size()) __builtin_trap();
            if (t.kind == formula::Kind::Reference &&
                (t.address_span.start < t.span.start || t.address_span.end != t.span.end)) {
                __builtin_trap();
            }
            last = t.span.end;
        }
        formula::Parser parser(*tokens);
        if (auto tree = parser.comparison()) {
            std::vector<formula::Reference> refs;
            formula::references(*tree, refs);
            std::size_t nodes = 0;
            formula::walk(*tree, [&](const formula::Expr&) { ++nodes; });
            if (nodes < refs.size() || nodes == 0) __builtin_trap();
        }
    }
    const bool readable = tokens.has_value();
    (void)formula::display_text(text);
    (void)formula::storage_text(text);
    const std::int64_t rows = static_cast<std::int8_t>(pick) * 4097;
    const std::int64_t columns = static_cast<std::int8_t>(pick ^ 0x5A);
    if (formula::shift(text, rows, columns).has_value() != readable) __builtin_trap();
    const structure::Shift change{static_cast<std::uint32_t>(pick % 7) * 100'000u, (pick & 0x30u) == 0x30u ? 0xFFFFFFFFu : pick % 5 + 1u,
                                  (pick & 1) != 0, (pick & 2) != 0};
    if (formula::restructure(text, (pick & 4) != 0, "Sheet1", change).has_value() != readable) __builtin_trap();
    if (formula::targets(text, (pick & 8) != 0, "\xD0\x9B\xD0\xB8\xD1\x81\xD1\x82\x31").has_value() != readable) __builtin_trap();

    const bool valid = is_valid_utf8(text);
    for (double x : {0.0, -1234.5, 45000.75, 1e300, 0.000123, -0.5}) {
        const std::string shown = numfmt::format(text, x);
        if (valid && !is_valid_utf8(shown)) __builtin_trap();
    }
}

}  // namespace ovisto::fuzz
