// Hostile counts in HTML pages: column spans and column counts of any size clamp to what a
// table may hold and row spans take no room, each page opened (and exported as a PDF) in a
// child whose peak memory stays within 50 MB of a valid page's.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "core/base/limits.hpp"
#include "tests/core/document/bounded_child.hpp"
#include "tests/support/corpora.hpp"
#include "tests/support/memory_bound.hpp"
#include "tests/support/temp_dir.hpp"

namespace ovisto::document {
namespace {

namespace fs = std::filesystem;

// A table whose first row's cell spans `span` columns (and `rows` rows, when given), a cell
// after it, and a row of one cell; `cols` columns declared before the rows, each of `col_span`.
std::string page(const std::string& span, int cols = 0, const std::string& col_span = "1",
                 const std::string& rows = "") {
    std::string declared;
    for (int i = 0; i < cols; ++i) declared += "<col span=\"" + col_span + "\" style=\"width: 20pt\">";
    const std::string down = rows.empty() ? "" : " rowspan=\"" + rows + "\"";
    return "<html><body><table>" + declared + "<tr><td colspan=\"" + span + "\"" + down +
           ">wide</td><td>after</td></tr>"
           "<tr><td>c</td></tr></table><p>end</p></body></html>";
}

TEST(HtmlHostileCounts, SpansAndColumnsStayBounded) {
    const long slack = ovisto::test::memory_bound(50L << 20);
    test::TempDir dir;
    std::ofstream(dir / "valid.html", std::ios::binary) << page("2");
    const test::ChildOutcome valid = test::in_child(
        dir / "valid.txt", [&] { return test::open_and_export(dir / "valid.html", DocFormat::Html); });
    ASSERT_TRUE(valid.ended);
    ASSERT_EQ(test::opened_part(valid.text), "grid 3 widths 3 page 595x842");
    ASSERT_TRUE(test::exported_or_refused(valid.text)) << valid.text;

    const std::string clamped =
        fmt::format("grid {} widths {} page 595x842", limits::kTableMaxColumns + 1, limits::kTableMaxColumns);
    struct Case {
        std::string name;
        std::string html;  // empty: the shared fault file
        std::string want;  // what it opens as; empty: opened, whatever its tables
    };
    const std::vector<Case> cases = {
        // A span of 0 counts as 1; others clamp to the columns a table may have, and the cell
        // after them still takes its column.
        {"span 0", page("0"), "grid 2 widths 2 page 595x842"},
        {"span 2^31-1", page("2147483647"), clamped},
        {"span 2^32", page("4294967296"), clamped},
        {"span 2^64-1", page("18446744073709551615"), clamped},
        // Declared columns past the cap are not kept: the widths no longer match the grid.
        {"1,000 columns of span 2^31-1", page("2", 1000, "2147483647"), "grid 3 widths 3 page 595x842"},
        {"100,000 columns of span 2^64-1", page("2", 100000, "18446744073709551615"),
         "grid 3 widths 3 page 595x842"},
        // Row spans take no room of their own, whatever they say.
        {"row span 0", page("2", 0, "1", "0"), "grid 3 widths 3 page 595x842"},
        {"row span 2^31-1", page("2", 0, "1", "2147483647"), "grid 3 widths 3 page 595x842"},
        {"row span 2^32", page("2", 0, "1", "4294967296"), "grid 3 widths 3 page 595x842"},
        {"row span 2^64-1", page("2", 0, "1", "18446744073709551615"), "grid 3 widths 3 page 595x842"},
        {"the span fault file", "", ""},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const fs::path file = dir / fmt::format("case{}.html", i);
        if (c.html.empty()) {
            const fs::path fault = test::shared_corpus("faults") / "html" / "made-colspan_max.html";
            if (!fs::exists(fault)) {
                ADD_FAILURE() << "missing " << fault;
                continue;
            }
            fs::copy_file(fault, file);
        } else {
            std::ofstream(file, std::ios::binary) << c.html;
        }
        const test::ChildOutcome got = test::in_child(
            dir / fmt::format("case{}.txt", i), [&] { return test::open_and_export(file, DocFormat::Html); });
        EXPECT_TRUE(got.ended) << got.text;
        if (!c.want.empty()) {
            EXPECT_EQ(test::opened_part(got.text), c.want);
        }
        EXPECT_TRUE(test::exported_or_refused(got.text)) << got.text;
        EXPECT_LE(got.peak, valid.peak + slack)
            << fmt::format("{} MB against {} MB", got.peak >> 20, valid.peak >> 20);
    }
}

}  // namespace
}  // namespace ovisto::document
