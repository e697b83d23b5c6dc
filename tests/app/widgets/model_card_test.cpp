/*
 * Checks which hint the offline-model card gives for an installed and a remote build, then the
 * texts of its download button and progress line. The second test carries one model state from
 * empty, through an available update, to a running and then cancelled job, so its steps depend on
 * their order.
 */
#include "app/widgets/model_card.hpp"

#include <gtest/gtest.h>

#include <imgui.h>

#include "app/ui/headless.hpp"

namespace ovisto::desktop::widgets::offline_model {
namespace {

model_store::RemoteManifest manifest(std::string core_id, std::optional<std::string> min_app = std::nullopt) {
    model_store::RemoteManifest r;
    r.manifest.core_id = std::move(core_id);
    r.manifest.min_app_version = std::move(min_app);
    return r;
}

TEST(ModelCard, HintByInstalledAndRemoteBuild) {
    struct Case {
        std::optional<std::string> installed;
        std::optional<model_store::RemoteManifest> remote;
        std::string key;
    } cases[] = {
        {std::nullopt, std::nullopt, ""},
        {std::nullopt, manifest("a"), ""},
        {"a", std::nullopt, ""},
        {"a", manifest("a"), "offline_model.current"},
        {"a", manifest("b"), "offline_model.update_available"},
        {std::nullopt, manifest("b", "9.0.0"), "offline_model.app_required"},
        {"a", manifest("b", "9.0.0"), "offline_model.app_required"},
        {"a", manifest("a", "9.0.0"), "offline_model.current"},
    };
    // Equal core ids win over the minimum version: "a" against "a" with "9.0.0" is still current,
    // while "b" with "9.0.0" asks for a newer app even with nothing installed.
    for (const auto& c : cases) {
        OfflineModels m;
        if (c.installed) m.status = model_store::ModelStatus{*c.installed, {}, {}, {}, 0};
        m.remote = c.remote;
        EXPECT_EQ(hint(m).key, c.key) << c.installed.value_or("-");
    }
}

TEST(ModelCard, LabelsProgressAndFrames) {
    const I18n i18n("en");
    OfflineModels m;
    EXPECT_EQ(download_label(i18n, m, std::nullopt), "Download");
    m.status = model_store::ModelStatus{"a", {{"kaa_Latn", 1000}}, {{"rus_Cyrl", 2000}}, {}, 5000};
    m.remote = manifest("b");
    EXPECT_EQ(download_label(i18n, m, std::nullopt), "Update");
    EXPECT_NE(download_label(i18n, m, 2048).find("Update ("), std::string::npos);

    ui::Headless ui;
    offline_models::ModelJobs jobs;
    std::optional<ModelAction> action;
    auto body = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(600, 500));
        ImGui::Begin("card");
        action = panel(i18n, m, jobs, false, nullptr);
        ImGui::End();
    };
    // The body holds the state by reference, so the same lambda draws the running job further
    // down. Each frame overwrites the action, so the check sees the last frame's.
    ui.frames(2, body);
    EXPECT_FALSE(action);

    auto [tx, rx] = job_channel<std::optional<model_store::RemoteManifest>>();
    CancelToken token;
    m.job.emplace(JobHandle<std::optional<model_store::RemoteManifest>>(std::move(rx), token),
                  offline_models::ModelTask{});
    EXPECT_EQ(progress_text(i18n, m).first, "Preparing the download…");
    // 50 of 200 gives the fraction 0.25. The sent event reaches the text only through the poll,
    // which the test calls itself.
    tx.send({JobEvent<std::optional<model_store::RemoteManifest>>{Progress{"core", 50, 200, true}}});
    m.job->first.poll();
    const auto [text, fraction] = progress_text(i18n, m);
    EXPECT_FLOAT_EQ(fraction, 0.25f);
    EXPECT_NE(text.find(" of "), std::string::npos);
    // Cancelling changes the text at once, with the job still in place and no further poll.
    token.cancel();
    EXPECT_EQ(progress_text(i18n, m).first, "Cancelling…");
    ui.frames(2, body);
    EXPECT_FALSE(action);
}

}  // namespace
}  // namespace ovisto::desktop::widgets::offline_model
