#include "app/shell/run.hpp"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "app/shell/app.hpp"
#include "app/context/context.hpp"
#include "app/state/embedded.hpp"
#include "app/state/file_problem.hpp"
#include "app/state/files.hpp"
#include "app/state/i18n.hpp"
#include "app/state/open_inbox.hpp"
#include "app/state/system.hpp"
#include "app/ui/window.hpp"
#include "app/viewer/renderer.hpp"
#include "core/base/applog.hpp"
#include "core/base/atomic_write.hpp"
#include "core/settings/config.hpp"
#include "core/crash/crash_center.hpp"
#include "core/jobs/jobs.hpp"
#include "core/base/paths.hpp"
#include "core/base/toml_file.hpp"
#include "core/instance/secrets.hpp"
#include "core/instance/single_instance.hpp"
#include "core/base/utf8.hpp"
#include "core/base/version.hpp"
#include "platform/print.hpp"
#include "platform/termination.hpp"

namespace ovisto::desktop {

namespace {

// The running instance gets the files of a later launch through the single-instance
// hand-off; a failed claim leaves this launch standalone, without a listener.
enum class Launch { Primary, Standalone, Forwarded };

Launch claim_single_instance(const AppPaths& paths, const std::vector<std::filesystem::path>& files,
                             const OpenInbox& inbox) {
    const SingleInstance config{paths.data, std::chrono::milliseconds(3000)};
    Result<Claim> claim = config.claim(files);
    if (!claim) return Launch::Standalone;
    if (!claim->primary()) return Launch::Forwarded;
    // A listener that cannot start leaves a standalone instance.
    const Status served = Instance::serve(
        std::move(*claim->instance),
        [inbox](std::vector<std::filesystem::path> paths) { inbox.deliver(std::move(paths)); });
    return served ? Launch::Primary : Launch::Standalone;
}

}  // namespace

std::optional<std::string> settings_notice(const I18n& i18n, const config::LoadReport& loaded) {
    if (loaded.set_aside) {
        return i18n.tf("settings.file_set_aside", {{"name", lossy_utf8(loaded.set_aside->filename().native())}});
    }
    if (loaded.error) {
        const std::string name = loaded.error->path.empty() ? "settings.toml" : files::file_name(loaded.error->path);
        return i18n.tf("settings.file_unreadable", {{"name", name}, {"problem", files::file_problem(i18n, *loaded.error)}});
    }
    if (loaded.special_file) return i18n.tf("settings.file_not_regular", {{"name", "settings.toml"}});
    std::string keys;
    for (const config::ValueReset& reset : loaded.resets) {
        if (reset.raised) continue;  // a floor is no loss: logged only
        if (!keys.empty()) keys += ", ";
        keys += reset.key;
    }
    if (keys.empty()) return std::nullopt;
    return i18n.tf("settings.values_reset", {{"keys", keys}});
}

std::string folder_notice(const I18n& i18n, const CoreError& error) {
    const std::string folder = error.path.empty() ? std::string() : lossy_utf8(error.path.native());
    return i18n.tf("files.folder_unusable", {{"folder", folder}, {"problem", files::file_problem(i18n, error)}});
}

std::vector<std::filesystem::path> launch_files(int argc, char** argv) {
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == nullptr || argv[i][0] == '\0' || argv[i][0] == '-') continue;
        std::error_code ec;
        std::filesystem::path canonical = std::filesystem::canonical(argv[i], ec);
        if (!ec) files.push_back(std::move(canonical));
    }
    return files;
}

std::string first_run_language(const std::optional<std::string>& os_language) {
    if (os_language && (*os_language == "kaa" || *os_language == "ru")) return *os_language;
    return "uz";
}

