// The plain-text editor body: delimiters, the line list, search and replace, the three
// views in headless frames, statistics per revision and zoom.
#include "app/editor/plain.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/ui/headless.hpp"
#include "app/ui/host.hpp"
#include "app/ui/text/text_area.hpp"
#include "app/ui/text/text_system.hpp"
#include "core/document/edit_find.hpp"
#include "tests/core/fonts/font_files.hpp"

namespace ovisto::desktop::editor::plain {
namespace {

PlainEditor make(std::string text, bool read_only = false) {
    return PlainEditor(std::move(text), {}, {}, read_only, 0x77);
}

class PlainFrames : public ::testing::Test {
protected:
    void frame(PlainEditor& e) {
        ui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(800, 600));
            ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
            e.ui();
            ImGui::End();
        });
    }
    void type(PlainEditor& e, const char* utf8) {
        ImGui::SetCurrentContext(ui.context());
        ImGui::GetIO().AddInputCharactersUTF8(utf8);
        frame(e);
    }
    ImGuiWindow* child(const char* part) {
        for (ImGuiWindow* w : GImGui->Windows)
            if (w->Active && std::string_view(w->Name).find(part) != std::string_view::npos) return w;
        return nullptr;
    }
    ui::Headless ui;
};

TEST(Delimiter, ForExtension) {
    const std::vector<std::pair<std::string, std::optional<Delimiter>>> cases = {
        {"csv", Delimiter{Delimiter::Comma}}, {"CSV", Delimiter{Delimiter::Comma}},
        {"tsv", Delimiter{Delimiter::Tab}},   {"TsV", Delimiter{Delimiter::Tab}},
        {"Tab", Delimiter{Delimiter::Tab}},   {"txt", std::nullopt},
        {"", std::nullopt},                   {"csvx", std::nullopt},
    };
    for (const auto& [ext, want] : cases) EXPECT_EQ(Delimiter::for_extension(ext), want) << ext;
}

