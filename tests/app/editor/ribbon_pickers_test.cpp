// The Home tab's pickers and style gallery: typed sizes, the family filter and the missing
// family, the family list's loader (loading, ready, unavailable, started once) against the
// fonts fontconfig lists, the family popup, the colour split with its palette, and the tiles.
#include "app/editor/ribbon_pickers.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/editor/ribbon_styles.hpp"
#include "app/editor/ribbon_test_probe.hpp"
#include "app/state/i18n.hpp"
#include "app/ui/headless.hpp"
#include "core/document/model.hpp"

namespace ovisto::desktop::editor::ribbon {
namespace {

using document::Rgb;
using document::Role;
using document::RunStyle;
using document::Symbol;
using document::edit::StyleChange;
using rich::Command;
using State = FamilyLoader::State;

// Wraps a style change the way the pickers send it, so a test can compare a whole action with what
// the bar collected instead of picking fields apart.
RibbonAction style_action(StyleChange change) { return RibbonAction::of(Command::style(std::move(change))); }

// --- values

TEST(RibbonPickerValues, TypedSizesAreReadLikeTheSizeField) {
    // A null size means the text is refused. Zero and negatives are refused, while a positive
    // number out of range is clamped: 0.5 becomes 1 and 5000 becomes 1638. Comma and dot both work
    // as the decimal separator, outer blanks are skipped, and the whole text must be one number,
    // so "12pt" and "1,2,3" fail.
    struct Case {
        const char* text;
        std::optional<float> size;
    } cases[] = {
        {"12", 12.0f},    {"  12\t", 12.0f}, {"10,5", 10.5f},         {"10.5", 10.5f},        {"+8", 8.0f},
        {"1e1", 10.0f},   {"0.5", 1.0f},     {"5000", 1638.0f},       {"2000", 1638.0f},      {"1638", 1638.0f},
        {"0", std::nullopt}, {"-3", std::nullopt}, {"abc", std::nullopt}, {"", std::nullopt}, {"   ", std::nullopt},
        {"inf", std::nullopt}, {"nan", std::nullopt}, {"12pt", std::nullopt}, {"1,2,3", std::nullopt},
        {"--1", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_size(c.text), c.size) << '"' << c.text << '"';

    // Labels carry at most one decimal and drop a trailing zero. 11.25 is exact in binary, a true
    // tie, and the expected text is 11.2, not 11.3. The literal 8.0000001f is nearer to 8 than to
    // the next float, so it is stored as exactly 8.
    struct Label {
        float size;
        const char* text;
    } labels[] = {{12, "12"}, {10.5f, "10.5"}, {72, "72"}, {11.25f, "11.2"}, {1638, "1638"}, {8.0000001f, "8"}};
    for (const Label& l : labels) EXPECT_EQ(size_label(l.size), l.text) << l.size;
    EXPECT_EQ(hex_label(Rgb{0x1F, 0x38, 0x64}), "#1F3864");
}

TEST(RibbonPickerValues, FamilyFilterIgnoresCaseAndMatchesAnywhere) {
    const std::vector<std::string> families{"DejaVu Serif", "Noto Sans", "Noto Serif", "Noto Serif Display",
                                            "PT Sans", "Шрифт Пример"};
    // An empty query keeps the whole list in its order. "o s" matches across the space in "Noto
    // Sans", so the query is taken as one substring and not split into words. The Cyrillic row
    // needs case folding beyond ASCII, because the query is in lower case and the family starts
    // with a capital.
    struct Case {
        const char* query;
        std::vector<std::string> kept;
    } cases[] = {
        {"", families},
        {"serif", {"DejaVu Serif", "Noto Serif", "Noto Serif Display"}},
        {"SERIF", {"DejaVu Serif", "Noto Serif", "Noto Serif Display"}},
        {"o s", {"Noto Sans", "Noto Serif", "Noto Serif Display"}},
        {"шрифт", {"Шрифт Пример"}},
        {"mono", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> kept;
        for (const std::string& f : families)
            if (family_matches(f, c.query)) kept.push_back(f);
        EXPECT_EQ(kept, c.kept) << c.query;
    }
}

// A family counts as missing only when three things hold together: the style names a font, the
// list is ready, and no entry equals the name. An empty but ready list therefore makes a named
// font missing, while a list that is loading or unavailable says nothing about it.
TEST(RibbonPickerValues, AFamilyIsMissingOnlyOnceTheListSaysSo) {
    // The cases below hold pointers to these two vectors, so both must outlive the loop.
    const std::vector<std::string> list{"Noto Sans", "Noto Serif"};
    const std::vector<std::string> empty;
    // Passing nullopt leaves the font unset, which stands for a run that names no family and can't
    // be missing one.
    const auto with = [](std::optional<const char*> family) {
        RunStyle s;
        if (family) s.font = Symbol::intern(*family);
        return s;
    };
    struct Case {
        RunStyle style;
        Families families;
        bool missing;
    } cases[] = {
        {with("Gentium Book"), {State::Loading, nullptr}, false},  // not known while loading
        {with("Gentium Book"), {State::Unavailable, nullptr}, false},
        {with("Gentium Book"), {State::Ready, &list}, true},
        {with("Noto Serif"), {State::Ready, &list}, false},
        {with("noto serif"), {State::Ready, &list}, true},  // names compare exactly
        {with("Noto Serif"), {State::Ready, &empty}, true},
        {with(std::nullopt), {State::Ready, &list}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(family_missing(c.style, c.families), c.missing)
            << (c.style.font ? c.style.font->name() : "none") << " " << int(c.families.state);
}

// The font is taken inside a frame, where ImGui has a current one, and the widths checked here are
// measured with the same font and size that the cut is given.
TEST(RibbonPickerValues, OneLineTextsAreCutWithAnEllipsis) {
    ui::Headless ui;
    ui.frame([&] {
        ImFont* font = ImGui::GetFont();
        // FLT_MAX as the maximum width and 0 as the wrap width make this the plain one-line width.
        const auto width = [&](const std::string& s) { return font->CalcTextSizeA(13.0f, FLT_MAX, 0.0f, s.c_str()).x; };
        EXPECT_EQ(fit_one_line(font, 13.0f, "Quote", 88.0f), "Quote");
        // The ellipsis is one character but three bytes in UTF-8. The size is asserted first
        // because the subtraction below would wrap around on a shorter string and make substr
        // throw.
        const std::string cut = fit_one_line(font, 13.0f, "Sarlavha sarlavha sarlavha 12", 88.0f);
        ASSERT_GE(cut.size(), 3u);
        EXPECT_EQ(cut.substr(cut.size() - 3), "\xE2\x80\xA6");
        EXPECT_LE(width(cut), 88.0f);
        // The result must begin with the start of the text: the cut takes away the end, not the
        // beginning or the middle.
        EXPECT_EQ(cut.rfind("Sarlavha", 0), 0u);
        // Cut between characters, never inside one.
        const std::string cyrillic = fit_one_line(font, 13.0f, "Заголовок заголовок заголовок", 88.0f);
        EXPECT_LE(width(cyrillic), 88.0f);
        // Number of source bytes left before the three-byte ellipsis, and so also the index of the
        // first byte that was dropped. The assertion after it keeps that index inside the literal.
        const std::size_t kept = cyrillic.size() - 3;
        ASSERT_LT(kept, std::string("Заголовок заголовок заголовок").size());
        // UTF-8 continuation bytes have the form 10xxxxxx, so masking with 0xC0 gives 0x80 for
        // them. If the first dropped byte were one, the cut would have split a two-byte Cyrillic
        // letter and left half of it in the label.
        EXPECT_NE(static_cast<unsigned char>("Заголовок заголовок заголовок"[kept]) & 0xC0, 0x80);
    });
}

// --- families

// A listing that waits until the test lets it finish.
struct Gate {
    // Guards the flag. The listing thread waits on it while the test thread sets it.
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    void release() {
        // The flag is set under the lock, so a waiter can't test it, find it false and then miss
        // the notification.
        std::lock_guard lock(mutex);
        open = true;
        cv.notify_all();
    }
    // The predicate lets a wait that starts after the release return at once. The 30 second limit
    // lets the listing thread go on if a failed assertion ends the test before the gate is opened.
    void wait() {
        std::unique_lock lock(mutex);
        cv.wait_for(lock, std::chrono::seconds(30), [&] { return open; });
    }
};

// Polls for at most 3000 × 10 ms, about 30 seconds, so a loader that gets stuck fails the test
// instead of hanging it. The state is read again at the end because the loop may have stopped for
// either reason.
bool wait_for(const FamilyLoader& loader, State state) {
    for (int i = 0; i < 3000 && loader.state() != state; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return loader.state() == state;
}

TEST(RibbonFamilies, TheLoaderStartsOnceAndNeverBlocks) {
    // Shared, because the detached thread may still be using the gate after an assertion has left
    // this function. The listing lambda holds a copy of its own.
    auto gate = std::make_shared<Gate>();
    int spawned = 0;
    FamilyLoader loader(
        [gate] {
            gate->wait();
            return std::vector<std::string>{"Alpha", "Beta"};
        },
        [&](std::function<void()> body) {
            ++spawned;
            FamilyLoader::detached_thread(std::move(body));
        });
    EXPECT_EQ(loader.state(), State::Idle);
    EXPECT_EQ(loader.start(), State::Loading);
    // The gate is still closed, so these calls return while the listing can't have finished. A
    // start that waited for the list would hold up the frame that called it.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(loader.start(), State::Loading);
    EXPECT_EQ(loader.names(), nullptr);
    gate->release();
    ASSERT_TRUE(wait_for(loader, State::Ready));
    ASSERT_NE(loader.names(), nullptr);
    EXPECT_EQ(*loader.names(), (std::vector<std::string>{"Alpha", "Beta"}));
    // A start after the list is ready must not launch a second listing, so the count below stays
    // at one.
    loader.start();
    EXPECT_EQ(spawned, 1);
}

TEST(RibbonFamilies, AThreadThatCannotStartOrAListingThatFailsIsUnavailableForGood) {
    int spawned = 0;
    // This listing would succeed. The failure comes only from the spawner, which throws the error
    // std::thread raises when the system can't give it a thread. start() must turn that into a
    // state and not let the exception out into the frame.
    FamilyLoader no_thread([] { return std::vector<std::string>{"Alpha"}; },
                           [&](std::function<void()>) {
                               ++spawned;
                               throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
                           });
    EXPECT_EQ(no_thread.start(), State::Unavailable);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(no_thread.start(), State::Unavailable);
    EXPECT_EQ(spawned, 1) << "no retry per frame";
    EXPECT_EQ(no_thread.names(), nullptr);

    // Here the thread starts and the listing throws on it. An exception that left a thread's
    // function would end the process, so it too has to become the Unavailable state.
    FamilyLoader failing([]() -> std::vector<std::string> { throw std::runtime_error("fontconfig"); });
    // The returned state is not checked, since the thread may or may not have failed by the time
    // the call returns.
    failing.start();
    EXPECT_TRUE(wait_for(failing, State::Unavailable));
}

// The first family names fontconfig gives for the installed TrueType Noto faces.
std::set<std::string> fc_list_noto() {
    std::set<std::string> out;
    // If the pipe can't be opened the set stays empty, and so it does when the command is absent,
    // as its error text is discarded. The caller's size assertion then reports the missing setup.
    FILE* pipe = popen("fc-list ':fontformat=TrueType' family 2>/dev/null", "r");
    if (!pipe) return out;
    char line[4096];
    while (fgets(line, sizeof line, pipe)) {
        std::string name(line);
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
        // One line can hold several comma-separated names for a family. "Noto Sans,Noto Sans
        // Light" gives "Noto Sans", and a line without a comma is kept whole because find returns
        // npos.
        name = name.substr(0, name.find(','));
        // A search backwards from position 0 can match only at the start, which makes this a
        // prefix test. The set merges the many faces that share one family name.
        if (name.rfind("Noto", 0) == 0) out.insert(name);
    }
    pclose(pipe);
    return out;
}

TEST(RibbonFamilies, TheProcessListHoldsEveryNotoFamilyFontconfigLists) {
    const std::set<std::string> expected = fc_list_noto();
    ASSERT_GT(expected.size(), 10u) << "fc-list lists no Noto fonts: are fonts-noto-core and fontconfig installed?";
    // The loader is shared by the whole process, so an earlier call may already have filled it.
    // Only Idle is ruled out, because asking for the families has to start the listing.
    const Families first = font_families();
    EXPECT_NE(first.state, State::Idle);
    ASSERT_TRUE(wait_for(process_family_loader(), State::Ready));
    const Families ready = font_families();
    ASSERT_TRUE(ready.ready());
    // Copied into a set for the lookups. The test is one way: extra families in the loader's list
    // are fine.
    const std::set<std::string> listed(ready.names->begin(), ready.names->end());
    for (const std::string& family : expected) EXPECT_TRUE(listed.contains(family)) << family;
    EXPECT_GT(ready.names->size(), 100u);
    // Filtering "serif" keeps only names that hold it, and some Noto serif faces.
    std::size_t kept = 0;
    for (const std::string& name : *ready.names) {
        if (!family_matches(name, "serif")) continue;
        ++kept;
        std::string lower = name;
        // The cast to unsigned char is needed because tolower is undefined for negative values,
        // which UTF-8 bytes have where char is signed. Lowering byte by byte is enough here, as
        // "serif" is plain ASCII.
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_NE(lower.find("serif"), std::string::npos) << name;
    }
    EXPECT_GT(kept, 5u);
    // Together with the lower bound this shows that the filter neither drops everything nor lets
    // everything through.
    EXPECT_LT(kept, ready.names->size());
}

// --- the family popup

struct FamilyPopup : ::testing::Test {
    // Each frame gets a new Bar, so its actions are copied into the fixture before it goes away.
    // The ribbon lives across frames and keeps the search text.
    void frame(const Families& families) {
        ui.frame([&] {
            probe::window(1240, [&] {
                Bar bar{{}, i18n, false};
                family_picker(ribbon, bar, shown, families);
                actions.insert(actions.end(), bar.actions.begin(), bar.actions.end());
            });
        });
    }
    // Items of the open popup, top to bottom: search box, default entry, then the families.
    std::vector<probe::Item> popup_items(const Families& families) {
        // The actions of the swept frames are dropped on purpose: the sweep only looks for items,
        // and the tests count what their own clicks send.
        return probe::sweep_popup(ui, 6.0f, [&] {
            probe::window(1240, [&] {
                Bar bar{{}, i18n, false};
                family_picker(ribbon, bar, shown, families);
            });
        });
    }
    void open(const Families& families) {
        // The button has to be drawn once before a click can land on it. Two more frames run after
        // the click, before a caller looks for the popup.
        frame(families);
        ui.click(ImVec2(40, 15));
        frame(families);
        frame(families);
    }
    const I18n i18n{"en"};
    ui::Headless ui;
    Ribbon ribbon;
    RunStyle shown;
    std::vector<RibbonAction> actions;
};

TEST_F(FamilyPopup, ShowsTheLoadingRowThenTheListWithoutInput) {
    auto gate = std::make_shared<Gate>();
    FamilyLoader loader([gate] {
        gate->wait();
        return std::vector<std::string>{"Alpha Sans", "Beta Serif", "Gamma Serif"};
    });
    loader.start();
    // Reads the loader afresh on each call, so every frame sees the state as it is then, much as
    // the real ribbon does.
    const auto now = [&] { return Families{loader.state(), loader.names()}; };
    open(now());
    ASSERT_NE(probe::open_popup(), nullptr);
    // Loading: the search box and the default entry, no rows; a repaint is due within 150 ms.
    ui.host.repaint->clear_deadline_if_passed(ui::Repaint::Clock::now() + std::chrono::hours(1));
    // The deadline was cleared just before by pretending an hour had passed, so any deadline found
    // after this frame is one the loading row asked for. Without it the list would appear only at
    // the next input.
    frame(now());
    const auto deadline = ui.host.repaint->deadline();
    ASSERT_TRUE(deadline);
    EXPECT_LE(*deadline - ui::Repaint::Clock::now(), std::chrono::milliseconds(150));
    EXPECT_EQ(popup_items(now()).size(), 2u);

    gate->release();
    ASSERT_TRUE(wait_for(loader, State::Ready));
    frame(now());
    // The popup stayed open while the state changed: the three families join the search box and
    // the default entry with no click in between.
    EXPECT_EQ(popup_items(now()).size(), 2u + 3u);

    // The search box has the focus: typing filters the rows; a click on one sets that family
    // and closes the popup.
    ImGui::SetCurrentContext(ui.context());
    // The text goes to the current ImGui context, which is why the headless one is made current
    // first. No click on the search box comes before it, so the test also shows that the box takes
    // the focus on opening.
    ImGui::GetIO().AddInputCharactersUTF8("SERIF");
    frame(now());
    EXPECT_EQ(ribbon.font_search, "SERIF");
    const std::vector<probe::Item> items = popup_items(now());
    // "Alpha Sans" is filtered out, which leaves search box, default entry, "Beta Serif" and
    // "Gamma Serif" at indexes 0 to 3. Index 3 is therefore Gamma Serif.
    ASSERT_EQ(items.size(), 2u + 2u);
    actions.clear();
    ui.click(items[3].centre);
    frame(now());
    frame(now());
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0], style_action(StyleChange::font(Symbol::intern("Gamma Serif"))));
    EXPECT_EQ(probe::open_popup(), nullptr);
}

TEST_F(FamilyPopup, TheDefaultEntryAndAnUnavailableList) {
    const Families unavailable{State::Unavailable, nullptr};
    // A family is set so that the default entry has something to remove. Choosing that entry sends
    // a font change with no value, not a font with an empty name.
    shown.font = Symbol::intern("Alpha Sans");
    open(unavailable);
    ui.host.repaint->clear_deadline_if_passed(ui::Repaint::Clock::now() + std::chrono::hours(1));
    frame(unavailable);
    EXPECT_FALSE(ui.host.repaint->deadline()) << "no repaints for a list that never comes";
    const std::vector<probe::Item> items = popup_items(unavailable);
    ASSERT_EQ(items.size(), 2u);
    actions.clear();
    ui.click(items[1].centre);
    frame(unavailable);
    frame(unavailable);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0], style_action(StyleChange::font(std::nullopt)));
}

TEST_F(FamilyPopup, TheButtonTogglesThePopupAndClicksInsideKeepItOpen) {
    const std::vector<std::string> list{"Alpha Sans", "Beta Serif"};
    const Families ready{State::Ready, &list};
    open(ready);
    ASSERT_NE(probe::open_popup(), nullptr);
    const std::vector<probe::Item> items = popup_items(ready);
    // Search box, default entry and two families.
    ASSERT_EQ(items.size(), 4u);
    ui.click(items[0].centre);  // the search box
    frame(ready);
    frame(ready);
    EXPECT_NE(probe::open_popup(), nullptr);
    // A popup that closes on the press and reopens on the release of the same click would look
    // open here, so several frames pass before the check.
    ui.click(ImVec2(40, 15));  // the button again
    frame(ready);
    frame(ready);
    frame(ready);
    EXPECT_EQ(probe::open_popup(), nullptr);
    // Opening, focusing the search box and closing must not change the document.
    EXPECT_TRUE(actions.empty());
}

TEST(RibbonSizes, TheListOffersTheSeventeenSizesAndSendsTheOneClicked) {
    const I18n i18n("en");
    ui::Headless ui;
    Ribbon ribbon;
    RunStyle shown;
    shown.size = 10.5f;
    std::vector<RibbonAction> actions;
    auto body = [&] {
        probe::window(600, [&] {
            Bar bar{{}, i18n, false};
            size_picker(ribbon, bar, shown, rich::ParagraphFormat{});
            actions.insert(actions.end(), bar.actions.begin(), bar.actions.end());
        });
    };
    ui.frame(body);
    // The field is 38 px wide with a 2 px gap, so x = 47 lies 7 px into the arrow beside it.
    probe::click(ui, ImVec2(38 + 2 + 7, 15), body);  // the drop-down right of the 38 px field
    ASSERT_NE(probe::open_popup(), nullptr);
    const std::vector<probe::Item> entries = probe::sweep_popup(ui, 4.0f, body);
    ASSERT_EQ(entries.size(), kFontSizes.size());
    // Entries follow the order of the size table, so index 3 is 10.5. That is also the size shown,
    // and choosing it again still sends the change.
    probe::click(ui, entries[3].centre, body);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0], style_action(StyleChange::set_size(10.5f)));
    EXPECT_EQ(probe::open_popup(), nullptr);
}

// --- colours

TEST(RibbonColors, ThePaletteMarksTheCurrentColourAndReturnsTheClick) {
    ui::Headless ui;
    // The palette returns a colour only in the frame of the click, so it is kept here for the
    // checks that follow.
    std::optional<Rgb> picked;
    auto body = [&] {
        probe::window(400, [&] {
            if (auto p = palette(kTextColors, kTextColors[7])) picked = p;
        });
    };
    ui.frame(body);
    // The current colour's swatch has the accent border though the pointer is elsewhere.
    const auto accent_vertices = [&](int index) {
        ImGuiWindow* host = ImGui::FindWindowByName("host");
        const float x = float(index % 5) * 22.0f, y = float(index / 5) * 22.0f;
        int n = 0;
        for (const ImDrawVert& v : host->DrawList->VtxBuffer)
            if (v.col == ui::to_u32(accent()) && v.pos.x >= x && v.pos.x <= x + 20 && v.pos.y >= y && v.pos.y <= y + 20) ++n;
        return n;
    };
    EXPECT_GT(accent_vertices(7), 0);
    // 6 and 8 are the neighbours in the row, 12 lies right below, and 0 and 19 are the first and
    // last swatches.
    for (int other : {0, 6, 8, 12, 19}) EXPECT_EQ(accent_vertices(other), 0) << other;
    // Five 20 px swatches to a row, 2 px apart: row 2, column 3 is the eighth colour.
    probe::click(ui, ImVec2(2 * 22 + 10, 1 * 22 + 10), body);
    ASSERT_TRUE(picked);
    EXPECT_EQ(*picked, kTextColors[7]);
    picked.reset();
    // Column 4 of row 3 is 3 × 5 + 4 = 19, the last colour.
    probe::click(ui, ImVec2(4 * 22 + 10, 3 * 22 + 10), body);
    EXPECT_EQ(picked, kTextColors[19]);
    picked.reset();
    probe::click(ui, ImVec2(5 * 22 + 10, 10), body);  // right of the row
    EXPECT_FALSE(picked);
}

// The colour of the strip painted under the main part's glyph (the 30 × 30 button at the
// window's corner), or 0 when none is painted there.
ImU32 strip_colour() {
    ImGuiWindow* host = ImGui::FindWindowByName("host");
    if (!host) return 0;
    const ImDrawList& draw = *host->DrawList;
    // Counts vertices by colour in a band just larger than the strip, which spans x 7 to 23 and y
    // 24.25 to 27.75. The 0.1 px or less of slack on each side absorbs rounding, and the most
    // frequent colour wins in case another shape has a corner there.
    std::map<ImU32, int> corners;
    for (const ImDrawVert& v : draw.VtxBuffer)
        if (v.pos.x >= 6.9f && v.pos.x <= 23.1f && v.pos.y >= 24.2f && v.pos.y <= 27.8f) ++corners[v.col];
    ImU32 best = 0;
    int most = 0;
    for (const auto& [colour, n] : corners)
        if (n > most) best = colour, most = n;
    return best;
}

TEST(RibbonColors, TheMainPartAppliesTheLastPickedColour) {
    const I18n i18n("en");
    for (bool highlight : {false, true}) {
        // A new ribbon for each pass, so both start from the default remembered colour and the
        // first pass can't affect the second.
        ui::Headless ui;
        Ribbon ribbon;
        std::vector<RibbonAction> actions;
        auto body = [&] {
            probe::window(600, [&] {
                Bar bar{{}, i18n, false};
                color_split(ribbon, bar, highlight, std::nullopt);
                actions.insert(actions.end(), bar.actions.begin(), bar.actions.end());
            });
        };
        const auto change = [&](std::optional<Rgb> c) {
            return style_action(highlight ? StyleChange::highlight(c) : StyleChange::color(c));
        };
        ui.frame(body);
        // Before any pick the main part already has a colour, yellow for highlight and dark red
        // for text, and the strip shows what a click would apply.
        EXPECT_EQ(strip_colour(), ui::to_u32(ui::hex(highlight ? 0xFFFF00 : 0xC00000)));
        probe::click(ui, ImVec2(15, 15), body);
        ASSERT_EQ(actions.size(), 1u);
        EXPECT_EQ(actions[0], change(highlight ? Rgb{0xFF, 0xFF, 0x00} : Rgb{0xC0, 0x00, 0x00}));

        // The arrow opens the colours: the no-colour entry first, then the swatches in order.
        probe::click(ui, ImVec2(37, 15), body);
        ASSERT_NE(probe::open_popup(), nullptr);
        const std::vector<probe::Item> items = probe::sweep_popup(ui, 5.0f, body);
        const auto& colours = highlight ? std::span<const Rgb>(kHighlightColors) : std::span<const Rgb>(kTextColors);
        ASSERT_EQ(items.size(), 1 + colours.size());
        // Positions in the colour tables. The popup has the no-colour entry in front, hence the 1
        // + pick below.
        const std::size_t pick = highlight ? 6 : 17;  // #000080, #0070C0
        actions.clear();
        probe::click(ui, items[1 + pick].centre, body);
        ASSERT_EQ(actions.size(), 1u);
        EXPECT_EQ(actions[0], change(colours[pick]));
        // The remembered colours sit side by side, text at 0 and highlight at 1.
        EXPECT_EQ(to_rgb(ribbon.colors[highlight ? 1 : 0]), colours[pick]);
        EXPECT_EQ(probe::open_popup(), nullptr);

        actions.clear();
        probe::click(ui, ImVec2(15, 15), body);
        ASSERT_EQ(actions.size(), 1u);
        EXPECT_EQ(actions[0], change(colours[pick]));
        // The strip under the glyph shows it: 16 × 3.5 px, from 5.75 to 2.25 px above the bottom.
        EXPECT_EQ(strip_colour(), ui::to_u32(to_rgba(colours[pick])));

        // "Automatic" / "No color" sends no colour and keeps the remembered one.
        probe::click(ui, ImVec2(37, 15), body);
        ui.frames(2, body);
        ASSERT_NE(probe::open_popup(), nullptr);
        actions.clear();
        // The centre comes from the earlier sweep and still holds, because the popup opens under
        // the same button with the same entries.
        probe::click(ui, items[0].centre, body);
        ASSERT_EQ(actions.size(), 1u);
        EXPECT_EQ(actions[0], change(std::nullopt));
        EXPECT_EQ(to_rgb(ribbon.colors[highlight ? 1 : 0]), colours[pick]);
    }
}

// --- the style gallery

TEST(RibbonStyles, LabelsPreviewSizesAndTheSelectedTile) {
    const I18n i18n("en");
    struct Case {
        Role::Tag kind;
        std::uint8_t level;
        const char* label;
        float preview;
    } cases[] = {
        {Role::Tag::Body, 0, "Normal text", 12.5f}, {Role::Tag::Title, 0, "Title", 16.0f},
        {Role::Tag::Heading, 1, "Heading 1", 15.2f}, {Role::Tag::Heading, 2, "Heading 2", 14.0f},
        {Role::Tag::Heading, 3, "Heading 3", 13.25f}, {Role::Tag::Quote, 0, "Quote", 12.5f},
        {Role::Tag::Code, 0, "Code", 12.5f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(role_label(i18n, c.kind, c.level), c.label);
        EXPECT_NEAR(preview_size(c.kind, c.level), c.preview, 1e-5f) << c.label;
    }
    // Heading levels without a tile in the gallery still get a label.
    EXPECT_EQ(role_label(i18n, Role::Tag::Heading, 5), "Heading 5");

    // Which tiles are selected for a caret paragraph's role.
    struct Selected {
        Role::Tag kind;
        std::uint8_t level;
        std::vector<bool> tiles;
    } selected[] = {
        {Role::Tag::Heading, 2, {false, false, false, true, false, false, false}},
        {Role::Tag::Heading, 5, {false, false, false, false, false, false, false}},
        {Role::Tag::Body, 0, {true, false, false, false, false, false, false}},
        {Role::Tag::Code, 0, {false, false, false, false, false, false, true}},
    };
    for (const Selected& s : selected) {
        std::vector<bool> got;
        for (const GalleryRole& role : kGalleryRoles) got.push_back(tile_selected(role, s.kind, s.level));
        EXPECT_EQ(got, s.tiles) << int(s.kind) << "/" << int(s.level);
    }
}

TEST(RibbonStyles, TilesRowsAndTheCompactDropDown) {
    const I18n i18n("en");
    ui::Headless ui;
    std::vector<RibbonAction> actions;
    // The body captures these flags by reference, so changing one here changes what the next frame
    // draws.
    bool compact = false;
    bool read_only = false;
    ImVec2 size{};
    auto body = [&] {
        probe::window(800, [&] {
            Bar bar{{}, i18n, compact};
            if (read_only) ImGui::BeginDisabled();
            // The group joins all the tiles into one item, so its rectangle is the size of the
            // whole gallery.
            ImGui::BeginGroup();
            styles(bar, Role::Tag::Title, 0);
            ImGui::EndGroup();
            size = ImGui::GetItemRectSize();
            if (read_only) ImGui::EndDisabled();
            actions.insert(actions.end(), bar.actions.begin(), bar.actions.end());
        });
    };
    ui.frames(2, body);
    // Two rows of 30 px tiles, four tiles wide.
    EXPECT_GE(size.x, 4 * kTileWidth);
    EXPECT_LT(size.x, 5 * kTileWidth);
    EXPECT_GE(size.y, 2 * kTileHeight);
    EXPECT_LT(size.y, 3 * kTileHeight);
    // The first tile, Normal text, in a title paragraph.
    probe::click(ui, ImVec2(20, 15), body);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0], RibbonAction::of(Command::set_role(Role::body())));

    compact = true;
    actions.clear();
    ui.frames(2, body);
    EXPECT_FLOAT_EQ(size.x, 112.0f);
    EXPECT_FLOAT_EQ(size.y, 30.0f);
    probe::click(ui, ImVec2(50, 15), body);
    ASSERT_NE(probe::open_popup(), nullptr);
    const std::vector<probe::Item> tiles = probe::sweep_popup(ui, 6.0f, body);
    ASSERT_EQ(tiles.size(), kGalleryRoles.size());
    // Index 4 in the gallery order is Heading 3.
    probe::click(ui, tiles[4].centre, body);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0], RibbonAction::of(Command::set_role(Role::heading(3))));
    EXPECT_EQ(probe::open_popup(), nullptr);

    // Greyed out in a read-only document.
    read_only = true;
    for (bool c : {false, true}) {
        compact = c;
        actions.clear();
        ui.frames(2, body);
        // This point lies in the first tile of the wide gallery and also in the 112 px drop-down,
        // so one click covers both forms.
        probe::click(ui, ImVec2(20, 15), body);
        EXPECT_TRUE(actions.empty());
        EXPECT_EQ(probe::open_popup(), nullptr);
    }
}

}  // namespace
}  // namespace ovisto::desktop::editor::ribbon
