// The editor dialogs: date texts in the four languages, address normalisation, margin preset
// recognition, the page setup and paragraph dialogs' commands (nothing for an untouched
// dialog, whatever the centimetre round trip does), word-count rows, the link dialog's
// command and buttons, and the modal frame that Escape or an outside click closes.
#include "app/editor/dialogs.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/editor/ui_pieces.hpp"
#include "app/state/i18n.hpp"
#include "app/ui/headless.hpp"

namespace ovisto::desktop::editor::dialogs {
namespace {

using i18n::Locale;
using Tag = Command::Tag;

TEST(DateFormats, NinthOfJanuaryInEveryLanguage) {
    // One-digit day, month and hour show where zeros are added: the numeric forms give 09.01 and
    // 08:05, while the long forms keep a bare 9.
    const LocalTime time{2027, 1, 9, 8, 5};
    struct Case {
        const char* code;
        const char* long_form;
    } cases[] = {{"uz", "2027-yil 9-yanvar"},
                 {"kaa", "2027-jıl 9-yanvar"},
                 {"ru", "9 января 2027 г."},
                 {"en", "January 9, 2027"}};
    for (const Case& c : cases) {
        const I18n i18n(c.code);
        // The order of the list matters, as the checks below pick by position: dotted date, ISO
        // date, long date, time, then dotted date with time.
        EXPECT_EQ(date_formats(i18n, time), (std::vector<std::string>{"09.01.2027", "2027-01-09", c.long_form,
                                                                      "08:05", "09.01.2027 08:05"}))
            << c.code;
    }
    // Every month has its name in every catalogue; December at 23:59 keeps its minute.
    for (Locale l : i18n::kLocales) {
        const I18n i18n(i18n::locale_code(l));
        for (int m = 1; m <= 12; ++m) {
            const std::string key = "editor.month_" + std::to_string(m);
            // The check relies on t() giving back the key itself when there is no text for it.
            EXPECT_NE(i18n.t(key), key) << i18n::locale_code(l);
        }
    }
    const I18n en("en");
    EXPECT_EQ(date_formats(en, {2026, 12, 31, 23, 59})[3], "23:59");
    EXPECT_EQ(date_formats(en, {2026, 3, 5, 14, 7})[2], "March 5, 2026");
}

TEST(NormalizeUrl, SchemesAddedOnlyWhereMissing) {
    struct Case {
        const char* typed;
        const char* stored;
    } cases[] = {
        {"user@example.com", "mailto:user@example.com"},
        {"example.com/a", "https://example.com/a"},
        {"example.com", "https://example.com"},
        {"ftp://x", "ftp://x"},
        {"mailto:a@b.c", "mailto:a@b.c"},
        {"a@b.c/d", "https://a@b.c/d"},
        {"  example.com  ", "https://example.com"},
        {"\u00A0\texample.com\u3000", "https://example.com"},
        {"my page.html", "https://my page.html"},
        {"x://", "x://"},
        {"MAILTO:a@b.c", "mailto:MAILTO:a@b.c"},
        {"", ""},
        {"   ", ""},
        {"\u2003\n", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(normalize_url(c.typed), c.stored) << c.typed;
}

// Arguments run top, right, bottom, left, the same order as the margin arrays of the dialog;
// mixing them up would go unnoticed for presets with equal sides. The other page fields keep their
// defaults.
PageSetup page_with_margins(float top, float right, float bottom, float left) {
    PageSetup p;
    p.margin_top = top;
    p.margin_right = right;
    p.margin_bottom = bottom;
    p.margin_left = left;
    return p;
}

// One hundredth of a centimetre is about 0.283 pt. Normal is 72 pt or 2.54 cm: 72.2 pt is 2.547 cm
// and still matches, while 72.5 pt is about 2.558 cm and does not. A single side outside the
// tolerance is enough to match no preset.
TEST(MarginPresets, MatchingWithinAHundredthOfACentimetre) {
    struct Case {
        float top, right, bottom, left;
        std::optional<MarginPreset> preset;
    } cases[] = {
        {72, 72, 72, 72, MarginPreset::Normal},
        {72.2f, 72.2f, 72.2f, 72.2f, MarginPreset::Normal},
        {71.9f, 72, 72, 72, MarginPreset::Normal},
        {72.5f, 72, 72, 72, std::nullopt},
        {72, 72, 72, 72.5f, std::nullopt},
        {70, 72, 72, 72, std::nullopt},
        {36, 36, 36, 36, MarginPreset::Narrow},
        {72, 54.14f, 72, 54.14f, MarginPreset::Moderate},
        {72, 144, 72, 144, MarginPreset::Wide},
        {56.69f, 42.52f, 56.69f, 85.04f, MarginPreset::Official},
        {56.69f, 85.04f, 56.69f, 42.52f, std::nullopt},  // left and right swapped
    };
    for (const Case& c : cases)
        EXPECT_EQ(matching(page_with_margins(c.top, c.right, c.bottom, c.left)), c.preset)
            << c.top << " " << c.left;
    // Each preset applied through the one conversion is recognised as itself.
    for (MarginPreset p : kPresets) {
        // Presets are defined in centimetres and pages in points, so recognition has to survive
        // the conversion that applying a preset uses.
        const PresetMargins m = preset_margins(p);
        EXPECT_EQ(matching(page_with_margins(cm_to_pt(m.top), cm_to_pt(m.right), cm_to_pt(m.bottom),
                                             cm_to_pt(m.left))),
                  p);
    }
}

TEST(PageSetupDialogTest, ApplyWithoutAChangeGivesNothing) {
    // Every paper both ways round, every preset and a spread of odd values whose centimetre
    // round trip is not exact: opening and applying emits no command.
    std::vector<std::pair<float, float>> sizes{{600, 800}, {800, 600}, {500, 500}};
    for (Paper paper : kPapers) {
        const auto [w, h] = paper_size(paper);
        sizes.push_back({w, h});
        // The swapped pair is the same paper in landscape.
        sizes.push_back({h, w});
    }
    std::vector<std::array<float, 4>> margin_sets;
    for (MarginPreset p : kPresets) {
        const PresetMargins m = preset_margins(p);
        margin_sets.push_back({cm_to_pt(m.top), cm_to_pt(m.right), cm_to_pt(m.bottom), cm_to_pt(m.left)});
    }
    // The steps stay below the 10 cm limit of the fields: the largest value is under 283.3 pt and
    // 10 cm is about 283.46 pt. A clamped value would be a real change and would rightly give a
    // command. The small offsets make all four sides differ.
    for (float v = 0.0f; v < 283.0f; v += 0.7f) margin_sets.push_back({v, v + 0.1f, v + 0.3f, v + 0.05f});
    std::size_t emitted = 0;
    for (const auto& [w, h] : sizes) {
        for (const auto& m : margin_sets) {
            for (float distance : {35.4f, 36.0f, 21.3f}) {
                PageSetup page = page_with_margins(m[0], m[1], m[2], m[3]);
                page.width = w;
                page.height = h;
                page.header_distance = distance;
                // Slightly different from the header distance, so that mixing up the two would
                // show as a change.
                page.footer_distance = distance + 0.01f;
                PageSetupDialog d = PageSetupDialog::from(page, false);
                // Counted and checked once after the loops, so a fault gives one message and not
                // thousands.
                if (!d.commands().empty()) ++emitted;
            }
        }
    }
    EXPECT_EQ(emitted, 0u);
}

TEST(PageSetupDialogTest, SizeOrientationPresetsAndFirstPage) {
    PageSetup custom;
    custom.width = 600;
    custom.height = 800;
    PageSetupDialog d = PageSetupDialog::from(custom, false);
    // 600 × 800 fits no known paper, so the dialog has no paper selected and must carry the size
    // itself.
    EXPECT_FALSE(d.paper);  // shown as "Custom"
    EXPECT_EQ(d.orientation, Orientation::Portrait);
    // Turning a custom page swaps its sides: 600 × 800 becomes 800 × 600.
    d.orientation = Orientation::Landscape;
    std::vector<Command> out = d.commands();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].tag, Tag::SetPageSetup);
    EXPECT_EQ(out[0].page.width, 800.0f);
    EXPECT_EQ(out[0].page.height, 600.0f);
    // Compared exactly on purpose: a field that was not edited must be taken from the page and not
    // converted to centimetres and back.
    EXPECT_EQ(out[0].page.margin_left, custom.margin_left);  // margins unchanged, exactly
    EXPECT_EQ(out[0].page.header_distance, custom.header_distance);

    // 596 × 842 is A4: applying writes the exact A4 size.
    PageSetup near_a4;
    near_a4.width = 596;
    near_a4.height = 842;
    d = PageSetupDialog::from(near_a4, false);
    EXPECT_EQ(d.paper, Paper::A4);
    out = d.commands();
    // Here an untouched dialog does give a command, because recognising A4 replaces 596 by
    // 595.27563 and 842 by 841.8898.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].page.width, 595.27563f);
    EXPECT_EQ(out[0].page.height, 841.8898f);

    // A5 landscape with Wide margins and a first page of its own.
    d = PageSetupDialog::from(PageSetup{}, false);
    d.paper = Paper::A5;
    d.orientation = Orientation::Landscape;
    d.choose(MarginPreset::Wide);
    d.different_first = true;
    // The page setup comes before the first-page switch, and both changes to the page, size and
    // margins, share one command.
    out = d.commands();
    ASSERT_EQ(out.size(), 2u);
    // In landscape the long side of A5 is the width.
    EXPECT_EQ(out[0].page.width, 595.27563f);
    EXPECT_EQ(out[0].page.height, 419.52756f);
    EXPECT_EQ(matching(out[0].page), MarginPreset::Wide);
    EXPECT_EQ(out[1].tag, Tag::FirstPageHeader);
    EXPECT_TRUE(out[1].flag);

    // The first-page switch alone gives exactly that command; switching back gives none.
    d = PageSetupDialog::from(PageSetup{}, false);
    d.different_first = true;
    out = d.commands();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].tag, Tag::FirstPageHeader);
    // commands() compares the current values with those the dialog was opened with, so it can be
    // asked repeatedly and a change taken back leaves nothing.
    d.different_first = false;
    EXPECT_TRUE(d.commands().empty());