TEST(PlainEditor, LinesOfReadOnlyText) {
    const std::vector<std::pair<std::string, std::vector<std::pair<std::size_t, std::size_t>>>> cases = {
        {"ab\ncd\n", {{0, 2}, {3, 5}, {6, 6}}},
        {"one", {{0, 3}}},
        {"", {{0, 0}}},
        {"\n\n", {{0, 0}, {1, 1}, {2, 2}}},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(make(text, true).lines, want) << text;
    EXPECT_TRUE(make("ab\ncd", false).lines.empty());
    const PlainEditor e = make("ab\ncd\nef", true);
    EXPECT_EQ(e.line_of_byte(0), 0u);
    EXPECT_EQ(e.line_of_byte(2), 0u);
    EXPECT_EQ(e.line_of_byte(3), 1u);
    EXPECT_EQ(e.line_of_byte(7), 2u);
}

TEST(PlainEditor, SearchStepsAndCachesPerRevision) {
    PlainEditor e = make("oʻq, oʻq va Oʻq");
    EXPECT_EQ(e.search("oʻq", {}), (std::pair<std::size_t, std::size_t>{0, 3}));
    EXPECT_EQ(e.hits[1], (document::edit::Range{5, 8}));
    e.step_search(false);
    EXPECT_EQ(e.current, 2u);
    EXPECT_EQ(e.reveal, 12u);
    e.step_search(true);
    EXPECT_EQ(e.current, 0u);
    EXPECT_EQ(e.search("oʻq", {.match_case = true}), (std::pair<std::size_t, std::size_t>{0, 2}));
    e.current = 1;
    EXPECT_EQ(e.search("", {}), (std::pair<std::size_t, std::size_t>{0, 0}));
    EXPECT_EQ(e.search("(", {.regex = true}).second, 0u);
    e.reveal_current();
    EXPECT_FALSE(e.reveal);
    e.search("va", {});
    e.clear_search();
    EXPECT_TRUE(e.hits.empty());
    EXPECT_TRUE(e.query.empty());
}

TEST(PlainEditor, ReplaceCurrentAndAll) {
    PlainEditor e = make("ali@x, vali@y, gul@z");
    e.search("(\\w+)@", {.regex = true});
    e.current = 1;
    e.replace_current("<$1>");
    EXPECT_EQ(e.text, "ali@x, <vali>y, gul@z");
    EXPECT_TRUE(e.is_dirty());
    EXPECT_EQ(e.search("(\\w+)@", {.regex = true}).second, 2u);
    EXPECT_EQ(e.reveal, e.hits[e.current].start);

    PlainEditor all = make("a1 b22 c333");
    all.search("[a-z](\\d+)", {.regex = true});
    // Each expansion against the text at its moment; the longer replacement of a later hit
    // must not shift an earlier one.
    EXPECT_EQ(all.replace_all("$1$1"), 3u);
    EXPECT_EQ(all.text, "11 2222 333333");
    EXPECT_TRUE(all.is_dirty());
    EXPECT_EQ(all.revision, 1u);
    EXPECT_EQ(all.search("[a-z](\\d+)", {.regex = true}).second, 0u);
    all.mark_saved();
    EXPECT_FALSE(all.is_dirty());
    EXPECT_EQ(all.replace_all("x"), 0u);  // no hits left: nothing, still clean
    EXPECT_FALSE(all.is_dirty());

    PlainEditor ro = make("aaa", true);
    ro.search("a", {});
    ro.replace_current("b");
    EXPECT_EQ(ro.replace_all("b"), 0u);
    EXPECT_EQ(ro.text, "aaa");
    EXPECT_FALSE(ro.is_dirty());
}

TEST(PlainEditor, StatsOncePerRevisionAndZoomClamps) {
    PlainEditor e = make("bir ikki\nuch");
    EXPECT_EQ(e.stats().words, 3u);
    EXPECT_EQ(e.stats().paragraphs, 2u);
    EXPECT_EQ(e.stats_counted(), 1u);
    e.search("uch", {});
    e.replace_all("toʻrt besh");
    EXPECT_EQ(e.stats().words, 4u);
    EXPECT_EQ(e.stats_counted(), 2u);
    for (auto [set, want] : {std::pair{0.2f, 0.5f}, {1.5f, 1.5f}, {9.0f, 3.0f}, {0.5f, 0.5f}}) {
        e.set_zoom(set);
        EXPECT_FLOAT_EQ(e.zoom(), want);
    }
    e.set_zoom(0.2f);
    EXPECT_FLOAT_EQ(e.font_size(), 7.0f);
}

TEST_F(PlainFrames, TypingMakesTheBodyDirtyAndOnlyItsLineIsLaidOutAgain) {
    std::string text;
    for (int i = 0; i < 50; ++i) text += "qator " + std::to_string(i) + " ўзбек\n";
    PlainEditor e = make(text);
    frame(e);
    frame(e);  // the scroll bar came in the first frame and narrowed the page
    ASSERT_TRUE(e.edit_galley());
    EXPECT_EQ(e.edit_galley()->char_count(), ui::text::char_count(text));
    const ui::text::Galley& opened_layout = *e.edit_galley();
    std::set<const ui::text::LayoutJob*> before;
    for (std::size_t r = 0; r < opened_layout.row_count(); ++r) before.insert(opened_layout.row(r).job.get());

    const Stats opened = e.stats();
    ui::text::TextArea::select(e.text_id(), {7, 7});  // line 0, after "qator 0"
    frame(e);
    type(e, "Ў");
    EXPECT_EQ(e.stats().chars, opened.chars + 1);
    EXPECT_TRUE(e.is_dirty());
    EXPECT_EQ(e.revision, 1u);
    EXPECT_TRUE(e.text.starts_with("qator 0Ў ўзбек\nqator 1"));
    std::size_t reused = 0;
    const ui::text::Galley& typed = *e.edit_galley();
    for (std::size_t r = 0; r < typed.row_count(); ++r) reused += before.contains(typed.row(r).job.get()) ? 1 : 0;
    EXPECT_EQ(reused, typed.row_count() - 1);
    e.mark_saved();
    EXPECT_FALSE(e.is_dirty());

    // Ctrl+Z undoes the typing (the plain editor keeps a history).
    ImGui::SetCurrentContext(ui.context());
    ImGui::GetIO().KeyCtrl = true;
    ui.press_key(ImGuiKey_Z);
    frame(e);
    ImGui::GetIO().KeyCtrl = false;
    frame(e);
    EXPECT_EQ(e.text, text);
    EXPECT_EQ(e.stats(), opened);
    EXPECT_EQ(e.stats_counted(), 1u);
}

// Edits at random places (typing, new lines, Backspace and Delete across line ends, typing
// over a selection of several lines, stepping through the hits, undoing): after each, the
// kept layout and the hits are those of a fresh editor laying the whole text out. With
// blocks of a few lines the edits cross blocks, grow them past cutting and empty them; the
// fresh editor keeps the whole text in one block.
TEST_F(PlainFrames, EditedLayoutIsTheWholeTextLaidOutAgain) {
    test::use_builtin_fonts();  // real advances, so long lines wrap
    std::string text;
    for (int i = 0; i < 40; ++i) {
        text += "Satr " + std::to_string(i) + ": matn, oʻzbek matni, русский текст";
        if (i % 7 == 3) text += " — uzun satr matn bilan, qaraqalpaq tili, Ўзбек тили ва бошқа сўзлар matn oxiri";
        text += i % 11 == 5 ? "\n\n" : "\n";
    }
    const std::vector<std::pair<FindOptions, std::size_t>> cases = {
        {{}, 1024}, {{}, 2}, {{false, true, false}, 3}, {{true, false, false}, 5}};
    for (const auto& [options, block_lines] : cases) {
        SCOPED_TRACE("blocks of " + std::to_string(block_lines) + " lines");
        PlainEditor e = make(text);
        e.block_lines = block_lines;
        std::mt19937 rng(11);
        auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n)(rng); };
        e.search("matn", options);
        frame(e);
        frame(e);
        // Long lines wrapped, so rows and lines differ.
        ASSERT_GT(e.edit_galley()->row_count(), std::size_t(std::count(text.begin(), text.end(), '\n')) + 1);
        if (block_lines < 10) {
            ASSERT_GT(e.edit_galley()->blocks.size(), 5u);
        }
        // The kept layout against a fresh editor's layout of the whole text.
        auto same_as_fresh = [&] {
            PlainEditor fresh(e.text, {}, {}, false, 0x78);
            fresh.search("matn", options);
            fresh.current = e.current;
            frame(fresh);
            frame(fresh);
            // The counts the edits kept are those of the text counted again.
            EXPECT_EQ(e.stats(), fresh.stats());
            const ui::text::Galley& a = *e.edit_galley();
            const ui::text::Galley& b = *fresh.edit_galley();
            ASSERT_EQ(a.row_count(), b.row_count());
            for (std::size_t r = 0; r <= a.row_count(); ++r) ASSERT_EQ(a.start(r), b.start(r)) << "row " << r;
            EXPECT_EQ(a.char_count(), ui::text::char_count(e.text));
            EXPECT_EQ(a.max.x, b.max.x);
            EXPECT_EQ(a.max.y, b.max.y);
            for (std::size_t r = 0; r < a.row_count(); ++r) {
                const ui::text::Row x = a.row(r);
                const ui::text::Row y = b.row(r);
                ASSERT_EQ(x.slots().size(), y.slots().size()) << "row " << r;
                EXPECT_EQ(x.min.x, y.min.x);
                EXPECT_EQ(x.min.y, y.min.y) << "row " << r;
                EXPECT_EQ(x.max.y, y.max.y) << "row " << r;
                EXPECT_EQ(x.ends_with_newline, y.ends_with_newline) << "row " << r;
                for (std::size_t k = 0; k < x.slots().size(); ++k) {
                    EXPECT_EQ(x.slots()[k].chr, y.slots()[k].chr);
                    EXPECT_EQ(x.slots()[k].x, y.slots()[k].x);
                    EXPECT_EQ(x.format(k).background, y.format(k).background) << "row " << r << " slot " << k;
                }
            }
        };
        for (int step = 0; step < 70; ++step) {
            const std::size_t total = ui::text::char_count(e.text);
            const std::size_t at = pick(total);
            const std::size_t op = pick(6);
            ImGui::SetCurrentContext(ui.context());
            if (op == 5) {
                e.step_search(step % 2 == 0);
            } else if (op == 6) {
                // Ctrl+Z: the last edit's lines come back, in whichever blocks they were.
                ImGui::GetIO().KeyCtrl = true;
                ui.press_key(ImGuiKey_Z);
                frame(e);
                ImGui::GetIO().KeyCtrl = false;
            } else {
                std::size_t other = at;
                if (op == 4) other = std::min(total, at + pick(120));  // a range, often over line ends
                ui::text::TextArea::select(e.text_id(), {other, at});
                frame(e);
                if (op == 0 || op == 4) {
                    type(e, step % 3 == 0 ? "matn Ў" : "oʻ");
                } else {
                    ui.press_key(op == 1 ? ImGuiKey_Enter : op == 2 ? ImGuiKey_Backspace : ImGuiKey_Delete);
                    frame(e);
                }
            }
            e.search("matn", options);  // as the find bar asks every frame
            frame(e);
            frame(e);

            SCOPED_TRACE("step " + std::to_string(step) + ", operation " + std::to_string(op));
            ASSERT_EQ(e.hits, document::edit::find_with(e.text, "matn", {options.match_case, options.whole_word, false}));
            same_as_fresh();
            if (HasFailure()) return;
        }
        EXPECT_NE(e.text, text);
        EXPECT_EQ(e.stats_counted(), 1u);  // at the first call; the edits adjusted it
        // Replacing every hit at once: one new text, laid out as a fresh one.
        const std::size_t count = e.hits.size(), before = ui::text::char_count(e.text);
        ASSERT_GT(count, 10u);
        EXPECT_EQ(e.replace_all("Ўз"), count);
        EXPECT_EQ(ui::text::char_count(e.text), before - 2 * count);
        e.search("matn", options);
        frame(e);
        frame(e);
        EXPECT_TRUE(e.hits.empty());
        same_as_fresh();
        EXPECT_EQ(e.stats_counted(), 2u);
        // A text of the same length put in from outside is laid out as itself.
        e.text.assign(e.text.size(), 'm');  // the old text had two-byte letters: fewer characters
        e.text_changed();
        e.search("mm", options);
        frame(e);
        frame(e);
        EXPECT_EQ(e.edit_galley()->char_count(), e.text.size());
    }
}

