#include "app/ui/wrap_field.hpp"

#include <gtest/gtest.h>

#include "app/ui/headless.hpp"
#include "tests/app/ui/field_typing.hpp"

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


// A field in a window of its own, at a width that wraps after a few words.
struct TypingFixture : ::testing::Test {
    void SetUp() override {
        typist.frame();
        typist.click(ImVec2((rect_min.x + rect_max.x) / 2, (rect_min.y + rect_max.y) / 2));
        ASSERT_NE(ImGui::GetActiveID(), 0u) << "the click activates the field";
    }
    void body() {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 400));
        ImGui::Begin("w");
        if (field.show("##f", text, ImVec2(width, 300), false)) ++changes;
        rect_min = ImGui::GetItemRectMin();
        rect_max = ImGui::GetItemRectMax();
        ImGui::End();
    }
    int soft_breaks() const {
        return int(std::count(field.display().begin(), field.display().end(), '\n') -
                   std::count(text.begin(), text.end(), '\n'));
    }

    Headless ui;
    WrapField field;
    std::string text;
    float width = 160;
    int changes = 0;
    ImVec2 rect_min, rect_max;
    test::Typist typist{ui, [this] { body(); }};
};

TEST_F(TypingFixture, TypingPastingAndDeletingKeepTheBoundTextExact) {
    // Typed one character a frame: each one that ends a line moves words to the next line.
    const std::string typed = "one two three four five six seven eight nine ten eleven twelve";
    typist.type(typed);
    EXPECT_EQ(text, typed);
    EXPECT_GT(soft_breaks(), 2) << field.display();
    EXPECT_EQ(changes, test::code_points(typed));

    // Pasted at the end: hard breaks, a word longer than a line, Cyrillic.
    const std::string pasted = " \xD1\x81\xD0\xBB\xD0\xBE\xD0\xB2\xD0\xBE\nlongwordlongwordlongwordlongword end";
    typist.paste(pasted);
    std::string expected = typed + pasted;
    EXPECT_EQ(text, expected);
    EXPECT_EQ(field.display().find("\n\n"), std::string::npos) << "no line left empty";

    // Backspace over everything pasted: once at the start of every wrapped line, where the
    // field's own buffer loses only the soft break.
    for (int i = 0; i < test::code_points(pasted); ++i) {
        typist.key(ImGuiKey_Backspace);
        ASSERT_EQ(text, test::drop_back(expected, i + 1)) << "after " << i + 1 << " backspaces";
    }
    expected = typed;

    // Pasted at the start, then deleted forward from there.
    typist.key(ImGuiKey_Home, true);
    typist.paste("start ");
    expected = "start " + expected;
    EXPECT_EQ(text, expected);
    typist.key(ImGuiKey_Home, true);
    for (int i = 0; i < 20; ++i) {
        typist.key(ImGuiKey_Delete);
        ASSERT_EQ(text, test::drop_front(expected, i + 1)) << "after " << i + 1 << " deletes";
    }
    expected = test::drop_front(expected, 20);

    // A large paste in one frame grows the buffer far past its capacity.
    typist.key(ImGuiKey_End, true);
    std::string large;
    for (int i = 0; i < 400; ++i) large += "word" + std::to_string(i) + (i % 37 == 36 ? "\n" : " ");
    typist.paste(large);
    expected += large;
    EXPECT_EQ(text, expected);
    EXPECT_GT(soft_breaks(), 100);

    // Select all and cut leaves an empty field.
    typist.key(ImGuiKey_A, true);
    typist.key(ImGuiKey_X, true);
    EXPECT_EQ(text, "");
    EXPECT_EQ(field.display(), "");
}

TEST_F(TypingFixture, EscapeRestoresTheTextOfActivationWithoutItsSoftBreaks) {
    text = "";
    typist.type("alpha beta gamma delta epsilon zeta eta theta");
    typist.key(ImGuiKey_Escape);
    // The field's own revert puts back its text from before the edits, here empty.
    EXPECT_EQ(text, "");
    EXPECT_EQ(field.display(), "");

    text = "kept words that wrap over more than one line of the narrow field";
    typist.frame();
    typist.click(ImVec2((rect_min.x + rect_max.x) / 2, (rect_min.y + rect_max.y) / 2));
    ASSERT_GT(soft_breaks(), 0);
    typist.key(ImGuiKey_End, true);
    typist.type(" and more typed words after them");
    typist.key(ImGuiKey_Escape);
    EXPECT_EQ(text, "kept words that wrap over more than one line of the narrow field");
    EXPECT_EQ(with_breaks(text, {}), text);
}

TEST_F(TypingFixture, ANarrowerFieldRewrapsWhileActive) {
    typist.type("words that fill more than a single line of the field");
    const int before = soft_breaks();
    width = 90;
    typist.frame();
    typist.frame();
    EXPECT_GT(soft_breaks(), before);
    typist.type(" tail");
    EXPECT_EQ(text, "words that fill more than a single line of the field tail");
}

}  // namespace
}  // namespace ovisto::desktop::ui
