// app/context: the application context and the plain state it holds for widgets (toasts, picker marks and actions, ad actions); includes the centres and everything below them.
// The application context handed to every screen each frame: paths, settings,
// catalogues, the pending navigation, toasts, and the actions screens may take.
// Background centres join it as they are built.
#pragma once

#include <chrono>
#include <functional>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/centres/account.hpp"
#include "app/centres/ads.hpp"
#include "app/centres/notifications.hpp"
#include "app/centres/heartbeat.hpp"
#include "app/centres/local_wipe.hpp"
#include "app/centres/login.hpp"
#include "app/state/i18n.hpp"
#include "app/state/kit.hpp"
#include "app/centres/downloads.hpp"
#include "app/centres/offline_models.hpp"
#include "app/centres/spell.hpp"
#include "app/state/open_inbox.hpp"
#include "app/state/route.hpp"
#include "app/state/ui_state.hpp"
#include "app/centres/updates.hpp"
#include "app/context/ad_actions.hpp"
#include "app/context/languages.hpp"
#include "app/context/toasts.hpp"
#include "core/settings/config.hpp"
#include "core/crash/crash_center.hpp"
#include "core/base/device.hpp"
#include "core/translate/fair_use.hpp"
#include "core/jobs/jobs.hpp"
#include "core/offline/offline_kit.hpp"
#include "core/base/paths.hpp"
#include "core/instance/secrets.hpp"

namespace ovisto::desktop {

// A notice of the context's list; `Toast::Kind` names its kind.
using Toast = toast::Toast;

struct NavRequest {
    std::vector<std::filesystem::path> files;
    std::optional<Intent> intent;
    Route route = Route::Home;
    // The kind of the one file, when the route was chosen by it: the screen does not read the
    // file again to find it.
    std::optional<document::kind::DocumentKind> kind = std::nullopt;
};

// Everything here belongs to the UI thread; jobs get what they need through a Kit. The
// centres of the account, ads, notifications, offline models, spelling and model downloads
// join as fields here and as steps of poll_background when they are built.
class AppCtx {
public:
    using Clock = std::chrono::steady_clock;

    AppCtx(AppPaths paths, config::Settings settings);

    AppPaths paths;
    config::Settings settings;
    I18n i18n;
    OpenInbox inbox;
    std::optional<JobRunner> jobs;
    std::shared_ptr<SecretStore> secrets;
    std::optional<CrashCenter> crash;  // built at start-up; none in tests
    UiState ui;                        // loaded from "ui_state.toml" once, saved by persist_ui
    updates::UpdateCenter updates;     // over "updates.toml"
    DeviceInfo device;
    // Made once; every kit shares them (download locks, engine cache, fair use, connectivity).
    offline::OfflineCells cells;
    offline_models::OfflineModels offline;  // the offline translation model's state
    downloads::ModelDownloads model_downloads;  // recognition-model downloads the user asked for
    // Recognition languages proposed for this computer (the system's and the interface language).
    std::vector<std::string> recommended_ocr;
    // The recognition choice confirmed during this run; it wins over the [ocr] settings.
    std::optional<OcrChoice> session_ocr;
    // The recognition languages last listed as installed; none until a list has loaded.
    std::optional<std::vector<std::string>> installed_ocr;
    // Spell checking: made in the first poll once the job runner is there.
    std::optional<spell::SpellCenter> spelling;
    // While set, the per-frame poll starts no spelling centre: the application holds it until
    // the first frames of the start are drawn (its catalogue asks the system's recognition tool
    // for its folders and waits for the answer).
    bool hold_background_centres = false;
    // The vendor account: made, and its stored session loaded, in the first poll once the
    // job runner and the secret store are there.
    std::optional<account::AccountCenter> account;
    // The e-mail login dialog; polled right after the account centre.
    login::LoginDialog login_dialog;
    // The local wipe after an account deletion; sign-out and the notice follow its end.
    std::optional<JobHandle<account_deletion::Wipe>> wipe_job;
    // The font catalogue (the system's faces, for PDF export and the editors), built once in
    // a job from the first poll on, so no frame waits on fontconfig.
    std::optional<JobHandle<bool>> font_catalog;
    bool font_catalog_started = false;
    std::optional<NavRequest> pending;
    // The notices in the window's corner, oldest first; the shell draws them last.
    toast::Toasts toasts;
    bool window_focused = true;
    // Asks the frame to bring the window to the front.
    bool raise_window = false;
    // The fair-use dialog: true for the daily limit, false for the per-minute one.
    std::optional<bool> fair_notice;
    // The missing-tool dialog: 0 the office suite, 1 the DjVu tools.
    std::optional<std::uint8_t> missing_tool;
    // Every running document translation holds a clone; the ad pacing reads the count. It is
    // the ad centre's busy token: no interstitial opens while a clone exists.
    std::shared_ptr<const bool> doc_translation = std::make_shared<const bool>(true);