// The caret keys find their rows in a text kept in blocks of two lines: each step down or
// up crosses into the next block half the time.
TEST_F(PlainFrames, CaretKeysMoveThroughBlocks) {
    test::use_builtin_fonts();  // real advances, so a column has its own x
    std::string text;
    for (int i = 10; i < 40; ++i) text += "satr " + std::to_string(i) + "\n";  // 8 characters a line
    PlainEditor e = make(text);
    e.block_lines = 2;
    frame(e);
    frame(e);
    ASSERT_GT(e.edit_galley()->blocks.size(), 10u);
    ui::text::TextArea::select(e.text_id(), {3, 3});
    frame(e);
    const auto press = [&](ImGuiKey key, bool ctrl = false) {
        ImGui::SetCurrentContext(ui.context());
        ImGui::GetIO().KeyCtrl = ctrl;
        ui.press_key(key);
        frame(e);
        ImGui::GetIO().KeyCtrl = false;
        frame(e);
        return ui::text::TextArea::state(e.text_id()).cursor.primary;
    };
    for (int i = 1; i <= 9; ++i) EXPECT_EQ(press(ImGuiKey_DownArrow), std::size_t(8 * i + 3)) << i;
    for (int i = 8; i >= 4; --i) EXPECT_EQ(press(ImGuiKey_UpArrow), std::size_t(8 * i + 3)) << i;
    EXPECT_EQ(press(ImGuiKey_End), 4u * 8 + 7);
    EXPECT_EQ(press(ImGuiKey_Home), 4u * 8);
    EXPECT_EQ(press(ImGuiKey_End, true), ui::text::char_count(text));
    EXPECT_EQ(press(ImGuiKey_UpArrow), 29u * 8);
    EXPECT_EQ(press(ImGuiKey_Home, true), 0u);
    // The caret stands on its row wherever the row's block is.
    const ui::text::Galley& g = *e.edit_galley();
    for (std::size_t line = 0; line < 30; ++line) {
        const ui::text::Rect caret = g.caret_rect(8 * line + 2);
        EXPECT_EQ(caret.min.y, g.row(line).min.y) << line;
        EXPECT_EQ(g.offset_at(caret.center()), 8 * line + 2) << line;
    }
}

