/*
 * Checks the bookkeeping of OfflineModels without threads, network or disk. A fake hands out job
 * channels and keeps their sending ends, so a job finishes exactly when the test sends its result.
 * check() and start() open jobs, poll() takes in what was sent and returns the events to show, and
 * refresh() reads the installed status.
 */
#include "app/centres/offline_models.hpp"

#include <gtest/gtest.h>

namespace ovisto::desktop::offline_models {
namespace {

using model_store::ModelStatus;
using model_store::RemoteManifest;
using CheckDone = JobEvent<RemoteManifest>::Done;
using JobDone = JobEvent<std::optional<RemoteManifest>>::Done;

RemoteManifest manifest(std::string core_id, std::optional<std::string> min_app = std::nullopt) {
    RemoteManifest r;
    r.manifest.core_id = std::move(core_id);
    r.manifest.min_app_version = std::move(min_app);
    return r;
}

// Each started job appends its sender, so the size of a vector counts the jobs begun and index n
// reaches the one started after n others. A call that OfflineModels ignores leaves the size as it
// was.
struct Jobs {
    std::vector<JobSender<RemoteManifest>> checks;
    std::vector<std::pair<JobSender<std::optional<RemoteManifest>>, ModelTask>> runs;
    // Empty stands for no model installed. It is read when status is called, so a test may set it
    // after jobs().
    std::optional<ModelStatus> disk;
    // The lambdas hold this, so the Jobs object must stay where it is for as long as the returned
    // ModelJobs is used.
    ModelJobs jobs() {
        ModelJobs j;
        j.check = [this] {
            auto [tx, rx] = job_channel<RemoteManifest>();
            checks.push_back(std::move(tx));
            return JobHandle<RemoteManifest>(std::move(rx), CancelToken{});
        };
        j.start = [this](const ModelTask& task) {
            auto [tx, rx] = job_channel<std::optional<RemoteManifest>>();
            runs.emplace_back(std::move(tx), task);
            return JobHandle<std::optional<RemoteManifest>>(std::move(rx), CancelToken{});
        };
        j.status = [this] { return disk; };
        return j;
    }
};

std::vector<ModelEvent::Kind> kinds(const std::vector<ModelEvent>& events) {
    std::vector<ModelEvent::Kind> out;
    for (const auto& e : events) out.push_back(e.kind);
    return out;
}

TEST(OfflineModels, OneJobOfEachKindAndOfferedUpdatesAnnouncedOnce) {
    Jobs fake;
    const ModelJobs jobs = fake.jobs();
    OfflineModels m;
    fake.disk = ModelStatus{"core-1", {}, {}, {}, 0};
    m.refresh(jobs);
    m.check(jobs);
    const auto first_check = m.last_check;
    m.check(jobs);
    EXPECT_EQ(fake.checks.size(), 1u);
    // The ignored call must not move the time of the last check either.
    EXPECT_EQ(m.last_check, first_check);

    // core-2 differs from the installed core-1, which makes it an update.
    fake.checks[0].send({CheckDone{manifest("core-2")}});
    EXPECT_EQ(kinds(m.poll()), std::vector{ModelEvent::Kind::UpdateFound});
    EXPECT_TRUE(m.update_offered());
    m.check(jobs);
    fake.checks[1].send({CheckDone{manifest("core-2")}});
    EXPECT_TRUE(m.poll().empty());  // the same offer again: no second notice

    // A check that needs a newer program with the installed build: no notice.
    m.check(jobs);
    fake.checks[2].send({CheckDone{manifest("core-1", "9.0.0")}});
    EXPECT_TRUE(m.poll().empty());

    // A failed check keeps its error until the next check starts.
    m.check(jobs);
    fake.checks[3].send({CheckDone{std::unexpected(JobError::failed("offline"))}});
    // A failed check raises no event; it shows only in error.
    EXPECT_TRUE(m.poll().empty());
    ASSERT_TRUE(m.error);
    m.check(jobs);
    EXPECT_FALSE(m.error);

    // Model job: a second start is ignored; a whole-model run delivers its manifest.
    m.start({ModelTask::Kind::Sync, {}}, jobs);
    m.start({ModelTask::Kind::AddLanguage, "kaa"}, jobs);
    // The AddLanguage request is dropped, not queued: runs still holds one entry after the Sync
    // ends, and the language needs a new start below.
    ASSERT_EQ(fake.runs.size(), 1u);
    EXPECT_TRUE(m.job_running());
    fake.runs[0].first.send({JobDone{std::optional<RemoteManifest>(manifest("core-3"))}});
    const auto events = m.poll();
    ASSERT_EQ(kinds(events), std::vector{ModelEvent::Kind::Installed});
    EXPECT_EQ(events[0].task.kind, ModelTask::Kind::Sync);
    EXPECT_EQ(m.remote->manifest.core_id, "core-3");

    m.start({ModelTask::Kind::AddLanguage, "kaa"}, jobs);
    fake.runs[1].first.send({JobDone{std::unexpected(JobError::cancelled())}});
    const auto failed = m.poll();
    // A cancelled job also arrives as Failed. The event carries its task and the error kind, so a
    // caller can tell a cancel from a real failure.
    ASSERT_EQ(kinds(failed), std::vector{ModelEvent::Kind::Failed});
    EXPECT_EQ(failed[0].task, (ModelTask{ModelTask::Kind::AddLanguage, "kaa"}));
    EXPECT_TRUE(failed[0].error.is(JobError::Kind::Cancelled));
}

TEST(OfflineModels, AppUpdateNoticeOnceWhenNothingInstalled) {
    Jobs fake;
    const ModelJobs jobs = fake.jobs();
    OfflineModels m;
    m.refresh(jobs);
    EXPECT_FALSE(m.status);
    m.check(jobs);
    fake.checks[0].send({CheckDone{manifest("core-1")}});
    EXPECT_TRUE(m.poll().empty());  // nothing installed: no update notice
    m.check(jobs);
    fake.checks[1].send({CheckDone{manifest("core-2", "9.0.0")}});
    EXPECT_EQ(kinds(m.poll()), std::vector{ModelEvent::Kind::AppUpdateFound});
    m.check(jobs);
    fake.checks[2].send({CheckDone{manifest("core-3", "9.1.0")}});
    // Both the build and the required version differ from the ones announced, yet no event comes:
    // the notice is not repeated for a new manifest, unlike a check keyed to the offer.
    EXPECT_TRUE(m.poll().empty());
}

TEST(OfflineModels, Texts) {
    const I18n i18n("en");
    EXPECT_NE(gap_text(i18n, ModelGap::server_status(404, "https://x")).find("404"), std::string::npos);
    // The gap carries the code with its script, kaa_Cyrl, while the text has to contain the name
    // found for the bare kaa.
    EXPECT_NE(gap_text(i18n, ModelGap::pack_missing("kaa_Cyrl")).find(pack_name("kaa")), std::string::npos);
    EXPECT_EQ(gap_text(i18n, ModelGap::not_installed()),
              "The offline translation model is not installed yet.");
    // A code that nothing knows still gets a name, the converted catalogue code, and
    // language_label falls back to that same name.
    EXPECT_EQ(pack_name("zz_Zzzz"), model_store::model_to_catalog("zz_Zzzz"));
    EXPECT_EQ(language_label(i18n, "zz_Zzzz"), pack_name("zz_Zzzz"));
    EXPECT_FALSE(language_label(i18n, "rus_Cyrl").empty());
}

}  // namespace
}  // namespace ovisto::desktop::offline_models
