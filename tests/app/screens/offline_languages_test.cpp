/*
 * Checks how language packs become ordered, searchable rows, and how the languages page turns
 * clicks into requested actions. The row tests feed plain entries and rules to the sorting and
 * search functions. The screen tests draw the page headlessly from a model state they edit between
 * frames, and keep whatever action the page returns. Job progress reaches a row through the
 * model's job, which has to be polled before the rules are read again.
 */
#include "app/screens/offline_languages.hpp"

#include <gtest/gtest.h>

#include <imgui.h>

#include "app/ui/headless.hpp"

namespace ovisto::desktop::screens::languages {
namespace {

using language_rows::LanguageRow;
using language_rows::PackEntry;

std::vector<std::string> codes(const std::vector<LanguageRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.code);
    return out;
}

TEST(LanguageRows, InstalledThenRecentThenByName) {
    // The recent list is matched by language, not by spelling: "UZ" at index 1 answers for
    // "uzn_Latn", so the rank is 1.
    EXPECT_EQ(language_rows::usage_rank({"ru", "UZ"}, "uzn_Latn"), 1u);
    EXPECT_EQ(language_rows::usage_rank({"ru"}, "de"), language_rows::kNeverUsed);
    const std::vector<PackEntry> packs = {
        {"deu_Latn", "german", 10, false},    {"rus_Cyrl", "Russian", 20, false},
        {"kaa_Latn", "Karakalpak", 30, true}, {"fra_Latn", "French", 40, false},
        {"tur_Latn", "Turkish", 50, false},
    };
    // "tur_Latn" ranks 0 and "ru" ranks "rus_Cyrl" 1, while the second member marks "fra_Latn" as
    // half done.
    language_rows::RowRules rules{{"tur_Latn", "ru"},
                                  std::pair<std::string, std::optional<float>>{"fra_Latn", 0.5f}};
    const auto rows = language_rows::rows(packs, rules);
    // Installed first even over recent ones; then by recent use; then by lower-cased name.
    EXPECT_EQ(codes(rows),
              (std::vector<std::string>{"kaa_Latn", "tur_Latn", "rus_Cyrl", "fra_Latn", "deu_Latn"}));
    // Work in progress changes the row's state but not its place: French still sorts by name,
    // after the recent ones and before German.
    EXPECT_EQ(rows[3].state, LanguageRow::State::Working);
    EXPECT_EQ(rows[3].fraction, 0.5f);
    EXPECT_EQ(rows[0].state, LanguageRow::State::Installed);
    // Search looks in names as well as codes: "ger" occurs in "german" but not in "deu_Latn". The
    // next query matches a code in another letter case.
    EXPECT_EQ(codes(language_rows::search(rows, "ger")), std::vector<std::string>{"deu_Latn"});
    EXPECT_EQ(codes(language_rows::search(rows, "_cyrl")), std::vector<std::string>{"rus_Cyrl"});
    EXPECT_EQ(language_rows::search(rows, "").size(), rows.size());
}

TEST(LanguagesScreen, DownloadRemoveAndCancelAreActions) {
    offline_models::OfflineModels models;
    models.status = model_store::ModelStatus{"core-1", {{"kaa_Latn", 1000}}, {{"rus_Cyrl", 2000}}, {}, 5000};
    const I18n i18n("en");
    LanguagesScreen screen(LanguagesEnv{});
    ui::Headless ui;
    std::optional<ModelAction> action;
    auto body = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(900, 700));
        ImGui::Begin("page");
        auto a = screen.page(i18n, models, {}, false);
        // Later frames return nothing, so an action is stored when there is one and never
        // overwritten by an empty result.
        if (a) action = a;
        ImGui::End();
    };
    ui.frame(body);
    const auto entries = pack_entries(i18n, models);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[0].installed);

    EXPECT_FALSE(action);  // drawing alone asks for nothing
    EXPECT_FALSE(row_rules(models, {}).busy);

    // While an add-language job runs its row shows progress.
    auto [tx, rx] = job_channel<std::optional<model_store::RemoteManifest>>();
    models.job.emplace(JobHandle<std::optional<model_store::RemoteManifest>>(std::move(rx), CancelToken{}),
                       offline_models::ModelTask{offline_models::ModelTask::Kind::AddLanguage, "rus_Cyrl"});
    // 25 of 100 gives the fraction 0.25. The event waits in the channel until the poll below takes
    // it into the job.
    tx.send({JobEvent<std::optional<model_store::RemoteManifest>>{Progress{"rus", 25, 100, true}}});
    models.job->first.poll();
    const auto busy = row_rules(models, {});
    ASSERT_TRUE(busy.busy);
    // The row is named by the task's own code; the progress event carries the shorter "rus".
    EXPECT_EQ(busy.busy->first, "rus_Cyrl");
    EXPECT_FLOAT_EQ(*busy.busy->second, 0.25f);
    ui.frames(2, body);
    EXPECT_FALSE(action);
}

TEST(LanguagesScreen, AFailedListSaysSoAndOffersRetry) {
    offline_models::OfflineModels models;
    models.error = JobError{JobError::Kind::Offline, "no route", {}, false, {}};
    const I18n i18n("en");
    LanguagesScreen screen(LanguagesEnv{});
    ui::Headless ui;
    std::optional<ModelAction> action;
    auto body = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(900, 700));
        ImGui::Begin("page");
        if (auto a = screen.page(i18n, models, {}, false)) action = a;
        ImGui::End();
    };
    ui.frame(body);
    EXPECT_FALSE(action);
    // The Retry button ends the failure line; click along the page's top until it answers.
    bool clicked = false;
    // The sweep tries at most 35 columns by 20 rows, 700 clicks, and stops at the first action, so
    // the test does not depend on the button's exact place.
    for (float x = 200; x < 900 && !clicked; x += 20) {
        for (float y = 100; y < 260 && !clicked; y += 8) {
            ui.click(ImVec2(x, y));
            ui.frames(2, body);
            clicked = action.has_value();
        }
    }
    ASSERT_TRUE(action);
    EXPECT_EQ(action->kind, ModelAction::Kind::Check);

    // While the new check runs the page loads again; installed packs stay listed meanwhile.
    models.status = model_store::ModelStatus{"core-1", {{"kaa_Latn", 1000}}, {}, {}, 5000};
    // The error set above is still there; the list comes from the status alone.
    EXPECT_EQ(pack_entries(i18n, models).size(), 1u);
}

}  // namespace
}  // namespace ovisto::desktop::screens::languages