TEST_F(PlainFrames, HitsAreSectionsOfTheirLinesAndRevealScrolls) {
    std::string text;
    for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i) + (i == 150 ? " needle here\n" : "\n");
    text += "needle";
    PlainEditor e = make(text);
    EXPECT_EQ(e.search("needle", {}).second, 2u);
    e.reveal_current();
    frame(e);
    frame(e);
    const ui::text::Galley& g = *e.edit_galley();
    // Row 150 holds the current hit with its own background; the last row the other.
    const auto [row, slot] = g.locate(e.hits[0].start);
    EXPECT_EQ(row, 150u);
    EXPECT_EQ(g.row(row).format(slot).background, kCurrentHit);
    EXPECT_EQ(g.row(row).format(0).background, 0u);
    const auto [last_row, last_slot] = g.locate(e.hits[1].start);
    EXPECT_EQ(g.row(last_row).format(last_slot).background, kOtherHit);
    EXPECT_FALSE(e.reveal);
    ImGuiWindow* scroll = child("scroll");
    ASSERT_NE(scroll, nullptr);
    EXPECT_GT(scroll->Scroll.y, 100.0f);
}

TEST_F(PlainFrames, LargeReadOnlyTextUsesTheLineView) {
    std::string text;
    text.reserve(kLineViewBytes + 5'000'000);
    for (int i = 0; text.size() < kLineViewBytes + 4'000'000; ++i)
        text += "Satr " + std::to_string(i) + ": Қарақалпақ тили, oʻzbek tili, русский язык\n";
    text += "oxirgi topilma";
    PlainEditor e = make(std::move(text), true);
    ASSERT_GT(e.lines.size(), 300'000u);
    frame(e);
    EXPECT_FALSE(e.edit_galley());
    EXPECT_NE(child("lines"), nullptr);
    // Only the visible rows were laid out.
    EXPECT_LT(ui::text::TextSystem::current().cached_layouts(), 100u);
    EXPECT_EQ(e.search("oxirgi topilma", {}).second, 1u);
    e.reveal_current();
    frame(e);
    frame(e);
    ImGuiWindow* lines = child("lines");
    ASSERT_NE(lines, nullptr);
    const float row_h = e.font_size() * 1.35f + ImGui::GetStyle().ItemSpacing.y;
    EXPECT_NEAR(lines->Scroll.y, std::min(lines->ScrollMax.y, static_cast<float>(e.lines.size() - 1) * row_h), 1.0f);
    EXPECT_GT(lines->Scroll.y, 1e6f);
}

TEST_F(PlainFrames, TablePreviewShowsFiveHundredRowsParsedOncePerRevision) {
    std::string csv = "id,name,city\n";
    for (int i = 0; i < 10000; ++i) csv += std::to_string(i) + ",\"Ism, " + std::to_string(i) + "\",Nukus\n";
    PlainEditor e = make(csv);
    e.delimiter = Delimiter::for_extension("csv");
    e.table_view = true;
    frame(e);
    frame(e);
    const auto* first = &e.preview_rows();
    ASSERT_EQ(first->size(), kPreviewRows);
    EXPECT_EQ((*first)[1], (std::vector<std::string>{"0", "Ism, 0", "Nukus"}));
    const std::string before = (*first)[0][0];
    const std::vector<std::vector<std::string>> copy = *first;
    frame(e);
    EXPECT_EQ(e.preview_rows(), copy);
    EXPECT_NE(child("table"), nullptr);
    e.search("id", {});
    e.replace_all("key");
    EXPECT_EQ(e.preview_rows()[0][0], "key");
    EXPECT_EQ(before, "id");
}

}  // namespace
}  // namespace ovisto::desktop::editor::plain
