// The ruler: tick and label positions from the left margin, the drag maths of the five
// markers (a left-indent drag keeps the first line in place, margins keep 72 pt of text,
// a page too narrow reports nothing), and headless drags that report one edit on release.
#include "app/editor/ruler.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/editor/units.hpp"
#include "app/ui/headless.hpp"
#include "app/ui/host.hpp"

namespace ovisto::desktop::editor::ruler {
namespace {

document::PageSetup a4() {
    document::PageSetup p;  // 21 cm wide, 2.54 cm margins
    return p;
}

TEST(RulerTicks, CentimetresFromTheLeftMarginBothWays) {
    const Geometry g = geometry(a4(), 1.0f, {}, 100.0f);
    std::vector<int> right_labels, left_labels;
    bool tick_on_margin = false;
    for (const Tick& t : ticks(g, 0.0f, 4000.0f)) {
        EXPECT_GE(t.x, g.page_left);
        EXPECT_LE(t.x, g.page_right);
        if (t.label) (t.x > g.margin_left_x ? right_labels : left_labels).push_back(*t.label);
        if (t.x == g.margin_left_x) tick_on_margin = !t.label && t.length == 5.0f;
    }
    EXPECT_EQ(right_labels,
              (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}));
    EXPECT_EQ(left_labels, (std::vector<int>{1, 2}));
    EXPECT_TRUE(tick_on_margin);
    // Half centimetres 5 px, quarters 3 px.
    const std::vector<Tick> all = ticks(g, 0.0f, 4000.0f);
    const auto at = [&](float cm) {
        for (const Tick& t : all)
            if (std::fabs(t.x - (g.margin_left_x + cm_to_pt(cm) * g.scale)) < 0.01f) return t;
        return Tick{};
    };
    EXPECT_EQ(at(0.5f).length, 5.0f);
    EXPECT_EQ(at(0.25f).length, 3.0f);
    EXPECT_EQ(at(0.75f).length, 3.0f);
    // Zoom 2 doubles the step.
    EXPECT_NEAR(geometry(a4(), 2.0f, {}, 0).tick_step, 18.8976f, 0.001f);
    EXPECT_NEAR(g.tick_step, 9.4488f, 0.001f);
}

// Pages far wider than any screen (a width read as 2^31, 2^32 or 2^64-1 twips): the ticks are
// those of the view alone, still centimetres from the margin.
TEST(RulerTicks, BoundedByTheView) {
    for (const float width : {107374182.4f, 214748364.8f, 922337203685477580.0f}) {
        SCOPED_TRACE(width);
        document::PageSetup page = a4();
        page.width = width;
        const Geometry g = geometry(page, 1.0f, {}, 100.0f);
        const std::vector<Tick> in_view = ticks(g, 0.0f, 1200.0f);
        // 1,100 px of page in view, a tick each 9.45 px.
        EXPECT_GE(in_view.size(), 110u);
        EXPECT_LE(in_view.size(), 120u);
        std::vector<int> labels;
        for (const Tick& t : in_view) {
            EXPECT_GE(t.x, 100.0f);
            EXPECT_LE(t.x, 1200.0f);
            if (t.label) labels.push_back(*t.label);
        }
        ASSERT_GE(labels.size(), 2u);
        EXPECT_EQ(labels.front(), 1);
        EXPECT_EQ(labels[1], 2);
        // Scrolled far to the right of a long page: what the view shows, and no more.
        const float far = width > 1e9f ? 1e7f : width * 0.5f;
        const std::vector<Tick> scrolled = ticks(g, far, far + 1000.0f);
        EXPECT_GE(scrolled.size(), 90u);
        EXPECT_LE(scrolled.size(), 110u);
        for (const Tick& t : scrolled) {
            EXPECT_GE(t.x, far);
            EXPECT_LE(t.x, far + 1000.0f);
        }
    }
}

TEST(RulerEdits, MarkerDragMaths) {
    const document::PageSetup page = a4();
    const Indents none{};
    const Geometry g = geometry(page, 1.0f, none, 0.0f);
    const float one_cm = cm_to_pt(1.0f) * g.scale;

    // The left indent 1 cm right: the first line stays where it was.
    auto e = edit_for(LeftIndent, g.left_indent_x + one_cm, g, page, none);
    ASSERT_TRUE(e);
    const IndentsEdit& in = std::get<IndentsEdit>(*e);
    EXPECT_NEAR(in.left, 28.35f, 0.01f);
    EXPECT_NEAR(in.first, -28.35f, 0.01f);
    EXPECT_EQ(in.right, 0.0f);

    struct Case {
        int marker;
        float dx;  // px from the marker
        Indents from;
        IndentsEdit expected;
    } cases[] = {
        {LeftIndent, -200, {10, 0, 5}, {0, 0, 15}},  // never left of the margin
        {RightIndent, 200, {0, 10, 0}, {0, 0, 0}},   // never past the right margin
        {RightIndent, -one_cm, {0, 0, 0}, {0, 28.346457f, 0}},
        {FirstLineIndent, -one_cm, {28.346457f, 0, 0}, {28.346457f, 0, -28.346457f}},  // a hang
        {FirstLineIndent, one_cm, {0, 0, 0}, {0, 0, 28.346457f}},
    };
    for (const Case& c : cases) {
        const Geometry gc = geometry(page, 1.0f, c.from, 0.0f);
        const float x = c.marker == LeftIndent    ? gc.left_indent_x
                        : c.marker == RightIndent ? gc.right_indent_x
                                                  : gc.first_line_x;
        auto r = edit_for(c.marker, x + c.dx, gc, page, c.from);
        ASSERT_TRUE(r);
        const IndentsEdit& got = std::get<IndentsEdit>(*r);
        EXPECT_NEAR(got.left, c.expected.left, 0.01f) << c.marker << " " << c.dx;
        EXPECT_NEAR(got.right, c.expected.right, 0.01f) << c.marker << " " << c.dx;
        EXPECT_NEAR(got.first, c.expected.first, 0.01f) << c.marker << " " << c.dx;
    }

    // Margins: at least 72 pt of text width, never below 0, the other values kept.
    auto left = edit_for(LeftMargin, g.page_right + 500, g, page, none);
    ASSERT_TRUE(left);
    const MarginsEdit& lm = std::get<MarginsEdit>(*left);
    EXPECT_FLOAT_EQ(lm.left, page.width - 72 - page.margin_right);
    EXPECT_EQ(lm.right, page.margin_right);
    EXPECT_EQ(lm.top, page.margin_top);
    EXPECT_EQ(lm.header_distance, page.header_distance);
    EXPECT_EQ(std::get<MarginsEdit>(*edit_for(LeftMargin, g.page_left - 50, g, page, none)).left, 0.0f);
    EXPECT_FLOAT_EQ(std::get<MarginsEdit>(*edit_for(RightMargin, g.page_left - 500, g, page, none)).right,
                    page.width - 72 - page.margin_left);
    EXPECT_EQ(std::get<MarginsEdit>(*edit_for(RightMargin, g.page_right + 50, g, page, none)).right, 0.0f);

    // A page with no room for 72 pt of text: no edit, for either margin.
    document::PageSetup narrow = page;
    narrow.width = 100;
    narrow.margin_left = narrow.margin_right = 40;
    const Geometry gn = geometry(narrow, 1.0f, none, 0.0f);
    EXPECT_FALSE(edit_for(LeftMargin, gn.margin_left_x + 10, gn, narrow, none));
    EXPECT_FALSE(edit_for(RightMargin, gn.text_right_x - 10, gn, narrow, none));
}

// Frames with the pointer held down across them, which Headless::click cannot do.
class RulerDrag : public ::testing::Test {
protected:
    std::optional<RulerEdit> frame(ImVec2 mouse, bool down, bool enabled = true) {
        ImGui::SetCurrentContext(ui.context());
        ui::set_host(&ui.host);
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = mouse;
        io.MouseDown[0] = down;
        ImGui::NewFrame();
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1000, 100));
        ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
        ImGui::PopStyleVar();
        ViewGeometry view;
        view.page = page;
        std::optional<RulerEdit> edit = show(view, indents, enabled, 50.0f);
        ImGui::End();
        ImGui::Render();
        return edit;
    }
    ui::Headless ui;
    document::PageSetup page = a4();
    Indents indents;
};

