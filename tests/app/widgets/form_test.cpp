/*
 * Checks the form widgets on two levels. The plain tests call the geometry, outline and clipping
 * helpers directly, without an ImGui frame. The FormFrames tests draw real widgets in a headless
 * window, take rectangles from one pass, aim a simulated click at them and draw further frames
 * before looking at the result. Their body lambdas capture by reference, so a test steers the next
 * frame by changing its own locals, and a click reported in a single frame has to be latched to
 * survive the later ones.
 */
#include "app/widgets/form.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/state/theme.hpp"
#include "app/ui/headless.hpp"
#include "app/widgets/basic.hpp"

namespace ovisto::desktop::widgets::form {
namespace {

const Box kFrame{ImVec2(100, 50), ImVec2(500, 90)};

TEST(FormGeometry, FieldAreasSegmentsAndDividers) {
    // The text keeps 12 from both sides of the frame, so 100 to 500 becomes 112 to 488. With a
    // reveal button the right inset grows to 44: the text then ends at 456, 6 before the button,
    // which itself stops 6 before the frame's edge.
    EXPECT_EQ(edit_area(kFrame, false), (Box{ImVec2(112, 50), ImVec2(488, 90)}));
    EXPECT_EQ(edit_area(kFrame, true), (Box{ImVec2(112, 50), ImVec2(456, 90)})) << "44 before the right edge";
    const Box eye = reveal_button(kFrame);
    EXPECT_EQ(eye, (Box{ImVec2(462, 50), ImVec2(494, 90)}));
    EXPECT_FLOAT_EQ(eye.width(), 32.0f);
    EXPECT_FLOAT_EQ(eye.height(), 40.0f);

    const Box bar{ImVec2(0, 0), ImVec2(306, 36)};
    // The bar keeps a margin of 3 inside: 306 - 6 leaves 300 to share and 36 - 6 leaves a height
    // of 30. Three segments of 100 start at 3, 103 and 203 and touch each other.
    EXPECT_TRUE(segment_boxes(bar, 0).empty());
    const auto three = segment_boxes(bar, 3);
    ASSERT_EQ(three.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(three[i].min.x, 3.0f + 100.0f * float(i));
        EXPECT_FLOAT_EQ(three[i].width(), 100.0f);
        EXPECT_FLOAT_EQ(three[i].min.y, 3.0f);
        EXPECT_FLOAT_EQ(three[i].max.y, 33.0f);
    }
    EXPECT_FLOAT_EQ(segment_boxes(bar, 1)[0].width(), 300.0f);

    // An empty caption leaves a 24-point gap; a caption of 40 widens it to 64.
    const Box line{ImVec2(0, 10), ImVec2(200, 30)};
    // The gap is centred at x 100, so it runs from 88 to 112 without a caption and from 68 to 132
    // with one of 40. The lines sit at the middle height, (10 + 30) / 2 = 20.
    const DividerLines empty = divider_lines(line, 0.0f);
    EXPECT_FLOAT_EQ(empty.left_from.x, 0.0f);
    EXPECT_FLOAT_EQ(empty.right_from.x - empty.left_to.x, 24.0f);
    EXPECT_FLOAT_EQ(empty.right_to.x, 200.0f);
    EXPECT_FLOAT_EQ(empty.left_to.y, 20.0f);
    const DividerLines wide = divider_lines(line, 40.0f);
    EXPECT_FLOAT_EQ(wide.left_to.x, 68.0f);
    EXPECT_FLOAT_EQ(wide.right_from.x, 132.0f);
}

TEST(FormLook, FocusOutlineWinsOverHover) {
    for (bool dark : {false, true}) {
        const theme::Palette p = theme::palette(dark);
        EXPECT_EQ(field_outline(true, true, dark), (Outline{2.0f, accent(dark)})) << dark;
        EXPECT_EQ(field_outline(true, false, dark), (Outline{2.0f, accent(dark)})) << dark;
        EXPECT_EQ(field_outline(false, true, dark), (Outline{1.0f, p.hovered_stroke})) << dark;
        EXPECT_EQ(field_outline(false, false, dark), (Outline{1.0f, p.control_stroke})) << dark;
    }
    EXPECT_EQ(kWideFill, ui::hex(0x2563EB)) << "the wide button keeps its blue in the dark style";
    EXPECT_EQ(kErrorColour, ui::hex(0xDC2626));
}

TEST(FormLimit, ClipsWholeCharacters) {
    struct Case {
        std::string text;
        std::size_t limit;
        std::string want;
        bool cut;
    } cases[] = {
        {"salom", 3, "sal", true},
        {"salom", 5, "salom", false},
        {"o\u02BBzbek", 2, "o\u02BB", true},  // the modifier letter is one character of two bytes
        {"привет", 4, "прив", true},
        {"", 0, "", false},
        {"abc", 0, "", true},
    };
    for (Case c : cases) {
        // The helper shortens its argument in place and returns whether something was dropped, so
        // both are checked. An empty text at limit 0 has nothing to lose and gives false; "abc" at
        // 0 ends up empty and gives true.
        EXPECT_EQ(clip_to_chars(c.text, c.limit), c.cut) << c.want;
        EXPECT_EQ(c.text, c.want);
    }
}

// Frames of widgets in a 600 × 500 window at the top left.
class FormFrames : public ::testing::Test {
protected:
    void frames(int n, const std::function<void()>& body) {
        ui.frames(n, [&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(600, 500));
            ImGui::Begin("form", nullptr, ImGuiWindowFlags_NoDecoration);
            body();
            ImGui::End();
        });
    }
    // Mouse, focus and widget state live here and carry over from one frames() call to the next
    // within a test. GoogleTest builds a new fixture for each test, so nothing leaks between
    // tests.
    ui::Headless ui;
};

TEST_F(FormFrames, TextFieldSizesRevealAndLimit) {
    std::string secret = "hunter";
    bool shown = false;
    FieldResponse r;
    float label_bottom = 0, field_top = 0;
    auto body = [&] {
        field_label("Key");
        label_bottom = ImGui::GetItemRectMax().y;
        field_top = ImGui::GetCursorScreenPos().y;
        // The field edits the caller's string and flag directly, which is why later checks read
        // `secret` and `shown` rather than the response.
        r = text_field("key", FieldSpec{.char_limit = 8, .text = secret, .hint = "sk-…", .reveal = &shown});
    };
    frames(2, body);
    EXPECT_FLOAT_EQ(field_top - label_bottom, 6.0f) << "the field starts 6 points below its label";
    EXPECT_FLOAT_EQ(r.max.y - r.min.y, 40.0f);
    EXPECT_FLOAT_EQ(r.max.x - r.min.x, 600.0f - 2.0f * ImGui::GetStyle().WindowPadding.x);
    EXPECT_FALSE(r.focused);

    // The eye button flips the caller's flag, and only on a click.
    const Box eye = reveal_button({r.min, r.max});
    ui.click(ImVec2((eye.min.x + eye.max.x) / 2, (eye.min.y + eye.max.y) / 2));
    frames(3, body);
    EXPECT_TRUE(shown);
    ui.click(ImVec2((eye.min.x + eye.max.x) / 2, (eye.min.y + eye.max.y) / 2));
    frames(3, body);
    EXPECT_FALSE(shown);

    // Typing into the focused field stops at the limit.
    ui.click(ImVec2(r.max.x - 50, r.min.y + 20));  // past the end of the text
    frames(3, body);
    EXPECT_TRUE(r.focused);
    bool typed = false;
    frames(1, [&] {
        ImGui::GetIO().AddInputCharactersUTF8("2024xyz");
        body();
        // Saved at once, because the next call of body overwrites r.
        typed = r.changed;
    });
    frames(1, body);
    EXPECT_TRUE(typed);
    // "hunter" has six characters, so of the seven typed ones just "20" fits under the limit of 8.
    EXPECT_EQ(secret, "hunter20") << "eight characters at most";

    // A value set by the caller longer than the limit is cut too.
    ui.click(ImVec2(300, 400));  // away from the field: the editor lets go of the text
    frames(3, body);
    EXPECT_FALSE(r.focused);
    // An active ImGui input works on its own copy of the text, so the caller's new value is set
    // after focus has gone.
    secret = "a much longer text";
    frames(1, body);
    EXPECT_EQ(secret, "a much l");
}

TEST_F(FormFrames, BusyWideButtonNeverClicksAndKeepsFramesComing) {
    bool clicked = false;
    ImVec2 min, max;
    bool busy = true;
    auto body = [&] {
        // The widget call stands left of ||, so the button is drawn in every frame even after
        // clicked has become true. The other way round, short-circuiting would skip it.
        clicked = primary_wide("go", "Continue", true, busy) || clicked;
        min = ImGui::GetItemRectMin();
        max = ImGui::GetItemRectMax();
    };
    frames(2, body);
    EXPECT_FLOAT_EQ(max.y - min.y, 40.0f);
    EXPECT_FLOAT_EQ(max.x - min.x, 600.0f - 2.0f * ImGui::GetStyle().WindowPadding.x);
    (void)ui.host.repaint->take_immediate();
    // The request left by the earlier frames was taken just above, so the check below sees what
    // these three frames ask for.
    ui.click(ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2));
    frames(3, body);
    EXPECT_FALSE(clicked) << "busy";
    EXPECT_TRUE(ui.host.repaint->take_immediate()) << "a busy button asks for the next frame";

