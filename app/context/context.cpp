/*
 * Ties the settings, the saved UI state and the background centres together for the screens.
 * poll_background() drives the centres: each poll function starts its job when one is due,
 * collects a finished result without waiting, and turns it into state, a notice or a saved file.
 * Most jobs wait for the job runner, and those that send the user's token also wait until the
 * account knows its session. Errors from jobs go through report(), which picks between a dialog
 * and a toast, while errors from saving and opening go through fail().
 */
#include "app/context/context.hpp"

#include <ctime>

#include "app/state/system.hpp"
#include "core/fonts/catalog.hpp"
#include "core/ocr/recommend.hpp"
#include "core/translate/languages.hpp"
#include "core/offline/offline_mt.hpp"
#include "core/release/release.hpp"
#include "core/base/url.hpp"
#include "core/net/auth.hpp"
#include "core/net/login.hpp"
#include "core/base/version.hpp"

namespace ovisto::desktop {

namespace {

// std::time returns -1 when it has no time to give; clamping to 0 keeps that from becoming a huge
// unsigned number.
std::uint64_t unix_now() { return std::uint64_t(std::max<std::time_t>(0, std::time(nullptr))); }

DeviceInfo device_for(const AppPaths& paths) {
    // No identifier is no reason to stop: the heartbeat then carries an empty one.
    Result<std::string> id = load_or_create(paths.device_id());
    return DeviceInfo::current(id ? *id : std::string());
}

// Only this fixed word goes into the log entry made by report(), not the error's own text, which
// may hold names or server replies.
const char* log_tag(JobError::Kind kind) {
    using K = JobError::Kind;
    switch (kind) {
        case K::Cancelled:
            return "cancelled";
        case K::Offline:
            return "offline";
        case K::Failed:
            return "failed";
        case K::Unavailable:
            return "unavailable";
        case K::Rejected:
            return "rejected";
        case K::Model:
            return "model";
        case K::FairUse:
            return "fair_use";
        case K::NeedsInternet:
            return "needs_internet";
        case K::DiskFull:
            return "disk_full";
        case K::Integrity:
            return "integrity";
        case K::ToolMissing:
            return "tool_missing";
    }
    return "failed";
}

// Component by component, both made absolute, so "/a/bc" is not under "/a/b".
bool under_folder(const std::filesystem::path& path, const std::filesystem::path& folder) {
    // An empty folder contains nothing; without this test, absolute() would have to make sense of
    // an empty path.
    if (folder.empty()) return false;
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::absolute(path, ec).lexically_normal();
    if (ec) return false;
    const std::filesystem::path f = std::filesystem::absolute(folder, ec).lexically_normal();
    if (ec) return false;
    // For "/a/bc" and folder "/a/b" the root and "a" match, then "bc" differs from "b" and the
    // answer is false. A path equal to the folder counts as under it, and one that ends earlier
    // does not. The comparison is on names alone: ".." is folded away beforehand, but symbolic
    // links are not followed.
    auto pi = p.begin();
    for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
        if (fi->empty() && std::next(fi) == f.end()) break;  // a trailing "/"
        if (pi == p.end() || *pi != *fi) return false;
    }
    return true;
}

// The UI state; a refused file is logged where the crash bookkeeping will read it. Working
// copies an earlier run listed among the recent files are dropped (saved with the next change).
UiState load_ui_state(const AppPaths& paths, const config::Settings& settings) {
    const AppLog log(paths.app_log(), settings.crash.log_file_max_bytes);
    UiState state = UiState::load(paths.config, &log).state;
    std::erase_if(state.recent, [&](const std::filesystem::path& p) { return under_folder(p, paths.cache); });
    return state;
}

}  // namespace

// The initialisers read the paths and settings members, since the parameters are moved from.
// Members are built in the order of their declaration, so paths and settings must stay declared
// before those that use them.
AppCtx::AppCtx(AppPaths paths_, config::Settings settings_)
    : paths(std::move(paths_)),
      settings(std::move(settings_)),
      i18n(settings.ui_language),
      ui(load_ui_state(paths, settings)),
      updates(updates::UpdateLedger::load(paths.update_ledger())),
      device(device_for(paths)),
      cells(offline::OfflineCells::create(settings.offline, offline::engine_loader())),
      recommended_ocr(ocr::recommended_ocr({system::os_language().value_or(""), settings.ui_language})) {
    // Counted now, saved with the next change.
    add_saturating(ui.usage.sessions, 1);
    meter.idle = std::chrono::seconds(std::int64_t(std::min<std::uint64_t>(settings.analytics.idle_secs, std::uint64_t(1) << 40)));
}