int run(int argc, char** argv) {
    // Printing runs its dialog on this thread only.
    platform::record_main_thread();
    // A termination signal closes the window like its close button; one that comes
    // before the window exists closes it as soon as it opens. (The watcher thread
    // outlives this call, hence the statics.)
    static std::atomic<ui::Host*> open_host{nullptr};
    static std::atomic<bool> early_close{false};
    platform::watch_termination([] {
        if (ui::Host* h = open_host.load())
            h->request_close();
        else
            early_close = true;
    });

    // 1-2. Paths: the per-user directories, else a private temporary folder; a failure
    // to create them is kept and shown once the window is up.
    Result<AppPaths> discovered = AppPaths::discover();
    const AppPaths paths = discovered ? *discovered : AppPaths::temporary_fallback();
    const Status ensured = AppPaths::ensure(paths);
    // Temporaries of saves a kill cut short, wherever they were; from here on every named
    // temporary is noted while it exists.
    (void)remove_stale_temporaries(paths.pending_saves());
    set_temporary_ledger(paths.pending_saves());

    // 3-6. Command-line files, the inbox, the single instance.
    const std::vector<std::filesystem::path> files = launch_files(argc, argv);
    OpenInbox inbox;
    if (claim_single_instance(paths, files, inbox) == Launch::Forwarded) return 0;
    if (!files.empty()) inbox.deliver(files);

    // 8-10. Settings; a first run takes the interface language from the system.
    std::error_code ec;
    const bool first_run = !std::filesystem::exists(paths.settings_file(), ec) || ec;
    // One refused value costs that value alone; a file that does not read is renamed aside
    // before any save could write over it.
    const config::LoadReport loaded = config::Settings::load_keeping(paths);
    config::Settings settings = loaded.settings;
    if (first_run) settings.ui_language = first_run_language(system::os_language());

    // 11. Crash bookkeeping: the unclean-exit report, the session marker, the panic
    // hook and the session-started line.
    std::pair<CrashCenter, SessionMarker> crash_start = crash::bootstrap(paths, settings);
    const AppLog log = crash_start.first.log;
    set_aside_log(log);
    for (const config::ValueReset& reset : loaded.resets)
        log.record(LogEvent::setting_reset(reset.key, reset.reason, reset.raised));
    // What the notice leaves out: the system's words.
    if (loaded.error)
        log.record(LogEvent{LogEvent::Kind::FileSetAside, "settings.toml, left in place: " + loaded.error->display()});
    if (!ensured) log.record(LogEvent::folder_unreadable(ensured.error().display()));
    if (loaded.set_aside) log.record(LogEvent::file_set_aside(paths.settings_file(), *loaded.set_aside));
    if (loaded.special_file) note_special_file(paths.settings_file(), &log);
    // A termination request the UI thread cannot take in time (it is held in long work) ends
    // the process from the watcher's thread: the session still ends cleanly in its records.
    platform::on_termination_unanswered([log, marker = crash_start.second.path()] {
        log.record(LogEvent::session_ended());
        std::error_code removed;
        std::filesystem::remove(marker, removed);
    });

    // 12-13. The window, titled in the start-up language.
    ui::WindowOptions options;
    options.title = std::string(I18n(settings.ui_language).t("app.title"));
    options.icon_png = embedded("icons/ovisto-desktop.png");
    // The place the window had at the last quit; the window goes back there when it still fits.
    if (const std::optional<WindowPlace> stored = stored_window_place(paths.config))
        options.stored = ui::WindowRect{stored->x, stored->y, stored->width, stored->height};

    Status result;
    Result<std::unique_ptr<ui::Window>> window = ui::Window::open(options);
    if (!window) {
        result = Unexpected(window.error());
    } else {
        ui::Window& w = **window;
        std::unique_ptr<app::OvistoApp> application;
        // 14. The app creator: runs once inside the window's toolkit context.
        auto setup = [&]() -> Status {
            std::shared_ptr<ui::Repaint> repaint = w.repaint();
            ui::Host* host = &w.host();
            open_host = host;
            if (early_close) host->request_close();
            inbox.connect([host] { host->raise(); });
            Result<JobRunner> runner = JobRunner::create([repaint] { repaint->request(); });
            if (!runner) return Unexpected(runner.error());
            auto ctx = std::make_unique<AppCtx>(paths, settings);
            ctx->jobs.emplace(std::move(*runner));
            ctx->secrets = system_store();
            ctx->inbox = inbox;
            ctx->crash.emplace(std::move(crash_start.first));
            if (!ensured) ctx->toast(folder_notice(ctx->i18n, ensured.error()), Toast::Kind::Error);
            if (const std::optional<std::string> notice = settings_notice(ctx->i18n, loaded))
                ctx->toast(*notice, Toast::Kind::Error);
            application = std::make_unique<app::OvistoApp>(std::move(ctx));
            return {};
        };
        // 15. The event loop.
        result = w.run(setup, [&] { application->update(); });
        // Kept for the next start; a minimised or maximised window keeps the last normal place.
        if (application) {
            if (const std::optional<ui::WindowRect> place = w.place()) {
                application->ctx().ui.window = WindowPlace{place->x, place->y, place->width, place->height};
                (void)application->ctx().persist_ui();
            }
        }
        // The listener thread outlives the window: it must not wake a window that is gone.
        inbox.connect({});
        open_host = nullptr;
        application.reset();
        // Render threads of the closed screens end before the window and global state go.
        viewer::stop_render_threads();
        window->reset();
    }

    // 16-17. A clean end of the session, whatever the window returned.
    log.record(LogEvent::session_ended());
    std::move(crash_start.second).end();
    if (!result) {
        std::fprintf(stderr, "Error: %s\n", result.error().display().c_str());
        return 1;
    }
    return 0;
}

}  // namespace ovisto::desktop
