// The slide editor: what every command does to the deck and the editor's state, the jobs
// (open, save, export) with "nothing edits the deck while it is saved", the texts of the
// panels, the format bar's requests, the shortcuts and whole frames drawn headless.
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "app/editor/slide/slide_editor.hpp"
#include "app/widgets/file_picker.hpp"
#include "core/fonts/catalog.hpp"
#include "tests/app/app_fixture.hpp"
#include "core/base/atomic_write.hpp"
#include "core/convert/convert_office.hpp"
#include "core/pdf/image_encode.hpp"
#include "tests/core/document/office_fixtures.hpp"

namespace ovisto::desktop::slide_editor {
namespace {

namespace fs = std::filesystem;
using K = Command::Kind;
using pres::edit::ItemKind;

// Set while the program's statics are initialised, so the font directory is in place before a test
// body runs. The comma expression discards the call's result and gives the constant the value
// true.
const bool kFonts = (fonts::set_builtin_dir(fs::path(OVISTO_SOURCE_DIR) / "resources" / "fonts"), true);

// Picks the first of two places, relative to the source tree, that is an existing directory and
// appends the name. The file itself is not checked, so a wrong name shows only when a caller opens
// it.
fs::path corpus(const std::string& name) {
    for (const fs::path& p : {fs::path(OVISTO_SOURCE_DIR) / "../../shared/corpora/pptx",
                              fs::path(OVISTO_SOURCE_DIR) / "../shared/corpora/pptx"})
        if (fs::is_directory(p)) return p / name;
    // Neither directory exists: the caller gets an empty path, and the copy or open it passes that
    // to has to fail.
    return {};
}

fs::path fault(const std::string& name) {
    for (const fs::path& p : {fs::path(OVISTO_SOURCE_DIR) / "../../shared/corpora/faults/pptx",
                              fs::path(OVISTO_SOURCE_DIR) / "../shared/corpora/faults/pptx"})
        if (fs::is_directory(p)) return p / name;
    return {};
}

// One editor on a blank deck, with the file chooser replaced by a lambda. A test sets `answer` to
// choose a path and reads `dialogs` to see what was asked. Editors a test makes itself are not
// covered by `wait`, which polls only `editor`.
class SlideEditorTest : public test::AppTest {
protected:
    void SetUp() override {
        // The context comes first because the editor is built with it.
        make_context();
        editor = SlideEditor::with(pres::Presentation::blank(), *ctx);
        ASSERT_TRUE(editor->deck);
        // The replacement records each request, then answers at once. It captures `this`, so it
        // must not outlive the fixture; TearDown removes it.
        widgets::set_chooser([this](const platform::FileDialog& d) {
            dialogs.push_back(d);
            platform::ChooserResult r;
            // With `answer` unset the default result goes back with no path filled in, which is
            // how a test lets a dialog appear without giving it a file.
            if (answer) {
                r.outcome = platform::ChooserResult::Outcome::Chosen;
                r.path = *answer;
            }
            return r;
        });
    }
    void TearDown() override { widgets::set_chooser({}); }