// --- recognition choice

OcrChoice AppCtx::ocr_choice() const {
    // A choice confirmed in this run wins as a whole. Otherwise the languages come from the
    // settings, the installed models or a recommendation, in that order, while variant and dpi
    // come from the settings in each case.
    if (session_ocr) return *session_ocr;
    OcrChoice choice;
    // Nothing chosen yet: what is installed, once that is known, so a first run recognises offline.
    if (!settings.ocr.languages.empty())
        choice.languages = settings.ocr.languages;
    else if (installed_ocr)
        choice.languages = ocr::preselected_ocr({settings.ui_language}, *installed_ocr);
    else
        choice.languages = ocr::recommended_ocr({settings.ui_language});
    choice.variant = settings.ocr.variant;
    choice.dpi = settings.ocr.dpi;
    return choice;
}

void AppCtx::confirm_ocr(OcrChoice choice) {
    settings.ocr.languages = choice.languages;
    settings.ocr.variant = choice.variant;
    settings.ocr.dpi = choice.dpi;
    // Set even if the save below fails: the choice then still holds for this run. The fields are
    // copied into settings first, because this line moves them away.
    session_ocr = std::move(choice);
    (void)persist_settings();
}

// --- navigation and notices

void AppCtx::navigate(Route route, std::vector<std::filesystem::path> files) {
    pending = NavRequest{std::move(files), std::nullopt, route};
}

void AppCtx::open_document(const std::filesystem::path& path) {
    // For callers that have not looked at the file yet; the overload below takes a kind that is
    // already known, so detection is not run twice.
    open_document(path, document::kind::DocumentKind::detect(path));
}

void AppCtx::open_document(const std::filesystem::path& path, const document::kind::DocumentKind& kind) {
    if (auto route = route::opening(path, kind)) {
        // The kind travels with the request, so the screen opens the file as the same kind that
        // chose the route. An unsupported file leaves an earlier pending request in place.
        pending = NavRequest{{path}, std::nullopt, *route, kind};
    } else {
        notify(Toast::Kind::Info, "drop.unsupported");
    }
}

void AppCtx::toast(std::string text, Toast::Kind kind) {
    toasts.push(kind, std::move(text));
}

void AppCtx::notify(Toast::Kind kind, std::string_view key) { toast(std::string(i18n.t(key)), kind); }

void AppCtx::fail(std::string_view text) {
    std::string message(i18n.t("common.error"));
    message += ": ";
    message += text;
    toast(std::move(message), Toast::Kind::Error);
}

// Logs the kind, then picks how the user hears of it: the fair-use notice, the missing-tool
// notice, the model download dialog or, for everything else, a toast. The first case that fits
// returns, so one error is shown in one way.
void AppCtx::report(const JobError& error) {
    using K = JobError::Kind;
    // A cancelled job is the user's own doing and is not logged as a failure.
    if (error.kind != K::Cancelled && crash) crash->log.record(LogEvent::job_failed(log_tag(error.kind)));
    if (error.kind == K::FairUse) {
        fair_notice = error.day;
        return;
    }
    // Only these two tool names, matched exactly, have a notice of their own. Another name falls
    // through to the toast below, where error_text() puts it into the sentence.
    if (error.kind == K::ToolMissing) {
        if (error.text == "LibreOffice") {
            missing_tool = 0;
            return;
        }
        if (error.text == "DjVuLibre") {
            missing_tool = 1;
            return;
        }
    }
    // A missing core model opens the download dialog, once per run; later ones are toasts.
    if (error.kind == K::Model && error.gap.kind == ModelGap::Kind::NotInstalled && !offline.prompted) {
        raise_model_prompt();
        return;
    }
    toast(error_text(error), error.kind == K::Cancelled ? Toast::Kind::Info : Toast::Kind::Error);
}

