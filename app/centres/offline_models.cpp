/*
 * Runs the update check and the model job side by side and turns their results into events. check
 * and start launch the jobs, poll collects the finished ones, replaces the held manifest and
 * returns what happened. The installed state is not read again here by itself: after an Installed
 * event `status` stays as it was until refresh is called. The functions at the end turn language
 * codes and gaps into text for the user.
 */
#include "app/centres/offline_models.hpp"

#include "core/translate/languages.hpp"

namespace ovisto::desktop::offline_models {
namespace {

bool needs_newer_app(const model_store::RemoteManifest& remote) {
    return remote.manifest.requires_newer_app(kAppVersion).has_value();
}

}  // namespace

void OfflineModels::check(const ModelJobs& jobs) {
    if (check_running() || !jobs.check) return;
    error.reset();
    // The time of the start, so a check that fails counts as well.
    last_check = Clock::now();
    check_job.reset();
    check_job.emplace(jobs.check());
}

void OfflineModels::start(ModelTask task, const ModelJobs& jobs) {
    if (job_running() || !jobs.start) return;
    job.reset();
    // std::move is only a cast here: the task is moved from inside emplace, after jobs.start(task)
    // has returned.
    job.emplace(jobs.start(task), std::move(task));
}

bool OfflineModels::update_offered() const {
    return status && remote && status->core_id != remote->manifest.core_id && !needs_newer_app(*remote);
}

std::vector<ModelEvent> OfflineModels::poll() {
    std::vector<ModelEvent> events;
    if (check_job) {
        check_job->poll();
        if (check_job->result) {
            auto outcome = std::move(*check_job->result);
            check_job.reset();
            if (!outcome) {
                error = outcome.error();
            } else {
                // Both flags describe the manifest held so far, so they must be worked out before
                // `remote` is replaced. They keep a repeated check from announcing the same state
                // twice.
                const bool already_offered = status && remote &&
                                             status->core_id != remote->manifest.core_id &&
                                             !needs_newer_app(*remote);
                // False only if the held manifest already differed and needed a newer app: two
                // checks in a row with that outcome raise AppUpdateFound once.
                const bool app_notice_due = !remote ||
                                            (status && status->core_id == remote->manifest.core_id) ||
                                            !needs_newer_app(*remote);
                remote = std::move(*outcome);
                // No installed model counts as different, so the app notice can be raised without
                // one; UpdateFound also asks for `status`.
                const bool differs = !status || status->core_id != remote->manifest.core_id;
                if (!already_offered && status && differs && !needs_newer_app(*remote))
                    events.push_back({ModelEvent::Kind::UpdateFound, {}, {}});
                if (app_notice_due && differs && needs_newer_app(*remote))
                    events.push_back({ModelEvent::Kind::AppUpdateFound, {}, {}});
            }
        }
    }
    if (job) {
        job->first.poll();
        if (job->first.result) {
            auto outcome = std::move(*job->first.result);
            // Taken out before the reset, which destroys the pair that holds it.
            ModelTask task = std::move(job->second);
            job.reset();
            if (!outcome) {
                events.push_back({ModelEvent::Kind::Failed, std::move(task), outcome.error()});
            } else {
                // A job may succeed without a manifest; the held one and last_check then stay, and
                // Installed is raised all the same.
                if (*outcome) {
                    remote = std::move(**outcome);
                    last_check = Clock::now();
                }
                events.push_back({ModelEvent::Kind::Installed, std::move(task), {}});
            }
        }
    }
    return events;
}

void OfflineModels::refresh(const ModelJobs& jobs) { status = jobs.status ? jobs.status() : std::nullopt; }

std::optional<std::uint64_t> OfflineModels::download_size(const ModelJobs& jobs) const {
    if (!remote) return std::nullopt;
    const std::vector<std::string> installed =
        status ? status->installed_codes() : std::vector<std::string>{};
    // Without a selection callback the size is that of the codes already installed.
    const std::vector<std::string> codes =
        jobs.selection ? jobs.selection(remote->manifest, installed) : installed;
    auto size = remote->download_size(codes);
    if (!size) return std::nullopt;
    return *size;
}

std::string pack_name(std::string_view code) {
    const std::string catalog = model_store::model_to_catalog(code);
    for (const auto& l : translate::language_catalog())
        if (l.code == catalog) return l.name;
    return catalog;
}

std::string language_label(const I18n& i18n, std::string_view code) {
    const std::string base = translate::base_key(code);
    // The interface language wins, then the built-in base name; the last resort gets the full
    // code, not the base.
    if (const std::string* text = i18n.get("language_names." + base)) return *text;
    if (auto name = translate::base_language_name(base)) return std::string(*name);
    return pack_name(code);
}

std::string gap_text(const I18n& i18n, const ModelGap& gap) {
    switch (gap.kind) {
        case ModelGap::Kind::NotInstalled:
            return std::string(i18n.t("offline_model.missing"));
        case ModelGap::Kind::PackMissing:
            return i18n.tf("offline_model.language_missing", {{"name", pack_name(gap.language)}});
        case ModelGap::Kind::ServerStatus:
            return i18n.tf("offline_model.unavailable", {{"status", std::to_string(gap.status)}});
        case ModelGap::Kind::NeedsNewerApp:
            return i18n.tf("offline_model.app_required", {{"version", gap.version}});
    }
    return {};
}

}  // namespace ovisto::desktop::offline_models