    std::size_t slides() const { return editor->deck->views.size(); }
    // A reference into the deck's list of views, looked up again on each call. The current index
    // must be valid, so this cannot be called on a deck without slides. Tests that need the values
    // from before an edit copy the slide.
    const pres::Slide& slide() const { return editor->deck->views[editor->current]; }
    // Polls the editor's jobs until `done` holds (at most 120 s).
    bool wait(const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < until) {
            // Jobs hand over their results in this call, so it has to come before the check. The
            // condition is tested at least once, even when nothing is running.
            editor->poll_jobs(*ctx);
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Inserts a text box and returns its index among the slide's items. It also leaves the editor
    // in text editing and counts as one edit, so tests that act on the item as a whole reset
    // `editing` first and compare revisions from a later start.
    std::size_t select_text_box() {
        editor->dispatch(Command::of(K::InsertTextBox), *ctx);
        return *editor->selected;
    }

    std::unique_ptr<SlideEditor> editor;
    std::vector<platform::FileDialog> dialogs;
    std::optional<fs::path> answer;
};

TEST_F(SlideEditorTest, ABlankDeckIsCleanUntitledAndEveryEditorHasItsOwnId) {
    EXPECT_FALSE(editor->dirty());
    EXPECT_FALSE(editor->path);
    EXPECT_EQ(editor->extension, "pptx");
    EXPECT_EQ(slides(), 1u);
    EXPECT_EQ(editor->title_text(ctx->i18n), "Untitled presentation");
    // A second editor on an equal blank deck: the ids must differ even though the content does
    // not.
    auto other = SlideEditor::with(pres::Presentation::blank(), *ctx);
    EXPECT_NE(other->id, editor->id);
}

TEST_F(SlideEditorTest, SlideCommandsMoveTheCurrentSlideAndResetTheSelection) {
    const std::size_t box = select_text_box();
    ASSERT_TRUE(editor->editing);
    // The text box has already raised the revision, so the steps below are counted from here and
    // not from 0.
    const std::uint64_t r0 = editor->revision;
    struct Step {
        Command command;
        std::size_t slides, current;
    };
    // Each row gives the command and the slide count and current index after it, and each starts
    // from the state the row above left. The deck starts with one slide at index 0, so adding
    // gives 2 slides with index 1 shown, and duplicating that one gives 3 with index 2 shown.
    const Step steps[] = {
        {Command::add_slide(0), 2, 1},
        {Command::of(K::Duplicate), 3, 2},
        {Command::of(K::MoveUp), 3, 1},
        {Command::of(K::MoveUp), 3, 0},
        {Command::of(K::MoveUp), 3, 0},  // already first: nothing
        {Command::of(K::MoveDown), 3, 1},
        {Command::of(K::MoveDown), 3, 2},
        {Command::of(K::MoveDown), 3, 2},  // already last
        {Command::of(K::Delete), 2, 1},    // the last slide: the new last one is shown
        {Command::of(K::MoveUp), 2, 0},
        {Command::of(K::Delete), 1, 0},    // the first: the one that followed
    };
    std::uint64_t edits = 0;
    for (const Step& s : steps) {
        const std::size_t before = editor->current;
        // Selected again before every step; otherwise the first step would clear the selection and
        // the later checks would pass without testing anything.
        editor->selected = box;
        editor->dispatch(s.command, *ctx);
        EXPECT_EQ(slides(), s.slides) << int(s.command.kind);
        EXPECT_EQ(editor->current, s.current) << int(s.command.kind);
        // A changed index marks a command that did something. Delete is named separately because
        // removing the first slide leaves the index at 0 while a different slide is shown, and
        // that must clear the selection too.
        if (editor->current != before || s.command.kind == K::Delete) {
            ++edits;
            EXPECT_FALSE(editor->selected);
            EXPECT_FALSE(editor->editing);
        }
    }
    // Nine of the eleven rows edit the deck. Moving the first slide up and the last one down must
    // not count, or a deck would turn dirty without a change.
    EXPECT_EQ(editor->revision, r0 + edits);
    // One slide is left: it can be neither deleted nor moved, but it can still be duplicated.
    EXPECT_FALSE(editor->enabled(K::Delete));
    EXPECT_TRUE(editor->enabled(K::Duplicate));
    EXPECT_FALSE(editor->enabled(K::MoveUp));
    EXPECT_FALSE(editor->enabled(K::MoveDown));
}

TEST_F(SlideEditorTest, InsertionsSelectTheNewItemAndTextBoxesStartEditing) {
    editor->dispatch(Command::of(K::InsertTextBox), *ctx);
    ASSERT_TRUE(editor->selected);
    EXPECT_EQ(slide().items[*editor->selected].kind, ItemKind::Text);
    ASSERT_TRUE(editor->editing);
    // The target names the shape by its index in the slide's shapes, not by its place among the
    // items. The two lists are separate, and `items[n].index` leads from one to the other.
    EXPECT_EQ(*editor->editing, TextTarget::shape(slide().items[*editor->selected].index));
    EXPECT_TRUE(editor->focus_text);
    EXPECT_EQ(editor->revision, 1u);

    for (auto g : {pres::edit::Geometry::Rect, pres::edit::Geometry::RoundRect, pres::edit::Geometry::Ellipse,
                   pres::edit::Geometry::RightArrow}) {
        // New items go to the end, so the count before the insertion is also the index the new
        // item must get.
        const std::size_t items = slide().items.size();
        editor->dispatch(Command::insert_shape(g), *ctx);
        EXPECT_EQ(slide().items.size(), items + 1);
        EXPECT_EQ(*editor->selected, items);
        EXPECT_EQ(slide().shapes[slide().items[items].index].geometry, g);
    }
    // One text box and four shapes, each counted once.
    EXPECT_EQ(editor->revision, 5u);

    // A picture comes through the chooser, read in its job.
    pdf::RgbaImage img;
    img.width = 40, img.height = 30;
    // Four bytes for each pixel, 4800 in all; the buffer has to match width and height for the
    // encoder.
    img.pixels.assign(40 * 30 * 4, 90);
    const fs::path png = dir / "p.png";
    ASSERT_TRUE(write_atomic(png, *pdf::encode_png(img, 72)));
    answer = png;
    editor->dispatch(Command::of(K::InsertImage), *ctx);
    // The job is cleared only after the picture has been taken in, so the selection can be checked
    // right after this.
    ASSERT_TRUE(wait([&] { return !editor->chooser_job; }));
    ASSERT_EQ(dialogs.size(), 1u);
    ASSERT_TRUE(editor->selected);
    EXPECT_EQ(slide().items[*editor->selected].kind, ItemKind::Object);
    EXPECT_EQ(slide().items[*editor->selected].object, pres::ObjectKind::Picture);
    EXPECT_FALSE(editor->editing);
    EXPECT_FALSE(editor->focus_text);
    EXPECT_EQ(editor->revision, 6u);

    // A file that is no picture is reported and changes nothing.
    const fs::path text = dir / "not.png";
    // The name ends in .png but the bytes are plain text, so the refusal has to come from reading
    // the content.
    ASSERT_TRUE(write_atomic(text, "plain text"));
    answer = text;
    editor->dispatch(Command::of(K::InsertImage), *ctx);
    ASSERT_TRUE(wait([&] { return !editor->chooser_job; }));
    EXPECT_EQ(editor->revision, 6u);
    ASSERT_FALSE(ctx->toasts.empty());
    EXPECT_EQ(ctx->toasts.back().kind, Toast::Kind::Error);
}

TEST_F(SlideEditorTest, NudgeDeleteAndFormatActOnTheSelection) {
    const std::size_t box = select_text_box();
    editor->editing.reset();
    const pres::Frame start = *slide().items[box].frame;
    struct Case {
        Command command;
        std::int64_t dx, dy;
    };
    // The offsets are totals from the starting frame, not single steps. The first case moves right
    // by kNudge, the second keeps that and goes up by kNudgeLarge, and the third takes back the
    // step right and comes down by kNudge, leaving 0 and kNudge - kNudgeLarge.
    const Case nudges[] = {{Command::nudge(kNudge, 0), kNudge, 0},
                           {Command::nudge(0, -kNudgeLarge), kNudge, -kNudgeLarge},
                           {Command::nudge(-kNudge, kNudge), 0, kNudge - kNudgeLarge}};
    for (const Case& c : nudges) {
        editor->dispatch(c.command, *ctx);
        const pres::Frame f = *slide().items[box].frame;
        EXPECT_EQ(f.x, start.x + c.dx);
        EXPECT_EQ(f.y, start.y + c.dy);
        EXPECT_EQ(f.cx, start.cx);
    }
    // Without a selection nothing moves and nothing counts.
    const std::uint64_t r = editor->revision;
    // Both commands need a selected item; without one they are dropped and the revision stays, so
    // the deck does not become dirty.
    editor->selected.reset();
    editor->dispatch(Command::nudge(kNudge, 0), *ctx);
    editor->dispatch(Command::of(K::DeleteItem), *ctx);
    EXPECT_EQ(editor->revision, r);

    // Format: the edited range only, or the whole selected shape.
    const std::size_t shape = slide().items[box].index;
    // Written straight to the deck, past the editor, so only the formatting below goes through a
    // command.
    ASSERT_TRUE(editor->deck->set_text(0, TextTarget::shape(shape), "Salom dunyo"));
    editor->selected = box;
    editor->editing = TextTarget::shape(shape);
    // Characters 0 to 5 cover "Salom". Formatting just that part has to split the single run in
    // two, with the rest starting at the space.
    editor->text_selection = std::pair<std::size_t, std::size_t>{0, 5};
    pres::RunFormat bold;
    bold.bold = true;
    editor->dispatch(Command::formatting(bold), *ctx);
    auto runs = slide().shapes[shape].paragraphs[0].runs;
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].text, "Salom");
    EXPECT_EQ(runs[0].style.bold, true);
    // Bold is optional in a run's style: unset and false both mean the second run was left alone.
    EXPECT_FALSE(runs[1].style.bold.value_or(false));
    editor->editing.reset();
    editor->text_selection.reset();
    pres::RunFormat big;
    big.size = 40;
    // With no text edited and no range, the target is the selected shape as a whole, so both runs
    // left by the split get the size.
    editor->dispatch(Command::formatting(big), *ctx);
    for (const auto& run : slide().shapes[shape].paragraphs[0].runs) EXPECT_EQ(run.style.size, 40.0f);