// For Offline, Failed and Rejected the error may bring a key of its own. i18n.get() gives null for
// a key the catalogue lacks, and the text then falls back to the general one, so an unknown key is
// not shown to the user.
std::string AppCtx::error_text(const JobError& error) const {
    using K = JobError::Kind;
    switch (error.kind) {
        case K::Cancelled:
            return std::string(i18n.t("job.cancelled"));
        case K::Offline:
            // The service answered, or the address was refused: say that, not "no internet".
            if (!error.key.empty())
                if (const std::string* own = i18n.get(error.key)) return *own;
            return std::string(i18n.t("job.offline"));
        case K::Failed:
            // A failure the core words for the user has its own text; the core's words stay for the log.
            if (!error.key.empty())
                if (const std::string* own = i18n.get(error.key)) return *own;
            return std::string(i18n.t("job.failed")) + " " + error.text;
        case K::Unavailable:
            return std::string(i18n.t("job.unavailable"));
        case K::Rejected:
            if (!error.key.empty())
                if (const std::string* own = i18n.get(error.key)) return *own;
            return error.text;
        case K::Model:
            return offline_models::gap_text(i18n, error.gap);
        case K::FairUse:
            return std::string(i18n.t(error.day ? "fair.day" : "fair.minute"));
        case K::NeedsInternet: {
            // Detection ("auto") is no language: it has its own sentence.
            if (error.text == "auto" || error.text.empty())
                return std::string(i18n.t("hybrid.detect_needs_internet"));
            return i18n.tf("hybrid.needs_internet",
                           {{"language", offline_models::language_label(i18n, error.text)}});
        }
        case K::DiskFull:
            return std::string(i18n.t("job.disk_full"));
        case K::Integrity:
            return std::string(i18n.t("job.integrity"));
        case K::ToolMissing:
            return i18n.tf("tool.missing", {{"tool", error.text}});
    }
    return error.text;
}

// --- saving and opening

bool AppCtx::is_working_copy(const std::filesystem::path& path) const { return under_folder(path, paths.cache); }

// Working copies live in the cache folder and would be dropped from the list at the next start by
// load_ui_state(), so they are not entered at all.
void AppCtx::remember_file(const std::filesystem::path& path) {
    if (!is_working_copy(path)) ui.remember(path);
}

Status AppCtx::persist_ui() {
    Status saved = ui.save(paths.config);
    if (!saved) fail(saved.error().display());
    return saved;
}

// False means the error toast has already been shown. Callers that ignore the result lose nothing
// the user should see, and the changed settings stay in memory.
bool AppCtx::persist_settings() {
    Status saved = settings.save(paths);
    if (!saved) fail(saved.error().display());
    return saved.has_value();
}

void AppCtx::save_settings() {
    if (persist_settings()) notify(Toast::Kind::Success, "settings.saved");
}

Status AppCtx::open_path(const std::filesystem::path& path) {
    Status s = system::open(path);
    if (!s) fail(s.error().display());
    return s;
}

Status AppCtx::reveal_path(const std::filesystem::path& path) {
    Status s = system::reveal(path);
    if (!s) fail(s.error().display());
    return s;
}

Status AppCtx::open_url(std::string_view url) {
    // Addresses come from settings, servers and documents: only web addresses are opened.
    if (!is_web_url(url)) {
        // The error is both shown and returned, so it is displayed first and moved into the result
        // afterwards.
        CoreError error = CoreError::config("not a web address: " + std::string(url));
        fail(error.display());
        return Unexpected(std::move(error));
    }
    // The address travels as a path because system::open() takes one. It must not be normalised on
    // the way, as that would fold the two slashes after the scheme into one.
    return open_path(std::filesystem::path(std::string(url)));
}

void AppCtx::open_service_link(std::string_view url) {
    // A link that safe_url() refuses is dropped without a toast; open_url() then applies its own
    // test to what is left.
    if (auto safe = ovisto::notifications::safe_url(url)) (void)open_url(*safe);
}

// --- ads

void AppCtx::begin_translation(bool offline_available) {
    // The flag picks which of the two usage counters grows. It is saved before the ad pacing, so
    // the count does not depend on what the pacing does.
    add_saturating(offline_available ? ui.usage.offline_translations : ui.usage.online_translations, 1);
    (void)persist_ui();
    pace_interstitial();
}