    // A preset button: exact centimetres select it; distances stay; 2.547 cm selects none.
    d = PageSetupDialog::from(PageSetup{}, false);
    const float header = d.header_distance;
    d.choose(MarginPreset::Official);
    EXPECT_TRUE(d.shows(MarginPreset::Official));
    // Top, right, bottom, left in centimetres.
    EXPECT_EQ(d.margins, (std::array<float, 4>{2.0f, 1.5f, 2.0f, 3.0f}));
    EXPECT_EQ(d.header_distance, header);
    // 2.547 cm is 0.007 cm from Normal. That is close enough for matching(), which judges a stored
    // page, but shows() judges what is typed in the fields and must not mark the button.
    d.margins = {2.547f, 2.547f, 2.547f, 2.547f};
    for (MarginPreset p : kPresets) EXPECT_FALSE(d.shows(p));
    EXPECT_EQ(
        matching(page_with_margins(cm_to_pt(2.547f), cm_to_pt(2.547f), cm_to_pt(2.547f), cm_to_pt(2.547f))),
        MarginPreset::Normal);
    // A typed 12 cm is held at 10.
    d.margins[0] = 12;
    // Limits are applied by this separate call, so a value set directly stays out of range until
    // then.
    d.clamp_fields();
    EXPECT_EQ(d.margins[0], 10.0f);
}