    // --- ads, notifications and active time
    ads::AdCenter ad_center;
    notifications::NotificationCenter feed;
    ActivityMeter meter;
    // Wall-clock seconds for the interstitial pacing; tests set their own.
    std::function<std::int64_t()> unix_clock;

    // --- heartbeat and activity
    struct HeartbeatFlight {
        JobHandle<heartbeat::Reply> handle;
        UsageCounters sent;  // what went into the request, subtracted on an ok reply
    };
    std::optional<HeartbeatFlight> heartbeat;
    std::optional<heartbeat::Reply> last_heartbeat;
    std::optional<Clock::time_point> next_heartbeat;  // none: due at once
    Clock::time_point last_input = Clock::now();

    // --- navigation and notices
    void navigate(Route route, std::vector<std::filesystem::path> files);
    // Opens a file in the screen that opens it; "drop.unsupported" when none does.
    void open_document(const std::filesystem::path& path);
    // The same for a file whose kind was detected already; the screen gets the kind with it.
    void open_document(const std::filesystem::path& path, const document::kind::DocumentKind& kind);
    void toast(std::string text, Toast::Kind kind);
    // A toast with the text of a catalogue key.
    void notify(Toast::Kind kind, std::string_view key);
    // An error toast: "common.error", ": " and the text.
    void fail(std::string_view text);
    // Tells the user about a failed job: logged, then a dialog state or a toast.
    void report(const JobError& error);
    // The localised text of a job's failure.
    std::string error_text(const JobError& error) const;

    // --- saving and opening
    // Writes the UI state; a failure is an error toast and the values stay in memory.
    Status persist_ui();
    // Adds a file the user opened to the recent files, unless it is one of the program's own
    // working copies (a conversion in the cache directory).
    void remember_file(const std::filesystem::path& path);
    bool is_working_copy(const std::filesystem::path& path) const;
    // Writes the settings; false (and an error toast) on failure.
    bool persist_settings();
    // persist_settings, then "settings.saved" on success.
    void save_settings();
    Status open_path(const std::filesystem::path& path);
    Status reveal_path(const std::filesystem::path& path);
    // Only web addresses (http/https with a host) are opened.
    Status open_url(std::string_view url);
    // A link from an ad or a notification: opened only when it passes the link check,
    // ignored without a message otherwise.
    void open_service_link(std::string_view url);
    void open_notification_link(std::string_view url) { open_service_link(url); }

    // --- ads
    // A text translation started (not a script conversion): counted, saved, then paced.
    void begin_translation(bool offline_available);
    // After every started translation: the ledger and, when due, an interstitial.
    void pace_interstitial();
    // The ad menu's action on the side-panel creative, or with `interstitial` on its creative.
    void ad_menu(const ad_actions::AdMenuAction& action, bool interstitial);