void AppCtx::pace_interstitial() {
    if (ads::ad_mode(settings.ads.free_mode) != ads::AdMode::Interstitial) return;
    const std::int64_t now = unix_clock ? unix_clock() : std::int64_t(unix_now());
    // Besides the context's own reference, a further owner of doc_translation means that a
    // document translation is in use.
    const bool busy = doc_translation.use_count() > 1;
    // The runner is tested last, so pace() is asked even when nothing can be opened. ui.ads is
    // saved below whatever the answer was.
    if (ads::pace(ui.ads, settings.ads, now, busy, ad_center.interstitial.has_value()) && jobs) {
        ad_center.open_interstitial(*jobs, settings.account, settings.ads,
                                    std::chrono::seconds(settings.ads.interstitial_seconds), ui.ads.hidden);
    }
    (void)persist_ui();
}

void AppCtx::ad_menu(const ad_actions::AdMenuAction& action, bool interstitial) {
    namespace menu = ad_actions;
    if (const auto* open = std::get_if<menu::OpenLink>(&action)) {
        open_service_link(open->url);
    } else if (const auto* report = std::get_if<menu::ReportAd>(&action)) {
        if (jobs) (void)ad_center.report(*jobs, settings.account, interstitial, report->reason);
    } else {
        // The variant has three alternatives and two are handled above, so this branch is HideAd.
        // The state is saved only when something was hidden.
        const bool changed = interstitial ? ad_center.hide_interstitial(ui.ads.hidden) : ad_center.hide_sidebar(ui.ads.hidden);
        if (changed) (void)persist_ui();
    }
}

void AppCtx::poll_feed() {
    // With an account the first fetch waits until its session is known, so it is not sent as
    // signed out by mistake. Without an account there is nothing to wait for.
    if (settings.notifications.enabled && jobs && feed.due() && (!account || account->session_known())) {
        notifications::NotificationQuery query{"", device.device_id, std::string(kAppVersion), device.os,
                                               std::string(i18n::locale_code(i18n.locale))};
        feed.fetch(*jobs, settings.account, settings.notifications.poll_secs, std::move(query), bearer_source());
    }
    // Polled even when notifications are switched off, so that a fetch started earlier is still
    // collected.
    const std::vector<notifications::DesktopNotification> fresh = feed.poll(ui.notifications);
    if (fresh.empty()) return;
    const std::string app_name(i18n.t("app.title"));
    for (const auto& n : fresh) system::notify(app_name, n.title, n.body);
    (void)persist_ui();
}

void AppCtx::poll_ads() {
    // Report results are taken before the ad mode is looked at: a user who switches ads off right
    // after reporting one still gets the answer.
    for (JobResult<ads::AdReportOutcome>& r : ad_center.take_reports()) {
        if (!r) {
            report(r.error());
            continue;
        }
        switch (*r) {
            case ads::AdReportOutcome::Reported:
            case ads::AdReportOutcome::Duplicate:
                notify(Toast::Kind::Success, "ads.report_thanks");
                break;
            case ads::AdReportOutcome::RateLimited:
                notify(Toast::Kind::Info, "ads.report_try_later");
                break;
            case ads::AdReportOutcome::NotFound:
                notify(Toast::Kind::Info, "ads.report_expired");
                break;
        }
    }
    if (ads::ad_mode(settings.ads.free_mode) == ads::AdMode::None) {
        ad_center.ads_off();
        return;
    }
    if (jobs) ad_center.poll(*jobs, settings.account, settings.ads, window_focused, ui.ads.hidden);
}

// --- background work

Kit AppCtx::kit() const { return Kit{paths, settings, cells}; }

std::optional<std::string> AppCtx::access_token() const {
    if (!account) return std::nullopt;
    return account->access_token();
}

BearerSource AppCtx::bearer_source() const {
    // No account is a success holding no token, not an error, so requests such as the heartbeat
    // still go out.
    if (!account) return [] { return Result<std::optional<std::string>>(std::optional<std::string>()); };
    return account->bearer_source(settings.account);
}

void AppCtx::poll_account() {
    // The account is built on the first frame that has both a runner and a secret store. Its
    // load() runs once, since account is set from then on.
    if (!account && jobs && secrets) {
        account.emplace(secrets);
        account->load(*jobs);
    }
    if (!account || !jobs) return;
    std::optional<account::AccountEvent> event = account->poll(*jobs, settings.account);
    if (!event) return;
    using K = account::AccountEvent::Kind;
    switch (event->kind) {
        case K::SignedIn:
            signed_in();
            break;
        case K::LoginDenied:
            notify(Toast::Kind::Info, "account.denied");
            break;
        case K::LoginFailed:
            // Calling off a login is no failure and gets no toast.
            if (event->error.kind == JobError::Kind::Cancelled) break;
            toast(std::string(i18n.t("account.login_failed")) + ": " + error_text(event->error), Toast::Kind::Error);
            break;
        case K::SessionEnded:
            notify(Toast::Kind::Info, "account.session_ended");
            break;
    }
}