// Builds a paragraph format from values in points. An empty line means that the paragraph sets no
// line spacing, and a negative first means a hanging indent.
rich::ParagraphFormat format(std::optional<float> line, float before, float after, float left, float right,
                             float first) {
    rich::ParagraphFormat f;
    f.line_height = line;
    f.space_before = before;
    f.space_after = after;
    f.indent_left = left;
    f.indent_right = right;
    f.indent_first = first;
    return f;
}

TEST(ParagraphDialogTest, UntouchedValuesGiveNoCommand) {
    std::size_t emitted = 0;
    for (std::optional<float> line :
         {std::optional<float>{}, std::optional<float>{1.0f}, std::optional<float>{2.5f}})
        for (float indent = 0; indent < 200; indent += 1.3f)
            for (float first : {0.0f, 18.0f, -18.0f, 7.3f, -35.5f}) {
                ParagraphDialog d =
                    ParagraphDialog::from(format(line, indent / 3, indent / 5, indent, indent / 2, first));
                // Clamping values that are within the limits must leave them as they are, or
                // merely showing the dialog would count as a change.
                d.clamp_fields();
                if (!d.commands().empty()) ++emitted;
            }
    EXPECT_EQ(emitted, 0u);
    // Without a line spacing of its own the paragraph is shown with 1.15; as the loop above proves
    // for the empty case, that shown value is not written back.
    EXPECT_FLOAT_EQ(ParagraphDialog::from(format(std::nullopt, 0, 0, 0, 0, 0)).line_spacing, 1.15f);
}