    // A table without an edited cell is no format target; Format is dropped.
    editor->selected.reset();
    // Nothing is selected or edited here, so the format has no target and the revision must not
    // move.
    const std::uint64_t before = editor->revision;
    editor->dispatch(Command::formatting(big), *ctx);
    EXPECT_EQ(editor->revision, before);

    editor->selected = box;
    const std::size_t items = slide().items.size();
    editor->dispatch(Command::of(K::DeleteItem), *ctx);
    EXPECT_EQ(slide().items.size(), items - 1);
    EXPECT_FALSE(editor->selected);
}

TEST_F(SlideEditorTest, SavingEndsEditingBlocksEditsAndLeavesTheDeckClean) {
    const std::size_t box = select_text_box();
    const std::size_t shape = slide().items[box].index;
    editor->edit_text(TextTarget::shape(shape), "Salom dunyo", *ctx);
    editor->edit_notes("Eslatma", *ctx);
    ASSERT_TRUE(editor->dirty());
    EXPECT_EQ(editor->title_text(ctx->i18n), "Untitled presentation \u2022");

    // Save without a path asks where; the answer gets the deck's extension.
    answer = dir / "report.txt";
    editor->dispatch(Command::of(K::Save), *ctx);
    // The save starts only after the chooser's job has been polled to its end, so this waits for
    // `saving()` to become true. The wait for the file comes later.
    ASSERT_TRUE(wait([&] { return editor->saving(); }));
    ASSERT_EQ(dialogs.size(), 1u);
    // The suggested name is the title without the unsaved mark, plus the deck's extension.
    EXPECT_EQ(dialogs[0].suggested, "Untitled presentation.pptx");
    EXPECT_FALSE(editor->editing);  // saving ends in-place editing

    // While the save runs nothing edits the deck, and a second save starts nothing.
    const std::uint64_t r = editor->revision;
    editor->dispatch(Command::of(K::Save), *ctx);
    editor->dispatch(Command::of(K::InsertTextBox), *ctx);
    // Selected again so that the nudge and the deletion have a valid target; what stops them is
    // then the running save and not a missing selection.
    editor->selected = box;
    editor->dispatch(Command::nudge(kNudge, 0), *ctx);
    editor->dispatch(Command::of(K::DeleteItem), *ctx);
    editor->dispatch(Command::add_slide(0), *ctx);
    editor->edit_text(TextTarget::shape(shape), "lost", *ctx);
    editor->edit_notes("lost", *ctx);
    // One comparison covers all the refused calls: had a single one edited the deck, the revision
    // would have moved.
    EXPECT_EQ(editor->revision, r);
    EXPECT_FALSE(editor->enabled(K::SaveAs));

    // Only when the save has ended are the path, the recent list and the clean state checked. The
    // chosen "report.txt" has become "report.pptx".
    ASSERT_TRUE(wait([&] { return !editor->saving(); }));
    const fs::path saved = dir / "report.pptx";
    EXPECT_EQ(editor->path, saved);
    EXPECT_FALSE(editor->dirty());
    ASSERT_FALSE(ctx->ui.recent.empty());
    EXPECT_EQ(ctx->ui.recent.front(), saved);
    ASSERT_FALSE(ctx->toasts.empty());
    EXPECT_EQ(ctx->toasts.back().text, "report.pptx saved");
    EXPECT_EQ(ctx->toasts.back().kind, Toast::Kind::Success);

    // Reads the file back from disk, which shows that the edits made before the save are in it and
    // the "lost" ones are not.
    Result<pres::Presentation> back = pres::Presentation::open(saved);
    ASSERT_TRUE(back) << back.error().display();
    ASSERT_EQ(back->views.size(), 1u);
    EXPECT_EQ(back->views[0].notes, "Eslatma");
    EXPECT_EQ(back->views[0].shapes[shape].text(), "Salom dunyo");

    // Save again writes back to the path, without a dialog.
    editor->edit_notes("Ikkinchi", *ctx);
    editor->dispatch(Command::of(K::Save), *ctx);
    // True straight after the command, with no polling between: a deck that has a path starts its
    // save without going through a chooser job.
    ASSERT_TRUE(editor->saving());
    ASSERT_TRUE(wait([&] { return !editor->saving(); }));
    EXPECT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(pres::Presentation::open(saved)->views[0].notes, "Ikkinchi");
}

TEST_F(SlideEditorTest, OpeningRunsInAJobAndKeepsTheFilesExtension) {
    // The upper-case ending must give the lower-case extension "pptx", while the path keeps the
    // spelling of the file.
    const fs::path file = dir / "Deck.PPTX";
    fs::copy_file(corpus("feat-txt-text.pptx"), file);
    auto opened = SlideEditor::open(file, *ctx);
    // `open` returns before the file is read. Until the job has been polled to its end there is
    // neither a deck nor an error, so callers must expect an editor without a deck.
    EXPECT_FALSE(opened->deck);
    EXPECT_TRUE(opened->load_job);
    EXPECT_EQ(opened->extension, "pptx");
    // This editor is not the fixture's, so `wait` would not poll it. If the time runs out, the
    // check for a deck below fails the test.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (opened->load_job && std::chrono::steady_clock::now() < until) {
        opened->poll_jobs(*ctx);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(opened->deck) << opened->open_error.value_or("");
    EXPECT_EQ(opened->path, file);
    EXPECT_FALSE(opened->dirty());

    // An imported deck is loaded the same way but forgets where it came from: it has no path and
    // counts as unsaved, so the source file is not taken as the place to save to.
    auto converted = SlideEditor::imported(file, *ctx);
    while (converted->load_job) converted->poll_jobs(*ctx), std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(converted->deck);
    EXPECT_TRUE(converted->dirty());  // unsaved before any edit
    EXPECT_FALSE(converted->path);

    auto missing = SlideEditor::open(dir / "missing.pptx", *ctx);
    while (missing->load_job) missing->poll_jobs(*ctx), std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(missing->deck);
    ASSERT_TRUE(missing->open_error);
    // `rfind` with position 0 matches only at the start, so this tests the prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(missing->open_error->rfind("Could not open the presentation: ", 0), 0u);
    // A failed editor ignores every command.
    missing->dispatch(Command::of(K::Save), *ctx);
    missing->dispatch(Command::of(K::InsertTextBox), *ctx);
    EXPECT_FALSE(missing->saving());
    EXPECT_EQ(missing->revision, 0u);

    // `with` takes a result, so an error can be passed in place of a deck; the text is then there
    // at once, without a job.
    auto broken = SlideEditor::with(Unexpected(CoreError::convert("presentation: no slide list")), *ctx);
    EXPECT_EQ(*broken->open_error, "Could not open the presentation: conversion error: presentation: no slide list");
}

TEST_F(SlideEditorTest, PanelTextsNoticePositionAndTitle) {
    // A kind is named when its count is above zero and the count itself is not shown: 1 and 2 in
    // the second case give "charts, audio or video". With nothing to report the text is empty.
    const struct {
        pres::Unsupported u;
        std::string want;
    } notices[] = {
        {{}, ""},
        {{1, 0, 0, 2, false},
         "This presentation has charts, audio or video: they are kept on save but cannot be edited here."},
        {{0, 1, 1, 0, true},
         "This presentation has diagrams, embedded objects, macros: they are kept on save but cannot be edited here."},
    };
    for (const auto& n : notices) {
        editor->unsupported = n.u;
        EXPECT_EQ(editor->notice_text(ctx->i18n), n.want);
    }
    for (int i = 0; i < 6; ++i) editor->dispatch(Command::add_slide(0), *ctx);
    // Six slides added to the first make seven, and index 2 is shown to the user as slide 3.
    editor->current = 2;
    EXPECT_EQ(editor->position_text(ctx->i18n), "Slide 3 / 7");
    auto empty = SlideEditor::with(pres::Presentation::open(corpus("unit-no-slides.pptx")), *ctx);
    ASSERT_TRUE(empty->deck);
    // A deck without slides must read 0 / 0; adding one to the index would give a slide that does
    // not exist.
    EXPECT_EQ(empty->position_text(ctx->i18n), "Slide 0 / 0");

    // A deck with a chart and a video lists both, charts first.
    auto charts = SlideEditor::with(pres::Presentation::open(corpus("feat-cht-charts.pptx")), *ctx);
    ASSERT_TRUE(charts->deck);
    EXPECT_NE(charts->notice_text(ctx->i18n).find("charts"), std::string::npos);
}

TEST(SlideFormatBar, RequestsCarryOnlyTheirOwnProperty) {
    // Eight points of drag raise the size by two. The other two cases run past the ends and stop
    // at 400 and 1.
    EXPECT_EQ(format_bar::dragged_size(18, 8), 20);
    EXPECT_EQ(format_bar::dragged_size(399, 40), 400);
    EXPECT_EQ(format_bar::dragged_size(2, -40), 1);
    // Spaces around the value and the leading # are dropped, and lower-case digits are accepted.
    // The request sets only the colour, so applying it leaves size and weight alone.
    const auto hex = format_bar::hex_format("  #1e90ff ");
    ASSERT_TRUE(hex);
    ASSERT_TRUE(hex->color && hex->color->as_rgb());
    EXPECT_EQ(*hex->color->as_rgb(), (pres::Rgb{0x1E, 0x90, 0xFF}));
    EXPECT_FALSE(hex->size || hex->bold);
    // Five digits, nothing, letters that are not hexadecimal, and seven digits: anything but six
    // hexadecimal digits gives no request.
    for (std::string_view bad : {"#1e90f", "", "zzzzzz", "#1e90ff0"}) EXPECT_FALSE(format_bar::hex_format(bad)) << bad;
    const pres::RunFormat swatch = format_bar::swatch_format(pres::Color::scheme("accent2"));
    ASSERT_TRUE(swatch.color && swatch.color->as_scheme());
    // A theme colour stays a name in the request and is not turned into RGB here.
    EXPECT_EQ(*swatch.color->as_scheme(), "accent2");
    pres::TextRunStyle bold;
    bold.bold = true;
    // The button toggles: bold text asks for bold off, while an unset weight or no known style
    // asks for bold on.
    EXPECT_EQ(format_bar::bold_format(bold).bold, false);
    EXPECT_EQ(format_bar::bold_format(pres::TextRunStyle{}).bold, true);
    EXPECT_EQ(format_bar::bold_format(std::nullopt).bold, true);
    EXPECT_EQ(format_bar::kPresets.size(), 14u);
}

// The caret counts characters through the whole text, with one position for each paragraph break.
// Here the first paragraph spans 0 to 4, the empty one sits at 5 and the third begins at 6.
TEST(SlideFormatBar, StyleAtTheCaret) {
    pres::TextRunStyle a, b, end1, end2;
    a.size = 10, b.size = 20, end1.size = 30, end2.size = 40;
    std::vector<pres::TextParagraph> ps(3);
    ps[0].runs = {{"ab", a}, {"cd", b}};
    ps[0].end = end1;
    ps[1].end = end2;  // an empty paragraph
    ps[2].runs = {{"e", a}};
    const struct {
        // At a border between runs the later run counts, so caret 2 gives 20 and not 10. At the
        // end of the first paragraph its end style applies (4 gives 30), as it does in the empty
        // one (5 gives 40). A caret far past the text falls back to the last run.
        std::size_t caret;
        float size;
    } cases[] = {{0, 10}, {1, 10}, {2, 20}, {3, 20}, {4, 30}, {5, 40}, {6, 10}, {99, 10}};
    for (const auto& c : cases) {
        const auto s = style_at(ps, c.caret);
        ASSERT_TRUE(s && s->size) << c.caret;
        EXPECT_EQ(*s->size, c.size) << c.caret;
    }
    // Without paragraphs the result is a default style, not an empty optional.
    EXPECT_EQ(style_at({}, 0), pres::TextRunStyle{});
    std::vector<pres::TextParagraph> bare(1);
    bare[0].end = end2;
    // The caret lies beyond an empty paragraph, so the only style to be found is that of its end.
    EXPECT_EQ(style_at(bare, 7)->size, 40.0f);
}

TEST_F(SlideEditorTest, FormatStateFollowsTheTarget) {
    // Nothing is selected yet, so the format bar has nothing to act on.
    EXPECT_FALSE(editor->format_state().target);
    const std::size_t box = select_text_box();
    editor->editing.reset();
    FormatState st = editor->format_state();
    ASSERT_TRUE(st.target);
    EXPECT_EQ(st.default_size, 18);  // a text box is neither title nor body
    EXPECT_FALSE(st.palette.swatches().empty());
    // The blank deck's title placeholder shows the title size.
    const pres::Slide& s = slide();
    for (std::size_t i = 0; i < s.items.size(); ++i)
        if (s.items[i].kind == ItemKind::Text && s.shapes[s.items[i].index].role == pres::PlaceholderRole::Title) {
            editor->selected = i;
            // Compared with the size that `art` gives for the same shape, so the number in the bar
            // and the one used for the slide cannot drift apart.
            EXPECT_EQ(editor->format_state().default_size, art::default_size(s.shapes[s.items[i].index]));
        }
    // The loop has moved the selection to the title, so the text box is selected again.
    editor->selected = box;
    EXPECT_TRUE(editor->format_state().style);
}

// Whole frames in a headless context: the panels, keyboard shortcuts and typing in place.
class SlideEditorFrames : public SlideEditorTest {
protected:
    void SetUp() override {
        // The base part comes first: it makes the context and the editor that `draw` uses.
        SlideEditorTest::SetUp();
        host.ui.host.textures = &host.ui.textures;
    }
    void draw() { editor->show(*ctx); }
    // The window's size is part of the tests: the title test works out the canvas from 1240 by
    // 820, so both have to be changed together.
    test::HostFrames host{"slides", ImVec2(1240, 820), ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoScrollbar};
};

TEST_F(SlideEditorFrames, ShortcutsProduceTheirCommands) {
    const std::size_t box = select_text_box();
    const pres::Frame start = *slide().items[box].frame;
    editor->editing.reset();
    // One press with its modifiers. The key is queued before the frame; the modifiers are set
    // inside it, just before drawing, and cleared right after, so they do not leak into later
    // frames.
    auto key = [&](int code, bool ctrl, bool shift) {
        host.ui.press_key(ImGuiKey(code));
        host.frame([&] {
            ImGuiIO& io = ImGui::GetIO();
            io.KeyCtrl = ctrl, io.KeyShift = shift;
            draw();
            io.KeyCtrl = io.KeyShift = false;
        });
        host.frame([&] { draw(); });  // the key is up again, so the next press is a new one
    };
    key(ImGuiKey_RightArrow, false, false);
    EXPECT_EQ(slide().items[box].frame->x, start.x + kNudge);
    key(ImGuiKey_DownArrow, false, true);
    EXPECT_EQ(slide().items[box].frame->y, start.y + kNudgeLarge);
    // Escape while editing ends the editing and keeps the item; a second clears it.
    editor->editing = TextTarget::shape(slide().items[box].index);
    key(ImGuiKey_Escape, false, false);
    EXPECT_FALSE(editor->editing);
    EXPECT_EQ(editor->selected, box);
    key(ImGuiKey_Escape, false, false);
    EXPECT_FALSE(editor->selected);
    // Ctrl+S on an untitled deck asks where to save; Ctrl+Shift+S always does.
    key('S', true, false);
    // `answer` is unset, so the dialog is recorded but gives no path. The job must be gone before
    // the next shortcut, which has to open a dialog of its own.
    ASSERT_TRUE(wait([&] { return !editor->chooser_job; }));
    EXPECT_EQ(dialogs.size(), 1u);
    EXPECT_TRUE(dialogs.back().save);
    key('S', true, true);
    ASSERT_TRUE(wait([&] { return !editor->chooser_job; }));
    EXPECT_EQ(dialogs.size(), 2u);
    // Delete takes the selected item only while no text is edited.
    editor->selected = box;
    editor->editing = TextTarget::shape(slide().items[box].index);
    const std::size_t items = slide().items.size();
    // While the text is edited the key belongs to the text field, so the item count must not
    // change.
    key(ImGuiKey_Delete, false, false);
    EXPECT_EQ(slide().items.size(), items);
    editor->editing.reset();
    host.frame([&] { draw(); });  // the field lets go of the keyboard once it is gone
    key(ImGuiKey_Delete, false, false);
    EXPECT_EQ(slide().items.size(), items - 1);
}

// A deck shown view-only is drawn whole, its broken slide empty, and its "new slide" button
// opens no menu.
TEST_F(SlideEditorFrames, AViewOnlyDeckIsDrawnAndItsButtonsDoNotAct) {
    editor = SlideEditor::with(pres::Presentation::open(fault("made-malformed_slide_invalid_utf8.pptx")), *ctx);
    ASSERT_TRUE(editor->deck && editor->deck->view_only());
    // The button's rectangle is recorded during drawing, so frames have to be drawn before it can
    // be looked up and clicked.
    host.frames(3, [&] { draw(); });
    ASSERT_TRUE(editor->tool_rects.contains("slides_editor.add_slide"));
    const auto r = editor->tool_rects.at("slides_editor.add_slide");
    // The rectangle holds the left, top, right and bottom edges in that order, so these averages
    // give its centre.
    host.click([&] { draw(); }, ImVec2((r[0] + r[2]) / 2, (r[1] + r[3]) / 2), 3);
    // An open menu would have left its own rectangle in the same map.
    EXPECT_FALSE(editor->tool_rects.contains("add_slide_menu"));
    // Choosing another slide still works on a view-only deck and is no edit: the current slide
    // changes and the revision stays 0.
    editor->pick_slide(1);
    host.frames(2, [&] { draw(); });
    EXPECT_EQ(editor->current, 1u);
    EXPECT_EQ(editor->revision, 0u);
}

TEST_F(SlideEditorFrames, ClickingTheTitleAndTypingWritesTheDeck) {
    host.frames(3, [&] { draw(); });
    // The title placeholder of the blank deck, found on screen by picking at its centre.
    const pres::Slide s = slide();
    std::optional<std::size_t> title;
    for (std::size_t i = 0; i < s.items.size(); ++i)
        if (s.items[i].kind == ItemKind::Text && s.shapes[s.items[i].index].role == pres::PlaceholderRole::Title)
            title = i;
    ASSERT_TRUE(title);
    // The canvas lies right of the thumbnails, below the toolbar, above the notes.
    const ImVec2 space_min{8 + kThumbnailPanelWidth + 1, 8 + 88}, space_max{1240 - 8, 820 - 8 - 112};
    // Works out the slide's place with the same functions the frame_edit tests cover. The canvas
    // ends at x 1232 and y 700 and starts at y 96, below the toolbar; if a panel changes its size,
    // these numbers must follow or the click misses the title.
    const frame_edit::SlideLayout layout = frame_edit::layout_slide(space_min, space_max, editor->deck->size);
    const auto [a, b] = frame_edit::frame_rect(*s.items[*title].frame, layout.min, layout.scale);
    host.click([&] { draw(); }, ImVec2((a.x + b.x) / 2, (a.y + b.y) / 2), 3);
    ASSERT_EQ(editor->selected, title);
    ASSERT_TRUE(editor->editing);
    EXPECT_EQ(*editor->editing, TextTarget::shape(s.items[*title].index));
    // The text field appears only after the click has set `editing`, so it needs frames to be
    // drawn and take the keyboard before characters arrive.
    host.frames(2, [&] { draw(); });
    // Input goes to whichever ImGui context is current, so the host's is made current before the
    // characters are queued. The next frames consume them.
    ImGui::SetCurrentContext(host.ui.context());
    ImGui::GetIO().AddInputCharactersUTF8("Salom dunyo");
    host.frames(2, [&] { draw(); });
    EXPECT_EQ(slide().shapes[s.items[*title].index].text(), "Salom dunyo");
    EXPECT_TRUE(editor->dirty());
}

TEST_F(SlideEditorFrames, ThumbnailsPaintOnlyTheRowsInView) {
    for (int i = 0; i < 49; ++i) editor->dispatch(Command::add_slide(0), *ctx);
    ASSERT_EQ(slides(), 50u);
    host.frames(3, [&] { draw(); });
    // The lower bound shows that the panel painted something, the upper one that most of the 50
    // rows were skipped. The exact number depends on the window's height.
    EXPECT_GT(editor->painted_thumbnails, 3u);
    EXPECT_LT(editor->painted_thumbnails, 12u);
}

// Nothing is compared after drawing: the test passes when tables, pictures, charts, groups, notes
// and an empty deck can be drawn and selected without an assertion or a crash.
TEST_F(SlideEditorFrames, EveryCorpusDeckShowsItsFrames) {
    for (const char* name : {"feat-tbl-cell.pptx", "feat-shp-picture.pptx", "feat-cht-charts.pptx",
                             "feat-shp-groupshape.pptx", "feat-sld-notes.pptx", "unit-no-slides.pptx"}) {
        editor = SlideEditor::with(pres::Presentation::open(corpus(name)), *ctx);
        ASSERT_TRUE(editor->deck) << name;
        host.frames(3, [&] { draw(); });
        // Select every item in turn, so its marks and in-place editor are drawn too.
        if (editor->deck->views.empty()) continue;
        for (std::size_t i = 0; i < slide().items.size(); ++i) {
            editor->selected = i;
            if (slide().items[i].kind == ItemKind::Text) editor->editing = TextTarget::shape(slide().items[i].index);
            host.frames(2, [&] { draw(); });
        }
    }
}

// Export through the office suite: the PDF has one page per slide.
TEST_F(SlideEditorTest, ExportPdfMakesOnePagePerSlide) {
    editor->dispatch(Command::add_slide(0), *ctx);
    editor->dispatch(Command::add_slide(0), *ctx);
    answer = dir / "deck.pdf";
    editor->dispatch(Command::of(K::ExportPdf), *ctx);
    // The export starts only once the chooser has answered, so both jobs must be gone. Waiting for
    // one alone could end between them or before the export has begun.
    ASSERT_TRUE(wait([&] { return !editor->chooser_job && !editor->export_job; }));
    ASSERT_TRUE(fs::exists(dir / "deck.pdf")) << (ctx->toasts.empty() ? "" : ctx->toasts.back().text);
    const std::string info = test::capture_tool({"pdfinfo", (dir / "deck.pdf").string()}, 60);
    // The blank deck's slide and the two added ones. The spaces are those of pdfinfo's columns and
    // must match exactly.
    EXPECT_NE(info.find("Pages:           3"), std::string::npos) << info;
    EXPECT_EQ(ctx->toasts.back().text, "deck.pdf is ready");
    // The deck copy the conversion read is gone from the print directory.
    std::size_t left = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(paths.cache / "print")) ++left;
    EXPECT_EQ(left, 0u);
}

}  // namespace
}  // namespace ovisto::desktop::slide_editor

