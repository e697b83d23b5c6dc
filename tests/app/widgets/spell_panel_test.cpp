/*
 * Checks the spelling dictionary list from its plain rules up to the drawn panel. The first tests
 * cover picking a pair of files and what a row shows for a given state and status. The fixture
 * then builds a real context with a scripted file chooser, sends row actions through apply and
 * reads the outcome from the spelling centre, the toasts and the settings. Running downloads are
 * played by the test itself, which holds the sending end of the job's channel. The last test
 * measures the drawn items against the card's edges.
 */
#include "app/widgets/spell_panel.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <imgui.h>

#include "app/widgets/file_picker.hpp"
#include "tests/app/app_fixture.hpp"

namespace ovisto::desktop::widgets::spell_panel {
namespace {

namespace fs = std::filesystem;
using Code = SpellStatus::Code;
using spell::DictionaryEntry;
using spell::InstalledDictionary;

// A file is taken only when it is the single one with that extension, in upper or lower case.
// "/d/aff" has no extension, "x.aff.txt" ends in another one, and std::filesystem treats ".dic" as
// a bare name, so that case finds nothing.
TEST(SpellPanel, DictionaryPair) {
    struct Case {
        std::vector<fs::path> files;
        std::optional<fs::path> aff;
        std::optional<fs::path> dic;
    };
    const Case cases[] = {
        {{"/d/Words.AFF", "/d/Words.Dic"}, fs::path("/d/Words.AFF"), fs::path("/d/Words.Dic")},
        {{"/d/a.aff", "/d/b.aff", "/d/c.dic"}, std::nullopt, fs::path("/d/c.dic")},
        {{"/d/a.dic"}, std::nullopt, fs::path("/d/a.dic")},
        {{"/d/aff", "/d/x.aff.txt", "/d/.dic"}, std::nullopt, std::nullopt},
        {{}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // Each extension is judged on its own: two .aff files leave aff empty while the one .dic
        // beside them is still found.
        EXPECT_EQ(dictionary_pair(c.files, "aff"), c.aff);
        EXPECT_EQ(dictionary_pair(c.files, "dic"), c.dic);
    }
}

// Builds a row's state. source adds a download offer; imported has three meanings: unset for
// nothing installed, false for a downloaded pair, true for one imported from files.
DictionaryState row(std::string code, bool source, std::optional<bool> imported = std::nullopt) {
    DictionaryState s;
    s.entry = DictionaryEntry{code, code + " name", models::Apostrophes::Plain, std::nullopt};
    if (source) s.entry.source = models::DictionarySource{"https://a/x.aff", "https://a/x.dic", "", "", 1234,
                                                         "BSD", "https://a/readme", "Someone"};
    if (imported) s.installed = InstalledDictionary{code, "/s/x.aff", "/s/x.dic", 99, *imported};
    return s;
}

// What each row of the five built-in dictionaries shows, before and after installs.
TEST(SpellPanel, RowsByStateAndStatus) {
    struct Case {
        DictionaryState state;
        SpellStatus status;
        Detail detail;
        Controls controls;
        bool radio;
    };
    // Detail depends on the state alone: an import wins over a source's credit, and with neither
    // the row is Unavailable. Controls follow the status: Downloading gives Cancel and Loading
    // gives Busy, even for a row that has a pair installed.
    const Case cases[] = {
        {row("en", true), {Code::Missing, 0}, Detail::Credit, Controls::Install, true},
        {row("ru", true), {Code::Missing, 0}, Detail::Credit, Controls::Install, true},
        {row("uz", true), {Code::Missing, 0}, Detail::Credit, Controls::Install, true},
        {row("uz_Cyrl", true), {Code::Missing, 0}, Detail::Credit, Controls::Install, true},
        {row("kaa", false), {Code::Unavailable, 0}, Detail::Unavailable, Controls::Import, false},
        // Imported under "kaa": the label, the size and Remove; the radio button is usable.
        {row("kaa", false, true), {Code::Ready, 0}, Detail::Imported, Controls::Remove, true},
        // A downloaded pair credits its source; the same code imported over it does not.
        {row("en", true, false), {Code::Ready, 0}, Detail::Credit, Controls::Remove, true},
        {row("en", true, true), {Code::Ready, 0}, Detail::Imported, Controls::Remove, true},
        {row("en", true), {Code::Downloading, 0.5f}, Detail::Credit, Controls::Cancel, true},
        {row("en", true, false), {Code::Loading, 0}, Detail::Credit, Controls::Busy, true},
        {row("kaa", false), {Code::Loading, 0}, Detail::Unavailable, Controls::Busy, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state.entry.code);
        EXPECT_EQ(detail_of(c.state), c.detail);
        EXPECT_EQ(controls_of(c.state, c.status), c.controls);
        // Of these rows only the Unavailable one has its radio button off; the same kaa entry has
        // it on while it is Loading.
        EXPECT_EQ(radio_enabled(c.state, c.status), c.radio);
    }
}

class SpellPanelFrame : public test::AppTest {
protected:
    std::vector<platform::FileDialog> asked;
    platform::ChooserResult answer;

    void SetUp() override {
        // A fatal assertion only leaves the function it is in, so without this wrapper SetUp would
        // go on after a failed make_context and use ctx.
        ASSERT_NO_FATAL_FAILURE(make_context());
        ctx->poll_background();
        ASSERT_TRUE(ctx->spelling);
        set_chooser([this](const platform::FileDialog& d) {
            asked.push_back(d);
            return answer;
        });
    }
    // The chooser holds a pointer to this fixture, so it must go before the fixture does.
    // GoogleTest runs TearDown after a failed assertion too.
    void TearDown() override { set_chooser(nullptr); }

    // Dereferences the result unchecked, so code must be one the centre lists.
    const DictionaryState& state(std::string_view code) { return *ctx->spelling->state_of(code); }
};

TEST_F(SpellPanelFrame, ImportDialogTakesOnePairOnly) {
    const fs::path mine = dir / "mine";
    fs::create_directories(mine);
    std::ofstream(mine / "K.AFF") << "SET UTF-8\n";
    std::ofstream(mine / "k.Dic") << "1\nqala\n";

    answer.outcome = platform::ChooserResult::Outcome::Chosen;
    // Two of the names end in .aff, so there is no single one to take: the import stops with an
    // error toast and starts no task.
    answer.paths = {mine / "K.AFF", mine / "x.aff", mine / "k.Dic"};
    apply(*ctx, state("kaa"), RowAction::Import);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].multiple);
    EXPECT_EQ(asked[0].filters.at(0).name, ctx->i18n.t("files.dictionary"));
    ASSERT_EQ(ctx->toasts.size(), 1u);
    EXPECT_EQ(ctx->toasts[0].kind, Toast::Kind::Error);
    EXPECT_EQ(ctx->toasts[0].text, ctx->i18n.t("spell.import_pair"));
    EXPECT_TRUE(ctx->spelling->tasks.empty());