void AppCtx::signed_in() { notify(Toast::Kind::Success, "account.signed_in"); }

void AppCtx::sign_in_browser() {
    // The dialog is closed first, so the two ways of signing in are not open side by side.
    login_dialog.close();
    if (!account || !jobs) return;
    Result<std::string> url = account->sign_in(*jobs, settings.account, i18n);
    if (!url) {
        fail(url.error().display());
        return;
    }
    // Without a browser nobody can come back: the listener is not left waiting.
    if (!open_url(*url)) account->cancel_login();
}

void AppCtx::cancel_sign_in() {
    if (account) account->cancel_login();
}

void AppCtx::sign_out() {
    if (!account) return;
    Status forgot = account->sign_out();
    if (forgot) {
        notify(Toast::Kind::Info, "account.signed_out");
    } else {
        fail(forgot.error().display());
    }
}

// Takes over a session that the login dialog obtained. The guard is read once, so the session and
// its generation belong together, and the token comparison drops a result that a sign-out or
// another sign-in has overtaken.
void AppCtx::poll_login() {
    if (!account) return;
    std::optional<Session> session = login_dialog.poll();
    if (!session) return;
    // The attempt put it into the guard already; the centre takes it whole now, unless the
    // user signed out or in otherwise since.
    SessionGuard::Snapshot now = account->guard->current();
    if (!now.session || now.session->token != session->token) return;
    // The centre may have taken this signed-in period already and started its sync: a
    // second reset would sync the profile again once that one ends.
    const bool taken = account->generation == now.generation;
    account->session = std::move(now.session);
    account->generation = now.generation;
    // Clearing last_sync marks the profile as not yet synced, which is wanted only when the centre
    // had not taken this generation before.
    if (!taken) account->last_sync.reset();
    signed_in();
}

void AppCtx::apply_login(const login::LoginAction& action) {
    using K = login::LoginAction::Kind;
    switch (action.kind) {
        case K::Resend:
            // Asking for a new code is a submit with the code step undone: the flag is cleared,
            // the old code is wiped from memory, and the case runs on into Submit.
            login_dialog.form.code_sent = false;
            wipe_secret(login_dialog.form.code);
            [[fallthrough]];
        case K::Submit:
            if (jobs && account) login_dialog.submit(*jobs, settings.account, *account);
            break;
        case K::Switch:
            login_dialog.switch_to(action.mode);
            break;
        case K::ForgotPassword:
            password_help();
            break;
        case K::BrowserSignIn:
            sign_in_browser();
            break;
        case K::Close:
            login_dialog.close();
            break;
    }
}

void AppCtx::password_help() {
    (void)open_url(locale_url(settings.account.password_help_page, i18n::locale_code(i18n.locale)));
}

void AppCtx::open_deletion_page() {
    (void)open_url(locale_url(settings.account.deletion_page, i18n::locale_code(i18n.locale)));
}

void AppCtx::finish_account_deletion() {
    // A wipe under way is not started twice. The job gets a copy of the paths and a share of the
    // secret store, so it does not reach into the context from its thread.
    if (wipe_job || !jobs || !secrets) return;
    // Nothing of the deleted account may run on meanwhile; the session stays for the wipe.
    login_dialog.close();
    if (account) account->cancel_login();
    auto job = [paths = paths, store = secrets](JobContext&) -> Result<account_deletion::Wipe> {
        return account_deletion::wipe_files(paths, *store);
    };
    wipe_job.emplace(jobs->spawn(std::move(job)));
}

void AppCtx::poll_wipe() {
    if (!wipe_job) return;
    wipe_job->poll();
    std::optional<JobResult<account_deletion::Wipe>> result = wipe_job->take_result();
    if (!result) return;
    wipe_job.reset();
    account_deletion::Wipe wipe;
    if (*result)
        wipe = std::move(**result);
    else
        wipe.failed.emplace_back("wipe", error_text(result->error()));
    // The recent list is pruned, the account signed out and the UI state saved even after a
    // partial wipe. The pruning comes before the save, or the old list would be written back.
    account_deletion::prune_recent(paths, ui.recent);
    if (account) {
        if (Status s = account->sign_out(); !s) fail(s.error().display());
    }
    (void)persist_ui();
    if (wipe.failed.empty())
        notify(Toast::Kind::Success, "deletion.done");
    else
        notify(Toast::Kind::Info, "deletion.done_partial");
}