    busy = false;
    // One idle frame runs before the pending request is taken; otherwise a request from the busy
    // frames could be mistaken for one of the idle button.
    frames(1, body);
    (void)ui.host.repaint->take_immediate();
    ui.click(ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2));
    frames(3, body);
    EXPECT_TRUE(clicked);
    EXPECT_FALSE(ui.host.repaint->take_immediate()) << "an idle button asks for nothing";

    clicked = false;
    frames(1, [&] {
        clicked = primary_wide("off", "Continue", false, false) || clicked;
        min = ImGui::GetItemRectMin();
        max = ImGui::GetItemRectMax();
    });
    ui.click(ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2));
    frames(3, [&] { clicked = primary_wide("off", "Continue", false, false) || clicked; });
    EXPECT_FALSE(clicked) << "disabled";
}

TEST_F(FormFrames, OutlineButtonLinkAndSegments) {
    ImVec2 outline_size, link_min, link_max;
    bool outline_clicked = false, link_clicked = false;
    std::optional<std::size_t> picked;
    ImVec2 bar_min;
    float bar_width = 0;
    const std::vector<std::string> options = {"Light", "Dark", "System"};
    auto body = [&] {
        outline_clicked = outline_button("cancel", "Cancel", 180.0f) || outline_clicked;
        outline_size = ImGui::GetItemRectSize();
        link_clicked = small_link("forgot", "Forgot?") || link_clicked;
        link_min = ImGui::GetItemRectMin();
        link_max = ImGui::GetItemRectMax();
        // The bar starts at the cursor and fills the free width, so its place is noted before it
        // is drawn. segment_boxes can then work out the same segments from outside, using the
        // bar's height of 36.
        bar_min = ImGui::GetCursorScreenPos();
        bar_width = ImGui::GetContentRegionAvail().x;
        if (auto i = segmented("theme", options, 1)) picked = i;
    };
    frames(2, body);
    EXPECT_EQ(outline_size.x, 180.0f);
    EXPECT_EQ(outline_size.y, 40.0f);
    EXPECT_FALSE(outline_clicked);
    EXPECT_FALSE(link_clicked);

    ui.click(ImVec2((link_min.x + link_max.x) / 2, (link_min.y + link_max.y) / 2));
    frames(3, body);
    EXPECT_TRUE(link_clicked);

    const auto boxes = segment_boxes({bar_min, ImVec2(bar_min.x + bar_width, bar_min.y + 36)}, 3);
    for (std::size_t i : {std::size_t{2}, std::size_t{1}}) {  // another option, then the selected one
        // Without the reset, the second round could pass on the first round's pick. The body keeps
        // option 1 selected throughout, so the second click shows that picking the current option
        // is reported too.
        picked.reset();
        ui.click(ImVec2((boxes[i].min.x + boxes[i].max.x) / 2, boxes[i].min.y + 15));
        frames(3, body);
        EXPECT_EQ(picked, i);
    }

    // No options: only the background, nothing to pick.
    picked.reset();
    ImVec2 empty_size;
    auto empty = [&] {
        if (auto i = segmented("none", std::initializer_list<std::string_view>{}, 0)) picked = i;
        empty_size = ImGui::GetItemRectSize();
    };
    frames(2, empty);
    ui.click(ImVec2(100, 25));
    frames(3, empty);
    EXPECT_FALSE(picked);
    EXPECT_EQ(empty_size.y, 36.0f);
}

}  // namespace
}  // namespace ovisto::desktop::widgets::form
