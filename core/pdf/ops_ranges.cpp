/*
 * Turns the page selection a user types, such as "1,4-6", into zero-based inclusive ranges and
 * then into page indices. The list parser splits at commas, each item is split at its dash, and
 * each bound is read as a decimal checked against the page count. The first bad item fails the
 * whole list. Ranges keep the typed order and are neither merged nor deduplicated, so "3,1,3"
 * gives pages 2, 0, 2.
 */
#include <fmt/format.h>

#include "core/base/utf8.hpp"
#include "core/pdf/ops.hpp"

namespace ovisto::ops {

Result<std::vector<PageRange>> PageRange::parse_list(std::string_view text, std::size_t page_count) {
    std::vector<PageRange> ranges;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        const std::string_view item = trim(text.substr(start, comma - start));
        if (!item.empty()) {
            auto range = parse_one(item, page_count);
            if (!range) return Unexpected(range.error());
            ranges.push_back(*range);
        }
        // Without a further comma this becomes size + 1, which ends the loop.
        start = comma + 1;
    }
    if (ranges.empty()) return Unexpected(CoreError::pdf(fmt::format("no pages selected in \"{}\"", text)));
    return ranges;
}

// An open side takes the document's edge: of 10 pages "-3" gives {0, 2}, "4-" gives {3, 9} and "-"
// gives {0, 9}.
Result<PageRange> PageRange::parse_one(std::string_view item, std::size_t page_count) {
    std::uint64_t start = 0, end = 0;
    if (const std::size_t dash = item.find('-'); dash != std::string_view::npos) {
        auto a = parse_bound(item.substr(0, dash), 1, page_count);
        if (!a) return Unexpected(a.error());
        auto b = parse_bound(item.substr(dash + 1), page_count, page_count);
        if (!b) return Unexpected(b.error());
        start = *a;
        end = *b;
    } else {
        auto a = parse_bound(item, 0, page_count);
        if (!a) return Unexpected(a.error());
        start = end = *a;
    }
    // Fallback bounds skip the range check, so this also rejects "-" when there are no pages (1 >
    // 0).
    if (start < 1 || start > end) return Unexpected(CoreError::pdf(fmt::format("invalid page range \"{}\"", item)));
    return PageRange{static_cast<std::size_t>(start - 1), static_cast<std::size_t>(end - 1)};
}

Result<std::uint64_t> PageRange::parse_bound(std::string_view text, std::uint64_t fallback, std::size_t page_count) {
    const std::string_view t = trim(text);
    if (t.empty()) return fallback;
    std::string_view digits = t;
    if (digits.front() == '+') digits.remove_prefix(1);
    auto invalid = [&] { return Unexpected(CoreError::pdf(fmt::format("invalid page number \"{}\"", t))); };
    if (digits.empty()) return invalid();
    std::uint64_t value = 0;
    for (char ch : digits) {
        if (ch < '0' || ch > '9') return invalid();
        const auto digit = static_cast<std::uint64_t>(ch - '0');
        // Tests before multiplying, so value * 10 + digit cannot wrap round to a valid page.
        if (value > (UINT64_MAX - digit) / 10) return invalid();
        value = value * 10 + digit;
    }
    if (value < 1 || value > page_count)
        return Unexpected(CoreError::pdf(fmt::format("page {} is outside 1-{}", value, page_count)));
    return value;
}

std::vector<std::size_t> expand(const std::vector<PageRange>& ranges) {
    std::vector<std::size_t> pages;
    for (const PageRange& r : ranges)
        for (std::size_t p = r.first; p <= r.last; ++p) pages.push_back(p);
    return pages;
}

}  // namespace ovisto::ops