    // --- background work
    Kit kit() const;
    // Once per frame, after tick_activity: inbox, heartbeat, updates.
    void poll_background();
    // Input facts of this frame: whether the window has the focus and saw any input.
    void tick_activity(bool focused, bool active);
    // The access token of the signed-in session, for calls that send it without renewal
    // (heartbeat, crash upload, notification feed); none while signed out.
    std::optional<std::string> access_token() const;
    // The bearer a background job reads as its request leaves (see AccountCenter::bearer_source).
    BearerSource bearer_source() const;

    // --- account
    // Starts the browser sign-in and opens the login page in the system browser.
    void sign_in_browser();
    // Abandons a browser sign-in that waits.
    void cancel_sign_in();
    // Forgets the session; "account.signed_out" or the store's error.
    void sign_out();
    void signed_in();
    // What the login window asked for.
    void apply_login(const login::LoginAction& action);
    // Opens the password help page in the interface's language.
    void password_help();
    // Opens the page that explains account deletion in the interface's language.
    void open_deletion_page();
    // The account is gone: wipes what this computer keeps of it (in a job), then signs out,
    // saves the UI state and tells the user.
    void finish_account_deletion();

    // --- updates
    // Starts a check unless one is running; saves the ledger either way.
    void check_updates(bool manual);
    void persist_updates();
    // The shown report is recorded as dismissed, so automatic checks do not offer it again.
    void dismiss_updates();
    // Opens the download page of the offered release, else the configured one.
    void download_update();
    // Minimum supported versions: the last release manifest's and the last heartbeat's.
    std::optional<std::string> manifest_min_version() const;
    std::optional<std::string> heartbeat_min_version() const;

    // --- recognition choice
    // The confirmed choice of this run, else the [ocr] settings (the recommendation for the
    // interface language when no language is configured).
    OcrChoice ocr_choice() const;
    // Makes the choice the saved default and the choice of this run.
    void confirm_ocr(OcrChoice choice);

    // --- recognition models
    // Queues each listed model update and lets the queue start work.
    void update_models(const std::vector<models::UpdateCheck>& checks);

    // --- offline translation
    // How the offline-model centre starts its jobs: through a fresh kit and the runner.
    offline_models::ModelJobs model_jobs() const;
    // The distinct base codes of every pack of the installed model.
    std::vector<std::string> offline_codes() const;
    std::vector<std::string> fresh_model_languages() const;
    // Never empty while a default language is configured.
    std::vector<std::string> model_languages() const;
    OfflineMarks offline_marks() const;
    // Loads the language list of the current engine in a job; empty without a job runner.
    // The context must outlive it.
    LanguageLoader language_loader();
    // Which list that is: "online", or "offline:" and the installed model's id.
    std::string language_engine_key() const;
    std::vector<std::pair<std::string, std::uint64_t>> downloadable_packs() const;
    // Switching on without a model raises the download dialog and turns the setting on
    // only once the installation succeeds; switching off releases the engine at once.
    void request_offline(bool on);
    // Once at start-up: reads the installed state, raises the dialog when offline
    // translation is on without a model, and checks the server in the background.
    void prepare_offline();
    void apply_model_action(const offline_models::ModelAction& action);
    // The download dialog, at most once per run; also checks the server for its size.
    void raise_model_prompt();
    // The dialog closed: the switch-on wish goes too unless the installation still runs.
    void close_model_prompt();

private:
    // The account centre first, so every later step sees this frame's session.
    void poll_account();
    void poll_login();
    void poll_wipe();
    void poll_fonts();
    void poll_heartbeat();
    void poll_feed();
    void poll_ads();
    void poll_models();
    // The download queue's finished jobs: updates marked current, failures of updates and
    // of ensured models reported; then waiting requests start.
    void poll_downloads();
    // The spelling centre's events as toasts and reports; its switch and language saved.
    void poll_spelling();
    bool models_checked_ = false;
};

}  // namespace ovisto::desktop