TEST_F(RulerDrag, OneEditOnReleaseOnly) {
    const Geometry g = geometry(page, 1.0f, indents, 50.0f);
    const float one_cm = cm_to_pt(1.0f) * g.scale;
    const float y = 17;  // lower half: the left indent marker
    std::vector<std::optional<RulerEdit>> edits;
    edits.push_back(frame(ImVec2(g.left_indent_x, y), false));
    edits.push_back(frame(ImVec2(g.left_indent_x, y), true));
    for (int step = 1; step <= 4; ++step)
        edits.push_back(frame(ImVec2(g.left_indent_x + one_cm * step / 4, y), true));
    const std::optional<RulerEdit> release = frame(ImVec2(g.left_indent_x + one_cm, y), false);
    for (std::size_t i = 0; i < edits.size(); ++i)
        EXPECT_FALSE(edits[i]) << "the document changes only on release, not in frame " << i << " "
                               << (edits[i] ? int(edits[i]->index()) : -1);
    ASSERT_TRUE(release);
    // The toolkit floors pointer positions: the drag covers whole pixels.
    const float moved = (std::floor(g.left_indent_x + one_cm) - std::floor(g.left_indent_x)) / g.scale;
    const IndentsEdit& in = std::get<IndentsEdit>(*release);
    EXPECT_NEAR(in.left, moved, 0.01f);
    EXPECT_NEAR(in.first, -moved, 0.01f);
    EXPECT_NEAR(moved, 28.35f, 1.0f);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(frame(ImVec2(g.left_indent_x + one_cm, y), false));
}

TEST_F(RulerDrag, DisabledMarkersAndNarrowPagesReportNothing) {
    const Geometry g = geometry(page, 1.0f, indents, 50.0f);
    std::vector<std::optional<RulerEdit>> edits;
    edits.push_back(frame(ImVec2(g.left_indent_x, 17), false, false));
    edits.push_back(frame(ImVec2(g.left_indent_x, 17), true, false));
    edits.push_back(frame(ImVec2(g.left_indent_x + 40, 17), true, false));
    edits.push_back(frame(ImVec2(g.left_indent_x + 40, 17), false, false));
    for (const auto& e : edits) EXPECT_FALSE(e);

    // The left margin of a page too narrow for it: dragged and released, no edit.
    page.width = 100;
    page.margin_left = page.margin_right = 40;
    indents.first = 20;  // the first-line marker stands clear of the margin
    const Geometry gn = geometry(page, 1.0f, indents, 50.0f);
    const float y = 4;  // upper half, where the indent markers do not catch it first
    EXPECT_FALSE(frame(ImVec2(gn.margin_left_x + 1, y), false));
    EXPECT_FALSE(frame(ImVec2(gn.margin_left_x + 1, y), true));
    EXPECT_FALSE(frame(ImVec2(gn.margin_left_x + 20, y), true));
    EXPECT_FALSE(frame(ImVec2(gn.margin_left_x + 20, y), false));
}

}  // namespace
}  // namespace ovisto::desktop::editor::ruler