TEST(ParagraphDialogTest, ChangedGroupsOnly) {
    // A hang of 0.5 cm: first line −14.173229 pt, the other indents as shown.
    ParagraphDialog d = ParagraphDialog::from(format(std::nullopt, 0, 0, 0, 0, 0));
    // The dialog keeps the amount positive and lets the kind give the sign: 0.5 cm is 0.5 × 72 /
    // 2.54 = 14.173 pt, written as a negative first-line indent.
    d.first_line = FirstLine::Hanging;
    d.first_line_by = 0.5f;
    std::vector<Command> out = d.commands();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].tag, Tag::SetIndents);
    EXPECT_FLOAT_EQ(out[0].first, -14.173229f);
    // One command carries all the indents, so the untouched ones must go along with their present
    // values.
    EXPECT_EQ(out[0].left, 0.0f);

    // Hanging with 0 changes nothing: the first line is 0 either way.
    d.first_line_by = 0;
    EXPECT_TRUE(d.commands().empty());

    // −18 pt opens as a hang of 0.63 cm.
    d = ParagraphDialog::from(format(std::nullopt, 0, 0, 0, 0, -18));
    EXPECT_EQ(d.first_line, FirstLine::Hanging);
    char shown[16];
    std::snprintf(shown, sizeof shown, "%.2f", d.first_line_by);
    // 18 pt is 0.635 cm, which as a float lies just below that value, so two decimals give 0.63
    // and not 0.64.
    EXPECT_STREQ(shown, "0.63");

    // Only the space after: exactly one command.
    d = ParagraphDialog::from(format(std::nullopt, 0, 0, 0, 0, 0));
    // Spacing is held in points and needs no conversion, unlike the indents.
    d.space_after = 6;
    out = d.commands();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].tag, Tag::SetSpaceAfter);
    EXPECT_EQ(out[0].value, 6.0f);

    // Out of range values from the document are clamped when shown, and then do count.
    d = ParagraphDialog::from(format(6.0f, 0, 0, -10, 0, 0));
    d.clamp_fields();
    out = d.commands();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].tag, Tag::SetLineSpacing);
    EXPECT_EQ(out[0].value, 5.0f);
    EXPECT_EQ(out[1].tag, Tag::SetIndents);
    EXPECT_EQ(out[1].left, 0.0f);

    // Indent to None: the first line becomes 0.
    d = ParagraphDialog::from(format(std::nullopt, 0, 0, 0, 0, 20));
    EXPECT_EQ(d.first_line, FirstLine::Indent);
    // The kind decides alone: the amount for the former 20 pt stays in the dialog but is ignored
    // with None.
    d.first_line = FirstLine::None;
    out = d.commands();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].first, 0.0f);
}

TEST(WordCountTest, RowsForTheDocumentAndForASelection) {
    const I18n i18n("en");
    using Rows = std::vector<std::pair<std::string, std::string>>;
    // The page count passed in is 0, yet the row says 1, as a document has at least one page. Of
    // the 13 characters one is a space, which leaves 12.
    WordCount doc = WordCount::of("Hello, world!", "", 0);
    EXPECT_EQ(doc.rows(i18n), (Rows{{"Pages", "1"},
                                    {"Words", "2"},
                                    {"Characters (with spaces)", "13"},
                                    {"Characters (no spaces)", "12"},
                                    {"Paragraphs", "1"}}));
    // An empty text keeps the page count it was given, and its word count is 0.
    WordCount empty = WordCount::of("", "", 3);
    EXPECT_EQ(empty.rows(i18n)[0], (std::pair<std::string, std::string>{"Pages", "3"}));
    EXPECT_EQ(empty.rows(i18n)[1].second, "0");
    // A selection: four rows, no pages; the dimmed line gives the document's words.
    WordCount sel = WordCount::of("one two three four five six seven eight nine ten 12345", "two three", 2);
    const Rows rows = sel.rows(i18n);
    ASSERT_EQ(rows.size(), 4u);
    // With the Pages row left out, Words moves up to the first place.
    EXPECT_EQ(rows[0], (std::pair<std::string, std::string>{"Words", "2"}));
    EXPECT_EQ(i18n.tf("editor.count_selection", {{"total", std::to_string(sel.document.words)}}),
              "Selection · document has 11 words");
    // 12345 letters, a space and one more letter make 12347; the third row counts characters with
    // spaces.
    EXPECT_EQ(WordCount::of(std::string(12345, 'a') + " b", "", 1).rows(i18n)[2].second,
              "12347");  // no grouping
}