namespace ovisto::desktop::slide_editor {
namespace {

// Print: the PDF the office suite made reaches the printing system, and the copies go.
TEST_F(SlideEditorTest, PrintHandsThePdfToTheSpoolerAndLeavesNothingBehind) {
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    const fs::path got = dir / "spooled.pdf";
    ASSERT_TRUE(write_atomic(bin / "lp", "#!/bin/sh\nfor a; do last=\"$a\"; done\ncp \"$last\" \"" + got.string() + "\"\n"));
    fs::permissions(bin / "lp", fs::perms::owner_all);
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    const char* display = std::getenv("DISPLAY");
    // Kept as a string because the pointer from `getenv` may no longer be valid once the
    // environment changes. Afterwards `display` serves only to tell whether the variable was set.
    const std::string old_display = display ? display : "";
    ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
    ::unsetenv("DISPLAY");
    editor->dispatch(Command::of(K::Print), *ctx);
    // Printing needs no chooser, so the job exists right after the command. While it runs, neither
    // printing nor export can be started.
    ASSERT_TRUE(editor->export_job);
    EXPECT_FALSE(editor->enabled(K::Print));
    EXPECT_FALSE(editor->enabled(K::ExportPdf));
    // The result is kept and asserted later, because a failing ASSERT returns from the test and
    // would leave the changed PATH to the tests that follow.
    const bool done = wait([&] { return !editor->export_job; });
    ::setenv("PATH", old_path.c_str(), 1);
    if (display) ::setenv("DISPLAY", old_display.c_str(), 1);
    ASSERT_TRUE(done);
    ASSERT_TRUE(fs::exists(got)) << (ctx->toasts.empty() ? "" : ctx->toasts.back().text);
    // The first five bytes of a PDF file, so what reached the command is the converted document
    // and not the deck.
    EXPECT_EQ(test::capture_tool({"head", "-c", "5", got.string()}, 10), "%PDF-");
    std::size_t left = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(paths.cache / "print")) ++left;
    EXPECT_EQ(left, 0u);
}

// Without the office suite (no program at the settings' path, none on PATH) export and print
// ask for it with the missing-tool notice: no chooser first, no job, no toast, the deck as it was.
TEST_F(SlideEditorTest, WithoutTheOfficeSuiteExportAndPrintAskForIt) {
    ctx->settings.tools.soffice_path = (dir / "nowhere" / "soffice").string();
    const fs::path empty_bin = dir / "empty-bin";
    fs::create_directories(empty_bin);
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", empty_bin.string().c_str(), 1);
    std::vector<std::optional<std::string>> asked;
    // Calls the real search and notes what it was asked for. The lambda refers to the local
    // `asked`, so it has to be removed before the test ends.
    set_office_finder([&](const std::optional<std::string>& configured) -> std::optional<fs::path> {
        asked.push_back(configured);
        std::optional<fs::path> found = convert::find_soffice(configured);
        // Debian's place of the suite, which no setting moves, stands for a machine without it.
        if (found == fs::path("/usr/lib/libreoffice/program/soffice")) return std::nullopt;
        return found;
    });
    editor->dispatch(Command::add_slide(0), *ctx);
    const std::uint64_t revision = editor->revision;
    const std::size_t toasts = ctx->toasts.size();
    answer = dir / "deck.pdf";
    for (const K kind : {K::Print, K::ExportPdf}) {
        ctx->missing_tool.reset();
        editor->dispatch(Command::of(kind), *ctx);
        // No chooser is expected, so this returns after the first poll. Were one opened by
        // mistake, it would be polled to its end and show up in `dialogs` below.
        wait([&] { return !editor->chooser_job; });
        EXPECT_EQ(ctx->missing_tool, std::optional<std::uint8_t>(0)) << int(kind);
        EXPECT_FALSE(editor->export_job) << int(kind);
        EXPECT_FALSE(editor->printing) << int(kind);
    }
    set_office_finder({});
    ::setenv("PATH", old_path.c_str(), 1);
    EXPECT_TRUE(dialogs.empty());
    EXPECT_FALSE(fs::exists(dir / "deck.pdf"));
    // The tool is looked for before the print directory is made, so not even an empty directory
    // may appear.
    EXPECT_FALSE(fs::exists(paths.cache / "print"));
    EXPECT_EQ(ctx->toasts.size(), toasts);
    EXPECT_EQ(editor->revision, revision);
    // One search for each command, both with the path from the settings.
    ASSERT_EQ(asked.size(), 2u);
    for (const auto& a : asked) EXPECT_EQ(a, ctx->settings.tools.soffice_path);
}

TEST(SlidePrintDir, OldFilesGoAndNewOnesStay) {
    test::TempDir dir;
    const fs::path old_file = dir / "old.pdf", fresh = dir / "fresh.pdf";
    ASSERT_TRUE(write_atomic(old_file, "x"));
    ASSERT_TRUE(write_atomic(fresh, "y"));
    // Set back 25 hours while the other file keeps its time of writing, so the age limit must lie
    // between the two.
    fs::last_write_time(old_file, fs::file_time_type::clock::now() - std::chrono::hours(25));
    sweep_print_dir(dir.path());
    EXPECT_FALSE(fs::exists(old_file));
    EXPECT_TRUE(fs::exists(fresh));
}

}  // namespace
}  // namespace ovisto::desktop::slide_editor

