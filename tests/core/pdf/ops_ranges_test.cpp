/*
 * Checks how page lists typed as text become zero-based ranges, and how such ranges unfold into
 * page indexes. A table drives the parser: each row gives either the expected ranges or the exact
 * error text. A second test hands ranges straight to expand, so it does not depend on the parser.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/pdf/ops.hpp"

namespace ovisto::ops {
namespace {

struct Case {
    std::string text;
    std::size_t pages;
    // Both ends are included and count from 0: with 10 pages, "7-" runs to the last page and gives
    // {6, 9}.
    std::vector<PageRange> ranges;  // empty: fails with `error`
    // Held without the "pdf error: " prefix, which the loop adds; an empty string marks a row that
    // must parse.
    std::string error;
};

TEST(PageRange, ParseListTable) {
    const std::vector<Case> cases = {
        {"1-3,5", 10, {{0, 2}, {4, 4}}, ""},
        {",,5,", 10, {{4, 4}}, ""},
        {" 2 - 4 ", 10, {{1, 3}}, ""},
        {"7-", 10, {{6, 9}}, ""},
        {"-4", 10, {{0, 3}}, ""},
        {"-", 10, {{0, 9}}, ""},
        {"+2", 10, {{1, 1}}, ""},
        {"007", 10, {{6, 6}}, ""},
        {"3,1-2,3", 10, {{2, 2}, {0, 1}, {2, 2}}, ""},
        {"\u00a04\u3000", 10, {{3, 3}}, ""},
        {"", 10, {}, "no pages selected in \"\""},
        {",", 10, {}, "no pages selected in \",\""},
        {" , , ", 10, {}, "no pages selected in \" , , \""},
        {"5-3", 10, {}, "invalid page range \"5-3\""},
        {"-", 0, {}, "invalid page range \"-\""},
        {"0", 10, {}, "page 0 is outside 1-10"},
        {"12", 10, {}, "page 12 is outside 1-10"},
        {"2-12", 10, {}, "page 12 is outside 1-10"},
        {"2.5", 10, {}, "invalid page number \"2.5\""},
        {"a", 10, {}, "invalid page number \"a\""},
        {"1 2", 10, {}, "invalid page number \"1 2\""},
        {"--3", 10, {}, "invalid page number \"-3\""},
        {"+", 10, {}, "invalid page number \"+\""},
        {"1-3-5", 10, {}, "invalid page number \"3-5\""},
        {"1,x,99", 10, {}, "invalid page number \"x\""},
        {"1234567890123456789012345", 10, {}, "invalid page number \"1234567890123456789012345\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("text: \"" + c.text + "\"");
        auto parsed = PageRange::parse_list(c.text, c.pages);
        if (c.error.empty()) {
            // The streamed error is evaluated only if the assertion fails, when there is an error
            // to read.
            ASSERT_TRUE(parsed.has_value()) << parsed.error().display();
            EXPECT_EQ(*parsed, c.ranges);
        } else {
            ASSERT_FALSE(parsed.has_value());
            EXPECT_TRUE(parsed.error().is(ErrorKind::Pdf));
            EXPECT_EQ(parsed.error().display(), "pdf error: " + c.error);
        }
    }
}

TEST(PageRange, ExpandKeepsListOrderAndDuplicates) {
    // {2, 2} yields 2, {0, 1} yields 0 and 1, and the repeated {2, 2} yields 2 again.
    EXPECT_EQ(expand({{2, 2}, {0, 1}, {2, 2}}), (std::vector<std::size_t>{2, 0, 1, 2}));
    EXPECT_TRUE(expand({}).empty());
}

}  // namespace
}  // namespace ovisto::ops