TEST(LinkDialogTest, CommandFromTheValues) {
    rich::CaretInfo caret;
    caret.selected = "word";
    LinkDialog d = LinkDialog::from(caret);
    EXPECT_FALSE(d.has_link);
    // An empty optional means that there is nothing to insert, which is also what blank space as
    // an address gives.
    EXPECT_FALSE(d.command());  // no address yet
    d.url = "   ";
    EXPECT_FALSE(d.command());
    d.url = "example.com";
    std::optional<Command> c = d.command();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->tag, Tag::InsertLink);
    // An empty text in the command stands for "keep what is selected"; a text goes along only when
    // the user typed a different one, as "other" below.
    EXPECT_EQ(c->text, "");  // the selected text keeps its formatting
    EXPECT_EQ(c->address, "https://example.com");
    d.text = "other";
    EXPECT_EQ(d.command()->text, "other");
    // Nothing selected, text left empty: the address itself becomes the text (an empty text).
    LinkDialog blank = LinkDialog::from(rich::CaretInfo{});
    blank.url = "a@b.c";
    EXPECT_EQ(blank.command()->text, "");
    EXPECT_EQ(blank.command()->address, "mailto:a@b.c");
    // A link at the caret opens with its address.
    caret.link = document::Symbol::intern("https://ovisto.test/x");
    d = LinkDialog::from(caret);
    EXPECT_TRUE(d.has_link);
    EXPECT_EQ(d.url, "https://ovisto.test/x");
}

// --- headless frames

void host_window(const std::function<void()>& body) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(700, 500));
    ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
    body();
    ImGui::End();
}

TEST(LinkDialogTest, RemoveLinkOnlyWithALinkAndInsertOnlyWithAnAddress) {
    const I18n i18n("en");
    for (bool with_link : {false, true}) {
        ui::Headless ui;
        rich::CaretInfo caret;
        if (with_link) caret.link = document::Symbol::intern("https://ovisto.test/");
        LinkDialog d = LinkDialog::from(caret);
        if (!with_link) d.url = "";
        // Kept outside the frame because the dialog reports its decision in one frame and is back
        // to Open in the next; the check below stops later frames from overwriting it.
        std::optional<Outcome> decided;
        ImGuiID remove = 0, insert = 0;
        ImVec2 row{};
        auto frame = [&] {
            ui.frame([&] {
                host_window([&] {
                    Outcome o = d.ui(i18n);
                    if (o.kind != Outcome::Kind::Open) decided = o;
                    // Ids depend on the window and the id stack, so they have to be computed here,
                    // inside the host window, to equal those of the buttons.
                    remove = ImGui::GetID("###link-remove");
                    insert = ImGui::GetID("###link-insert");
                    // Not a point but a vertical range: the top and bottom of the last item drawn,
                    // which is in the button row.
                    row = ImVec2(ImGui::GetItemRectMin().y, ImGui::GetItemRectMax().y);
                });
            });
        };
        // One frame has to be drawn before the ids and the height of the row are known.
        frame();
        // Sweep the button row for the buttons.
        const float y = (row.x + row.y) / 2;
        std::optional<ImVec2> remove_at, insert_at;
        for (float x = 2; x < 400; x += 4) {
            ui.move_mouse(ImVec2(x, y));
            // Hovering is worked out during a frame, so each mouse position needs one of its own.
            frame();
            // The first hit is near the left edge; one step of 4 pixels further lies well inside
            // the button.
            if (GImGui->HoveredId == remove && !remove_at) remove_at = ImVec2(x + 4, y);
            if (GImGui->HoveredId == insert && !insert_at) insert_at = ImVec2(x + 4, y);
        }
        EXPECT_EQ(remove_at.has_value(), with_link);
        // Insert has to be found in both runs, as it is drawn without an address too, but
        // disabled.
        ASSERT_TRUE(insert_at);
        if (!with_link) {
            // Insert is disabled without an address: a click decides nothing.
            ui.click(*insert_at);
            frame();
            // A click needs a press and a release, so two frames are run before the result is
            // read.
            frame();
            EXPECT_FALSE(decided);
            // The steps below need the Remove button, which this run does not have; remove_at is
            // empty here.
            continue;
        }
        ui.click(*remove_at);
        frame();
        frame();
        ASSERT_TRUE(decided);
        EXPECT_EQ(decided->kind, Outcome::Kind::Apply);
        ASSERT_EQ(decided->commands.size(), 1u);
        EXPECT_EQ(decided->commands[0].tag, Tag::RemoveLink);
    }
}