void AppCtx::poll_fonts() {
    if (!font_catalog_started && jobs) {
        // Stays true after the handle is dropped, so the job is started once per run.
        font_catalog_started = true;
        // Has to be set before the job is spawned: the job may call shared() on its own thread at
        // once.
        fonts::set_builtin_dir(paths.resources / "fonts");
        font_catalog.emplace(jobs->spawn([](JobContext&) -> Result<bool> {
            (void)fonts::FontCatalog::shared();
            return true;
        }));
    }
    if (!font_catalog) return;
    font_catalog->poll();
    if (font_catalog->completed) font_catalog.reset();
}

// Meant to be called every frame. poll_account() comes first because it creates the account that
// the polls after it ask for a session; in the same frame, poll_login() can then hand a finished
// login to it.
void AppCtx::poll_background() {
    poll_account();
    poll_login();
    poll_wipe();
    poll_fonts();
    // One opened file per frame; the rest wait in the inbox.
    if (auto path = inbox.next()) open_document(*path);
    poll_heartbeat();
    if (crash && jobs && (!account || account->session_known()))
        (void)crash->poll(*jobs, settings.account, settings, bearer_source());
    poll_feed();
    poll_models();
    poll_downloads();
    poll_spelling();
    if (auto outcome = updates.poll()) {
        using K = updates::CheckOutcome::Kind;
        switch (outcome->kind) {
            case K::Available:
                break;  // the update dialog shows it
            case K::UpToDate:
                notify(Toast::Kind::Success, "updates.up_to_date");
                break;
            case K::Unreachable:
                notify(Toast::Kind::Info, "updates.unreachable");
                break;
            case K::Failed:
                if (outcome->error) report(*outcome->error);
                break;
        }
    }
    poll_ads();
}

void AppCtx::poll_downloads() {
    // Only updates and failures of requests other than plain downloads are told here. A finished
    // update is marked current in the report, so pending_updates() stops offering it.
    for (downloads::Finished& done : model_downloads.poll()) {
        // Results of plain downloads are the screens' to show.
        if (done.request.mode == downloads::RequestMode::Download) continue;
        if (!done.result) {
            report(done.result.error());
        } else if (done.request.mode == downloads::RequestMode::Update) {
            updates.mark_current(done.request.key());
            persist_updates();
            notify(Toast::Kind::Success, "models.updated");
        }
    }
    // Pumped after the finished downloads were collected, and only when something waits in the
    // queue.
    if (jobs && !model_downloads.queue.empty()) model_downloads.pump(kit(), *jobs);
}

void AppCtx::update_models(const std::vector<models::UpdateCheck>& checks) {
    for (const models::UpdateCheck& check : checks)
        model_downloads.request(downloads::ModelRequest{check.code, check.name, check.variant, downloads::RequestMode::Update});
    // Without a runner the requests stay in the queue, and poll_downloads() pumps them once there
    // is one.
    if (jobs) model_downloads.pump(kit(), *jobs);
}