namespace ovisto::desktop::slide_editor {
namespace {

// A failed edit is told once per gesture, not once per keystroke or pointer move.
TEST_F(SlideEditorTest, AFailedEditIsReportedOncePerGesture) {
    const TextTarget gone = TextTarget::shape(99);
    // Three failures of two kinds, text and frame, with no new gesture between them: together they
    // give one message, and none counts as an edit.
    editor->edit_text(gone, "a", *ctx);
    editor->edit_text(gone, "ab", *ctx);
    editor->edit_frame(99, pres::Frame{1, 2, 3, 4}, *ctx);
    EXPECT_EQ(ctx->toasts.size(), 1u);
    EXPECT_EQ(editor->revision, 0u);
    // A new gesture (here a click that changes the text edited) may tell again.
    const pres::Slide s = slide();
    ASSERT_FALSE(s.items.empty());
    const pres::Frame f = *s.items[0].frame;
    // One EMU inside the frame's corner, enough to hit the first item and begin editing its text,
    // which starts a new gesture.
    editor->click_at(f.x + 1, f.y + 1, ImVec2(0, 0), ImVec2(0, 0), ImVec2(100, 100));
    ASSERT_TRUE(editor->editing);
    editor->edit_text(gone, "abc", *ctx);
    EXPECT_EQ(ctx->toasts.size(), 2u);
}

TEST_F(SlideEditorTest, FailuresShowTheirOwnTextWithTheDetailAfter) {
    // A known key gives its text with the detail in brackets. An empty or unknown key gives the
    // detail alone, so an error without a translation still says something.
    const struct {
        std::string key, detail, want;
    } texts[] = {
        {"slides_editor.open_encrypted", "conversion error: presentation: the deck is protected by a password",
         "The presentation is protected by a password. Remove the password in the program that set it, then open it "
         "here. (conversion error: presentation: the deck is protected by a password)"},
        {"", "conversion error: presentation: no slide list", "conversion error: presentation: no slide list"},
        {"slides_editor.no_such_key", "detail", "detail"},
    };
    for (const auto& t : texts) EXPECT_EQ(failure_text(ctx->i18n, t.key, t.detail), t.want) << t.key;

    auto damaged = SlideEditor::with(
        Unexpected(CoreError::convert("presentation: the package holds two entries named ppt/slides/slide1.xml")
                       .keyed("slides_editor.open_damaged")),
        *ctx);
    EXPECT_EQ(*damaged->open_error,
              "Could not open the presentation: The presentation file is damaged: parts of it contradict each other. "
              "(conversion error: presentation: the package holds two entries named ppt/slides/slide1.xml)");

    // A save the check refuses: the user's text first, the check's finding after it.
    pres::set_save_hook_for_testing([](pres::package::Package& p) { p.remove("ppt/slideLayouts/slideLayout1.xml"); });
    // The hook takes a layout out of the package while it is being saved, which the check before
    // writing must notice. The path is given directly, so no chooser is involved.
    editor->save_to(dir / "refused.pptx", *ctx);
    ASSERT_TRUE(wait([&] { return !editor->saving(); }));
    // The hook applies to every save in the program, so it is removed before the first ASSERT that
    // could leave the test.
    pres::set_save_hook_for_testing({});
    ASSERT_FALSE(ctx->toasts.empty());
    EXPECT_EQ(ctx->toasts.back().kind, Toast::Kind::Error);
    EXPECT_TRUE(ctx->toasts.back().text.starts_with("The presentation was not saved: the file would have been damaged."))
        << ctx->toasts.back().text;
    EXPECT_NE(ctx->toasts.back().text.find("(conversion error: presentation: refusing to save an inconsistent package: "),
              std::string::npos)
        << ctx->toasts.back().text;
    // A refused save must not leave a file behind, not even an incomplete one.
    EXPECT_FALSE(fs::exists(dir / "refused.pptx"));
}

TEST_F(SlideEditorTest, ADeckWithUnreadablePartsIsOnlyShown) {
    auto shown = SlideEditor::with(pres::Presentation::open(fault("phppresentation-Sample_01_Simple.pptx")), *ctx);
    ASSERT_TRUE(shown->deck) << shown->open_error.value_or("");
    ASSERT_FALSE(shown->deck->views.empty());
    EXPECT_TRUE(shown->notice_text(ctx->i18n).starts_with(
        "Some parts of this presentation could not be read, so it is shown read-only and cannot be saved: "
        "ppt/slideMasters/slideMaster1.xml: malformed xml"))
        << shown->notice_text(ctx->i18n);
    for (K kind : {K::Save, K::SaveAs, K::AddSlide, K::Duplicate, K::InsertTextBox, K::InsertImage, K::InsertShape})
        EXPECT_FALSE(shown->enabled(kind)) << int(kind);
    // Export and print write nothing over the unreadable parts.
    for (K kind : {K::ExportPdf, K::Print}) EXPECT_TRUE(shown->enabled(kind)) << int(kind);
    // Disabled buttons are not enough, since a shortcut or another caller can still send a
    // command; dispatching and the direct edit calls have to refuse as well.
    for (K kind : {K::Save, K::AddSlide, K::Duplicate, K::InsertTextBox}) shown->dispatch(Command::of(kind), *ctx);
    shown->edit_notes("notes", *ctx);
    shown->edit_text(TextTarget::shape(0), "text", *ctx);
    EXPECT_FALSE(shown->saving());
    EXPECT_EQ(shown->revision, 0u);
    EXPECT_EQ(shown->deck->views.size(), 1u);
}

// One slide that does not parse: the deck is shown with that slide empty and named in the
// notice, and exports to a PDF of every slide, the broken one as LibreOffice reads it.
TEST_F(SlideEditorTest, ADeckWithABrokenSlideIsShownAndExported) {
    const fs::path source = fault("made-malformed_slide_invalid_utf8.pptx");
    // The bytes are kept to show at the end that neither opening nor exporting the deck changed
    // its file.
    const std::string before = test::read_bytes(source);
    auto shown = SlideEditor::with(pres::Presentation::open(source), *ctx);
    ASSERT_TRUE(shown->deck) << shown->open_error.value_or("");
    ASSERT_EQ(shown->deck->views.size(), 2u);
    // The broken slide keeps its place as an empty view, so the second slide is still at index 1
    // and the count matches the pages of the PDF.
    EXPECT_TRUE(shown->deck->views[0].shapes.empty());
    EXPECT_FALSE(shown->deck->views[1].shapes.empty());
    EXPECT_NE(shown->notice_text(ctx->i18n).find("ppt/slides/slide1.xml"), std::string::npos)
        << shown->notice_text(ctx->i18n);
    EXPECT_FALSE(shown->enabled(K::AddSlide));
    EXPECT_TRUE(shown->enabled(K::ExportPdf));
    answer = dir / "shown.pdf";
    shown->dispatch(Command::of(K::ExportPdf), *ctx);
    // `wait` polls only the fixture's editor, so this one needs its own loop, which ends when both
    // jobs are gone or the time is up.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while ((shown->chooser_job || shown->export_job) && std::chrono::steady_clock::now() < until) {
        shown->poll_jobs(*ctx);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(shown->chooser_job || shown->export_job);
    ASSERT_TRUE(fs::exists(dir / "shown.pdf")) << (ctx->toasts.empty() ? "" : ctx->toasts.back().text);
    const std::string info = test::capture_tool({"pdfinfo", (dir / "shown.pdf").string()}, 60);
    EXPECT_NE(info.find("Pages:           2"), std::string::npos) << info;
    EXPECT_EQ(test::read_bytes(source), before);
}

}  // namespace
}  // namespace ovisto::desktop::slide_editor
