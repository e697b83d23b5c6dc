#include "app/ui/line_fit.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/utf8.hpp"

namespace ovisto::desktop::ui {
namespace {

// One unit a character, so a box's width is the characters a line holds.
float characters(std::string_view s) {
    float n = 0;
    // Continuation bytes (10xxxxxx) are skipped, so the two-byte "ʻ" and the three-byte "…" each
    // count as one.
    for (const char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

TEST(LineFit, MessagesStayInsideTheirBox) {
    const struct {
        const char* name;
        std::string text;
        float width;
        std::size_t max_lines;
        std::vector<std::string> lines;
        bool cut;
    } cases[] = {
        {"fits on one line", "Page failed.", 20, 3, {"Page failed."}, false},
        {"broken at spaces", "This page could not be displayed.", 12, 4, {"This page", "could not be", "displayed."}, false},
        {"Cyrillic counted by characters", "Не удалось показать эту страницу.", 10, 5,
         {"Не удалось", "показать", "эту", "страницу."}, false},
        {"a word wider than the box", "Bu sahifani koʻrsatib boʻlmadi.", 6, 8,
         {"Bu", "sahifa", "ni", "koʻrsa", "tib", "boʻlma", "di."}, false},
        {"too many lines: the last ends in dots", "This page could not be displayed.", 12, 2,
         {"This page", "could not b…"}, true},
        {"one line only", "Bul betti kórsetiw múmkin bolmadı.", 10, 1, {"Bul betti…"}, true},
        {"no room for lines is one line", "This page could not be displayed.", 12, 0, {"This page…"}, true},
        {"spaces collapse", "  two   words  ", 20, 2, {"two words"}, false},
        {"empty", "", 10, 2, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FittedLines fitted = fit_lines(c.text, c.width, c.max_lines, characters);
        EXPECT_EQ(fitted.lines, c.lines);
        EXPECT_EQ(fitted.cut, c.cut);
        // A limit of 0 still yields one line, hence the floor of 1.
        EXPECT_LE(fitted.lines.size(), std::max<std::size_t>(c.max_lines, 1));
        for (const std::string& line : fitted.lines) {
            // The dots count towards the width: "could not be" already fills 12, so it loses a
            // letter and becomes "could not b…", again 12.
            EXPECT_LE(characters(line), c.width) << line;
            EXPECT_TRUE(is_valid_utf8(line)) << line;
        }
    }
}

// A box narrower than one character still shows something, one character a line.
TEST(LineFit, ABoxNarrowerThanACharacterTakesOneALine) {
    const FittedLines fitted = fit_lines("ab", 0.5f, 4, characters);
    EXPECT_EQ(fitted.lines, (std::vector<std::string>{"a", "b"}));
    // Both letters are shown within the 4 lines, so nothing was cut.
    EXPECT_FALSE(fitted.cut);
}

}  // namespace
}  // namespace ovisto::desktop::ui
