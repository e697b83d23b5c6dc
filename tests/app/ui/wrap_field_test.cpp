#include "app/ui/wrap_field.hpp"

#include <gtest/gtest.h>

#include "app/ui/headless.hpp"

namespace ovisto::desktop::ui {
namespace {

// Every code point one unit wide: line widths are character counts.
float unit(char32_t) { return 1.0f; }

TEST(WrapPoints, BreaksAfterWordsAndSplitsOnlyWordsWiderThanALine) {
    struct Case {
        const char* text;
        float width;
        const char* shown;
    } cases[] = {
        {"short", 10, "short"},
        {"one two three", 6, "one \ntwo \nthree"},
        {"one two three", 8, "one two \nthree"},        // the space after "two" hangs past the edge
        {"aaaa bbbb", 9, "aaaa bbbb"},                  // exactly the width
        {"abcdefghij xy", 4, "abcd\nefgh\nij \nxy"},    // a word alone wider than the line
        {"ab\ncd ef gh", 5, "ab\ncd ef \ngh"},          // hard breaks restart the line
        {"a    b", 3, "a    \nb"},                      // runs of spaces stay on the line they end
        {"", 5, ""},
        {"\xD1\x80\xD1\x83\xD1\x81 \xD1\x82\xD0\xB8\xD0\xBB\xD0\xB8", 4,
         "\xD1\x80\xD1\x83\xD1\x81 \n\xD1\x82\xD0\xB8\xD0\xBB\xD0\xB8"},  // by code point, not byte
    };
    for (const Case& c : cases)
        EXPECT_EQ(with_breaks(c.text, wrap_points(c.text, c.width, unit)), c.shown)
            << c.text << " at " << c.width;
}

TEST(WrapField, ShowsSoftBreaksAndKeepsTheBoundTextWhole) {
    Headless ui;
    std::string text(600, 'x');
    for (std::size_t i = 5; i < text.size(); i += 7) text[i] = ' ';
    const std::string before = text;
    WrapField field;
    ui.frames(2, [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 400));
        ImGui::Begin("w");
        EXPECT_FALSE(field.show("##f", text, ImVec2(300, 200), false));
        ImGui::End();
    });
    EXPECT_EQ(text, before);
    const std::string& shown = field.display();
    EXPECT_EQ(shown.size() - before.size(), std::size_t(std::count(shown.begin(), shown.end(), '\n')));
    // No line is wider than the field, and no line starts inside a word.
    int lines = 0;
    ui.frame([&] {
        const ImGuiStyle& style = ImGui::GetStyle();
        const float room = 300 - 2 * style.FramePadding.x - style.ScrollbarSize;
        std::size_t start = 0;
        while (start <= shown.size()) {
            const std::size_t end = std::min(shown.find('\n', start), shown.size());
            std::string line = shown.substr(start, end - start);
            while (!line.empty() && line.back() == ' ') line.pop_back();
            EXPECT_LE(ImGui::CalcTextSize(line.c_str()).x, room) << line;
            if (start > 0 && start < shown.size()) {
                EXPECT_EQ(shown[start - 2], ' ') << lines;
            }
            ++lines;
            start = end + 1;
        }
    });
    EXPECT_GT(lines, 5);

    // A new bound text is taken as it is, wrapped again.
    text = "kort";
    ui.frame([&] {
        ImGui::Begin("w");
        field.show("##f", text, ImVec2(300, 200), true);
        ImGui::End();
    });
    EXPECT_EQ(field.display(), "kort");
}

}  // namespace
}  // namespace ovisto::desktop::ui