// Sends the usage counters at intervals, one request at a time. A new one starts only when none is
// in flight, the session is known and the time has come; the rest of the function collects the
// reply without waiting.
void AppCtx::poll_heartbeat() {
    const Clock::time_point now = Clock::now();
    const bool session_known = !account || account->session_known();
    if (!heartbeat && jobs && session_known && (!next_heartbeat || now >= *next_heartbeat)) {
        // Counted from the start, not from the reply.
        const std::uint64_t minutes = settings.analytics.heartbeat_minutes;
        next_heartbeat = now + std::chrono::minutes(std::min<std::uint64_t>(minutes, 1u << 30));
        DeviceReport report{device.device_id, std::string(kAppVersion),
                            device.os,        std::string(i18n::locale_code(i18n.locale)),
                            "x86_64",         ui.usage};
        auto job = [account = settings.account, bearer = bearer_source(),
                    report](JobContext&) -> Result<heartbeat::Reply> {
            // Read as it leaves: a renewal under way ends first.
            auto token = bearer();
            if (!token) return Unexpected(std::move(token).error());
            return heartbeat::send(account, *token, report);
        };
        // The counters are kept as they were sent. Use goes on while the request is under way, and
        // acknowledge() needs both sets to tell what the server has received from what was added
        // since.
        heartbeat.emplace(HeartbeatFlight{jobs->spawn(std::move(job)), ui.usage});
    }
    if (!heartbeat) return;
    heartbeat->handle.poll();
    std::optional<JobResult<heartbeat::Reply>> result = heartbeat->handle.take_result();
    if (!result) return;
    const UsageCounters sent = heartbeat->sent;
    heartbeat.reset();
    // A failed heartbeat is dropped quietly: the counters go out again with the next one.
    if (!*result) return;
    heartbeat::Reply reply = std::move(**result);
    if (reply.ok) {
        heartbeat::acknowledge(ui.usage, sent);
        (void)persist_ui();
    }
    // Compared before the reply is moved into last_heartbeat, which would leave latest_version
    // without a reliable value.
    const bool newer = release::is_newer(reply.latest_version, kAppVersion);
    last_heartbeat = std::move(reply);
    // A version newer than this one starts an automatic check, so the user hears of it only if
    // that check has something to offer.
    if (newer && !updates.running()) check_updates(false);
}

void AppCtx::tick_activity(bool focused, bool active) {
    const Clock::time_point now = Clock::now();
    // Input counts only while the window has the focus; activity without it lets the idle time
    // grow.
    if (focused && active) last_input = now;
    const auto idle = std::max(Clock::duration::zero(), now - last_input);
    const auto limit = std::chrono::seconds(
        std::min<std::uint64_t>(settings.offline.automation_idle_secs, std::uint64_t(1) << 40));
    // The limit itself is still allowed: with 300 seconds set, 300 without input is not automation
    // and 301 is.
    cells.fair_use.set_automation(idle > limit);
    // Charges are added to the counters in memory and reach the disk with the next save of the UI
    // state.
    if (const std::uint32_t charged = cells.fair_use.take_automated_charges())
        add_saturating(ui.usage.automation_suspected, charged);
    // A count of 0 skips the save, so the file is not written on every frame.
    if (const std::uint32_t minutes = meter.tick(now, focused, active)) {
        add_saturating(ui.usage.active_minutes, minutes);
        (void)persist_ui();
    }
}

// --- updates

void AppCtx::check_updates(bool manual) {
    if (jobs) {
        updates::CheckInputs inputs{settings.updates, std::make_shared<updates::RecognitionUpdates>(kit().models())};
        // The result is ignored: when a check is already running, this request is dropped and that
        // check goes on with its own origin.
        updates.start_check(*jobs, std::move(inputs),
                            manual ? updates::CheckOrigin::Manual : updates::CheckOrigin::Automatic,
                            unix_now());
    }
    // start_check() has put the time of this check into the ledger. Saving it now, not when the
    // reply arrives, keeps it even if the program ends in between.
    persist_updates();
}

void AppCtx::persist_updates() {
    if (Status saved = updates.ledger.save(paths.update_ledger()); !saved) fail(saved.error().display());
}

void AppCtx::dismiss_updates() {
    if (updates.prompt) {
        // The ledger has to take the prompt before it is reset. A failed save gives a toast, but
        // the prompt stays closed for this run.
        updates.ledger.dismiss(*updates.prompt);
        updates.prompt.reset();
    }
    persist_updates();
}

void AppCtx::download_update() {
    // The prompt's application offer comes first, then the one in the last report, and with
    // neither the page from the settings. A prompt that lists only models has no application offer
    // and so falls back to the report.
    const auto& offered = updates.prompt && updates.prompt->app ? updates.prompt->app : updates.report.app;
    (void)open_url(offered ? offered->url : settings.updates.download_page);
}

std::optional<std::string> AppCtx::manifest_min_version() const {
    return updates.report.min_supported_version;
}

std::optional<std::string> AppCtx::heartbeat_min_version() const {
    // An empty version in the reply means the same as none, so callers need not test for an empty
    // text.
    if (!last_heartbeat || !last_heartbeat->min_supported_version ||
        last_heartbeat->min_supported_version->empty()) {
        return std::nullopt;
    }
    return last_heartbeat->min_supported_version;
}

}  // namespace ovisto::desktop
