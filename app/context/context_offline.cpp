// The context's offline translation actions: what the screens ask about offline languages
// and what the user's choices about the offline model do.
#include <algorithm>

#include "app/context/context.hpp"
#include "app/state/files.hpp"

namespace ovisto::desktop {

using offline_models::ModelAction;
using offline_models::ModelEvent;
using offline_models::ModelTask;

// Bundles the callbacks through which the offline state reaches the kit. Kit and job runner are
// captured by value, so a job does not read this context while it runs. Without a runner, check
// and start stay unassigned while status and selection are still filled in.
offline_models::ModelJobs AppCtx::model_jobs() const {
    offline_models::ModelJobs out;
    const Kit k = kit();
    if (jobs) {
        out.check = [runner = *jobs, k]() mutable {
            return runner.spawn([k](JobContext&) { return k.fetch_manifest(); });
        };
        out.start = [runner = *jobs, k](const ModelTask& task) mutable {
            return runner.spawn(
                [k, task](JobContext& ctx) -> Result<std::optional<model_store::RemoteManifest>> {
                    // Adding a language has no manifest to hand back, so success is an empty
                    // optional; a full sync returns the manifest it installed.
                    if (task.kind == ModelTask::Kind::AddLanguage) {
                        if (Status added = k.add_offline_language(task.code, ctx); !added)
                            return Unexpected(added.error());
                        return std::optional<model_store::RemoteManifest>();
                    }
                    auto installed = k.sync_offline_model(ctx);
                    if (!installed) return Unexpected(installed.error());
                    return std::optional<model_store::RemoteManifest>(std::move(*installed));
                });
        };
    }
    out.status = [k] { return k.model_status(); };
    out.selection = [k](const model_store::ModelManifest& manifest, const std::vector<std::string>& codes) {
        return k.model_selection(manifest, codes);
    };
    return out;
}

std::vector<std::string> AppCtx::offline_codes() const { return offline::offline_codes(offline.status); }

namespace {

// The server's manifest when a check has fetched it; read in place, every frame.
const model_store::ModelManifest* remote_manifest(const offline_models::OfflineModels& models) {
    // The pointer aims into models.remote and is good only until that value is replaced or reset.
    return models.remote ? &models.remote->manifest : nullptr;
}

}  // namespace

// Works from the installed status and the fetched manifest alone. The remembered list stays out of
// it, because poll_models compares this result with that list to decide whether to save.
std::vector<std::string> AppCtx::fresh_model_languages() const {
    return offline::fresh_model_languages(offline.status, remote_manifest(offline));
}

// Also hands over the remembered list and the configured defaults, which exist before a status or
// a manifest does.
std::vector<std::string> AppCtx::model_languages() const {
    return offline::model_languages(offline.status, remote_manifest(offline), ui.model_languages,
                                    settings.offline.default_languages);
}

// Built anew from the current state on each call. The offline set needs both an installed model
// and the setting switched on, while the packs need only the model, so they are offered with the
// setting off too.
OfflineMarks AppCtx::offline_marks() const {
    OfflineMarks marks;
    // Packs listed but not yet downloaded count: they are fetched on first use.
    if (offline.status && settings.offline.enabled)
        marks.offline = hybrid::OfflineLanguages(offline::status_codes(offline.status));
    marks.online = !cells.connectivity.is_offline();
    marks.recent = ui.recent_languages;
    if (offline.status && !offline.job_running()) marks.packs = downloadable_packs();
    return marks;
}

// Without a job runner the returned function is empty, so a caller has to test it before calling.
// The loader keeps a plain pointer to this context and must not outlive it. The kit is made when
// the loader is called, not when it is handed out, and then moves into the job.
LanguageLoader AppCtx::language_loader() {
    if (!jobs) return {};
    return [c = this] {
        Kit kit = c->kit();
        return c->jobs->spawn([kit = std::move(kit)](JobContext& job) -> Result<std::vector<Language>> {
            auto translator = kit.translator_with_source(job);
            if (!translator) return Unexpected(std::move(translator).error());
            return translator->client.engine().languages();
        });
    };
}

// Gives a different key when the source of the language list changes: "online" with the setting
// off, "offline:" plus the core id with it on, and a bare "offline:" while no model is installed.
std::string AppCtx::language_engine_key() const {
    // The list is the online catalogue, or the installed model's while offline translation is on.
    if (!settings.offline.enabled) return "online";
    return "offline:" + (offline.status ? offline.status->core_id : std::string());
}

std::vector<std::pair<std::string, std::uint64_t>> AppCtx::downloadable_packs() const {
    return offline::downloadable_packs(offline.status);
}

// Switching off, or on with a model present, takes effect at once. Switching on without a model
// leaves the setting alone: it opens the prompt, starts a check and sets enable_on_install, and
// poll_models turns the setting on once a model is installed.
void AppCtx::request_offline(bool on) {
    if (!on || offline.status) {
        // The offline model's memory goes at once; the next job builds the online stack.
        if (!on) cells.engine_cache->clear();
        // This test comes after the cache is cleared, so a repeated "off" still drops the engines
        // but saves nothing.
        if (settings.offline.enabled == on) return;
        settings.offline.enabled = on;
        (void)persist_settings();
        return;
    }
    offline.enable_on_install = true;
    offline.prompt = true;
    offline.check(model_jobs());
}

// The status is read first because both branches depend on it. With no model and the setting off
// it returns early and leaves models_checked_ unset, so the first check falls to poll_models.
void AppCtx::prepare_offline() {
    const offline_models::ModelJobs jobs_now = model_jobs();
    offline.refresh(jobs_now);
    if (!offline.status) {
        if (!settings.offline.enabled) return;
        raise_model_prompt();
    }
    // Keeps poll_models from starting a first check of its own after this one.
    models_checked_ = true;
    offline.check(jobs_now);  // none when the prompt started one
}

// The prompted flag lets the prompt raise itself once; request_offline sets prompt directly and so
// is not held back by it.
void AppCtx::raise_model_prompt() {
    if (offline.prompted) return;
    offline.prompted = true;
    offline.prompt = true;
    offline.check(model_jobs());
}

// Closing the prompt during a download keeps the wish to enable, so offline translation still
// comes on when the job finishes. With no job running, closing withdraws the wish.
void AppCtx::close_model_prompt() {
    offline.prompt = false;
    if (!offline.job_running()) offline.enable_on_install = false;
}

// Download, AddLanguage and Check only start work whose outcome arrives later through poll_models.
// RemoveLanguage runs to its end inside this call and reports its own result.
void AppCtx::apply_model_action(const ModelAction& action) {
    using K = ModelAction::Kind;
    switch (action.kind) {
        case K::Download:
            offline.start(ModelTask{ModelTask::Kind::Sync, {}}, model_jobs());
            break;
        case K::AddLanguage:
            offline.start(ModelTask{ModelTask::Kind::AddLanguage, action.code}, model_jobs());
            break;
        case K::RemoveLanguage: {
            const Kit k = kit();
            Result<std::uint64_t> freed = k.remove_offline_language(action.code);
            // A failed removal is reported and leaves the status as it was last read.
            if (!freed) {
                report(JobError::from(std::move(freed).error()));
                break;
            }
            offline.refresh(model_jobs());
            toast(
                i18n.tf("languages.removed", {{"language", offline_models::language_label(i18n, action.code)},
                                              {"size", files::human_size(i18n, *freed)}}),
                Toast::Kind::Success);
            break;
        }
        case K::Cancel:
            if (offline.job) offline.job->first.cancel();
            break;
        case K::Check:
            offline.check(model_jobs());
            break;
        case K::UpdateApp:
            check_updates(true);
            break;
    }
}

// Events are handled first because they refresh the status that the later steps read: remembering
// the languages, then deciding whether another check is due.
void AppCtx::poll_models() {
    for (ModelEvent& event : offline.poll()) {
        switch (event.kind) {
            case ModelEvent::Kind::Installed: {
                offline.refresh(model_jobs());
                offline.prompt = false;
                // The wish is copied and cleared together, so one installation uses it up and a
                // later one cannot switch the setting on again. The setting changes only if the
                // refresh above really found a model.
                const bool enable = offline.enable_on_install;
                offline.enable_on_install = false;
                if (enable && offline.status && !settings.offline.enabled) {
                    settings.offline.enabled = true;
                    (void)persist_settings();
                }
                notify(Toast::Kind::Success, event.task.kind == ModelTask::Kind::AddLanguage
                                                 ? "offline_model.language_added"
                                                 : "offline_model.ready");
                break;
            }
            case ModelEvent::Kind::Failed:
                offline.refresh(model_jobs());
                // With the prompt still open the wish survives the failure, so a second try from
                // there still enables offline translation.
                if (!offline.prompt) offline.enable_on_install = false;
                report(event.error);
                break;
            case ModelEvent::Kind::UpdateFound:
                notify(Toast::Kind::Info, "offline_model.update_found");
                break;
            case ModelEvent::Kind::AppUpdateFound:
                notify(Toast::Kind::Info, "offline_model.app_update_found");
                break;
        }
    }
    // The languages seen last are remembered, so the next run lists them before any check.
    if (std::vector<std::string> fresh = fresh_model_languages();
        !fresh.empty() && fresh != ui.model_languages) {
        // Reached only when the list is filled and differs, so an unchanged list is not written at
        // each poll and an empty one does not wipe what was remembered.
        ui.model_languages = std::move(fresh);
        (void)persist_ui();
    }
    if (!jobs || offline.check_running()) return;
    // With neither a model nor a manifest one check is tried, and the flag keeps a failed one from
    // starting again at each poll.
    if (!offline.status && !offline.remote) {
        if (!models_checked_) {
            models_checked_ = true;
            offline.check(model_jobs());
        }
        return;
    }
    // Zero turns the timed check off. With 3600, a check made 3599 seconds ago is left alone and
    // one made 3600 seconds ago is repeated.
    const std::uint64_t every = settings.offline.model_recheck_secs;
    if ((settings.offline.enabled || offline.status) && !offline.job_running() && every != 0 &&
        offline.last_check &&
        Clock::now() - *offline.last_check >=
            std::chrono::seconds(std::min<std::uint64_t>(every, 1ull << 40)))
        offline.check(model_jobs());
}

}  // namespace ovisto::desktop