    answer.outcome = platform::ChooserResult::Outcome::Cancelled;
    answer.paths.clear();
    apply(*ctx, state("kaa"), RowAction::Import);
    // Still the one toast from the refused import; cancelling adds none.
    EXPECT_EQ(ctx->toasts.size(), 1u);
    EXPECT_TRUE(ctx->spelling->tasks.empty());

    answer.outcome = platform::ChooserResult::Outcome::Chosen;
    answer.paths = {mine / "K.AFF", mine / "k.Dic"};
    apply(*ctx, state("kaa"), RowAction::Import);
    ASSERT_EQ(ctx->spelling->tasks.count("kaa"), 1u);
    // No poll has run since apply, so the task is still listed and the row counts as Loading.
    EXPECT_EQ(ctx->spelling->status_of("kaa").code, Code::Loading);
}

TEST_F(SpellPanelFrame, DrawsEveryRowAndActsThroughTheCentre) {
    test::HostFrames host{"models", ImVec2(900, 800)};
    auto body = [&] { show(*ctx); };
    host.frames(3, body);
    EXPECT_TRUE(ctx->toasts.empty());
    EXPECT_EQ(ctx->spelling->states.size(), 5u);

    // Use on a row makes the choice explicit; Remove of nothing installed is harmless.
    apply(*ctx, state("ru"), RowAction::Use);
    EXPECT_EQ(ctx->spelling->language, "ru");
    EXPECT_TRUE(ctx->spelling->settings_changed);
    apply(*ctx, state("ru"), RowAction::Remove);
    apply(*ctx, state("ru"), RowAction::Cancel);  // no task: nothing
    // The centre has only marked its settings as changed so far; the choice is looked for in
    // ctx->settings after this poll.
    ctx->poll_background();
    EXPECT_TRUE(ctx->toasts.back().text == ctx->i18n.t("spell.removed"));
    EXPECT_EQ(ctx->settings.spelling.language, "ru");
    host.frames(2, body);

    // A running download: its row draws the progress and Cancel reaches the job's token.
    auto [tx, rx] = job_channel<InstalledDictionary>();
    CancelToken token;
    // The handle gets the token while the test keeps its own, through which the cancel is seen at
    // the end. No worker runs: the download stays wherever the last sent event puts it.
    ctx->spelling->track("en", spell::TaskKind::Install, JobHandle<InstalledDictionary>(std::move(rx), token));
    tx.send({JobEvent<InstalledDictionary>{Progress{"English (US)", 25, 100, true}}});
    // The event waits in the channel until the handle is polled; then 25 of 100 reads as 0.25.
    ctx->spelling->tasks.at("en").handle.poll();
    EXPECT_EQ(ctx->spelling->status_of("en"), (SpellStatus{Code::Downloading, 0.25f}));
    EXPECT_EQ(controls_of(state("en"), ctx->spelling->status_of("en")), Controls::Cancel);
    host.frames(2, body);
    apply(*ctx, state("en"), RowAction::Cancel);
    EXPECT_TRUE(token.is_cancelled());
}

// At the width the models screen gives the card in a 960×640 window, and narrower and wider,
// in every interface language: no row's item passes the card's inner edges, whatever the
// row shows (a download under way, an install offer with its credit, an import), and a
// name or credit too long for its room is cut rather than run past the edge.
TEST_F(SpellPanelFrame, RowsStayWithinTheCard) {
    ASSERT_GE(ctx->spelling->states.size(), 3u);
    // One row offers a download with a long credit.
    ctx->spelling->states[1].entry.source =
        models::DictionarySource{"https://a/x.aff", "https://a/x.dic", "", "", 123456, "GPL-2.0-or-later OR LGPL-2.1",
                                 "https://a/readme", "The Contributors of a Very Long Project Name, Et Cetera"};
    // Too long for the row at any tested width, so the name has to be cut to pass.
    ctx->spelling->states.front().entry.name += " — a dictionary name far longer than any row gives it";
    auto [tx, rx] = job_channel<InstalledDictionary>();
    CancelToken token;
    ctx->spelling->track("en", spell::TaskKind::Install, JobHandle<InstalledDictionary>(std::move(rx), token));
    tx.send({JobEvent<InstalledDictionary>{Progress{"English (US)", 25, 100, true}}});
    ctx->spelling->tasks.at("en").handle.poll();

    // Has to match the inner margin the card is drawn with, as the limits below are worked out
    // from it.
    constexpr float kPadding = 18.0f;
    for (i18n::Locale locale : i18n::kLocales) {
        ctx->i18n.locale = locale;
        for (float width : {420.0f, 560.0f, 700.0f, 900.0f, 1300.0f}) {
            SCOPED_TRACE(std::string(i18n::locale_code(locale)) + " at " + std::to_string(int(width)));
            test::HostFrames host{"models", ImVec2(width, 900), ImGuiWindowFlags_NoTitleBar};
            std::vector<std::pair<float, float>> spans;
            float left = 0, right = 0;
            auto body = [&] {
                // The body runs once per frame, so clearing here leaves only the spans of the last
                // one, after the layout has had time to settle.
                spans.clear();
                // Measured before show draws anything, so these are the card's outer edges.
                left = ImGui::GetCursorScreenPos().x;
                right = left + ImGui::GetContentRegionAvail().x;
                show(*ctx, Drawn{&spans});
            };
            host.frames(4, body);
            ASSERT_GE(spans.size(), 5u * 3u) << "every row drew";
            for (const auto& [from, to] : spans) {
                // Half a point of slack allows for rounding. For a card from 10 to 410 the items
                // must lie between 28 and 392, so 27.5 to 392.5 passes.
                EXPECT_GE(from, left + kPadding - 0.5f);
                EXPECT_LE(to, right - kPadding + 0.5f) << "an item runs past the card by " << to - (right - kPadding);
            }
        }
    }
    ctx->i18n.locale = i18n::Locale::En;
}

}  // namespace
}  // namespace ovisto::desktop::widgets::spell_panel