TEST(LinkDialogTest, EnterInTheAddressFieldSubmitsOnlyWithAnAddress) {
    const I18n i18n("en");
    for (const char* typed : {"example.com", "   "}) {
        ui::Headless ui;
        LinkDialog d = LinkDialog::from(rich::CaretInfo{});
        std::optional<Outcome> decided;
        auto frame = [&] {
            ui.frame([&] {
                host_window([&] {
                    Outcome o = d.ui(i18n);
                    if (o.kind != Outcome::Kind::Open) decided = o;
                });
            });
        };
        frame();  // the address field takes the focus
        frame();
        // The text is queued outside ui.frame(), so the right ImGui context has to be made current
        // by hand first.
        ImGui::SetCurrentContext(ui.context());
        ImGui::GetIO().AddInputCharactersUTF8(typed);
        // Queued characters reach the focused field in the next frame.
        frame();
        // The field keeps exactly what was typed; the scheme is added only when the command is
        // made.
        EXPECT_EQ(d.url, typed);
        ui.press_key(ImGuiKey_Enter);
        frame();
        frame();
        // Made into a string because comparing the two pointers would not compare the text.
        if (std::string(typed) == "   ") {
            EXPECT_FALSE(decided) << "Enter without an address does nothing";
            continue;
        }
        ASSERT_TRUE(decided);
        ASSERT_EQ(decided->commands.size(), 1u);
        EXPECT_EQ(decided->commands[0].address, "https://example.com");
        EXPECT_EQ(decided->commands[0].text, "");
    }
}

// An outer modal with the dialog's modal on top of it.
struct Stacked {
    ui::Headless ui;
    const I18n i18n{"en"};
    std::optional<Dialog> dialog;
    bool outer_visible = false;
    bool outer_closed = false;
    // The last decision of the dialog, kept after the dialog itself is gone.
    std::optional<Outcome> outcome;
    float width = 0;

    void frame() {
        ui.frame([&] {
            // The outer modal is asked to stay open until a gesture has closed it once.
            pieces::ModalScope outer("outer", !outer_closed, ImGuiWindowFlags_AlwaysAutoResize);
            outer_visible = outer.visible() && !outer.closed_by_gesture();
            // The gesture is reported in a single frame, so it is latched here; otherwise the
            // modal would open again in the next frame.
            outer_closed = outer_closed || outer.closed_by_gesture();
            if (!outer_visible) return;
            ImGui::Dummy(ImVec2(200, 200));
            if (dialog) {
                Outcome o = dialog->show("dialog", i18n);
                // Read while the dialog is shown and kept afterwards, so that tests can check the
                // width at any time.
                if (ImGuiWindow* w = ImGui::FindWindowByName("###dialog")) width = w->ContentSize.x;
                if (o.kind != Outcome::Kind::Open) {
                    outcome = o;
                    // Dropping the dialog after its first decision makes the outer modal the
                    // topmost one in the next frame.
                    dialog.reset();
                }
            }
        });
    }
};

