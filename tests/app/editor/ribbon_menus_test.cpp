// The page menus' texts and commands, and the line-spacing menu: number formatting, paper
// labels, margin details in each catalogue, what each entry sets on the page (size in the
// page's orientation, margins without the distances), which entries are marked, and the
// spacing entries clicked in headless frames.
#include "app/editor/ribbon_menus.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/editor/dialogs.hpp"
#include "app/editor/ribbon_frames.hpp"
#include "app/state/i18n.hpp"
#include "app/ui/headless.hpp"
#include "core/document/model.hpp"

namespace ovisto::desktop::editor::ribbon {
namespace {

using namespace testing;
using rich::Command;
using Tag = Command::Tag;

TEST(RibbonMenus, FormatNumberKeepsTwoDecimalsWithoutTrailingZeros) {
    // The value is rounded to two decimals first and then stripped, so 21.000001 gives "21" and
    // 0.004 gives "0". Zeros before the point stay, as in "100", and -0.001 gives "0" without a
    // minus sign.
    struct Case {
        float value;
        const char* text;
    } cases[] = {{2.5f, "2.5"},   {21.0f, "21"},   {21.000001f, "21"}, {2.54f, "2.54"}, {29.7f, "29.7"},
                 {1.15f, "1.15"}, {0.004f, "0"},   {-1.25f, "-1.25"},  {10.0f, "10"},   {100.0f, "100"},
                 {-0.001f, "0"},  {14.8f, "14.8"}, {0.0f, "0"},        {3.0f, "3"}};
    for (const Case& c : cases) EXPECT_EQ(format_number(c.value), c.text) << c.value;
}

TEST(RibbonMenus, PaperLabelsAndMarginDetailsInEachCatalogue) {
    const I18n en("en");
    struct PaperCase {
        document::page::Paper paper;
        const char* text;
    } papers[] = {{Paper::A4, "A4   21 × 29.7 cm"},
                  {Paper::Letter, "Letter   21.59 × 27.94 cm"},
                  {Paper::A5, "A5   14.8 × 21 cm"},
                  {Paper::Legal, "Legal   21.59 × 35.56 cm"}};
    // The sides read in portrait order, the shorter one first, and whole centimetres appear
    // without decimals: 21 and not 21.00.
    for (const auto& p : papers) EXPECT_EQ(paper_label(en, p.paper), p.text);
    EXPECT_EQ(paper_label(I18n("uz"), Paper::A4), "A4   21 × 29.7 sm");
    EXPECT_EQ(paper_label(I18n("ru"), Paper::A5), "A5   14.8 × 21 см");
    // A catalogue without the unit shows its key.
    const I18n bare(std::map<i18n::Locale, i18n::Catalog>{}, i18n::Locale::En);
    EXPECT_EQ(paper_label(bare, Paper::Letter), "Letter   21.59 × 27.94 editor.unit_cm");

    EXPECT_EQ(preset_detail(en, MarginPreset::Normal), "Top 2.54 · Bottom 2.54 · Left 2.54 · Right 2.54 cm");
    EXPECT_EQ(preset_detail(en, MarginPreset::Moderate),
              "Top 2.54 · Bottom 2.54 · Left 1.91 · Right 1.91 cm");
    // The only preset here whose left and right differ, so it would show a swap of the two that
    // the others hide.
    EXPECT_EQ(preset_detail(en, MarginPreset::Official), "Top 2 · Bottom 2 · Left 3 · Right 1.5 cm");
    EXPECT_EQ(preset_detail(I18n("ru"), MarginPreset::Narrow),
              "Верхнее 1.27 · Нижнее 1.27 · Левое 1.27 · Правое 1.27 см");
}

// The four margins and two distances are all different, so a field that is lost or copied into
// another makes the comparison of whole pages fail.
document::PageSetup page_of(float width, float height) {
    document::PageSetup p;
    p.width = width;
    p.height = height;
    p.margin_top = 40.0f;
    p.margin_right = 41.0f;
    p.margin_bottom = 42.0f;
    p.margin_left = 43.0f;
    p.header_distance = 20.0f;
    p.footer_distance = 21.0f;
    return p;
}

TEST(RibbonMenus, PaperAndOrientationKeepEverythingElse) {
    // The new paper is turned only when the old page is wider than it is high: 841.89 × 595.28
    // with A5 gives 595.28 × 419.53. Equal sides count as portrait, so 500 × 500 with Letter gives
    // 612 × 792. Sizes are in points, 72 to the inch.
    struct Case {
        float width, height;
        document::page::Paper paper;
        float to_width, to_height;
    } cases[] = {
        {595.27563f, 841.8898f, Paper::Letter, 612.0f, 792.0f},        // A4 portrait
        {841.8898f, 595.27563f, Paper::A5, 595.275635f, 419.527557f},  // A4 landscape stays landscape
        {841.8898f, 595.27563f, Paper::Letter, 792.0f, 612.0f},        //
        {500.0f, 500.0f, Paper::Letter, 612.0f, 792.0f},               // a square page is portrait
        {300.0f, 400.0f, Paper::Legal, 612.0f, 1008.0f},               // a custom size
    };
    for (const Case& c : cases) {
        const document::PageSetup from = page_of(c.width, c.height);
        // The expected page starts as a copy and changes only its two sides, so the equality below
        // also proves that the margins and distances are kept.
        document::PageSetup want = from;
        want.width = c.to_width;
        want.height = c.to_height;
        EXPECT_EQ(with_paper(from, c.paper), want) << c.width << "×" << c.height;
    }
    // The sides are exchanged only if the page does not yet have the orientation asked for: 595 ×
    // 842 becomes 842 × 595 for Landscape and stays for Portrait. A square page comes out the
    // same.
    struct Turn {
        float width, height;
        Orientation orientation;
        float to_width, to_height;
    } turns[] = {
        {595.0f, 842.0f, Orientation::Landscape, 842.0f, 595.0f},
        {595.0f, 842.0f, Orientation::Portrait, 595.0f, 842.0f},
        {842.0f, 595.0f, Orientation::Portrait, 595.0f, 842.0f},
        {500.0f, 500.0f, Orientation::Landscape, 500.0f, 500.0f},
    };
    for (const Turn& t : turns) {
        // Built with the same margins as the page that is turned: they keep their sides and do not
        // rotate with the paper.
        document::PageSetup want = page_of(t.to_width, t.to_height);
        EXPECT_EQ(with_orientation(page_of(t.width, t.height), t.orientation), want)
            << t.width << "×" << t.height;
    }
}

TEST(RibbonMenus, PresetsSetFourMarginsAndKeepTheDistances) {
    // Margins in points, with right before left: Official has 42.52 on the right, which is 1.5 cm,
    // and 85.04 on the left, which is 3 cm.
    struct Case {
        MarginPreset preset;
        float top_bottom, right, left;
    } cases[] = {{MarginPreset::Normal, 72, 72, 72},
                 {MarginPreset::Narrow, 36, 36, 36},
                 {MarginPreset::Moderate, 72, 54.141735f, 54.141735f},
                 {MarginPreset::Wide, 72, 144, 144},
                 {MarginPreset::Official, 56.692917f, 42.519688f, 85.039375f}};
    for (const Case& c : cases) {
        // None of the starting margins equals a preset's value, so a margin that the preset failed
        // to set would show.
        const document::PageSetup from = page_of(612, 792);
        document::PageSetup want = from;
        want.margin_top = want.margin_bottom = c.top_bottom;
        want.margin_right = c.right;
        want.margin_left = c.left;
        const document::PageSetup set = with_preset(from, c.preset);
        EXPECT_EQ(set, want) << int(c.preset);
        // What a preset sets is what the menu marks afterwards.
        EXPECT_EQ(dialogs::matching(set), c.preset) << int(c.preset);
    }
}

TEST(RibbonMenus, WhichPresetIsMarked) {
    // The arguments go clockwise from the top, as top, right, bottom, left, which is not the order
    // in which the menu text lists them.
    auto margins = [](float top, float right, float bottom, float left) {
        document::PageSetup p;
        p.margin_top = top;
        p.margin_right = right;
        p.margin_bottom = bottom;
        p.margin_left = left;
        return p;
    };
    // The match has a small tolerance, so margins that were rounded still mark their preset: 2.547
    // cm counts as 2.54, while 2.558 cm does not. Each side is compared with its own value, so the
    // Official margins mirrored match nothing.
    struct Case {
        document::PageSetup page;
        std::optional<MarginPreset> marked;
    } cases[] = {
        {margins(72.2f, 72.2f, 72.2f, 72.2f), MarginPreset::Normal},  // 2.547 cm
        {margins(72.5f, 72.5f, 72.5f, 72.5f), std::nullopt},          // 2.558 cm
        {margins(56.69f, 42.52f, 56.69f, 85.04f), MarginPreset::Official},
        {margins(56.69f, 85.04f, 56.69f, 42.52f), std::nullopt},  // left and right exchanged
    };
    for (const Case& c : cases) EXPECT_EQ(dialogs::matching(c.page), c.marked) << c.page.margin_top;
}

TEST(RibbonSpacingMenu, MarksAndSpaceEntries) {
    // A paragraph without a line height of its own marks 1.15. A set value marks an entry only
    // when it is very close: 1.155 marks 1.15, but 1.17 marks none.
    struct Mark {
        std::optional<float> line_height;
        std::optional<float> marked;
    } marks[] = {{std::nullopt, 1.15f}, {1.17f, std::nullopt}, {2.0f, 2.0f}, {1.0f, 1.0f}, {1.155f, 1.15f}};
    for (const Mark& m : marks) {
        std::optional<float> found;
        for (float v : kLineSpacings)
            if (spacing_selected(m.line_height, v)) found = v;
        EXPECT_EQ(found, m.marked) << m.line_height.value_or(-1);
    }
    // Unset and zero space both offer to add 12 pt; the set spaces of 6 and 12 pt offer removal,
    // which sets 0. The flag picks the wording for before or after the paragraph.
    struct Space {
        std::optional<float> space;
        bool before;
        const char* key;
        float value;
    } spaces[] = {{std::nullopt, true, "editor.add_space_before", 12},
                  {0.0f, true, "editor.add_space_before", 12},
                  {6.0f, true, "editor.remove_space_before", 0},
                  {std::nullopt, false, "editor.add_space_after", 12},
                  {12.0f, false, "editor.remove_space_after", 0}};
    for (const Space& s : spaces) {
        const SpaceEntry e = space_entry(s.space, s.before);
        EXPECT_EQ(e.key, s.key) << s.space.value_or(-1);
        EXPECT_EQ(e.value, s.value) << s.space.value_or(-1);
    }
}

// The menu body in a plain window, as the Home tab's popup shows it.
class SpacingFrames : public ::testing::Test {
protected:
    // The function is kept as a member and captures `this`, so it reads the editor's present
    // paragraph format in each frame, and a test can change that format between picks.
    SpacingFrames() : editor(document::Document{}, 9) {
        frame = [this] {
            window(600, [this] {
                // A new bar for each frame holds just that frame's actions. They are added to the
                // fixture's list because a click spreads over several frames.
                Bar bar{{}, i18n, false};
                spacing_menu(bar, editor);
                actions.insert(actions.end(), bar.actions.begin(), bar.actions.end());
            });
        };
    }
    // Sweeps the menu anew, then clicks the entry and returns all actions sent on the way, so one
    // sent by mere hovering would show up as an extra. If the entry is not found, click() records
    // the failure and returns, and the list given back has no click in it.
    std::vector<RibbonAction> pick(const char* id) {
        actions.clear();
        const std::map<ImGuiID, Found> where = sweep(ui, frame, ImVec2(0, 0), ImVec2(600, 260), 4.0f);
        // In ImGui the part from "###" on alone decides the id, whatever text stands before it.
        // The entry is therefore found by the same id when its wording changes from adding space
        // to removing it.
        click(ui, frame, where, id_in(host(), {}, id), id);
        return actions;
    }
    const I18n i18n{"en"};
    ui::Headless ui;
    rich::RichEditor editor;
    std::vector<RibbonAction> actions;
    std::function<void()> frame;
};

TEST_F(SpacingFrames, EntriesSetSpacingSpacesAndOpenTheDialog) {
    // The ids count from zero, so spacing-2 is the third entry, and it sends 1.5.
    EXPECT_EQ(pick("###spacing-2"), std::vector<RibbonAction>{RibbonAction::of(Command::line_spacing(1.5f))});
    // No space before: add 12 pt; 6 pt before: remove it as a set zero, not unset.
    EXPECT_EQ(pick("###space-before"),
              std::vector<RibbonAction>{RibbonAction::of(Command::space_before(12.0f))});
    // The format is set by hand, since picking an entry only records its action and does not
    // change the editor.
    editor.paragraph_format.space_before = 6.0f;
    const std::vector<RibbonAction> removed = pick("###space-before");
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].command.tag, Tag::SetSpaceBefore);
    // Compared as an optional, so an empty value would fail here even though it too might be read
    // as no space.
    EXPECT_EQ(removed[0].command.value, std::optional<float>(0.0f));
    editor.paragraph_format.space_after = 3.0f;
    EXPECT_EQ(pick("###space-after"),
              std::vector<RibbonAction>{RibbonAction::of(Command::space_after(0.0f))});
    // This entry sends an action kind of its own and no editor command, the same one the Home
    // tab's paragraph settings button sends.
    EXPECT_EQ(pick("###paragraph-settings"),
              std::vector<RibbonAction>{RibbonAction::of(RibbonAction::Kind::ParagraphSettings)});
}

}  // namespace
}  // namespace ovisto::desktop::editor::ribbon