// Both gestures run through the same steps. The first must end the dialog alone and the second the
// modal below it; if both modals reacted to one gesture, the outer one would be gone after the
// first.
TEST(DialogFrame, EscapeAndOutsideClicksCloseOnlyTheTopmostModal) {
    for (bool escape : {true, false}) {
        Stacked s;
        s.dialog = Dialog{ParagraphDialog::from({})};
        // ImGui sizes such windows from the content of an earlier frame, so a few frames are
        // needed before sizes and positions settle.
        for (int i = 0; i < 3; ++i) s.frame();
        ASSERT_TRUE(s.outer_visible);
        ASSERT_TRUE(s.dialog);
        EXPECT_FLOAT_EQ(s.width, 440.0f);
        if (escape)
            s.ui.press_key(ImGuiKey_Escape);
        else
            s.ui.click(ImVec2(2, 2));  // outside both modals
        s.frame();
        s.frame();
        ASSERT_TRUE(s.outcome) << escape;
        // Closing by a gesture is a decision of its own kind, distinct from Apply.
        EXPECT_EQ(s.outcome->kind, Outcome::Kind::Close);
        EXPECT_TRUE(s.outer_visible) << "the modal below stays open";
        // Now the outer modal is the topmost one and the gesture closes it.
        if (escape)
            s.ui.press_key(ImGuiKey_Escape);
        else
            s.ui.click(ImVec2(2, 2));
        s.frame();
        s.frame();
        // The dialog no longer exists at this point, so nothing is left to catch the gesture
        // before the outer modal.
        EXPECT_FALSE(s.outer_visible);
    }
    Stacked words;
    words.dialog = Dialog{WordCount::of("a b", "", 1)};
    for (int i = 0; i < 3; ++i) words.frame();
    // The word count uses a narrower frame than the paragraph dialog, 320 against 440.
    EXPECT_FLOAT_EQ(words.width, 320.0f);
}

TEST(DialogFrame, AButtonPressedWithEscapeInTheSameFrameWins) {
    Stacked s;
    ParagraphDialog paragraph = ParagraphDialog::from({});
    // One changed value is needed, so that Apply has a command to deliver.
    paragraph.space_after = 6;
    s.dialog = Dialog{paragraph};
    for (int i = 0; i < 3; ++i) s.frame();
    ImGuiWindow* window = ImGui::FindWindowByName("###dialog");
    // Fatal, because the window is dereferenced in the next line.
    ASSERT_NE(window, nullptr);
    // Repeats by hand the way ImGui builds the id, from the window through the scope "dialog" to
    // the button. A change in that nesting gives another id, and the search below then finds
    // nothing.
    const ImGuiID apply = ImHashStr("###dialog-apply", 0, ImHashStr("dialog", 0, window->ID));
    // Find Apply: sweep the bottom of the dialog.
    std::optional<ImVec2> at;
    const ImVec2 min = window->Pos, max(window->Pos.x + window->Size.x, window->Pos.y + window->Size.y);
    // Searches the lowest 90 pixels from the bottom up and the left 200 pixels, where the button
    // is expected. Both loops stop at the first hit.
    for (float y = max.y - 4; y > max.y - 90 && !at; y -= 5)
        for (float x = min.x + 4; x < min.x + 200 && !at; x += 6) {
            s.ui.move_mouse(ImVec2(x, y));
            s.frame();
            if (GImGui->HoveredId == apply) at = ImVec2(x, y);
        }
    ASSERT_TRUE(at) << "no Apply button found";
    s.ui.click(*at);
    // The press and the release are spread over two frames. The button acts on release, so adding
    // Escape before the second frame puts both decisions into the same one.
    s.frame();  // pressed
    s.ui.press_key(ImGuiKey_Escape);
    s.frame();  // released, with Escape
    ASSERT_TRUE(s.outcome);
    EXPECT_EQ(s.outcome->kind, Outcome::Kind::Apply);
    ASSERT_EQ(s.outcome->commands.size(), 1u);
    // The edit must arrive in full: had Escape won, the outcome would be Close and the new space
    // after would be lost.
    EXPECT_EQ(s.outcome->commands[0].tag, Tag::SetSpaceAfter);
    EXPECT_TRUE(s.outer_visible) << "Escape went to the dialog, not the modal below";
}

}  // namespace
}  // namespace ovisto::desktop::editor::dialogs
